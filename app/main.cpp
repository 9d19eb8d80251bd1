// SPDX-License-Identifier: GPL-2.0-or-later
// Borvista: reads a GeldKarte through a passive serial reader (COM1, COM2 or a USB serial
// adapter) or a PC/SC reader; in its window, or once on the command line.
#include <QApplication>
#include <cstdio>

#include "Capabilities.h"
#include "CommandLine.h"
#include "Form1.h"
#include "KtoBlzBanks.h"
#include "QtTranslation.h"
#include "Style.h"
#include "SystemClock.h"
#include "SystemReaders.h"
#include "TermiosPort.h"
#include "ZapioBinding.h"

int main(int argc, char* argv[]) {
  // Before Qt exists: Qt loads plugins named by the environment and the command line, so
  // a capability held here would run the user's own code with it.
  if (borvista::DropCapabilities()) {
    std::fprintf(stderr,
                 "borvista: started with capabilities and dropped them all; the port access "
                 "needs cap_sys_rawio on %s/zapio-status only\n",
                 borvista::privateLibraryDirectory().c_str());
  }

  borvista::ZapioBinding zapio;
  const borvista::StatusRegisterRead inp = [&zapio](std::uint16_t address) {
    return zapio.inp(address);
  };
  if (borvista::WantsCommandLine(argc)) {
    return borvista::RunCommandLine(argc, argv, borvista::SystemReaderSources(), inp);
  }

  QApplication app(argc, argv);
  borvista::installQtTranslation(app);
  borvista::installKeyboardStyle(app);
  QApplication::setQuitOnLastWindowClosed(false);

  borvista::SystemClock clock(true);
  zapio.boundInp();  // load it now; a missing library shows at the first read as its error
  const borvista::KtoBlzBanks banks;
  borvista::Form1 form1(std::make_unique<borvista::TermiosPort>(), inp, clock,
                        borvista::SystemReaderSources(), &banks);
  form1.show();
  return QApplication::exec();
}
