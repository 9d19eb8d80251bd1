// SPDX-License-Identifier: GPL-2.0-or-later
// The simulator's own behaviour, where it is not obvious: timing of reset and answer to
// reset, the echo, R-blocks, the APDU answers, overrides and bad card images.
#include <gtest/gtest.h>

#include "SimRig.h"

using namespace borvista;
using namespace borvista::sim;
using namespace std::chrono_literals;

namespace {

// With no "applications" key this card counts as holding the one first-generation purse. The two
// records of file 28 differ in length (3 and 4 bytes), so a test can tell which record it was
// given and whether it came whole.
CardImage smallCard() {
  return parseCardImage(R"({"atr": "3B 02 14 50", "files": {
      "0016": ["01 02"], "23": ["67 25 05 01"], "28": ["13 00 01", "13 00 02 00"]}})");
}

// Runs the simulated world until `t` (the program polling with nothing to do).
void runUntil(VirtualClock& clock, Nanos t) {
  // The loop is needed because a pause can end before its deadline when something happens on the
  // line. The deadline lies 1 ns before `t`, so the last pause leaves the clock exactly on `t`,
  // which the tests that check 1 ns either side of an edge depend on. A `t` already reached
  // returns at once.
  while (clock.now() < t) {
    clock.pause(t - Nanos(1), -1, false);  // a pause ends 1 ns past its deadline
  }
}

// A reader with its card started and its answer to reset thrown away, so a test begins with an
// empty input buffer and the next block it writes is block 1 in the card image's numbering. The
// event callback holds `this`, so an object of this type must stay where it was built.
struct PoweredCard {
  explicit PoweredCard(CardImage image) : reader(clock, std::move(image)) {
    clock.setNextEvent([this] { return reader.nextEvent(); });
    reader.setPortNumber(1);
    reader.setFraming("9600,e,8,1");
    reader.open();
    reader.setRts(true);
    reader.setDtr(true);  // power comes with RTS already on: the card starts
    // 100 ms is ample: the answer to reset starts after 10 ms, and its four characters are in
    // about 5 ms later.
    runUntil(clock, clock.now() + 100ms);
    reader.discardInput();
  }

  // Sends a block and returns everything that came back after its echo.
  std::string exchange(const Bytes& block) {
    // Built from a range, not from a C string, because blocks are full of zero bytes that would
    // otherwise end the string early.
    reader.write(std::string(block.begin(), block.end()));
    runUntil(clock, clock.now() + 200ms);
    std::string all;
    for (std::string c; !(c = reader.read()).empty();) {
      all += c;
    }
    // EXPECT, not ASSERT, because ASSERT can't be used in a function that returns a value. The
    // block must be echoed in full: if fewer characters came back than were sent, the substr in
    // the return below throws. Tests that spoil or switch off the echo use heard() instead.
    EXPECT_EQ(HexText(all.substr(0, block.size())),
              HexText(std::string(block.begin(), block.end())))
        << "echo";
    return HexText(all.substr(block.size()));
  }

  // The clock must be declared before the reader, since members are built in this order and the
  // reader's constructor is handed the clock.
  VirtualClock clock;
  SimReader reader;
};

// Wraps an APDU in a T=1 I-block: NAD 00, PCB, LEN, the APDU, then the LRC. SELECT of the master
// file, 00 A4 00 0C, with `ns` 0 becomes 00 00 04 00 A4 00 0C AC, where AC is the XOR of the bytes
// before it. `ns` has to be 0 or 1: it lands in bit 6 of the PCB (00 or 40), and a 2 would give
// 80, which marks an R-block.
Bytes iBlock(int ns, const Bytes& apdu) {
  Bytes b(apdu.size() + 4);
  b[1] = static_cast<std::uint8_t>(ns << 6);
  b[2] = static_cast<std::uint8_t>(apdu.size());
  std::copy(apdu.begin(), apdu.end(), b.begin() + 3);
  // The range stops one short of the end, so the LRC's own place is not part of the sum.
  b.back() = lrcOf(Bytes(b.begin(), b.end() - 1));
  return b;
}

}  // namespace

// Power is on first here and RTS rises last, the reverse of PoweredCard, so the moment of release
// is the RTS edge. At 9600 baud a character takes 11/9600 s, about 1.146 ms, and the pace of 12
// etu is 1.25 ms: the first character is complete at 11.146 ms, the second at 12.396 ms and the
// fourth at 14.896 ms.
TEST(SimReader, AnswerToResetComesAtrDelayAfterRtsRisesAtLineSpeed) {
  VirtualClock clock;
  SimReader reader(clock, smallCard());
  clock.setNextEvent([&] { return reader.nextEvent(); });
  reader.setPortNumber(1);
  reader.open();
  reader.setDtr(true);
  reader.setRts(true);
  const Nanos released = clock.now();
  // First character: 10 ms, then its own 11/9600 s on the line; the other three follow,
  // each 12 etu after the one before.
  runUntil(clock, released + 10ms + kCharacterTime - 1ns);
  EXPECT_EQ(reader.waitingInputCount(), 0);
  runUntil(clock, released + 10ms + kCharacterTime);
  EXPECT_EQ(reader.waitingInputCount(), 1);
  runUntil(clock, released + 10ms + kAtrCharacterPace + kCharacterTime - 1ns);
  EXPECT_EQ(reader.waitingInputCount(), 1) << "not at 11 etu";
  runUntil(clock, released + 10ms + 3 * kAtrCharacterPace + kCharacterTime);
  EXPECT_EQ(reader.waitingInputCount(), 4);
  std::string atr;
  // Each read hands over one character, hence four reads for the four bytes.
  for (int i = 0; i < 4; ++i) {
    atr += reader.read();
  }
  EXPECT_EQ(HexText(atr), "3B021450");
}

