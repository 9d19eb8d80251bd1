// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "ReadReport.h"

namespace borvista {

// How the command-line read gives what it found: text for people, JSON for programs, CSV
// for spreadsheets (csv-de: as a German spreadsheet opens it by a double-click), and a
// spreadsheet file of its own (xlsx, only into a file).
enum class OutputFormat { Text, Json, Csv, CsvGerman, Xlsx };

// "text", "json", "csv", "csv-de" or "xlsx"; nothing for any other name.
std::optional<OutputFormat> ParseOutputFormat(std::string_view name);

// A kind of file a read is saved as: its --format name, what a save dialog calls it (German),
// and the end of its file names.
struct FileType {
  std::string_view format;  // "pdf" or a name that ParseOutputFormat takes
  std::string_view label;
  std::string_view suffix;
};
// Every kind of file a read can be saved as, in the order a save dialog offers them.
inline constexpr std::array<FileType, 5> kFileTypes = {{
    {"pdf", "PDF", "pdf"},
    {"json", "JSON", "json"},
    {"csv", "CSV", "csv"},
    {"csv-de", "CSV für deutsche Tabellenkalkulation", "csv"},
    {"xlsx", "Excel-Arbeitsmappe", "xlsx"},
}};
// The first file type whose file names end in `suffix` (any case); nothing for none.
std::optional<FileType> FileTypeOfSuffix(std::string_view suffix);

// Writes the report in `format` (any but Text) to the file `path`; false, and `whyNot` says
// why, when it cannot.
bool WriteReportFile(const ReadReport& report, OutputFormat format, const std::string& path,
                     std::string& whyNot);

// The bank beside a bank-code box of the report's window texts (BankDescription): its name
// and place, or what its code tells; empty for every other box.
std::string BankOfBox(const ReadReport& report, ValueBox box);

// Text: each box's caption and value (a bank code with its bank, BankOfBox) and the card's
// identity (IdentityLines), then each log as a table under its column headings, columns
// aligned by characters (UTF-8).
std::string TextOutput(const ReadReport& report);

// The version of the JSON layout; the schema installed with the program describes it.
inline constexpr int kJsonFormat = 3;

// JSON for programs: format, ok, error, reader, readAt, answerToReset, title, the card's
// typed data (null after the error exit) and the window's own texts under "display". Amounts are
// integers in minor units, dates ISO 8601, counters integers, log rows objects. `oneLine`: the same
// on a single line (one record per line, for a stream of reads).
std::string JsonOutput(const ReadReport& report, bool oneLine = false);

// CSV: a heading of ASCII names, then one row per transaction (purchases, then loads) with
// the card's number, bank code and balance; a card without transactions gives one row of
// card data; the error exit gives the heading alone. Csv: RFC 4180 quoting, comma, decimal
// point, LF. CsvGerman: semicolon, decimal comma, CRLF, UTF-8 with a byte-order mark, and the
// identifiers (card number, bank code, terminal ID, merchant card) written ="0012345678", so
// that a spreadsheet keeps them as text with every digit.
std::string CsvOutput(const ReadReport& report, OutputFormat dialect = OutputFormat::Csv);

// The report in a text format (all but Xlsx).
std::string Formatted(const ReadReport& report, OutputFormat format);

// One reader of --list-readers.
struct ReaderListing {
  std::string reader;        // the value --reader takes: "Com1", "/dev/ttyUSB0", a PC/SC name
  std::string kind;          // "com", "serial" or "pcsc"
  std::string product;       // a USB serial adapter's product name, else empty
  std::optional<bool> card;  // PC/SC: whether a card is in it
  bool present = true;       // false: a COM port this machine does not have
};

// Text: one line per reader, its --reader value first; what else is known about it after
// a tab ("FT232R USB UART", "card in reader", "no card", "no such port").
std::string ReaderListText(const std::vector<ReaderListing>& readers);
// JSON: {"format", "pcscService", "readers": [{"reader", "kind", "product", "card",
// "present"}]}.
std::string ReaderListJson(const std::vector<ReaderListing>& readers, bool pcscService);

}  // namespace borvista
