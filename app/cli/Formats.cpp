// SPDX-License-Identifier: GPL-2.0-or-later
#include "Formats.h"

#include <algorithm>

#include "SafeText.h"

namespace borvista {

namespace {

using Row = std::vector<std::string>;

// Characters of UTF-8 text: every byte but the continuation bytes 10xxxxxx.
std::size_t characters(std::string_view text) {
  // A byte belongs to a new character unless its top two bits are 10, so "ü" (C3 BC) counts once
  // although it takes two bytes.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Pads by characters, not bytes, so columns line up when a cell holds umlauts. The subtraction is
// unsigned: width must be at least characters(text). table() keeps to this, since it passes the
// widest cell's count plus 2.
std::string padded(std::string_view text, std::size_t width) {
  return std::string(text) + std::string(width - characters(text), ' ');
}

// Lines of cells in columns two spaces apart, each as wide as its widest cell; a cell's
// control characters made visible, since its text may come from the card.
std::string table(std::vector<Row> lines) {
  // Must come before the widths are measured: a control character made visible may take a
  // different number of columns, and the padding has to fit the text as printed.
  for (Row& line : lines) {
    for (std::string& cell : line) {
      cell = VisibleControls(cell);
    }
  }
  // The first line fixes the number of columns. So there must be at least one line, and none may
  // have more cells than the first, or widths would be indexed past its end.
  std::vector<std::size_t> widths(lines.front().size(), 0);
  for (const Row& line : lines) {
    for (std::size_t c = 0; c < line.size(); ++c) {
      widths[c] = std::max(widths[c], characters(line[c]));
    }
  }
  std::string text;
  for (const Row& line : lines) {
    std::string out;
    for (std::size_t c = 0; c < line.size(); ++c) {
      // The last cell of a line is not padded, as nothing follows it. With widths 4 and 9, the
      // cell "ab" in the first column is filled up to 6 characters, and the second column starts
      // there.
      out += c + 1 < line.size() ? padded(line[c], widths[c] + 2) : line[c];
    }
    // Empty cells at the end of a line leave the padding of the cells before them; it is cut here.
    // For a line of nothing but spaces find_last_not_of gives npos, npos + 1 wraps to 0, and the
    // whole line is erased, leaving an empty one.
    out.erase(out.find_last_not_of(' ') + 1);
    text += out + "\n";
  }
  return text;
}

template <std::size_t N>
Row headingRow(const std::array<const char*, N>& headings) {
  return Row(headings.begin(), headings.end());
}

// The heading row always goes in first, so table() has a line to take its column count from even
// when the log is empty; an empty log then prints as its headings alone.
std::string logTable(const ReadRecord& record, LogGrid grid) {
  std::vector<Row> lines = {grid == LogGrid::Load ? headingRow(kLoadLogHeadings)
                                                  : headingRow(kPurchaseLogHeadings)};
  for (Row& row : record.filledRows(grid)) {
    lines.push_back(std::move(row));
  }
  return table(lines);
}

// A JSON string of UTF-8 text; besides the C0 controls JSON must escape, DEL and the C1
// controls (U+0080..U+009F, which a terminal obeys as well) are written as \u escapes, so
// the card's text cannot steer a terminal the JSON is shown in.
std::string jsonString(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    auto code = static_cast<unsigned char>(c);
    // U+0080 to U+009F are encoded as C2 followed by 80 to 9F. The mask E0 accepts just that range
    // of second bytes: C2 85 is a control, while C2 A7 (the section sign) is copied through
    // unchanged.
    const bool c1 = code == 0xC2 && i + 1 < text.size() &&
                    (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    if (c1) {
      code = static_cast<unsigned char>(text[++i]);
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (code < 0x20 || code == 0x7F || c1) {
      out += "\\u00";
      out += kDigits[code >> 4];
      out += kDigits[code & 0x0F];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string jsonRows(const std::vector<Row>& rows) {
  if (rows.empty()) {
    return "[]";
  }
  std::string out = "[\n";
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out += "    [";
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      out += (c == 0 ? "" : ", ") + jsonString(rows[r][c]);
    }
    out += r + 1 < rows.size() ? "],\n" : "]\n";
  }
  return out + "  ]";
}

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    return text;
  }
  std::string out = "\"";
  for (char c : text) {
    out += c == '"' ? std::string("\"\"") : std::string(1, c);
  }
  return out + "\"";
}

std::string csvLine(const Row& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) {
      line += ',';
    }
    line += csvField(fields[i]);
  }
  return line + "\n";
}

// The columns both logs share: Nr., Typ, Betrag, Gesamt, Datum/Zeit.
constexpr std::size_t kSharedColumns = 5;
constexpr std::size_t kLoadOwnColumns = kLoadLogHeadings.size() - kSharedColumns;
constexpr std::size_t kPurchaseOwnColumns = kPurchaseLogHeadings.size() - kSharedColumns;

// A log row on the CSV columns: its shared cells, then the load columns, then the purchase
// columns, the other log's left empty.
Row csvRow(LogGrid grid, const Row& cells) {
  const bool load = grid == LogGrid::Load;
  Row fields = {load ? "load" : "purchase"};
  fields.insert(fields.end(), cells.begin(), cells.begin() + kSharedColumns);
  if (!load) {
    fields.resize(fields.size() + kLoadOwnColumns);
  }
  fields.insert(fields.end(), cells.begin() + kSharedColumns, cells.end());
  if (load) {
    fields.resize(fields.size() + kPurchaseOwnColumns);
  }
  return fields;
}

}  // namespace

