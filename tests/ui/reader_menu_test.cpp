// SPDX-License-Identifier: GPL-2.0-or-later
// The Setup menu's reader list on Qt's offscreen platform: what it offers with and without
// other readers, the one check mark, a chosen reader that goes away, and the read through a
// USB serial device, all with injected listings so that no test depends on this machine.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <set>

#include "Form1.h"
#include "NoCardReader.h"
#include "SimRig.h"

using namespace borvista;

namespace {

// The passive reader on a USB serial device: the simulated reader with another card, the
// virtual clock following it while it is there.
class DeviceReader : public sim::SimReader {
 public:
  DeviceReader(sim::VirtualClock& clock, sim::SimReader& com)
      : SimReader(clock, test::sampleCard("full-logs")), clock_(clock), com_(com) {
    clock_.setNextEvent([this] { return nextEvent(); });
  }
  ~DeviceReader() override {
    clock_.setNextEvent([&com = com_] { return com.nextEvent(); });
  }

 private:
  sim::VirtualClock& clock_;
  sim::SimReader& com_;
};

struct Windows {
  explicit Windows(std::string kept = {}, std::vector<std::string> readers = {},
                   bool comPorts = true)
      : clock([] { QCoreApplication::processEvents(); }),
        pcscReaders(std::move(readers)),
        comPortsPresent(comPorts),
        remembered(std::move(kept)) {
    auto reader = std::make_unique<sim::SimReader>(clock, test::sampleCard("typical"));
    sim::SimReader* com = reader.get();
    clock.setNextEvent([com] { return com->nextEvent(); });
    ReaderSources sources{
        [this] { return serialDevices; },
        [this] { return pcscReaders; },
        [this, com](const std::string& path) -> std::unique_ptr<MSComm> {
          openedDevices.push_back(path);
          return std::make_unique<DeviceReader>(clock, *com);
        },
        [this](const std::string& name, std::function<void()>) -> std::unique_ptr<CardTransport> {
          openedPcscReaders.push_back(name);
          return std::make_unique<test::NoCardReader>();
        },
        [this](int) { return comPortsPresent; },
        [this] {
          std::vector<PcscReaderState> states;
          for (const std::string& name : pcscReaders) {
            states.push_back({name, cardsIn.count(name) != 0});
          }
          return states;
        },
        {},
        [this] { return remembered; },
        [this](const std::string& setting) { remembered = setting; },
        {},
    };
    form1 = std::make_unique<Form1>(
        std::move(reader),
        [this, com](std::uint16_t a) {
          ++statusReads;
          return com->statusRegister(a);
        },
        clock, std::move(sources));
    form1->show();
  }

  QMenu* setup() const { return form1->findChild<QMenu*>("mnuSetup"); }
  // Opens and closes the Setup menu as a user does.
  void openSetup() const {
    setup()->popup(form1->mapToGlobal(QPoint(0, 0)));
    setup()->hide();
  }
  // The menu's items as shown: "-" for a separator, "[x] " before the checked one.
  QStringList items() const {
    QStringList shown;
    for (const QAction* a : setup()->actions()) {
      shown << (a->isSeparator() ? "-" : (a->isChecked() ? "[x] " : "") + a->text());
    }
    return shown;
  }
  QAction* item(const QString& text) const {
    for (QAction* a : setup()->actions()) {
      if (a->text() == text) {
        return a;
      }
    }
    return nullptr;
  }
  void read() const { form1->findChild<QAction*>("mnuReadCard")->trigger(); }

  sim::VirtualClock clock;
  std::vector<SerialDevice> serialDevices;
  std::vector<std::string> pcscReaders;
  bool comPortsPresent = true;
  std::set<std::string> cardsIn;  // the PC/SC readers holding a card
  std::string remembered;         // the reader kept from an earlier run
  std::vector<std::string> openedDevices;
  std::vector<std::string> openedPcscReaders;
  int statusReads = 0;
  std::unique_ptr<Form1> form1;
};

}  // namespace

TEST(ReaderMenu, WithoutOtherReadersOnlyCom1AndCom2) {
  Windows w;
  w.openSetup();
  EXPECT_EQ(w.items(), QStringList({"[x] Com1", "Com2"}));
}

// A COM port this PC does not have says so from the start, Com1 still checked as at every
// start; the items and their order stay.
TEST(ReaderMenu, AComPortThatIsNotThereIsMarked) {
  Windows w({}, {}, false);
  EXPECT_EQ(w.items(), QStringList({"[x] Com1 (nicht vorhanden)", "Com2 (nicht vorhanden)"}));
  w.comPortsPresent = true;
  w.openSetup();
  EXPECT_EQ(w.items(), QStringList({"[x] Com1", "Com2"}));
}

