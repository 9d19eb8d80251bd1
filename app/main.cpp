// Borvista: reads a GeldKarte through a passive serial reader (COM1, COM2 or a USB serial
// adapter) or a PC/SC reader; in its window, or once on the command line.
#include <QApplication>
#include <QIcon>

#include "Clock.h"
#include "CommandLine.h"
#include "Form1.h"
#include "SystemReaders.h"
#include "TermiosPort.h"
#include "ZapioBinding.h"

int main(int argc, char* argv[]) {
  borvista::ZapioBinding zapio;
  const borvista::StatusRegisterRead inp = [&zapio](std::uint16_t address) {
    return zapio.inp(address);
  };
  if (borvista::WantsCommandLine(argc)) {
    return borvista::RunCommandLine(argc, argv, borvista::SystemReaderSources(), inp);
  }

  QApplication app(argc, argv);
  QApplication::setWindowIcon(QIcon(":/borvista.xpm"));
  QApplication::setQuitOnLastWindowClosed(false);

  borvista::SystemClock clock([] { QCoreApplication::processEvents(); });
  zapio.boundInp();  // load it now; a missing library shows at the first read as its error
  borvista::Form1 form1(std::make_unique<borvista::TermiosPort>(), inp, clock,
                        borvista::SystemReaderSources());
  form1.show();
  return QApplication::exec();
}
