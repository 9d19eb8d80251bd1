#pragma once

#include <optional>

#include "CardImage.h"

namespace borvista::sim {

// A GeldKarte speaking T=1 (direct convention, LRC, no chaining) with the files of its
// card image. It sees the bytes the program sends and answers whole blocks.
class SimCard {
 public:
  explicit SimCard(const CardImage& image) : image_(image) {}

  // The state right after an answer to reset: both send sequences at 0, no current file.
  void reset();
  // Forgets a block in progress (RST low or power gone).
  void dropBlock() { block_.clear(); }
  // One byte from the program; once a block is complete, the bytes to send back.
  std::optional<Bytes> receive(std::uint8_t byte);
  // One command APDU in, the response APDU (data, SW1 SW2) out, with no T=1 framing: what a
  // PC/SC reader's driver hands over.
  Bytes answerApdu(const Bytes& apdu);

 private:
  Bytes answer(const Bytes& block);
  Bytes readRecord(const Bytes& apdu);

  const CardImage& image_;
  Bytes block_;
  int expectedNs_ = 0;
  int ownNs_ = 0;
  int blocksSinceReset_ = 0;
  std::string currentFile_;
};

// Exclusive-or of all bytes: the T=1 epilogue LRC.
std::uint8_t lrcOf(const Bytes& bytes);

}  // namespace borvista::sim
