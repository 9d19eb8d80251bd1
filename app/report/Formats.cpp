// SPDX-License-Identifier: GPL-2.0-or-later
#include "Formats.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <type_traits>

#include "BankCode.h"
#include "OutputFile.h"
#include "SafeText.h"
#include "XlsxReport.h"

namespace borvista {

namespace {

using Row = std::vector<std::string>;

// Characters of UTF-8 text: every byte but the continuation bytes 10xxxxxx.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// `width` must be at least the text's character count: the subtraction is unsigned and would wrap
// to a huge number of blanks. table() ensures this by measuring every cell first.
std::string padded(std::string_view text, std::size_t width) {
  return std::string(text) + std::string(width - characters(text), ' ');
}

// Lines of cells in columns two spaces apart, each as wide as its widest cell; a cell's
// control characters made visible, since its text may come from the card.
std::string table(std::vector<Row> lines) {
  // Done before the widths are measured, because a control character's visible form can be longer
  // than the character itself.
  for (Row& line : lines) {
    for (std::string& cell : line) {
      cell = VisibleControls(cell);
    }
  }
  // There must be at least one line, and no later line may have more cells than the first, since
  // its size fixes how many widths there are.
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
      // The last cell gets no padding. With a widest cell of 6 characters, a first cell of 4 is
      // filled up to 8.
      out += c + 1 < line.size() ? padded(line[c], widths[c] + 2) : line[c];
    }
    // Empty trailing cells leave blanks from the padding before them. On a line of blanks alone
    // find_last_not_of gives npos, npos + 1 wraps to 0, and the whole line is erased.
    out.erase(out.find_last_not_of(' ') + 1);
    text += out + "\n";
  }
  return text;
}

template <std::size_t N>
Row headingRow(const std::array<const char*, N>& headings) {
  return Row(headings.begin(), headings.end());
}

std::string logTable(const ReadRecord& record, LogGrid grid) {
  // The heading goes in first, so table() has a line to take its column count from even when the
  // log is empty.
  std::vector<Row> lines = {grid == LogGrid::Load ? headingRow(kLoadLogHeadings)
                                                  : headingRow(kPurchaseLogHeadings)};
  for (Row& row : record.filledRows(grid)) {
    lines.push_back(std::move(row));
  }
  return table(lines);
}

