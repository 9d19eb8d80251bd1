// SPDX-License-Identifier: GPL-2.0-or-later
#include "CardData.h"

#include <cctype>

#include "Answers.h"
#include "Fields.h"

namespace borvista {

namespace {

// The bytes of a record the card delivered, as hex text; nothing for a refusal or an answer
// without a status word.
std::optional<std::string> recordBytes(std::string_view record) {
  if (!StatusWord(record) || IsRefusal(record)) {
    return std::nullopt;
  }
  return Cut(record, 7, 2 * RecordLength(record));
}

// The answer up to the end of its record bytes, so that no field reaches the status word.
std::string recordOnly(std::string_view record) {
  return std::string(record.substr(0, 6 + 2 * RecordLength(record)));
}

// A field of exactly `length` characters, or nothing where the record is shorter.
std::optional<std::string> whole(std::string_view record, std::size_t start, std::size_t length) {
  std::string field = Cut(record, start, length);
  if (field.size() != length) {
    return std::nullopt;
  }
  return field;
}

std::string digitsOrEmpty(std::string_view record, std::size_t start, std::size_t length) {
  return whole(record, start, length).value_or("");
}

std::optional<std::int64_t> decimalField(std::string_view record, std::size_t start,
                                         std::size_t length) {
  const auto field = whole(record, start, length);
  return field ? DecimalDigits(*field) : std::nullopt;
}

// A binary number from its hex digits.
std::optional<std::int64_t> binaryField(std::string_view record, std::size_t start,
                                        std::size_t length) {
  const auto field = whole(record, start, length);
  if (!field) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (char c : *field) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
      return std::nullopt;
    }
    value = value * 16 + HexPairToByte(std::string{'0', c});
  }
  return value;
}

