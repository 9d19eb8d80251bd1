// SPDX-License-Identifier: GPL-2.0-or-later
// Whole reads over a line that spoils what crosses it: a flipped bit, silence, noise, no
// echo. Every read shows exactly what the clean read shows, or the error title over an
// empty window with its reason; never other data under "Borvista 1.01".
#include <gtest/gtest.h>

#include "SpoiltRead.h"

using namespace borvista;
using namespace borvista::test;
using namespace std::chrono_literals;
using sim::CardImage;
using sim::LineFlip;

namespace {

constexpr Nanos kReadBound = kSpoiltReadBound;

// Whether `o` is the clean read `clean`, or (when `errorAllowed`) the error exit with one of
// the line's reasons.
testing::AssertionResult recoveredOrError(const Outcome& o, const Outcome& clean,
                                          bool errorAllowed = true) {
  const Verdict verdict = judge(o, clean);
  if (verdict == Verdict::Clean || (errorAllowed && verdict == Verdict::Error)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "title \"" << o.title << "\", reason \"" << o.reason << "\", balance \""
         << o.boxes.at(ValueBox::Balance) << "\", blocks inside the guard time "
         << o.traffic.blocksInsideGuardTime;
}

// The clean read of full-logs, for comparing the spoilt ones with.
const Outcome& cleanRead() {
  static const Outcome clean = readOver(sampleCard("full-logs"));
  return clean;
}

// Blocks of full-logs' read that the tests below can name: more than the clean read has.
constexpr int kMostBlocks = 32;

// One block of the clean read, the program's or the card's answer to it, by number from 1.
struct BlockCase {
  bool echo;
  int block;
};

std::string caseName(const testing::TestParamInfo<BlockCase>& info) {
  return std::string(info.param.echo ? "Echo" : "Answer") + std::to_string(info.param.block);
}

std::vector<BlockCase> everyBlock() {
  std::vector<BlockCase> cases;
  for (bool echo : {false, true}) {
    for (int block = 1; block <= kMostBlocks; ++block) {
      cases.push_back({echo, block});
    }
  }
  return cases;
}

}  // namespace

// Every bit of a block, flipped alone and once: one repetition mends it. The cases run in
// shards of their own, which the suite's runner starts side by side.
class EveryBitFlipped : public testing::TestWithParam<BlockCase> {};

TEST_P(EveryBitFlipped, EndsWithExactlyTheCleanRead) {
  const Outcome& clean = cleanRead();
  ASSERT_EQ(clean.title, kTitleReading);
  // The power-up's two probe characters come before the blocks.
  const std::vector<std::string> blocks(clean.traffic.written.begin() + 2,
                                        clean.traffic.written.end());
  ASSERT_EQ(blocks.size(), clean.traffic.answerLengths.size());
  ASSERT_LE(blocks.size(), std::size_t{kMostBlocks});
  const auto [echo, block] = GetParam();
  if (static_cast<std::size_t>(block) > blocks.size()) {
    GTEST_SKIP() << "the clean read has no block " << block;
  }
  const std::size_t at = static_cast<std::size_t>(block) - 1;
  const std::size_t bytes = echo ? blocks[at].size() / 2 : clean.traffic.answerLengths[at];
  CardImage image = sampleCard("full-logs");
  for (int bit = 0; bit < static_cast<int>(8 * bytes); ++bit) {
    image.line.flips = {LineFlip{block, {bit}, echo, false}};
    EXPECT_TRUE(recoveredOrError(readOver(image), clean, false)) << "bit " << bit;
  }
}

INSTANTIATE_TEST_SUITE_P(SpoiltLine, EveryBitFlipped, testing::ValuesIn(everyBlock()), caseName);

TEST(SpoiltLine, SilenceOrNoiseAfterAnyBlockEndsRecoveredOrWithTheReason) {
  const Outcome& clean = cleanRead();
  const int blocks = static_cast<int>(clean.traffic.answerLengths.size());
  for (int block = 1; block <= blocks; ++block) {
    CardImage silent = sampleCard("full-logs");
    silent.line.silenceMs[block] = 10'000;
    EXPECT_TRUE(recoveredOrError(readOver(silent), clean)) << "silence after block " << block;
    CardImage noisy = sampleCard("full-logs");
    noisy.line.noise[block] = 100'000;
    EXPECT_TRUE(recoveredOrError(readOver(noisy), clean)) << "noise after block " << block;
  }
}

TEST(SpoiltLine, TheReasonSaysWhatWentWrong) {
  const struct {
    const char* name;
    sim::LineFaults line;
    const char* reason;
  } cases[] = {
      {"a card that always garbles block 3",
       {true, {LineFlip{3, {0}, false, true}}, {}, {}},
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
