// SPDX-License-Identifier: GPL-2.0-or-later
// The reader link against the simulated reader on the virtual clock: power-up and probe,
// answer to reset and convention, block exchange.
#include <gtest/gtest.h>

#include "SerialTransport.h"
#include "SimRig.h"

using namespace borvista;
using namespace borvista::test;
using namespace std::chrono_literals;
using sim::CardImage;

namespace {

CardImage cardWithAtr(std::vector<std::uint8_t> atr) {
  CardImage image = sampleCard("typical");
  image.atr = std::move(atr);
  return image;
}

std::string hex(const std::vector<std::uint8_t>& block) {
  return HexText(std::string(block.begin(), block.end()));
}

// Power-up, reset and convention of a read that finds the card.
void startExchanges(SimRig& rig) {
  rig.link.OpenAndProbe();
  ASSERT_EQ(rig.state.faultCount, 0);
  rig.link.ResetAndReadAtr();
  ASSERT_EQ(rig.state.faultCount, 0);
  rig.link.SelectConvention();
  rig.reader.discardInput();
}

const std::vector<std::uint8_t> kSelectMasterFile = {0x00, 0x00, 0x04, 0x00,
                                                     0xA4, 0x00, 0x0C, 0x00};
// GET DATA without Le: a command whose answer may have any length, for the blocks' own rules.
const std::vector<std::uint8_t> kGetData = {0x00, 0x00, 0x04, 0x00, 0xCA, 0x9F, 0x7F, 0x00};

// A block NAD 00, PCB, LEN, INF, LRC as the card sends it.
std::vector<std::uint8_t> cardBlock(std::uint8_t pcb, std::vector<std::uint8_t> inf) {
  std::vector<std::uint8_t> b(inf.size() + 3);
  b[1] = pcb;
  b[2] = static_cast<std::uint8_t>(inf.size());
  std::copy(inf.begin(), inf.end(), b.begin() + 3);
  b.push_back(sim::lrcOf(b));
  return b;
}

}  // namespace

TEST(DecodeByte, ConvertsOnlyWhenNotDirectAndIsItsOwnInverse) {
  const struct {
    int in, out;
  } converting[] = {{0x3B, 0x23}, {0x23, 0x3B}, {0x03, 0x3F}, {0x3F, 0x03},
                    {0x00, 0xFF}, {0x01, 0x7F}, {0x80, 0xFE}};
  for (const auto& c : converting) {
    EXPECT_EQ(DecodeByte(static_cast<std::uint8_t>(c.in), false), c.out) << c.in;
  }
  for (int code = 0; code < 256; ++code) {
    const auto ch = static_cast<std::uint8_t>(code);
    EXPECT_EQ(DecodeByte(ch, true), ch);
    EXPECT_EQ(DecodeByte(DecodeByte(ch, false), false), ch) << code;
  }
}

TEST(OpenAndProbe, ClearRegisterGoesOnNoSoonerThan640Ms) {
  SimRig rig(sampleCard("typical"));
  rig.state.faultCount = 5;  // left by a failed read
  const Nanos start = rig.clock.now();
  rig.link.OpenAndProbe();
  EXPECT_EQ(rig.state.faultCount, 0);
  EXPECT_GT(rig.elapsedSince(start), 640ms);
  EXPECT_LT(rig.elapsedSince(start), 645ms);
  const sim::SimTraffic& t = rig.reader.traffic();
  EXPECT_EQ(t.opens, (std::vector<std::pair<int, std::string>>{{1, "9600,o,8,1"}}));
  EXPECT_EQ(t.written, (std::vector<std::string>{"30", "30"}));
  EXPECT_EQ(t.statusAddresses, (std::vector<std::uint16_t>{0x3FE}));
  EXPECT_EQ(rig.reader.waitingInputCount(), 0) << "both echoes and the power-up answer are gone";
}

TEST(OpenAndProbe, FaultsFromStatusRegisterRingEventAndMissingLibrary) {
  const struct {
    const char* name;
    int modemStatus, lineEvent;
    int faults;
  } cases[] = {
      {"delta bit only", 0x01, 0, 1},         {"every bit", 0xFF, 0, 255}, {"ring event", 0, 6, 1},
      {"ring event and status", 0x10, 6, 17}, {"another event", 0, 3, 0},
  };
  for (const auto& c : cases) {
    CardImage image = sampleCard("typical");
    image.modemStatus = c.modemStatus;
    image.lineEvent = c.lineEvent;
    SimRig rig(image);
    rig.link.OpenAndProbe();
    EXPECT_EQ(rig.state.faultCount, c.faults) << c.name;
  }

  SimRig rig(sampleCard("typical"));
  ReaderLink withoutLibrary(
      rig.reader, rig.state, [](std::uint16_t) { return std::optional<std::uint16_t>(); },
      rig.waits, [](std::string_view) {});
  withoutLibrary.OpenAndProbe();
  EXPECT_EQ(rig.state.faultCount, 1) << "no port-access library";
}

