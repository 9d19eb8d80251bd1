#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "CardTransport.h"
#include "CardView.h"

namespace borvista {

// Leading decimal digits of `digits` as a number: "0012" is 12, "001A" is 1, "00A1" is 0.
int DecimalReading(std::string_view digits);

// Records a log read needs after record 1: the cap, or the sequence number when smaller,
// when the number is above 1; otherwise 1.
int RecordCount(int sequenceNumber, int cap);

// The texts of a grid row from a log record's response hex text, column 0 first.
std::vector<std::string> LogRowTexts(LogGrid log, std::string_view record);

// Reads one transaction log record by record through the transport and fills its grid.
void ReadTransactionLog(CardTransport& transport, CardView& view, LogGrid log);

}  // namespace borvista
