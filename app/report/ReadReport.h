// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Banks.h"
#include "CardData.h"
#include "PurseReader.h"
#include "ReadRecord.h"

namespace borvista {

// What the card is: its answer to reset and, where its ID record carries them, its chip's
// identity and its operating system's version, so that a report says which chip it came from.
struct CardIdentity {
  std::string answerToReset;  // upper-case hex as the card sent it; empty: no card answered
  std::optional<int> chipId;
  std::optional<int> osVersion;
};

// The identity of the card that the last read of `purse` reached.
CardIdentity IdentityOf(const PurseReader& purse);

// The identity for people, as captions and values: "ATR" with the answer to reset in hex
// pairs ("3B FF 18 ..."), "Chip-ID" and "OS-Version" as GnuPG's scdaemon shows them ("0x11");
// a value not known is empty.
std::vector<std::pair<std::string, std::string>> IdentityLines(const CardIdentity& identity);

// Everything one read found, as every output format prints it: whether it succeeded and
// why not, the reader and the time, the card's typed data, the banks behind its codes, and
// what the window would show.
struct ReadReport {
  bool ok = false;
  std::optional<std::string> error;  // the reason line of the error exit
  std::string reader;                // as --reader, --device or --port names it
  std::string readAt;                // ISO 8601 with the offset from UTC
  CardIdentity identity;             // also after the error exit, as far as it is known
  ReadRecord display;
  CardData card;  // empty unless ok
  std::optional<Bank> purseBank;
  std::optional<Bank> shortBank;
  std::string bankDataYear;  // the directory's data, "2024"; empty when unknown
};

// The report of the read `purse` just made into `display`.
ReadReport MakeReport(const PurseReader& purse, const ReadRecord& display, std::string reader,
                      std::string readAt, const BankDirectory& banks);

// A moment as local time in ISO 8601 with its offset: "2026-12-25T02:10:00+01:00".
std::string LocalTime(std::time_t moment);
std::string LocalTimeNow();

}  // namespace borvista
