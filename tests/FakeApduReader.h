// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "ApduTransport.h"
#include "CardImage.h"
#include "VirtualCard.h"

namespace borvista::test {

// A reader that takes whole APDUs, as a PC/SC reader does, without pcscd: each command gets
// the next scripted answer, and once the script is used up the simulated card's own (or a
// lost card, without one). Every command sent is kept.
class FakeApduReader : public ApduTransport {
 public:
  explicit FakeApduReader(std::deque<Apdu> script, std::optional<sim::CardImage> image = {},
                          bool t0 = false)
      : script_(std::move(script)), image_(std::move(image)) {
    if (image_) {
      card_.emplace(*image_, t0);
    }
  }
  FakeApduReader(const FakeApduReader&) = delete;
  FakeApduReader& operator=(const FakeApduReader&) = delete;

  void LimitRead(std::chrono::seconds) override {}
  bool StartSession() override {
    restartNumbering();
    return true;
  }
  void EndSession() override {}
  std::string failureReason() const override { return {}; }

  std::vector<Apdu> commands;

 private:
  Apdu transmitApdu(const Apdu& command) override {
    commands.push_back(command);
    if (!script_.empty()) {
      Apdu answer = std::move(script_.front());
      script_.pop_front();
      return answer;
    }
    if (card_) {
      if (std::optional<Apdu> answer = card_->answer(command)) {
        return *answer;
      }
    }
    throw CardLost("the fake reader has no answer");
  }

  std::deque<Apdu> script_;
  std::optional<sim::CardImage> image_;  // the card's, which keeps a reference to it
  std::optional<sim::VirtualCard> card_;
};

}  // namespace borvista::test