// A JSON string of text from anywhere; besides the C0 controls JSON must escape, DEL and
// the C1 controls (U+0080..U+009F, which a terminal obeys as well) are written as \u
// escapes, so the card's text cannot steer a terminal the JSON is shown in. Bytes outside
// UTF-8 (a reader's name from pcscd, a product name from sysfs) come as the text output
// shows them, \xHH, so the document stays UTF-8.
std::string jsonString(std::string_view raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // This has to run before the escaping below: the backslash of a \xHH it writes is then doubled,
  // and a JSON parser gives back \xHH as text.
  const std::string text = WellFormedUtf8(raw);
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    auto code = static_cast<unsigned char>(c);
    // In UTF-8 the C1 controls are C2 followed by 80 to 9F, and the mask E0 picks out just that
    // range of second bytes. C2 A0 and above are ordinary characters and are copied.
    const bool c1 = code == 0xC2 && i + 1 < text.size() &&
                    (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    if (c1) {
      code = static_cast<unsigned char>(text[++i]);
    }
    // `c` still holds the first byte even when a C1 pair was read, so this test cannot mistake the
    // second byte for a quote.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (code < 0x20 || code == 0x7F || c1) {
      // Two digits after the zeros are enough, because no code that reaches this branch is above
      // 9F.
      out += "\\u00";
      out += kDigits[code >> 4];
      out += kDigits[code & 0x0F];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string jsonNumber(std::int64_t n) {
  // The longest 64-bit value, with its minus sign, takes 20 characters, so to_chars cannot run out
  // of room. It writes no terminator, hence the string built from both ends.
  char digits[24];
  // to_chars never follows the locale: machines read the number.
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  return std::string(digits, end);
}

template <typename T>
std::string jsonOptional(const std::optional<T>& value) {
  // An absent value stays distinct from an empty string or a zero.
  if (!value) {
    return "null";
  }
  // Decided at compile time, since jsonNumber would not compile for a string.
  if constexpr (std::is_same_v<T, std::string>) {
    return jsonString(*value);
  } else {
    return jsonNumber(*value);
  }
}

// JSON objects and arrays of rendered values, pretty-printed at `depth` or on one line.
class JsonLayout {
 public:
  explicit JsonLayout(bool oneLine) : oneLine_(oneLine) {}

  using Members = std::vector<std::pair<std::string, std::string>>;

  // Keys are quoted and escaped here, but each value must already be finished JSON. A plain string
  // passed as a value would appear without quotes. Members keep the order they are given in.
  std::string object(const Members& members, int depth) const {
    std::vector<std::string> items;
    for (const auto& [key, value] : members) {
      items.push_back(jsonString(key) + ": " + value);
    }
    return wrapped('{', items, '}', depth);
  }

  std::string array(const std::vector<std::string>& items, int depth) const {
    return wrapped('[', items, ']', depth);
  }

 private:
  std::string wrapped(char open, const std::vector<std::string>& items, char close,
                      int depth) const {
    // Empty containers become {} or [] in both layouts, with no line break between the brackets.
    if (items.empty()) {
      return std::string{open, close};
    }
    // A line end and the indent, built without a chain of + from a literal: GCC 12 at -O3
    // misreads one as an overlapping copy (-Wrestrict).
    const auto lineAt = [this](int level) {
      std::string text;
      if (!oneLine_) {
        text.push_back('\n');
        text.append(static_cast<std::size_t>(2 * level), ' ');
      }
      return text;
    };
    // Items stand one level deeper than the closing bracket. At depth 1 they are indented by 4
    // blanks and the bracket by 2. Nested values are inserted as they are, so a caller must have
    // rendered them with depth + 1 for the indents to line up.
    const std::string inner = lineAt(depth + 1);
    const std::string outer = lineAt(depth);
    std::string out(1, open);
    for (std::size_t i = 0; i < items.size(); ++i) {
      // In the pretty layout `inner` begins with the line end, so a bare comma avoids a trailing
      // blank. On one line `inner` is empty and the blank comes from the separator.
      out += (i == 0 ? "" : oneLine_ ? ", " : ",") + inner + items[i];
    }
    return out + outer + close;
  }

  bool oneLine_;
};

std::string jsonBank(const std::optional<Bank>& bank, const JsonLayout& j, int depth) {
  if (!bank) {
    return "null";
  }
  return j.object({{"name", jsonString(bank->name)}, {"place", jsonString(bank->place)}}, depth);
}

// The meaning is derived from the code itself and does not depend on the directory lookup that
// jsonBank shows, so either one can be null while the other is filled.
std::string jsonMeaning(std::string_view code, const JsonLayout& j, int depth) {
  const std::optional<BankCodeMeaning> meaning = MeaningOfBankCode(code);
  if (!meaning) {
    return "null";
  }
  return j.object({{"group", jsonString(meaning->group)},
                   {"region", meaning->region.empty() ? "null" : jsonString(meaning->region)}},
                  depth);
}

std::string jsonEntry(const LogEntry& e, bool load, const JsonLayout& j, int depth) {
  JsonLayout::Members m = {
      {"number", jsonNumber(e.number)}, {"status", jsonNumber(e.status)},
      {"kind", jsonOptional(e.kind)},   {"amount", jsonOptional(e.amount)},
      {"total", jsonOptional(e.total)}, {"dateTime", jsonOptional(e.dateTime)},
  };
  // The two logs share the members above and differ here. The caller says which log the entry
  // comes from, since nothing in this function tells it from the entry.
  if (load) {
    m.push_back({"terminalId", jsonString(e.terminalId)});
    m.push_back({"terminalSequence", jsonOptional(e.terminalSequence)});
  } else {
    m.push_back({"merchantCard", jsonString(e.merchantCard)});
    m.push_back({"merchantSequence", jsonOptional(e.merchantSequence)});
    m.push_back({"sumSequence", jsonOptional(e.sumSequence)});
  }
  m.push_back({"raw", jsonString(e.raw)});
  return j.object(m, depth);
}

std::string jsonEntries(const std::vector<LogEntry>& entries, bool load, const JsonLayout& j,
                        int depth) {
  std::vector<std::string> items;
  for (const LogEntry& e : entries) {
    // One level deeper than the array, as JsonLayout expects of nested values.
    items.push_back(jsonEntry(e, load, j, depth + 1));
  }
  return j.array(items, depth);
}

std::string jsonCard(const ReadReport& r, const JsonLayout& j, int depth) {
  // After a failed read the whole card is null, so a consumer need not tell unread members from
  // absent ones.
  if (!r.ok) {
    return "null";
  }
  const CardData& c = r.card;
  return j.object(
      {
          {"cardNumber", jsonString(c.cardNumber)},
          {"shortBankCode", jsonString(c.shortBankCode)},
          {"shortBank", jsonBank(r.shortBank, j, depth + 1)},
          {"shortBankFromCode", jsonMeaning(c.shortBankCode, j, depth + 1)},
          {"purseBankCode", jsonString(c.purseBankCode)},
          {"purseBank", jsonBank(r.purseBank, j, depth + 1)},
          {"purseBankFromCode", jsonMeaning(c.purseBankCode, j, depth + 1)},
          {"bankDirectoryYear", r.bankDataYear.empty() ? "null" : jsonString(r.bankDataYear)},
          {"purseAccount", jsonString(c.purseAccount)},
          {"cardType", jsonOptional(c.cardType)},
          {"cardTypeCode", jsonOptional(c.cardTypeCode)},
          {"activated", jsonOptional(c.activated)},
          {"validUntil", jsonOptional(c.validUntil)},
          {"country", jsonOptional(c.country)},
          {"currency", jsonOptional(c.currency)},
          {"currencyFactor", jsonOptional(c.currencyFactor)},
          {"chipId", jsonOptional(c.chipId)},
          {"osVersion", jsonOptional(c.osVersion)},
          {"balance", jsonOptional(c.balance)},
          {"maxBalance", jsonOptional(c.maxBalance)},
          {"maxTransaction", jsonOptional(c.maxTransaction)},
          {"records", j.object({{"id", jsonOptional(c.rawId)},
                                {"purse", jsonOptional(c.rawPurse)},
                                {"amount", jsonOptional(c.rawAmount)}},
                               depth + 1)},
          {"loads", jsonEntries(c.loads, true, j, depth + 1)},
          {"purchases", jsonEntries(c.purchases, false, j, depth + 1)},
      },
      depth);
}

std::string jsonRows(const std::vector<Row>& rows, const JsonLayout& j, int depth) {
  std::vector<std::string> items;
  for (const Row& row : rows) {
    // Rows are built by hand to stay on one line even in the pretty layout; only the array around
    // them is broken into lines.
    std::string line = "[";
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += (c == 0 ? "" : ", ") + jsonString(row[c]);
    }
    items.push_back(line + "]");
  }
  return j.array(items, depth);
}

std::string jsonDisplay(const ReadRecord& record, const JsonLayout& j, int depth) {
  JsonLayout::Members boxes;
  // Relies on the ValueBox values running without a gap from 0 to kValueBoxCount - 1, because each
  // number is cast to a box.
  for (int b = 0; b < kValueBoxCount; ++b) {
    const auto box = static_cast<ValueBox>(b);
    boxes.push_back({boxName(box), jsonString(record.box(box))});
  }
  return j.object(
      {{"boxes", j.object(boxes, depth + 1)},
       {"grdLoadLog", jsonRows(record.filledRows(LogGrid::Load), j, depth + 1)},
       {"grdPurchaseLog", jsonRows(record.filledRows(LogGrid::Purchase), j, depth + 1)}},
      depth);
}

// The separators of a CSV dialect.
struct CsvDialect {
  char separator;
  char decimalPoint;
  const char* lineEnd;
  const char* start;  // before the first line
  // Identifiers written ="0012345678": a spreadsheet that opens the file takes them as text
  // with every digit, whatever its import settings. LibreOffice 7.4 keeps them so whether
  // or not it takes quoted fields as text, and only unquoted: the field stays unquoted.
  bool identifiersAsText;
};

CsvDialect dialectOf(OutputFormat format) {
  // The comma is the decimal point in this dialect, so the semicolon separates the fields. The
  // start string is the UTF-8 byte order mark, which tells a spreadsheet the encoding.
  if (format == OutputFormat::CsvGerman) {
    return {';', ',', "\r\n", "\xEF\xBB\xBF", true};
  }
  return {',', '.', "\n", "", false};
}

bool hexDigits(std::string_view text) {
  // all_of holds for an empty range, so emptiness is tested on its own; an empty identifier then
  // stays an empty field. Lower-case letters do not count as digits here.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
  });
}

