// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace borvista::sim {

using Bytes = std::vector<std::uint8_t>;

// One record of a file: its bytes, or (statusOnly) the status word the card answers instead.
struct Record {
  Record(Bytes bytes = {}, bool statusOnly = false)  // NOLINT: a record is its bytes
      : bytes(std::move(bytes)), statusOnly(statusOnly) {}
  bool operator==(const Record&) const = default;
  Bytes bytes;
  bool statusOnly;
};

// File key ("0016" for a file identifier, "23" for a short file identifier) to records.
using Files = std::map<std::string, std::vector<Record>>;

// How a READ RECORD whose Le is not the record's length is answered (ISO/IEC 7816-4 allows
// both): the first Le bytes and 90 00, or a shorter record and 62 82; or 6C and the length.
enum class LengthRule { Truncate, Exact };

// Bits of one block flipped on the line between the reader and the program. Blocks are the
// program's, numbered from 1 since the latest reset; bit i is bit i % 8 (0 the lowest) of
// byte i / 8 of the block, NAD first.
struct LineFlip {
  bool operator==(const LineFlip&) const = default;
  int block = 1;
  std::vector<int> bits;
  bool echo = false;    // the echo of the program's block, not the card's answer to it
  bool always = false;  // every repetition of the same bytes too, not just the first
};

// How the line spoils what crosses it; a clean line by default.
struct LineFaults {
  bool operator==(const LineFaults&) const = default;
  bool echo = true;  // false: the reader sends no echo of the program's characters
  std::vector<LineFlip> flips;
  std::map<int, int> noise;      // block to random characters the line adds after its echo
  std::map<int, int> silenceMs;  // block to the time after its echo in which the card is lost
};

// A simulated reader with a card in it, as a card-image JSON file describes them.
struct CardImage {
  Bytes atr;              // answer to reset as the card sends it
  int port = 1;           // the port the reader is on
  bool present = true;    // false: no card (the reader still echoes)
  int modemStatus = 0;    // the reader port's UART modem status register
  int lineEvent = 0;      // line-event code seen after the power-up
  int atrDelayMs = 10;    // reset released to first answer-to-reset character
  int answerDelayMs = 2;  // block received to first character of the answer
  // The master file's files; and the purse's, on a card without `applications`.
  Files files;
  // Application identifier (upper-case hex) to its files by short identifier. Absent: the
  // one purse application D2 76 00 00 25 45 50 01 00 with the top-level files.
  std::map<std::string, Files> applications;
  LengthRule lengthRule = LengthRule::Truncate;
  // An answer with a longer information field goes as a chain of links of at most this
  // many bytes; 0 never chains.
  int chainAbove = 0;
  // Block number to the multiplier of the waiting-time extension the card asks for before
  // answering it.
  std::map<int, int> wtx;
  // Block numbers first answered with an R-block asking for the block again.
  std::set<int> resend;
  // Instruction byte to the response APDU every command with it gets in place of the card's
  // own, through either reader ({"B2": "6C18"}: every READ RECORD is answered 6C 18).
  std::map<std::uint8_t, Bytes> apduAnswers;
  // Block number since the latest reset (from 1) to the raw bytes sent instead of the
  // answer; empty sends nothing.
  std::map<int, Bytes> responses;
  LineFaults line;
};

// A card image that cannot be used; the message names the key and the value.
struct CardImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The largest card image read: the sample cards are a few KiB; a bigger file is no card.
constexpr std::int64_t kCardImageLimit = 1024 * 1024;

CardImage parseCardImage(const std::string& json);
CardImage loadCardImage(const std::string& path);

}  // namespace borvista::sim
