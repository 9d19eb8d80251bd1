// SPDX-License-Identifier: GPL-2.0-or-later
// The command-line read's output formats on a hand-filled report: alignment by characters,
// quoting and escaping, the rows actually filled, the JSON layout, both CSV dialects.
#include "Formats.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace borvista;

namespace {

// A record with two purchase rows (a gap row between them) and one load row, texts that
// need quoting in CSV and escaping in JSON, and umlauts that must not break alignment.
ReadRecord sampleRecord() {
  ReadRecord r;
  r.setTitle("Borvista 1.01");
  r.setBoxText(ValueBox::CardNumber, "0012345678");
  r.setBoxText(ValueBox::Balance, "12,34");
  r.setBoxText(ValueBox::CardType, "Börsenkarte");
  // The text values are wider than some column captions and narrower than others, so the alignment
  // test sees both the cell and the caption decide a column's width.
  const std::vector<std::string> load = {
      "0001", "Laden", "0025,00", "0025,00", "10.01.2005/10:15:00", "0000000012345601", "000118"};
  // The bound must match the seven entries of `load`; the cast is there because the grid takes an
  // int column and the vector a size_t index.
  for (int c = 0; c < 7; ++c) {
    r.setCellText(LogGrid::Load, 0, c, load[static_cast<std::size_t>(c)]);
  }
  // Row 1 is never touched and must still come out as an empty row, because row 2 holds text. Row
  // 2 fills just the first and the last of the eight columns, so everything between them has to be
  // padded or written as empty fields.
  r.setCellText(LogGrid::Purchase, 0, 0, "0002");
  r.setCellText(LogGrid::Purchase, 0, 1, "Ab\"buchen");
  r.setCellText(LogGrid::Purchase, 2, 0, "0001");
  r.setCellText(LogGrid::Purchase, 2, 7, "00000021");
  return r;
}

// Wraps a display record as a successful read with a fixed reader and time, so outputs can be
// compared verbatim. The typed card, the banks and the chip identity keep their defaults; tests
// set those, or turn `ok` off, afterwards.
ReadReport reportOf(const ReadRecord& display) {
  ReadReport report;
  report.ok = true;
  report.reader = "Com1";
  report.readAt = "2026-12-24T18:00:00+01:00";
  report.display = display;
  return report;
}

// A successful read of a card with one purchase (its amount unreadable) and one load, and
// a bank with an umlaut and a separator in its name.
ReadReport typedReport() {
  // The display grids and the typed card hold different transactions: the grid's purchases are
  // "0002" and "0001", the typed one is 5. The CSV expectations show 5, which proves that CSV is
  // built from the typed card, while the text output is built from the display.
  ReadReport r = reportOf(sampleRecord());
  r.card.cardNumber = "0012345678";
  r.card.purseBankCode = "30050110";
  r.card.currency = "EUR";
  // Amounts are whole cents: JSON gives 1234 as it is, CSV gives 12.34 or 12,34.
  r.card.balance = 1234;
  // The semicolon forces quotes in the German CSV, where it is the separator, but not in the comma
  // dialect.
  r.purseBank = Bank{"Stadtsparkasse Düsseldorf; Filiale", "Düsseldorf"};
  LogEntry purchase;
  purchase.number = 5;
  purchase.status = 0x51;
  purchase.kind = "purchase";
  // `amount` stays unset and must become null in JSON and an empty field in CSV, not zero. The
  // total of 5 cents checks the zero padding: 0.05, not 0.5 or .05.
  purchase.total = 5;
  purchase.dateTime = "2005-02-14T19:05:55";
  purchase.merchantCard = "67280000105500000042";
  purchase.merchantSequence = 1041;
  purchase.sumSequence = 8;
  // This entry has no date and no merchant fields, so it covers the empty columns that the
  // purchase fills, and the purchase covers the empty terminal columns.
  LogEntry load;
  load.number = 2;
  load.status = 0x13;
  load.kind = "load";
  load.amount = 1000;
  load.total = 2035;
  load.terminalId = "0000000012345601";
  load.terminalSequence = 207;
  r.card.purchases = {purchase};
  r.card.loads = {load};
  return r;
}

}  // namespace