// The echo comes from the reader, not the card, so it is there with the card unpowered. The second
// half checks that power and reset state belong to the card and outlast the port being closed.
TEST(SimReader, CardIsSilentWithoutPowerOrWithRtsOffAndEchoesStillCome) {
  VirtualClock clock;
  CardImage image = smallCard();
  SimReader reader(clock, image);
  clock.setNextEvent([&] { return reader.nextEvent(); });
  reader.open();
  reader.setRts(true);  // no DTR: no power, no answer
  reader.write("0");
  runUntil(clock, clock.now() + 50ms);
  EXPECT_EQ(reader.waitingInputCount(), 1) << "only the echo";
  EXPECT_EQ(reader.read(), "0");
  // A written character and its echo count as one on the line, not two.
  EXPECT_EQ(reader.traffic().lineChars, 1);

  // A closed and reopened port keeps the card as it is: no new answer to reset.
  reader.setDtr(true);
  // Raising DTR with RTS already on starts the card. Its answer is let through and discarded
  // first, so that a character seen after the reopening could only be a second answer to reset.
  runUntil(clock, clock.now() + 50ms);
  reader.discardInput();
  reader.close();
  reader.setFraming("9600,E,8,1");
  reader.open();
  runUntil(clock, clock.now() + 50ms);
  EXPECT_EQ(reader.waitingInputCount(), 0);
  // The port number was not set in this test, so the 1 is the reader's default. The framing string
  // is recorded as it was given, capital E included.
  EXPECT_EQ(reader.traffic().opens.back(), (std::pair<int, std::string>{1, "9600,E,8,1"}));
}

TEST(SimReader, AnotherPortHasNothingOnItsLine) {
  VirtualClock clock;
  SimReader reader(clock, smallCard());
  reader.setPortNumber(2);
  reader.open();
  reader.setRts(true);
  reader.setDtr(true);
  reader.write("0");
  runUntil(clock, clock.now() + 50ms);
  EXPECT_EQ(reader.waitingInputCount(), 0);
  // On a PC, 3FE and 2FE are the modem status registers of COM1 and COM2. The simulated port shows
  // no status line set, while the other reads FF, as an address does where no hardware answers.
  EXPECT_EQ(reader.statusRegister(0x2FE), 0xFF);
  EXPECT_EQ(reader.statusRegister(0x3FE), 0);
}

// The order of the exchanges matters, as the card's state carries over. The three refused blocks
// leave its expected N(S) at 0, so the good block with N(S) 0 is accepted afterwards. In the
// refusals, 81 is an R-block with N(R) 0 and error code 1 (EDC), 82 the same with code 2 (other
// error).
TEST(SimCard, AnswersIBlocksWithItsOwnSequenceAndRBlocksForBadOnes) {
  PoweredCard card(smallCard());
  const Bytes selectMf = {0x00, 0xA4, 0x00, 0x0C};
  Bytes badLrc = iBlock(0, selectMf);
  // Inverting the whole byte makes the LRC wrong whatever its value was; here AC becomes 53.
  badLrc.back() ^= 0xFF;
  EXPECT_EQ(card.exchange(badLrc), "00810081") << "R-block, EDC error, N(R) 0";
  EXPECT_EQ(card.exchange(iBlock(1, selectMf)), "00820082") << "unexpected N(S)";
  EXPECT_EQ(card.exchange({0x00, 0xC2, 0x00, 0xC2}), "00820082") << "S(ABORT request)";
  EXPECT_EQ(card.exchange(iBlock(0, selectMf)),
            "0000029000"
            "92");
  EXPECT_EQ(card.exchange(iBlock(1, selectMf)),
            "0040029000"
            "D2");
  // The card accepted N(S) 1 just before and now waits for 0, so the same block sent once more is
  // out of sequence.
  Bytes stale = iBlock(1, selectMf);
  EXPECT_EQ(card.exchange(stale), "00820082") << "N(S) 0 expected again";
  EXPECT_EQ(card.exchange({0x00, 0xC0, 0x00, 0xC0}), "00E000E0") << "S(RESYNCH response)";
  EXPECT_EQ(card.exchange(iBlock(0, selectMf)), "000002900092") << "both sequences from 0";
}

