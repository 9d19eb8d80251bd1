// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "CardTransport.h"

namespace borvista::test {

// A reader that never has a card (a PC/SC reader with its slot empty): every read of it
// ends with the error title.
struct NoCardReader : CardTransport {
  void LimitRead(std::chrono::seconds) override {}
  bool StartSession() override { return false; }
  std::string Exchange(Block&) override { return {}; }
  void EndSession() override {}
  std::string failureReason() const override { return "no card in the PC/SC reader"; }
};

}  // namespace borvista::test
