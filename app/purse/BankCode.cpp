// SPDX-License-Identifier: GPL-2.0-or-later
#include "BankCode.h"

#include <algorithm>
#include <array>

namespace borvista {

namespace {

// By the fourth digit.
constexpr std::array<std::string_view, 10> kGroups = {
    "Deutsche Bundesbank",
    "sonstige Kreditinstitute",
    "sonstige Kreditinstitute",
    "sonstige Kreditinstitute",
    "Commerzbank",
    "Sparkassen und Landesbanken",
    "Genossenschaftsbanken",
    "Deutsche Bank",
    // Merged into the Commerzbank in 2009: its codes stayed.
    "ehemals Dresdner Bank (heute Commerzbank)",
    "Genossenschaftsbanken",
};

// By the first digit; 0 and 9 name no clearing region.
constexpr std::array<std::string_view, 10> kRegions = {
    "",
    "Berlin, Brandenburg, Mecklenburg-Vorpommern",
    "Bremen, Hamburg, Niedersachsen, Schleswig-Holstein",
    "Rheinland",
    "Westfalen",
    "Hessen, Rheinland-Pfalz, Saarland",
    "Baden-Württemberg",
    "Bayern",
    "Sachsen, Sachsen-Anhalt, Thüringen",
    "",
};

// The length and digit checks let MeaningOfBankCode index code[3] and both ten-entry tables
// without further tests. The comparison takes ASCII digits only, whatever the locale.
bool isBankCode(std::string_view code) {
  return (code.size() == 6 || code.size() == 8) &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<BankCodeMeaning> MeaningOfBankCode(std::string_view code) {
  if (!isBankCode(code)) {
    return std::nullopt;
  }
  // A code beginning 3705 gives group 5, "Sparkassen und Landesbanken", and region 3, "Rheinland".
  // Both views point at string literals, so they stay valid after `code` is gone.
  return BankCodeMeaning{kGroups[static_cast<std::size_t>(code[3] - '0')],
                         kRegions[static_cast<std::size_t>(code[0] - '0')]};
}

std::string NotInDirectory(std::string_view dataYear) {
  std::string text = "nicht im Verzeichnis";
  if (!dataYear.empty()) {
    text += ", Stand ";
    text += dataYear;
  }
  return text;
}

std::string BankDescription(const std::optional<Bank>& bank, std::string_view code,
                            std::string_view dataYear) {
  // A bank that was found wins without a look at the code; only a miss goes on to the digits.
  if (bank) {
    return bank->name + ", " + bank->place;
  }
  const std::optional<BankCodeMeaning> meaning = MeaningOfBankCode(code);
  if (!meaning) {
    return {};
  }
  std::string text = NotInDirectory(dataYear);
  text += "; Bankengruppe: ";
  text += meaning->group;
  // Regions 0 and 9 are empty, so their label is dropped too: 90050000 with year 2024 ends after
  // "Bankengruppe: Sparkassen und Landesbanken".
  if (!meaning->region.empty()) {
    text += "; Region: ";
    text += meaning->region;
  }
  return text;
}

std::string BankDescription(const BankDirectory& banks, std::string_view code) {
  // The string from dataYear() lives until the full expression ends, long enough for the view
  // passed on, and the result is a string of its own.
  return BankDescription(banks.bankOf(code), code, banks.dataYear());
}

}  // namespace borvista
