// SPDX-License-Identifier: GPL-2.0-or-later
// Whole reads through the simulator's flips, swept: every single flip of every block (the
// card's answers and the echoes), every pair of flips in the same bit of two bytes of one
// answer, every pair inside an answer's LEN byte, seeded bursts of 2 to 8 bits, and single
// LEN flips on cards with random records. Each read must end with exactly the clean read or
// with the error title over an empty window. Prints the counts per kind and the first wrong
// cases; exits 1 when there is one.
//
// Usage: flip_sweep [--card NAME]... [--no-singles] [--no-pairs] [--no-len-pairs]
//                   [--bursts N] [--random-cards N] [--pairs-every K] [--seed S] [--threads N]
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SpoiltRead.h"

using namespace borvista;
using namespace borvista::test;
using sim::CardImage;
using sim::LineFlip;

namespace {

struct Options {
  std::vector<std::string> cards;
  bool singles = true;
  bool pairs = true;
  bool lenPairs = true;
  int bursts = 10'000;
  int randomCards = 500;
  int pairsEvery = 1;  // every K-th same-bit pair only, for a quicker sample
  unsigned seed = 31;
  unsigned threads = 6;
};

// One read to make: the card with its flips, and the clean read it is judged against.
struct Case {
  std::string kind;
  CardImage image;
  const Outcome* clean;
  std::string what;
};

// The blocks of a clean read: the program's, the two probes left out, and the card's answer
// length to each.
struct Blocks {
  std::vector<std::size_t> sent;
  std::vector<std::size_t> answers;
};

Blocks blocksOf(const Outcome& clean) {
  Blocks b;
  for (std::size_t i = 2; i < clean.traffic.written.size(); ++i) {
    b.sent.push_back(clean.traffic.written[i].size() / 2);
  }
  b.answers = clean.traffic.answerLengths;
  return b;
}

std::string describe(const LineFlip& flip) {
  std::string bits;
  for (int bit : flip.bits) {
    bits += (bits.empty() ? "" : ",") + std::to_string(bit);
  }
  return std::string(flip.echo ? "echo" : "answer") + " of block " + std::to_string(flip.block) +
         ", bits " + bits;
}

void add(std::vector<Case>& cases, const std::string& kind, const CardImage& card,
         const Outcome* clean, const std::string& name, LineFlip flip) {
  CardImage image = card;
  image.line.flips = {flip};
  cases.push_back({kind, std::move(image), clean, name + ": " + describe(flip)});
}

// Every single flip, of answers and echoes.
void singles(std::vector<Case>& cases, const CardImage& card, const Outcome* clean,
             const std::string& name) {
  const Blocks b = blocksOf(*clean);
  for (std::size_t k = 0; k < b.answers.size(); ++k) {
    for (bool echo : {false, true}) {
      const std::size_t bytes = echo ? b.sent[k] : b.answers[k];
      for (int bit = 0; bit < static_cast<int>(8 * bytes); ++bit) {
        add(cases, "single", card, clean, name, {static_cast<int>(k) + 1, {bit}, echo, false});
      }
    }
  }
}

// Every pair of flips in the same bit of two bytes of one answer: the LRC cannot see them.
void sameBitPairs(std::vector<Case>& cases, const CardImage& card, const Outcome* clean,
                  const std::string& name, int every) {
  const Blocks b = blocksOf(*clean);
  long n = 0;
  for (std::size_t k = 0; k < b.answers.size(); ++k) {
    const int bytes = static_cast<int>(b.answers[k]);
    for (int i = 0; i < bytes; ++i) {
      for (int j = i + 1; j < bytes; ++j) {
        for (int bit = 0; bit < 8; ++bit) {
          if (n++ % every == 0) {
            add(cases, "same-bit pair", card, clean, name,
                {static_cast<int>(k) + 1, {8 * i + bit, 8 * j + bit}, false, false});
          }
        }
      }
    }
  }
}

// Every pair of flips inside an answer's LEN byte.
void lenPairs(std::vector<Case>& cases, const CardImage& card, const Outcome* clean,
              const std::string& name) {
  const Blocks b = blocksOf(*clean);
  for (std::size_t k = 0; k < b.answers.size(); ++k) {
    for (int i = 16; i < 24; ++i) {
      for (int j = i + 1; j < 24; ++j) {
        add(cases, "LEN pair", card, clean, name, {static_cast<int>(k) + 1, {i, j}, false, false});
      }
    }
  }
}

// Seeded bursts: 2 to 8 bits from the first flipped one to the last, those between flipped
// or not at random, in an answer or an echo.
void bursts(std::vector<Case>& cases, const CardImage& card, const Outcome* clean,
            const std::string& name, int count, std::mt19937& random) {
  const Blocks b = blocksOf(*clean);
  for (int n = 0; n < count; ++n) {
    const std::size_t k = random() % b.answers.size();
    const bool echo = random() % 4 == 0;
    const int bits = 8 * static_cast<int>(echo ? b.sent[k] : b.answers[k]);
    const int length = 2 + static_cast<int>(random() % 7);
    const int start = static_cast<int>(random() % static_cast<unsigned>(bits - length + 1));
    LineFlip flip{static_cast<int>(k) + 1, {start}, echo, false};
    for (int bit = start + 1; bit < start + length - 1; ++bit) {
      if (random() % 2 == 0) {
        flip.bits.push_back(bit);
      }
    }
    flip.bits.push_back(start + length - 1);
    add(cases, "burst", card, clean, name, flip);
  }
}

// The typical card with every record's bytes drawn at random, lengths kept.
CardImage randomRecords(const CardImage& typical, std::mt19937& random) {
  CardImage card = typical;
  for (auto& [file, records] : card.files) {
    for (sim::Record& record : records) {
      if (!record.statusOnly) {
        for (std::uint8_t& byte : record.bytes) {
          byte = static_cast<std::uint8_t>(random());
        }
      }
    }
  }
  return card;
}

Options parse(int argc, char* argv[]) {
  Options o;
  const auto number = [&](int& i) {
    if (i + 1 >= argc) {
      std::fprintf(stderr, "flip_sweep: %s needs a number\n", argv[i]);
      std::exit(2);
    }
    return std::atoi(argv[++i]);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--card" && i + 1 < argc) {
      o.cards.emplace_back(argv[++i]);
    } else if (arg == "--no-singles") {
      o.singles = false;
    } else if (arg == "--no-pairs") {
      o.pairs = false;
    } else if (arg == "--no-len-pairs") {
      o.lenPairs = false;
    } else if (arg == "--bursts") {
      o.bursts = number(i);
    } else if (arg == "--random-cards") {
      o.randomCards = number(i);
    } else if (arg == "--pairs-every") {
      o.pairsEvery = std::max(1, number(i));
    } else if (arg == "--seed") {
      o.seed = static_cast<unsigned>(number(i));
    } else if (arg == "--threads") {
      o.threads = static_cast<unsigned>(std::max(1, number(i)));
    } else {
      std::fprintf(stderr, "flip_sweep: unknown option %s\n", arg.c_str());
      std::exit(2);
    }
  }
  if (o.cards.empty()) {
    o.cards = {"typical", "full-logs"};
  }
  return o;
}

}  // namespace

