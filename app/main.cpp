// Borvista: reads a GeldKarte through a passive serial reader on COM1 or COM2.
#include <QApplication>
#include <QIcon>
#include <cstdio>

#include "Capabilities.h"
#include "Clock.h"
#include "Form1.h"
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
  QApplication app(argc, argv);
  QApplication::setWindowIcon(QIcon(":/borvista.xpm"));
  QApplication::setQuitOnLastWindowClosed(false);

  borvista::SystemClock clock([] { QCoreApplication::processEvents(); });
  borvista::ZapioBinding zapio;
  zapio.boundInp();  // load it now; a missing library shows at the first read as its error
  borvista::Form1 form1(
      std::make_unique<borvista::TermiosPort>(),
      [&zapio](std::uint16_t address) { return zapio.inp(address); }, clock);
  form1.show();
  return QApplication::exec();
}
