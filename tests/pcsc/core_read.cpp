// SPDX-License-Identifier: GPL-2.0-or-later
// borvista-pcsc-core-read READER: one PC/SC read printed as JSON by a program that links Qt
// Core alone and makes the calls `borvista --read --reader READER --format json` makes, for
// scripts/bench.py to hold the whole program against. Exit status as borvista's.
#include <QCoreApplication>

#include "CommandLine.h"
#include "AqBankingBanks.h"
#include "SerialTransport.h"
#include "SystemClock.h"
#include "SystemReaders.h"

using namespace borvista;

int main(int argc, char** argv) {
  if (argc != 2) {
    return kExitUsage;
  }
  QCoreApplication app(argc, argv);
  SystemClock clock(false);
  Waits waits(clock);
  ReaderState state;
  ReadRecord record;
  const ReaderSources readers = SystemReaderSources();
  const std::unique_ptr<CardTransport> transport =
      OpenReader(readers, {ReaderChoice::Kind::Pcsc, 0, argv[1], argv[1]},
                 {state, waits, [](std::string_view) {}, NoStatusRegister});
  const AqBankingBanks banks;
  return ReadAndPrint(*transport, record, OutputFormat::Json, "borvista-pcsc-core-read", argv[1],
                      banks);
}
