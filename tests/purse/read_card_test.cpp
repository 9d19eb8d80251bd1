// SPDX-License-Identifier: GPL-2.0-or-later
// Whole reads against the simulated reader on the virtual clock.
#include <gtest/gtest.h>

#include "FakeView.h"
#include "PurseReader.h"
#include "SimRig.h"
#include "Templates.h"

using namespace borvista;
using namespace borvista::test;
using sim::CardImage;

namespace {

struct ReadRig : SimRig {
  explicit ReadRig(CardImage image) : SimRig(std::move(image)) {}
  // Reads and returns the blocks written during that read, the two probe "0"s left out.
  std::vector<std::string> read() {
    reader.clearTraffic();
    purse.ReadCard(*transport);
    EXPECT_EQ(reader.traffic().blocksInsideGuardTime, 0) << "a block inside the guard time";
    std::vector<std::string> blocks = reader.traffic().written;
    blocks.erase(blocks.begin(), blocks.begin() + std::min<std::ptrdiff_t>(2, std::ssize(blocks)));
    return blocks;
  }
  FakeView view;
  PurseReader purse{view};
};

std::string hex(std::span<const std::uint8_t> block) {
  // The iterator pair keeps zero bytes, where a plain character pointer would stop at the first.
  return HexText(std::string(block.begin(), block.end()));
}

// A log record of `size` bytes whose sequence number reads as `sequence` (four digits).
sim::Bytes logRecord(std::size_t size, int status, const char* sequence) {
  sim::Bytes record(size, 0x00);
  record[0] = static_cast<std::uint8_t>(status);
  // Parsed as hex, so 000E stores the bytes 00 0E, a counter of 14.
  record[1] = static_cast<std::uint8_t>(std::stoi(std::string(sequence, 2), nullptr, 16));
  record[2] = static_cast<std::uint8_t>(std::stoi(std::string(sequence + 2, 2), nullptr, 16));
  return record;
}

// Both files are full, with 3 loads and 15 purchases, and all records of a file carry the same
// counter, so the counter and the caps alone decide how many are read.
CardImage cardWithSequences(const char* load, const char* purchase) {
  CardImage image = sampleCard("typical");
  image.files["28"].assign(3, logRecord(33, 0x13, load));
  image.files["29"].assign(15, logRecord(37, 0x51, purchase));
  return image;
}

int readsOf(const std::vector<std::string>& blocks, const char* p2) {
  int n = 0;
  for (const std::string& b : blocks) {
    // Digits 6 to 9 are CLA and INS of READ RECORD; 12 and 13 are P2, with the file number in its
    // upper five bits: E4 is 28 * 8 + 4, the load log, and EC is 29 * 8 + 4. The first comparison
    // also keeps short R-blocks from the second substr, which would throw on them.
    n += b.substr(6, 4) == "00B2" && b.substr(12, 2) == p2 ? 1 : 0;
  }
  return n;
}

}  // namespace

TEST(ReadCard, TenStoredBlocksWithAlternatingSequenceInEveryRead) {
  // Counters of 1 and 0 ask for no re-read, so each log costs one block: 8 stored blocks and 2 log
  // reads.
  ReadRig rig(cardWithSequences("0001", "0000"));
  std::vector<std::string> expected;
  for (auto stored : kReadSequence) {
    expected.push_back(hex(stored));
  }
  expected.push_back(hex(cmdReadLoadLog));
  expected.push_back(hex(cmdReadPurchaseLog));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The PCB alone is overwritten, 00 and 40 by turns; the LRC stays as stored and so has to fit
    // already.
    expected[i].replace(2, 2, i % 2 == 0 ? "00" : "40");
  }
  // A new session starts the send sequence at 00 again, so three reads on one rig give the same
  // list.
  for (int read = 1; read <= 3; ++read) {
    EXPECT_EQ(rig.read(), expected) << "read " << read;
    EXPECT_EQ(rig.view.titles.back(), "Borvista 1.01");
  }
}