TEST(ReaderMenu, ListsDevicesThenPcscReadersBelowASeparatorAtEachOpening) {
  Windows w;
  w.openSetup();
  w.serialDevices = {{"/dev/ttyUSB0", "FT232R USB UART"}, {"/dev/ttyACM0", ""}};
  w.pcscReaders = {"Virtual PCD 00 00", "Cherry & Co ST-2000 00 00"};
  w.openSetup();
  EXPECT_EQ(w.items(),
            QStringList({"[x] Com1", "Com2", "-", "/dev/ttyUSB0 – FT232R USB UART", "/dev/ttyACM0",
                         "Virtual PCD 00 00", "Cherry && Co ST-2000 00 00"}));
  w.pcscReaders.clear();
  w.openSetup();
  EXPECT_EQ(w.items(), QStringList({"[x] Com1", "Com2", "-", "/dev/ttyUSB0 – FT232R USB UART",
                                    "/dev/ttyACM0"}));
  w.serialDevices.clear();
  w.openSetup();
  EXPECT_EQ(w.items(), QStringList({"[x] Com1", "Com2"}));
}

TEST(ReaderMenu, ExactlyOneItemCheckedAndTheChoiceKeptOverReopening) {
  Windows w;
  w.serialDevices = {{"/dev/ttyUSB0", "FT232R USB UART"}};
  w.pcscReaders = {"Virtual PCD 00 00"};
  w.openSetup();
  const struct {
    const char* chosen;
    QStringList shown;
  } steps[] = {
      {"Virtual PCD 00 00",
       {"Com1", "Com2", "-", "/dev/ttyUSB0 – FT232R USB UART", "[x] Virtual PCD 00 00"}},
      {"Com2", {"Com1", "[x] Com2", "-", "/dev/ttyUSB0 – FT232R USB UART", "Virtual PCD 00 00"}},
      {"/dev/ttyUSB0 – FT232R USB UART",
       {"Com1", "Com2", "-", "[x] /dev/ttyUSB0 – FT232R USB UART", "Virtual PCD 00 00"}},
      {"/dev/ttyUSB0 – FT232R USB UART",
       {"Com1", "Com2", "-", "[x] /dev/ttyUSB0 – FT232R USB UART", "Virtual PCD 00 00"}},
  };
  for (const auto& s : steps) {
    w.item(s.chosen)->trigger();
    EXPECT_EQ(w.items(), s.shown) << s.chosen;
    w.openSetup();
    EXPECT_EQ(w.items(), s.shown) << s.chosen << ", menu opened again";
  }
}

TEST(ReaderMenu, AVanishedReaderFailsTheNextReadThenTheMenuFallsBackToCom1) {
  Windows w;
  w.pcscReaders = {"Virtual PCD 00 00"};
  w.openSetup();
  w.item("Virtual PCD 00 00")->trigger();
  w.pcscReaders.clear();
  w.read();
  EXPECT_EQ(w.openedPcscReaders, std::vector<std::string>{"Virtual PCD 00 00"});
  EXPECT_EQ(w.form1->windowTitle(), "I/O Fehler: keine Geldkarte gefunden ");
  w.openSetup();
  EXPECT_EQ(w.items(), QStringList({"[x] Com1", "Com2"}));
  EXPECT_EQ(w.form1->readerChoice().kind, ReaderChoice::Kind::ComPort);
  w.read();
  EXPECT_EQ(w.form1->windowTitle(), "Borvista 1.01");
  EXPECT_EQ(w.form1->box(ValueBox::CardNumber)->text(), "0012345678");  // the card on COM1
}

TEST(ReaderMenu, AUsbSerialDeviceRunsTheLineProtocolWithoutTheStatusRegister) {
  Windows w;
  w.serialDevices = {{"/dev/ttyUSB3", "FT232R USB UART"}};
  w.openSetup();
  w.item("/dev/ttyUSB3 – FT232R USB UART")->trigger();
  w.read();
  EXPECT_EQ(w.openedDevices, std::vector<std::string>{"/dev/ttyUSB3"});
  EXPECT_EQ(w.statusReads, 0);
  EXPECT_EQ(w.form1->windowTitle(), "Borvista 1.01");
  EXPECT_EQ(w.form1->box(ValueBox::CardNumber)->text(), "0098765432");  // the card on the device

  w.item("Com1")->trigger();
  w.read();
  EXPECT_EQ(w.openedDevices.size(), 1u);
  EXPECT_GT(w.statusReads, 0);
}

