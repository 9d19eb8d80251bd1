// SPDX-License-Identifier: GPL-2.0-or-later
#include "Masking.h"

#include <algorithm>
#include <optional>

#include "T1Block.h"

namespace borvista {

namespace {

// A field of the card holder's: where it lies and what stands in for it.
struct MaskedField {
  const char* name;
  unsigned char p2;          // the READ RECORD's P2: the short file identifier, shifted, + 4
  std::size_t offset;        // from the record's first byte, 0-based
  std::size_t length;        // bytes
  unsigned char standIn[3];  // the stand-in's bytes, the last repeated to the length
};

// Record layouts as the purse reads them (Fields.cpp, CardData.cpp, TransactionLog.cpp).
constexpr MaskedField kMaskedFields[] = {
    {"shortBankCode", 0xBC, 1, 3, {0x99, 0x99, 0x99}},
    {"cardNumber", 0xBC, 4, 5, {0x99, 0x99, 0x99}},
    {"activated", 0xBC, 12, 3, {0x01, 0x01, 0x01}},  // YY MM DD: 1 January 2001
    {"purseBankCode", 0xCC, 1, 4, {0x99, 0x99, 0x99}},
    {"purseAccount", 0xCC, 5, 5, {0x99, 0x99, 0x99}},
    {"terminalId", 0xE4, 13, 8, {0x99, 0x99, 0x99}},
    {"merchantCard", 0xEC, 8, 10, {0x99, 0x99, 0x99}},
};

using Kind = TraceEvent::Kind;
using Bytes = std::string;

constexpr unsigned char kReadRecord = 0xB2;
constexpr unsigned char kInverseTs = 0x03;  // TS of an inverse-convention card as read
// Fields this long are looked for in the reasons as well.
constexpr std::size_t kSweptLength = 4;
// A run of the card's bytes this long outside the blocks that passed their check, equal to
// a run of a record that came in one, is a copy of it: a block spoilt in its length byte,
// cut short with its tail late, after noise.
constexpr std::size_t kCopyLength = 4;
// An echo's place that differs from the block written in more characters than this holds
// the card's bytes, not a spoilt echo.
constexpr std::size_t kEchoFlipsAtMost = 2;

unsigned char standInByte(const MaskedField& field, std::size_t i) {
  return field.standIn[std::min<std::size_t>(i, 2)];
}

bool holdsNoData(const Bytes& value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\0'; }) ||
         std::all_of(value.begin(), value.end(), [](char c) { return c == '\xFF'; });
}

// Where a READ RECORD's answer lies: `command` the APDU; nothing for any other command.
std::optional<unsigned char> recordFile(const Bytes& command) {
  if (command.size() < 4 || static_cast<unsigned char>(command[1]) != kReadRecord) {
    return std::nullopt;
  }
  return static_cast<unsigned char>(command[3]);
}

// Masks record parts and remembers what it found, for the copies elsewhere.
class Masker {
 public:
  // Masks the record bytes `data`, which begin at `offset` of the answer to a READ RECORD of
  // `file`; a byte whose field holds no data stays. `trusted`: the bytes came in a block that
  // passed its check, so a whole field in them is a value to look for elsewhere.
  void maskRecordPart(unsigned char file, std::size_t offset, Bytes& data, bool trusted = true) {
    if (trusted) {
      known_.push_back({file, offset, data});
    }
    for (const MaskedField& field : kMaskedFields) {
      if (field.p2 != file) {
        continue;
      }
      const std::size_t begin = std::max(field.offset, offset);
      const std::size_t end = std::min(field.offset + field.length, offset + data.size());
      if (begin >= end) {
        continue;
      }
      const Bytes value = data.substr(begin - offset, end - begin);
      if (holdsNoData(value)) {
        continue;
      }
      if (trusted && end - begin == field.length && field.length >= kSweptLength) {
        found_.emplace_back(value, standIn(field));
      }
      for (std::size_t at = begin; at < end; ++at) {
        data[at - offset] = static_cast<char>(standInByte(field, at - field.offset));
      }
    }
  }

  // Masks every copy, whole or in part, of a record part that came in a block that passed its
  // check: a run of at least kCopyLength bytes in `bytes` that equals a run of such a part
  // has the bytes that lie in masked fields replaced as there.
  void maskCopies(Bytes& bytes) const {
    for (const Known& known : known_) {
      for (std::size_t at = 0; at < bytes.size(); ++at) {
        for (std::size_t from = 0; from < known.data.size(); ++from) {
          std::size_t run = 0;
          while (at + run < bytes.size() && from + run < known.data.size() &&
                 bytes[at + run] == known.data[from + run]) {
            ++run;
          }
          if (run < kCopyLength) {
            continue;
          }
          const Bytes copy = known.data.substr(from, run);
          Bytes masked = copy;
          Masker().maskRecordPart(known.file, known.offset + from, masked, false);
          if (masked != copy) {
            bytes.replace(at, run, masked);
          }
        }
      }
    }
  }

