// SPDX-License-Identifier: GPL-2.0-or-later
#include "Answers.h"

#include "Fields.h"

namespace borvista {

namespace {

// Reads answer blocks as hex text through their LEN byte: the information field ends in the two
// status bytes, and what precedes them is the record. ExchangeReadRecord uses these checks to
// decide whether a command is sent a second time. Nothing is kept between calls.
constexpr char kDone[] = "9000";
constexpr char kShorterRecord[] = "6282";
constexpr int kWrongLength = 0x6C;   // SW1 6C: wrong Le, SW2 the right one (ISO/IEC 7816-4)
constexpr std::size_t kLeIndex = 7;  // NAD PCB LEN CLA INS P1 P2 Le
constexpr std::size_t kInformationStart = 7;  // response text position of the first INF byte

std::optional<std::size_t> lengthByte(std::string_view responseHex) {
  const std::string len = Cut(responseHex, 5, 2);
  if (len.size() != 2) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(HexPairToByte(len));
}

}  // namespace

std::optional<std::string> StatusWord(std::string_view responseHex) {
  const std::optional<std::size_t> len = lengthByte(responseHex);
  // The text must hold LEN + 4 bytes: three before the information field and one after it. LEN 04
  // needs 16 characters and puts the status word at position 11.
  if (!len || *len < 2 || responseHex.size() < 2 * (*len + 4)) {
    return std::nullopt;
  }
  return Cut(responseHex, kInformationStart + 2 * (*len - 2), 4);
}

bool IsRefusal(std::string_view responseHex) {
  const std::optional<std::string> sw = StatusWord(responseHex);
  // No status word also gives false, so a caller must test StatusWord separately.
  if (!sw || *sw == kDone) {
    return false;
  }
  return !(*sw == kShorterRecord && lengthByte(responseHex) > 2u);
}

std::size_t RecordLength(std::string_view responseHex) {
  const std::size_t len = lengthByte(responseHex).value_or(0);
  return len >= 2 ? len - 2 : 0;
}

std::string ExchangeReadRecord(CardTransport& transport, const Block& command) {
  Block sent = command;
  const std::string answer = transport.Exchange(sent);
  const std::optional<std::string> sw = StatusWord(answer);
  // A refusal implies a status word, so sw holds a value when the last test reads it.
  if (!IsRefusal(answer) || RecordLength(answer) != 0 ||
      HexPairToByte(sw->substr(0, 2)) != kWrongLength) {
    return answer;
  }
  Block again = command;
  again.at(kLeIndex) = static_cast<std::uint8_t>(HexPairToByte(sw->substr(2, 2)));
  return transport.Exchange(again);
}

}  // namespace borvista
