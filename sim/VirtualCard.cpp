// SPDX-License-Identifier: GPL-2.0-or-later
#include "VirtualCard.h"

namespace borvista::sim {

namespace {

// vpcd's control messages.
constexpr std::uint8_t kPowerOff = 0x00;
constexpr std::uint8_t kPowerOn = 0x01;
constexpr std::uint8_t kReset = 0x02;
constexpr std::uint8_t kGetAtr = 0x04;

}  // namespace

std::optional<Bytes> VirtualCard::answer(const Bytes& message) {
  if (message.size() != 1) {
    return card_.answerApdu(message);
  }
  switch (message[0]) {
    case kPowerOff:
    case kPowerOn:
    case kReset:
      // A card powered up or reset starts with no file selected.
      card_.reset();
      return std::nullopt;
    case kGetAtr:
      return image_.atr;
    default:
      return std::nullopt;
  }
}

}  // namespace borvista::sim