TEST(OpenAndProbe, PortTwoOpensPortTwoAndReadsItsRegister) {
  CardImage image = sampleCard("typical");
  image.port = 2;
  SimRig rig(image);
  rig.state.portNumber = 2;
  rig.link.OpenAndProbe();
  EXPECT_EQ(rig.state.faultCount, 0);
  EXPECT_EQ(rig.reader.traffic().opens.at(0).first, 2);
  EXPECT_EQ(rig.reader.traffic().statusAddresses, (std::vector<std::uint16_t>{0x2FE}));
}

TEST(SelectConvention, EveryOutcomeByFirstCharacter) {
  const struct {
    int delivered;
    bool directBefore;
    int stored;
    const char* word;
    const char* framing;
    bool directAfter;
  } cases[] = {
      {0x3B, true, 0x3B, "", "9600,e,8,1", true},
      {0x03, true, 0x03, "", "9600,e,8,1", true},
      {0x23, true, 0x23, "invert", "9600,E,8,1", true},
      {0x3F, true, 0x3F, "direct", "9600,O,8,1", false},
      {0x3B, false, 0x23, "invert", "9600,E,8,1", true},
      {0x03, false, 0x3F, "direct", "9600,O,8,1", false},
      {0x55, true, 0x55, "", "9600,e,8,1", true},
      {0x00, false, 0xFF, "", "9600,e,8,1", false},
  };
  for (const auto& c : cases) {
    SimRig rig(cardWithAtr({static_cast<std::uint8_t>(c.delivered), 0xEF, 0x00, 0xFF}));
    rig.state.directFlag = c.directBefore;
    rig.link.OpenAndProbe();
    rig.link.ResetAndReadAtr();
    ASSERT_EQ(rig.state.faultCount, 0);
    rig.link.SelectConvention();
    const std::string name = "first character " + std::to_string(c.delivered) +
                             (c.directBefore ? ", direct" : ", converting");
    EXPECT_EQ(rig.link.atrBytes()[0], c.stored) << name;
    EXPECT_EQ(rig.link.atrLength(), 4) << name;
    EXPECT_EQ(rig.conventionWord, c.word) << name;
    EXPECT_EQ(rig.reader.traffic().opens.back(), (std::pair<int, std::string>{1, c.framing}))
        << name;
    EXPECT_EQ(rig.state.directFlag, c.directAfter) << name;
    EXPECT_TRUE(rig.reader.isOpen()) << name;
  }
}

// The answer to reset that the reports show: the card's own bytes, whichever way the capture
// stored them. An inverse-convention card (3F EF 00 FF 81 ...) reaches a UART as 03 08 FF 00
// 7E; the serial transport gives it back as the card sent it, over two sessions in a row (the
// first leaves directFlag false, so the second captures through the conversion).
TEST(SerialTransport, AnswerToResetAsTheCardSentIt) {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes direct = {0x3B, 0xFF, 0x18, 0x00, 0xFF};
  const Bytes inverse = {0x3F, 0xEF, 0x00, 0xFF, 0x81};
  const Bytes inverseReceived = {0x03, 0x08, 0xFF, 0x00, 0x7E};
  const struct {
    const char* name;
    Bytes captured;
    bool converted;
    Bytes sent;
  } cases[] = {
      {"direct card, captured as received", direct, false, direct},
      {"direct card, captured converted", {0x23, 0x00, 0xE7, 0xFF, 0x00}, true, direct},
      {"inverse card, captured as received", inverseReceived, false, inverse},
      {"inverse card, captured converted", inverse, true, inverse},
      {"an unknown first character: as received", {0x55, 0x12}, false, {0x55, 0x12}},
      {"nothing captured", {}, true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnswerToResetAsSent(c.captured, c.converted), c.sent) << c.name;
  }
  for (const Bytes& received : {direct, inverseReceived, Bytes{0x3F, 0x01}}) {
    SimRig rig(cardWithAtr(received));
    const Bytes sent = received.front() == 0x03 ? inverse : received;
    for (int session = 1; session <= 2; ++session) {
      ASSERT_TRUE(rig.transport->StartSession());
      EXPECT_EQ(rig.transport->answerToReset(), sent) << "session " << session;
      rig.transport->EndSession();
    }
  }
  SimRig empty(sampleCard("no-card"));
  EXPECT_FALSE(empty.transport->StartSession());
  EXPECT_TRUE(empty.transport->answerToReset().empty());
}

