// SPDX-License-Identifier: GPL-2.0-or-later
#include "SimCard.h"

#include <algorithm>

#include "ReaderLink.h"

namespace borvista::sim {

namespace {

constexpr std::uint8_t kInsSelect = 0xA4;
constexpr std::uint8_t kInsReadRecord = 0xB2;
// SELECT's P1 (ISO/IEC 7816-4 7.1.1): by file identifier (any file, a DF, an EF), by name.
constexpr std::uint8_t kSelectAnyFile = 0x00;
constexpr std::uint8_t kSelectDf = 0x01;
constexpr std::uint8_t kSelectEf = 0x02;
constexpr std::uint8_t kSelectByName = 0x04;
const std::string kMasterFile = "3F00";
// Both purse application identifiers name the purse directory DF_BOERSE, file A200; a card
// of either generation holds one of them.
const std::string kPurseDirectory = "A200";
const std::string kOldPurseAid = "D27600002545500100";
const std::string kNewPurseAid = "D27600002545500200";
// The purse's elementary files by file identifier and by short identifier.
constexpr struct {
  const char* fileId;
  const char* shortId;
} kPurseFileNames[] = {
    {"0003", "23"}, {"0104", "24"}, {"0105", "25"}, {"0108", "28"}, {"0109", "29"},
};

// The other name of a purse file, or nothing.
std::string otherName(const std::string& key) {
  for (const auto& names : kPurseFileNames) {
    if (key == names.fileId) {
      return names.shortId;
    }
    if (key == names.shortId) {
      return names.fileId;
    }
  }
  return {};
}

const std::vector<Record>* recordsIn(const Files& files, const std::string& key) {
  for (const std::string& name : {key, otherName(key)}) {
    if (const auto file = files.find(name); !name.empty() && file != files.end()) {
      return &file->second;
    }
  }
  return nullptr;
}

std::string hexOf(const Bytes& bytes) { return HexText(std::string(bytes.begin(), bytes.end())); }

Bytes status(std::uint8_t sw1, std::uint8_t sw2) { return {sw1, sw2}; }

// A block NAD 00, PCB, LEN, INF, LRC (ISO/IEC 7816-3 11.3.1).
// Made at its full size and filled in: a vector grown by INF makes GCC 12 at -O3 report a
// false -Warray-bounds in the copy, GCC 14 a false -Wfree-nonheap-object.
Bytes block(std::uint8_t pcb, const Bytes& inf) {
  Bytes b(3 + inf.size() + 1, 0x00);
  b[1] = pcb;
  b[2] = static_cast<std::uint8_t>(inf.size());
  std::copy(inf.begin(), inf.end(), b.begin() + 3);
  b.back() = lrcOf(b);  // the LRC byte is still 00: the sum of the others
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
  currentFile_ = nullptr;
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
  const Bytes data(apdu.begin() + std::min<std::ptrdiff_t>(5, std::ssize(apdu)), apdu.end());
  switch (apdu[1]) {
    case kInsSelect:
      return select(apdu[2], data);
    case kInsReadRecord:
      return readRecord(apdu);
    default:
      return status(0x6D, 0x00);
  }
}

Bytes SimCard::select(std::uint8_t p1, const Bytes& data) {
  if (p1 == kSelectByName) {
    return selectByName(data);
  }
  if (p1 == kSelectAnyFile && data.empty()) {
    return selectByFileId(p1, kMasterFile);
  }
  if (p1 != kSelectAnyFile && p1 != kSelectDf && p1 != kSelectEf) {
    return status(0x6A, 0x86);
  }
  if (data.size() != 2) {
    return status(0x6A, 0x82);
  }
  return selectByFileId(p1, hexOf(data));
}

// A name the card does not hold leaves the current application selected (ISO/IEC 7816-4
// 7.1.1).
Bytes SimCard::selectByName(const Bytes& aid) {
  const std::string key = hexOf(aid);
  if (applicationFiles(key) == nullptr) {
    return status(0x6A, 0x82);
  }
  application_ = key;
  currentFile_ = nullptr;
  return status(0x90, 0x00);
}

// The master file, the purse directory, or an elementary file of the current directory, as
// `p1` allows.
Bytes SimCard::selectByFileId(std::uint8_t p1, const std::string& fileId) {
  if (fileId == kMasterFile && p1 != kSelectEf) {
    application_.clear();
    currentFile_ = nullptr;
    return status(0x90, 0x00);
  }
  if (fileId == kPurseDirectory && p1 != kSelectEf) {
    for (const std::string& aid : {kNewPurseAid, kOldPurseAid}) {
      if (applicationFiles(aid) != nullptr) {
        application_ = aid;
        currentFile_ = nullptr;
        return status(0x90, 0x00);
      }
    }
    return status(0x6A, 0x82);
  }
  const std::vector<Record>* file = p1 == kSelectDf ? nullptr : findFile(fileId);
  if (file == nullptr) {
    return status(0x6A, 0x82);
  }
  currentFile_ = file;
  return status(0x90, 0x00);
}

// The files of application `aid`: the image's, or on an image without the key the one
// first-generation purse with the top-level files.
const Files* SimCard::applicationFiles(const std::string& aid) const {
  if (!image_.applications) {
    return aid == kOldPurseAid ? &image_.files : nullptr;
  }
  const auto found = image_.applications->find(aid);
  return found == image_.applications->end() ? nullptr : &found->second;
}

// A file of the selected application, else of the master file: the master file's EF_ID is
// read by short identifier from within the purse, as the peers of both generations read it.
const std::vector<Record>* SimCard::findFile(const std::string& key) const {
  if (const Files* selected = applicationFiles(application_); selected != nullptr) {
    if (const std::vector<Record>* file = recordsIn(*selected, key)) {
      return file;
    }
  }
  return recordsIn(image_.files, key);
}

Bytes SimCard::readRecord(const Bytes& apdu) {
  const std::uint8_t p1 = apdu[2];
  const std::uint8_t p2 = apdu[3];
  if ((p2 & 0x07) != 0x04) {
    return status(0x6A, 0x86);
  }
  const int sfi = p2 >> 3;
  const std::vector<Record>* file = sfi == 0 ? currentFile_ : findFile(std::to_string(sfi));
  if (file == nullptr) {
    return status(0x6A, 0x82);
  }
  if (p1 == 0 || p1 > file->size()) {
    return status(0x6A, 0x83);
  }
  const Record& stored = (*file)[p1 - 1];
  if (stored.statusOnly) {
    return stored.bytes;
  }
  const Bytes& record = stored.bytes;
  const bool leGiven = apdu.size() >= 5 && apdu[4] != 0;
  const bool exact = image_.lengthRule == LengthRule::Exact;
  if (exact && leGiven && apdu[4] != record.size()) {
    return status(0x6C, static_cast<std::uint8_t>(record.size()));
  }
  // Le 00 reads the whole record, of whatever length (ISO/IEC 7816-4 7.3.3).
  const std::size_t le = leGiven ? apdu[4] : record.size();
  // The answer's LEN byte holds data and status word: at most 253 data bytes.
  const std::size_t n = std::min({le, record.size(), std::size_t{253}});
  Bytes reply(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(n));
  const Bytes sw = record.size() >= le ? status(0x90, 0x00) : status(0x62, 0x82);
  reply.insert(reply.end(), sw.begin(), sw.end());
  return reply;
}

}  // namespace borvista::sim
