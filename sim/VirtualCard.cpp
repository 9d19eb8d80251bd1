// SPDX-License-Identifier: GPL-2.0-or-later
#include "VirtualCard.h"

#include <algorithm>
#include <bit>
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
      return options_.contactless ? ContactlessAtr(image_.atr) : image_.atr;
    default:
      return std::nullopt;
  }
}

std::optional<Bytes> VirtualCard::answerApdu(const Bytes& apdu) {
  if (options_.t0 && apdu.size() >= 2 && apdu[1] == kInsGetResponse && !waiting_.empty()) {
    return std::exchange(waiting_, {});
  }
  // Any other command ends the wait: a T=0 card keeps a response for the very next command.
  waiting_.clear();
  Bytes response = card_.answerApdu(apdu);
  if (options_.t0 && response.size() > 2) {
    waiting_ = std::move(response);
    return Bytes{0x61, static_cast<std::uint8_t>(waiting_.size() - 2)};
  }
  return response;
}

Bytes ContactlessAtr(const Bytes& contactAtr) {
  // Past TS and T0, each TDi announces which of TA(i+1) .. TD(i+1) follow (ISO/IEC 7816-3
  // 8.2.2); the historical bytes come after the last of them.
  Bytes historical;
  if (contactAtr.size() >= 2) {
    const std::size_t count = contactAtr[1] & 0x0F;
    std::size_t at = 2;
    for (std::uint8_t y = contactAtr[1] >> 4; y != 0;) {
      at += static_cast<std::size_t>(std::popcount(y));
      const bool tdFollows = (y & 0x08) != 0 && at - 1 < contactAtr.size();
      y = tdFollows ? contactAtr[at - 1] >> 4 : 0;
    }
    const std::size_t end = std::min(contactAtr.size(), at + count);
    if (at < end) {
      historical.assign(contactAtr.begin() + static_cast<std::ptrdiff_t>(at),
                        contactAtr.begin() + static_cast<std::ptrdiff_t>(end));
    }
  }
  // Sized once: growing a four-byte vector makes GCC 12 at -O3 report a false -Warray-bounds.
  Bytes atr;
  atr.reserve(4 + historical.size() + 1);
  atr.push_back(0x3B);
  atr.push_back(static_cast<std::uint8_t>(0x80 | historical.size()));
  atr.push_back(0x80);
  atr.push_back(0x01);
  atr.insert(atr.end(), historical.begin(), historical.end());
  atr.push_back(lrcOf(Bytes(atr.begin() + 1, atr.end())));  // TCK: T0 to here XOR 0
  return atr;
}

}  // namespace borvista::sim
