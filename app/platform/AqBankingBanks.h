// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Banks.h"

namespace borvista {

// The bank-code directory Debian's libaqbanking-data ships: AqBanking's copy of the
// Bundesbank's directory (banks.data) and its index of bank codes (blz.idx). Both are mapped
// at the first lookup; a lookup reads the index lines of its code and one entry of the
// directory. Missing or unreadable files know no bank.
class AqBankingBanks : public BankDirectory {
 public:
  static constexpr const char* kSystemFolder = "/usr/share/aqbanking/bankinfo/de";

  explicit AqBankingBanks(std::string folder = kSystemFolder);
  ~AqBankingBanks() override;
  AqBankingBanks(const AqBankingBanks&) = delete;
  AqBankingBanks& operator=(const AqBankingBanks&) = delete;

  std::optional<Bank> bankOf(std::string_view code) const override;
  // The year of banks.data's modification time: Debian sets it to the date of the package
  // release that brought the data, and the file itself carries no date.
  std::string dataYear() const override;

 private:
  struct Files;
  const Files& files() const;

  std::string folder_;
  mutable std::once_flag opened_;
  mutable std::unique_ptr<Files> files_;
};

}  // namespace borvista
