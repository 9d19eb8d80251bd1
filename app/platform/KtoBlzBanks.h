// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <memory>

#include "Banks.h"

namespace borvista {

// The bank-code directory of the system: ktoblzcheck's bank data file, read at the first
// lookup (an unreadable file knows no bank).
class KtoBlzBanks : public BankDirectory {
 public:
  KtoBlzBanks();
  ~KtoBlzBanks() override;
  KtoBlzBanks(const KtoBlzBanks&) = delete;
  KtoBlzBanks& operator=(const KtoBlzBanks&) = delete;

  std::optional<Bank> bankOf(std::string_view code) const override;

 private:
  struct Data;
  mutable std::unique_ptr<Data> data_;
};

}  // namespace borvista