std::string csvField(const std::string& text, const CsvDialect& d) {
  // Only a field containing the separator, a quote or a line end needs quotes. With the semicolon
  // dialect 12,50 stays bare.
  if (text.find_first_of(std::string{d.separator, '"', '\r', '\n'}) == std::string::npos) {
    return text;
  }
  std::string out = "\"";
  for (char c : text) {
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    out += c == '"' ? std::string("\"\"") : std::string(1, c);
  }
  return out + "\"";
}

// `identifiers`: the columns that hold digits to keep as text (none in the heading).
std::string csvLine(const Row& fields, const CsvDialect& d,
                    const std::vector<std::size_t>& identifiers = {}) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) {
      line += d.separator;
    }
    // Only digits go into the formula: the card's text can never make one of its own.
    const bool asText = d.identifiersAsText && hexDigits(fields[i]) &&
                        std::find(identifiers.begin(), identifiers.end(), i) != identifiers.end();
    // The formula bypasses csvField, which would quote it for the quotes it contains. That is
    // sound because hexDigits has already ruled out separators, quotes and line ends in the field.
    line += asText ? "=\"" + fields[i] + "\"" : csvField(fields[i], d);
  }
  return line + d.lineEnd;
}

// csvRow fills its cells by position in this same order, eight for the card and eleven for the
// transaction. A column added or moved here must be added or moved there as well.
const Row kCsvHeading = {
    "cardNumber",   "purseBankCode", "bankName",   "bankPlace",        "bankGroup",
    "bankRegion",   "balance",       "currency",   "log",              "number",
    "kind",         "amount",        "total",      "dateTime",         "terminalId",
    "terminalSequence", "merchantCard", "merchantSequence", "sumSequence"};

