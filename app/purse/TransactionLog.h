// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "CardTransport.h"
#include "CardView.h"

namespace borvista {

// A log record's transaction counter (record bytes 2-3, a 16-bit binary number) from its
// four hex digits: "0012" is 18, "001A" is 26; 0 unless all four are hex digits.
int CounterReading(std::string_view digits);

// Records a log holds: the counter, at most the cap.
int RecordCount(int counter, int cap);

// The texts of a grid row from a log record's response hex text, column 0 first.
std::vector<std::string> LogRowTexts(LogGrid log, std::string_view record);

// Reads one transaction log record by record through the transport and fills its grid;
// returns the answers of the rows, record 1 first.
std::vector<std::string> ReadTransactionLog(CardTransport& transport, CardView& view, LogGrid log);

}  // namespace borvista
