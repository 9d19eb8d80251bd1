// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "CardTransport.h"
#include "Clock.h"
#include "MSComm.h"
#include "ReadTrace.h"
#include "SimReader.h"

namespace borvista::sim {

// Why a replayed read leaves its trace: the block (counted from the latest reset of the
// card, the power-up's "0" counting as a block of its own) that the program sends otherwise
// than the trace holds, both in hex.
std::string MisfitReason(int block, const std::string& sent, const std::string* traced);

// A traced read on a passive reader played back on the port: the card's answer to reset
// after each reset the program gives, and after each block the program sends the echo and
// the answer the trace holds for it, each character at the time after its block (or reset)
// that it came in the trace; what the program discarded unread is thrown away again at the
// same discard; the status register and the line-event code give what they gave. A block
// that differs from the trace's is refused: write throws CardUnreadable with MisfitReason.
class ReplayPort : public MSComm {
 public:
  // `streamed`: the program's blocks may come in pieces (a pty's reads), and what it
  // discarded never shows, so it is not played.
  ReplayPort(Clock& clock, TracedRead read, bool streamed = false);

  void setPortNumber(int portNumber) override { portNumber_ = portNumber; }
  void setFraming(std::string_view framing) override { framing_ = framing; }
  void setInputBufferSize(int /*characters*/) override {}
  bool open() override;
  std::string openError() const override { return openError_; }
  void close() override;
  void setReadLength(int characters) override { readLength_ = characters; }
  void setParityCheck(bool on) override { checkParity_ = on; }
  void setRts(bool on) override;
  void setDtr(bool on) override;
  int waitingInputCount() override;
  void discardInput() override;
  std::string read() override;
  // A character the trace holds as marked (parityErrors) comes marked, while parity is
  // checked.
  bool lastReadMarked() const override { return lastReadMarked_; }
  void write(std::string_view characters) override;
  int lineEventCode() override;
  bool portLost() override { return open_ && lost_; }
  // The traced port's own name, so that a reason naming it reads as in the trace.
  std::string portName() const override {
    return device_.empty() ? "replayed COM" + std::to_string(portNumber_) : device_;
  }

  // The modem status register as the trace read it, in turn; nothing where the trace had no
  // port-access library.
  std::optional<std::uint16_t> statusRegister(std::uint16_t address);
  // When the next character of the trace is due; Nanos::max() when none is.
  Nanos nextEvent();
  // The traced characters come in the runs the trace holds: nothing to set.
  void handOn(int /*characters*/, Nanos /*burst*/ = Nanos::zero()) {}
  // Plays another traced read from its start.
  void load(TracedRead read);
  const SimTraffic& traffic() const { return traffic_; }
  void clearTraffic() { traffic_ = {}; }

 private:
  // What comes after one of the program's blocks or resets: characters at times after it.
  struct Arrival {
    Nanos after;
    std::string bytes;
    std::size_t event;           // its place in the trace, for the discards
    bool lost = false;           // the port goes away then
    std::vector<bool> marked{};  // each character's parity mark
  };
  struct Due {
    Nanos at;
    std::string bytes;
    std::size_t event;
    bool lost;
    std::vector<bool> marked;
  };

  void prepare();
  void schedule(const std::vector<Arrival>& arrivals);
  void advance();
  void applyLines();

  Clock& clock_;
  TracedRead read_;
  bool streamed_;
  std::vector<std::string> writes_;                 // the program's blocks, in order
  std::vector<std::vector<Arrival>> afterWrite_;    // by block
  std::vector<std::vector<Arrival>> afterRelease_;  // by reset of the card
  std::vector<std::size_t> discardAt_;              // each discard's place in the trace
  std::deque<int> lineEvents_;
  std::deque<int> statuses_;
  std::deque<std::optional<std::string>> openFailures_;
  std::size_t nextWrite_ = 0;
  std::size_t nextRelease_ = 0;
  std::size_t nextDiscard_ = 0;
  int blockSinceReset_ = 0;
  std::string pendingWrite_;
  std::vector<Due> due_;
  std::deque<char> input_;
  std::deque<bool> inputMarked_;  // beside input_
  int portNumber_ = 1;
  std::string framing_;
  int readLength_ = 1;
  std::string openError_;
  std::string device_;
  bool open_ = false;
  bool lost_ = false;
  bool checkParity_ = false;
  bool lastReadMarked_ = false;
  bool rts_ = false;
  bool dtr_ = false;
  bool powered_ = false;
  SimTraffic traffic_;
};

// A traced read on a PC/SC reader played back APDU by APDU: the answer to reset, and for
// each command the response the trace holds (or the failure that ended the read there).
class ReplayApdus {
 public:
  explicit ReplayApdus(TracedRead read);

  // The session's failure when it could not start in the trace.
  std::optional<std::string> sessionFailure() const;
  const std::string& answerToReset() const { return atr_; }
  struct Answer {
    std::optional<std::string> response;  // nothing: the card never answered (`failure`)
    std::optional<TraceEvent> failure;    // the transport gave up on this command
    Nanos delay{0};                       // from the command to its response in the trace
    std::string misfit;                   // the command differs from the trace's
  };
  Answer answer(const std::string& command);
  // Plays from the start again.
  void restart() { next_ = 0; }

 private:
  struct Exchange {
    std::string command;
    Answer answer;
  };
  std::vector<Exchange> exchanges_;
  std::optional<std::string> sessionFailure_;
  std::string atr_;
  std::size_t next_ = 0;
};

// The card transport of a traced PC/SC read, played back in the program itself (no pcscd):
// each answer wrapped as the PC/SC transport wraps it, each failure thrown as it was.
class ReplayPcscTransport : public CardTransport {
 public:
  explicit ReplayPcscTransport(TracedRead read) : apdus_(std::move(read)) {}

  void LimitRead(std::chrono::seconds /*bound*/) override {}
  bool StartSession() override;
  std::string Exchange(Block& block) override;
  void EndSession() override {}
  std::string failureReason() const override { return failureReason_; }
  std::vector<std::uint8_t> answerToReset() const override {
    return {apdus_.answerToReset().begin(), apdus_.answerToReset().end()};
  }

 private:
  ReplayApdus apdus_;
  std::string failureReason_;
  int ownNs_ = 0;
};

}  // namespace borvista::sim