// The first record is read for its counter n. From 2 on, the log is read again from record 1,
// min(n, cap) times, with caps 3 and 15: 0002 costs 1 + 2 reads, and 0014, which is 20, costs 1 +
// 15 purchase reads. With 0 or 1 the first answer is enough.
TEST(ReadCard, ExchangeCountsFollowTheBinaryCounters) {
  const struct {
    const char* sequence;
    int loadReads, loadRows, purchaseReads, purchaseRows;
  } cases[] = {
      {"0000", 1, 0, 1, 0},   {"0001", 1, 1, 1, 1},   {"0002", 3, 2, 3, 2},
      {"0003", 4, 3, 4, 3},   {"000E", 4, 3, 15, 14}, {"000F", 4, 3, 16, 15},
      {"0014", 4, 3, 16, 15}, {"000A", 4, 3, 11, 10}, {"000C", 4, 3, 13, 12},
      {"0100", 4, 3, 16, 15}, {"FFFF", 4, 3, 16, 15},
  };
  for (const auto& c : cases) {
    ReadRig rig(cardWithSequences(c.sequence, c.sequence));
    const std::vector<std::string> blocks = rig.read();
    EXPECT_EQ(readsOf(blocks, "E4"), c.loadReads) << c.sequence;
    EXPECT_EQ(readsOf(blocks, "EC"), c.purchaseReads) << c.sequence;
    EXPECT_EQ(rig.view.filledRows(LogGrid::Load), c.loadRows) << c.sequence;
    EXPECT_EQ(rig.view.filledRows(LogGrid::Purchase), c.purchaseRows) << c.sequence;
  }
}

TEST(ReadCard, ReReadsNumberTheRecordsFromOne) {
  ReadRig rig(sampleCard("typical"));  // two loads, five purchases
  const std::vector<std::string> blocks = rig.read();
  std::vector<std::string> records;
  for (const std::string& b : blocks) {
    if (b.substr(6, 4) == "00B2" && (b.substr(12, 2) == "E4" || b.substr(12, 2) == "EC")) {
      records.push_back(b.substr(12, 2) + ":" + b.substr(10, 2));
    }
  }
  // Record 1 appears twice: once for the counter, once as the first row.
  EXPECT_EQ(records, (std::vector<std::string>{"E4:01", "E4:01", "E4:02", "EC:01", "EC:01", "EC:02",
                                               "EC:03", "EC:04", "EC:05"}));
  // Row 1 is record 2, the older load, since the newest record comes first.
  EXPECT_EQ(rig.view.cells[LogGrid::Load][1],
            (std::vector<std::string>{"0001", "Laden", "0025,00", "0025,00", "10.01.2005/10:15:00",
                                      "0000000012345601", "000118"}));
  EXPECT_EQ(rig.view.cells[LogGrid::Purchase][4][2], "0003,50");
  EXPECT_EQ(rig.view.boxes[ValueBox::Balance], "12,34");
}

TEST(ReadCard, NoCardEndsWithTheErrorTitleAndEverythingEmpty) {
  ReadRig rig(sampleCard("typical"));
  rig.reader.eject();
  rig.view.setBoxText(ValueBox::CardNumber, "from before");
  rig.view.setCellText(LogGrid::Purchase, 14, 7, "from before");
  EXPECT_TRUE(rig.read().empty()) << "no command block is sent";
  EXPECT_EQ(rig.view.titles,
            (std::vector<std::string>{"Borvista 1.01", "I/O Fehler: keine Geldkarte gefunden "}));
  EXPECT_TRUE(rig.view.allEmpty());
  EXPECT_EQ(rig.view.boxes.size(), 12u);
  EXPECT_FALSE(rig.reader.isOpen());
  EXPECT_TRUE(rig.view.readCardEnabled);

  // The card goes in: the next read starts from no fault and succeeds.
  rig.reader.insert();
  rig.read();
  EXPECT_EQ(rig.view.titles.back(), "Borvista 1.01");
  EXPECT_EQ(rig.view.boxes[ValueBox::CardNumber], "0012345678");
  EXPECT_FALSE(rig.reader.isOpen());
  EXPECT_EQ(rig.purse.answerToReset(), sampleCard("typical").atr);

  // Taken out again: no card, no answer to reset from the read before.
  rig.reader.eject();
  rig.read();
  EXPECT_TRUE(rig.purse.answerToReset().empty());
}