TEST(Formats, NamesOfTheFormats) {
  EXPECT_EQ(ParseOutputFormat("text"), OutputFormat::Text);
  EXPECT_EQ(ParseOutputFormat("json"), OutputFormat::Json);
  EXPECT_EQ(ParseOutputFormat("csv"), OutputFormat::Csv);
  EXPECT_EQ(ParseOutputFormat("csv-de"), OutputFormat::CsvGerman);
  // Names match exactly: case, a trailing blank and the empty string all give no format rather
  // than a default one.
  for (const char* wrong : {"", "JSON", "xml", "text ", "csv-DE"}) {
    EXPECT_EQ(ParseOutputFormat(wrong), std::nullopt) << wrong;
  }
}

TEST(Formats, FilledRowsRunToTheLastRowWithText) {
  const ReadRecord r = sampleRecord();
  EXPECT_EQ(r.filledRows(LogGrid::Load).size(), 1u);
  // An ASSERT, because the next line indexes row 1 and must not run on a shorter result.
  ASSERT_EQ(r.filledRows(LogGrid::Purchase).size(), 3u);
  // A gap row keeps the full width of the purchase grid, eight empty strings, so callers can index
  // its columns like those of a filled row.
  EXPECT_EQ(r.filledRows(LogGrid::Purchase)[1], std::vector<std::string>(8));
  EXPECT_TRUE(ReadRecord().filledRows(LogGrid::Purchase).empty());
}

TEST(Formats, TextAlignsCaptionsAndColumnsByCharacters) {
  ReadReport report = reportOf(sampleRecord());
  // The short bank code itself stays empty here, so the bank's name must appear beside an empty
  // value: the caption is padded to 17 characters, then come two blanks and the parenthesis.
  report.shortBank = Bank{"Sparkasse Hannover", "Hannover"};
  report.identity = {"3BFF1800", 0x0D, 0x02};
  const std::string text = TextOutput(report);
  // A caption without a value ends right after its text, with no padding behind it. With a value
  // it is filled to 17 characters: "Kartennummer" has 12, so 5 blanks follow.
  EXPECT_EQ(text.substr(0, text.find("Kurz BLZ")),
            "Kartennummer     0012345678\n"
            "Börsen BLZ\n");
  EXPECT_NE(text.find("\nKurz BLZ           (Sparkasse Hannover, Hannover)\n"), std::string::npos);
  EXPECT_NE(text.find("\nGuthaben         12,34\n"), std::string::npos);
  // Each column is as wide as its longest cell or caption, plus two blanks, and trailing blanks
  // are dropped, so the gap row is a bare newline. The 64 blanks follow from the widths 4, 9, 6,
  // 6, 10, 12 and 7: with two blanks each they make 68, less the 4 characters of "0001". Counting
  // bytes would give 65, as the ä in "Händlerkarte" takes two.
  EXPECT_NE(text.find("\nKartentyp        Börsenkarte\n"
                      "ATR              3B FF 18 00\n"
                      "Chip-ID          0x0D\n"
                      "OS-Version       0x02\n\n"
                      "Nr.   Typ    Betrag   Gesamt   Datum/Zeit           Termilal ID       "
                      "Terminal Sequenz\n"
                      "0001  Laden  0025,00  0025,00  10.01.2005/10:15:00  0000000012345601  "
                      "000118\n\n"
                      "Nr.   Typ        Betrag  Gesamt  Datum/Zeit  Händlerkarte  Seq.Nr.  "
                      "Sum.Seq.\n"
                      "0002  Ab\"buchen\n"
                      "\n"
                      "0001" +
                      std::string(64, ' ') + "00000021\n"),
            std::string::npos)
      << text;
}

