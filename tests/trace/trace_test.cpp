// SPDX-License-Identifier: GPL-2.0-or-later
// The trace of a read: its file keeps every event, and the masking takes the card holder's
// data out of every copy of a record, in either convention, keeping each block's check.
#include <gtest/gtest.h>

#include "Masking.h"
#include "ReaderLink.h"
#include "T1Block.h"
#include "TraceFile.h"

using namespace borvista;
using Kind = TraceEvent::Kind;

namespace {

// Bytes from hex text with blanks.
std::string bytes(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); ++i) {
    if (hex[i] != ' ') {
      out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
      ++i;
    }
  }
  return out;
}

TraceEvent event(Kind kind, std::string data = {}) {
  TraceEvent e;
  e.kind = kind;
  e.bytes = std::move(data);
  return e;
}

// The typical card's ID record (short bank code 250501, card 0012345678, activated 04 03 15)
// and purse record (bank code 25050180, account 0001234567).
const std::string kIdRecord =
    bytes("67 25 05 01 00 12 34 56 78 7D 07 12 04 03 15 02 80 45 55 52 01 11");
const std::string kPurseRecord = bytes("00 25 05 01 80 00 01 23 45 67 00 00 00");
const std::vector<std::string> kPersonal = {bytes("25 05 01"), bytes("00 12 34 56 78"),
                                            bytes("04 03 15"), bytes("25 05 01 80"),
                                            bytes("00 01 23 45 67")};

std::string inverted(const std::string& logical) {
  std::string line;
  for (char c : logical) {
    line += static_cast<char>(DecodeByte(static_cast<std::uint8_t>(c), false));
  }
  return line;
}

// A serial read of the ID record whose answer comes in two links, the second spoilt once and
// sent again; in the inverse convention, each card byte as the line carries it.
TracedRead chainedIdRead(bool inverse) {
  const auto line = [inverse](const std::string& b) { return inverse ? inverted(b) : b; };
  const std::string answer = kIdRecord + bytes("90 00");
  const std::string first = T1Block('\0', '\x20', answer.substr(0, 10));
  const std::string second = T1Block('\0', '\x40', answer.substr(10));
  std::string spoilt = second;
  spoilt[8] = static_cast<char>(spoilt[8] ^ 0x04);
  TracedRead read;
  auto& ev = read.events;
  TraceEvent rts = event(Kind::Rts);
  rts.on = true;
  ev.push_back(rts);
  ev.push_back(event(Kind::Input, line(bytes(inverse ? "3F" : "3B") + bytes("FF 18 00"))));
  const std::string command = T1Block('\0', '\0', bytes("00 B2 01 BC 16"));
  ev.push_back(event(Kind::Write, command));
  ev.push_back(event(Kind::Echo, command));
  ev.push_back(event(Kind::Input, line(first)));
  for (const std::string& link : {spoilt, second}) {
    const std::string rBlock = RBlock('\0', 1, link == spoilt ? 0 : kRErrorEdc);
    ev.push_back(event(Kind::Write, rBlock));
    ev.push_back(event(Kind::Echo, rBlock));
    // The spoilt link comes in two pieces, its end dropped unread.
    ev.push_back(event(Kind::Input, line(link.substr(0, 5))));
    ev.push_back(event(Kind::Input, line(link.substr(5))));
    ev.back().dropped = link == spoilt;
  }
  return read;
}

// The same read where the first link came cut short: the link asked for again, its tail
// arrives late, in the echo's place of that R-block, before the link again in whole.
TracedRead lateTailRead(bool inverse) {
  TracedRead read = chainedIdRead(inverse);
  auto& ev = read.events;
  const auto firstLink = ev.begin() + 4;
  const std::string first = firstLink->bytes;
  const std::string rBlock = RBlock('\0', 0, kRErrorEdc);
  firstLink->bytes = first.substr(0, 8);
  const std::vector<TraceEvent> again = {event(Kind::Write, rBlock),
                                         event(Kind::Echo, first.substr(8, 4)),
                                         event(Kind::Input, first.substr(12) + rBlock + first)};
  ev.insert(firstLink + 1, again.begin(), again.end());
  return read;
}

