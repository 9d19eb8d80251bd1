// SPDX-License-Identifier: GPL-2.0-or-later
#include "VirtualCard.h"

#include <utility>

namespace borvista::sim {

namespace {

// vpcd's control messages.
constexpr std::uint8_t kPowerOff = 0x00;
constexpr std::uint8_t kPowerOn = 0x01;
constexpr std::uint8_t kReset = 0x02;
constexpr std::uint8_t kGetAtr = 0x04;
constexpr std::uint8_t kInsGetResponse = 0xC0;

}  // namespace

std::optional<Bytes> VirtualCard::answer(const Bytes& message) {
  if (message.size() != 1) {
    return answerApdu(message);
  }
  switch (message[0]) {
    case kPowerOff:
    case kPowerOn:
    case kReset:
      // A card powered up or reset starts with no file selected.
      card_.reset();
      waiting_.clear();
      return std::nullopt;
    case kGetAtr:
      return image_.atr;
    default:
      return std::nullopt;
  }
}

std::optional<Bytes> VirtualCard::answerApdu(const Bytes& apdu) {
  if (t0_ && apdu.size() >= 2 && apdu[1] == kInsGetResponse && !waiting_.empty()) {
    return std::exchange(waiting_, {});
  }
  // Any other command ends the wait: a T=0 card keeps a response for the very next command.
  waiting_.clear();
  Bytes response = card_.answerApdu(apdu);
  if (t0_ && response.size() > 2) {
    waiting_ = std::move(response);
    return Bytes{0x61, static_cast<std::uint8_t>(waiting_.size() - 2)};
  }
  return response;
}

}  // namespace borvista::sim
