// SPDX-License-Identifier: GPL-2.0-or-later
// Decoding of the card's records into box and cell texts: pure functions, table-driven.
#include "Fields.h"

#include <gtest/gtest.h>

#include "Answers.h"
#include "RecordResponse.h"
#include "TransactionLog.h"

using namespace borvista;

namespace {

using test::response;

std::string textOf(const std::vector<std::pair<ValueBox, std::string>>& boxes, ValueBox box) {
  for (const auto& [b, text] : boxes) {
    if (b == box) {
      return text;
    }
  }
  // Differs from the empty string, so a box missing from the list cannot pass for a box that is
  // there but blank.
  return "<not set>";
}

// 22 record bytes, of which bytes 5 to 9 are the card number. The truncation test takes its number
// of passes from the length of this answer.
const std::string kId = response(
    "672505010012345678"
    "7D"
    "0712"
    "040315"
    "0280"
    "455552"
    "01"
    "11");
// The card type 00, four bytes of bank code, five of account number and 17 zero bytes make 27
// record bytes.
const std::string kPurse = response(
    "00"
    "25050180"
    "0001234567" +
    std::string(34, '0'));
// Three amounts of three BCD bytes each: the balance, the highest balance and the highest single
// transaction.
const std::string kAmount = response(
    "001234"
    "020000"
    "020000");

}  // namespace