TEST(ReadCard, BareStatusWordsDoNotStopTheRead) {
  CardImage image = sampleCard("typical");
  // The PCB has to fit the block's place: 40 for an even one, 00 for an odd one. The last byte is
  // the XOR of those before it, here 40 ^ 02 ^ 6A ^ 82 = AA.
  image.responses[2] = {0x00, 0x40, 0x02, 0x6A, 0x82, 0xAA};
  image.responses[7] = {0x00, 0x00, 0x02, 0x6A, 0x82, 0xEA};
  ReadRig rig(image);
  const std::vector<std::string> blocks = rig.read();
  // Eight fixed blocks, then 1 + 2 reads for two loads and 1 + 5 for five purchases: the refusals
  // neither drop nor repeat a block.
  EXPECT_EQ(blocks.size(), 8u + 3u + 6u);
  EXPECT_EQ(rig.view.boxes[ValueBox::PurseBankCode], "") << "refused: no card data";
  EXPECT_EQ(rig.view.boxes[ValueBox::CardType], "");
  EXPECT_EQ(rig.view.boxes[ValueBox::CardNumber], "0012345678");
}

TEST(ReadCard, ALaterReadShowsOnlyItsOwnRows) {
  ReadRig rig(sampleCard("full-logs"));
  rig.read();
  EXPECT_EQ(rig.view.filledRows(LogGrid::Purchase), 15);
  rig.reader.load(sampleCard("typical"));
  rig.read();
  EXPECT_EQ(rig.view.filledRows(LogGrid::Load), 2);
  // The full card had filled 15 rows, so ten of them have to be emptied.
  EXPECT_EQ(rig.view.filledRows(LogGrid::Purchase), 5);
}

TEST(ReadCard, ConventionWordShowsUntilThePurseBankCodeReplacesIt) {
  CardImage image = sampleCard("typical");
  image.atr[0] = 0x3F;
  ReadRig rig(image);
  rig.read();
  EXPECT_EQ(rig.conventionWord, "direct");
  EXPECT_EQ(rig.view.boxes[ValueBox::PurseBankCode], "25050180");
  EXPECT_FALSE(rig.state.directFlag);
  // The last opening is the one after the answer to reset; a first byte of 0x3F leads to odd
  // parity there.
  EXPECT_EQ(rig.reader.traffic().opens.back().second, "9600,O,8,1");
}

namespace {

// A transport whose card answers 90 00 to everything and goes away at a given exchange.
struct VanishingTransport : CardTransport {
  void LimitRead(std::chrono::seconds) override {}
  bool StartSession() override { return startResult; }
  std::string Exchange(Block&) override {
    // Counted from 1 before the comparison, so the default lostAt of 0 does not match and the card
    // stays.
    if (++exchanges == lostAt) {
      throw CardLost("the card was removed");
    }
    // LEN 2 with 90 00 and the LRC 02 ^ 90 = 92: success without a record, so the logs read as
    // empty.
    return "0000029000"
           "92";
  }
  void EndSession() override { ++sessionsEnded; }
  std::string failureReason() const override { return "no card answered"; }
  bool startResult = true;
  int lostAt = 0;
  int exchanges = 0;
  int sessionsEnded = 0;
};

}  // namespace

TEST(ReadCard, EverySessionEndsOnceWithTheCommandEnabledAndTheReasonKept) {
  struct Case {
    const char* name;
    bool starts;
    int lostAt;
    const char* title;
    const char* reason;
  };
  // Exchange 9 is the first log read, after the eight fixed blocks, so the loss comes in the
  // middle of the session. The reason is the transport's own when no session starts, and the
  // exception's text when the card is lost.
  for (const Case& c :
       {Case{"card read", true, 0, kTitleReading, ""},
        Case{"no card", false, 0, kTitleNoCard, "no card answered"},
        Case{"card lost mid-read", true, 9, kTitleNoCard, "the card was removed"}}) {
    VanishingTransport transport;
    transport.startResult = c.starts;
    transport.lostAt = c.lostAt;
    FakeView view;
    PurseReader purse(view);
    purse.ReadCard(transport);
    EXPECT_EQ(view.titles.back(), c.title) << c.name;
    EXPECT_EQ(purse.failureReason(), c.reason) << c.name;
    // Holds as well when StartSession returned false, so the reader has to end a session that did
    // not start.
    EXPECT_EQ(transport.sessionsEnded, 1) << c.name;
    EXPECT_TRUE(view.readCardEnabled) << c.name;
    EXPECT_FALSE(purse.reading()) << c.name;
  }
}

