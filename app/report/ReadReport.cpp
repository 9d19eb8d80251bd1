// SPDX-License-Identifier: GPL-2.0-or-later
#include "ReadReport.h"

#include <cstdio>
#include <ctime>

#include "T1Block.h"

namespace borvista {

// Turns a finished read into the report that the output formats print, and makes the identity and
// time texts that go with it. MakeReport takes success from the title in `display`, so `display`
// must be the record this same read filled. Card data and banks are filled in only after success,
// while the identity is taken either way.
ReadReport MakeReport(const PurseReader& purse, const ReadRecord& display, std::string reader,
                      std::string readAt, const BankDirectory& banks) {
  ReadReport report;
  report.ok = display.title() == kTitleReading;
  if (!report.ok) {
    report.error = purse.failureReason();
  }
  report.reader = std::move(reader);
  report.readAt = std::move(readAt);
  report.identity = IdentityOf(purse);
  report.display = display;
  if (report.ok) {
    report.card = DecodeCard(purse.records());
    report.purseBank = banks.bankOf(report.card.purseBankCode);
    report.shortBank = banks.bankOf(report.card.shortBankCode);
    report.bankDataYear = banks.dataYear();
  }
  return report;
}

// Decodes the records itself instead of using a report's card, which stays empty after a failed
// read.
CardIdentity IdentityOf(const PurseReader& purse) {
  const std::vector<std::uint8_t>& atr = purse.answerToReset();
  const CardData card = DecodeCard(purse.records());
  return {HexText(std::string_view(reinterpret_cast<const char*>(atr.data()), atr.size())),
          card.chipId, card.osVersion};
}

std::vector<std::pair<std::string, std::string>> IdentityLines(const CardIdentity& identity) {
  std::string pairs;
  // Takes whole pairs only: "3BFF18" becomes "3B FF 18", and an empty answer gives an empty text.
  for (std::size_t i = 0; i + 1 < identity.answerToReset.size(); i += 2) {
    // Appended piece by piece: `"" + substr(...)` makes GCC 12 at -O3 report a false
    // -Wrestrict in the copy.
    if (i != 0) {
      pairs += ' ';
    }
    pairs.append(identity.answerToReset, i, 2);
  }
  const auto byte = [](const std::optional<int>& value) {
    char text[8] = "";
    if (value) {
      // The mask keeps the text at two hex digits, so it fits the buffer.
      std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(*value) & 0xFFu);
    }
    return std::string(text);
  };
  return {
      {"ATR", pairs}, {"Chip-ID", byte(identity.chipId)}, {"OS-Version", byte(identity.osVersion)}};
}

std::string LocalTimeNow() { return LocalTime(std::time(nullptr)); }

std::string LocalTime(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  char time[24];
  char offset[8];
  std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(offset, sizeof offset, "%z", &local);  // +0100, written +01:00 in ISO 8601
  // "+0100" is cut after the sign and the hours: "+01", then ":" and "00".
  return std::string(time) + std::string(offset, 3) + ":" + std::string(offset + 3, 2);
}

}  // namespace borvista
