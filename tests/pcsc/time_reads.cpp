// SPDX-License-Identifier: GPL-2.0-or-later
// borvista-pcsc-time READER RUNS: times whole card reads through the PC/SC transport and
// the reader listing, for scripts/bench.py. Prints {"readMs": [...], "listMs": [...]}; exit
// 1 when a read does not end with the card shown.
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "FakeView.h"
#include "PcscTransport.h"
#include "PurseReader.h"

using namespace borvista;

namespace {

template <typename Work>
double millisecondsOf(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

void printList(const char* name, const std::vector<double>& values) {
  std::cout << '"' << name << "\": [";
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::cout << (i == 0 ? "" : ", ") << values[i];
  }
  std::cout << ']';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: borvista-pcsc-time READER RUNS\n";
    return 2;
  }
  const int runs = std::atoi(argv[2]);
  std::vector<double> reads, lists;
  for (int i = 0; i < runs; ++i) {
    test::FakeView view;
    PurseReader purse(view);
    PcscTransport transport(argv[1]);
    reads.push_back(millisecondsOf([&] { purse.ReadCard(transport); }));
    if (view.titles.back() != kTitleReading) {
      std::cerr << "borvista-pcsc-time: the read failed: " << purse.failureReason() << "\n";
      return 1;
    }
    lists.push_back(millisecondsOf([] { ListPcscReaders(); }));
  }
  std::cout << '{';
  printList("readMs", reads);
  std::cout << ", ";
  printList("listMs", lists);
  std::cout << "}\n";
}