// The same read where the first link, whole and right, was not taken (it came too late, say):
// the program asks for it again, and it comes again.
TracedRead repeatedLinkRead(bool inverse) {
  TracedRead read = chainedIdRead(inverse);
  auto& ev = read.events;
  const auto firstLink = ev.begin() + 4;
  const std::string rBlock = RBlock('\0', 0, 0);
  const std::vector<TraceEvent> again = {event(Kind::Write, rBlock), event(Kind::Echo, rBlock),
                                         event(Kind::Input, firstLink->bytes)};
  ev.insert(firstLink + 1, again.begin(), again.end());
  return read;
}

// The card's bytes after each write, joined, in the logical convention; with `echoes` the
// echo's place as well.
std::vector<std::string> replies(const TracedRead& read, bool inverse, bool echoes = false) {
  std::vector<std::string> out;
  for (const TraceEvent& e : read.events) {
    if (e.kind == Kind::Write) {
      out.emplace_back();
    } else if ((e.kind == Kind::Input || (echoes && e.kind == Kind::Echo)) && !out.empty()) {
      out.back() += inverse ? inverted(e.bytes) : e.bytes;
    }
  }
  return out;
}

}  // namespace

TEST(TraceFile, EveryEventComesBackFromTheFileAsItWent) {
  ReadTrace trace;
  trace.version = "1.2.0";
  trace.readerKind = "com";
  trace.readerName = "Com1";
  trace.masked = false;
  TracedRead read;
  read.outcome = {"I/O Fehler: keine Geldkarte gefunden ", "the line to the card is garbled"};
  for (int k = 0; k <= static_cast<int>(Kind::Failure); ++k) {
    TraceEvent e = event(static_cast<Kind>(k), bytes("00 9A FF"));
    e.at = std::chrono::microseconds(1000 * k + 7);
    e.on = k % 2 == 0;
    e.number = k;
    e.value = -1;
    e.text = k == static_cast<int>(Kind::Failure) ? "unreadable" : "9600,e,8,1";
    e.reason = "why \"not\"";
    e.device = "/dev/pts/3";
    e.dropped = true;
    e.parityErrors = {1};
    e.arrivals = {{Nanos::zero(), 1}, {std::chrono::microseconds(1150), 2}};
    read.events.push_back(e);
  }
  trace.reads = {read, read};
  const QByteArray json = TraceJson(trace);
  EXPECT_EQ(TraceJson(ParseTrace(json)), json);
  EXPECT_TRUE(LooksLikeTrace(json));
  EXPECT_FALSE(LooksLikeTrace(R"({"atr": "3B", "files": {}})"));
  for (const char* broken : {R"({"borvistaTrace": 2, "reader": {"kind": "com"}, "reads": [{}]})",
                             R"({"borvistaTrace": 1, "reader": {"kind": "tty"}, "reads": [{}]})",
                             R"({"borvistaTrace": 1, "reader": {"kind": "com"}, "reads": []})",
                             R"({"borvistaTrace": 1, "reader": {"kind": "com"},
                                 "reads": [{"events": [{"t": 1, "in": "3"}]}]})"}) {
    EXPECT_THROW(ParseTrace(broken), TraceError) << broken;
  }
}

