// SPDX-License-Identifier: GPL-2.0-or-later
// The card's records typed for programs: amounts scaled by the currency factor, dates and
// counters read in their own base, unreadable fields as nothing, refused records as empty.
#include <gtest/gtest.h>

#include "CardData.h"
#include "RecordResponse.h"

using namespace borvista;

namespace {

using test::response;

// The header 00 00 02 announces two bytes, and they are the status word 6A82, so no record stands
// before it. The last pair holds the place of the LRC.
const std::string kRefused = "0000026A8200";

// The ID record of card A with its validity dates, currency and factor replaced.
std::string idRecord(const std::string& until, const std::string& since,
                     const std::string& currency, const std::string& factor) {
  // The fixed head is 10 bytes, which puts until (YYMM) at bytes 11-12, since (YYMMDD) at 13-15,
  // currency at 18-20 and factor at 21 of a 22-byte record. The arguments must keep their 4, 6, 6
  // and 2 hex digits, or every later field moves.
  return response("67250501001234567807" + until + since + "0280" + currency + factor + "11");
}

// A fresh copy for each call, so a test can replace one record and leave the others as they are.
// The purchase is the 37-byte form with a four-digit year; the load record has 33 bytes.
PurseRecords cardA() {
  return {idRecord("0712", "040315", "455552", "01"),
          response("00250501800001234567" + std::string(34, '0')),
          response("001234020000020000"),
          {response("130002000010000020350025010000000012345601000207200502030900000004")},
          {response("51000500030005216728000010550000004200000411000000080012342005021419055501")}};
}

}  // namespace

TEST(DecodeCard, TypesEveryFieldOfAReadCard) {
  const CardData c = DecodeCard(cardA());
  EXPECT_EQ(c.cardNumber, "0012345678");
  EXPECT_EQ(c.shortBankCode, "250501");
  EXPECT_EQ(c.purseBankCode, "25050180");
  EXPECT_EQ(c.purseAccount, "0001234567");
  EXPECT_EQ(c.cardType, "purse");
  EXPECT_EQ(c.activated, "2004-03-15");
  EXPECT_EQ(c.validUntil, "2007-12");
  // The bytes 02 80 are read as decimal digits; read as binary they would give 640.
  EXPECT_EQ(c.country, 280);
  EXPECT_EQ(c.currency, "EUR");
  EXPECT_EQ(c.balance, 1234);
  EXPECT_EQ(c.maxBalance, 20000);
  EXPECT_EQ(c.rawAmount, "001234020000020000");
  // ASSERT rather than EXPECT, because the next line takes a reference to element 0, which an
  // empty list does not have.
  ASSERT_EQ(c.loads.size(), 1u);
  const LogEntry& load = c.loads[0];
  EXPECT_EQ(load.number, 2);
  EXPECT_EQ(load.kind, "load");
  EXPECT_EQ(load.amount, 1000);
  EXPECT_EQ(load.total, 2035);
  EXPECT_EQ(load.dateTime, "2005-02-03T09:00:00");
  EXPECT_EQ(load.terminalSequence, 207);  // BCD
  ASSERT_EQ(c.purchases.size(), 1u);
  const LogEntry& purchase = c.purchases[0];
  EXPECT_EQ(purchase.kind, "purchase");
  EXPECT_EQ(purchase.amount, 521);
  EXPECT_EQ(purchase.total, 1234);
  EXPECT_EQ(purchase.merchantCard, "67280000105500000042");
  EXPECT_EQ(purchase.merchantSequence, 0x411);  // binary: 1041, not 411
  EXPECT_EQ(purchase.sumSequence, 8);
  EXPECT_EQ(purchase.dateTime, "2005-02-14T19:05:55");
}

// Each accepted factor has exactly one bit set, and bit n stands for 10 to the power n: 08 is bit
// 3, so 1234 becomes 1234000. No bit (00), two bits (03) and bit 6 (40) leave the amount without a
// value.
TEST(DecodeCard, TheCurrencyFactorScalesEveryAmount) {
  const struct {
    const char* factor;
    // Six BCD digits at factor 20 can reach 99999900000, which does not fit in 32 bits.
    std::optional<std::int64_t> balance;  // of the BCD amount 00 12 34
  } cases[] = {
      {"01", 1234},         {"02", 12340},        {"04", 123400},
      {"08", 1234000},      {"10", 12340000},     {"20", 123400000},
      {"00", std::nullopt}, {"03", std::nullopt}, {"40", std::nullopt},
  };
  for (const auto& c : cases) {
    PurseRecords records = cardA();
    records.id = idRecord("0712", "040315", "455552", c.factor);
    const CardData card = DecodeCard(records);
    EXPECT_EQ(card.balance, c.balance) << c.factor;
    // The factor stands in the ID record alone, yet it must scale the log entries too. Dividing
    // the expected balance by 1234 gives back the multiplier: 12340 / 1234 * 1000 = 10000 for the
    // load of 1000.
    EXPECT_EQ(card.loads[0].amount,
              c.balance ? std::optional(*c.balance / 1234 * 1000) : std::nullopt)
        << c.factor;
  }
}