// The columns of card numbers, bank codes and terminal and merchant card IDs.
const std::vector<std::size_t>& csvIdentifierColumns() {
  // Worked out once, on the first call. Looking the columns up by name keeps the indexes right
  // when the heading is reordered. A name not in the heading would give an index past the last
  // column, which matches no field.
  static const std::vector<std::size_t> columns = [] {
    std::vector<std::size_t> found;
    for (const char* name : {"cardNumber", "purseBankCode", "terminalId", "merchantCard"}) {
      found.push_back(static_cast<std::size_t>(
          std::find(kCsvHeading.begin(), kCsvHeading.end(), name) - kCsvHeading.begin()));
    }
    return found;
  }();
  return columns;
}

std::string csvAmount(const std::optional<std::int64_t>& amount, const CsvDialect& d) {
  // An unknown amount leaves the field empty, so it cannot be taken for a zero.
  return amount ? DecimalAmount(*amount, d.decimalPoint) : "";
}

template <typename T>
std::string csvNumber(const std::optional<T>& n) {
  // Empty when absent, as with the amounts.
  return n ? jsonNumber(*n) : "";
}

// The row of one transaction (or of none) after the card's own columns.
Row csvRow(const ReadReport& r, const LogEntry* e, bool load, const CsvDialect& d) {
  const CardData& c = r.card;
  const std::optional<BankCodeMeaning> meaning = MeaningOfBankCode(c.purseBankCode);
  // These cells repeat on each row of the card, so a row can be filtered or sorted without losing
  // its card. Bank name and place come from the directory lookup, group and region from the code.
  Row row = {c.cardNumber,
             c.purseBankCode,
             r.purseBank ? r.purseBank->name : "",
             r.purseBank ? r.purseBank->place : "",
             meaning ? std::string(meaning->group) : "",
             meaning ? std::string(meaning->region) : "",
             csvAmount(c.balance, d),
             c.currency.value_or("")};
  if (e == nullptr) {
    // Adds empty cells up to the heading's length, so a card without transactions still gives a
    // row with the full number of fields.
    row.resize(kCsvHeading.size());
    return row;
  }
  // Must hold exactly the cells from the "log" column on. Its first cell tells loads from
  // purchases, as both kinds share one table.
  const Row entry = {load ? "load" : "purchase",
                     jsonNumber(e->number),
                     e->kind.value_or(""),
                     csvAmount(e->amount, d),
                     csvAmount(e->total, d),
                     e->dateTime.value_or(""),
                     e->terminalId,
                     csvNumber(e->terminalSequence),
                     e->merchantCard,
                     csvNumber(e->merchantSequence),
                     csvNumber(e->sumSequence)};
  row.insert(row.end(), entry.begin(), entry.end());
  return row;
}

}  // namespace