namespace {

std::vector<std::string> withoutRAndSBlocks(const std::vector<std::string>& blocks) {
  std::vector<std::string> iBlocks;
  for (const std::string& b : blocks) {
    // I-blocks have the top PCB bit clear: 40 is kept, while 90 (R) and C3 (S) are dropped. The
    // size test comes first, as stoi throws on an empty text.
    if (b.size() >= 4 && (std::stoi(b.substr(2, 2), nullptr, 16) & 0x80) == 0) {
      iBlocks.push_back(b);
    }
  }
  return iBlocks;
}

}  // namespace

TEST(ReadCard, NewerCardsAnswerTheNewerPurseWhichIsSelectedTwice) {
  ReadRig rig(sampleCard("newer"));
  const std::vector<std::string> blocks = rig.read();
  const std::string oldPurse = "00000E00A4040C09D276000025455001003E";
  // One text serves both times because the blocks stand second and sixth, so both carry PCB 40 and
  // the same LRC.
  const std::string newPurse = "00400E00A4040C09D276000025455002007D";
  ASSERT_GE(blocks.size(), 8u);
  EXPECT_EQ(
      std::vector<std::string>(blocks.begin(), blocks.begin() + 7),
      (std::vector<std::string>{oldPurse, newPurse, "00000400A4000CAC", "00400700A4020C020016F9",
                                "00000500B2010402B0", newPurse, "00000500B201BC161C"}));
  // Exact lengths: the ID read again with Le 18 (24 bytes), the amounts with Le 0C.
  EXPECT_EQ(blocks[7], "00400500B201BC1852");
  EXPECT_EQ(readsOf(blocks, "C4"), 2);
  EXPECT_EQ(readsOf(blocks, "CC"), 1) << "27 bytes asked, 27 held";
  EXPECT_EQ(rig.view.titles.back(), kTitleReading);
  EXPECT_EQ(rig.view.boxes[ValueBox::CardNumber], "0098765432");
  EXPECT_EQ(rig.view.boxes[ValueBox::Balance], "47,11");
  EXPECT_EQ(rig.view.boxes[ValueBox::CardType], "Wertkarte");
  EXPECT_EQ(rig.view.filledRows(LogGrid::Load), 1);
  EXPECT_EQ(rig.view.filledRows(LogGrid::Purchase), 3);
  EXPECT_EQ(rig.view.cells[LogGrid::Purchase][2][4], "05.03.2007/07:12:30");
}

TEST(ReadCard, NoPurseApplicationEndsThroughTheErrorExitAfterTheTwoSelects) {
  CardImage image = sampleCard("newer");
  image.applications = std::map<std::string, sim::Files>{{"D27600002545500300", {}}};
  image.atr[0] = 0x3F;  // a convention word comes into a box before the SELECTs
  ReadRig rig(image);
  const std::vector<std::string> blocks = rig.read();
  EXPECT_EQ(blocks, (std::vector<std::string>{"00000E00A4040C09D276000025455001003E",
                                              "00400E00A4040C09D276000025455002007D"}));
  EXPECT_EQ(rig.view.titles.back(), kTitleNoCard);
  EXPECT_EQ(rig.purse.failureReason(), "the card holds no purse application");
  EXPECT_EQ(rig.purse.answerToReset(), image.atr) << "the card still says which chip it is";
  EXPECT_TRUE(rig.view.allEmpty()) << "the convention word is gone too";
  EXPECT_FALSE(rig.reader.isOpen());
  EXPECT_TRUE(rig.view.readCardEnabled);
}

TEST(ReadCard, ChainedAnswersShowExactlyAsUnchainedOnes) {
  ReadRig plain(sampleCard("typical"));
  plain.read();
  CardImage image = sampleCard("chaining");
  // Repeats and waiting time requests would add blocks of their own; without them the R-blocks
  // counted below come from chaining alone.
  image.resend.clear();
  image.wtx.clear();
  ReadRig chained(image);
  const std::vector<std::string> blocks = chained.read();
  EXPECT_EQ(chained.view.boxes, plain.view.boxes);
  EXPECT_EQ(chained.view.cells, plain.view.cells);
  // Each log record with its 90 00 (35 or 39 bytes) comes in two links: one R-block each,
  // for 3 load and 6 purchase reads.
  EXPECT_EQ(std::count(blocks.begin(), blocks.end(), "00900090") +
                std::count(blocks.begin(), blocks.end(), "00800080"),
            9);
  // The R-blocks carry no send sequence: the I-blocks alternate 00, 40 as ever.
  const std::vector<std::string> iBlocks = withoutRAndSBlocks(blocks);
  for (std::size_t i = 0; i < iBlocks.size(); ++i) {
    EXPECT_EQ(iBlocks[i].substr(2, 2), i % 2 == 0 ? "00" : "40") << i;
  }
}