TEST(SimCard, SelectAndReadRecordAnswers) {
  // The cases run in this order on one card, and the reads of the current file depend on the
  // SELECT before them. In READ RECORD, P2 holds the short file identifier in its upper five bits
  // and 100 in the lower three for record-number mode: BC is 10111 100, file 23; E4 is file 28, C4
  // file 24, and 04 means the current file. Short identifiers are decimal keys in the image, while
  // "0016" is a two-byte identifier in hex, so SELECT of 0017 does not find file 23.
  const struct {
    const char* name;
    Bytes apdu;
    const char* inf;  // data and status word as hex
  } cases[] = {
      {"too short", {0x00, 0xA4, 0x04}, "6700"},
      {"wrong class", {0x80, 0xA4, 0x00, 0x0C}, "6E00"},
      {"unknown instruction", {0x00, 0x84, 0x00, 0x00, 0x08}, "6D00"},
      {"purse application",
       {0x00, 0xA4, 0x04, 0x0C, 0x09, 0xD2, 0x76, 0x00, 0x00, 0x25, 0x45, 0x50, 0x01, 0x00},
       "9000"},
      {"other application",
       {0x00, 0xA4, 0x04, 0x0C, 0x09, 0xD2, 0x76, 0x00, 0x00, 0x25, 0x45, 0x50, 0x02, 0x00},
       "6A82"},
      {"master file", {0x00, 0xA4, 0x00, 0x0C}, "9000"},
      {"current file missing", {0x00, 0xB2, 0x01, 0x04, 0x02}, "6A82"},
      {"file 0016", {0x00, 0xA4, 0x02, 0x0C, 0x02, 0x00, 0x16}, "9000"},
      {"current file read", {0x00, 0xB2, 0x01, 0x04, 0x02}, "01029000"},
      {"no file 0017", {0x00, 0xA4, 0x02, 0x0C, 0x02, 0x00, 0x17}, "6A82"},
      {"P1 03", {0x00, 0xA4, 0x03, 0x0C}, "6A86"},
      {"short file 23, Le 4", {0x00, 0xB2, 0x01, 0xBC, 0x04}, "672505019000"},
      {"Le 2 of 4", {0x00, 0xB2, 0x01, 0xBC, 0x02}, "67259000"},
      {"Le 22 of a 4-byte record", {0x00, 0xB2, 0x01, 0xBC, 0x16}, "672505016282"},
      {"Le 00 reads the whole record", {0x00, 0xB2, 0x02, 0xE4, 0x00}, "130002009000"},
      {"record 3 of 2", {0x00, 0xB2, 0x03, 0xE4, 0x21}, "6A83"},
      {"record 0", {0x00, 0xB2, 0x00, 0xE4, 0x21}, "6A83"},
      {"no short file 24", {0x00, 0xB2, 0x01, 0xC4, 0x09}, "6A82"},
      {"P2 without record-number mode", {0x00, 0xB2, 0x01, 0xBD, 0x04}, "6A86"},
  };
  PoweredCard card(smallCard());
  int ns = 0;
  for (const auto& c : cases) {
    const Bytes sent = iBlock(ns, c.apdu);
    const std::string inf = c.inf;
    // The card's own N(S) starts at 0 and moves on with each answer, just as the program's does,
    // so `ns` also gives the answer's PCB. LEN is half the number of hex digits: "672505019000"
    // has 12, so LEN is 06.
    std::string expected = "00" + std::string(ns ? "40" : "00") +
                           HexText(std::string(1, static_cast<char>(inf.size() / 2))) + inf;
    const std::string answer = card.exchange(sent);
    // The last two digits, the LRC, are left out of the comparison. If the card stayed silent,
    // size() - 2 would wrap to a huge count, which substr cuts to what is there, so the case fails
    // on the comparison without throwing.
    EXPECT_EQ(answer.substr(0, answer.size() - 2), expected) << c.name;
    // Error status words travel in ordinary I-blocks, so the sequence number moves on after
    // refused commands too.
    ns ^= 1;
  }
}

// Overrides are keyed by the number of the block received, counted from 1. Only the answer sent is
// replaced: the command still runs on the card, as the third exchange shows. Had block 2 not been
// carried out, file 0016 would still be current and the read would bring 01 02 90 00 instead of
// 6A82.
TEST(SimCard, OverridesReplaceTheAnswerOfBlockNButNotItsEffect) {
  CardImage image = smallCard();
  // These bytes go out as they stand, LRC included: the last one is E8 here, while the same answer
  // made by the card itself, in the third exchange, ends in EA.
  image.responses[1] = {0x00, 0x00, 0x02, 0x6A, 0x82, 0xE8};
  // An empty entry is still an override and means that nothing is sent; having no entry for the
  // block means the normal answer.
  image.responses[2] = {};
  PoweredCard card(image);
  EXPECT_EQ(card.exchange(iBlock(0, {0x00, 0xA4, 0x02, 0x0C, 0x02, 0x00, 0x16})), "0000026A82E8");
  EXPECT_EQ(card.exchange(iBlock(1, {0x00, 0xA4, 0x00, 0x0C})), "") << "silence";
  // Block 1 still selected 0016 and both sequence numbers moved on; block 2 selected the MF.
  EXPECT_EQ(card.exchange(iBlock(0, {0x00, 0xB2, 0x01, 0x04, 0x02})), "0000026A82EA");
}

namespace {

// Cards issued since about 2000: only the newer purse application, records of their own
// lengths, a refused record, answers chained above 8 bytes.
CardImage newerCard() {
  // File 28 holds one record that is nothing but a status word, so reading it brings 6985 and no
  // data. The "exact" rule refuses an Le that differs from the record's length, and with
  // "chainAbove" 8 an answer of more than 8 bytes, status word included, is split into several
  // blocks.
  return parseCardImage(R"({"atr": "3B 02 14 50", "lengthRule": "exact", "chainAbove": 8,
      "files": {"0016": ["01 02"]},
      "applications": {"D2 76 00 00 25 45 50 02 00": {
          "23": ["67 25 05 01 00 12 34 56 78 7D"], "28": [{"sw": "6985"}]}}})");
}

