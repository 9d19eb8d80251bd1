// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace borvista {

// A command block as a T=1 I-block: NAD PCB LEN APDU LRC.
using Block = std::vector<std::uint8_t>;

// Why a session ended before its read was done; what() is the one-line reason.
class ReadFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Thrown by CardTransport::Exchange when the card or its reader went away in the middle of a
// session (port hung up, adapter or reader unplugged, card pulled, resource manager gone);
// what() is the one-line reason.
class CardLost : public ReadFailure {
 public:
  using ReadFailure::ReadFailure;
};

// Thrown by CardTransport::Exchange when the card is there but no right answer to a command
// could be had (no echo, no valid block, a line that spoils every try); what() is the
// one-line reason.
class CardUnreadable : public ReadFailure {
 public:
  using ReadFailure::ReadFailure;
};

// Thrown by CardTransport::Exchange (and out of StartSession's waits) once the whole read has
// run past the bound LimitRead set; what() is the one-line reason.
class ReadTooLong : public std::runtime_error {
 public:
  explicit ReadTooLong(std::chrono::seconds bound)
      : std::runtime_error("the read took longer than " + std::to_string(bound.count()) + " s") {}
};

// Thrown out of a transport's wait when the program ends in the middle of a read; the read
// catches it, ends the session and returns.
struct ReadAbandoned {};

// How the purse read reaches a card, whatever carries it: a passive reader on a serial line,
// or a PC/SC reader. One session per read: LimitRead, StartSession, Exchange for each command,
// then EndSession on every path.
class CardTransport {
 public:
  virtual ~CardTransport() = default;

  // The read that begins now must be over within `bound`: past it the session's waits and
  // exchanges throw ReadTooLong. Called before every StartSession.
  virtual void LimitRead(std::chrono::seconds bound) = 0;
  // Powers and resets the card (or connects to it) and makes it ready for the first command.
  // False when no card can be had; failureReason() then says why. The caller still calls
  // EndSession.
  virtual bool StartSession() = 0;
  // Sends the command held in `block` (a T=1 I-block; the transport may write its PCB and LRC)
  // and returns the card's answer as upper-case hex text in the shape of a T=1 block: NAD,
  // PCB, LEN, the answer with its status word, LRC. Promised are only LEN and the answer
  // behind it, the bytes the purse reads; NAD, PCB and LRC carry nothing (a passive reader
  // passes the card's own, PC/SC fills them in). An answer cut short or missing gives the hex
  // of what arrived (maybe empty). Throws CardLost, CardUnreadable.
  virtual std::string Exchange(Block& block) = 0;
  // Releases the port or the card; harmless when no session is open.
  virtual void EndSession() = 0;
  // One line on why the last StartSession failed, for the user's terminal.
  virtual std::string failureReason() const = 0;
  // The answer to reset of the card the last StartSession reached, as the card sent it (TS
  // first, in the direct convention's values: 3B ... or 3F ...); empty when no card answered
  // or the transport cannot tell.
  virtual std::vector<std::uint8_t> answerToReset() const { return {}; }
};

}  // namespace borvista