TEST(ResetAndReadAtr, CaptureWindowsByLengthOfTheAnswer) {
  std::vector<std::uint8_t> twenty;
  for (int i = 0; i < 20; ++i) {
    twenty.push_back(static_cast<std::uint8_t>(0x3B + i));
  }
  std::vector<std::uint8_t> seventy(70, 0x3B);
  const struct {
    const char* name;
    std::vector<std::uint8_t> atr;
    int length;
    Nanos done;  // from the reset pulse to the end of the capture
  } cases[] = {
      // The single character stays waiting through the whole 0.3 s window.
      {"one character", {0x3B}, 1, 10ms + kCharacterTime + 300ms},
      // 19 taken as they come, the last after the quiet 0.1 s that follows the 19th.
      {"twenty in one burst", twenty, 20, 10ms + 19 * kAtrCharacterPace + kCharacterTime + 100ms},
      {"beyond the capacity", seventy, static_cast<int>(kAtrCapacity),
       10ms + 69 * kAtrCharacterPace + kCharacterTime + 100ms},
  };
  for (const auto& c : cases) {
    SimRig rig(cardWithAtr(c.atr));
    rig.link.OpenAndProbe();
    const Nanos reset = rig.clock.now();
    rig.link.ResetAndReadAtr();
    EXPECT_EQ(rig.state.faultCount, 0) << c.name;
    EXPECT_EQ(rig.link.atrLength(), c.length) << c.name;
    EXPECT_EQ(rig.link.atrBytes()[static_cast<std::size_t>(c.length - 1)],
              c.atr[static_cast<std::size_t>(c.length - 1)])
        << c.name;
    EXPECT_GE(rig.elapsedSince(reset), c.done) << c.name;
    EXPECT_LT(rig.elapsedSince(reset), c.done + 3ms) << c.name;
  }
}

TEST(ResetAndReadAtr, NoAnswerSetsTheFaultAfterTheTimeoutAndTheWindow) {
  CardImage image = sampleCard("typical");
  image.present = false;
  SimRig rig(image);
  rig.link.OpenAndProbe();
  ASSERT_EQ(rig.state.faultCount, 0) << "the probe cannot see the card";
  const Nanos reset = rig.clock.now();
  rig.link.ResetAndReadAtr();
  EXPECT_EQ(rig.state.faultCount, 1);
  EXPECT_EQ(rig.link.atrLength(), 0);
  EXPECT_GE(rig.elapsedSince(reset), atrFirstCharTimeout + 300ms);
  EXPECT_LT(rig.elapsedSince(reset), atrFirstCharTimeout + 305ms);
}

TEST(ResetAndReadAtr, AnswerThatNeverEndsIsCutAtTheCaptureLimit) {
  SimRig rig(cardWithAtr(std::vector<std::uint8_t>(5000, 0x3B)));
  rig.link.OpenAndProbe();
  const Nanos reset = rig.clock.now();
  rig.link.ResetAndReadAtr();
  EXPECT_EQ(rig.state.faultCount, 0);
  EXPECT_EQ(rig.link.atrLength(), static_cast<int>(kAtrCapacity));
  EXPECT_LT(rig.elapsedSince(reset), kAtrCaptureLimit + 20ms);
}

TEST(Transceive, WorkedExampleAndTheSequenceFromEachReset) {
  SimRig rig(sampleCard("typical"));
  startExchanges(rig);
  auto first = kSelectMasterFile;
  EXPECT_EQ(rig.link.Transceive(first),
            "0000029000"
            "92");
  // The worked example: send sequence 1, LRC EC, answer 00 40 02 90 00 D2.
  std::vector<std::uint8_t> block = {0x00, 0x00, 0x04, 0x00, 0xA4, 0x00, 0x0C, 0x00};
  EXPECT_EQ(rig.link.Transceive(block), "0040029000D2");
  EXPECT_EQ(hex(block), "00400400A4000CEC");
  // A wrong stored PCB and LRC are replaced; bytes past LEN + 4 are neither sent nor changed.
  std::vector<std::uint8_t> wrong = {0x00, 0x77, 0x04, 0x00, 0xA4, 0x00, 0x0C, 0x55, 0x99};
  EXPECT_EQ(rig.link.Transceive(wrong),
            "0000029000"
            "92");
  EXPECT_EQ(hex(wrong), "00000400A4000CAC99");
  EXPECT_EQ(rig.reader.traffic().written.back(), "00000400A4000CAC");

  // A new reset starts again with PCB 00, whatever the previous exchange sent.
  rig.reader.clearTraffic();
  rig.link.ResetAndReadAtr();
  rig.link.SelectConvention();
  rig.reader.discardInput();
  auto again = kSelectMasterFile;
  EXPECT_EQ(rig.link.Transceive(again),
            "0000029000"
            "92")
      << "the card was waiting for a block";
  EXPECT_EQ(rig.reader.traffic().written.back().substr(0, 4), "0000");
}