// Lc is 09 and the nine bytes after it are the application's name, the same as the key in
// newerCard(). The old purse's name below differs in one byte, 01 for 02.
const Bytes kSelectNewPurse = {0x00, 0xA4, 0x04, 0x0C, 0x09, 0xD2, 0x76,
                               0x00, 0x00, 0x25, 0x45, 0x50, 0x02, 0x00};
const Bytes kSelectOldPurse = {0x00, 0xA4, 0x04, 0x0C, 0x09, 0xD2, 0x76,
                               0x00, 0x00, 0x25, 0x45, 0x50, 0x01, 0x00};

// Asks the card directly, below the block protocol: no LRC, sequence numbers, line timing or
// chaining. That is why the 12-byte answers of newerCard() come back whole here in spite of its
// "chainAbove" of 8.
std::string apduAnswer(SimCard& card, const Bytes& apdu) {
  const Bytes answer = card.answerApdu(apdu);
  return HexText(std::string(answer.begin(), answer.end()));
}

}  // namespace

TEST(SimCard, ApplicationsLengthRuleAndRefusedRecords) {
  const CardImage image = newerCard();
  SimCard card(image);
  card.reset();
  // One card runs through all the steps, so each depends on the selection left by those before it.
  // The failed SELECT of the old purse must not drop the newer one, which the read after it
  // proves. With the wrong Le of 22, 6C0A names the right length, 10. An SFI of 24 has no file in
  // this purse, hence 6A82.
  const struct {
    const char* name;
    Bytes apdu;
    const char* answer;
  } steps[] = {
      {"no application selected yet", {0x00, 0xB2, 0x01, 0xBC, 0x0A}, "6A82"},
      {"old purse unknown", kSelectOldPurse, "6A82"},
      {"newer purse", kSelectNewPurse, "9000"},
      {"old purse still unknown, newer kept", kSelectOldPurse, "6A82"},
      {"Le is the record's length", {0x00, 0xB2, 0x01, 0xBC, 0x0A}, "67250501001234567 87D9000"},
      {"wrong Le", {0x00, 0xB2, 0x01, 0xBC, 0x16}, "6C0A"},
      {"Le 00 reads the whole record", {0x00, 0xB2, 0x01, 0xBC, 0x00}, "672505010012345678 7D9000"},
      {"refused record", {0x00, 0xB2, 0x01, 0xE4, 0x21}, "6985"},
      {"no such file in the application", {0x00, 0xB2, 0x01, 0xC4, 0x09}, "6A82"},
      {"file 0016 of the master file", {0x00, 0xA4, 0x02, 0x0C, 0x02, 0x00, 0x16}, "9000"},
      {"read of the current file", {0x00, 0xB2, 0x01, 0x04, 0x02}, "01029000"},
      {"the master file leaves the application", {0x00, 0xA4, 0x00, 0x0C}, "9000"},
      {"so its records are gone", {0x00, 0xB2, 0x01, 0xBC, 0x0A}, "6A82"},
  };
  for (const auto& step : steps) {
    std::string expected = step.answer;
    // Spaces in the expected strings are for the reader's eye and are taken out before comparing.
    std::erase(expected, ' ');
    EXPECT_EQ(apduAnswer(card, step.apdu), expected) << step.name;
  }
}

// libchipcard's way through both card generations: the master file, EF_ID by file
// identifier, the purse directory A200, its files by file identifier, each read as the
// current file with Le 00; the short identifiers still work beside it.
TEST(SimCard, SelectsTheMasterFilePurseDirectoryAndEachFileByIdentifier) {
  // Record 1 of the current file, with Le 00 for the whole record, so the same command serves
  // files of different record lengths under either length rule.
  const Bytes readCurrent = {0x00, 0xB2, 0x01, 0x04, 0x00};
  const auto selectEf = [](std::uint8_t hi, std::uint8_t lo) {
    return Bytes{0x00, 0xA4, 0x02, 0x0C, 0x02, hi, lo};
  };
  for (const char* name : {"typical", "newer"}) {
    const CardImage image = test::sampleCard(name);
    // An image with applications keeps the purse's files in the first of them; one without keeps
    // them beside the master file's own. begin() needs at least one application, so an image with
    // an empty "applications" would not do here.
    const Files& purse = image.applications ? image.applications->begin()->second : image.files;
    // Takes the expected answer from the image itself, so the test holds whatever data the sample
    // cards contain. The master file's files are looked up first, then the purse's. `n` counts
    // from 0, while record numbers in the APDU count from 1: record 2 of EF_BLOG is n = 1.
    const auto record = [&](const char* sfi, std::size_t n = 0) {
      const Files& in = image.files.count(sfi) != 0 ? image.files : purse;
      const Bytes& bytes = in.at(sfi).at(n).bytes;
      return HexText(std::string(bytes.begin(), bytes.end())) + "9000";
    };
    SimCard card(image);
    card.reset();
    // P1 says what a SELECT looks for: 00 the master file, 01 a directory, 02 an EF. The steps
    // check that the kinds are not mixed up, with A200 refused as an EF and 0104 refused as a
    // directory. The last step shows where the two generations differ: once back in the master
    // file, short file 24 (P2 C4) is out of reach on the newer card but not on the older one.
    const struct {
      const char* step;
      Bytes apdu;
      std::string answer;
    } steps[] = {
        {"nothing current yet", readCurrent, "6A82"},
        {"master file", {0x00, 0xA4, 0x00, 0x0C}, "9000"},
        {"EF_ID", selectEf(0x00, 0x03), "9000"},
        {"EF_ID read", readCurrent, record("23")},
        // The first-generation image holds the purse's files in the master file too.
        {"amounts in the master file", selectEf(0x01, 0x04), image.applications ? "6A82" : "9000"},
        {"A200 is a directory, not an EF", selectEf(0xA2, 0x00), "6A82"},
        {"purse directory", {0x00, 0xA4, 0x01, 0x0C, 0x02, 0xA2, 0x00}, "9000"},
        {"a directory leaves no current EF", readCurrent, "6A82"},
        {"EF_BETRAG", selectEf(0x01, 0x04), "9000"},
        {"EF_BETRAG read", readCurrent, record("24")},
        {"EF_BOERSE", selectEf(0x01, 0x05), "9000"},
        {"EF_BOERSE read", readCurrent, record("25")},
        {"EF_LLOG", selectEf(0x01, 0x08), "9000"},
        {"EF_LLOG record 1", readCurrent, record("28")},
        {"EF_BLOG", selectEf(0x01, 0x09), "9000"},
        {"EF_BLOG record 2", {0x00, 0xB2, 0x02, 0x04, 0x00}, record("29", 1)},
        {"EF_BLOG by short identifier", {0x00, 0xB2, 0x01, 0xEC, 0x00}, record("29")},
        {"EF_ID by short identifier from the purse", {0x00, 0xB2, 0x01, 0xBC, 0x00}, record("23")},
        {"an EF is no directory", {0x00, 0xA4, 0x01, 0x0C, 0x02, 0x01, 0x04}, "6A82"},
        {"no such file", selectEf(0x01, 0x06), "6A82"},
        {"the master file by its identifier", {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00}, "9000"},
        {"amounts from the master file",
         {0x00, 0xB2, 0x01, 0xC4, 0x00},
         image.applications ? "6A82" : record("24")},
    };
    for (const auto& step : steps) {
      EXPECT_EQ(apduAnswer(card, step.apdu), step.answer) << name << ": " << step.step;
    }
  }
}