  // The same for the hex text of the values, in a line of text.
  void sweepText(std::string& text) const {
    for (const auto& [value, replacement] : found_) {
      const std::string from = HexText(value);
      const std::string to = HexText(replacement);
      for (std::size_t at = text.find(from); at != std::string::npos;
           at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
      }
    }
  }

 private:
  // A record part as it came in a block that passed its check, before it was masked.
  struct Known {
    unsigned char file;
    std::size_t offset;
    Bytes data;
  };

  static Bytes standIn(const MaskedField& field) {
    Bytes bytes;
    for (std::size_t i = 0; i < field.length; ++i) {
      bytes += static_cast<char>(standInByte(field, i));
    }
    return bytes;
  }

  std::vector<std::pair<Bytes, Bytes>> found_;
  std::vector<Known> known_;
};

// The card's characters after one write, wherever the events hold them.
struct Reply {
  // Each byte's event and its position in that event's bytes.
  std::vector<std::pair<std::size_t, std::size_t>> places;
  Bytes bytes;  // in the card's logical convention
};

unsigned char decoded(char c, bool inverse) {
  return DecodeByte(static_cast<std::uint8_t>(c), !inverse);
}

class SerialMasking {
 public:
  SerialMasking(std::vector<TraceEvent>& events, Masker& masker)
      : events_(events), masker_(masker) {}

  void run() {
    bool awaitingTs = false;
    for (std::size_t i = 0; i < events_.size(); ++i) {
      TraceEvent& e = events_[i];
      if (e.kind == Kind::Rts && e.on) {
        awaitingTs = true;
      } else if (e.kind == Kind::Input && awaitingTs && !e.bytes.empty()) {
        inverse_ = static_cast<unsigned char>(e.bytes[0]) == kInverseTs;
        awaitingTs = false;
      } else if (e.kind == Kind::Write) {
        awaitingTs = false;
        noteCommand(e.bytes);
        maskReply(collectReply(i));
      }
    }
  }

  // The card's bytes outside the blocks that passed their check (masked already, and whose
  // LRC must stay right), for the copies: all of the read's together, so that a record split
  // between two writes' replies (a block's tail late) is found as well.
  void maskCopies() {
    Reply suspect;
    for (std::size_t i = 0; i < events_.size(); ++i) {
      if (events_[i].kind != Kind::Write) {
        continue;
      }
      const Reply reply = collectReply(i);
      std::size_t from = 0;
      const auto takeUpTo = [&](std::size_t end) {
        for (std::size_t k = from; k < end; ++k) {
          suspect.places.push_back(reply.places[k]);
          suspect.bytes += reply.bytes[k];
        }
      };
      for (const auto& [p, total] : checkedBlocks(reply.bytes)) {
        takeUpTo(p);
        from = p + total;
      }
      takeUpTo(reply.bytes.size());
    }
    const Bytes before = suspect.bytes;
    masker_.maskCopies(suspect.bytes);
    if (suspect.bytes != before) {
      storeReply(suspect);
    }
  }

 private:
  // The program's blocks go out as they stand, whatever the card's convention.
  void noteCommand(const Bytes& block) {
    if (block.size() < 4 || !IsIBlock(static_cast<std::uint8_t>(block[1])) ||
        block.size() != static_cast<unsigned char>(block[2]) + 4u) {
      return;  // an R- or S-block: the same command goes on
    }
    command_ = block.substr(3, block.size() - 4);
    answerOffset_ = 0;
    lastLinkSequence_ = -1;
  }

  // The card's bytes after the write at `at`: what came beyond its echo, and the echo's place
  // too where it holds something else than the block written (its tail late, say): more than
  // a few bits spoilt is no echo.
  Reply collectReply(std::size_t at) const {
    Reply reply;
    const Bytes& written = events_[at].bytes;
    Bytes echo;
    for (std::size_t i = at + 1; i < events_.size() && events_[i].kind != Kind::Write; ++i) {
      if (events_[i].kind == Kind::Echo) {
        echo += events_[i].bytes;
      }
    }
    std::size_t differing = echo.size() > written.size() ? echo.size() - written.size() : 0;
    for (std::size_t k = 0; k < std::min(echo.size(), written.size()); ++k) {
      differing += echo[k] != written[k] ? 1 : 0;
    }
    const bool echoed = differing <= kEchoFlipsAtMost;
    for (std::size_t i = at + 1; i < events_.size() && events_[i].kind != Kind::Write; ++i) {
      if (events_[i].kind != Kind::Input && (echoed || events_[i].kind != Kind::Echo)) {
        continue;
      }
      for (std::size_t k = 0; k < events_[i].bytes.size(); ++k) {
        reply.places.emplace_back(i, k);
        reply.bytes += static_cast<char>(decoded(events_[i].bytes[k], inverse_));
      }
    }
    return reply;
  }

