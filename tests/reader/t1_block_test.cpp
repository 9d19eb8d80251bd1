// SPDX-License-Identifier: GPL-2.0-or-later
// The T=1 block helpers: building blocks and checking the card's.
#include <gtest/gtest.h>

#include "T1Block.h"

using namespace borvista;

namespace {

// Bytes from hex text with blanks.
std::string bytes(std::string_view hex) {
  // Each pair of digits becomes one byte: the inner step passes the second digit and the loop's
  // own step goes on. "00 A4" gives 00 at i = 0, passes the blank at i = 2 and gives A4 at i = 3.
  // The digits of a byte must stand together.
  std::string out;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (hex[i] != ' ') {
      out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
      ++i;
    }
  }
  return out;
}

}  // namespace

TEST(T1Block, BuildsBlocksWithTheirLrc) {
  // The builder adds LEN and the LRC, which is the XOR of all bytes before it: 40 ^ 04 ^ A4 ^ 0C =
  // EC.
  EXPECT_EQ(HexText(T1Block('\0', '\x40', bytes("00 A4 00 0C"))), "00400400A4000CEC");
  // The PCB is 80, plus 10 for N(R) 1, plus the error code: 91 here. NAD and LEN are 00, so the
  // LRC equals the PCB.
  EXPECT_EQ(HexText(RBlock('\0', 1, kRErrorEdc)), "00910091");
  EXPECT_EQ(HexText(RBlock('\0', 0, kRErrorOther)), "00820082");
  EXPECT_EQ(HexText(RBlock('\0', 1, 0)), "00900090");
  EXPECT_EQ(Lrc(bytes("00 40 02 90 00 D2")), 0) << "a whole block's LRC is 0";
}

TEST(T1Block, CheckFindsTheFirstFault) {
  const struct {
    const char* name;
    const char* block;
    // Matters for I-blocks; the R- and S-block rows pass with 0 or 1, as they carry no N(S).
    int expectedSequence;
    // LEN FF is a Length fault although 4 bytes alone would be Short, so that check comes first.
    // The Address, Kind and Sequence rows have a right LRC, so that no Checksum fault hides the
    // one meant.
    BlockFault fault;
  } cases[] = {
      {"I-block N(S) 0", "00 00 02 90 00 92", 0, BlockFault::None},
      {"I-block N(S) 1", "00 40 02 90 00 D2", 1, BlockFault::None},
      {"I-block with M", "00 20 01 AA 8B", 0, BlockFault::None},
      {"I-block LEN 0", "00 00 00 00", 0, BlockFault::None},
      {"R-block, any N(R)", "00 90 00 90", 0, BlockFault::None},
      {"R-block, EDC error", "00 81 00 81", 1, BlockFault::None},
      {"S(WTX request)", "00 C3 01 02 C0", 1, BlockFault::None},
      {"S(IFS request)", "00 C1 01 FE 3E", 0, BlockFault::None},
      {"S(RESYNCH response)", "00 E0 00 E0", 0, BlockFault::None},
      {"S(VPP error response)", "00 E4 00 E4", 0, BlockFault::None},
      {"nothing", "", 0, BlockFault::Short},
      {"three bytes", "00 00 00", 0, BlockFault::Short},
      {"fewer bytes than LEN says", "00 00 05 90 00 95", 0, BlockFault::Short},
      {"more bytes than LEN says", "00 00 01 90 00 91", 0, BlockFault::Length},
      {"LEN FF", "00 00 FF 90", 0, BlockFault::Length},
      {"LRC off by one bit", "00 00 02 90 00 93", 0, BlockFault::Checksum},
      {"NAD of another node", "21 00 02 90 00 B3", 0, BlockFault::Address},
      {"VPP bit in the NAD", "80 00 02 90 00 12", 0, BlockFault::Address},
      {"I-block with low PCB bits", "00 01 02 90 00 93", 0, BlockFault::Kind},
      {"R-block with bit 6", "00 A0 00 A0", 0, BlockFault::Kind},
      {"R-block error 3", "00 83 00 83", 0, BlockFault::Kind},
      {"S-block of no type", "00 C5 00 C5", 0, BlockFault::Kind},
      {"R-block with information", "00 80 01 00 81", 0, BlockFault::Length},
      {"S(WTX request) without its byte", "00 C3 00 C3", 0, BlockFault::Length},
      {"S(RESYNCH response) with a byte", "00 E0 01 00 E1", 0, BlockFault::Length},
      {"I-block N(S) 1 where 0 is due", "00 40 02 90 00 D2", 0, BlockFault::Sequence},
      {"I-block N(S) 0 where 1 is due", "00 00 02 90 00 92", 1, BlockFault::Sequence},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckBlock(bytes(c.block), 0x00, c.expectedSequence), c.fault) << c.name;
  }
  // With our NAD 12 the card must send 21. The table refuses the same bytes as an Address fault
  // when ours is 00.
  EXPECT_EQ(CheckBlock(bytes("21 00 02 90 00 B3"), 0x12, 0), BlockFault::None)
      << "the card's NAD swaps source and destination of ours";
}

TEST(T1Block, TheRBlockErrorNamesTheFault) {
  for (BlockFault spoilt : {BlockFault::Short, BlockFault::Checksum, BlockFault::Echo}) {
    EXPECT_EQ(RErrorFor(spoilt), kRErrorEdc);
  }
  for (BlockFault broken :
       {BlockFault::Length, BlockFault::Address, BlockFault::Kind, BlockFault::Sequence}) {
    EXPECT_EQ(RErrorFor(broken), kRErrorOther);
  }
}
