// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ReadRecord.h"

namespace borvista {

// How the command-line read prints what it found.
enum class OutputFormat { Text, Json, Csv };

// "text", "json" or "csv"; nothing for any other name.
std::optional<OutputFormat> ParseOutputFormat(std::string_view name);

// Text: each box's caption and value, then each log as a table under its column headings,
// columns aligned by characters (UTF-8).
std::string TextOutput(const ReadRecord& record);
// JSON: {"title", "boxes" by control name, "grdLoadLog" and "grdPurchaseLog" as their
// filled rows of cell texts}, in that order.
std::string JsonOutput(const ReadRecord& record);
// CSV (RFC 4180 quoting, LF line ends): a heading line, then the purchase rows and the load
// rows. Columns: log ("purchase" or "load"), the five columns both logs have, the load
// log's two, the purchase log's three; a row leaves the other log's columns empty.
std::string CsvOutput(const ReadRecord& record);

std::string Formatted(const ReadRecord& record, OutputFormat format);

}  // namespace borvista
