// SPDX-License-Identifier: GPL-2.0-or-later
// The window reading through a real pcscd (tests/pcsc/stack.sh) on Qt's offscreen platform:
// while a card keeps the window waiting for its answer, the window still takes its events,
// and "Beenden" ends the program at once. Exits 77 (skipped) where the stack cannot run.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <chrono>

#include "Form1.h"
#include "PrivateStack.h"
#include "SimRig.h"
#include "SystemClock.h"
#include "SystemReaders.h"

using namespace borvista;
using namespace borvista::test;
using namespace std::chrono_literals;

namespace {

constexpr char kReader[] = "Virtual PCD 00 00";

QAction* action(const QWidget& window, const QString& name) {
  auto* found = window.findChild<QAction*>(name);
  EXPECT_NE(found, nullptr) << name.toStdString();
  return found;
}

// This machine's readers, its COM ports taken as there: the menu's texts are not this
// machine's.
ReaderSources systemReaders() {
  ReaderSources readers = SystemReaderSources();
  readers.hasComPort = {};
  return readers;
}

}  // namespace

// The items of the Setup menu as it shows them when it opens, "[x] " before the checked one.
QStringList setupItems(Form1& form1) {
  auto* setup = form1.findChild<QMenu*>("mnuSetup");
  setup->popup(form1.mapToGlobal(QPoint(0, 0)));
  setup->hide();
  QStringList shown;
  for (const QAction* a : setup->actions()) {
    shown << (a->isChecked() ? "[x] " : "") + a->text();
  }
  return shown;
}

// A new user's first "Karte Lesen" reads the card in the PC/SC reader (COM1 here has none)
// and checks that reader; a reader chosen under Setup is checked again at the next start.
TEST(PcscWindow, TheFirstReadFindsTheCardAndTheChoiceOutlastsTheProgram) {
  insert("typical");
  sim::VirtualClock simClock;
  SystemClock clock(true);
  const QString withCard = QString(kReader) + " (Karte eingelegt)";
  {
    auto com = std::make_unique<sim::SimReader>(simClock, sampleCard("no-card"));
    sim::SimReader* comReader = com.get();
    Form1 form1(
        std::move(com), [comReader](std::uint16_t a) { return comReader->statusRegister(a); },
        clock, systemReaders());
    action(form1, "mnuReadCard")->trigger();
    EXPECT_EQ(form1.windowTitle(), "Borvista 1.01");
    EXPECT_TRUE(setupItems(form1).contains("[x] " + withCard))
        << setupItems(form1).join("|").toStdString();
    for (QAction* a : form1.findChild<QMenu*>("mnuSetup")->actions()) {
      if (a->text() == "Virtual PCD 00 01") {
        a->trigger();  // the other reader, chosen
      }
    }
  }
  auto com = std::make_unique<sim::SimReader>(simClock, sampleCard("no-card"));
  sim::SimReader* comReader = com.get();
  Form1 restarted(
      std::move(com), [comReader](std::uint16_t a) { return comReader->statusRegister(a); }, clock,
      systemReaders());
  EXPECT_EQ(setupItems(restarted),
            QStringList({"Com1", "Com2", "", withCard, "[x] Virtual PCD 00 01"}));
}

TEST(PcscWindow, BeendenEndsTheProgramAtOnceWhileTheCardDoesNotAnswer) {
  insert("typical", "--stall-at 3");
  sim::VirtualClock simClock;
  auto com = std::make_unique<sim::SimReader>(simClock, sampleCard("no-card"));
  sim::SimReader* comReader = com.get();
  SystemClock clock(true);
  Form1 form1(
      std::move(com), [comReader](std::uint16_t a) { return comReader->statusRegister(a); }, clock,
      SystemReaderSources());
  form1.show();
  // The Setup menu lists the PC/SC readers when it opens.
  auto* setup = form1.findChild<QMenu*>("mnuSetup");
  ASSERT_NE(setup, nullptr);
  setup->popup(form1.mapToGlobal(QPoint(0, 0)));
  setup->hide();
  QAction* reader = nullptr;
  for (QAction* a : setup->actions()) {
    reader = a->text() == QString(kReader) + " (Karte eingelegt)" ? a : reader;
  }
  ASSERT_NE(reader, nullptr);
  reader->trigger();

  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point quitAt;
  bool readingAtQuit = false;
  QTimer::singleShot(0, &form1, [&] { action(form1, "mnuReadCard")->trigger(); });
  // The Setup menu opened while the card keeps the read waiting: its list of readers comes
  // at once, not behind the unanswered command.
  QStringList itemsDuringTheRead;
  QTimer::singleShot(250, &form1, [&] { itemsDuringTheRead = setupItems(form1); });
  QTimer::singleShot(500, &form1, [&] {
    readingAtQuit = form1.reading();
    quitAt = std::chrono::steady_clock::now();
    action(form1, "mnuExit")->trigger();
  });
  EXPECT_EQ(QApplication::exec(), 0);
  const auto end = std::chrono::steady_clock::now();
  EXPECT_TRUE(readingAtQuit) << "the timer fired during the unanswered exchange";
  EXPECT_TRUE(itemsDuringTheRead.contains("[x] " + QString(kReader) + " (Karte eingelegt)"))
      << itemsDuringTheRead.join("|").toStdString();
  EXPECT_GE(quitAt - start, 500ms);
  EXPECT_LT(end - quitAt, 200ms);
  EXPECT_FALSE(form1.reading());
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RunTestsOnPrivateStack();
}