std::optional<OutputFormat> ParseOutputFormat(std::string_view name) {
  if (name == "text") {
    return OutputFormat::Text;
  }
  if (name == "json") {
    return OutputFormat::Json;
  }
  if (name == "csv") {
    return OutputFormat::Csv;
  }
  return std::nullopt;
}

std::string TextOutput(const ReadRecord& record) {
  std::vector<Row> boxes;
  for (int b = 0; b < kValueBoxCount; ++b) {
    const auto box = static_cast<ValueBox>(b);
    boxes.push_back({boxCaption(box), record.box(box)});
  }
  return table(boxes) + "\n" + logTable(record, LogGrid::Load) + "\n" +
         logTable(record, LogGrid::Purchase);
}

std::string JsonOutput(const ReadRecord& record) {
  std::string out = "{\n  \"title\": " + jsonString(record.title()) + ",\n  \"boxes\": {\n";
  for (int b = 0; b < kValueBoxCount; ++b) {
    const auto box = static_cast<ValueBox>(b);
    out += "    " + jsonString(boxName(box)) + ": " + jsonString(record.box(box)) +
           (b + 1 < kValueBoxCount ? ",\n" : "\n");
  }
  out += "  },\n  \"grdLoadLog\": " + jsonRows(record.filledRows(LogGrid::Load));
  out += ",\n  \"grdPurchaseLog\": " + jsonRows(record.filledRows(LogGrid::Purchase));
  return out + "\n}\n";
}

std::string CsvOutput(const ReadRecord& record) {
  Row heading = {"log"};
  heading.insert(heading.end(), kLoadLogHeadings.begin(), kLoadLogHeadings.end());
  heading.insert(heading.end(), kPurchaseLogHeadings.begin() + kSharedColumns,
                 kPurchaseLogHeadings.end());
  std::string out = csvLine(heading);
  for (LogGrid grid : {LogGrid::Purchase, LogGrid::Load}) {
    for (const Row& cells : record.filledRows(grid)) {
      out += csvLine(csvRow(grid, cells));
    }
  }
  return out;
}

std::string Formatted(const ReadRecord& record, OutputFormat format) {
  switch (format) {
    case OutputFormat::Text:
      return TextOutput(record);
    case OutputFormat::Json:
      return JsonOutput(record);
    case OutputFormat::Csv:
      return CsvOutput(record);
  }
  return {};
}

}  // namespace borvista
