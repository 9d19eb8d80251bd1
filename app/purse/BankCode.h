// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Banks.h"

namespace borvista {

// What a German bank code tells by itself, in the Bundesbank's numbering: its fourth digit
// names the institution group, its first the clearing region (UTF-8, German).
struct BankCodeMeaning {
  std::string_view group;   // "Sparkassen und Landesbanken"
  std::string_view region;  // "Rheinland"; empty for a first digit that names none (0, 9)
  bool operator==(const BankCodeMeaning&) const = default;
};

// The meaning of an eight-digit code or of a six-digit short code (its first six digits);
// nothing for any other text. Pure.
std::optional<BankCodeMeaning> MeaningOfBankCode(std::string_view code);

// "nicht im Verzeichnis, Stand 2024"; without the year where it is unknown (empty).
std::string NotInDirectory(std::string_view dataYear);

// The bank behind `code` as people read it (German): "name, place" where the directory holds
// the code; else "nicht im Verzeichnis, Stand <year>" (the year left out when unknown) and
// the group and region the code tells. Empty for a text that is no bank code, such as the
// convention word shown during a read. Its parts are separated by semicolons.
std::string BankDescription(const std::optional<Bank>& bank, std::string_view code,
                            std::string_view dataYear);
// The same, looked up in `banks`.
std::string BankDescription(const BankDirectory& banks, std::string_view code);

}  // namespace borvista
