// Borvista: reads a GeldKarte through a passive serial reader on COM1 or COM2.
#include <QApplication>

#include "Clock.h"
#include "Form1.h"
#include "QtTranslation.h"
#include "TermiosPort.h"
#include "ZapioBinding.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  borvista::installQtTranslation(app);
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
