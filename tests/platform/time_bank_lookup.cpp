// SPDX-License-Identifier: GPL-2.0-or-later
// borvista-bank-time RUNS: times the bank names of a read, for scripts/bench.py: the purse's
// bank code and the short bank code of the typical card, each run on a directory made anew
// (so that opening its files counts, as in a read's process). Prints {"lookupMs": [...]};
// exit 1 when a code names no bank.
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "AqBankingBanks.h"

using namespace borvista;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  std::cout << "{\"lookupMs\": [";
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const AqBankingBanks banks;
    const bool named = banks.bankOf("25050180").has_value() && banks.bankOf("250501").has_value();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!named) {
      std::cerr << "borvista-bank-time: no bank for 25050180 or 250501\n";
      return 1;
    }
    std::cout << (i == 0 ? "" : ", ") << ms;
  }
  std::cout << "]}\n";
  return 0;
}
