// SPDX-License-Identifier: GPL-2.0-or-later
#include "TraceReplay.h"

#include <algorithm>

#include "T1Block.h"

namespace borvista::sim {

namespace {

using Kind = TraceEvent::Kind;

// Hex with a blank between the bytes, as a developer reads a block.
std::string spacedHex(const std::string& bytes) {
  // HexText gives two digits a byte, so the loop steps by two: bytes 0x21 0xC0 become "21 C0", and
  // empty input stays empty.
  const std::string hex = HexText(bytes);
  std::string text;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    // Appended piece by piece: `"" + substr(...)` makes GCC 12 at -O3 report a false
    // -Wrestrict in the copy.
    if (i != 0) {
      text += ' ';
    }
    text.append(hex, i, 2);
  }
  return text;
}

std::string misfit(const char* what, int number, const std::string& sent,
                   const std::string* traced) {
  return "the read left the trace at " + std::string(what) + " " + std::to_string(number) +
         ": the program sent " + spacedHex(sent) + ", the trace holds " +
         (traced != nullptr ? spacedHex(*traced) : std::string("no more"));
}

}  // namespace

std::string MisfitReason(int block, const std::string& sent, const std::string* traced) {
  return misfit("block", block, sent, traced);
}

ReplayPort::ReplayPort(Clock& clock, TracedRead read, bool streamed)
    : clock_(clock), read_(std::move(read)), streamed_(streamed) {
  prepare();
}

void ReplayPort::load(TracedRead read) {
  read_ = std::move(read);
  prepare();
}

// Turns the trace into the tables the port calls consume in order: blocks with what follows them,
// resets, discards, line events, statuses and openings. It starts the playback over but leaves
// open_, the lines, the port settings and traffic_ alone. As powered_ falls to false, the next
// setRts or setDtr that finds both lines on counts as a reset, even if they were on before.
void ReplayPort::prepare() {
  writes_.clear();
  afterWrite_.clear();
  afterRelease_.clear();
  discardAt_.clear();
  lineEvents_.clear();
  statuses_.clear();
  openFailures_.clear();
  nextWrite_ = nextRelease_ = nextDiscard_ = 0;
  blockSinceReset_ = 0;
  pendingWrite_.clear();
  due_.clear();
  input_.clear();
  inputMarked_.clear();
  lastReadMarked_ = false;
  lost_ = false;
  powered_ = false;
  device_.clear();
  // What follows each block and each reset in the trace, timed from it: a character goes
  // with the latest block or reset, written down before it, that came no later than it. The
  // card wakes when RTS and DTR are both on (power and reset released); a close and reopen
  // leaves it be.
  struct Anchor {
    Nanos at;
    std::vector<Arrival>* arrivals;
  };
  std::vector<Anchor> anchors;
  std::vector<Arrival> before;  // what came before the first block or reset: none in practice
  bool rts = false;
  bool dtr = false;
  bool powered = false;
  // The anchors keep pointers to elements of these two vectors, so they must not reallocate during
  // the pass. An event adds at most one element to either, which makes the event count enough
  // room.
  afterWrite_.reserve(read_.events.size());
  afterRelease_.reserve(read_.events.size());
  // Searches from the newest anchor back. With anchors at 0 and 500 ms, a character at 520 ms goes
  // with the second, 20 ms after it.
  const auto anchorFor = [&anchors, &before](Nanos at) {
    for (auto it = anchors.rbegin(); it != anchors.rend(); ++it) {
      if (it->at <= at) {
        return std::pair(it->arrivals, at - it->at);
      }
    }
    return std::pair(&before, Nanos::zero());
  };
  for (std::size_t i = 0; i < read_.events.size(); ++i) {
    const TraceEvent& e = read_.events[i];
    switch (e.kind) {
      case Kind::Write:
        writes_.push_back(e.bytes);
        anchors.push_back({e.at, &afterWrite_.emplace_back()});
        break;
      case Kind::Rts:
      case Kind::Dtr:
        (e.kind == Kind::Rts ? rts : dtr) = e.on;
        // Only the change to both lines on makes an anchor; setting a line that is already on adds
        // none. applyLines counts resets by the same rule, which keeps the two in step.
        if (rts && dtr && !powered) {
          anchors.push_back({e.at, &afterRelease_.emplace_back()});
        }
        powered = rts && dtr;
        break;
      case Kind::Echo:
      case Kind::Input: {
        if (streamed_ && e.dropped) {
          break;
        }
        const auto [target, after] = anchorFor(e.at);
        std::size_t from = 0;
        // An event without arrivals is one run, all of it at the event's own time.
        const auto runs =
            e.arrivals.empty()
                ? std::vector<std::pair<Nanos, std::size_t>>{{Nanos::zero(), e.bytes.size()}}
                : e.arrivals;
        // parityErrors index the whole event, marked only the run. Five bytes in runs of 2 and 3
        // with an error at 3: the second run has from = 2, so its marked[1] is set.
        for (const auto& [later, count] : runs) {
          std::vector<bool> marked(count, false);
          for (std::size_t at : e.parityErrors) {
            if (at >= from && at < from + count) {
              marked[at - from] = true;
            }
          }
          target->push_back({after + later, e.bytes.substr(from, count), i, false, marked});
          from += count;
        }
        break;
      }
      case Kind::Lost: {
        const auto [target, after] = anchorFor(e.at);
        // The loss queues like a character, without bytes, so the port goes away as long after the
        // block or reset as it did in the trace.
        target->push_back({after, {}, i, true});
        break;
      }
      case Kind::Discard:
        discardAt_.push_back(i);
        break;
      case Kind::LineEvent:
        lineEvents_.push_back(e.number);
        break;
      case Kind::Status:
        statuses_.push_back(e.value);
        break;
      case Kind::Open:
        // One entry for each opening in the trace: nothing where it succeeded, else the reason it
        // failed.
        openFailures_.push_back(e.on ? std::nullopt : std::optional(e.reason));
        if (device_.empty()) {
          device_ = e.device;
        }
        break;
      default:
        break;
    }
  }
  schedule(before);
}