// Without a reader chosen, whether or not COM1 is there: the PC/SC reader that holds the card
// is read and checked; cards in two: no read, a message names both; no card: COM1.
TEST(ReaderMenu, WithoutAChoiceTheReadGoesToTheReaderHoldingTheCardAndChecksIt) {
  for (const bool comPorts : {true, false}) {
    Windows w;
    w.comPortsPresent = comPorts;
    w.pcscReaders = {"Virtual PCD 00 00", "Virtual PCD 00 01"};
    w.cardsIn = {"Virtual PCD 00 01"};
    w.read();
    EXPECT_EQ(w.openedPcscReaders, std::vector<std::string>{"Virtual PCD 00 01"}) << comPorts;
    w.openSetup();
    const QString absent = comPorts ? "" : " (nicht vorhanden)";
    EXPECT_EQ(w.items(), QStringList({"Com1" + absent, "Com2" + absent, "-", "Virtual PCD 00 00",
                                      "[x] Virtual PCD 00 01 (Karte eingelegt)"}))
        << comPorts;
    EXPECT_TRUE(w.remembered.empty()) << "a reader found is no choice to keep";

    w.cardsIn = {"Virtual PCD 00 00", "Virtual PCD 00 01"};
    w.form1->setWindowTitle("before");
    w.read();
    EXPECT_EQ(w.openedPcscReaders.size(), 1u) << "no read with cards in two readers";
    EXPECT_EQ(w.form1->windowTitle(), "before");
    ASSERT_NE(w.form1->failureMessage(), nullptr);
    EXPECT_EQ(w.form1->failureMessage()->text(),
              "Karten stecken in mehreren Lesern: „Virtual PCD 00 00“ und „Virtual PCD 00 01“. "
              "Wählen Sie unter Setup den Leser, der gelesen werden soll, und wählen Sie erneut "
              "„Karte Lesen“.");

    w.cardsIn.clear();
    w.read();
    EXPECT_EQ(w.openedPcscReaders.size(), 1u);
    EXPECT_EQ(w.form1->readerChoice().kind, ReaderChoice::Kind::ComPort) << "back to Com1";
    EXPECT_EQ(w.form1->windowTitle(), "Borvista 1.01");  // the card on COM1

    // No card in COM1 either: what was found, and where to look next.
    dynamic_cast<sim::SimReader&>(w.form1->comReader()).eject();
    w.read();
    EXPECT_EQ(w.form1->windowTitle(), "I/O Fehler: keine Geldkarte gefunden ");
    EXPECT_TRUE(w.form1->failureMessage()->text().startsWith(
        "Keine Karte gefunden: In keinem USB-Kartenleser steckt eine Karte, und an COM1 "
        "antwortet keine."))
        << w.form1->failureMessage()->text().toStdString();
  }
}

// A reader chosen under Setup is always the one read, and kept: the next start checks it when
// it is there, else Com1. A failed read of it names the reader that does hold a card.
TEST(ReaderMenu, TheChosenReaderIsReadAndKeptForTheNextStart) {
  {
    Windows w;
    w.pcscReaders = {"Virtual PCD 00 00", "Virtual PCD 00 01"};
    w.cardsIn = {"Virtual PCD 00 01"};
    w.openSetup();
    w.item("Virtual PCD 00 00")->trigger();
    EXPECT_EQ(w.remembered, "Virtual PCD 00 00");
    w.read();
    EXPECT_EQ(w.openedPcscReaders, std::vector<std::string>{"Virtual PCD 00 00"});
    ASSERT_NE(w.form1->failureMessage(), nullptr);
    EXPECT_TRUE(w.form1->failureMessage()->text().endsWith(
        " Eine Karte steckt im Leser „Virtual PCD 00 01“: Wählen Sie ihn unter Setup, um sie "
        "zu lesen."))
        << w.form1->failureMessage()->text().toStdString();
    w.item("Com2")->trigger();
    EXPECT_EQ(w.remembered, "Com2");
  }
  const struct {
    std::string kept;
    QStringList shown;
  } starts[] = {
      {"Com2", {"Com1", "[x] Com2", "-", "Virtual PCD 00 00"}},
      {"Virtual PCD 00 00", {"Com1", "Com2", "-", "[x] Virtual PCD 00 00"}},
      {"Virtual PCD 00 07", {"[x] Com1", "Com2", "-", "Virtual PCD 00 00"}},  // not there
      {"", {"[x] Com1", "Com2", "-", "Virtual PCD 00 00"}},
  };
  for (const auto& start : starts) {
    Windows w(start.kept, {"Virtual PCD 00 00"});
    w.openSetup();
    EXPECT_EQ(w.items(), start.shown) << start.kept;
  }
  // Com1 kept: read, although a PC/SC reader holds a card.
  Windows w("Com1", {"Virtual PCD 00 00"});
  w.cardsIn = {"Virtual PCD 00 00"};
  w.read();
  EXPECT_TRUE(w.openedPcscReaders.empty());
  EXPECT_EQ(w.form1->windowTitle(), "Borvista 1.01");
}

// A reader's name is the device's own (a USB product string): markup in it is shown as
// written in the reason's message, never taken as rich text that could hide or restyle it.
TEST(ReaderMenu, MarkupInAReadersNameIsShownAsWritten) {
  Windows w;
  const std::string name = "<font color=white>Leser</font> 00 00";
  w.pcscReaders = {name};
  w.openSetup();
  w.item(QString::fromStdString(name))->trigger();
  w.read();
  ASSERT_NE(w.form1->failureMessage(), nullptr);
  auto* label = w.form1->failureMessage()->findChild<QLabel*>("qt_msgbox_label");
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(label)
                  ->text(QAccessible::Name)
                  .contains(QString::fromStdString(name)))
      << QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name).toStdString();
}
