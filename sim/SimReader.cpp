// SPDX-License-Identifier: GPL-2.0-or-later
#include "SimReader.h"

#include <algorithm>
#include <bit>

#include "ReaderLink.h"

namespace borvista::sim {

SimReader::SimReader(Clock& clock, CardImage image) : clock_(clock), image_(std::move(image)) {}

// The queue whose head is ready first, or null when both are empty. On a tie the program's
// character goes first.
std::deque<SimReader::LineChar>* SimReader::nextQueue() {
  if (fromProgram_.empty()) {
    return fromCard_.empty() ? nullptr : &fromCard_;
  }
  if (fromCard_.empty()) {
    return &fromProgram_;
  }
  return fromCard_.front().readyAt < fromProgram_.front().readyAt ? &fromCard_ : &fromProgram_;
}

// When the next thing happens if the program does nothing: a character ends, or a burst of held
// characters falls due. Nanos::max() means nothing is under way.
Nanos SimReader::nextEvent() {
  advance();
  const std::deque<LineChar>* queue = nextQueue();
  Nanos next = queue == nullptr ? Nanos::max()
                                : std::max(queue->front().readyAt, lineFreeAt_) + kCharacterTime;
  if (burst_ > Nanos::zero() && !held_.empty()) {
    next = std::min(next, heldSince_ + burst_);
  }
  return next;
}

// Simulated time moves only here: the line is replayed up to clock_.now(), one character at a
// time. The public calls that touch the port or the card run this before changing state, so that
// what ended earlier is judged by the settings of its own time.
void SimReader::advance() {
  const Nanos now = clock_.now();
  for (;;) {
    std::deque<LineChar>* queue = nextQueue();
    // One line serves both directions, so a character starts when it is ready and the previous one
    // has ended: ready at 10 ms on a line busy until 12 ms, it starts at 12 ms.
    const Nanos end = queue == nullptr
                          ? Nanos::max()
                          : std::max(queue->front().readyAt, lineFreeAt_) + kCharacterTime;
    // A burst due no later than the end of the next character is handed over first, so that
    // character starts a new burst.
    if (burst_ > Nanos::zero() && !held_.empty() && heldSince_ + burst_ <= std::min(end, now)) {
      handOver();
      continue;
    }
    if (queue == nullptr || end > now) {
      break;
    }
    const LineChar c = queue->front();
    const bool fromCard = queue == &fromCard_;
    queue->pop_front();
    lineFreeAt_ = end;
    const Nanos leadingEdge = end - kCharacterTime;
    if (fromCard) {
      lastCardLead_ = leadingEdge;
    } else if (c.blockStart && lastCardLead_ && leadingEdge - *lastCardLead_ < kBlockGuardTime) {
      ++traffic_.blocksInsideGuardTime;
    }
    deliver(c, fromCard, end);
  }
}

void SimReader::handOver() {
  input_.insert(input_.end(), held_.begin(), held_.end());
  held_.clear();
}

void SimReader::deliver(const LineChar& c, bool fromCard, Nanos at) {
  ++traffic_.lineChars;
  const bool heard = fromCard ? at >= silentUntil_ : image_.line.echo;
  // Characters not yet handed over take up buffer space too; one that finds the buffer full is
  // lost without a mark.
  if (onReaderPort() && heard && static_cast<int>(input_.size() + held_.size()) < bufferSize_) {
    if (held_.empty()) {
      heldSince_ = at;
    }
    // A UART checks one parity bit: an even number of flips passes it.
    const bool marked = parityChecked_ && (std::popcount(c.flips) % 2) == 1;
    held_.push_back({static_cast<std::uint8_t>(c.byte ^ c.flips), marked});
  }
  if (!fromCard && cardAwake_) {
    // The card gets the byte as written; flips spoil only what the program reads back.
    if (std::optional<CardReply> reply = card_.receive(c.byte)) {
      const std::vector<std::uint8_t> flips = spoilAnswer(reply->bytes);
      traffic_.answerLengths.push_back(reply->bytes.size());
      // All characters of the answer share one ready time; lineFreeAt_ spaces them out in
      // advance().
      const Nanos readyAt = at + reply->delay;
      for (std::size_t i = 0; i < reply->bytes.size(); ++i) {
        fromCard_.push_back({reply->bytes[i], readyAt, flips[i]});
      }
    }
  }
  if (held_.empty()) {
    return;
  }
  // The line is quiet when no character follows right behind this one.
  const std::deque<LineChar>* next = nextQueue();
  // This has to follow the queueing of the card's answer: an answer with no delay is ready at
  // `at`, and the line then does not count as quiet.
  const bool quiet = next == nullptr || next->front().readyAt > at;
  if (static_cast<int>(held_.size()) >= chunk_ || (quiet && burst_ == Nanos::zero())) {
    handOver();
  }
}

namespace {

// Flips `flip`'s bits in `bytes`: the bits past their end are not there to flip.
void flipBits(const LineFlip& flip, std::vector<std::uint8_t>& bytes) {
  for (int bit : flip.bits) {
    // Bit 10 is bit 2 of byte 1, mask 0x04. A bit listed twice flips back.
    const auto at = static_cast<std::size_t>(bit / 8);
    if (at < bytes.size()) {
      bytes[at] = static_cast<std::uint8_t>(bytes[at] ^ (1u << (bit % 8)));
    }
  }
}

}  // namespace

// Keeps the clean bytes when the flip first strikes. A repetition has a higher block number, so
// `always` recognises it by these bytes instead.
bool SimReader::spoils(std::size_t index, const Bytes& clean) {
  const LineFlip& flip = image_.line.flips[index];
  if (flip.block == blocksSinceReset_ && spoilt_.count(index) == 0) {
    spoilt_[index] = clean;
    return true;
  }
  const auto first = spoilt_.find(index);
  return flip.always && first != spoilt_.end() && first->second == clean;
}

std::vector<std::uint8_t> SimReader::spoilBlock(std::string_view characters) {
  const Bytes clean(characters.begin(), characters.end());
  std::vector<std::uint8_t> flips(clean.size(), 0);
  for (std::size_t i = 0; i < image_.line.flips.size(); ++i) {
    // The direction is tested first because spoils() records a strike: asked about the wrong
    // direction, it would use up the flip.
    if (image_.line.flips[i].echo && spoils(i, clean)) {
      flipBits(image_.line.flips[i], flips);
    }
  }
  const Nanos echoEnd = clock_.now() + kCharacterTime * static_cast<long>(clean.size());
  if (const auto silence = image_.line.silenceMs.find(blocksSinceReset_);
      silence != image_.line.silenceMs.end()) {
    // Card characters ending before this time still occupy the line but do not reach the program.
    silentUntil_ = echoEnd + std::chrono::milliseconds(silence->second);
  }
  if (const auto noise = image_.line.noise.find(blocksSinceReset_);
      noise != image_.line.noise.end()) {
    // The same noise on every run: a linear congruential generator from a fixed seed.
    std::uint32_t state = 0x2545F491u + static_cast<std::uint32_t>(blocksSinceReset_);
    for (int i = 0; i < noise->second; ++i) {
      state = state * 1103515245u + 12345u;
      // Queued now, ahead of the card's answer, which deliver() adds only once the card has the
      // whole block. The upper bits are used because the low bits of such a generator repeat after
      // short periods.
      fromCard_.push_back({static_cast<std::uint8_t>(state >> 16), echoEnd});
    }
  }
  return flips;
}

std::vector<std::uint8_t> SimReader::spoilAnswer(const Bytes& answer) {
  std::vector<std::uint8_t> flips(answer.size(), 0);
  for (std::size_t i = 0; i < image_.line.flips.size(); ++i) {
    if (!image_.line.flips[i].echo && spoils(i, answer)) {
      flipBits(image_.line.flips[i], flips);
    }
  }
  return flips;
}

// Carries the wanted RTS and DTR over to the reader. Off the reader's port nothing is taken over,
// so the change still counts as an edge when this next runs on that port.
void SimReader::applyLines() {
  if (!onReaderPort()) {
    return;
  }
  const bool resetReleased = !lineRts_ && wantRts_;
  const bool powerCame = !lineDtr_ && wantDtr_;
  lineRts_ = wantRts_;
  lineDtr_ = wantDtr_;
  if (!image_.present || !lineRts_ || !lineDtr_) {
    silence();
    return;
  }
  // Only a rising line wakes the card. With both already on, as after closing and opening again,
  // it keeps its session.
  if (resetReleased || powerCame) {
    card_.reset();
    blocksSinceReset_ = 0;
    spoilt_.clear();
    silentUntil_ = Nanos{0};
    cardAwake_ = true;
    fromCard_.clear();
    // At the least character guard time of the answer to reset, 12 etu (ISO/IEC 7816-3
    // 8.1), from one leading edge to the next.
    Nanos readyAt = clock_.now() + std::chrono::milliseconds(image_.atrDelayMs);
    for (std::uint8_t b : image_.atr) {
      fromCard_.push_back({b, readyAt});
      readyAt += kAtrCharacterPace;
    }
  }
}

bool SimReader::open() {
  advance();
  traffic_.opens.emplace_back(portNumber_, framing_);
  open_ = true;
  lost_ = false;
  openPort_ = portNumber_;
  // The port number and parity setting are fixed here; later changes wait for the next open().
  parityChecked_ = checkParity_;
  input_.clear();
  held_.clear();
  lastReadMarked_ = false;
  applyLines();
  return true;
}

void SimReader::close() {
  advance();
  open_ = false;
  input_.clear();
  held_.clear();
  lastReadMarked_ = false;
}

void SimReader::setRts(bool on) {
  advance();
  wantRts_ = on;
  if (open_) {
    applyLines();
  }
}

void SimReader::setDtr(bool on) {
  advance();
  wantDtr_ = on;
  if (open_) {
    applyLines();
  }
}

int SimReader::waitingInputCount() {
  advance();
  return lost_ ? 0 : static_cast<int>(input_.size());
}

// Characters still on the line are not dropped and arrive afterwards.
void SimReader::discardInput() {
  advance();
  input_.clear();
  held_.clear();
  lastReadMarked_ = false;
}

std::string SimReader::read() {
  advance();
  if (lost_) {
    return {};
  }
  // Takes at least one character if there is one, even for a read length of 0, and never waits.
  const std::size_t n = std::min(input_.size(), static_cast<std::size_t>(std::max(readLength_, 1)));
  std::string characters;
  lastReadMarked_ = false;
  for (std::size_t i = 0; i < n; ++i) {
    characters += static_cast<char>(input_[i].byte);
    lastReadMarked_ = lastReadMarked_ || input_[i].marked;
  }
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
  return characters;
}

void SimReader::write(std::string_view characters) {
  advance();
  if (lost_) {
    return;
  }
  traffic_.written.push_back(HexText(characters));
  // With 3 set, the third write still goes out and the port is lost after it. 0 never loses the
  // port, as the count is then left alone.
  lost_ = writesUntilLost_ > 0 && --writesUntilLost_ == 0;
  if (!onReaderPort()) {
    return;
  }
  // Each write counts as one block, so a block has to come in a single call to keep this number in
  // step with the card's own count. It goes up before spoilBlock(), which looks faults up by it.
  ++blocksSinceReset_;
  const std::vector<std::uint8_t> echoFlips = spoilBlock(characters);
  for (std::size_t i = 0; i < characters.size(); ++i) {
    fromProgram_.push_back(
        {static_cast<std::uint8_t>(characters[i]), clock_.now(), echoFlips[i], i == 0});
  }
}

int SimReader::lineEventCode() {
  advance();
  return onReaderPort() && lineRts_ && lineDtr_ ? image_.lineEvent : 0;
}

std::uint16_t SimReader::statusRegister(std::uint16_t address) {
  advance();
  traffic_.statusAddresses.push_back(address);
  // Ports count from 1 and the table from 0, so the image's port must lie within the table.
  const std::size_t index = static_cast<std::size_t>(image_.port - 1);
  return address == statusPortBase[index] + kModemStatusOffset ? image_.modemStatus : 0xFF;
}

// The program's characters stay queued, so their echo still comes. The card's session is cleared
// only by the reset in applyLines().
void SimReader::silence() {
  cardAwake_ = false;
  fromCard_.clear();
  card_.dropBlock();
}

void SimReader::eject() {
  advance();
  image_.present = false;
  silence();
}

// The card stays asleep until RTS or DTR goes off and on again.
void SimReader::insert() {
  advance();
  image_.present = true;
}

// A SimCard can hold a pointer into its image's files. silence() keeps bytes from it until
// applyLines() resets it, which clears that pointer.
void SimReader::load(CardImage image) {
  advance();
  image_ = std::move(image);
  silence();
}

}  // namespace borvista::sim