// Turns times after a block or reset into clock times, counted from now, so it must run at the
// moment that block or reset happens.
void ReplayPort::schedule(const std::vector<Arrival>& arrivals) {
  const Nanos now = clock_.now();
  for (const Arrival& a : arrivals) {
    const Due due{now + a.after, a.bytes, a.event, a.lost, a.marked};
    // advance takes from the front and needs due_ sorted by time. upper_bound puts a newcomer
    // behind entries of the same time, so characters due together keep their trace order.
    due_.insert(std::upper_bound(due_.begin(), due_.end(), due,
                                 [](const Due& x, const Due& y) { return x.at < y.at; }),
                due);
  }
}

// Brings the playback up to the clock's time; the port calls run it before they look at or change
// any state. Characters that fall due while the port is closed count as line traffic but never
// reach the input.
void ReplayPort::advance() {
  const Nanos now = clock_.now();
  while (!due_.empty() && due_.front().at <= now) {
    const Due& due = due_.front();
    // Once lost, the port stays lost until the next open.
    lost_ = lost_ || due.lost;
    traffic_.lineChars += static_cast<long long>(due.bytes.size());
    if (open_) {
      input_.insert(input_.end(), due.bytes.begin(), due.bytes.end());
      for (std::size_t k = 0; k < due.bytes.size(); ++k) {
        inputMarked_.push_back(k < due.marked.size() && due.marked[k]);
      }
    }
    due_.erase(due_.begin());
  }
}

Nanos ReplayPort::nextEvent() {
  advance();
  return due_.empty() ? Nanos::max() : due_.front().at;
}

bool ReplayPort::open() {
  // Runs before lost_ is cleared, so a loss already due is spent here and does not strike the
  // newly opened port.
  advance();
  traffic_.opens.emplace_back(portNumber_, framing_);
  std::optional<std::string> failure;
  // Each opening uses up one traced outcome; when they run out, opening succeeds.
  if (!openFailures_.empty()) {
    failure = openFailures_.front();
    openFailures_.pop_front();
  }
  openError_ = failure.value_or("");
  open_ = !failure;
  lost_ = false;
  input_.clear();
  inputMarked_.clear();
  lastReadMarked_ = false;
  return open_;
}