TEST(ReadCard, WrongLengthIsResentOnceAndRefusedRecordsLeaveRowsEmpty) {
  CardImage image = sampleCard("typical");
  // With this rule a wrong Le is answered with 6C and the right length instead of the record.
  image.lengthRule = sim::LengthRule::Exact;
  image.files["29"][1] = sim::Record({0x69, 0x85}, true);        // purchase record 2 refused
  image.files["28"].assign(1, sim::Record({0x6A, 0x83}, true));  // load log refused
  ReadRig rig(image);
  const std::vector<std::string> blocks = rig.read();
  EXPECT_EQ(readsOf(blocks, "BC"), 2) << "ID: Le 16, then 18";
  EXPECT_EQ(readsOf(blocks, "E4"), 1) << "a refused first record: no re-read";
  EXPECT_EQ(rig.view.filledRows(LogGrid::Load), 0);
  EXPECT_EQ(rig.view.filledRows(LogGrid::Purchase), 4);
  // The refused record keeps its row, blank, and record 3 stays in row 2 instead of moving up.
  EXPECT_EQ(rig.view.cells[LogGrid::Purchase][1], std::vector<std::string>(8));
  EXPECT_EQ(rig.view.cells[LogGrid::Purchase][2][0], "0003");
  EXPECT_EQ(rig.view.boxes[ValueBox::CardNumber], "0012345678");
  EXPECT_EQ(rig.view.boxes[ValueBox::Balance], "12,34");

  // A card that answers 6C again gets no third try.
  CardImage stubborn = sampleCard("typical");
  for (int block = 6; block <= 7; ++block) {
    // Block 6 is the ID read and 7 its repeat, so the PCBs have to be 40 and 00.
    stubborn.responses[block] = {0x00, static_cast<std::uint8_t>(block % 2 ? 0x00 : 0x40), 0x02,
                                 0x6C, 0x18};
    stubborn.responses[block].push_back(sim::lrcOf(stubborn.responses[block]));
  }
  ReadRig again(stubborn);
  // After the second 6C 18 the answer counts as a refusal, which leaves the card number empty.
  EXPECT_EQ(readsOf(again.read(), "BC"), 2);
  EXPECT_EQ(again.view.boxes[ValueBox::CardNumber], "");
}

TEST(ReadCard, TwelveAndFortyPurchasesByTheBinaryCounter) {
  ReadRig twelve(sampleCard("purchases-12"));
  twelve.read();
  EXPECT_EQ(twelve.view.filledRows(LogGrid::Purchase), 12);
  EXPECT_EQ(twelve.view.cells[LogGrid::Purchase][0][0], "000C") << "shown as it stands";
  EXPECT_EQ(twelve.view.cells[LogGrid::Purchase][11][0], "0001");

  ReadRig forty(sampleCard("purchases-40"));
  forty.read();
  EXPECT_EQ(forty.view.filledRows(LogGrid::Purchase), 15);
  // 0x28 is 40: the counter passes the 15 rows, so they run from 40 down to 40 - 14 = 26, which is
  // 001A.
  EXPECT_EQ(forty.view.cells[LogGrid::Purchase][0][0], "0028");
  EXPECT_EQ(forty.view.cells[LogGrid::Purchase][0][4], "17.02.2000/08:40:40")
      << "a 36-byte record's YY MM DD";
  EXPECT_EQ(forty.view.cells[LogGrid::Purchase][14][0], "001A");
}