TEST(Masking, EveryCopyOfAChainedRecordInEitherConventionKeepsEachLinksCheck) {
  for (bool inverse : {false, true}) {
    ReadTrace trace;
    trace.reads = {chainedIdRead(inverse)};
    const std::vector<std::string> before = replies(trace.reads[0], inverse);
    MaskTrace(trace);
    EXPECT_TRUE(trace.masked);
    const std::vector<std::string> after = replies(trace.reads[0], inverse);
    ASSERT_EQ(after.size(), before.size());
    std::string joined;
    for (std::size_t i = 0; i < after.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "inverse " << inverse << ", reply " << i);
      EXPECT_EQ(after[i].size(), before[i].size());
      // A link keeps passing or failing its check; its header and status word stay.
      EXPECT_EQ(Lrc(after[i]) == 0, Lrc(before[i]) == 0);
      EXPECT_EQ(after[i].substr(0, 3), before[i].substr(0, 3));
      joined += after[i];
    }
    for (const std::string& personal : kPersonal) {
      EXPECT_EQ(joined.find(personal), std::string::npos) << HexText(personal);
    }
    ASSERT_EQ(after.size(), 3u);
    const std::string answer = after[0].substr(3, 10) + after[2].substr(3, after[2].size() - 4);
    EXPECT_EQ(HexText(answer), "6799999999999999997D0712010101028045555201119000")
        << "stand-ins of the same form; the other fields and the status word as they were";
  }
}

TEST(Masking, ALinkCutShortOrTakenTwiceIsMaskedInEveryCopyAnywhereItLies) {
  for (const auto make : {lateTailRead, repeatedLinkRead})
    for (bool inverse : {false, true}) {
      ReadTrace trace;
      trace.reads = {make(inverse)};
      MaskTrace(trace);
      std::string joined;
      for (const std::string& reply : replies(trace.reads[0], inverse, true)) {
        joined += reply;
      }
      for (const std::string& personal : kPersonal) {
        for (std::size_t from = 0; from + 3 <= personal.size(); ++from) {
          const std::string part =
              personal.substr(from, std::max<std::size_t>(3, personal.size() - 1));
          EXPECT_EQ(joined.find(part), std::string::npos)
              << "inverse " << inverse << ": " << HexText(part) << " in " << HexText(joined);
        }
      }
    }
}

TEST(Masking, PcscResponsesLoseTheFieldsButNotRefusalsStatusWordsOrEmptyFields) {
  struct Case {
    const char* name;
    std::string command;
    std::string response;
    std::string masked;
  };
  const std::vector<Case> cases = {
      {"ID record", bytes("00 B2 01 BC 16"), kIdRecord + bytes("90 00"),
       bytes("67 99 99 99 99 99 99 99 99 7D 07 12 01 01 01 02 80 45 55 52 01 11 90 00")},
      {"purse record", bytes("00 B2 01 CC 1B"), kPurseRecord + bytes("90 00"),
       bytes("00 99 99 99 99 99 99 99 99 99 00 00 00 90 00")},
      {"refused", bytes("00 B2 01 BC 16"), bytes("6A 82"), bytes("6A 82")},
      {"wrong length", bytes("00 B2 01 CC 1B"), bytes("6C 1D"), bytes("6C 1D")},
      {"amounts stay", bytes("00 B2 01 C4 09"), bytes("00 12 34 02 00 00 02 00 00 90 00"),
       bytes("00 12 34 02 00 00 02 00 00 90 00")},
      {"an empty log record", bytes("00 B2 02 E4 21"), std::string(33, '\0') + bytes("90 00"),
       std::string(33, '\0') + bytes("90 00")},
      {"a merchant's card", bytes("00 B2 01 EC 25"),
       bytes("51 00 05 00 03 00 05 21 67 28 00 00 10 55 00 00 00 42 00 00 04 11 90 00"),
       bytes("51 00 05 00 03 00 05 21 99 99 99 99 99 99 99 99 99 99 00 00 04 11 90 00")},
  };
  for (const Case& c : cases) {
    ReadTrace trace;
    trace.reads.emplace_back();
    trace.reads[0].events = {event(Kind::Command, c.command), event(Kind::Response, c.response)};
    MaskTrace(trace);
    EXPECT_EQ(HexText(trace.reads[0].events[1].bytes), HexText(c.masked)) << c.name;
  }
}