TEST(Formats, JsonKeepsTheOrderAndEscapesQuotes) {
  const std::string json = JsonOutput(reportOf(sampleRecord()));
  // Compares everything before the card, so a new, renamed or moved key at the top of the document
  // fails here. An unknown answer to reset is null, not an empty string.
  EXPECT_EQ(json.substr(0, json.find("\"card\"")),
            "{\n  \"format\": 3,\n  \"ok\": true,\n  \"error\": null,\n  \"reader\": \"Com1\",\n"
            "  \"readAt\": \"2026-12-24T18:00:00+01:00\",\n  \"answerToReset\": null,\n"
            "  \"title\": \"Borvista 1.01\",\n  ");
  // Boxes without text stay in the object as empty strings, unlike the typed values, which become
  // null.
  EXPECT_NE(json.find("\"display\": {\n    \"boxes\": {\n      \"txtCardNumber\": \"0012345678\",\n"
                      "      \"txtPurseBankCode\": \"\",\n"),
            std::string::npos)
      << json;
  // Each grid row stays on one line even in the indented layout and has all its columns, the empty
  // ones as "".
  EXPECT_NE(
      json.find("      \"txtCardType\": \"Börsenkarte\"\n    },\n    \"grdLoadLog\": [\n      "
                "[\"0001\", \"Laden\", \"0025,00\", \"0025,00\", \"10.01.2005/10:15:00\", "
                "\"0000000012345601\", \"000118\"]\n    ],\n    \"grdPurchaseLog\": [\n      "
                "[\"0002\", \"Ab\\\"buchen\", \"\", \"\", \"\", \"\", \"\", \"\"],\n"),
      std::string::npos)
      << json;
  // An empty grid is written as [] on its key's line, and the document ends with a single newline.
  EXPECT_NE(
      JsonOutput(ReadReport()).find("\"grdLoadLog\": [],\n    \"grdPurchaseLog\": []\n  }\n}\n"),
      std::string::npos);
}

TEST(Formats, JsonTypesTheCardAndNamesTheErrorExit) {
  ReadReport typed = typedReport();
  typed.identity.answerToReset = "3BFF1800";
  typed.card.chipId = 0x0D;
  const std::string json = JsonOutput(typed);
  // The parts are looked for one by one, so this loop does not check their order. The chip ID 0x0D
  // is the number 13 here, where the text output prints 0x0D, and the unread purchase amount is
  // null beside its known total.
  for (const char* part :
       {"\"answerToReset\": \"3BFF1800\"", "\"chipId\": 13,\n    \"osVersion\": null",
        "\"cardNumber\": \"0012345678\"", "\"shortBank\": null",
        "\"purseBank\": {\n      \"name\": \"Stadtsparkasse Düsseldorf; Filiale\",\n      "
        "\"place\": \"Düsseldorf\"\n    }",
        "\"balance\": 1234", "\"maxBalance\": null", "\"currency\": \"EUR\"",
        "\"amount\": null,\n        \"total\": 5", "\"merchantSequence\": 1041",
        "\"terminalSequence\": 207", "\"dateTime\": null", "\"kind\": \"load\""}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
  }
  ReadReport failed = reportOf(ReadRecord());
  failed.ok = false;
  failed.error = "the card holds no purse application";
  failed.identity.answerToReset = "3B00";  // what the card is, known also when it has no purse
  // The second argument puts the document on one line. With `ok` false the card is null as a
  // whole, while the reader, the time and the answer to reset are still given.
  const std::string line = JsonOutput(failed, true);
  EXPECT_EQ(line.substr(0, line.find("\"display\"")),
            "{\"format\": 3, \"ok\": false, \"error\": \"the card holds no purse application\", "
            "\"reader\": \"Com1\", \"readAt\": \"2026-12-24T18:00:00+01:00\", "
            "\"answerToReset\": \"3B00\", \"title\": \"\", \"card\": null, ");
  // The first newline is also the last character, so there is no other in the document.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
}

