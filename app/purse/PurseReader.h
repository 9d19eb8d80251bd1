// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CardData.h"
#include "CardTransport.h"
#include "CardView.h"

namespace borvista {

inline constexpr char kTitleReading[] = "Borvista 1.01";
inline constexpr char kTitleNoCard[] = "I/O Fehler: keine Geldkarte gefunden ";
inline constexpr char kNoPurseReason[] = "the card holds no purse application";

// The longest a whole read may take, on every transport. Above the slowest card that keeps
// to T=1: 29 commands (the read's 28 with full logs, and the newer purse's SELECT), each
// answer asked for with one waiting-time extension up to the link's cap of 8 block waiting
// times and sent in two links of at most IFSD 32 bytes, every block at the very end of its
// 1.6 s: 29 x 10 x 1.6 s = 464 s; each of the 23 READ RECORDs asked again after a 6C
// (37 s); power-up and answer to reset (3 s). That is 504 s; the 96 s left (60 block
// waiting times) are for blocks repeated and resynchronisations on a noisy line.
inline constexpr std::chrono::seconds kWholeReadBound{600};

// The card read behind "Karte Lesen": one complete read of the card, shown on the main
// window; it always ends with the session ended and the command enabled.
class PurseReader {
 public:
  explicit PurseReader(CardView& view) : view_(view) {}

  // One read of the card that `transport` reaches.
  void ReadCard(CardTransport& transport);
  bool reading() const { return reading_; }
  // Why the last read took the error exit, in one line; empty after a read that succeeded.
  const std::string& failureReason() const { return failureReason_; }
  // The answers the last read kept for its boxes and grids; empty after the error exit.
  const PurseRecords& records() const { return records_; }
  // The answer to reset of the card the last read reached, as the transport gives it; kept
  // after the error exit too (a card without a purse still says which chip it is).
  const std::vector<std::uint8_t>& answerToReset() const { return answerToReset_; }

 private:
  // The session, the exchanges and the decoding; false, with failureReason_ set, when the
  // card cannot be had or holds no purse.
  bool readPurse(CardTransport& transport);
  // The error title over an empty window.
  void errorExit();
  void emptyWindow();

  CardView& view_;
  bool reading_ = false;
  std::string failureReason_;
  PurseRecords records_;
  std::vector<std::uint8_t> answerToReset_;
};

}  // namespace borvista