std::string BankOfBox(const ReadReport& report, ValueBox box) {
  // After the error exit the banks were not looked up.
  if (!report.ok || (box != ValueBox::PurseBankCode && box != ValueBox::ShortBankCode)) {
    return {};
  }
  // From here the box is one of the two bank code boxes, so a plain either-or is enough. The code
  // handed on is the text shown in the box, not the one in the card data.
  const bool purse = box == ValueBox::PurseBankCode;
  return BankDescription(purse ? report.purseBank : report.shortBank, report.display.box(box),
                         report.bankDataYear);
}

std::optional<OutputFormat> ParseOutputFormat(std::string_view name) {
  static constexpr std::pair<std::string_view, OutputFormat> kNames[] = {
      {"text", OutputFormat::Text},
      {"json", OutputFormat::Json},
      {"csv", OutputFormat::Csv},
      {"csv-de", OutputFormat::CsvGerman},
      {"xlsx", OutputFormat::Xlsx},
  };
  // Names must match exactly, letter case included; "JSON" gives nothing.
  for (const auto& [known, format] : kNames) {
    if (name == known) {
      return format;
    }
  }
  return std::nullopt;
}

// The boxes and the identity lines go into one table so that their values line up. Each log is a
// table of its own with its own column widths, set off by an empty line.
std::string TextOutput(const ReadReport& report) {
  const ReadRecord& record = report.display;
  std::vector<Row> boxes;
  for (int b = 0; b < kValueBoxCount; ++b) {
    const auto box = static_cast<ValueBox>(b);
    const std::string bank = BankOfBox(report, box);
    // The bank follows the code in parentheses, and a box without a known bank shows its value
    // alone.
    boxes.push_back({boxCaption(box), record.box(box) + (bank.empty() ? "" : "  (" + bank + ")")});
  }
  for (const auto& [caption, value] : IdentityLines(report.identity)) {
    boxes.push_back({caption, value});
  }
  return table(boxes) + "\n" + logTable(record, LogGrid::Load) + "\n" +
         logTable(record, LogGrid::Purchase);
}

std::string JsonOutput(const ReadReport& report, bool oneLine) {
  // The same layout object goes through all the nested calls, so the document is either
  // pretty-printed or on one line throughout. Members are rendered at depth 1 because the outer
  // object is at 0.
  const JsonLayout j(oneLine);
  return j.object(
             {
                 {"format", jsonNumber(kJsonFormat)},
                 {"ok", report.ok ? "true" : "false"},
                 {"error", jsonOptional(report.error)},
                 {"reader", jsonString(report.reader)},
                 {"readAt", jsonString(report.readAt)},
                 {"answerToReset", report.identity.answerToReset.empty()
                                       ? "null"
                                       : jsonString(report.identity.answerToReset)},
                 {"title", jsonString(report.display.title())},
                 {"card", jsonCard(report, j, 1)},
                 {"display", jsonDisplay(report.display, j, 1)},
             },
             0) +
         "\n";
}