int main(int argc, char* argv[]) {
  const Options options = parse(argc, argv);
  const auto started = std::chrono::steady_clock::now();
  std::mt19937 random(options.seed);
  // The clean reads stay in place while the cases point at them.
  std::vector<std::unique_ptr<Outcome>> cleans;
  std::vector<Case> cases;
  const auto cleanRead = [&cleans](const CardImage& card, const std::string& name) {
    cleans.push_back(std::make_unique<Outcome>(readOver(card)));
    if (cleans.back()->title != kTitleReading) {
      std::fprintf(stderr, "flip_sweep: the clean read of %s failed: %s\n", name.c_str(),
                   cleans.back()->reason.c_str());
      std::exit(2);
    }
    return cleans.back().get();
  };
  for (const std::string& name : options.cards) {
    const CardImage card = sampleCard(name);
    const Outcome* clean = cleanRead(card, name);
    if (options.singles) {
      singles(cases, card, clean, name);
    }
    if (options.pairs) {
      sameBitPairs(cases, card, clean, name, options.pairsEvery);
    }
    if (options.lenPairs) {
      lenPairs(cases, card, clean, name);
    }
    bursts(cases, card, clean, name, options.bursts, random);
  }
  const CardImage typical = sampleCard("typical");
  for (int n = 0; n < options.randomCards; ++n) {
    const CardImage card = randomRecords(typical, random);
    const std::string name = "random card " + std::to_string(n);
    const Outcome* clean = cleanRead(card, name);
    const Blocks b = blocksOf(*clean);
    for (std::size_t k = 0; k < b.answers.size(); ++k) {
      for (int bit = 16; bit < 24; ++bit) {
        add(cases, "random-card LEN", card, clean, name, {static_cast<int>(k) + 1, {bit}});
      }
    }
  }

  std::map<std::string, std::array<long, 3>> counts;
  std::vector<std::string> wrong;
  std::mutex lock;
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next++) < cases.size();) {
      const Case& c = cases[i];
      const Verdict verdict = judge(readOver(c.image), *c.clean);
      const std::lock_guard<std::mutex> held(lock);
      ++counts[c.kind][static_cast<std::size_t>(verdict)];
      if (verdict == Verdict::Wrong) {
        wrong.push_back(c.what);
      }
    }
  };
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < options.threads; ++t) {
    workers.emplace_back(work);
  }
  for (std::thread& w : workers) {
    w.join();
  }

  std::printf("| kind | reads | clean | error title | wrong |\n|---|---|---|---|---|\n");
  for (const auto& [kind, n] : counts) {
    std::printf("| %s | %ld | %ld | %ld | %ld |\n", kind.c_str(), n[0] + n[1] + n[2], n[0], n[1],
                n[2]);
  }
  for (std::size_t i = 0; i < wrong.size() && i < 20; ++i) {
    std::printf("wrong: %s\n", wrong[i].c_str());
  }
  std::printf("%zu reads in %.1f s on %u threads\n", cases.size(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
              options.threads);
  return wrong.empty() ? 0 : 1;
}