// Positions count characters, not bytes of the record. A cut that runs over the end keeps what is
// there (start 5, length 4 gives EF), and one that starts just past the end is empty.
TEST(Cut, OneBasedAndShortAtTheEnd) {
  const struct {
    const char* text;
    std::size_t start, length;
    const char* cut;
  } cases[] = {{"ABCDEF", 1, 2, "AB"}, {"ABCDEF", 5, 4, "EF"}, {"ABCDEF", 6, 1, "F"},
               {"ABCDEF", 7, 2, ""},   {"", 1, 2, ""},         {"ABCDEF", 3, 0, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(Cut(c.text, c.start, c.length), c.cut) << c.text << " " << c.start;
  }
}

// A blank counts as the digit 0 in its place: a blank before 7 gives 7, while a blank after it
// gives 7 * 16 = 112. Letters count the same in either case.
TEST(HexPairToByte, DigitsLettersAndBlanks) {
  const struct {
    const char* pair;
    int value;
  } cases[] = {{"4A", 74}, {"4a", 74},  {" 7", 7},   {"7 ", 112}, {"  ", 0},
               {"00", 0},  {"FF", 255}, {"ff", 255}, {"09", 9},   {"A0", 160}};
  for (const auto& c : cases) {
    EXPECT_EQ(HexPairToByte(c.pair), c.value) << '"' << c.pair << '"';
  }
}

// Comparing the whole list pins the order and the number of the boxes as well as their texts.
// Dates are turned round from the card's year-first order: 04 03 15 becomes 15.03.04, and 07 12
// becomes 12/07.
TEST(ValueBoxes, AFullRecordOfEachKindInFillingOrder) {
  const auto boxes = ValueBoxTexts(kId, kPurse, kAmount);
  const std::vector<std::pair<ValueBox, std::string>> expected = {
      {ValueBox::CardNumber, "0012345678"}, {ValueBox::PurseBankCode, "25050180"},
      {ValueBox::ShortBankCode, "250501"},  {ValueBox::PurseAccount, "0001234567"},
      {ValueBox::CardType, "Börsenkarte"},  {ValueBox::Activated, "15.03.04"},
      {ValueBox::ValidUntil, "12/07"},      {ValueBox::Balance, "12,34"},
      {ValueBox::CountryCode, "0280"},      {ValueBox::Currency, "EUR/01"},
      {ValueBox::MaxBalance, "200,00"},     {ValueBox::MaxTransaction, "200,00"}};
  EXPECT_EQ(boxes, expected);
}

// Leading zeros go from the part before the comma, even the last one, so 00 00 50 shows as ,50
// with no digit in front.
TEST(ValueBoxes, AmountsCardTypesDatesAndCurrency) {
  const struct {
    const char* bytes;
    const char* text;
  } amounts[] = {{"000000", ",00"},
                 {"000050", ",50"},
                 {"001234", "12,34"},
                 {"012345", "123,45"},
                 {"100000", "1000,00"}};
  for (const auto& a : amounts) {
    // The same three bytes fill all three places of the record, so one table row checks three
    // boxes.
    const std::string amount = response(std::string(a.bytes) + a.bytes + a.bytes);
    const auto boxes = ValueBoxTexts("", "", amount);
    for (ValueBox box : {ValueBox::Balance, ValueBox::MaxBalance, ValueBox::MaxTransaction}) {
      EXPECT_EQ(textOf(boxes, box), a.text) << a.bytes;
    }
  }
  // Just 00 and FF have a name here; the other codes show as their two hex digits.
  const struct {
    const char* code;
    const char* text;
  } types[] = {{"00", "Börsenkarte"}, {"FF", "Wertkarte"}, {"01", "01"}, {"F0", "F0"}};
  for (const auto& t : types) {
    EXPECT_EQ(textOf(ValueBoxTexts("", response(t.code), ""), ValueBox::CardType), t.text);
  }
  // ID record bytes 11 to 15 hold 99 12 97 03 15; bytes 18 to 21 hold 45 55 52 02.
  const std::string id = response(
      "67"
      "250501"
      "0012345678"
      "7D"
      "9912"
      "970315"
      "0280"
      "455552"
      "02"
      "11");
  const auto boxes = ValueBoxTexts(id, "", "");
  EXPECT_EQ(textOf(boxes, ValueBox::ValidUntil), "12/99");
  EXPECT_EQ(textOf(boxes, ValueBox::Activated), "15.03.97");
  EXPECT_EQ(textOf(boxes, ValueBox::Currency), "EUR/02");
  // A currency byte above 0x7F is its Latin-1 character.
  const std::string marks = response(std::string(34, '0') +
                                     "444DA4"
                                     "01");
  // 17 zero bytes come first, which puts 44 4D A4 at bytes 18 to 20 and the factor 01 at byte 21.
  EXPECT_EQ(textOf(ValueBoxTexts(marks, "", ""), ValueBox::Currency), "DM¤/01");
}

// A refusal and a missing answer look different in the boxes: a refusal blanks a box wholly, while
// an empty answer leaves the separators of its layout standing between empty cuts.
TEST(ValueBoxes, StatusWordAloneAndNoAnswerAtAll) {
  // A refused record leaves its boxes empty, separators and all; the others still show.
  const std::string status = "0000026A82EA";
  for (const auto& [box, text] : ValueBoxTexts(status, status, status)) {
    EXPECT_EQ(text, "") << boxName(box);
  }
  // 6985 refuses the amount record alone, so the boxes filled from the other two records must keep
  // their texts.
  const auto amountRefused = ValueBoxTexts(kId, kPurse, "0000026985CE");
  EXPECT_EQ(textOf(amountRefused, ValueBox::Balance), "");
  EXPECT_EQ(textOf(amountRefused, ValueBox::MaxBalance), "");
  EXPECT_EQ(textOf(amountRefused, ValueBox::CardNumber), "0012345678");
  EXPECT_EQ(textOf(amountRefused, ValueBox::PurseBankCode), "25050180");
  // 90 00 alone is no refusal: the cuts hold what they hold.
  EXPECT_EQ(textOf(ValueBoxTexts("", "00000290009200", ""), ValueBox::CardType), "90");

  const auto none = ValueBoxTexts("", "", "");
  for (const auto& [box, text] : none) {
    // What is left of each layout when its cuts are empty: two dots for a full date, a slash for
    // month and year or for currency and factor, a comma for an amount.
    const std::string separators =
        box == ValueBox::Activated    ? ".."
        : box == ValueBox::ValidUntil ? "/"
        : box == ValueBox::Currency   ? "/"
        : box == ValueBox::Balance || box == ValueBox::MaxBalance || box == ValueBox::MaxTransaction
            ? ","
            : "";
    EXPECT_EQ(text, separators) << boxName(box);
  }
}

// n counts characters, so cuts fall in the header, between bytes and in the middle of a hex pair.
// The amount answer is shorter than the ID answer and comes whole in the later passes, since
// substr stops at the end of the text.
TEST(ValueBoxes, EveryTruncatedResponseStillDecodes) {
  for (std::size_t n = 0; n <= kId.size(); ++n) {
    const auto boxes = ValueBoxTexts(kId.substr(0, n), kPurse.substr(0, n), kAmount.substr(0, n));
    // The list keeps its twelve boxes however little was read.
    ASSERT_EQ(boxes.size(), 12u);
    EXPECT_EQ(textOf(boxes, ValueBox::Activated).size() >= 2, true) << n;
    EXPECT_NE(textOf(boxes, ValueBox::Balance).find(','), std::string::npos) << n;
  }
}

// It takes four hex digits or nothing: 001A is 16 + 10 = 26, and a shorter text gives 0. Unlike in
// HexPairToByte a blank is no digit here, or 00 1 would read as 1.
TEST(CounterReading, SixteenBitBinaryFromFourHexDigits) {
  const struct {
    const char* digits;
    int value;
  } cases[] = {{"0012", 18}, {"001A", 26}, {"00A1", 161},   {"0000", 0},   {"0001", 1},
               {"000A", 10}, {"0010", 16}, {"FFFF", 65535}, {"0100", 256}, {"", 0},
               {"83E", 0},   {"EA", 0},    {"00 1", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(CounterReading(c.digits), c.value) << '"' << c.digits << '"';
  }
}

// The result is the smaller of the two numbers: a counter of 10 with room for 3 records gives 3.
// 65535 is the highest value that CounterReading returns for four digits.
TEST(RecordCount, CounterUpToTheCap) {
  const struct {
    int counter, cap, count;
  } cases[] = {{0, 3, 0},    {1, 3, 1},    {2, 3, 2},      {3, 3, 3},    {10, 3, 3},
               {0, 15, 0},   {1, 15, 1},   {2, 15, 2},     {14, 15, 14}, {15, 15, 15},
               {99, 15, 15}, {12, 15, 12}, {65535, 15, 15}};
  for (const auto& c : cases) {
    EXPECT_EQ(RecordCount(c.counter, c.cap), c.count) << c.counter << " cap " << c.cap;
  }
}

// The third header byte, LEN, counts the record and its two status bytes: LEN 4 with ABCD 9000 is
// a 2-byte record. A status word counts only when the answer is complete up to its LRC, whose
// value is not compared: 00 passes where the XOR of the bytes would be F2.
TEST(Answers, StatusWordRefusalAndRecordLength) {
  const struct {
    const char* name;
    const char* text;
    const char* sw;  // "" when there is none
    // True needs a whole status word. 9000 is no refusal even alone, 6282 is one only without
    // data, and 6F00 or 6A82 is one even with data before it.
    bool refusal;
    // LEN less 2, taken from the header even when the answer is cut short. LEN 0 and 1 must give
    // 0, as the unsigned subtraction would wrap to a huge length.
    std::size_t recordLength;
  } cases[] = {
      {"done alone", "000002900092", "9000", false, 0},
      {"refused", "0000026A82EA", "6A82", true, 0},
      {"wrong length", "0000026C24", "", false, 0},  // its LRC did not come
      {"wrong length whole", "0000026C2448", "6C24", true, 0},
      {"record and 90 00", "000004ABCD900000", "9000", false, 2},
      {"shorter record", "000004ABCD628200", "6282", false, 2},
      // Data with a status word that does not give it: the record was refused.
      {"record and 6F 00", "000004ABCD6F0000", "6F00", true, 2},
      {"record and 6A 82", "000004ABCD6A8200", "6A82", true, 2},
      {"62 82 alone", "0000026282E0", "6282", true, 0},
      {"cut short", "000004ABCD90", "", false, 2},
      {"no answer", "", "", false, 0},
      {"LEN 0", "00000000", "", false, 0},
      {"LEN 1", "0000019000", "", false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusWord(c.text).value_or(""), c.sw) << c.name;
    EXPECT_EQ(IsRefusal(c.text), c.refusal) << c.name;
    EXPECT_EQ(RecordLength(c.text), c.recordLength) << c.name;
  }
}

// The columns do not follow the order of the bytes: the number comes before the status, and the
// date before the terminal. Amounts keep their leading zeros here, 0010,00, unlike those in the
// value boxes.
TEST(LogRows, LoadAndPurchaseRecordsInColumnOrder) {
  // Load record: status 13, number 0002, 10,00 loaded to 20,35, terminal, trace, 15.03.1997.
  const std::string load = response(
      "13"
      "0002"
      "00"
      "001000"
      "002035"
      "002501"
      "0000000012345601"
      "000207"
      "1997"
      "03"
      "15"
      "14"
      "05"
      "09"
      "0000");
  EXPECT_EQ(LogRowTexts(LogGrid::Load, load),
            (std::vector<std::string>{"0002", "Laden", "0010,00", "0020,35", "15.03.1997/14:05:09",
                                      "0000000012345601", "000207"}));
  // 37 bytes with the year in two of them, 30 and 31. The total stands at bytes 27 to 29, behind
  // the merchant's card and the two sequence numbers, and bytes 4 and 5 (0003) appear in no
  // column.
  const std::string purchase = response(
      "51"
      "0005"
      "0003"
      "000521"
      "67280000105500000042"
      "00000411"
      "00000008"
      "001234"
      "2005"
      "02"
      "14"
      "19"
      "05"
      "55"
      "01");
  // Eight columns against the seven of a load. The sequence numbers show as their hex digits,
  // while DecodeCard gives 00000411 as the number 1041.
  EXPECT_EQ(
      LogRowTexts(LogGrid::Purchase, purchase),
      (std::vector<std::string>{"0005", "Abbuchen", "0005,21", "0012,34", "14.02.2005/19:05:55",
                                "67280000105500000042", "00000411", "00000008"}));
}

// The kind in column 1 depends on the first byte alone, so a record of one byte is enough to test
// it, and a code without a name shows as its digits.
TEST(LogRows, StatusRuleAndShortRecords) {
  const struct {
    const char* code;
    const char* text;
  } rules[] = {{"11", "Laden"},      {"13", "Laden"}, {"51", "Abbuchen"},
               {"00", "Rückbuchen"}, {"52", "52"},    {"71", "71"}};
  for (const auto& r : rules) {
    EXPECT_EQ(LogRowTexts(LogGrid::Load, response(r.code))[1], r.text) << r.code;
  }
  // A log row does not go blank on a refusal as the value boxes do. The cuts take what follows the
  // header: 6A lands in the status column, and 83 with the LRC EB in the number column.
  EXPECT_EQ(LogRowTexts(LogGrid::Purchase, "0000026A83EB"),
            (std::vector<std::string>{"83EB", "6A", ",", ",", "../::", "", "", ""}));
  // With no answer at all only the separators of the amounts and of the date and time remain.
  EXPECT_EQ(LogRowTexts(LogGrid::Load, ""),
            (std::vector<std::string>{"", "", ",", ",", "../::", "", ""}));
}

TEST(LogRows, ShortPurchaseRecordsHoldTheDateAsTwoDigitYear) {
  // 36 record bytes: bytes 30-32 YY MM DD, 33-35 hh mm ss, byte 36 not shown.
  const auto purchase = [](const char* yy) {
    // One byte of year instead of two makes this record 36 bytes long, one less than the purchase
    // above. Everything up to the total at byte 29 keeps its place; the date and time after it
    // move.
    return response(std::string("51") + "0002" + "0002" + "000140" + "67300501000000002002" +
                    "00000033" + "00000004" + "004560" + yy + "1201" + "180230" + "00");
  };
  // Years 90 to 99 belong to the 1900s and 00 to 89 to the 2000s. A pair with a hex letter gets 20
  // in front and shows as it is, so 9A becomes 209A.
  const struct {
    const char* yy;
    const char* date;
  } cases[] = {{"00", "01.12.2000/18:02:30"}, {"89", "01.12.2089/18:02:30"},
               {"90", "01.12.1990/18:02:30"}, {"99", "01.12.1999/18:02:30"},
               {"9A", "01.12.209A/18:02:30"}, {"A5", "01.12.20A5/18:02:30"}};
  for (const auto& c : cases) {
    const std::string record = purchase(c.yy);
    // Makes sure that the record has the short form before the row is judged; with another length
    // the date check would say nothing about this layout.
    ASSERT_EQ(RecordLength(record), 36u);
    const std::vector<std::string> row = LogRowTexts(LogGrid::Purchase, record);
    EXPECT_EQ(row[4], c.date) << c.yy;
    EXPECT_EQ(row[2], "0001,40") << c.yy;
    EXPECT_EQ(row[3], "0045,60") << c.yy;
  }
  // The same bytes in a load record keep the load layout.
  EXPECT_EQ(LogRowTexts(LogGrid::Load, purchase("00"))[4].size(), 19u);
}
