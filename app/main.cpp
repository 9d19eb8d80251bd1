// SPDX-License-Identifier: GPL-2.0-or-later
// Borvista: reads a GeldKarte through a passive serial reader (COM1, COM2 or a USB serial
// adapter) or a PC/SC reader; in its window, or once on the command line. The window and the
// PDF live in the Gui library, loaded only for them: this program itself needs Qt Core alone.
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <utility>

#include "AqBankingBanks.h"
#include "Capabilities.h"
#include "CommandLine.h"
#include "GuiEntries.h"
#include "GuiLibraryLoader.h"
#include "OutputFile.h"
#include "SystemClock.h"
#include "SystemReaders.h"
#include "TermiosPort.h"
#include "ZapioBinding.h"

namespace {

constexpr int kExitNoWindow = 1;

// The Gui library's side of --format pdf.
borvista::PdfPrinter loadPdfPrinter(borvista::GuiLibraryLoader& gui) {
  borvista::PdfPrinter printer;
  auto* application = gui.entry<borvista::MakePdfApplicationEntry>(
      borvista::kMakePdfApplicationEntry, printer.whyNot);
  auto* write = gui.entry<borvista::WritePdfEntry>(borvista::kWritePdfEntry, printer.whyNot);
  if (application != nullptr && write != nullptr) {
    printer.application = [application](int& argc, char** argv) {
      std::unique_ptr<QCoreApplication> app;
      application(argc, argv, app);
      return app;
    };
    printer.write = write;
  }
  return printer;
}

}  // namespace

int main(int argc, char* argv[]) {
  // First of all: a closed stdout stays known as closed, not taken by the next descriptor.
  borvista::ReserveStandardDescriptors();
  // Before Qt exists: Qt loads plugins named by the environment and the command line, so
  // a capability held here would run the user's own code with it. Said where the port may
  // be read: as the window opens, or on the command line at the first read of a port's
  // status register (not for --help, --version or --list-readers).
  bool unsaidDrop = borvista::DropCapabilities();
  const auto sayDropped = [&unsaidDrop] {
    if (std::exchange(unsaidDrop, false)) {
      std::fprintf(stderr,
                   "borvista: started with capabilities and dropped them all; the port access "
                   "needs cap_sys_rawio on %s/zapio-status only\n",
                   borvista::privateLibraryDirectory().c_str());
    }
  };
  // An output that grows past the user's file-size limit (ulimit -f) is a write that fails
  // with its reason, as on a full disk, not a core dump.
  std::signal(SIGXFSZ, SIG_IGN);

  borvista::ZapioBinding zapio;
  const borvista::StatusRegisterRead inp = [&zapio, &sayDropped](std::uint16_t address) {
    sayDropped();
    return zapio.inp(address);
  };
  borvista::GuiLibraryLoader gui;
  if (borvista::WantsCommandLine(argc, argv)) {
    return borvista::RunCommandLine(argc, argv, borvista::SystemReaderSources(), inp,
                                    [&gui] { return loadPdfPrinter(gui); });
  }
  if (!borvista::HasDisplay(argc, argv)) {
    std::fprintf(stderr,
                 "borvista: no display to show the window on (DISPLAY is not set); use --read "
                 "to read the card without one\n");
    return borvista::kExitUsage;
  }

  sayDropped();
  std::string whyNot;
  auto* openWindow = gui.entry<borvista::OpenWindowEntry>(borvista::kOpenWindowEntry, whyNot);
  if (openWindow == nullptr) {
    std::fprintf(stderr, "borvista: the window cannot be opened: %s\n", whyNot.c_str());
    return kExitNoWindow;
  }
  borvista::SystemClock clock(true);
  const borvista::AqBankingBanks banks;
  borvista::WindowParts parts{
      std::make_unique<borvista::TermiosPort>(), inp,   [&zapio] { zapio.boundInp(); }, clock,
      borvista::SystemReaderSources(),           &banks};
  return openWindow(argc, argv, parts);
}
