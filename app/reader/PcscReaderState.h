// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

namespace borvista {

// A PC/SC reader as pcscd reports it now: its full name and whether a card is in it.
struct PcscReaderState {
  std::string name;
  bool cardPresent = false;
};

// What to do when pcscd runs but sees no reader.
inline constexpr char kNoPcscReaderReason[] =
    "no PC/SC reader found: is it plugged in? (libccid drives most USB readers)";
// What to do when pcscd went away after it had answered.
inline constexpr char kPcscdStoppedReason[] =
    "pcscd stopped: start it again (sudo systemctl start pcscd)";

}  // namespace borvista