TEST(Formats, CsvInBothDialectsCarriesTheCardOnEveryRow) {
  const std::string heading =
      "cardNumber,purseBankCode,bankName,bankPlace,bankGroup,bankRegion,balance,currency,log,"
      "number,kind,amount,total,dateTime,terminalId,terminalSequence,merchantCard,"
      "merchantSequence,sumSequence";
  // The default dialect uses commas, a decimal point and plain newlines. Purchases come before
  // loads, and the group and region columns are derived from the bank code, as `Bank` is given
  // just a name and a place here.
  EXPECT_EQ(CsvOutput(typedReport()),
            heading +
                "\n"
                "0012345678,30050110,Stadtsparkasse Düsseldorf; Filiale,Düsseldorf,"
                "Sparkassen und Landesbanken,Rheinland,12.34,EUR,"
                "purchase,5,purchase,,0.05,2005-02-14T19:05:55,,,67280000105500000042,1041,8\n"
                "0012345678,30050110,Stadtsparkasse Düsseldorf; Filiale,Düsseldorf,"
                "Sparkassen und Landesbanken,Rheinland,12.34,EUR,"
                "load,2,load,10.00,20.35,,0000000012345601,207,,,\n");
  // Both dialects share the column names, none of which contains a comma, so swapping the
  // separator is enough. The German one also starts with a UTF-8 byte order mark, ends lines with
  // CRLF and writes a decimal comma.
  std::string german = heading;
  std::replace(german.begin(), german.end(), ',', ';');
  // The identifiers as text for a spreadsheet, unquoted (tests/cli/outputs_test.py opens them
  // in LibreOffice).
  EXPECT_EQ(CsvOutput(typedReport(), OutputFormat::CsvGerman),
            "\xEF\xBB\xBF" + german +
                "\r\n"
                "=\"0012345678\";=\"30050110\";\"Stadtsparkasse Düsseldorf; Filiale\";Düsseldorf;"
                "Sparkassen und Landesbanken;Rheinland;12,34;EUR;purchase;5;purchase;;0,05;"
                "2005-02-14T19:05:55;;;=\"67280000105500000042\";1041;8\r\n"
                "=\"0012345678\";=\"30050110\";\"Stadtsparkasse Düsseldorf; Filiale\";Düsseldorf;"
                "Sparkassen und Landesbanken;Rheinland;12,34;EUR;load;2;load;10,00;20,35;;"
                "=\"0000000012345601\";207;;;\r\n");
  // Only digits go into such a formula: anything else is an ordinary field.
  ReadReport odd = typedReport();
  // This value holds a quote, the separator and a formula sign, so it must be quoted with its
  // inner quote doubled: 12";=1+1 becomes "12"";=1+1".
  odd.card.cardNumber = "12\";=1+1";
  // Seven digits instead of eight: the text formula depends on the characters being digits, not on
  // the length of a valid code.
  odd.card.purseBankCode = "3005011";
  odd.card.purchases.clear();
  // An empty identifier must give an empty field, not the formula ="".
  odd.card.loads.front().terminalId = "";
  const std::string oddCsv = CsvOutput(odd, OutputFormat::CsvGerman);
  // Skips the heading and its CRLF, then takes the first two fields: 12 characters for the card
  // number and 11 for the bank code, separators included.
  EXPECT_EQ(oddCsv.substr(oddCsv.find("\r\n") + 2, 23), "\"12\"\";=1+1\";=\"3005011\";") << oddCsv;
  EXPECT_NE(oddCsv.find(";20,35;;;207;"), std::string::npos) << oddCsv;
  // No transactions: one row of card data. The error exit: the heading alone.
  ReadReport empty = typedReport();
  empty.card.purchases.clear();
  empty.card.loads.clear();
  // The eight card columns are followed by eleven empty transaction columns, hence eleven commas
  // after EUR; the row keeps the heading's 19 fields.
  EXPECT_EQ(CsvOutput(empty), heading + "\n" +
                                  "0012345678,30050110,Stadtsparkasse Düsseldorf; Filiale,"
                                  "Düsseldorf,Sparkassen und Landesbanken,Rheinland,12.34,EUR,"
                                  ",,,,,,,,,,\n");
  // The card data and both transactions are still in the report, so it is `ok` alone that
  // suppresses the rows.
  ReadReport failed = typedReport();
  failed.ok = false;
  EXPECT_EQ(CsvOutput(failed), heading + "\n");
}

