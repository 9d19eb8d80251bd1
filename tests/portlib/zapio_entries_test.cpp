// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "fake_port_access.h"
#include "zapio.h"

// Runs INP, OUT and WEP against a fake port layer, in which a test sets the byte a read will
// deliver and looks up the port and value last used. Port 0xFFFF shows that no address bit is lost
// on the way.
TEST(ZapioEntries, InpReadsTheFull16BitPortAndZeroExtends) {
  for (std::uint16_t port : {0x0000, 0x00FE, 0x02FE, 0x03FE, 0xFFFF}) {
    fakeReadValue = 0xA5;
    EXPECT_EQ(INP(port), 0x00A5);
    EXPECT_EQ(fakeLastReadPort, port);
  }
  for (int value = 0; value <= 0xFF; ++value) {
    fakeReadValue = static_cast<std::uint8_t>(value);
    EXPECT_EQ(INP(0x3FE) >> 8, 0) << value;
  }
}

TEST(ZapioEntries, OutWritesOnlyTheLowByteToTheFullPort) {
  OUT(0x3FE, 0x155);
  EXPECT_EQ(fakeLastWritePort, 0x3FE);
  EXPECT_EQ(fakeLastWriteValue, 0x55);
  OUT(0xFFFF, 0xFF00);
  EXPECT_EQ(fakeLastWritePort, 0xFFFF);
  EXPECT_EQ(fakeLastWriteValue, 0x00);
}

TEST(ZapioEntries, WepReturnsOneForAnyCode) {
  for (std::uint16_t code : {0, 1, 0x7FFF, 0xFFFF}) {
    EXPECT_EQ(WEP(code), 1);
  }
}
