// SPDX-License-Identifier: GPL-2.0-or-later
#include "XlsxReport.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "BankCode.h"
#include "CardData.h"
#include "CardView.h"
#include "Formats.h"
#include "OutputFile.h"
#include "SafeText.h"

namespace borvista {

namespace {

// Characters of UTF-8 text, for the columns' widths.
std::size_t characters(std::string_view text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "Rückbuchen" has 11 bytes
  // and gives 10.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Numbers out of ISO 8601 texts the card's decoding made ("2005-02-14T19:05:55", "2007-12",
// "2026-12-24T18:00:00+01:00"); nothing where a part is missing.
std::optional<lxw_datetime> isoDateTime(std::string_view text) {
  lxw_datetime t{};
  const auto number = [&text](std::size_t at, std::size_t length) -> std::optional<int> {
    // Checked before substr, which throws when it starts past the end of the text.
    if (text.size() < at + length) {
      return std::nullopt;
    }
    int n = 0;
    for (char c : text.substr(at, length)) {
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      n = n * 10 + (c - '0');
    }
    return n;
  };
  const auto year = number(0, 4);
  const auto month = number(5, 2);
  if (!year || !month) {
    return std::nullopt;
  }
  t.year = *year;
  t.month = *month;
  // Only year and month are required: "2007-12" becomes 1 December 2007, 00:00:00. An offset after
  // the seconds is not read, so the local time stands in the cell as written.
  t.day = number(8, 2).value_or(1);
  t.hour = number(11, 2).value_or(0);
  t.min = number(14, 2).value_or(0);
  t.sec = number(17, 2).value_or(0);
  return t;
}

// The cell formats of the workbook.
struct CellFormats {
  // The workbook owns the formats; these pointers are valid only until workbook_close.
  explicit CellFormats(lxw_workbook* book, const std::optional<std::string>& currency)
      : heading(workbook_add_format(book)),
        date(workbook_add_format(book)),
        month(workbook_add_format(book)),
        dateTime(workbook_add_format(book)),
        amount(workbook_add_format(book)),
        count(workbook_add_format(book)),
        text(workbook_add_format(book)) {
    format_set_bold(heading);
    format_set_num_format(date, "dd.mm.yyyy");
    format_set_num_format(month, "mm.yyyy");
    format_set_num_format(dateTime, "dd.mm.yyyy hh:mm:ss");
    // The card's currency is letters A-Z alone, as decoded: nothing to quote in it.
    const std::string amountFormat = currency ? "#,##0.00 \"" + *currency + "\"" : "#,##0.00";
    format_set_num_format(amount, amountFormat.c_str());
    // The blank before the currency counts too: "EUR" gives 4.
    currencyWidth = currency ? currency->size() + 1 : 0;
    format_set_num_format(count, "0");
    format_set_num_format(text, "@");  // typed into later, the cell stays text
  }
  lxw_format* heading;
  lxw_format* date;
  lxw_format* month;
  lxw_format* dateTime;
  lxw_format* amount;
  lxw_format* count;
  lxw_format* text;
  std::size_t currencyWidth;
};

// One worksheet written row by row, each column as wide as its widest cell.
class Sheet {
 public:
  // `formats` is kept by reference and must outlive the sheet.
  Sheet(lxw_workbook* book, const char* name, const CellFormats& formats)
      : sheet_(workbook_add_worksheet(book, name)), formats_(formats) {}

  // The headings of row 1, which stays in sight; the rows after it follow by next().
  void heading(const std::vector<const char*>& texts) {
    // Leaves the current row at the headings, so next() has to come before the first cell of data.
    for (const char* t : texts) {
      put(t, formats_.heading);
    }
    worksheet_freeze_panes(sheet_, 1, 0);
  }
  // Written as a string cell, so a code such as "0012345678" keeps its leading zeros.
  void text(const std::string& value) { put(VisibleControls(value), formats_.text); }
  void number(std::optional<std::int64_t> value) {
    if (value) {
      worksheet_write_number(sheet_, row_, column_, static_cast<double>(*value), formats_.count);
      widen(std::to_string(*value).size());
    }
    // A missing value leaves its cell empty but still takes up the column, so the cells after it
    // stay under their headings.
    ++column_;
  }
  void amount(std::optional<std::int64_t> minorUnits) {
    if (minorUnits) {
      // The cell holds major units, 1234 as 12.34, and the number format adds the marks and the
      // currency.
      worksheet_write_number(sheet_, row_, column_, static_cast<double>(*minorUnits) / 100,
                             formats_.amount);
      // Digits, a thousands mark every three, the currency after a blank.
      const std::size_t digits = DecimalAmount(*minorUnits, ',').size();
      // Ten characters such as "1234567,89" give 10 / 4 = 2 marks, and EUR adds 4: 16, the length
      // of "1.234.567,89 EUR".
      widen(digits + digits / 4 + formats_.currencyWidth);
    }
    ++column_;
  }
  // A date, a month or a date and time; the text itself where it is none.
  void when(const std::optional<std::string>& iso, lxw_format* format) {
    const std::optional<lxw_datetime> t = iso ? isoDateTime(*iso) : std::nullopt;
    if (t) {
      lxw_datetime value = *t;
      worksheet_write_datetime(sheet_, row_, column_, &value, format);
      // 19 is the length of "dd.mm.yyyy hh:mm:ss" and 10 that of "dd.mm.yyyy", which leaves room
      // for a month as well.
      widen(format == formats_.dateTime ? 19 : 10);
      ++column_;
    } else {
      // text() steps to the next column itself, so this branch must not do it again.
      text(iso.value_or(""));
    }
  }
  void next() {
    ++row_;
    column_ = 0;
  }
  // The widths are known only after the last cell, so they are set here. The sheet must therefore
  // be destroyed before workbook_close, which the local sheets in cardSheet and logSheet ensure.
  ~Sheet() {
    for (std::size_t c = 0; c < widths_.size(); ++c) {
      const auto column = static_cast<lxw_col_t>(c);
      worksheet_set_column(sheet_, column, column, static_cast<double>(widths_[c] + 2), nullptr);
    }
  }
  // A copy would set the column widths a second time, from its own state, when it is destroyed.
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;

 private:
  void put(const std::string& value, lxw_format* format) {
    worksheet_write_string(sheet_, row_, column_, value.c_str(), format);
    widen(characters(value));
    ++column_;
  }
  void widen(std::size_t width) {
    // Columns passed over without a width start at 0, and the destructor's margin of 2 still
    // applies to them.
    if (widths_.size() <= column_) {
      widths_.resize(column_ + 1, 0);
    }
    widths_[column_] = std::max(widths_[column_], width);
  }

  lxw_worksheet* sheet_;
  const CellFormats& formats_;
  lxw_row_t row_ = 0;
  lxw_col_t column_ = 0;
  std::vector<std::size_t> widths_;
};

std::string kindText(const std::optional<std::string>& kind) {
  static constexpr std::pair<std::string_view, const char*> kKinds[] = {
      {"load", "Laden"}, {"unload", "Entladen"}, {"purchase", "Abbuchen"}, {"refund", "Rückbuchen"}};
  for (const auto& [name, text] : kKinds) {
    // A missing kind equals none of the names, so it ends as an empty text, like an unknown one.
    if (kind == name) {
      return text;
    }
  }
  return {};
}

// After a good read the boxes are written from the typed card data, so that amounts and dates
// become real numbers and dates in the sheet.
void cardSheet(lxw_workbook* book, const CellFormats& f, const ReadReport& r) {
  Sheet s(book, "Karte", f);
  s.heading({"Angabe", "Wert"});
  // A caption in column A, its value to go beside it.
  const auto line = [&s](const std::string& caption) {
    // Stepping first moves off the heading row for the first line, and off the previous line's
    // value for the others.
    s.next();
    s.text(caption);
  };
  line("Ergebnis");
  std::string title = r.display.title();
  // For a title of blanks alone find_last_not_of gives npos, npos + 1 is 0, and the whole text is
  // erased.
  title.erase(title.find_last_not_of(' ') + 1);
  s.text(r.ok ? "Karte gelesen" : title);
  if (r.error) {
    line("Grund");
    s.text(*r.error);
  }
  line("Leser");
  s.text(r.reader);
  line("Gelesen am");
  s.when(r.readAt, f.dateTime);
  const CardData& c = r.card;
  for (int b = 0; b < kValueBoxCount; ++b) {
    const auto box = static_cast<ValueBox>(b);
    line(boxCaption(box));
    const std::string& shown = r.display.box(box);
    // The typed data is empty after a failed read, so the window's own texts are all there is to
    // give.
    if (!r.ok) {
      s.text(shown);
      continue;
    }
    switch (box) {
      case ValueBox::CardNumber:
        s.text(c.cardNumber);
        break;
      case ValueBox::PurseBankCode:
        s.text(c.purseBankCode);
        break;
      case ValueBox::ShortBankCode:
        s.text(c.shortBankCode);
        break;
      case ValueBox::PurseAccount:
        s.text(c.purseAccount);
        break;
      case ValueBox::Activated:
        s.when(c.activated, f.date);
        break;
      case ValueBox::ValidUntil:
        s.when(c.validUntil, f.month);
        break;
      case ValueBox::Balance:
        s.amount(c.balance);
        break;
      case ValueBox::MaxTransaction:
        s.amount(c.maxTransaction);
        break;
      case ValueBox::MaxBalance:
        s.amount(c.maxBalance);
        break;
      case ValueBox::Currency:
        s.text(c.currency.value_or(shown));
        break;
      case ValueBox::CountryCode:
      case ValueBox::CardType:
        s.text(shown);
        break;
    }
    if (box == ValueBox::PurseBankCode || box == ValueBox::ShortBankCode) {
      const bool purse = box == ValueBox::PurseBankCode;
      const std::string of = std::string(" der ") + boxCaption(box);
      const std::string& code = purse ? c.purseBankCode : c.shortBankCode;
      const std::optional<Bank>& bank = purse ? r.purseBank : r.shortBank;
      const std::optional<BankCodeMeaning> meaning = MeaningOfBankCode(code);
      // A code that is neither in the directory nor has a meaning adds no line at all.
      if (bank || meaning) {
        line("Bank" + of);
        s.text(bank ? bank->name + ", " + bank->place : NotInDirectory(r.bankDataYear));
      }
      // Group and region stand in for the bank, so they appear only when the directory does not
      // hold it.
      if (!bank && meaning) {
        line("Bankengruppe" + of);
        s.text(std::string(meaning->group));
        if (!meaning->region.empty()) {
          line("Region" + of);
          s.text(std::string(meaning->region));
        }
      }
    }
  }
}

// The order of the calls in the loop fixes the columns and has to match the headings. Without
// entries, as after a failed read, the sheet holds its headings alone.
void logSheet(lxw_workbook* book, const CellFormats& f, const char* name,
              const std::vector<LogEntry>& entries, bool load) {
  Sheet s(book, name, f);
  // The window's own headings, as the text and the PDF give them.
  if (load) {
    s.heading({kLoadLogHeadings.begin(), kLoadLogHeadings.end()});
  } else {
    s.heading({kPurchaseLogHeadings.begin(), kPurchaseLogHeadings.end()});
  }
  for (const LogEntry& e : entries) {
    s.next();
    s.number(e.number);
    s.text(kindText(e.kind));
    s.amount(e.amount);
    s.amount(e.total);
    s.when(e.dateTime, f.dateTime);
    if (load) {
      s.text(e.terminalId);
      s.number(e.terminalSequence);
    } else {
      s.text(e.merchantCard);
      s.number(e.merchantSequence);
      s.number(e.sumSequence);
    }
  }
}

}  // namespace

bool WriteXlsx(const ReadReport& report, const std::string& path, std::string& whyNot) {
  // The library writes only to a file name of its own choosing: into a folder of the
  // program's own first, then whole onto the name, as every output file is (WriteWholeFile).
  std::string folder = (std::filesystem::temp_directory_path() / "borvista-xlsx.XXXXXX").string();
  // mkdtemp replaces the X's in place, so from here on `folder` is the name of the folder really
  // made.
  if (mkdtemp(folder.data()) == nullptr) {
    whyNot = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::string made = folder + "/book.xlsx";
  std::string bytes;
  lxw_workbook* book = workbook_new(made.c_str());
  // Stays an error unless workbook_close runs, so a book that could not be created is reported
  // below.
  lxw_error closed = LXW_ERROR_CREATING_XLSX_FILE;
  if (book != nullptr) {
    const CellFormats formats(book, report.card.currency);
    cardSheet(book, formats, report);
    logSheet(book, formats, "Ladevorgänge", report.card.loads, true);
    logSheet(book, formats, "Zahlungen", report.card.purchases, false);
    // Writes the file and frees the book with its sheets and formats, so neither `book` nor
    // `formats` may be used afterwards.
    closed = workbook_close(book);
  }
  if (closed == LXW_NO_ERROR) {
    std::ifstream in(made, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that cannot be opened would give empty `bytes`; this keeps them from replacing what
    // stands at `path`.
    closed = !in.is_open() || in.bad() ? LXW_ERROR_CREATING_TMPFILE : LXW_NO_ERROR;
  }
  std::error_code ignored;
  // Done before either return, so the folder goes after a failure too; an error in removing it
  // does not fail the write.
  std::filesystem::remove_all(folder, ignored);
  if (closed != LXW_NO_ERROR) {
    whyNot =
        "cannot write " + path + ": the spreadsheet cannot be made (" + lxw_strerror(closed) + ")";
    return false;
  }
  return WriteWholeFile(path, bytes, whyNot);
}

}  // namespace borvista