// Names from pcscd and sysfs, and text from the card, may hold any bytes: the document stays
// UTF-8, each byte outside it written as the text output shows it (\xHH), all else kept.
TEST(Formats, JsonIsUtf8WhateverBytesComeFromOutside) {
  // `in` holds the raw bytes, `shown` the string after the JSON is parsed again, so its doubled
  // backslash is one real backslash. A C++ hex escape swallows every hex digit after it: in a new
  // case, the character after one must not be 0-9 or a-f.
  const struct {
    const char* name;
    std::string in, shown;
  } cases[] = {
      {"byte FF in a reader's name", "ACS \xFF Reader 00 00", "ACS \\xFF Reader 00 00"},
      {"a lead byte cut short at the end", "Leser \xC3", "Leser \\xC3"},
      {"an overlong NUL", "a\xC0\x80z", "a\\xC0\\x80z"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"Latin-1 ä, not UTF-8", "G\xE4rtner", "G\\xE4rtner"},
      {"UTF-8 umlauts and the euro sign stay", "Börse €", "Börse €"},
      {"a control stays a control, escaped by JSON", "a\x1Bz", "a\x1Bz"},
  };
  for (const auto& c : cases) {
    ReadReport report = reportOf(sampleRecord());
    report.reader = c.in;
    report.display.setBoxText(ValueBox::Currency, c.in);
    const std::string read = JsonOutput(report);
    // The same bytes go into two fields of each document: the reader and a display box in the
    // read, the reader and the product in the list.
    const std::string list = ReaderListJson({{c.in, "pcsc", c.in, true}}, true);
    for (const std::string& json : {read, list}) {
      // Stateless, so a sequence cut off at the end counts as an error instead of being kept for a
      // next call.
      QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
      // The decoder converts when its result is assigned to the QString; hasError() means nothing
      // before that, so the type must not become auto.
      const QString decoded = utf8(QByteArray::fromStdString(json));
      EXPECT_FALSE(utf8.hasError()) << c.name << ": " << json;
      QJsonParseError error{};
      const QJsonDocument doc = QJsonDocument::fromJson(decoded.toUtf8(), &error);
      ASSERT_EQ(error.error, QJsonParseError::NoError) << c.name << ": " << json;
      const QJsonObject o = doc.object();
      // Both documents pass through the same checks; the "readers" key tells which one this is and
      // where its two strings lie.
      const bool listing = o.contains("readers");
      const QJsonValue reader = listing ? o["readers"][0]["reader"] : o["reader"];
      const QJsonValue other =
          listing ? o["readers"][0]["product"] : o["display"]["boxes"]["txtCurrency"];
      EXPECT_EQ(reader.toString().toStdString(), c.shown) << c.name;
      EXPECT_EQ(other.toString().toStdString(), c.shown) << c.name;
    }
  }
}