// "applications": {} is a card without any: no purse by either name or by A200, while its
// master file's files are still read; absent, the key means the one first-generation purse.
TEST(SimCard, AnEmptyApplicationsKeyIsACardWithoutApplications) {
  // Both images share this text, so the "applications" key is the one thing in which they differ.
  const std::string files = R"("files": {"0016": ["01 02"], "24": ["00 12 34"]})";
  const CardImage none = parseCardImage(R"({"atr": "3B", "applications": {}, )" + files + "}");
  const CardImage absent = parseCardImage(R"({"atr": "3B", )" + files + "}");
  const Bytes selectA200 = {0x00, 0xA4, 0x01, 0x0C, 0x02, 0xA2, 0x00};
  const struct {
    const char* step;
    Bytes apdu;
    const char* withNone;
    const char* withAbsent;
  } steps[] = {
      {"old purse", kSelectOldPurse, "6A82", "9000"},
      {"newer purse", kSelectNewPurse, "6A82", "6A82"},
      {"purse directory", selectA200, "6A82", "9000"},
      {"file 0016", {0x00, 0xA4, 0x02, 0x0C, 0x02, 0x00, 0x16}, "9000", "9000"},
      {"amounts", {0x00, 0xB2, 0x01, 0xC4, 0x03}, "0012349000", "0012349000"},
  };
  // Each step is put to both cards, and each card keeps its own selection, so a SELECT refused by
  // one does not disturb the other.
  SimCard withNone(none);
  SimCard withAbsent(absent);
  withNone.reset();
  withAbsent.reset();
  for (const auto& step : steps) {
    EXPECT_EQ(apduAnswer(withNone, step.apdu), step.withNone) << step.step;
    EXPECT_EQ(apduAnswer(withAbsent, step.apdu), step.withAbsent) << step.step;
  }
}

// The numbers in `wtx` and `resend` count all blocks the card receives, R-blocks as well. Here the
// SELECT is block 1, the read 2, the R-block 3, the first log read 4, the one to be sent again 5
// and its repeat 6.
TEST(SimCard, ChainsLongAnswersAsksForTimeAndForBlocksAgain) {
  CardImage image = newerCard();
  image.wtx[3] = 2;
  image.resend = {5};
  PoweredCard card(image);
  EXPECT_EQ(card.exchange(iBlock(0, kSelectNewPurse)),
            "0000029000"
            "92");
  // 10 record bytes and 90 00: a link of 8 with M, then the rest after the R-block.
  const Bytes readId = {0x00, 0xB2, 0x01, 0xBC, 0x0A};
  // The answer has 12 bytes, more than 8. PCB 60 is N(S) 1 (40) plus the M bit (20), so the
  // program must ask for the rest, the last four bytes, with an R-block.
  EXPECT_EQ(card.exchange(iBlock(1, readId)), "00600867250501001234565E");
  EXPECT_EQ(card.exchange({0x00, 0x80, 0x00, 0x80}), "000004787D900091")
      << "block 3 is the R-block: its answer is no new command, so no extension yet";
  // Block 4 asks for the next command; block 5 is not answered with a link's repeat.
  const Bytes readLog = {0x00, 0xB2, 0x01, 0xE4, 0x21};
  EXPECT_EQ(card.exchange(iBlock(0, readLog)), "0040026985AE");
  // 91 is an R-block with N(R) 1 and error code 1. The card has not taken the command, so it still
  // expects N(S) 1, and the repeat must carry the same sequence number to be accepted.
  EXPECT_EQ(card.exchange(iBlock(1, readLog)), "00910091") << "resend asked, N(R) 1";
  EXPECT_EQ(card.exchange(iBlock(1, readLog)), "0000026985EE");
  // With no link left to send, an R-block brings the last block again. That holds for N(R) 1 here
  // as well as for N(R) 0 in the line-fault test.
  EXPECT_EQ(card.exchange({0x00, 0x90, 0x00, 0x90}), "0000026985EE") << "the latest again";
}

