// SPDX-License-Identifier: GPL-2.0-or-later
#include "ReadTrace.h"

#include <algorithm>

namespace borvista {

using Kind = TraceEvent::Kind;

// Writes down what passes between the program and a card reader as timed events, grouped by read.
// The decorators forward calls to the port, status register or transport they wrap and add events
// through one shared recorder. Beginning a read sets the origin its events are timed from, and
// recording before any read has begun starts one. On the serial side, arrival times are queued
// when waiting characters are counted and taken off as they are read, so a character keeps the
// time it was first seen.
void TraceRecorder::beginRead() {
  origin_ = now_();
  trace_.reads.emplace_back();
}

// The reference points into the read's event vector, so fill the event in before recording
// another, which may move the storage. A time before the read's start becomes zero.
TraceEvent& TraceRecorder::record(TraceEvent::Kind kind, std::optional<Nanos> at) {
  if (trace_.reads.empty()) {
    beginRead();
  }
  TraceEvent& event = trace_.reads.back().events.emplace_back();
  event.kind = kind;
  event.at = std::max(at.value_or(now_()) - origin_, Nanos::zero());
  return event;
}

void TraceRecorder::endRead(TraceOutcome outcome) {
  if (trace_.reads.empty()) {
    beginRead();
  }
  trace_.reads.back().outcome = std::move(outcome);
}

void TracingPort::setPortNumber(int portNumber) {
  portNumber_ = portNumber;
  port_.setPortNumber(portNumber);
}

void TracingPort::setFraming(std::string_view framing) {
  framing_ = framing;
  port_.setFraming(framing);
}

bool TracingPort::open() {
  const bool opened = port_.open();
  // Arrival times, echo count and the lost mark belong to one opening, so they start afresh here.
  arrivals_.clear();
  echoLeft_ = 0;
  lostNoted_ = false;
  TraceEvent& event = recorder_.record(Kind::Open);
  event.text = framing_;
  event.number = portNumber_;
  event.device = port_.portName();
  event.on = opened;
  if (!opened) {
    event.reason = port_.openError();
  }
  return opened;
}

void TracingPort::close() {
  // Must come before the port closes: a closed port reports nothing waiting, and the unread
  // characters would be missing from the trace.
  drainUnread();
  port_.close();
  recorder_.record(Kind::Close);
}

void TracingPort::setRts(bool on) {
  port_.setRts(on);
  recorder_.record(Kind::Rts).on = on;
}

void TracingPort::setDtr(bool on) {
  port_.setDtr(on);
  recorder_.record(Kind::Dtr).on = on;
}

void TracingPort::noteArrivals() {
  const int waiting = port_.waitingInputCount();
  const Nanos now = recorder_.now();
  // With 2 times queued and 5 characters waiting, 3 more get the present time.
  while (arrivals_.size() < static_cast<std::size_t>(std::max(waiting, 0))) {
    arrivals_.push_back(now);
  }
}

int TracingPort::waitingInputCount() {
  noteArrivals();
  return port_.waitingInputCount();
}

void TracingPort::received(const std::string& characters, bool dropped, bool marked) {
  // Characters of one place (echo or beyond) and fate that follow each other with nothing
  // between make one event; a character the port marked has its position in parityErrors.
  // The port marks a read, not a character: with the read length of 1 they are the same.
  for (char c : characters) {
    const Nanos arrived = arrivals_.empty() ? recorder_.now() : arrivals_.front();
    if (!arrivals_.empty()) {
      arrivals_.pop_front();
    }
    // After a write of 5 characters, the next 5 received are echo and the sixth is input.
    const Kind kind = echoLeft_ > 0 ? Kind::Echo : Kind::Input;
    echoLeft_ -= echoLeft_ > 0 ? 1 : 0;
    if (recorder_.trace().reads.empty()) {
      recorder_.beginRead();
    }
    std::vector<TraceEvent>& events = recorder_.trace().reads.back().events;
    if (events.empty() || events.back().kind != kind || events.back().dropped != dropped) {
      TraceEvent& event = recorder_.record(kind, arrived);
      event.dropped = dropped;
    }
    // Looked up again because record() may have moved the events.
    TraceEvent& event = recorder_.trace().reads.back().events.back();
    if (marked) {
      event.parityErrors.push_back(event.bytes.size());
    }
    event.bytes += c;
    // For an event at 5 ms, a character that arrived at 8 ms gives a run at offset 3 ms; the next
    // one with that offset raises the run's count.
    const Nanos after = recorder_.sinceStart(arrived) - event.at;
    if (!event.arrivals.empty() && event.arrivals.back().first == after) {
      ++event.arrivals.back().second;
    } else {
      event.arrivals.emplace_back(after, 1);
    }
  }
}

std::string TracingPort::read() {
  noteArrivals();
  std::string characters = port_.read();
  received(characters, false, port_.lastReadMarked());
  return characters;
}

void TracingPort::drainUnread() {
  noteArrivals();
  // The count is taken once, so characters arriving during the loop do not prolong it.
  for (int waiting = port_.waitingInputCount(); waiting > 0; --waiting) {
    const std::string c = port_.read();
    if (c.empty()) {
      break;
    }
    received(c, true, port_.lastReadMarked());
  }
  arrivals_.clear();
}

void TracingPort::discardInput() {
  drainUnread();
  port_.discardInput();
  recorder_.record(Kind::Discard);
}

void TracingPort::write(std::string_view characters) {
  recorder_.record(Kind::Write).bytes = std::string(characters);
  // Replaces what was left of an earlier write's echo instead of adding to it.
  echoLeft_ = characters.size();
  port_.write(characters);
}

int TracingPort::lineEventCode() {
  const int code = port_.lineEventCode();
  recorder_.record(Kind::LineEvent).number = code;
  return code;
}

bool TracingPort::portLost() {
  const bool lost = port_.portLost();
  // Waits ask this repeatedly, so the loss is recorded once per opening.
  if (lost && !lostNoted_) {
    lostNoted_ = true;
    recorder_.record(Kind::Lost);
  }
  return lost;
}

void TracingPort::lineWoke(bool hungUp) {
  port_.lineWoke(hungUp);
  noteArrivals();
}

StatusRegisterRead TracingStatusRead(StatusRegisterRead inp, TraceRecorder& recorder) {
  // Holds a reference to the recorder, which must outlive the returned function.
  return [inp = std::move(inp), &recorder](std::uint16_t address) {
    const std::optional<std::uint16_t> value = inp ? inp(address) : std::nullopt;
    TraceEvent& event = recorder.record(Kind::Status);
    event.number = address;
    event.value = value ? *value : -1;
    return value;
  };
}

bool TracingTransport::StartSession() {
  const bool started = transport_->StartSession();
  if (apdus_ && started) {
    const std::vector<std::uint8_t> atr = transport_->answerToReset();
    recorder_.record(Kind::Atr).bytes = std::string(atr.begin(), atr.end());
  }
  if (!started) {
    recorder_.record(Kind::Session).reason = transport_->failureReason();
  }
  return started;
}

std::string TracingTransport::Exchange(Block& block) {
  if (apdus_) {
    // Byte 2 is the length of the information field, which starts at byte 3: a length of 5 records
    // bytes 3 to 7. A block under 3 bytes records an empty command.
    const std::size_t end =
        block.size() >= 3 ? std::min<std::size_t>(block.size(), 3 + block[2]) : 0;
    const auto from = static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, end));
    recorder_.record(Kind::Command).bytes =
        std::string(block.begin() + from, block.begin() + static_cast<std::ptrdiff_t>(end));
  }
  const auto failed = [this](const char* kind, const char* reason) {
    {
      TraceEvent& e = recorder_.record(Kind::Failure);
      e.text = kind;
      e.reason = reason;
    }
  };
  try {
    std::string answer = transport_->Exchange(block);
    if (apdus_) {
      // The block text's information field: the response APDU.
      std::string bytes;
      // Two hex digits make a byte; the first three bytes and the last are skipped. "000002900092"
      // gives 90 and 00.
      for (std::size_t i = 6; i + 3 < answer.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(answer.substr(i, 2), nullptr, 16));
      }
      recorder_.record(Kind::Response).bytes = bytes;
    }
    return answer;
  } catch (const CardLost& e) {
    failed("lost", e.what());
    // Rethrows the same exception, so the caller sees the failure as it would without a trace.
    throw;
  } catch (const CardUnreadable& e) {
    failed("unreadable", e.what());
    throw;
  } catch (const ReadTooLong& e) {
    failed("tooLong", e.what());
    throw;
  }
}

}  // namespace borvista
