// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

#include "ReadReport.h"

namespace borvista {

// The read as a spreadsheet (.xlsx) with German headings: a sheet "Karte" with the card's
// data (and how the read ended), then "Ladevorgänge" and "Zahlungen", one row per log entry.
// Card numbers, bank codes, accounts and terminal and merchant IDs are text with every digit;
// amounts are numbers of the currency with two decimals; dates and times are dates. False,
// and `whyNot` says why, when the file cannot be written.
bool WriteXlsx(const ReadReport& report, const std::string& path, std::string& whyNot);

}  // namespace borvista