// The card first sends S(WTX request), PCB C3, with the multiplier from `wtx` as its one data
// byte. Its real answer waits until the program has granted the time with PCB E3 and the same
// multiplier. exchange() can't be used for the second part, since it looks just 200 ms ahead.
TEST(SimCard, WaitingTimeRequestThenTheAnswerAfterTheGrantedTime) {
  CardImage image = newerCard();
  image.wtx[1] = 1;
  PoweredCard fresh(image);
  EXPECT_EQ(fresh.exchange(iBlock(0, kSelectNewPurse)), "00C30101C3");
  const Bytes response = {0x00, 0xE3, 0x01, 0x01, 0xE3};
  fresh.reader.write(std::string(response.begin(), response.end()));
  runUntil(fresh.clock, fresh.clock.now() + 1400ms);
  EXPECT_EQ(fresh.reader.waitingInputCount(), 5) << "only the echo before 1.5 s";
  runUntil(fresh.clock, fresh.clock.now() + 200ms);
  // Five characters of echo and the six of 00 00 02 90 00 92. Nothing is read in between, so the
  // count includes both.
  EXPECT_EQ(fresh.reader.waitingInputCount(), 5 + 6);
}

namespace {

// Sends a block and returns, as hex, everything the line then brings: echo and answer.
std::string heard(PoweredCard& card, const Bytes& block) {
  card.reader.write(std::string(block.begin(), block.end()));
  runUntil(card.clock, card.clock.now() + 200ms);
  std::string all;
  for (std::string c; !(c = card.reader.read()).empty();) {
    all += c;
  }
  return HexText(all);
}

}  // namespace

// Bits are numbered through the block from the lowest bit of its first byte: bit n is bit n % 8 of
// byte n / 8. Bit 17 is thus bit 1 of byte 2 and turns LEN 02 into 00. A flipped echo still gets a
// good answer, because the card received the block as it was sent. The R-block shows what lasts: a
// flip made once is gone from the repeated answer, one marked as always is there again.
TEST(SimReader, LineFaultsSpoilWhatCrossesIt) {
  const Bytes selectMf = iBlock(0, {0x00, 0xA4, 0x00, 0x0C});
  const Bytes again = {0x00, 0x80, 0x00, 0x80};  // the R-block asking for the answer again
  const std::string echo = "00000400A4000CAC";
  const std::string answer = "000002900092";
  const std::string spoilt = "010000900092";  // bit 0 (NAD) and bit 17 (LEN) flipped
  const struct {
    const char* name;
    LineFaults line;
    std::string first;   // heard for the SELECT
    std::string second;  // heard for the R-block after it
  } cases[] = {
      {"clean", {}, echo + answer, "00800080" + answer},
      {"answer flipped once",
       {true, {LineFlip{1, {0, 17}}}, {}, {}},
       echo + spoilt,
       "00800080" + answer},
      {"answer flipped always",
       {true, {LineFlip{1, {0, 17}, false, true}}, {}, {}},
       echo + spoilt,
       "00800080" + spoilt},
      {"echo flipped",
       {true, {LineFlip{1, {8}, true}}, {}, {}},
       "00010400A4000CAC" + answer,
       "00800080" + answer},
      {"no echo", {false, {}, {}, {}}, answer, answer},
      {"noise after the echo", {true, {}, {{1, 3}}, {}}, "", "00800080" + answer},
      {"the card not heard", {true, {}, {}, {{1, 100}}}, echo, "00800080" + answer},
  };
  for (const auto& c : cases) {
    CardImage image = smallCard();
    image.line = c.line;
    PoweredCard card(image);
    const std::string first = heard(card, selectMf);
    // An empty `first` marks the noise case, where the values of the three noise characters are
    // not fixed. So the length is checked, 8 + 3 + 6 characters at two hex digits each, and then
    // the echo at the front and the answer at the end.
    if (c.first.empty()) {
      EXPECT_EQ(first.size(), 2 * (8u + 3u + 6u)) << c.name;
      EXPECT_EQ(first.substr(0, 16) + first.substr(first.size() - 12), echo + answer) << c.name;
    } else {
      EXPECT_EQ(first, c.first) << c.name;
    }
    // heard() ran for 200 ms, so the 100 ms in which the card is not heard are over by now and its
    // repeated answer comes through.
    EXPECT_EQ(heard(card, again), c.second) << c.name;
  }
}

