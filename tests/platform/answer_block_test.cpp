// SPDX-License-Identifier: GPL-2.0-or-later
// The wrapping of a PC/SC answer as the T=1 block a passive reader receives for it.
#include <gtest/gtest.h>

#include "PcscTransport.h"

using borvista::AnswerBlockText;

TEST(AnswerBlockText, WrapsTheAnswerAsAnIBlockWithItsLengthAndLrc) {
  const struct {
    const char* name;
    std::uint8_t pcb;
    std::vector<std::uint8_t> answer;
    const char* block;
  } cases[] = {
      {"status word alone, N(S) 0", 0x00, {0x90, 0x00}, "000002900092"},
      {"status word alone, N(S) 1", 0x40, {0x90, 0x00}, "0040029000D2"},
      {"record and status word", 0x40, {0x13, 0x00, 0x02, 0x62, 0x82}, "0040051300026282B4"},
      {"error status", 0x00, {0x6A, 0x82}, "0000026A82EA"},
      {"empty answer",
       0x00,
       {},
       "000000"
       "00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnswerBlockText(c.pcb, c.answer), c.block) << c.name;
  }
}

TEST(AnswerBlockText, AnAnswerLongerThanABlockHoldsIsCutTo254Bytes) {
  const std::vector<std::uint8_t> answer(258, 0x11);
  const std::string block = AnswerBlockText(0x00, answer);
  ASSERT_EQ(block.size(), 2u * (3 + 254 + 1));
  EXPECT_EQ(block.substr(0, 6), "0000FE");
  // 254 equal bytes cancel out in the LRC: only the prologue's FE is left.
  EXPECT_EQ(block.substr(block.size() - 2), "FE");
}