std::string CsvOutput(const ReadReport& report, OutputFormat format) {
  const CsvDialect d = dialectOf(format);
  // The dialect's start string belongs to the file, not to a line, so it is written once. The
  // heading is passed without identifier columns and is never written as a formula.
  std::string out = d.start + csvLine(kCsvHeading, d);
  // A failed read still gives a valid table, with the heading and no rows.
  if (!report.ok) {
    return out;
  }
  // Purchases come before loads, each in the order the card data holds them; the rows are not
  // merged by date.
  for (const LogEntry& e : report.card.purchases) {
    out += csvLine(csvRow(report, &e, false, d), d, csvIdentifierColumns());
  }
  for (const LogEntry& e : report.card.loads) {
    out += csvLine(csvRow(report, &e, true, d), d, csvIdentifierColumns());
  }
  // Without this row a card with empty logs would not appear, and its number and balance would be
  // missing from the output.
  if (report.card.purchases.empty() && report.card.loads.empty()) {
    out += csvLine(csvRow(report, nullptr, false, d), d, csvIdentifierColumns());
  }
  return out;
}

std::string Formatted(const ReadReport& report, OutputFormat format) {
  switch (format) {
    case OutputFormat::Text:
      return TextOutput(report);
    case OutputFormat::Json:
      return JsonOutput(report);
    case OutputFormat::Csv:
    case OutputFormat::CsvGerman:
      return CsvOutput(report, format);
    // A workbook is not returned as text, so this format gives an empty string. WriteReportFile
    // branches off before it gets here.
    case OutputFormat::Xlsx:
      break;
  }
  return {};
}

std::optional<FileType> FileTypeOfSuffix(std::string_view suffix) {
  // Only the given suffix is lowered, so the entries of kFileTypes must be in lower case to match.
  // The four-iterator std::equal also compares the lengths, so a mere beginning of a known suffix
  // is refused.
  const auto same = [suffix](std::string_view known) {
    return std::equal(suffix.begin(), suffix.end(), known.begin(), known.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  };
  for (const FileType& type : kFileTypes) {
    if (same(type.suffix)) {
      return type;
    }
  }
  return std::nullopt;
}

bool WriteReportFile(const ReadReport& report, OutputFormat format, const std::string& path,
                     std::string& whyNot) {
  // The workbook writer takes the path itself, while the other formats are built whole in memory
  // first. Both report success through the result and put the reason for a failure in `whyNot`.
  if (format == OutputFormat::Xlsx) {
    return WriteXlsx(report, path, whyNot);
  }
  return WriteWholeFile(path, Formatted(report, format), whyNot);
}

std::string ReaderListText(const std::vector<ReaderListing>& readers) {
  std::string text;
  for (const ReaderListing& r : readers) {
    // Names from pcscd and sysfs with their control characters shown as codes; so no tab
    // but the one before what is known of the reader.
    const std::string about = !r.present ? "no such port"
                              : r.card   ? (*r.card ? "card in reader" : "no card")
                                         : VisibleControls(r.product);
    // The tab is left out when nothing is known, so such a line is the bare name.
    text += VisibleControls(r.reader) + (about.empty() ? "" : "\t" + about) + "\n";
  }
  return text;
}

std::string ReaderListJson(const std::vector<ReaderListing>& readers, bool pcscService) {
  const JsonLayout j(false);
  std::vector<std::string> items;
  for (const ReaderListing& r : readers) {
    // Rendered at depth 2, because the array stands at 1 inside the object at 0. `card` has three
    // values: true, false, and null when the state is unknown.
    items.push_back(j.object({{"reader", jsonString(r.reader)},
                              {"kind", jsonString(r.kind)},
                              {"product", r.product.empty() ? "null" : jsonString(r.product)},
                              {"card", r.card ? (*r.card ? "true" : "false") : "null"},
                              {"present", r.present ? "true" : "false"}},
                             2));
  }
  // The service flag is given apart from the list, so an empty list with the service present can
  // be told from one without it.
  return j.object({{"format", jsonNumber(kJsonFormat)},
                   {"pcscService", pcscService ? "true" : "false"},
                   {"readers", j.array(items, 1)}},
                  0) +
         "\n";
}

}  // namespace borvista
