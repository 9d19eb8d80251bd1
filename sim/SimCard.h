// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <chrono>
#include <optional>

#include "CardImage.h"

namespace borvista::sim {

// What the card sends back for a block: the bytes, and how long it takes before it starts.
struct CardReply {
  Bytes bytes;
  std::chrono::milliseconds delay;
};

// A GeldKarte speaking T=1 (direct convention, LRC) with the files of its card image: it
// chains long answers, asks for more time or for a block again where its image says so. It
// sees the bytes the program sends and answers whole blocks.
class SimCard {
 public:
  explicit SimCard(const CardImage& image) : image_(image) {}

  // The state right after an answer to reset: both send sequences at 0, no current file,
  // no application selected.
  void reset();
  // Forgets a block in progress (RST low or power gone).
  void dropBlock() { block_.clear(); }
  // One byte from the program; once a block is complete, what to send back.
  std::optional<CardReply> receive(std::uint8_t byte);
  // One command APDU in, the response APDU (data, SW1 SW2) out, with no T=1 framing: what a
  // PC/SC reader's driver hands over. Holds every APDU rule of the card image.
  Bytes answerApdu(const Bytes& apdu);

 private:
  Bytes answer(const Bytes& block);
  Bytes nextLink();
  Bytes select(std::uint8_t p1, const Bytes& data);
  Bytes selectByName(const Bytes& aid);
  Bytes selectByFileId(std::uint8_t p1, const std::string& fileId);
  Bytes readRecord(const Bytes& apdu);
  const Files* applicationFiles(const std::string& aid) const;
  const std::vector<Record>* findFile(const std::string& key) const;

  const CardImage& image_;
  Bytes block_;
  int expectedNs_ = 0;
  int ownNs_ = 0;
  int blocksSinceReset_ = 0;
  const std::vector<Record>* currentFile_ = nullptr;  // the EF selected by file identifier
  std::string application_;  // the selected application's identifier, upper-case hex
  Bytes pending_;            // the part of an answer not sent yet
  Bytes lastSent_;           // the latest block sent, for a repeat the program asks for
  bool awaitingWtx_ = false;
  int wtxGranted_ = 0;
};

// Exclusive-or of all bytes: the T=1 epilogue LRC.
std::uint8_t lrcOf(const Bytes& bytes);

}  // namespace borvista::sim
