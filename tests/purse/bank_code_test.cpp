// SPDX-License-Identifier: GPL-2.0-or-later
// What a bank code tells by itself (group by the fourth digit, clearing region by the first),
// and the description that names its bank or says it is not in the directory.
#include "BankCode.h"

#include <gtest/gtest.h>

using namespace borvista;

TEST(BankCode, EveryDigitNamesItsGroupAndRegion) {
  const struct {
    const char* code;
    const char* group;
    const char* region;
  } cases[] = {
      {"10000000", "Deutsche Bundesbank", "Berlin, Brandenburg, Mecklenburg-Vorpommern"},
      {"21010000", "sonstige Kreditinstitute", "Bremen, Hamburg, Niedersachsen, Schleswig-Holstein"},
      {"30020900", "sonstige Kreditinstitute", "Rheinland"},
      {"44030000", "sonstige Kreditinstitute", "Westfalen"},
      {"50040000", "Commerzbank", "Hessen, Rheinland-Pfalz, Saarland"},
      {"60050101", "Sparkassen und Landesbanken", "Baden-Württemberg"},
      {"70160000", "Genossenschaftsbanken", "Bayern"},
      {"86070000", "Deutsche Bank", "Sachsen, Sachsen-Anhalt, Thüringen"},
      {"37080040", "ehemals Dresdner Bank (heute Commerzbank)", "Rheinland"},
      {"29090000", "Genossenschaftsbanken", "Bremen, Hamburg, Niedersachsen, Schleswig-Holstein"},
      // A short code: the first six digits of the codes.
      {"250501", "Sparkassen und Landesbanken", "Bremen, Hamburg, Niedersachsen, Schleswig-Holstein"},
      // A first digit that names no clearing region.
      {"00050000", "Sparkassen und Landesbanken", ""},
      {"99990000", "Genossenschaftsbanken", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MeaningOfBankCode(c.code), (BankCodeMeaning{c.group, c.region})) << c.code;
  }
  for (const char* none : {"", "2505018", "250501800", "2505018F", "invert", "25 50180", "25050"}) {
    EXPECT_EQ(MeaningOfBankCode(none), std::nullopt) << none;
  }
}

TEST(BankCode, DescriptionNamesTheBankOrSaysWhatTheCodeTells) {
  const Bank hannover{"Sparkasse Hannover", "Hannover"};
  const struct {
    std::optional<Bank> bank;
    const char* code;
    const char* year;
    const char* description;
  } cases[] = {
      {hannover, "25050180", "2024", "Sparkasse Hannover, Hannover"},
      {std::nullopt, "25050180", "2024",
       "nicht im Verzeichnis, Stand 2024; Bankengruppe: Sparkassen und Landesbanken; "
       "Region: Bremen, Hamburg, Niedersachsen, Schleswig-Holstein"},
      {std::nullopt, "290100", "", "nicht im Verzeichnis; Bankengruppe: sonstige Kreditinstitute; "
                                   "Region: Bremen, Hamburg, Niedersachsen, Schleswig-Holstein"},
      {std::nullopt, "90000000", "2022", "nicht im Verzeichnis, Stand 2022; Bankengruppe: "
                                         "Deutsche Bundesbank"},
      {std::nullopt, "invert", "2024", ""},
      {std::nullopt, "", "2024", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BankDescription(c.bank, c.code, c.year), c.description) << c.code;
  }
}