// What is still due stays scheduled, and the place in the trace and the card's power are kept, so
// a reopened port carries on where the trace stands.
void ReplayPort::close() {
  advance();
  open_ = false;
  input_.clear();
  inputMarked_.clear();
  lastReadMarked_ = false;
}

void ReplayPort::setRts(bool on) {
  advance();
  rts_ = on;
  applyLines();
}

void ReplayPort::setDtr(bool on) {
  advance();
  dtr_ = on;
  applyLines();
}

void ReplayPort::applyLines() {
  const bool on = rts_ && dtr_;
  if (on && !powered_) {
    blockSinceReset_ = 0;
    if (nextRelease_ < afterRelease_.size()) {
      schedule(afterRelease_[nextRelease_]);
    }
    // Counts on past the traced resets; a further reset schedules nothing, so the card stays
    // silent after it.
    ++nextRelease_;
  }
  powered_ = on;
}

int ReplayPort::waitingInputCount() {
  advance();
  return lost_ ? 0 : static_cast<int>(input_.size());
}

void ReplayPort::discardInput() {
  advance();
  input_.clear();
  inputMarked_.clear();
  lastReadMarked_ = false;
  // What the trace's program threw away here is thrown away, even what is still to come.
  if (nextDiscard_ < discardAt_.size()) {
    // Discards pair up by order, the first here with the first in the trace. One at event 12 drops
    // what event 9 still has due but keeps event 14's; a loss of the port is kept whatever its
    // place.
    const std::size_t cut = discardAt_[nextDiscard_++];
    std::erase_if(due_, [cut](const Due& due) { return due.event < cut && !due.lost; });
  }
}

