// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CardTransport.h"
#include "Clock.h"
#include "MSComm.h"
#include "ReaderLink.h"

namespace borvista {

// One thing that crossed a seam of the read, at its time from the read's start.
struct TraceEvent {
  enum class Kind {
    Open,       // the serial port opened: `text` its framing, `number` its port, `device`
                // its name; `on` false when it could not, `reason` why
    Close,      // the serial port closed
    Rts,        // the RTS line set, `on`
    Dtr,        // the DTR line set, `on`
    Write,      // `bytes` the program sent
    Echo,       // `bytes` received in the place of the latest write's echo (as many as it had)
    Input,      // `bytes` received beyond it: the card's answer, or whatever the line brought
    Discard,    // the program threw away what was waiting (received before it, `dropped`)
    LineEvent,  // the port's line-event code asked for: `number`
    Status,     // the modem status register at `number` read: `value` (-1: no library)
    Lost,       // the port went away
    Atr,        // PC/SC: the card's answer to reset, `bytes`
    Command,    // PC/SC: a command APDU, `bytes`
    Response,   // PC/SC: the card's response APDU, `bytes`
    Session,    // the session could not start: `reason`
    Failure,    // the transport gave the read up: `text` "lost", "unreadable" or "tooLong",
                // `reason` its line
  };
  Kind kind = Kind::Write;
  Nanos at{0};
  std::string bytes;
  std::string text;
  std::string reason;
  std::string device;
  int number = 0;
  int value = 0;
  bool on = false;
  // Echo and Input: the characters were received but never read (discarded, or left at
  // the close).
  bool dropped = false;
  // Echo and Input: the positions in `bytes` of characters that the port marked as received
  // with a parity error (none while the port marks none).
  std::vector<std::size_t> parityErrors;
  // Echo and Input: when the characters came, as runs: the time after `at` and how many came
  // then; empty for all at `at`.
  std::vector<std::pair<Nanos, std::size_t>> arrivals;
};

// How a read ended, as the user saw it.
struct TraceOutcome {
  std::string title;
  std::string reason;  // empty after a read that succeeded
};

struct TracedRead {
  std::vector<TraceEvent> events;
  TraceOutcome outcome;
};

// Every exchange of the reads of one run through one reader, for a developer to replay.
struct ReadTrace {
  std::string version;     // the program's
  std::string readerKind;  // "com", "serial" or "pcsc"
  std::string readerName;  // as the user chose it
  bool masked = true;      // the card holder's data replaced by stand-ins
  std::vector<TracedRead> reads;
};

// Collects the events of each read; the decorators at the seams record into it.
class TraceRecorder {
 public:
  explicit TraceRecorder(std::function<Nanos()> now) : now_(std::move(now)) {}

  // A read starts: its events from now on, timed from now.
  void beginRead();
  // A new event of the current read, stamped with the time (or `at`), to be filled in.
  TraceEvent& record(TraceEvent::Kind kind, std::optional<Nanos> at = std::nullopt);
  void endRead(TraceOutcome outcome);
  Nanos now() const { return now_(); }
  // A time of the clock as the current read's events hold it.
  Nanos sinceStart(Nanos at) const { return std::max(at - origin_, Nanos::zero()); }
  ReadTrace& trace() { return trace_; }

 private:
  std::function<Nanos()> now_;
  Nanos origin_{0};
  ReadTrace trace_;
};

// The serial component with every call that moves the line written down: what the program
// sends, every character received with the time it was first seen (those in the echo's place
// apart from the rest), discards, line changes, openings. It passes every call on unchanged.
class TracingPort : public MSComm {
 public:
  TracingPort(MSComm& port, TraceRecorder& recorder) : port_(port), recorder_(recorder) {}
  TracingPort(std::unique_ptr<MSComm> port, TraceRecorder& recorder)
      : owned_(std::move(port)), port_(*owned_), recorder_(recorder) {}

  void setPortNumber(int portNumber) override;
  void setFraming(std::string_view framing) override;
  void setInputBufferSize(int characters) override { port_.setInputBufferSize(characters); }
  bool open() override;
  std::string openError() const override { return port_.openError(); }
  void close() override;
  void setReadLength(int characters) override { port_.setReadLength(characters); }
  void setParityCheck(bool on) override { port_.setParityCheck(on); }
  void setRts(bool on) override;
  void setDtr(bool on) override;
  int waitingInputCount() override;
  void discardInput() override;
  std::string read() override;
  bool lastReadMarked() const override { return port_.lastReadMarked(); }
  void write(std::string_view characters) override;
  int lineEventCode() override;
  bool portLost() override;
  std::string portName() const override { return port_.portName(); }
  int lineDescriptor() const override { return port_.lineDescriptor(); }
  void lineWoke(bool hungUp) override;

 private:
  // Notes the arrival time of characters the port counts that were not seen before.
  void noteArrivals();
  // Adds received characters to the trace, with their arrival times; `marked`: the port
  // marked one of them as received with a parity error.
  void received(const std::string& characters, bool dropped, bool marked);
  // Takes in and writes down what waits unread, before it is thrown away.
  void drainUnread();

  std::unique_ptr<MSComm> owned_;
  MSComm& port_;
  TraceRecorder& recorder_;
  int portNumber_ = 0;
  std::string framing_;
  std::deque<Nanos> arrivals_;  // of the characters counted and not yet read
  std::size_t echoLeft_ = 0;    // characters still in the place of the latest write's echo
  bool lostNoted_ = false;
};

// A status-register read that writes down each address asked and the byte it gave.
StatusRegisterRead TracingStatusRead(StatusRegisterRead inp, TraceRecorder& recorder);

// The card transport with its session and its failures written down; for a transport that
// takes whole APDUs (`apdus`: a PC/SC reader) every command and response APDU and the
// answer to reset as well. It passes every call on unchanged.
class TracingTransport : public CardTransport {
 public:
  TracingTransport(std::unique_ptr<CardTransport> transport, TraceRecorder& recorder, bool apdus)
      : transport_(std::move(transport)), recorder_(recorder), apdus_(apdus) {}

  void LimitRead(std::chrono::seconds bound) override { transport_->LimitRead(bound); }
  bool StartSession() override;
  std::string Exchange(Block& block) override;
  void EndSession() override { transport_->EndSession(); }
  std::string failureReason() const override { return transport_->failureReason(); }
  std::vector<std::uint8_t> answerToReset() const override { return transport_->answerToReset(); }

 private:
  std::unique_ptr<CardTransport> transport_;
  TraceRecorder& recorder_;
  bool apdus_;
};

}  // namespace borvista
