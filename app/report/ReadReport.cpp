// SPDX-License-Identifier: GPL-2.0-or-later
#include "ReadReport.h"

#include <ctime>

namespace borvista {

ReadReport MakeReport(const PurseReader& purse, const ReadRecord& display, std::string reader,
                      std::string readAt, const BankDirectory& banks) {
  ReadReport report;
  report.ok = display.title() == kTitleReading;
  if (!report.ok) {
    report.error = purse.failureReason();
  }
  report.reader = std::move(reader);
  report.readAt = std::move(readAt);
  report.display = display;
  if (report.ok) {
    report.card = DecodeCard(purse.records());
    report.purseBank = banks.bankOf(report.card.purseBankCode);
    report.shortBank = banks.bankOf(report.card.shortBankCode);
    report.bankDataYear = banks.dataYear();
  }
  return report;
}

std::string LocalTimeNow() { return LocalTime(std::time(nullptr)); }

std::string LocalTime(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  char time[24];
  char offset[8];
  std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(offset, sizeof offset, "%z", &local);  // +0100, written +01:00 in ISO 8601
  return std::string(time) + std::string(offset, 3) + ":" + std::string(offset + 3, 2);
}

}  // namespace borvista