  void storeReply(const Reply& reply) {
    for (std::size_t k = 0; k < reply.places.size(); ++k) {
      const auto [event, at] = reply.places[k];
      events_[event].bytes[at] = static_cast<char>(decoded(reply.bytes[k], inverse_));
    }
  }

  // The blocks in the reply that pass their check, as start and length.
  static std::vector<std::pair<std::size_t, std::size_t>> checkedBlocks(const Bytes& b) {
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    for (std::size_t p = 0; p + 4 <= b.size();) {
      const std::size_t total = static_cast<unsigned char>(b[p + 2]) + 4u;
      if (p + total <= b.size() && Lrc(std::string_view(b).substr(p, total - 1)) ==
                                       static_cast<std::uint8_t>(b[p + total - 1])) {
        blocks.emplace_back(p, total);
        p += total;
      } else {
        ++p;
      }
    }
    return blocks;
  }

  // Masks b[from, to) as record bytes at `offset` of the answer, and changes the byte at
  // `check` (the block's LRC) by as much, so that a block keeps passing or failing its check.
  void maskSpan(unsigned char file, std::size_t offset, Bytes& b, std::size_t from, std::size_t to,
                std::size_t check, bool trusted) {
    if (from >= to) {
      return;
    }
    Bytes data = b.substr(from, to - from);
    const Bytes before = data;
    masker_.maskRecordPart(file, offset, data, trusted);
    std::uint8_t delta = 0;
    for (std::size_t k = 0; k < data.size(); ++k) {
      delta ^= static_cast<std::uint8_t>(before[k] ^ data[k]);
      b[from + k] = data[k];
    }
    if (check < b.size()) {
      b[check] = static_cast<char>(static_cast<std::uint8_t>(b[check]) ^ delta);
    }
  }

  // Each block of the reply that passes its check, NAD PCB LEN INF LRC: an I-block's
  // information field masked as the part of the answer it carries (the last link's status
  // word left out). What lies between such blocks (a block spoilt on the line, in its length
  // byte as likely as elsewhere) is masked as the answer's block starting there, its last
  // three bytes taken for status word and LRC.
  void maskReply(Reply reply) {
    const std::optional<unsigned char> file = recordFile(command_);
    if (!file) {
      return;
    }
    Bytes& b = reply.bytes;
    const auto blocks = checkedBlocks(b);
    std::size_t suspectFrom = 0;
    const auto maskSuspect = [&](std::size_t to) {
      if (to >= suspectFrom + 4) {
        maskSpan(*file, answerOffset_, b, suspectFrom + 3, to - 3, to - 1, false);
      }
    };
    for (const auto& [p, total] : blocks) {
      maskSuspect(p);
      suspectFrom = p + total;
      const auto pcb = static_cast<std::uint8_t>(b[p + 1]);
      if (!IsIBlock(pcb)) {
        continue;
      }
      const bool more = (pcb & kPcbMore) != 0;
      const std::size_t len = total - 4;
      // A link of the card's next N(S) moves the answer on; one of the same N(S) is that link
      // again (the program did not take it: spoilt, or cut short on the line).
      if (SequenceOf(pcb) != lastLinkSequence_) {
        lastLinkSequence_ = SequenceOf(pcb);
        lastLinkOffset_ = answerOffset_;
        answerOffset_ += more ? len : 0;
      }
      maskSpan(*file, lastLinkOffset_, b, p + 3,
               p + 3 + (more ? len : std::max<std::size_t>(len, 2) - 2), p + total - 1, true);
    }
    maskSuspect(b.size());
    storeReply(reply);
  }

  std::vector<TraceEvent>& events_;
  Masker& masker_;
  bool inverse_ = false;
  Bytes command_;
  std::size_t answerOffset_ = 0;    // where the card's next link goes in the answer
  int lastLinkSequence_ = -1;       // the N(S) of the latest link that passed its check
  std::size_t lastLinkOffset_ = 0;  // where that link went
};

}  // namespace

void MaskTrace(ReadTrace& trace) {
  for (TracedRead& read : trace.reads) {
    Masker masker;
    SerialMasking serial(read.events, masker);
    serial.run();
    Bytes command;
    for (TraceEvent& e : read.events) {
      if (e.kind == Kind::Command) {
        command = e.bytes;
      } else if (e.kind == Kind::Response && e.bytes.size() >= 2) {
        if (const std::optional<unsigned char> file = recordFile(command)) {
          Bytes data = e.bytes.substr(0, e.bytes.size() - 2);
          masker.maskRecordPart(*file, 0, data);
          e.bytes.replace(0, data.size(), data);
        }
      }
    }
    serial.maskCopies();
    for (TraceEvent& e : read.events) {
      masker.sweepText(e.reason);
    }
    masker.sweepText(read.outcome.reason);
  }
  trace.masked = true;
}

}  // namespace borvista