// Minor units per unit of the card's amounts, from the currency factor byte: 01 = 10^-2,
// 02 = 10^-1, 04 = 10^0, ... 20 = 10^3 of the currency; nothing for any other byte.
std::optional<std::int64_t> minorUnitsPerStep(std::optional<int> factor) {
  std::int64_t units = 1;
  for (int bit = 0x01; bit <= 0x20; bit <<= 1, units *= 10) {
    if (factor == bit) {
      return units;
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> scaled(std::optional<std::int64_t> amount,
                                   std::optional<std::int64_t> perStep) {
  if (!amount || !perStep) {
    return std::nullopt;
  }
  return *amount * *perStep;
}

std::string twoDigits(std::int64_t n) {
  return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

// The four-digit year of a two-digit one: 90 to 99 lie in the 1900s, the rest in the 2000s.
std::int64_t fullYear(std::int64_t yy) { return yy >= 90 ? 1900 + yy : 2000 + yy; }

std::int64_t daysInMonth(std::int64_t year, std::int64_t month) {
  static constexpr std::int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "YYYY-MM" or "YYYY-MM-DD" when each part is a calendar value (no 30 February); nothing
// otherwise.
std::optional<std::string> isoDate(std::optional<std::int64_t> year,
                                   std::optional<std::int64_t> month,
                                   std::optional<std::int64_t> day = std::int64_t{-1}) {
  if (!year || !month || !day || *month < 1 || *month > 12 || *day == 0 ||
      *day > daysInMonth(*year, *month)) {
    return std::nullopt;
  }
  std::string text = std::to_string(*year) + "-" + twoDigits(*month);
  return *day < 0 ? text : text + "-" + twoDigits(*day);
}

// "YYYY-MM-DDThh:mm:ss" from a year and five BCD pairs starting at `start`.
std::optional<std::string> isoDateTime(std::optional<std::int64_t> year, std::string_view record,
                                       std::size_t start) {
  const auto date =
      isoDate(year, decimalField(record, start, 2), decimalField(record, start + 2, 2));
  const auto h = decimalField(record, start + 4, 2);
  const auto m = decimalField(record, start + 6, 2);
  const auto s = decimalField(record, start + 8, 2);
  if (!date || !h || !m || !s || *h > 23 || *m > 59 || *s > 59) {
    return std::nullopt;
  }
  return *date + "T" + twoDigits(*h) + ":" + twoDigits(*m) + ":" + twoDigits(*s);
}

// The transaction the status byte's three high bits name (000 load ... 011 refund).
std::optional<std::string> kindOf(int status) {
  static constexpr const char* kKinds[] = {"load", "unload", "purchase", "refund"};
  const int command = status >> 5;
  if (status == 0 || command > 3) {
    return std::nullopt;
  }
  return kKinds[command];
}

// Three currency letters, blanks at the end dropped; nothing for anything but letters.
std::optional<std::string> currencyLetters(std::string_view id) {
  const auto field = whole(id, 41, 6);
  if (!field) {
    return std::nullopt;
  }
  std::string letters;
  for (std::size_t i = 0; i < 6; i += 2) {
    letters += static_cast<char>(HexPairToByte(field->substr(i, 2)));
  }
  letters.erase(letters.find_last_not_of(' ') + 1);
  for (char c : letters) {
    if (c < 'A' || c > 'Z') {
      return std::nullopt;
    }
  }
  return letters.empty() ? std::nullopt : std::optional(letters);
}

// The ID record of the newer cards: the first generation's 22 bytes, then the chip's
// identity, a filler 00 and the operating system's version.
constexpr std::size_t kNewerIdRecord = 24;

// Purchase records of 36 bytes hold a two-digit year.
constexpr std::size_t kShortPurchaseRecord = 36;

LogEntry logEntry(bool load, std::string_view record, std::optional<std::int64_t> perStep) {
  LogEntry e;
  e.number = static_cast<int>(binaryField(record, 9, 4).value_or(0));
  e.status = static_cast<int>(binaryField(record, 7, 2).value_or(0));
  e.kind = kindOf(e.status);
  e.raw = Cut(record, 7, record.size());
  if (load) {
    e.amount = scaled(decimalField(record, 15, 6), perStep);
    e.total = scaled(decimalField(record, 21, 6), perStep);
    e.terminalId = digitsOrEmpty(record, 33, 16);
    e.terminalSequence = decimalField(record, 49, 6);
    e.dateTime = isoDateTime(decimalField(record, 55, 4), record, 59);
  } else {
    e.amount = scaled(decimalField(record, 17, 6), perStep);
    e.merchantCard = digitsOrEmpty(record, 23, 20);
    e.merchantSequence = binaryField(record, 43, 8);
    e.sumSequence = binaryField(record, 51, 8);
    e.total = scaled(decimalField(record, 59, 6), perStep);
    if (RecordLength(record) == kShortPurchaseRecord) {
      const auto yy = decimalField(record, 65, 2);
      e.dateTime = isoDateTime(yy ? std::optional(fullYear(*yy)) : std::nullopt, record, 67);
    } else {
      e.dateTime = isoDateTime(decimalField(record, 65, 4), record, 69);
    }
  }
  return e;
}

std::vector<LogEntry> logEntries(bool load, const std::vector<std::string>& records,
                                 std::optional<std::int64_t> perStep) {
  std::vector<LogEntry> entries;
  for (const std::string& record : records) {
    if (recordBytes(record)) {
      entries.push_back(logEntry(load, recordOnly(record), perStep));
    }
  }
  return entries;
}

}  // namespace

std::optional<std::int64_t> DecimalDigits(std::string_view digits) {
  if (digits.empty()) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string DecimalAmount(std::int64_t minorUnits, char point) {
  const std::int64_t magnitude = minorUnits < 0 ? -minorUnits : minorUnits;
  // Appended piece by piece: GCC 12 at -O3 misreads a chain of + starting at a literal as an
  // overlapping copy (-Wrestrict).
  std::string text = minorUnits < 0 ? "-" : "";
  text += std::to_string(magnitude / 100);
  text += point;
  text += twoDigits(magnitude % 100);
  return text;
}

CardData DecodeCard(const PurseRecords& records) {
  CardData card;
  const std::string id = recordOnly(records.id);
  const std::string purse = recordOnly(records.purse);
  const std::string amount = recordOnly(records.amount);
  card.rawId = recordBytes(records.id);
  card.rawPurse = recordBytes(records.purse);
  card.rawAmount = recordBytes(records.amount);
  if (card.rawId) {
    card.shortBankCode = digitsOrEmpty(id, 9, 6);
    card.cardNumber = digitsOrEmpty(id, 15, 10);
    const auto until = decimalField(id, 27, 2);
    card.validUntil =
        isoDate(until ? std::optional(fullYear(*until)) : std::nullopt, decimalField(id, 29, 2));
    const auto since = decimalField(id, 31, 2);
    card.activated = isoDate(since ? std::optional(fullYear(*since)) : std::nullopt,
                             decimalField(id, 33, 2), decimalField(id, 35, 2));
    const auto country = decimalField(id, 37, 4);
    card.country = country ? std::optional(static_cast<int>(*country)) : std::nullopt;
    card.currency = currencyLetters(id);
    const auto factor = binaryField(id, 47, 2);
    card.currencyFactor = factor ? std::optional(static_cast<int>(*factor)) : std::nullopt;
    const auto chip = binaryField(id, 49, 2);
    const auto filler = binaryField(id, 51, 2);
    const auto os = binaryField(id, 53, 2);
    if (RecordLength(records.id) >= kNewerIdRecord && filler == 0 && chip && os) {
      card.chipId = static_cast<int>(*chip);
      card.osVersion = static_cast<int>(*os);
    }
  }
  if (card.rawPurse) {
    const auto type = binaryField(purse, 7, 2);
    card.cardTypeCode = type ? std::optional(static_cast<int>(*type)) : std::nullopt;
    card.cardType = type == 0x00   ? std::optional<std::string>("purse")
                    : type == 0xFF ? std::optional<std::string>("value")
                                   : std::nullopt;
    card.purseBankCode = digitsOrEmpty(purse, 9, 8);
    card.purseAccount = digitsOrEmpty(purse, 17, 10);
  }
  const auto perStep = minorUnitsPerStep(card.currencyFactor);
  if (card.rawAmount) {
    card.balance = scaled(decimalField(amount, 7, 6), perStep);
    card.maxBalance = scaled(decimalField(amount, 13, 6), perStep);
    card.maxTransaction = scaled(decimalField(amount, 19, 6), perStep);
  }
  card.loads = logEntries(true, records.loads, perStep);
  card.purchases = logEntries(false, records.purchases, perStep);
  return card;
}

}  // namespace borvista