// The line's flips as a UART with parity checked sees them: a character with an odd number
// of flipped bits comes marked, one with an even number passes; unchecked, none is marked.
TEST(SimReader, OddFlipsInACharacterComeMarkedWhileParityIsChecked) {
  const Bytes selectMf = iBlock(0, {0x00, 0xA4, 0x00, 0x0C});
  const struct {
    const char* name;
    LineFlip flip;
    bool checked;
    std::vector<int> marked;  // characters after the echo's 8, from 0
  } cases[] = {
      {"one bit in NAD", LineFlip{1, {0}, false, false}, true, {0}},
      {"two bits in SW1", LineFlip{1, {24, 25}, false, false}, true, {}},
      {"three bits in SW1, one in SW2", LineFlip{1, {24, 25, 26, 32}, false, false}, true, {3, 4}},
      {"the same bit of two bytes", LineFlip{1, {8, 16}, false, false}, true, {1, 2}},
      {"one bit of the echo", LineFlip{1, {3}, true, false}, true, {-8}},
      {"not checked", LineFlip{1, {0}, false, false}, false, {}},
  };
  for (const auto& c : cases) {
    CardImage image = smallCard();
    image.line.flips = {c.flip};
    // Set up by hand and not with PoweredCard, whose constructor opens the port before a test
    // could choose the parity check.
    VirtualClock clock;
    SimReader reader(clock, image);
    clock.setNextEvent([&] { return reader.nextEvent(); });
    reader.setParityCheck(c.checked);
    reader.open();
    reader.setRts(true);
    reader.setDtr(true);
    runUntil(clock, clock.now() + 100ms);
    reader.discardInput();
    reader.write(std::string(selectMf.begin(), selectMf.end()));
    runUntil(clock, clock.now() + 200ms);
    std::vector<int> marked;
    // One read takes one character, and lastReadMarked() speaks of that read, so it has to be
    // asked before the next one. `i` counts from the start of the echo; less the block's 8
    // characters, a mark in the echo's first character comes out as -8 and one in the answer's NAD
    // as 0.
    for (int i = 0; !reader.read().empty(); ++i) {
      if (reader.lastReadMarked()) {
        marked.push_back(i - static_cast<int>(selectMf.size()));
      }
    }
    EXPECT_EQ(marked, c.marked) << c.name;
  }
}

// A block the program starts less than 22 etu after the leading edge of the card's last
// character is counted, one started at 22 etu is not; the probes' characters count too.
TEST(SimReader, CountsBlocksStartedInsideTheBlockGuardTime) {
  const Bytes selectMf = iBlock(0, {0x00, 0xA4, 0x00, 0x0C});
  // The guard time runs from the leading edge of the last character, which lies one character time
  // (11 etu) before its end. Counted from the end, 11 of the 22 etu are left: a start at once or 1
  // ns too early is counted, a start exactly on the limit is not.
  for (const Nanos after :
       {Nanos::zero(), kBlockGuardTime - kCharacterTime - 1ns, kBlockGuardTime - kCharacterTime}) {
    PoweredCard card(smallCard());
    card.reader.write(std::string(selectMf.begin(), selectMf.end()));
    // The pause returns when a character arrives, so the loop stops at the instant the 14th does
    // (8 of echo, 6 of answer). The 1 s is just an upper bound for one pause.
    while (card.reader.waitingInputCount() < static_cast<int>(selectMf.size()) + 6) {
      card.clock.pause(card.clock.now() + 1s, -1, false);
    }
    // The card's last character has just come: it ended now.
    runUntil(card.clock, card.clock.now() + after);
    card.reader.write("0");
    runUntil(card.clock, card.clock.now() + 10ms);
    EXPECT_EQ(card.reader.traffic().blocksInsideGuardTime,
              after < kBlockGuardTime - kCharacterTime ? 1 : 0)
        << after.count();
  }
}

// A UART that hands characters on 8 at a time holds the rest until the line is quiet; one
// with a latency timer hands on what came within its burst time.
TEST(SimReader, HandsCharactersOnInChunksOrBursts) {
  const Bytes selectMf = iBlock(0, {0x00, 0xA4, 0x00, 0x0C});
  // In the burst case the first echo character is in after 1.15 ms and its timer runs out at 5.15
  // ms, by when four have come: still 0 after four character times (4.58 ms), 4 after five (5.73
  // ms). Its chunk of 62 is more than the 14 characters of the whole exchange, so the timer alone
  // decides.
  const struct {
    const char* name;
    int chunk;
    Nanos burst;
    std::vector<int> counts;  // waiting after each character time from the write
  } cases[] = {
      // The echo's 8 at once; the card's 6 once its answer (2 ms later) is done.
      {"chunks of 8", 8, 0ns, {0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8, 14}},
      // Each burst 4 ms after its first character: the card's first four, then the rest.
      {"bursts of 4 ms", 62, 4ms, {0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 8, 8, 12, 12}},
  };
  for (const auto& c : cases) {
    PoweredCard card(smallCard());
    // Set once the card is running, so the answer to reset is already out of the way and the
    // counts start from an empty buffer.
    card.reader.handOn(c.chunk, c.burst);
    card.reader.write(std::string(selectMf.begin(), selectMf.end()));
    const Nanos start = card.clock.now();
    std::vector<int> counts;
    for (std::size_t i = 1; i <= c.counts.size(); ++i) {
      runUntil(card.clock, start + kCharacterTime * static_cast<long>(i) + 1ms / 2);
      counts.push_back(card.reader.waitingInputCount());
    }
    EXPECT_EQ(counts, c.counts) << c.name;
  }
}

