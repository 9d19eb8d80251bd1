// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

namespace borvista {

// A PC/SC reader as pcscd reports it now: its full name and whether a card is in it.
struct PcscReaderState {
  std::string name;
  bool cardPresent = false;
};

}  // namespace borvista
