// SPDX-License-Identifier: GPL-2.0-or-later
#include "ApduTransport.h"

#include <algorithm>

#include "T1Block.h"

namespace borvista {

namespace {

// T=0: more data waiting (61 xx, xx bytes of it). A card that keeps saying 61 is no longer
// asked after this many parts.
constexpr std::uint8_t kSw1MoreData = 0x61;
constexpr int kMaxResponseParts = 8;
// What an answer too long for a block is turned into: wrong length (ISO/IEC 7816-4 67 00).
constexpr std::uint8_t kNoRecord[] = {0x67, 0x00};

// The APDU a command block carries: its information field, as much of it as is there.
Apdu informationField(const Block& block) {
  if (block.size() < 3) {
    return {};
  }
  const std::size_t end = std::min<std::size_t>(block.size(), 3 + std::size_t{block[2]});
  return {block.begin() + 3, block.begin() + static_cast<std::ptrdiff_t>(end)};
}

bool asksForMore(const Apdu& answer) {
  return answer.size() >= 2 && answer[answer.size() - 2] == kSw1MoreData;
}

}  // namespace

std::string AnswerBlockText(std::uint8_t pcb, std::span<const std::uint8_t> answer) {
  const std::span<const std::uint8_t> carried =
      answer.size() <= kMaxInformationLength ? answer : std::span(kNoRecord);
  return HexText(
      T1Block('\0', static_cast<char>(pcb), std::string(carried.begin(), carried.end())));
}

std::string ApduTransport::Exchange(Block& block) {
  Apdu answer = transmitApdu(informationField(block));
  // Each GET RESPONSE brings the next part; the last part's status word ends the answer.
  Apdu whole;
  for (int part = 0; part < kMaxResponseParts && asksForMore(answer); ++part) {
    whole.insert(whole.end(), answer.begin(), answer.end() - 2);
    answer = transmitApdu({0x00, 0xC0, 0x00, 0x00, answer.back()});
  }
  whole.insert(whole.end(), answer.begin(), answer.end());
  const auto pcb = static_cast<std::uint8_t>(ownNs_ << 6);
  ownNs_ ^= 1;
  return AnswerBlockText(pcb, whole);
}

}  // namespace borvista