TEST(Transceive, ResponseLengthComesFromItsOwnLenByteAndStaleBytesAreDropped) {
  CardImage image = sampleCard("typical");
  std::vector<std::uint8_t> inf;
  for (int i = 0; i < 0x20; ++i) {
    inf.push_back(static_cast<std::uint8_t>(i < 16 ? i : 0xA0 + i));
  }
  image.responses[1] = {0x00, 0x00, 0x00, 0x00};
  image.responses[2] = cardBlock(0x40, inf);
  image.responses[3] = {0x00, 0x00, 0x02, 0x90, 0x00, 0x92, 0x11, 0x22};  // two bytes too many
  SimRig rig(image);
  startExchanges(rig);
  auto block = kGetData;
  EXPECT_EQ(rig.link.Transceive(block), "00000000");
  const std::string text = rig.link.Transceive(block);
  EXPECT_EQ(text.size(), 72u);
  EXPECT_EQ(text.substr(6, 8), "00010203");
  EXPECT_EQ(text.substr(38, 8), "B0B1B2B3");
  EXPECT_EQ(rig.link.Transceive(block), "000002900092");
  rig.waits.quiet(50ms);
  rig.reader.clearTraffic();
  auto select = kSelectMasterFile;
  EXPECT_EQ(rig.link.Transceive(select), "0040029000D2");
  EXPECT_EQ(rig.reader.traffic().written.size(), 1u) << "the two bytes were not taken as echo";
}

TEST(Transceive, CardThatStopsAnsweringIsAskedAgainThenResynchronised) {
  CardImage image = sampleCard("typical");
  image.responses[1] = {0x00, 0x00, 0x05, 0x90};  // LEN 5, then silence
  image.responses[2] = {};                        // no answer at all
  SimRig rig(image);
  startExchanges(rig);
  rig.reader.clearTraffic();
  auto block = kSelectMasterFile;
  const Nanos start = rig.clock.now();
  // The card, asked twice for a block it never sent whole, answers with an R-block of its
  // own: the third failure. After S(RESYNCH) both sequences start from 0 again.
  EXPECT_EQ(rig.link.Transceive(block), "000002900092");
  EXPECT_EQ(rig.reader.traffic().written,
            (std::vector<std::string>{"00000400A4000CAC", "00810081", "00810081", "00C000C0",
                                      "00000400A4000CAC"}));
  EXPECT_LT(rig.elapsedSince(start), 2 * kBlockWaitTimeout + 3 * kLineDrainLimit);
  EXPECT_EQ(rig.reader.traffic().written.back(), hex(block)) << "the block holds what was sent";
  auto next = kSelectMasterFile;
  EXPECT_EQ(rig.link.Transceive(next), "0040029000D2") << "the sequences go on from there";
}

namespace {

std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) {
    bytes[i] = static_cast<std::uint8_t>(first + i);
  }
  return bytes;
}

// `n` links with M of the same information field, their N(S) 0, 1, 0, ...; and the R-blocks
// that acknowledge the first n - 1 of them.
std::vector<std::vector<std::uint8_t>> linksWithMore(std::size_t n,
                                                     const std::vector<std::uint8_t>& inf) {
  std::vector<std::vector<std::uint8_t>> links;
  for (std::size_t i = 0; i < n; ++i) {
    links.push_back(cardBlock(i % 2 == 0 ? 0x20 : 0x60, inf));
  }
  return links;
}
std::vector<std::string> acknowledgements(std::size_t n) {
  std::vector<std::string> acks;
  for (std::size_t i = 0; i < n; ++i) {
    acks.emplace_back(i % 2 == 0 ? "00900090" : "00800080");
  }
  return acks;
}

// The first exchange after the reset, SELECT of the master file: the text returned and every
// block written for it.
struct FirstExchange {
  std::string text;
  std::vector<std::string> written;
};
FirstExchange selectMasterFileOn(const CardImage& image,
                                 const std::vector<std::uint8_t>& command = kSelectMasterFile) {
  SimRig rig(image);
  startExchanges(rig);
  rig.reader.clearTraffic();
  auto block = command;
  std::string text = rig.link.Transceive(block);
  return {text, rig.reader.traffic().written};
}

const std::vector<std::uint8_t> kReadPurchaseLog = {0x00, 0x00, 0x05, 0x00, 0xB2,
                                                    0x01, 0xEC, 0x25, 0x00};

}  // namespace

TEST(Transceive, ChainedAnswerIsAcknowledgedAndComesBackAsOneBlock) {
  // The purchase-log read of a card that keeps to IFSD 32: 32 bytes with M, then 7.
  const std::vector<std::uint8_t> first = counting(32, 0x10);
  const std::vector<std::uint8_t> rest = {0x20, 0x05, 0x02, 0x14, 0x19, 0x90, 0x00};
  CardImage image = sampleCard("typical");
  image.responses[1] = cardBlock(0x20, first);
  image.responses[2] = cardBlock(0x40, rest);
  SimRig rig(image);
  startExchanges(rig);
  rig.reader.clearTraffic();
  rig.state.seqToggle = true;
  auto block = kReadPurchaseLog;
  const std::string text = rig.link.Transceive(block);

  EXPECT_EQ(rig.reader.traffic().written,
            (std::vector<std::string>{"00400500B201EC253F", "00900090"}));
  std::vector<std::uint8_t> joined = first;
  joined.insert(joined.end(), rest.begin(), rest.end());
  EXPECT_EQ(text.size(), 86u);
  EXPECT_EQ(text, hex(cardBlock(0x00, joined)));
  EXPECT_FALSE(rig.state.seqToggle) << "the R-block carried no send-sequence number";
}

