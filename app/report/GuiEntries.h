// SPDX-License-Identifier: GPL-2.0-or-later
// The entries of the program's Gui library (libborvista-gui.so), which the program loads only
// to open the window or to print a PDF, so that a read on the command line needs neither Qt
// Widgets nor Qt Gui. No Qt Gui type crosses: the program keeps to Qt Core.
#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <functional>
#include <memory>
#include <string>

#include "Banks.h"
#include "Clock.h"
#include "MSComm.h"
#include "ReadRecord.h"
#include "ReadReport.h"
#include "ReaderChoice.h"

namespace borvista {

inline constexpr char kGuiLibraryFile[] = "libborvista-gui.so";

// What the program builds for the window: the serial component, the status register of the
// COM ports and the binding behind it, the clock and the readers of this machine.
struct WindowParts {
  std::unique_ptr<MSComm> comReader;
  StatusRegisterRead inp;
  // Loads the port-access library up front; a missing one shows at the first read.
  std::function<void()> loadPortAccess;
  Clock& clock;
  ReaderSources readers;
  const BankDirectory* banks = nullptr;  // names the banks behind the bank codes
};

// Opens the main window with Qt's own options of `argv` and runs it; returns the exit status.
using OpenWindowEntry = int(int& argc, char** argv, WindowParts& parts);
inline constexpr char kOpenWindowEntry[] = "borvista_open_window";

// The facts a printed read names besides what the window shows.
struct PrintedRead {
  std::string reader;  // the Setup menu's label of the reader read
  QDateTime readAt;
  // The bank behind the purse bank code and behind the short bank code, or what the code
  // tells where the directory does not hold it (BankDescription); empty without a code.
  std::string purseBank;
  std::string shortBank;
  // A failed read: the reader it went to and its reason line (as on stderr); empty after a
  // read that succeeded.
  ReaderChoice readerRead;
  std::string failure;
  CardIdentity identity = {};
};

// Writes the read as one A4 page of PDF to `path`; false, and `whyNot` says why, when it
// cannot. Needs the application that `MakePdfApplicationEntry` makes, which needs no display.
using WritePdfEntry = bool(const ReadRecord& record, const PrintedRead& read,
                           const std::string& path, std::string& whyNot);
inline constexpr char kWritePdfEntry[] = "borvista_write_pdf";
using MakePdfApplicationEntry = void(int& argc, char** argv,
                                     std::unique_ptr<QCoreApplication>& application);
inline constexpr char kMakePdfApplicationEntry[] = "borvista_make_pdf_application";

}  // namespace borvista
