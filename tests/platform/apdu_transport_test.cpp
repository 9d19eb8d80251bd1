// SPDX-License-Identifier: GPL-2.0-or-later
// A reader that takes whole APDUs (PC/SC): the answer wrapped as the T=1 block a passive
// reader receives for it, GET RESPONSE for 61, and every other status word left to the purse.
#include <gtest/gtest.h>

#include "ApduTransport.h"
#include "FakeApduReader.h"
#include "FakeView.h"
#include "PurseReader.h"
#include "SimRig.h"

using namespace borvista;
using borvista::test::FakeApduReader;

// Checks the wrapping of answers on its own, then the exchange built on it, then whole card reads.
// FakeApduReader answers from a script or a card image and records each command it was sent, which
// the tests compare as hex text. A session is started before blocks are exchanged directly. The
// last test runs PurseReader over both kinds of reader and expects no difference.
TEST(AnswerBlockText, WrapsTheAnswerAsAnIBlockWithItsLengthAndLrc) {
  const struct {
    const char* name;
    std::uint8_t pcb;
    std::vector<std::uint8_t> answer;
    // Hex of NAD 00, the PCB, LEN, the answer and the LRC, which is the XOR of all bytes before
    // it: 40 ^ 02 ^ 90 = D2 for the second case.
    const char* block;
  } cases[] = {
      {"status word alone, N(S) 0", 0x00, {0x90, 0x00}, "000002900092"},
      {"status word alone, N(S) 1", 0x40, {0x90, 0x00}, "0040029000D2"},
      {"record and status word", 0x40, {0x13, 0x00, 0x02, 0x62, 0x82}, "0040051300026282B4"},
      {"error status", 0x00, {0x6A, 0x82}, "0000026A82EA"},
      {"empty answer",
       0x00,
       {},
       "000000"
       "00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnswerBlockText(c.pcb, c.answer), c.block) << c.name;
  }
}

TEST(AnswerBlockText, AnAnswerNoBlockCanCarryIsARefusalWithNoneOfItsBytes) {
  // 254 bytes are a whole block; from 255 on (LEN FF is no length) the status word would
  // have to come from the data.
  EXPECT_EQ(AnswerBlockText(0x00, std::vector<std::uint8_t>(254, 0x11)).substr(0, 6), "0000FE");
  // The sizes leave out the status word added below, so 253 makes 255 bytes, the first length
  // refused. The refusal keeps the PCB it was given and carries 67 00: 40 ^ 02 ^ 67 = 25.
  for (const std::size_t data : {253u, 256u, 65'000u}) {
    std::vector<std::uint8_t> answer(data, 0x11);
    answer.insert(answer.end(), {0x90, 0x00});
    EXPECT_EQ(AnswerBlockText(0x40, answer), "004002670025") << data << " data bytes";
  }
}

namespace {

// NAD, PCB and LEN 05, then the five APDU bytes, then the LRC's place. Only the five in the middle
// may reach the card.
const Block kReadId = {0x00, 0x00, 0x05, 0x00, 0xB2, 0x01, 0xBC, 0x18, 0x00};

std::string hex(const Apdu& apdu) { return HexText(std::string(apdu.begin(), apdu.end())); }

// `n` counts the data alone: with its status word the answer is n + 2 bytes long.
Apdu repeated(std::size_t n, std::uint8_t byte, std::initializer_list<std::uint8_t> sw) {
  Apdu apdu(n, byte);
  apdu.insert(apdu.end(), sw);
  return apdu;
}

}  // namespace

TEST(ApduTransport, GetResponseFetchesEveryPartAndAnyOtherStatusIsPassedOn) {
  const struct {
    const char* name;
    std::deque<Apdu> answers;
    // Each GET RESPONSE asks for the length the last 61 named, so 61 05 leads to 00C0000005. The
    // 61 words are dropped when the parts are joined: 5 + 2 data bytes and the final 90 00 make
    // LEN 09. In the last case 200 + 200 + 2 bytes exceed 254, which gives the 67 00 refusal.
    std::vector<std::string> commands;  // after the READ RECORD itself
    const char* block;
  } cases[] = {
      {"two parts joined",
       {{0x61, 0x05}, {1, 2, 3, 4, 5, 0x61, 0x02}, {6, 7, 0x90, 0x00}},
       {"00C0000005", "00C0000002"},
       "00000901020304050607900099"},
      {"wrong length is the purse's", {{0x6C, 0x16}}, {}, "0000026C1678"},
      {"a card that keeps saying 61 is asked eight times", std::deque<Apdu>(9, {0x61, 0x01}),
       std::vector<std::string>(8, "00C0000001"), "000002610162"},
      {"parts too long for a block together",
       {repeated(200, 0xAA, {0x61, 0xC8}), repeated(200, 0xBB, {0x90, 0x00})},
       {"00C00000C8"},
       "000002670065"},
  };
  for (const auto& c : cases) {
    FakeApduReader reader(c.answers);
    ASSERT_TRUE(reader.StartSession());
    Block block = kReadId;
    EXPECT_EQ(reader.Exchange(block), c.block) << c.name;
    EXPECT_EQ(block, kReadId) << c.name << ": the command block is left as it is";
    std::vector<std::string> sent;
    for (const Apdu& command : reader.commands) {
      sent.push_back(hex(command));
    }
    // Both front() and begin() + 1 below need at least one command.
    ASSERT_FALSE(sent.empty()) << c.name;
    EXPECT_EQ(sent.front(), "00B201BC18") << c.name;
    EXPECT_EQ(std::vector(sent.begin() + 1, sent.end()), c.commands) << c.name;
  }
}

TEST(ApduTransport, AnswersAreNumberedAsTheCardNumbersItsBlocksFromEachSessionStart) {
  FakeApduReader reader(std::deque<Apdu>(4, {0x90, 0x00}));
  std::vector<std::string> pcbs;
  for (int session = 0; session < 2; ++session) {
    ASSERT_TRUE(reader.StartSession());
    for (int exchange = 0; exchange < 2; ++exchange) {
      Block block = kReadId;
      // Characters 2 and 3 of the hex text are the PCB, whose bit 40 is the send number N(S).
      pcbs.push_back(reader.Exchange(block).substr(2, 2));
    }
  }
  EXPECT_EQ(pcbs, (std::vector<std::string>{"00", "40", "00", "40"}));
}

TEST(ApduTransport, EveryCardGetsTheSameCommandsAsThroughThePassiveReader) {
  const auto typicalWith = [](std::map<std::uint8_t, sim::Bytes> answers,
                              sim::LengthRule rule = sim::LengthRule::Truncate) {
    sim::CardImage image = test::sampleCard("typical");
    // The answers are keyed by instruction byte: B2 is READ RECORD, A4 is SELECT.
    image.apduAnswers = std::move(answers);
    image.lengthRule = rule;
    return image;
  };
  const struct {
    const char* name;
    sim::CardImage image;
  } cases[] = {
      {"typical", test::sampleCard("typical")},
      {"full logs", test::sampleCard("full-logs")},
      {"wrong length for every record once", typicalWith({}, sim::LengthRule::Exact)},
      {"6C for every record, always", typicalWith({{0xB2, {0x6C, 0x18}}})},
      {"6C for everything, always", typicalWith({{0xA4, {0x6C, 0x18}}, {0xB2, {0x6C, 0x18}}})},
  };
  for (const auto& c : cases) {
    test::SimRig rig(c.image);
    test::FakeView serialView;
    PurseReader(serialView).ReadCard(*rig.transport);

    // The script is empty here, so the answers come from the same image the serial rig used.
    FakeApduReader pcsc({}, c.image);
    test::FakeView pcscView;
    PurseReader(pcscView).ReadCard(pcsc);

    std::vector<std::string> pcscCommands;
    for (const Apdu& command : pcsc.commands) {
      pcscCommands.push_back(hex(command));
    }
    // Without this, two readers that both sent nothing would pass as equal.
    EXPECT_GE(pcscCommands.size(), 2u) << c.name;
    EXPECT_EQ(pcscCommands, rig.commandsSent()) << c.name;
    EXPECT_EQ(pcscView.titles, serialView.titles) << c.name;
    EXPECT_EQ(pcscView.boxes, serialView.boxes) << c.name;
  }
}