TEST(Transceive, ChainsAcknowledgeEachLinkByItsSequenceAndStayBounded) {
  const struct {
    const char* name;
    std::vector<std::vector<std::uint8_t>> links;
    std::vector<std::string> acknowledgements;
    const char* rebuiltPcb;  // the first link's without M
    std::size_t informationLength;
  } cases[] = {
      {"three links",
       {cardBlock(0x20, counting(4, 0)), cardBlock(0x60, counting(4, 4)),
        cardBlock(0x00, {0x90, 0x00})},
       {"00900090", "00800080"},
       "00",
       10},
      // A card that never clears M: the rebuilt block keeps 254 bytes, LEN FF being invalid.
      {"sixteen links of 16 bytes, all with M", linksWithMore(16, counting(16, 0)),
       acknowledgements(15), "00", 254},
      {"empty links for ever", linksWithMore(40, {}), acknowledgements(kMaxBlocksPerCommand - 1),
       "00", 0},
  };
  for (const auto& c : cases) {
    CardImage image = sampleCard("typical");
    for (std::size_t i = 0; i < c.links.size(); ++i) {
      image.responses[static_cast<int>(i + 1)] = c.links[i];
    }
    const auto [text, all] = selectMasterFileOn(image, kGetData);
    const std::vector<std::string> written(all.begin() + 1, all.end());
    EXPECT_EQ(written, c.acknowledgements) << c.name;
    EXPECT_EQ(text.size(), 2 * (c.informationLength + 4)) << c.name;
    EXPECT_EQ(text.substr(0, 6),
              "00" + std::string(c.rebuiltPcb) +
                  HexText(std::string(1, static_cast<char>(c.informationLength))))
        << c.name;
  }
}

TEST(Transceive, WaitingTimeExtensionIsAnsweredAndItsTimeWaited) {
  CardImage image = sampleCard("typical");
  image.wtx[1] = 2;  // the card's answer then comes 3 s later: beyond the usual 2 s bound
  SimRig rig(image);
  startExchanges(rig);
  rig.reader.clearTraffic();
  auto block = kSelectMasterFile;
  const Nanos start = rig.clock.now();
  EXPECT_EQ(rig.link.Transceive(block), "000002900092");
  EXPECT_GT(rig.elapsedSince(start), 3s);
  auto next = kSelectMasterFile;
  EXPECT_EQ(rig.link.Transceive(next), "0040029000D2");
  EXPECT_EQ(rig.reader.traffic().written,
            (std::vector<std::string>{"00000400A4000CAC", "00E30102E0", "00400400A4000CEC"}));

  // A card that asks for more than it then uses is waited for no longer than it asked.
  CardImage silent = sampleCard("typical");
  silent.responses[1] = cardBlock(0xC3, {0x01});
  silent.responses[2] = {};
  SimRig quiet(silent);
  startExchanges(quiet);
  quiet.reader.clearTraffic();
  auto again = kSelectMasterFile;
  const Nanos asked = quiet.clock.now();
  EXPECT_EQ(quiet.link.Transceive(again), "000002900092") << "asked for by an R-block";
  // The simulated card's answer went with the silence: it is had again after a
  // resynchronisation. The time granted is waited once.
  EXPECT_EQ(quiet.reader.traffic().written,
            (std::vector<std::string>{"00000400A4000CAC", "00E30101E3", "00810081", "00810081",
                                      "00C000C0", "00000400A4000CAC"}));
  EXPECT_LT(quiet.elapsedSince(asked), kBlockWaitTimeout + 500ms);

  // A card that asks again and again, each time just before the block waiting time is up,
  // gets 8 waiting times for the command in all.
  CardImage greedy = sampleCard("typical");
  greedy.answerDelayMs = 1900;
  for (int block = 1; block < kMaxBlocksPerCommand; ++block) {
    greedy.responses[block] = cardBlock(0xC3, {0x08});
  }
  SimRig slow(greedy);
  startExchanges(slow);
  auto once = kSelectMasterFile;
  const Nanos from = slow.clock.now();
  EXPECT_THROW(slow.link.Transceive(once), CardUnreadable);
  EXPECT_LT(slow.elapsedSince(from), kBlockWaitingTime * 8 + kBlockWaitTimeout);
}

TEST(Transceive, BlockSentAgainWhenTheCardAsksThenResynchronisedThenGivenUp) {
  CardImage once = sampleCard("typical");
  once.resend = {1};
  const FirstExchange resent = selectMasterFileOn(once);
  EXPECT_EQ(resent.text, "000002900092");
  EXPECT_EQ(resent.written, (std::vector<std::string>{"00000400A4000CAC", "00000400A4000CAC"}));

  CardImage always = sampleCard("typical");
  for (int n = 1; n <= 20; ++n) {
    always.responses[n] = {0x00, 0x81, 0x00, 0x81};
  }
  SimRig rig(always);
  startExchanges(rig);
  rig.reader.clearTraffic();
  auto block = kSelectMasterFile;
  try {
    rig.link.Transceive(block);
    ADD_FAILURE() << "an answer from a card that only ever asks again";
  } catch (const CardUnreadable& unreadable) {
    EXPECT_STREQ(unreadable.what(), kGarbledReason);
  }
  std::vector<std::string> expected(kMaxFailuresPerBlock, "00000400A4000CAC");
  expected.insert(expected.end(), kMaxResynchAttempts, "00C000C0");
  EXPECT_EQ(rig.reader.traffic().written, expected);
}

