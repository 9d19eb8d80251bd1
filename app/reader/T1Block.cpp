// SPDX-License-Identifier: GPL-2.0-or-later
#include "T1Block.h"

namespace borvista {

namespace {

// The card's answer swaps the source and destination addresses of the NAD it was sent
// (ISO/IEC 7816-3 11.3.2.1); the VPP bits stay clear.
std::uint8_t answerNad(std::uint8_t sentNad) {
  // A block sent with NAD 12 is answered with 21. The masks 07 and 70 drop bits 08 and 80.
  return static_cast<std::uint8_t>(((sentNad & 0x07) << 4) | ((sentNad & 0x70) >> 4));
}

// The LEN a PCB's kind carries: -1 for any (an I-block), else 0 or 1 (ISO/IEC 7816-3 11.3.2);
// nothing (-2) for a PCB of no defined kind.
int lengthOfKind(std::uint8_t pcb) {
  if (IsIBlock(pcb)) {
    // The low five bits of an I-block's PCB must be clear: 60 passes, 61 does not.
    return (pcb & 0x1F) == 0 ? -1 : -2;
  }
  if (IsRBlock(pcb)) {
    // Error codes 0 to 2 pass and 3 does not, so 82 is accepted and 83 refused.
    return (pcb & 0x2C) == 0 && (pcb & 0x03) != 0x03 ? 0 : -2;
  }
  // Clearing the response bit lets one case serve both directions: E1 is looked up as C1.
  switch (pcb & ~kPcbSResponse) {
    case kPcbResynchRequest:
    case kPcbAbortRequest:
      return 0;
    case kPcbIfsRequest:
    case kPcbWtxRequest:
      return 1;
    default:
      // S(VPP error response) exists only as a response.
      return pcb == 0xE4 ? 0 : -2;
  }
}

}  // namespace

std::string HexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Without the cast a signed char above 7F would shift to a negative index.
    const auto b = static_cast<std::uint8_t>(c);
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::uint8_t Lrc(std::string_view bytes) {
  std::uint8_t lrc = 0;
  for (char c : bytes) {
    lrc ^= static_cast<std::uint8_t>(c);
  }
  return lrc;
}

std::string T1Block(char nad, char pcb, std::string_view inf) {
  // LEN is a single byte, so the caller must keep `inf` within kMaxInformationLength; 256 bytes
  // would give LEN 0.
  std::string b = {nad, pcb, static_cast<char>(inf.size())};
  b += inf;
  b += static_cast<char>(Lrc(b));
  return b;
}

std::string RBlock(char nad, int sequence, std::uint8_t error) {
  const auto pcb =
      static_cast<std::uint8_t>(kPcbRBlock | (sequence != 0 ? kPcbRSequenceOne : 0) | error);
  return T1Block(nad, static_cast<char>(pcb), "");
}

BlockFault CheckBlock(std::string_view block, std::uint8_t sentNad, int expectedSequence) {
  // Makes the reads of bytes 0 to 2 below valid.
  if (block.size() < 4) {
    return BlockFault::Short;
  }
  const auto len = static_cast<std::uint8_t>(block[2]);
  if (len > kMaxInformationLength) {
    return BlockFault::Length;
  }
  // Four bytes surround INF, so LEN 5 calls for exactly 9 bytes; 8 are Short and 10 are Length.
  if (block.size() != std::size_t{len} + 4) {
    return block.size() < std::size_t{len} + 4 ? BlockFault::Short : BlockFault::Length;
  }
  // The last byte is the exclusive-or of those before it, so over the whole block the result is
  // zero.
  if (Lrc(block) != 0) {
    return BlockFault::Checksum;
  }
  if (static_cast<std::uint8_t>(block[0]) != answerNad(sentNad)) {
    return BlockFault::Address;
  }
  const auto pcb = static_cast<std::uint8_t>(block[1]);
  const int kindLength = lengthOfKind(pcb);
  if (kindLength == -2) {
    return BlockFault::Kind;
  }
  // An I-block gives -1 here and passes with whatever LEN it has.
  if (kindLength >= 0 && len != kindLength) {
    return BlockFault::Length;
  }
  if (IsIBlock(pcb) && SequenceOf(pcb) != expectedSequence) {
    return BlockFault::Sequence;
  }
  return BlockFault::None;
}

std::uint8_t RErrorFor(BlockFault fault) {
  const bool spoilt = fault == BlockFault::Short || fault == BlockFault::Checksum ||
                      fault == BlockFault::Echo || fault == BlockFault::Parity ||
                      fault == BlockFault::Misfit;
  return spoilt ? kRErrorEdc : kRErrorOther;
}

}  // namespace borvista
