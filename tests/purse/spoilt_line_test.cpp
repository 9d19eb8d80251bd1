// SPDX-License-Identifier: GPL-2.0-or-later
// Whole reads over a line that spoils what crosses it: a flipped bit, silence, noise, no
// echo. Every read shows exactly what the clean read shows, or the error title over an
// empty window with its reason; never other data under "Borvista 1.01".
#include <gtest/gtest.h>

#include <thread>

#include "FakeView.h"
#include "PurseReader.h"
#include "SimRig.h"

using namespace borvista;
using namespace borvista::test;
using namespace std::chrono_literals;
using sim::CardImage;
using sim::LineFlip;

namespace {

// What one read left: the window, the reason, the time it took and the line's traffic.
struct Outcome {
  std::string title;
  std::map<ValueBox, std::string> boxes;
  std::map<LogGrid, std::vector<std::vector<std::string>>> cells;
  std::string reason;
  Nanos took{};
  sim::SimTraffic traffic;
  bool portClosed = false;
};

Outcome readOver(const CardImage& image) {
  SimRig rig(image);
  FakeView view;
  PurseReader purse(view);
  const Nanos start = rig.clock.now();
  purse.ReadCard(rig.transport);
  return {view.titles.back(), view.boxes,   view.cells,
          purse.failureReason(), rig.elapsedSince(start), rig.reader.traffic(),
          !rig.reader.isOpen()};
}

// The read's bound: a block may cost three tries and the resynchronisation three more, each
// within the block waiting bound; one such block in a read of full-logs' length.
constexpr Nanos kReadBound = 60s;

const std::set<std::string> kReasons = {kNoEchoReason, kNoBlockReason, kGarbledReason};

// Empty as the error exit leaves the window.
bool emptyWindow(const Outcome& o) {
  FakeView empty;
  for (int box = 0; box < kValueBoxCount; ++box) {
    empty.setBoxText(static_cast<ValueBox>(box), "");
  }
  return o.boxes == empty.boxes && o.cells == empty.cells;
}

// Whether `o` is the clean read `clean`, or (when `errorAllowed`) the error exit with one of
// the line's reasons.
testing::AssertionResult recoveredOrError(const Outcome& o, const Outcome& clean,
                                          bool errorAllowed = true) {
  if (!o.portClosed || o.took > kReadBound) {
    return testing::AssertionFailure() << "port left open or read too long";
  }
  if (o.title == kTitleReading && o.reason.empty() && o.boxes == clean.boxes &&
      o.cells == clean.cells) {
    return testing::AssertionSuccess();
  }
  if (errorAllowed && o.title == kTitleNoCard && kReasons.count(o.reason) != 0 &&
      emptyWindow(o)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "title \"" << o.title << "\", reason \"" << o.reason
                                     << "\", balance \"" << o.boxes.at(ValueBox::Balance)
                                     << "\"";
}

// Runs `each(i)` for i in [0, n) on a few threads: the reads are independent.
template <typename Each>
void forEachInParallel(std::size_t n, Each each) {
  const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (std::size_t i = t; i < n; i += threads) {
        each(i);
      }
    });
  }
  for (std::thread& thread : pool) {
    thread.join();
  }
}

// Every bit of every block of one direction, flipped alone, once: one repetition mends it.
void flipEveryBit(bool echo) {
  const CardImage card = sampleCard("full-logs");
  const Outcome clean = readOver(card);
  ASSERT_EQ(clean.title, kTitleReading);
  // The power-up's two probe characters come before the blocks.
  const std::vector<std::string> blocks(clean.traffic.written.begin() + 2,
                                        clean.traffic.written.end());
  ASSERT_EQ(blocks.size(), clean.traffic.answerLengths.size());
  std::vector<std::pair<int, int>> flips;  // block, bit
  for (std::size_t block = 0; block < blocks.size(); ++block) {
    const std::size_t bytes =
        echo ? blocks[block].size() / 2 : clean.traffic.answerLengths[block];
    for (std::size_t bit = 0; bit < 8 * bytes; ++bit) {
      flips.emplace_back(static_cast<int>(block) + 1, static_cast<int>(bit));
    }
  }
  std::vector<std::string> failures(flips.size());
  forEachInParallel(flips.size(), [&](std::size_t i) {
    CardImage image = card;
    image.line.flips = {LineFlip{flips[i].first, {flips[i].second}, echo, false}};
    const Outcome o = readOver(image);
    const testing::AssertionResult ok = recoveredOrError(o, clean, false);
    if (!ok) {
      failures[i] = "block " + std::to_string(flips[i].first) + " bit " +
                    std::to_string(flips[i].second) + ": " + ok.message();
    }
  });
  for (const std::string& failure : failures) {
    EXPECT_EQ(failure, "");
  }
}

}  // namespace

TEST(SpoiltLine, EveryBitOfEveryAnswerFlippedOnce) { flipEveryBit(false); }

TEST(SpoiltLine, EveryBitOfEveryEchoFlippedOnce) { flipEveryBit(true); }

TEST(SpoiltLine, SilenceOrNoiseAfterAnyBlockEndsRecoveredOrWithTheReason) {
  const CardImage card = sampleCard("full-logs");
  const Outcome clean = readOver(card);
  const int blocks = static_cast<int>(clean.traffic.answerLengths.size());
  std::vector<std::string> failures(2 * static_cast<std::size_t>(blocks));
  forEachInParallel(failures.size(), [&](std::size_t i) {
    const int block = static_cast<int>(i / 2) + 1;
    CardImage image = card;
    if (i % 2 == 0) {
      image.line.silenceMs[block] = 10'000;
    } else {
      image.line.noise[block] = 100'000;
    }
    const testing::AssertionResult ok = recoveredOrError(readOver(image), clean);
    if (!ok) {
      failures[i] = (i % 2 == 0 ? "silence after block " : "noise after block ") +
                    std::to_string(block) + ": " + ok.message();
    }
  });
  for (const std::string& failure : failures) {
    EXPECT_EQ(failure, "");
  }
}

TEST(SpoiltLine, TheReasonSaysWhatWentWrong) {
  const struct {
    const char* name;
    sim::LineFaults line;
    const char* reason;
  } cases[] = {
      {"a card that always garbles block 3", {true, {LineFlip{3, {0}, false, true}}, {}, {}},
       kGarbledReason},
      {"noise from the first block on", {true, {}, {{1, 100'000}}, {}}, kGarbledReason},
      {"a card silent after the first block", {true, {}, {}, {{1, 600'000}}}, kNoBlockReason},
      {"a reader without echo", {false, {}, {}, {}}, kNoEchoReason},
  };
  for (const auto& c : cases) {
    CardImage image = sampleCard("full-logs");
    image.line = c.line;
    const Outcome o = readOver(image);
    EXPECT_EQ(o.title, kTitleNoCard) << c.name;
    EXPECT_EQ(o.reason, c.reason) << c.name;
    EXPECT_TRUE(emptyWindow(o)) << c.name;
    EXPECT_LT(o.took, kReadBound) << c.name;
  }
}
