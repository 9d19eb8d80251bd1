// SPDX-License-Identifier: GPL-2.0-or-later
#include "SimCard.h"

#include <algorithm>
#include <cstdio>

#include "ReaderLink.h"

namespace borvista::sim {

namespace {

constexpr std::uint8_t kInsSelect = 0xA4;
constexpr std::uint8_t kInsReadRecord = 0xB2;
const Bytes kPurseAid = {0xD2, 0x76, 0x00, 0x00, 0x25, 0x45, 0x50, 0x01, 0x00};

Bytes status(std::uint8_t sw1, std::uint8_t sw2) { return {sw1, sw2}; }

// A block NAD 00, PCB, LEN, INF, LRC (ISO/IEC 7816-3 11.3.1).
// Sized once: growing a three-byte vector by INF makes GCC 12 at -O3 report a false
// -Warray-bounds in the copy.
Bytes block(std::uint8_t pcb, const Bytes& inf) {
  Bytes b;
  b.reserve(3 + inf.size() + 1);
  b.push_back(0x00);
  b.push_back(pcb);
  b.push_back(static_cast<std::uint8_t>(inf.size()));
  b.insert(b.end(), inf.begin(), inf.end());
  b.push_back(lrcOf(b));
  return b;
}

}  // namespace

std::uint8_t lrcOf(const Bytes& bytes) {
  std::uint8_t lrc = 0;
  for (std::uint8_t b : bytes) {
    lrc ^= b;
  }
  return lrc;
}

void SimCard::reset() {
  block_.clear();
  expectedNs_ = 0;
  ownNs_ = 0;
  blocksSinceReset_ = 0;
  currentFile_.clear();
  application_.clear();
  pending_.clear();
  lastSent_.clear();
  awaitingWtx_ = false;
}

std::optional<CardReply> SimCard::receive(std::uint8_t byte) {
  block_.push_back(byte);
  if (block_.size() < 4 || block_.size() < std::size_t{block_[2]} + 4) {
    return std::nullopt;
  }
  const Bytes complete = std::move(block_);
  block_.clear();
  ++blocksSinceReset_;
  wtxGranted_ = 0;
  CardReply reply{answer(complete), std::chrono::milliseconds(image_.answerDelayMs)};
  // Having asked for more time, the card takes most of it: 1.5 s of each 1.6 s granted.
  reply.delay += std::chrono::milliseconds(1500) * wtxGranted_;
  if (const auto override = image_.responses.find(blocksSinceReset_);
      override != image_.responses.end()) {
    reply.bytes = override->second;
  }
  lastSent_ = reply.bytes;
  return reply;
}

Bytes SimCard::answer(const Bytes& received) {
  const std::uint8_t pcb = received[1];
  // R-block PCB: 10, N(R) = the N(S) expected next, then the error (ISO/IEC 7816-3 11.3.2.2).
  const auto rBlock = [this](std::uint8_t error) {
    return block(static_cast<std::uint8_t>(0x80 | (expectedNs_ << 4) | error), {});
  };
  if (lrcOf(received) != 0) {
    return rBlock(0x01);
  }
  if ((pcb & 0xC0) == 0x80) {
    // The program's R-block: it wants the next link of a chain (N(R) = the link's N(S)), or
    // the latest block again.
    if (!pending_.empty() && ((pcb >> 4) & 1) == ownNs_) {
      return nextLink();
    }
    return lastSent_.empty() ? rBlock(0x02) : lastSent_;
  }
  if (pcb == 0xE3 && awaitingWtx_ && received[2] == 1) {
    awaitingWtx_ = false;
    wtxGranted_ = received[3];
    return nextLink();
  }
  if (pcb == 0xC0 && received[2] == 0) {
    // S(RESYNCH request): both send sequences start again from 0, a pending answer is dropped
    // (ISO/IEC 7816-3 11.6.3.2).
    expectedNs_ = 0;
    ownNs_ = 0;
    pending_.clear();
    awaitingWtx_ = false;
    return block(0xE0, {});
  }
  if ((pcb & 0x80) != 0 || ((pcb >> 6) & 1) != expectedNs_) {
    return rBlock(0x02);
  }
  if (image_.resend.count(blocksSinceReset_) != 0) {
    return rBlock(0x01);
  }
  expectedNs_ ^= 1;
  pending_ = answerApdu(Bytes(received.begin() + 3, received.end() - 1));
  if (const auto wtx = image_.wtx.find(blocksSinceReset_); wtx != image_.wtx.end()) {
    awaitingWtx_ = true;
    return block(0xC3, {static_cast<std::uint8_t>(wtx->second)});
  }
  return nextLink();
}

// The next I-block of the pending answer: all of it, or a link of chainAbove bytes with M
// set while more follows (ISO/IEC 7816-3 11.6.2.3).
Bytes SimCard::nextLink() {
  const std::size_t limit =
      image_.chainAbove > 0 ? static_cast<std::size_t>(image_.chainAbove) : pending_.size();
  const auto n = static_cast<std::ptrdiff_t>(std::min(limit, pending_.size()));
  const Bytes part(pending_.begin(), pending_.begin() + n);
  pending_.erase(pending_.begin(), pending_.begin() + n);
  const std::uint8_t more = pending_.empty() ? 0x00 : 0x20;
  Bytes reply = block(static_cast<std::uint8_t>(ownNs_ << 6 | more), part);
  ownNs_ ^= 1;
  return reply;
}

Bytes SimCard::answerApdu(const Bytes& apdu) {
  if (apdu.size() < 4) {
    return status(0x67, 0x00);
  }
  if (const auto fixed = image_.apduAnswers.find(apdu[1]); fixed != image_.apduAnswers.end()) {
    return fixed->second;
  }
  if (apdu[0] != 0x00) {
    return status(0x6E, 0x00);
  }
  const std::uint8_t p1 = apdu[2];
  const Bytes data(apdu.begin() + std::min<std::ptrdiff_t>(5, std::ssize(apdu)), apdu.end());
  switch (apdu[1]) {
    case kInsSelect:
      if (p1 == 0x04) {
        return selectByName(data);
      }
      if (p1 == 0x00) {
        currentFile_.clear();
        application_.clear();
        return status(0x90, 0x00);
      }
      if (p1 == 0x02) {
        char key[8] = "";
        if (data.size() >= 2) {
          std::snprintf(key, sizeof key, "%02X%02X", data[0], data[1]);
        }
        if (data.size() < 2 || image_.files.count(key) == 0) {
          return status(0x6A, 0x82);
        }
        currentFile_ = key;
        return status(0x90, 0x00);
      }
      return status(0x6A, 0x86);
    case kInsReadRecord:
      return readRecord(apdu);
    default:
      return status(0x6D, 0x00);
  }
}

// A card image without applications knows the one purse; with them, a name it does not
// hold leaves the current application selected (ISO/IEC 7816-4 7.1.1).
Bytes SimCard::selectByName(const Bytes& aid) {
  if (image_.applications.empty()) {
    return std::equal(kPurseAid.begin(), kPurseAid.end(), aid.begin(), aid.end())
               ? status(0x90, 0x00)
               : status(0x6A, 0x82);
  }
  const std::string key = HexText(std::string(aid.begin(), aid.end()));
  if (image_.applications.count(key) == 0) {
    return status(0x6A, 0x82);
  }
  application_ = key;
  return status(0x90, 0x00);
}

const Files& SimCard::purseFiles() const {
  static const Files none;
  if (image_.applications.empty()) {
    return image_.files;
  }
  const auto selected = image_.applications.find(application_);
  return selected == image_.applications.end() ? none : selected->second;
}

Bytes SimCard::readRecord(const Bytes& apdu) {
  const std::uint8_t p1 = apdu[2];
  const std::uint8_t p2 = apdu[3];
  if ((p2 & 0x07) != 0x04) {
    return status(0x6A, 0x86);
  }
  const int sfi = p2 >> 3;
  const Files& files = sfi == 0 ? image_.files : purseFiles();
  const std::string key = sfi == 0 ? currentFile_ : std::to_string(sfi);
  const auto file = files.find(key);
  if (key.empty() || file == files.end()) {
    return status(0x6A, 0x82);
  }
  if (p1 == 0 || p1 > file->second.size()) {
    return status(0x6A, 0x83);
  }
  const Record& stored = file->second[p1 - 1];
  if (stored.statusOnly) {
    return stored.bytes;
  }
  const Bytes& record = stored.bytes;
  const bool leGiven = apdu.size() >= 5 && apdu[4] != 0;
  const bool exact = image_.lengthRule == LengthRule::Exact;
  if (exact && leGiven && apdu[4] != record.size()) {
    return status(0x6C, static_cast<std::uint8_t>(record.size()));
  }
  // Le 00 asks for the whole record; read as 256 bytes, a shorter record ends in 62 82.
  const std::size_t le = leGiven ? apdu[4] : exact ? record.size() : 256;
  // The answer's LEN byte holds data and status word: at most 253 data bytes.
  const std::size_t n = std::min({le, record.size(), std::size_t{253}});
  Bytes reply(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(n));
  const Bytes sw = record.size() >= le ? status(0x90, 0x00) : status(0x62, 0x82);
  reply.insert(reply.end(), sw.begin(), sw.end());
  return reply;
}

}  // namespace borvista::sim
