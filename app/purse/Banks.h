// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace borvista {

// A bank as the German bank-code directory names it (UTF-8).
struct Bank {
  std::string name;
  std::string place;
  bool operator==(const Bank&) const = default;
};

// Looks up the bank behind a German bank code ("Bankleitzahl").
class BankDirectory {
 public:
  virtual ~BankDirectory() = default;
  // The bank of an eight-digit code; for a six-digit short code, the one bank whose codes
  // begin with it. Nothing for an unknown code, a short code shared by several banks, or
  // any text that is not six or eight digits; never fails.
  virtual std::optional<Bank> bankOf(std::string_view code) const = 0;
  // The year the directory's data was issued ("2024"); empty when unknown.
  virtual std::string dataYear() const { return {}; }
};

// A directory that knows no bank.
class NoBanks : public BankDirectory {
 public:
  std::optional<Bank> bankOf(std::string_view) const override { return std::nullopt; }
};

}  // namespace borvista
