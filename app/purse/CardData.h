// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace borvista {

// The answers a read kept, as response hex texts: the ID, purse and amount records, and each
// log record read (record 1 first; a refused one is kept as its status word).
struct PurseRecords {
  std::string id;
  std::string purse;
  std::string amount;
  std::vector<std::string> loads;
  std::vector<std::string> purchases;
};

// One record of a transaction log, its fields typed. A field the record does not hold
// readably (a digit that is no decimal digit, a month 13, a record cut short) is nothing.
struct LogEntry {
  int number = 0;                                // the log's own sequence counter (binary)
  int status = 0;                                // the status byte
  std::optional<std::string> kind;               // "load", "unload", "purchase", "refund"
  std::optional<std::int64_t> amount;            // in minor units of the card's currency
  std::optional<std::int64_t> total;             // the balance after it, likewise
  std::optional<std::string> dateTime;           // "2005-02-14T19:05:55"
  std::string terminalId;                        // load log: digits as they stand
  std::optional<std::int64_t> terminalSequence;  // load log (BCD)
  std::string merchantCard;                      // purchase log: digits as they stand
  std::optional<std::int64_t> merchantSequence;  // purchase log (binary)
  std::optional<std::int64_t> sumSequence;       // purchase log (binary)
  std::string raw;                               // the record's bytes in hex
};

// What a card holds, typed for programs; a record the card refused leaves its fields empty
// (texts) or nothing.
struct CardData {
  std::string cardNumber;
  std::string shortBankCode;
  std::string purseBankCode;
  std::string purseAccount;
  std::optional<int> cardTypeCode;
  std::optional<std::string> cardType;    // "purse" (00) or "value" (FF)
  std::optional<std::string> activated;   // "2004-03-15"
  std::optional<std::string> validUntil;  // "2007-12"
  std::optional<int> country;             // ISO 3166 numeric, e.g. 280
  std::optional<std::string> currency;    // ISO 4217 letters
  std::optional<int> currencyFactor;      // the factor byte: 1 for 10^-2, 2 for 10^-1 ...
  // Only a newer card's ID record of 24 bytes or more (its byte 23 a filler 00) carries
  // these two: byte 22, the chip's identity, and byte 24, its operating system's version
  // (GnuPG's scdaemon shows them as X-ZKACHIPID and X-OSVERSION).
  std::optional<int> chipId;
  std::optional<int> osVersion;
  std::optional<std::int64_t> balance;  // in minor units (cents)
  std::optional<std::int64_t> maxBalance;
  std::optional<std::int64_t> maxTransaction;
  std::optional<std::string> rawId;  // each record's bytes in hex; nothing when refused
  std::optional<std::string> rawPurse;
  std::optional<std::string> rawAmount;
  std::vector<LogEntry> loads;
  std::vector<LogEntry> purchases;
};

// The card's data from the answers of a read. Pure.
CardData DecodeCard(const PurseRecords& records);

// The whole number that packed decimal digits spell; nothing when one is no decimal digit.
std::optional<std::int64_t> DecimalDigits(std::string_view digits);

// An amount of minor units in major units with `point` before the last two digits:
// 1234 -> "12.34", -5 -> "-0.05".
std::string DecimalAmount(std::int64_t minorUnits, char point);

}  // namespace borvista