TEST(Transceive, IfsRequestIsAnsweredWithTheSameSize) {
  CardImage image = sampleCard("typical");
  image.responses[1] = cardBlock(0xC1, {0xFE});
  image.responses[2] = cardBlock(0x00, {0x90, 0x00});
  const FirstExchange exchange = selectMasterFileOn(image);
  EXPECT_EQ(exchange.text, "000002900092");
  EXPECT_EQ(exchange.written, (std::vector<std::string>{"00000400A4000CAC", "00E101FE1E"}));
}

TEST(Transceive, EachCheckOfTheAnswerAsksForItAgain) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> answer;
    const char* rBlock;
  } cases[] = {
      {"LRC wrong", {0x00, 0x00, 0x02, 0x90, 0x00, 0x93}, "00810081"},
      {"cut short", {0x00, 0x00, 0x02, 0x90}, "00810081"},
      {"NAD of another node", {0x21, 0x00, 0x02, 0x90, 0x00, 0xB3}, "00820082"},
      {"N(S) not the card's next", cardBlock(0x40, {0x90, 0x00}), "00820082"},
      {"PCB of no kind", cardBlock(0x1F, {0x90, 0x00}), "00820082"},
      {"R-block acknowledging a chain we never sent", cardBlock(0x90, {}), "00820082"},
      {"unasked S(RESYNCH response)", cardBlock(0xE0, {}), "00820082"},
      {"S(WTX request) without its byte", cardBlock(0xC3, {}), "00820082"},
  };
  for (const auto& c : cases) {
    CardImage image = sampleCard("typical");
    image.responses[1] = c.answer;
    // The card's R-block handling repeats its latest block: the clean answer comes second.
    image.responses[2] = cardBlock(0x00, {0x90, 0x00});
    const auto [text, written] = selectMasterFileOn(image);
    EXPECT_EQ(text, "000002900092") << c.name;
    EXPECT_EQ(written, (std::vector<std::string>{"00000400A4000CAC", c.rBlock})) << c.name;
  }
}

TEST(Transceive, ReaderThatFallsSilentMidReadIsNoGarbledLine) {
  SimRig rig(sampleCard("typical"));
  startExchanges(rig);
  auto block = kSelectMasterFile;
  ASSERT_EQ(rig.link.Transceive(block), "000002900092");
  // Its cable pulled: neither echo nor answer comes any more.
  CardImage unplugged = sampleCard("typical");
  unplugged.line.echo = false;
  rig.reader.load(unplugged);
  try {
    rig.link.Transceive(block);
    ADD_FAILURE() << "an answer from a silent line";
  } catch (const CardUnreadable& unreadable) {
    EXPECT_STREQ(unreadable.what(), kNoBlockReason);
  }
}

TEST(Transceive, WindowIsServedWhileNoiseIsDropped) {
  CardImage noisy = sampleCard("typical");
  noisy.line.noise[1] = 100'000;
  SimRig rig(noisy);
  startExchanges(rig);
  Nanos last = rig.clock.now();
  Nanos longestGap{};
  rig.clock.setPumpEvents([&] {
    longestGap = std::max(longestGap, rig.clock.now() - last);
    last = rig.clock.now();
  });
  auto block = kSelectMasterFile;
  EXPECT_THROW(rig.link.Transceive(block), CardUnreadable);
  // A character's wait does not yield, but "Beenden" must not wait out a second of noise.
  EXPECT_LE(longestGap, kCharacterWaitTimeout + 10ms);
}

namespace {

// A clock whose time moves only by its sleeps; it notes the end of every rest.
class RestingClock : public Clock {
 public:
  Nanos now() override { return time; }
  void processEvents() override {}
  LineWake pause(Nanos deadline, int /*line*/, bool /*yielding*/) override {
    time = std::max(time, deadline + Nanos(1));
    return LineWake::None;
  }
  void rest(Nanos until, bool /*yielding*/) override {
    rests.push_back(until);
    time = until;
  }
  Nanos time{};
  std::vector<Nanos> rests;
};

}  // namespace

