// SPDX-License-Identifier: GPL-2.0-or-later
// The command-line read's output formats on a hand-filled record: alignment by characters,
// quoting, the rows actually filled, the CSV columns of both logs.
#include "Formats.h"

#include <gtest/gtest.h>

#include "CommandLine.h"

using namespace borvista;

namespace {

// A record with two purchase rows (a gap row between them) and one load row, texts that
// need quoting in CSV and escaping in JSON, and umlauts that must not break alignment.
ReadRecord sampleRecord() {
  // Shared by the format tests below, whose expected texts spell out these values and the column
  // widths that follow from them.
  ReadRecord r;
  r.setTitle("Borvista 1.01");
  r.setBoxText(ValueBox::CardNumber, "0012345678");
  r.setBoxText(ValueBox::Balance, "12,34");
  r.setBoxText(ValueBox::CardType, "Börsenkarte");
  // One text for each of the seven load columns. The amounts contain a comma, which forces quotes
  // in CSV.
  const std::vector<std::string> load = {
      "0001", "Laden", "0025,00", "0025,00", "10.01.2005/10:15:00", "0000000012345601", "000118"};
  for (int c = 0; c < 7; ++c) {
    r.setCellText(LogGrid::Load, 0, c, load[static_cast<std::size_t>(c)]);
  }
  r.setCellText(LogGrid::Purchase, 0, 0, "0002");
  r.setCellText(LogGrid::Purchase, 0, 1, "Ab\"buchen");
  // Row 1 is skipped on purpose. This row has only its first and last cell, so the formats have to
  // carry the empty cells between them.
  r.setCellText(LogGrid::Purchase, 2, 0, "0001");
  r.setCellText(LogGrid::Purchase, 2, 7, "00000021");
  return r;
}

}  // namespace

// The names are matched exactly: neither another case nor a trailing blank is forgiven, and the
// result is then nullopt rather than a default.
TEST(Formats, NamesOfTheFormats) {
  EXPECT_EQ(ParseOutputFormat("text"), OutputFormat::Text);
  EXPECT_EQ(ParseOutputFormat("json"), OutputFormat::Json);
  EXPECT_EQ(ParseOutputFormat("csv"), OutputFormat::Csv);
  for (const char* wrong : {"", "JSON", "xml", "text "}) {
    EXPECT_EQ(ParseOutputFormat(wrong), std::nullopt) << wrong;
  }
}

// The count runs from row 0 to the last filled one: purchases in rows 0 and 2 give 3 rows, with
// the gap as eight empty cells. A record without text gives none.
TEST(Formats, FilledRowsRunToTheLastRowWithText) {
  const ReadRecord r = sampleRecord();
  EXPECT_EQ(r.filledRows(LogGrid::Load).size(), 1u);
  ASSERT_EQ(r.filledRows(LogGrid::Purchase).size(), 3u);
  EXPECT_EQ(r.filledRows(LogGrid::Purchase)[1], std::vector<std::string>(8));
  EXPECT_TRUE(ReadRecord().filledRows(LogGrid::Purchase).empty());
}

