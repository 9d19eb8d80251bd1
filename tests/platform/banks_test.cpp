// SPDX-License-Identifier: GPL-2.0-or-later
// The bank behind a code, from the system's ktoblzcheck data: names and places in UTF-8,
// short codes only where they stand for one bank, nothing (and no failure) for the rest.
#include <gtest/gtest.h>

#include "KtoBlzBanks.h"

using namespace borvista;

TEST(KtoBlzBanks, NamesTheBankOfACodeOrNothing) {
  const KtoBlzBanks banks;
  const struct {
    const char* code;
    std::optional<Bank> bank;
  } cases[] = {
      {"25050180", Bank{"Sparkasse Hannover", "Hannover"}},
      // The data file is ISO 8859-15: its umlauts arrive as UTF-8.
      {"30050110", Bank{"Stadtsparkasse Düsseldorf", "Düsseldorf"}},
      {"250501", Bank{"Sparkasse Hannover", "Hannover"}},  // one bank behind the short code
      {"100500", std::nullopt},                            // several banks
      {"12345678", std::nullopt},
      {"2505018", std::nullopt},
      {"2505018A", std::nullopt},
      {"invert", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(banks.bankOf(c.code), c.bank) << c.code;
  }
}