// A bank code the directory does not hold: the text says so, with the directory's year, and
// gives the group and region of the code; JSON gives them typed, CSV in columns of their own.
TEST(Formats, AnUnknownBankCodeSaysWhatItsCodeTells) {
  // The bank is removed but its code stays, so group and region can come from the code alone.
  ReadReport r = typedReport();
  r.purseBank.reset();
  // The text output takes the codes from the display boxes, JSON and CSV from the typed card, so
  // the short code is set in both places; the purse code is already on the card.
  r.display.setBoxText(ValueBox::PurseBankCode, "30050110");
  r.display.setBoxText(ValueBox::ShortBankCode, "2505");
  r.card.shortBankCode = "2505";
  r.bankDataYear = "2024";
  const std::string text = TextOutput(r);
  // The short code 2505 gets no remark although its bank is missing too; JSON agrees with a null
  // `shortBankFromCode`.
  EXPECT_NE(text.find("\nBörsen BLZ       30050110  (nicht im Verzeichnis, Stand 2024; "
                      "Bankengruppe: Sparkassen und Landesbanken; Region: Rheinland)\n"
                      "Kurz BLZ         2505\n"),
            std::string::npos)
      << text;
  const std::string json = JsonOutput(r, true);
  for (const char* part :
       {"\"shortBank\": null, \"shortBankFromCode\": null, ",
        "\"purseBank\": null, \"purseBankFromCode\": {\"group\": \"Sparkassen und Landesbanken\", "
        "\"region\": \"Rheinland\"}, \"bankDirectoryYear\": \"2024\", "}) {
    EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
  }
  r.bankDataYear.clear();
  EXPECT_NE(JsonOutput(r, true).find("\"bankDirectoryYear\": null"), std::string::npos);
  // Bank name and place are empty, which makes three commas in a row after the code, yet group and
  // region are still filled.
  EXPECT_NE(CsvOutput(r).find("\n0012345678,30050110,,,Sparkassen und Landesbanken,Rheinland,"),
            std::string::npos);
  // After the error exit no bank was looked up: nothing beside the code.
  r.ok = false;
  EXPECT_NE(TextOutput(r).find("\nBörsen BLZ       30050110\n"), std::string::npos);
}

// Into a file: the text formats as Formatted gives them, the spreadsheet as a zip file; a
// file that cannot be made is named with the system's reason.
TEST(Formats, FileTypesAndTheirFilesOrWhyNot) {
  // The suffix is matched without regard to case, and the result names a format as the command
  // line spells it.
  EXPECT_EQ(FileTypeOfSuffix("CSV")->format, "csv");
  EXPECT_EQ(FileTypeOfSuffix("xlsx")->format, "xlsx");
  EXPECT_EQ(FileTypeOfSuffix("txt"), std::nullopt);
  // A type added to the table needs a name that ParseOutputFormat knows; pdf is the one exception.
  for (const FileType& type : kFileTypes) {
    EXPECT_TRUE(type.format == "pdf" || ParseOutputFormat(type.format)) << type.format;
  }
  // A folder of this run's own: another user's run may have left its files in the shared one.
  std::string dir = ::testing::TempDir() + "formats-XXXXXX";
  // mkdtemp replaces the six X in place, so it needs the writable buffer, and the slash can be
  // added only afterwards.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  dir += "/";
  const struct {
    OutputFormat format;
    const char* name;
  } files[] = {{OutputFormat::Json, "r.json"}, {OutputFormat::CsvGerman, "r.csv"},
               {OutputFormat::Xlsx, "r.xlsx"}};
  for (const auto& f : files) {
    std::string whyNot;
    ASSERT_TRUE(WriteReportFile(typedReport(), f.format, dir + f.name, whyNot)) << whyNot;
    std::ifstream in(dir + f.name, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The spreadsheet is checked by the two letters that open a zip file; the others must equal
    // Formatted() byte for byte, which works because the sample report is the same on each call.
    EXPECT_EQ(f.format == OutputFormat::Xlsx ? written.substr(0, 2) : written,
              f.format == OutputFormat::Xlsx ? "PK" : Formatted(typedReport(), f.format))
        << f.name;
    // The parent folder does not exist and must not be created; the reason names the full path,
    // then a colon and the cause.
    EXPECT_FALSE(WriteReportFile(typedReport(), f.format, dir + "missing/" + f.name, whyNot));
    EXPECT_NE(whyNot.find("missing/" + std::string(f.name) + ": "), std::string::npos) << whyNot;
  }
  std::filesystem::remove_all(dir);
}