std::string ReplayPort::read() {
  advance();
  if (lost_) {
    return {};
  }
  // A read length below 1 counts as 1, and fewer characters come when fewer are waiting.
  const std::size_t n = std::min(input_.size(), static_cast<std::size_t>(std::max(readLength_, 1)));
  std::string characters(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
  lastReadMarked_ = false;
  // One marked character marks the whole read. The marks are popped even with parity unchecked, to
  // stay in step with input_.
  for (std::size_t k = 0; k < n; ++k) {
    lastReadMarked_ = lastReadMarked_ || (checkParity_ && inputMarked_.front());
    inputMarked_.pop_front();
  }
  return characters;
}

void ReplayPort::write(std::string_view characters) {
  advance();
  if (lost_) {
    return;
  }
  traffic_.written.push_back(HexText(characters));
  traffic_.lineChars += static_cast<long long>(characters.size());
  // Holds the part of a block still unmatched between calls, which happens only when streamed.
  pendingWrite_ += characters;
  while (!pendingWrite_.empty()) {
    if (nextWrite_ >= writes_.size()) {
      throw CardUnreadable(MisfitReason(blockSinceReset_ + 1, pendingWrite_, nullptr));
    }
    const std::string& traced = writes_[nextWrite_];
    const bool whole = pendingWrite_.size() >= traced.size();
    // Compares only the length both have. Two bytes against a traced block of four pass if they
    // match its first two; when not streamed, the differing length alone refuses them.
    if (pendingWrite_.compare(0, std::min(pendingWrite_.size(), traced.size()), traced, 0,
                              std::min(pendingWrite_.size(), traced.size())) != 0 ||
        (!streamed_ && pendingWrite_.size() != traced.size())) {
      const std::string sent = pendingWrite_;
      // Emptied before the throw, so the next write starts afresh and is held against the same
      // traced block, as nextWrite_ has not moved.
      pendingWrite_.clear();
      throw CardUnreadable(MisfitReason(blockSinceReset_ + 1, sent, &traced));
    }
    if (!whole) {
      return;  // the rest of the block is on its way
    }
    // What remains belongs to the next block, and the loop goes round for it: one piece may end
    // one block and begin another.
    pendingWrite_.erase(0, traced.size());
    ++blockSinceReset_;
    // The echo and answer are timed from the write that completed the block, not from its first
    // piece.
    schedule(afterWrite_[nextWrite_++]);
  }
}

int ReplayPort::lineEventCode() {
  advance();
  if (lineEvents_.empty()) {
    return 0;
  }
  const int code = lineEvents_.front();
  lineEvents_.pop_front();
  return code;
}

std::optional<std::uint16_t> ReplayPort::statusRegister(std::uint16_t address) {
  advance();
  traffic_.statusAddresses.push_back(address);
  // The address is noted but does not choose the value: statuses come in trace order, then 0 once
  // they run out. A negative traced value stands for no reading.
  if (statuses_.empty()) {
    return 0;
  }
  const int value = statuses_.front();
  statuses_.pop_front();
  return value < 0 ? std::nullopt : std::optional(static_cast<std::uint16_t>(value));
}

// Pairs each response or failure with the latest command before it; one that comes before any
// command is passed over. The delay runs from that command and is never negative.
ReplayApdus::ReplayApdus(TracedRead read) {
  Nanos commandAt{0};
  for (const TraceEvent& e : read.events) {
    switch (e.kind) {
      case Kind::Atr:
        atr_ = e.bytes;
        break;
      case Kind::Session:
        sessionFailure_ = e.reason;
        break;
      case Kind::Command:
        exchanges_.push_back({e.bytes, {}});
        commandAt = e.at;
        break;
      case Kind::Response:
        if (!exchanges_.empty()) {
          exchanges_.back().answer.response = e.bytes;
          exchanges_.back().answer.delay = std::max(e.at - commandAt, Nanos::zero());
        }
        break;
      case Kind::Failure:
        if (!exchanges_.empty()) {
          exchanges_.back().answer.failure = e;
          exchanges_.back().answer.delay = std::max(e.at - commandAt, Nanos::zero());
        }
        break;
      default:
        break;
    }
  }
}

std::optional<std::string> ReplayApdus::sessionFailure() const { return sessionFailure_; }

// Commands must come in trace order. On a misfit next_ stays put, so the same traced command is
// expected again.
ReplayApdus::Answer ReplayApdus::answer(const std::string& command) {
  const int number = static_cast<int>(next_) + 1;
  if (next_ >= exchanges_.size()) {
    Answer none;
    none.misfit = misfit("command", number, command, nullptr);
    return none;
  }
  const Exchange& traced = exchanges_[next_];
  if (traced.command != command) {
    Answer differs;
    differs.misfit = misfit("command", number, command, &traced.command);
    return differs;
  }
  ++next_;
  return traced.answer;
}

bool ReplayPcscTransport::StartSession() {
  // Each session plays from the first command, with the block numbering back at 0.
  apdus_.restart();
  ownNs_ = 0;
  failureReason_ = apdus_.sessionFailure().value_or("");
  return !apdus_.sessionFailure();
}

std::string ReplayPcscTransport::Exchange(Block& block) {
  // The command lies behind three header bytes, the third giving its length. In a block of 9 bytes
  // with block[2] = 5, end is 8: bytes 3 to 7 are the command and the last is left out. A block
  // shorter than three bytes gives an empty command.
  const std::size_t end = block.size() >= 3 ? std::min<std::size_t>(block.size(), 3 + block[2]) : 0;
  const std::string command(
      block.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, end)),
      block.begin() + static_cast<std::ptrdiff_t>(end));
  const ReplayApdus::Answer answer = apdus_.answer(command);
  // Checked first, as a misfit carries neither response nor failure and would otherwise pass for a
  // trace that ended early.
  if (!answer.misfit.empty()) {
    throw CardUnreadable(answer.misfit);
  }
  if (answer.failure) {
    if (answer.failure->text == "lost") {
      throw CardLost(answer.failure->reason);
    }
    throw CardUnreadable(answer.failure->reason);
  }
  if (!answer.response) {
    throw CardLost("the trace ends before the card answered command " + HexText(command));
  }
  // Numbered as the card numbers its I-blocks, as the PC/SC transport wraps an answer.
  const auto pcb = static_cast<char>(ownNs_ << 6);
  ownNs_ ^= 1;
  return HexText(T1Block('\0', pcb, *answer.response));
}

}  // namespace borvista::sim
