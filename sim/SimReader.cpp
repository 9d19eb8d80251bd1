// SPDX-License-Identifier: GPL-2.0-or-later
#include "SimReader.h"

#include <algorithm>

#include "ReaderLink.h"

namespace borvista::sim {

SimReader::SimReader(Clock& clock, CardImage image) : clock_(clock), image_(std::move(image)) {}

std::deque<SimReader::LineChar>* SimReader::nextQueue() {
  if (fromProgram_.empty()) {
    return fromCard_.empty() ? nullptr : &fromCard_;
  }
  if (fromCard_.empty()) {
    return &fromProgram_;
  }
  return fromCard_.front().readyAt < fromProgram_.front().readyAt ? &fromCard_ : &fromProgram_;
}

Nanos SimReader::nextEvent() {
  advance();
  const std::deque<LineChar>* queue = nextQueue();
  if (queue == nullptr) {
    return Nanos::max();
  }
  return std::max(queue->front().readyAt, lineFreeAt_) + kCharacterTime;
}

void SimReader::advance() {
  const Nanos now = clock_.now();
  while (std::deque<LineChar>* queue = nextQueue()) {
    const Nanos end = std::max(queue->front().readyAt, lineFreeAt_) + kCharacterTime;
    if (end > now) {
      break;
    }
    const std::uint8_t byte = queue->front().byte;
    const bool fromCard = queue == &fromCard_;
    queue->pop_front();
    lineFreeAt_ = end;
    deliver(byte, fromCard, end);
  }
}

void SimReader::deliver(std::uint8_t byte, bool fromCard, Nanos at) {
  ++traffic_.lineChars;
  if (onReaderPort() && static_cast<int>(input_.size()) < bufferSize_) {
    input_.push_back(byte);
  }
  if (fromCard || !cardAwake_) {
    return;
  }
  if (const std::optional<CardReply> reply = card_.receive(byte)) {
    const Nanos readyAt = at + reply->delay;
    for (std::uint8_t b : reply->bytes) {
      fromCard_.push_back({b, readyAt});
    }
  }
}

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
  if (resetReleased || powerCame) {
    card_.reset();
    cardAwake_ = true;
    fromCard_.clear();
    const Nanos readyAt = clock_.now() + std::chrono::milliseconds(image_.atrDelayMs);
    for (std::uint8_t b : image_.atr) {
      fromCard_.push_back({b, readyAt});
    }
  }
}

bool SimReader::open() {
  advance();
  traffic_.opens.emplace_back(portNumber_, framing_);
  open_ = true;
  lost_ = false;
  openPort_ = portNumber_;
  input_.clear();
  applyLines();
  return true;
}

void SimReader::close() {
  advance();
  open_ = false;
  input_.clear();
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

void SimReader::discardInput() {
  advance();
  input_.clear();
}

std::string SimReader::read() {
  advance();
  if (lost_) {
    return {};
  }
  const std::size_t n = std::min(input_.size(), static_cast<std::size_t>(std::max(readLength_, 1)));
  std::string characters(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
  return characters;
}

void SimReader::write(std::string_view characters) {
  advance();
  if (lost_) {
    return;
  }
  traffic_.written.push_back(HexText(characters));
  lost_ = writesUntilLost_ > 0 && --writesUntilLost_ == 0;
  if (!onReaderPort()) {
    return;
  }
  for (char c : characters) {
    fromProgram_.push_back({static_cast<std::uint8_t>(c), clock_.now()});
  }
}

int SimReader::lineEventCode() {
  advance();
  return onReaderPort() && lineRts_ && lineDtr_ ? image_.lineEvent : 0;
}

std::uint16_t SimReader::statusRegister(std::uint16_t address) {
  advance();
  traffic_.statusAddresses.push_back(address);
  const std::size_t index = static_cast<std::size_t>(image_.port - 1);
  return address == statusPortBase[index] + kModemStatusOffset ? image_.modemStatus : 0xFF;
}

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

void SimReader::insert() {
  advance();
  image_.present = true;
}

void SimReader::load(CardImage image) {
  advance();
  image_ = std::move(image);
  silence();
}

}  // namespace borvista::sim