// A wait rests once, first, and never past its deadline, the longest rest or the read's
// bound; a wait whose characters are already there does not rest at all.
TEST(Waits, RestsOnceWithinTheDeadlineTheLongestRestAndTheReadBound) {
  struct Case {
    Nanos start, restFor, deadline;
    bool ready;
    std::vector<Nanos> rests;
  };
  const Case cases[] = {
      {0ms, 30ms, 100ms, false, {30ms}},
      {0ms, 200ms, 100ms, false, {kLongestRest}},
      {0ms, 80ms, 20ms, false, {20ms}},
      {980ms, 40ms, 2000ms, false, {1000ms}},  // the read's bound of 1 s
      {0ms, 30ms, 100ms, true, {}},
  };
  for (const Case& c : cases) {
    RestingClock clock;
    Waits waits(clock);
    waits.limitRead(1s);
    clock.time = c.start;
    bool found = false;
    bool tooLong = false;
    try {
      found = waits.until(c.deadline, false, [&c] { return c.ready; }, c.restFor);
    } catch (const ReadTooLong&) {
      tooLong = true;
    }
    EXPECT_EQ(found, c.ready);
    EXPECT_EQ(tooLong, c.deadline > 1s) << c.start.count();
    EXPECT_EQ(clock.rests, c.rests) << c.restFor.count();
  }
}

namespace {

// The virtual clock as a real one runs it: with its rests taken (the time moves on to the
// rest's end, and the characters that come meanwhile wait unlooked at) or skipped (a reader
// that sleeps on the port until its characters are there), and a window that is busy once,
// at `busyAt` for `busyFor`, while characters come on.
class LineClock : public Clock {
 public:
  LineClock(sim::VirtualClock& clock, bool takesRests, Nanos busyAt, Nanos busyFor)
      : clock_(clock), takesRests_(takesRests), busyAt_(busyAt), busyFor_(busyFor) {}
  Nanos now() override { return clock_.now(); }
  void processEvents() override {
    if (busyFor_ > Nanos::zero() && !busied_ && clock_.now() >= busyAt_) {
      busied_ = true;
      passUntil(clock_.now() + busyFor_, false);
    }
    clock_.processEvents();
  }
  LineWake pause(Nanos deadline, int line, bool yielding) override {
    return clock_.pause(deadline, line, yielding);
  }
  void rest(Nanos until, bool yielding) override {
    if (takesRests_) {
      ++rests;
      passUntil(until, yielding);
    }
  }
  int rests = 0;

 private:
  void passUntil(Nanos until, bool yielding) {
    while (clock_.now() < until) {
      clock_.pause(until - Nanos(1), -1, yielding);
    }
  }
  sim::VirtualClock& clock_;
  bool takesRests_;
  Nanos busyAt_;
  Nanos busyFor_;
  bool busied_ = false;
};

}  // namespace

// Each rest ends before the last character it waits for, on a line that hands characters on
// one by one, in chunks of 8 (the rest once the line is quiet, as a 16550A's receive trigger
// does) or in bursts 1 or 16 ms apart (a USB adapter's latency timer), and after a window
// that was busy while characters came: every exchange, the short ones, the long ones that
// rest several times and the resent one, ends at the very time it ends for a reader that
// sleeps on the port until its characters are there.
TEST(Transceive, RestsEndNoExchangeLaterThanSleepingOnThePort) {
  CardImage image = sampleCard("typical");
  image.answerDelayMs = 0;  // or the echo's rest would have the card's delay to spare
  const std::size_t lengths[] = {0, 2, 32, 100, 254};
  for (std::size_t i = 0; i < std::size(lengths); ++i) {
    image.responses[static_cast<int>(i) + 1] =
        cardBlock(i % 2 == 0 ? 0x00 : 0x40, std::vector<std::uint8_t>(lengths[i], 0x41));
  }
  image.resend = {static_cast<int>(std::size(lengths)) + 1};
  const struct {
    const char* name;
    int chunk;
    Nanos burst;
    Nanos busyAfterStart, busyFor;
  } lines[] = {
      {"one by one", 1, 0ms, 0ms, 0ms},
      {"chunks of 8", 8, 0ms, 0ms, 0ms},
      {"bursts 1 ms apart", 62, 1ms, 0ms, 0ms},
      {"bursts 16 ms apart", 62, 16ms, 0ms, 0ms},
      {"one by one, the window busy in the long answer", 1, 0ms, 30ms, 20ms},
      {"chunks of 8, the window busy in the long answer", 8, 0ms, 30ms, 20ms},
      {"one by one, the window busy from the block's write", 1, 0ms, 0ms, 5ms},
  };
  for (const auto& line : lines) {
    SimRig plain(image);
    SimRig resting(image);
    plain.reader.handOn(line.chunk, line.burst);
    resting.reader.handOn(line.chunk, line.burst);
    startExchanges(plain);
    startExchanges(resting);
    ASSERT_EQ(resting.clock.now(), plain.clock.now());
    const Nanos busyAt = plain.clock.now() + line.busyAfterStart;
    LineClock sleeping(plain.clock, false, busyAt, line.busyFor);
    LineClock takingRests(resting.clock, true, busyAt, line.busyFor);
    Waits plainWaits(sleeping);
    Waits restingWaits(takingRests);
    ReaderLink plainLink(plain.reader, plain.state, plain.statusRegister(), plainWaits,
                         [](std::string_view) {});
    ReaderLink restingLink(resting.reader, resting.state, resting.statusRegister(), restingWaits,
                           [](std::string_view) {});
    for (std::size_t i = 0; i <= std::size(lengths); ++i) {
      auto block = kGetData;
      auto same = kGetData;
      EXPECT_EQ(restingLink.Transceive(same), plainLink.Transceive(block)) << line.name << i;
      EXPECT_EQ(resting.clock.now(), plain.clock.now()) << line.name << ", exchange " << i;
    }
    EXPECT_GE(takingRests.rests, 12) << line.name;
    EXPECT_EQ(resting.reader.traffic().blocksInsideGuardTime, 0) << line.name;
  }
}

