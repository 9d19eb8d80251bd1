// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "CardTransport.h"

namespace borvista {

using Apdu = std::vector<std::uint8_t>;

// The upper-case hex text of the T=1 block a passive reader receives for a card's answer:
// NAD 00, `pcb`, LEN, the answer (data and status word), LRC. An answer no block can carry
// (more than 254 bytes) is no record: its block holds the status word 67 00 (wrong length)
// alone, so it reads as a refusal and none of its bytes is taken for data or status.
std::string AnswerBlockText(std::uint8_t pcb, std::span<const std::uint8_t> answer);

// A card transport whose reader takes whole APDUs, as a PC/SC reader's driver does (it does
// the T=1 or T=0 framing itself). Each command's APDU goes to the card through
// transmitApdu, and each answer comes back wrapped as the block a passive reader would have
// received for it, numbered as the card numbers its own I-blocks (N(S) 0, 1, 0, ... from the
// session start). The answer's other bytes (NAD, PCB, LRC) carry nothing of the card's.
class ApduTransport : public CardTransport {
 public:
  // Sends the APDU held in the block's information field (bytes 3 .. LEN+2; the block itself
  // is left as it is). An answer 61 xx (more data, a T=0 matter) is fetched with GET RESPONSE
  // and joined; any other status word, 6C among them, is the purse's to handle. Throws
  // CardLost as transmitApdu does.
  std::string Exchange(Block& block) override;

 protected:
  // Numbering starts again from N(S) 0: called at each session start.
  void restartNumbering() { ownNs_ = 0; }
  // One command APDU in, the card's response APDU (at least its status word) out; throws
  // CardLost when no answer can be had.
  virtual Apdu transmitApdu(const Apdu& command) = 0;

 private:
  int ownNs_ = 0;
};

}  // namespace borvista