TEST(CardImage, BadImagesNameTheKeyAndTheValue) {
  // Messages are matched as substrings, so some entries give just the beginning. A key inside
  // another is named by its path, as in "files.23.sw". The very long port number does not fit in
  // 64 bits and must be refused like any other bad value, not cut down to one that happens to fit.
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"atr": "3B", "files": {}, "speed": 9600})", "\"speed\" is not a card-image key: 9600"},
      {R"({"atr": "3G", "files": {}})", "\"atr\" is not hex: \"3G\""},
      {R"({"atr": "3B0", "files": {}})", "\"atr\" has an odd number of hex digits: \"3B0\""},
      {R"({"atr": 59, "files": {}})", "\"atr\" must be a hex string: 59"},
      {R"({"atr": "3B", "files": {}, "present": "yes"})", "\"present\" must be true or false"},
      {R"({"atr": "3B", "files": {}, "port": 5})",
       "\"port\" must be a whole number from 1 to 4: 5"},
      {R"({"atr": "3B", "files": {}, "port": 1.5})", "\"port\" must be a whole number"},
      {R"({"atr": "3B", "files": {}, "port": 2444444444444444444448})", "\"port\" must be a whole"},
      {R"({"atr": "3B", "files": {"23": "67"}})", "\"files.23\" must be an array of records"},
      {R"({"atr": "3B", "files": {"23": ["6x"]}})", "\"files.23\" is not hex: \"6x\""},
      {R"({"atr": "3B", "files": {}, "responses": {"x": ""}})", "\"responses.x\" must be a block"},
      {R"({"files": {}})", "\"atr\" is missing"},
      {R"({"atr": "3B", "files": {"23": [{"sw": "6A"}]}})", "\"files.23\" must be a hex record or"},
      {R"({"atr": "3B", "files": {"23": [{"data": "6A83"}]}})", "\"files.23.sw\" must be a hex"},
      {R"({"atr": "3B", "files": {}, "applications": {"D2X6": {}}})",
       "\"applications.D2X6\" is not hex"},
      {R"({"atr": "3B", "files": {}, "applications": {"D276": []}})",
       "\"applications.D276\" must be an object"},
      {R"({"atr": "3B", "files": {}, "lengthRule": "short"})", "\"lengthRule\" must be"},
      {R"({"atr": "3B", "files": {}, "chainAbove": 0})",
       "\"chainAbove\" must be a whole number from 1"},
      {R"({"atr": "3B", "files": {}, "wtx": {"0": 2}})", "\"wtx.0\" must be a block number"},
      {R"({"atr": "3B", "files": {}, "wtx": {"9": 256}})", "\"wtx.9\" must be a whole number"},
      {R"({"atr": "3B", "files": {}, "resend": 7})", "\"resend\" must be an array"},
      {R"({"atr": "3B",)", "not JSON"},
      {R"({"atr": "3B", "files": {}, "echo": 1})", "\"echo\" must be true or false"},
      {R"({"atr": "3B", "files": {}, "flips": {}})", "\"flips\" must be an array"},
      {R"({"atr": "3B", "files": {}, "flips": [{"block": 0}]})",
       "\"flips.block\" must be a whole number from 1"},
      {R"({"atr": "3B", "files": {}, "flips": [{"bits": [-1]}]})", "\"flips.bits\" must be"},
      {R"({"atr": "3B", "files": {}, "flips": [{"often": true}]})", "\"flips.often\" is not"},
      {R"({"atr": "3B", "files": {}, "noise": {"x": 3}})", "\"noise.x\" must be a block"},
      {R"({"atr": "3B", "files": {}, "silence": {"2": -1}})", "\"silence.2\" must be a whole"},
  };
  for (const auto& c : cases) {
    try {
      parseCardImage(c.json);
      // Reached when parsing did not throw. An exception of another type is not caught here and
      // fails the test through the framework.
      ADD_FAILURE() << c.json << " was accepted";
    } catch (const CardImageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.json << " gave: " << e.what();
    }
  }
}

// The first flip leaves out "echo" and "always", which must then both be false; the second sets
// both. Block numbers are strings in the JSON, as object keys must be, and become integers in the
// maps.
TEST(CardImage, LineFaultKeys) {
  const CardImage image = parseCardImage(R"({"atr": "3B", "files": {}, "echo": false,
      "flips": [{"block": 8, "bits": [3, 17]}, {"block": 2, "bits": [0], "echo": true,
                 "always": true}],
      "noise": {"5": 100000}, "silence": {"7": 10000}})");
  EXPECT_FALSE(image.line.echo);
  EXPECT_EQ(image.line.flips,
            (std::vector<LineFlip>{{8, {3, 17}, false, false}, {2, {0}, true, true}}));
  EXPECT_EQ(image.line.noise, (std::map<int, int>{{5, 100000}}));
  EXPECT_EQ(image.line.silenceMs, (std::map<int, int>{{7, 10000}}));
  EXPECT_EQ(smallCard().line, LineFaults{}) << "a clean line by default";
}

// Loading alone is checked for the whole list; the sizes and delays are checked for "typical". The
// delays are the 10 ms and 2 ms that the timing tests above count on for their own small card.
TEST(CardImage, SampleCardsLoad) {
  for (const char* name : {"typical", "full-logs", "empty-logs", "error-status", "no-card", "newer",
                           "chaining", "purchases-12", "purchases-40"}) {
    EXPECT_NO_THROW(test::sampleCard(name)) << name;
  }
  const CardImage typical = test::sampleCard("typical");
  EXPECT_EQ(typical.files.at("28").size(), 3u);
  EXPECT_EQ(typical.files.at("29").size(), 15u);
  EXPECT_EQ(typical.atrDelayMs, 10);
  EXPECT_EQ(typical.answerDelayMs, 2);
}