TEST(Formats, TextAlignsCaptionsAndColumnsByCharacters) {
  const std::string text = TextOutput(sampleRecord());
  // An empty box prints its caption without trailing blanks.
  EXPECT_EQ(text.substr(0, text.find("Kurz BLZ")),
            "Kartennummer     0012345678\n"
            "Börsen BLZ\n");
  EXPECT_NE(text.find("\nGuthaben         12,34\n"), std::string::npos);
  // Values start at character 17, and a column is as wide as its longest text plus two blanks.
  // Counted in bytes, "Börsenkarte" and "Händlerkarte" would shift what follows. The 64 blanks are
  // the 2 after "0001" plus the six empty columns: 11 + 8 + 8 + 12 + 14 + 9 = 62.
  EXPECT_NE(text.find("\nKartentyp        Börsenkarte\n\n"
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
  const std::string json = JsonOutput(sampleRecord());
  // Empty boxes are written as empty strings, so the set of keys does not depend on the card.
  EXPECT_EQ(json.substr(0, json.find("\"txtShortBankCode\"")),
            "{\n  \"title\": \"Borvista 1.01\",\n  \"boxes\": {\n"
            "    \"txtCardNumber\": \"0012345678\",\n    \"txtPurseBankCode\": \"\",\n    ");
  // Purchase rows are filled up to eight cells in the same way, which keeps a cell's index equal
  // to its column.
  EXPECT_NE(json.find("    \"txtCardType\": \"Börsenkarte\"\n  },\n  \"grdLoadLog\": [\n    "
                      "[\"0001\", \"Laden\", \"0025,00\", \"0025,00\", \"10.01.2005/10:15:00\", "
                      "\"0000000012345601\", \"000118\"]\n  ],\n  \"grdPurchaseLog\": [\n    "
                      "[\"0002\", \"Ab\\\"buchen\", \"\", \"\", \"\", \"\", \"\", \"\"],\n"),
            std::string::npos)
      << json;
  EXPECT_NE(JsonOutput(ReadRecord()).find("\"grdLoadLog\": [],\n  \"grdPurchaseLog\": []\n}\n"),
            std::string::npos);
}

TEST(Formats, CsvPutsPurchasesThenLoadsOnTheColumnsOfBothLogs) {
  // The logs share the columns up to Datum/Zeit, then come two for loads and three for purchases.
  // The purchase cell of index 7 thus lands in the eleventh field, after eight empty ones. The gap
  // row is kept, and a quote inside a text is doubled.
  EXPECT_EQ(CsvOutput(sampleRecord()),
            "log,Nr.,Typ,Betrag,Gesamt,Datum/Zeit,Termilal ID,Terminal Sequenz,Händlerkarte,"
            "Seq.Nr.,Sum.Seq.\n"
            "purchase,0002,\"Ab\"\"buchen\",,,,,,,,\n"
            "purchase,,,,,,,,,,\n"
            "purchase,0001,,,,,,,,,00000021\n"
            "load,0001,Laden,\"0025,00\",\"0025,00\",10.01.2005/10:15:00,0000000012345601,"
            "000118,,,\n");
}

TEST(MatchPcscReader, FullNameOrOnePartInAnyCase) {
  const std::vector<std::string> readers = {"Virtual PCD 00 00", "Virtual PCD 00 01",
                                            "REINER SCT cyberJack RFID basis 00 00"};
  // A null `chosen` marks a row that must fail, with every fragment of `named` somewhere in its
  // message.
  const struct {
    const char* wanted;
    const char* chosen;  // null: a usage error naming `named`
    std::vector<std::string> named;
  } cases[] = {
      {"Virtual PCD 00 01", "Virtual PCD 00 01", {}},
      {"pcd 00 00", "Virtual PCD 00 00", {}},
      {"cyberjack", "REINER SCT cyberJack RFID basis 00 00", {}},
      {"Virtual", nullptr, {"\"Virtual PCD 00 00\", \"Virtual PCD 00 01\""}},
      {"00 0", nullptr, {"several", "Virtual PCD 00 00", "Virtual PCD 00 01", "cyberJack"}},
      {"Omnikey",
       nullptr,
       {"no PC/SC reader matches \"Omnikey\"", "Virtual PCD 00 00", "Virtual PCD 00 01",
        "cyberJack"}},
  };
  for (const auto& c : cases) {
    const auto match = MatchPcscReader(c.wanted, readers);
    if (c.chosen != nullptr) {
      // Stops the test before std::get, which would throw on the wrong alternative.
      ASSERT_TRUE(std::holds_alternative<std::string>(match)) << c.wanted;
      EXPECT_EQ(std::get<std::string>(match), c.chosen);
    } else {
      ASSERT_TRUE(std::holds_alternative<UsageError>(match)) << c.wanted;
      for (const std::string& part : c.named) {
        EXPECT_NE(std::get<UsageError>(match).message.find(part), std::string::npos)
            << c.wanted << ": " << std::get<UsageError>(match).message;
      }
    }
  }
  // A full name that is also part of a longer name chooses itself.
  EXPECT_EQ(std::get<std::string>(MatchPcscReader("Reader", {"Reader 2", "Reader"})), "Reader");
  EXPECT_NE(std::get<UsageError>(MatchPcscReader("x", {})).message.find("none found"),
            std::string::npos);
}