// A record that comes whole but with a status word other than 90 00 was not given: its
// boxes (or its log row) stay empty, as for a refusal, and the read goes on.
TEST(ReadCard, DataWithAnotherStatusWordIsARefusedRecord) {
  CardImage image = sampleCard("typical");
  // The bytes the READ RECORD asks for (Le), then 6F 00.
  const auto refuseWithData = [](sim::Record& record, std::size_t le) {
    sim::Bytes answer(record.bytes.begin(), record.bytes.begin() + static_cast<std::ptrdiff_t>(le));
    answer.insert(answer.end(), {0x6F, 0x00});
    record = sim::Record(answer, true);
  };
  refuseWithData(image.files["24"][0], 9);   // the amount record: balance and its limits
  refuseWithData(image.files["29"][1], 37);  // the second purchase-log record
  ReadRig rig(image);
  ReadRig clean(sampleCard("typical"));
  rig.read();
  clean.read();
  EXPECT_EQ(rig.view.titles.back(), kTitleReading);
  EXPECT_EQ(rig.purse.failureReason(), "");
  for (ValueBox box : {ValueBox::Balance, ValueBox::MaxBalance, ValueBox::MaxTransaction}) {
    EXPECT_EQ(rig.view.boxes[box], "") << static_cast<int>(box);
    EXPECT_NE(clean.view.boxes[box], "") << static_cast<int>(box);
  }
  EXPECT_EQ(rig.view.boxes[ValueBox::CardNumber], clean.view.boxes[ValueBox::CardNumber]);
  auto cells = clean.view.cells;
  cells[LogGrid::Purchase].at(1).assign(cells[LogGrid::Purchase].at(1).size(), "");
  EXPECT_EQ(rig.view.cells, cells) << "only the refused log row is empty";
}

// The port goes away (an adapter unplugged) during the power-up, at the first exchange or in
// the middle of the exchanges: the read takes the error exit at once, sends nothing more,
// closes the port, enables the command and keeps the reason.
TEST(ReadCard, ALostPortEndsTheReadAtOnce) {
  const struct {
    const char* name;
    int lostAfterWrites;
    std::size_t blocksSent;  // command blocks, the probe's two writes left out
    int endsBeforeMs;        // the time of the lost write, plus a few polls
  } cases[] = {
      {"during the power-up", 1, 0, 25},
      {"at the first exchange", 3, 1, 785},
      {"among the exchanges", 7, 5, 880},
      // The boxes are filled by then: the error exit empties them again.
      {"among the log reads", 12, 10, 1100},
  };
  for (const auto& c : cases) {
    ReadRig rig(sampleCard("typical"));
    rig.reader.losePortAfterWrites(c.lostAfterWrites);
    const Nanos start = rig.clock.now();
    const std::vector<std::string> blocks = rig.read();
    EXPECT_EQ(blocks.size(), c.blocksSent) << c.name;
    EXPECT_EQ(rig.view.titles.back(), kTitleNoCard) << c.name;
    EXPECT_EQ(rig.purse.failureReason(), "simulated COM1: the port was lost") << c.name;
    EXPECT_FALSE(rig.reader.isOpen()) << c.name;
    EXPECT_TRUE(rig.view.readCardEnabled) << c.name;
    EXPECT_TRUE(rig.view.allEmpty()) << c.name;
    // No wait outlasts the loss: a block's wait alone would take 2 s.
    EXPECT_LT(rig.elapsedSince(start), std::chrono::milliseconds(c.endsBeforeMs)) << c.name;
    EXPECT_FALSE(rig.reader.portLost()) << c.name;
  }
}

// The whole read has one bound: a slow card that keeps to T=1 is read to its end, a card
// that drips its answers a byte per link, each just inside the block bound, ends at the
// bound with the reason and nothing under the success title.
TEST(ReadCard, TheWholeReadEndsAtItsBound) {
  const struct {
    const char* name;
    int answerDelayMs;
    int chainAbove;
    const char* title;
    const char* reason;
  } cases[] = {
      {"every block at the end of its waiting time", 1590, 32, kTitleReading, ""},
      // Two bytes a link: the longest answer, 39 bytes, takes 20 links of the 32 a command
      // may.
      {"two bytes a link, each just inside the bound", 1990, 2, kTitleNoCard,
       "the read took longer than 600 s"},
  };
  for (const auto& c : cases) {
    CardImage image = sampleCard("full-logs");
    image.answerDelayMs = c.answerDelayMs;
    image.chainAbove = c.chainAbove;
    ReadRig rig(image);
    const Nanos start = rig.clock.now();
    rig.read();
    EXPECT_EQ(rig.view.titles.back(), c.title) << c.name;
    EXPECT_EQ(rig.purse.failureReason(), c.reason) << c.name;
    EXPECT_LE(rig.elapsedSince(start), kWholeReadBound + std::chrono::milliseconds(2)) << c.name;
    EXPECT_FALSE(rig.reader.isOpen()) << c.name;
    if (c.title == kTitleNoCard) {
      EXPECT_TRUE(rig.view.allEmpty()) << c.name;
      EXPECT_GT(rig.elapsedSince(start), kWholeReadBound) << c.name;
    }
  }
}