// Each field is judged by itself: a bad activation date leaves the validity date standing, as the
// 30 February row shows. Two-digit years get their century here, 97 becoming 1997 and 04 becoming
// 2004, and the leap day is checked against that full year.
TEST(DecodeCard, DatesAndCurrencyOnlyWhenTheyReadAsSuch) {
  const struct {
    const char* name;
    const char* until;
    const char* since;
    const char* currency;
    // No value means that the bytes did not read as a date or as letters. Trailing blanks are
    // dropped from a currency, so 45 20 20 gives E.
    std::optional<std::string> validUntil, activated, letters;
  } cases[] = {
      {"1990s", "9912", "970315", "44454D", "1999-12", "1997-03-15", "DEM"},
      {"month 13", "0713", "041315", "455552", std::nullopt, std::nullopt, "EUR"},
      {"day 00, hex digit", "0A12", "040300", "455552", std::nullopt, std::nullopt, "EUR"},
      {"30 February", "0712", "050230", "455552", "2007-12", std::nullopt, "EUR"},
      {"31 April", "0712", "040431", "455552", "2007-12", std::nullopt, "EUR"},
      {"29 February of a leap year", "0712", "040229", "455552", "2007-12", "2004-02-29", "EUR"},
      {"29 February of a common year", "0712", "030229", "455552", "2007-12", std::nullopt, "EUR"},
      {"blank-filled, not letters", "0712", "040315", "452020", "2007-12", "2004-03-15", "E"},
      {"no letters", "0712", "040315", "0A0B0C", "2007-12", "2004-03-15", std::nullopt},
  };
  for (const auto& c : cases) {
    PurseRecords records = cardA();
    records.id = idRecord(c.until, c.since, c.currency, "01");
    const CardData card = DecodeCard(records);
    EXPECT_EQ(card.validUntil, c.validUntil) << c.name;
    EXPECT_EQ(card.activated, c.activated) << c.name;
    EXPECT_EQ(card.currency, c.letters) << c.name;
  }
}

// One bad record or field must not spoil its neighbours. A refused purse record gives no raw
// record and no card type, but its bank code is an empty string, not an absent value.
TEST(DecodeCard, RefusedRecordsAndUnreadableFieldsGiveNothing) {
  PurseRecords records = cardA();
  records.purse = kRefused;
  records.amount = response("0012A4");  // cut short (no status word read as digits), a hex digit
  records.purchases = {kRefused,
                       // 36 bytes: the date as YYMMDD; the time 25:00:00 is none
                       response("5100020002000140673005010000000020020000003300000004004560"
                                "00120125023000")};
  const CardData card = DecodeCard(records);
  EXPECT_EQ(card.rawPurse, std::nullopt);
  EXPECT_EQ(card.purseBankCode, "");
  EXPECT_EQ(card.cardType, std::nullopt);
  EXPECT_EQ(card.balance, std::nullopt);
  EXPECT_EQ(card.maxBalance, std::nullopt);
  // Two answers went in and one entry comes out: the refused one is dropped, not kept as a blank
  // entry.
  ASSERT_EQ(card.purchases.size(), 1u);
  EXPECT_EQ(card.purchases[0].amount, 140);
  EXPECT_EQ(card.purchases[0].total, 4560);
  // The date part is valid, but hour 25 voids the whole date and time, while the amounts above
  // still decode.
  EXPECT_EQ(card.purchases[0].dateTime, std::nullopt);
  // Six hex digits of header and 32 bytes of two digits each come before byte 33, the hour.
  // Changing 25 to 18 there is enough to make the whole date and time readable.
  records.purchases.back().replace(6 + 2 * 32, 2, "18");  // hour 18
  EXPECT_EQ(DecodeCard(records).purchases.back().dateTime, "2000-12-01T18:02:30");
}

// The chip's identity and its operating system's version stand only in the newer cards' ID
// record of 24 bytes, whose byte 23 is a filler 00 (as GnuPG's scdaemon reads them).
TEST(DecodeCard, ChipAndOperatingSystemOnlyFromANewerIdRecord) {
  const struct {
    const char* name;
    std::string tail;  // the ID record's bytes after the currency factor
    std::optional<int> chipId, osVersion;
  } cases[] = {
      {"24 bytes: chip 0D, filler, OS 02", "0D0002", 0x0D, 0x02},
      {"25 bytes: the first 24 count", "0D000299", 0x0D, 0x02},
      {"22 bytes (the first generation, or the newer record cut to Le 22)", "0D", {}, {}},
      {"23 bytes", "0D00", {}, {}},
      {"24 bytes whose byte 23 is no filler", "0D0102", {}, {}},
  };
  for (const auto& c : cases) {
    PurseRecords records = cardA();
    // The fixed part ends with the factor 01 as byte 21, split over two literals, so the tail
    // starts at byte 22. A tail of 0D0002 thus makes 24 bytes: chip 0D, filler 00, version 02.
    records.id = response(
        "67250501001234567807071204031502804555520"
        "1" +
        c.tail);
    const CardData card = DecodeCard(records);
    EXPECT_EQ(card.chipId, c.chipId) << c.name;
    EXPECT_EQ(card.osVersion, c.osVersion) << c.name;
    // A tail that gives no chip or version must not cost the fields before it.
    EXPECT_EQ(card.currency, "EUR") << c.name;
  }
  PurseRecords refused = cardA();
  refused.id = kRefused;
  EXPECT_EQ(DecodeCard(refused).chipId, std::nullopt);
}

// The amount counts cents and is padded to at least one digit before the separator, so 5 gives
// 0,05. The sign goes in front of the padded number.
TEST(DecimalAmount, PointBeforeTheCents) {
  EXPECT_EQ(DecimalAmount(1234, '.'), "12.34");
  EXPECT_EQ(DecimalAmount(5, ','), "0,05");
  EXPECT_EQ(DecimalAmount(-120, '.'), "-1.20");
  EXPECT_EQ(DecimalAmount(0, '.'), "0.00");
}