// The lengths an answer may have for the command it answers: a LEN spoilt on the line that
// the LRC let pass gives one of the others.
TEST(AnswerFitsCommand, TheLengthsTheCommandAllows) {
  const auto bytes = [](std::initializer_list<int> codes) {
    std::string b;
    for (int c : codes) {
      b += static_cast<char>(c);
    }
    return b;
  };
  const std::string selectNoData =
      bytes({0x00, 0xA4, 0x04, 0x0C, 0x09, 0xD2, 0x76, 0x00, 0x00, 0x25, 0x45, 0x50, 0x01, 0x00});
  const std::string readFour = bytes({0x00, 0xB2, 0x01, 0xBC, 0x04});
  const std::string readAny = bytes({0x00, 0xB2, 0x01, 0xBC, 0x00});
  const std::string getData = bytes({0x00, 0xCA, 0x9F, 0x7F});
  const std::string done = bytes({0x90, 0x00});
  const struct {
    const char* name;
    const std::string& command;
    std::string answer;
    bool fits;
  } cases[] = {
      {"SELECT: a status word alone", selectNoData, done, true},
      {"SELECT: a refusal alone", selectNoData, bytes({0x6A, 0x82}), true},
      {"SELECT: data before it", selectNoData, "A" + done, false},
      {"SELECT: nothing", selectNoData, "", false},
      {"SELECT: no status word (SW1 12)", selectNoData, bytes({0x12, 0x34}), false},
      {"SELECT: SW1 60 is none", selectNoData, bytes({0x60, 0x00}), false},
      {"READ RECORD: the bytes asked for and 90 00", readFour, "AAAA" + done, true},
      {"READ RECORD: the bytes asked for and another word", readFour, "AAAA" + bytes({0x6F, 0x00}),
       true},
      {"READ RECORD: a shorter record and 62 82", readFour, "AA" + bytes({0x62, 0x82}), true},
      {"READ RECORD: a shorter record and 90 00", readFour, "AA" + done, false},
      {"READ RECORD: one byte too many", readFour, "AAAAA" + done, false},
      {"READ RECORD: a status word alone", readFour, bytes({0x6C, 0x16}), true},
      {"READ RECORD: one byte", readFour, bytes({0x90}), false},
      {"READ RECORD Le 00: any record", readAny, std::string(40, 'A') + done, true},
      {"READ RECORD Le 00: still a status word", readAny, std::string(40, 'A'), false},
      {"another command: anything", getData, "A", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnswerFitsCommand(c.command, c.answer), c.fits) << c.name;
  }
}

// A block whose LEN does not fit the command, or with a character marked by the parity
// check (two flips in the same bit of two bytes keep its LRC), is asked for again by the
// R-block naming an EDC or parity error; the card's block sent again is taken. The guard
// time is kept before every block.
TEST(Transceive, AMisfitOrMarkedBlockIsAskedForAgain) {
  const struct {
    const char* name;
    std::map<int, std::vector<std::uint8_t>> responses;
    std::vector<sim::LineFlip> flips;
  } cases[] = {
      {"data where a status word alone belongs", {{1, cardBlock(0x00, {0x41, 0x90, 0x00})}}, {}},
      {"a cut LEN whose LRC passed", {{1, cardBlock(0x00, {})}}, {}},
      {"no status word", {{1, cardBlock(0x00, {0x12, 0x34})}}, {}},
      {"the same bit of SW1 and SW2 flipped", {}, {sim::LineFlip{1, {24, 32}, false, false}}},
      {"a flipped LEN bit with its LRC bit", {}, {sim::LineFlip{1, {17, 40}, false, false}}},
  };
  for (const auto& c : cases) {
    CardImage image = sampleCard("typical");
    image.responses.insert(c.responses.begin(), c.responses.end());
    if (!c.responses.empty()) {
      image.responses[2] = cardBlock(0x00, {0x90, 0x00});
    }
    image.line.flips = c.flips;
    SimRig rig(image);
    startExchanges(rig);
    rig.reader.clearTraffic();
    auto block = kSelectMasterFile;
    EXPECT_EQ(rig.link.Transceive(block), "000002900092") << c.name;
    EXPECT_EQ(rig.reader.traffic().written,
              (std::vector<std::string>{"00000400A4000CAC", "00810081"}))
        << c.name;
    EXPECT_EQ(rig.reader.traffic().blocksInsideGuardTime, 0) << c.name;
  }
}
