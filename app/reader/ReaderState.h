// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>

namespace borvista {

// The program-wide state of the reader link; one instance for the life of the program.
struct ReaderState {
  std::int16_t portNumber = 1;  // 1 or 2 from the menu; the port a read opens
  std::int16_t faultCount = 0;  // faults of the current read; it goes on only while 0
  bool seqToggle = false;       // T=1 send sequence: false sends N(S) 0 (PCB 00) next
  bool directFlag = true;       // true: answer-to-reset characters pass unconverted
};

}  // namespace borvista
