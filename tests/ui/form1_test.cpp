// SPDX-License-Identifier: GPL-2.0-or-later
// The windows on Qt's offscreen platform: start-up state, layout in twips, menus, About,
// and how keyboard, palette, clipboard and language reach them.
#include "Form1.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QShortcut>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <sstream>

#include "Form2.h"
#include "Formats.h"
#include "PdfRecord.h"
#include "QtTranslation.h"
#include "SimRig.h"
#include "SimWindows.h"
#include "TraceFile.h"
#include "TraceReplay.h"
#include "Twips.h"

using namespace borvista;
using test::Windows;

namespace {

// The result is whole pixels multiplied back, so it can equal only a measure that is a multiple of
// kTwipsPerPixel. Where a twip value may fall between pixels, the tests convert the expected value
// with pixels() instead. For a top-level window geometry() leaves out the frame, so sizes taken
// here are those of the client area.
QRect twips(const QWidget* w) {
  const QRect r = w->geometry();
  return {r.x() * kTwipsPerPixel, r.y() * kTwipsPerPixel, r.width() * kTwipsPerPixel,
          r.height() * kTwipsPerPixel};
}

// Finds labels that carry no object name the tests know, by their exact text. The first match wins
// and nullptr means none, so callers assert on the result; a text standing over both grids has to
// be counted separately, because only one of its labels would come back.
QLabel* captionLabel(const QWidget* window, const QString& text) {
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (label->text() == text) {
      return label;
    }
  }
  return nullptr;
}

}  // namespace

TEST(Form1, StartUpState) {
  Windows w;
  EXPECT_EQ(w.form1->windowTitle(), "Borvista 1.02");
  EXPECT_EQ(w.form1->objectName(), "Form1");
  for (const char* name : kValueBoxNames) {
    auto* box = w.form1->findChild<QLineEdit*>(name);
    ASSERT_NE(box, nullptr) << name;
    EXPECT_TRUE(box->text().isEmpty()) << name;
  }
  // Expected rows, columns and column widths, the widths in twips from left to right. They pass
  // through pixels() before the comparison, so the rounding is the same as in the window's own
  // layout.
  const struct {
    const char* name;
    int rows, columns;
    std::vector<int> widths;
  } grids[] = {{"grdLoadLog", 3, 7, {462, 1050, 700, 720, 1740, 2050, 1740}},
               {"grdPurchaseLog", 15, 8, {462, 1050, 700, 720, 1740, 2050, 860, 860}}};
  for (const auto& g : grids) {
    auto* grid = w.form1->findChild<Grid*>(g.name);
    ASSERT_NE(grid, nullptr) << g.name;
    // findChild<Grid*> tells a Grid from any table only through Grid's own meta-object.
    EXPECT_STREQ(grid->metaObject()->className(), "borvista::Grid");
    EXPECT_EQ(grid->rows(), g.rows);
    EXPECT_EQ(grid->cols(), g.columns);
    for (int c = 0; c < g.columns; ++c) {
      EXPECT_EQ(grid->columnWidth(c), pixels(g.widths[static_cast<std::size_t>(c)])) << g.name;
      // A Grid is read through its current cell: setRow and setCol choose it and text() returns
      // what it holds. The loop therefore moves the current cell over the whole grid and leaves it
      // at the last one.
      for (int r = 0; r < g.rows; ++r) {
        grid->setRow(r);
        grid->setCol(c);
        EXPECT_TRUE(grid->text().isEmpty());
      }
    }
  }
  EXPECT_TRUE(w.action("mnuCom1")->isChecked());
  EXPECT_FALSE(w.action("mnuCom2")->isChecked());
  EXPECT_TRUE(w.action("mnuReadCard")->isEnabled());
  // The state before any read or port choice: COM1, no faults counted, and the two flags at their
  // starting values. A new default in the reader state has to be repeated here.
  const ReaderState& s = w.form1->readerState();
  EXPECT_EQ(s.portNumber, 1);
  EXPECT_EQ(s.faultCount, 0);
  EXPECT_FALSE(s.seqToggle);
  EXPECT_TRUE(s.directFlag);
  // The cast is unchecked. It holds because Windows always builds Form1 over a sim::SimReader; a
  // form built over another port, such as the replay further down, must not be cast this way.
  auto& reader = static_cast<sim::SimReader&>(w.form1->comReader());
  EXPECT_TRUE(reader.traffic().opens.empty()) << "start-up does not touch the port";
}

TEST(Form1, EveryControlStandsWhereTheLayoutSays) {
  Windows w;
  const struct {
    const char* name;  // object name, or the caption of a plain label
    int left, top, width, height;
  } places[] = {
      {"Kartennummer", 240, 120, 1212, 252},      {"txtCardNumber", 1560, 120, 1332, 288},
      {"Börsen BLZ", 240, 480, 1212, 252},        {"txtPurseBankCode", 1560, 480, 1332, 288},
      {"Kurz BLZ", 240, 840, 852, 252},           {"txtShortBankCode", 1560, 840, 1332, 288},
      {"Börsenkonto", 240, 1200, 1212, 252},      {"txtPurseAccount", 1560, 1200, 1332, 288},
      {"Kartentyp", 3360, 120, 1092, 252},        {"txtCardType", 4680, 120, 1092, 288},
      {"Karte Aktiviert", 3360, 480, 1335, 255},  {"txtActivated", 4680, 480, 1092, 288},
      {"Gültig bis", 3360, 840, 852, 252},        {"txtValidUntil", 4680, 840, 1092, 288},
      {"Guthaben", 3360, 1200, 1092, 252},        {"txtBalance", 4680, 1200, 1092, 288},
      {"Ländercode", 6120, 120, 1092, 252},       {"txtCountryCode", 7560, 120, 1212, 288},
      {"Währung", 6120, 480, 1092, 252},          {"txtCurrency", 7560, 480, 1212, 288},
      {"Max.Guthaben", 6120, 840, 1332, 252},     {"txtMaxBalance", 7560, 840, 1212, 288},
      {"Max.Transaktion", 6120, 1200, 1452, 252}, {"txtMaxTransaction", 7560, 1200, 1212, 288},
      {"grdLoadLog", 240, 1920, 8552, 712},       {"grdPurchaseLog", 240, 3000, 8552, 3442},
      {"Termilal ID", 5040, 1680, 972, 252},      {"Terminal Sequenz", 7080, 1680, 1692, 252},
      {"Händlerkarte", 5040, 2760, 1212, 252},    {"Seq.Nr.", 7080, 2760, 732, 252},
      {"Sum.Seq.", 7920, 2760, 1092, 252},
  };
  // A name is tried as an object name first and only then as a caption. The order lets one table
  // hold both kinds, as long as no caption equals the object name of some widget.
  for (const auto& p : places) {
    QWidget* widget = w.form1->findChild<QWidget*>(p.name);
    if (widget == nullptr) {
      widget = captionLabel(w.form1.get(), QString::fromUtf8(p.name));
    }
    ASSERT_NE(widget, nullptr) << p.name;
    // Left, top, width and height are converted one by one, not the right and bottom edges. An
    // expected edge is thus the sum of two converted values, which is what the comparison with the
    // widget's geometry needs.
    const QRect expected(pixels(p.left), pixels(p.top), pixels(p.width), pixels(p.height));
    EXPECT_EQ(widget->geometry(), expected) << p.name;
  }
  for (const char* heading : {"Nr.", "Typ", "Betrag", "Gesamt", "Datum/Zeit"}) {
    // These headings exist once per grid, so the place table cannot tell which label it would
    // find. The comparison is of the whole text: "Seq.Nr." does not count as "Nr.", and the total
    // has to be exactly 2.
    int found = 0;
    for (QLabel* label : w.form1->findChildren<QLabel*>()) {
      found += label->text() == heading ? 1 : 0;
    }
    EXPECT_EQ(found, 2) << heading << " stands above both grids";
  }
  const QWidget* client = w.form1->centralWidget();
  EXPECT_EQ(twips(client).size(), QSize(9045, 6690));
  EXPECT_EQ(client->palette().color(QPalette::Window), QColor(192, 192, 192));
  EXPECT_EQ(w.form1->pos(), QPoint(pixels(825), pixels(1710)));
  // Equal minimum and maximum sizes are how Qt expresses a window that cannot be resized. The
  // fixed positions checked above rely on it, since nothing has to be laid out again.
  EXPECT_EQ(w.form1->minimumSize(), w.form1->maximumSize()) << "the window keeps its size";
  EXPECT_FALSE(w.form1->windowIcon().isNull());
}

TEST(Form1, TextsFitTheirLabelsAndBoxesAndTheGridCells) {
  Windows w;
  // Measured with each label's own font metrics, so the result depends on the fonts of the machine
  // running the test. Only labels in the central widget are walked; ones placed directly in the
  // window are not part of the fixed layout.
  for (QLabel* label : w.form1->centralWidget()->findChildren<QLabel*>()) {
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
        << label->text().toStdString();
    EXPECT_LE(label->fontMetrics().height(), label->height()) << label->text().toStdString();
  }
  // One long text per box. The boxes have fixed widths, so a longer value would scroll inside the
  // box and hide its start; a new longer value for a box belongs in this table.
  const struct {
    ValueBox box;
    const char* widest;
  } values[] = {{ValueBox::CardNumber, "0012345678"},   {ValueBox::PurseBankCode, "25050180"},
                {ValueBox::PurseAccount, "0001234567"}, {ValueBox::CardType, "Börsenkarte"},
                {ValueBox::Activated, "15.03.04"},      {ValueBox::Balance, "6A82,EA"},
                {ValueBox::MaxTransaction, "1000,00"},  {ValueBox::Currency, "EUR/02"}};
  for (const auto& v : values) {
    QLineEdit* box = w.form1->box(v.box);
    box->setText(QString::fromUtf8(v.widest));
    const int room = box->contentsRect().width() - 4;  // the text margins of a line edit
    EXPECT_LE(box->fontMetrics().horizontalAdvance(box->text()), room) << v.widest;
  }
  Grid* purchases = w.form1->grid(LogGrid::Purchase);
  const char* widest[] = {
      "0014",     "Rückbuchen", "0010,00", "0142,75", "15.03.1997/14:05:09", "67290100000000112030",
      "00000010", "00000040"};
  // One text per column of the purchase grid, in column order. The 4 added pixels leave room for
  // the cell's margins, so a text exactly as wide as its column already fails.
  for (int c = 0; c < 8; ++c) {
    EXPECT_LE(purchases->fontMetrics().horizontalAdvance(QString::fromUtf8(widest[c])) + 4,
              purchases->columnWidth(c))
        << widest[c];
  }
}

TEST(Form1, MenuBarEntriesNamesAndNoAccessKeys) {
  Windows w;
  QStringList bar;
  for (QAction* entry : w.form1->menuBar()->actions()) {
    bar << entry->text();
    // In Qt an ampersand in a menu text marks the access key, so a text without one has none. The
    // same check is made for the items of the file menu.
    EXPECT_FALSE(entry->text().contains('&'));
    EXPECT_TRUE(entry->shortcut().isEmpty());
    EXPECT_TRUE(entry->isEnabled());
  }
  EXPECT_EQ(bar, QStringList({"Datei", "Karte Lesen", "Setup", "Info"}));
  // Saving and printing above "Beenden", which stays last and keeps no shortcut.
  QStringList file;
  for (QAction* item : w.form1->findChild<QMenu*>("mnuFile")->actions()) {
    // Each item becomes name=text=shortcut=state, so one list comparison covers order and content.
    // An item without a shortcut shows two equals signs in a row, as in "mnuExit=Beenden==on".
    file << item->objectName() + "=" + item->text() + "=" + item->shortcut().toString() + "=" +
                (item->isEnabled() ? "on" : "off");
    EXPECT_FALSE(item->text().contains('&'));
  }
  EXPECT_EQ(file, QStringList({"mnuSaveAs=Speichern unter …=Ctrl+S=off",
                               "mnuPrint=Drucken …=Ctrl+P=off",
                               "mnuSaveTrace=Protokoll speichern …==off", "mnuExit=Beenden==on"}));
  QStringList setup;
  for (QAction* item : w.form1->findChild<QMenu*>("mnuSetup")->actions()) {
    setup << item->objectName() + "=" + item->text();
    EXPECT_TRUE(item->shortcut().isEmpty());
  }
  EXPECT_EQ(setup, QStringList({"mnuCom1=Com1", "mnuCom2=Com2"}));
  EXPECT_EQ(w.action("mnuInfo")->text(), "Info");
  EXPECT_EQ(w.action("mnuReadCard")->menu(), nullptr) << "a command on the bar";
}

TEST(Form1, TabOrderRunsThroughTheGridsThenTheBoxes) {
  Windows w;
  const QStringList expected = {"grdLoadLog",        "grdPurchaseLog",   "txtCardNumber",
                                "txtPurseBankCode",  "txtShortBankCode", "txtPurseAccount",
                                "txtActivated",      "txtValidUntil",    "txtBalance",
                                "txtMaxTransaction", "txtMaxBalance",    "txtCurrency",
                                "txtCountryCode",    "txtCardType"};
  QStringList chain;
  QWidget* widget = w.form1->grid(LogGrid::Load);
  // The focus chain is a ring through all widgets of the window, labels included. Those with
  // NoFocus are skipped, as Tab would skip them. The inner loop always ends, because the ring
  // comes back to the grid it started from, which takes the focus.
  for (int i = 0; i < expected.size(); ++i) {
    chain << widget->objectName();
    widget = widget->nextInFocusChain();
    while (widget->focusPolicy() == Qt::NoFocus) {
      widget = widget->nextInFocusChain();
    }
  }
  EXPECT_EQ(chain, expected);
}

TEST(Form1, PortChoiceSetsTheCheckMarksAndThePortOnly) {
  Windows w;
  // Each port is chosen twice in a row. Triggering an entry that is already checked must leave it
  // checked and the port unchanged; a plain toggle would clear the mark on the second step.
  const struct {
    const char* chosen;
    bool com1, com2;
    int port;
  } steps[] = {{"mnuCom2", false, true, 2},
               {"mnuCom2", false, true, 2},
               {"mnuCom1", true, false, 1},
               {"mnuCom1", true, false, 1}};
  for (const auto& s : steps) {
    w.action(s.chosen)->trigger();
    EXPECT_EQ(w.action("mnuCom1")->isChecked(), s.com1) << s.chosen;
    EXPECT_EQ(w.action("mnuCom2")->isChecked(), s.com2) << s.chosen;
    EXPECT_EQ(w.form1->readerState().portNumber, s.port) << s.chosen;
  }
  // Choosing a port only stores its number. A port opened by the choice itself would appear in
  // this list without any read having been started.
  auto& reader = static_cast<sim::SimReader&>(w.form1->comReader());
  EXPECT_TRUE(reader.traffic().opens.empty());
}

TEST(Form2, InfoShowsOneAboutWindowWithItsFixedContent) {
  Windows w;
  // The second trigger comes while the window is already open and must not open another one.
  // aboutWindows() counts only visible Form2 windows, so hidden ones do not disturb the count.
  w.action("mnuInfo")->trigger();
  w.action("mnuInfo")->trigger();
  ASSERT_EQ(w.aboutWindows().size(), 1);
  Form2* about = w.aboutWindows().front();
  EXPECT_EQ(about->windowTitle(), " About");
  EXPECT_EQ(w.form1->windowTitle(), "Borvista 1.02");
  EXPECT_EQ(twips(about).size(), QSize(4470, 6015));
  EXPECT_EQ(about->pos(), QPoint(pixels(2430), pixels(1770)));
  EXPECT_EQ(about->palette().color(QPalette::Window), QColor(192, 192, 192));

  // Takes name, text and position of each label, so that the window opened again later can be
  // compared with the first in one step. It reads through the pointer taken above, which therefore
  // has to stay valid after the click: closing may hide the window but not destroy it.
  const auto content = [about] {
    QStringList texts;
    for (QLabel* label : about->findChildren<QLabel*>()) {
      texts << label->objectName() + "=" + label->text() + "@" + QString::number(label->x()) + "," +
                   QString::number(label->y());
    }
    return texts;
  };
  const QStringList first = content();
  EXPECT_TRUE(first.contains("lblTitle=Borvista v1.02 Rel. 18.05.00@24,16"));
  auto* web = about->findChild<QLabel*>("lblWebAddress");
  EXPECT_EQ(web->palette().color(QPalette::WindowText), QColor(0, 0, 255));
  auto* picture = about->findChild<QLabel*>("picAbout");
  EXPECT_EQ(picture->geometry(), QRect(pixels(360), pixels(600), pixels(3720), pixels(4452)));
  EXPECT_EQ(picture->pixmap().size(), QSize(308, 375)) << "natural size, not scaled";
  const QImage bitmap(":/about.bmp");
  // The picture must keep its palette: an indexed image of 256 colours. A resource converted to a
  // true-colour format might look the same but would fail here.
  EXPECT_EQ(bitmap.format(), QImage::Format_Indexed8);
  EXPECT_EQ(bitmap.colorCount(), 256);

  // A click on the window closes it; the next "Info" shows the same content.
  QMouseEvent click(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers the press before it returns, so the window is already gone in the next
  // check without running the event loop.
  QApplication::sendEvent(about, &click);
  EXPECT_TRUE(w.aboutWindows().isEmpty());
  w.action("mnuInfo")->trigger();
  ASSERT_EQ(w.aboutWindows().size(), 1);
  EXPECT_EQ(content(), first);
}

TEST(Form1, BeendenEndsTheProgramWithTheAboutWindow) {
  Windows w;
  w.action("mnuInfo")->trigger();
  // The timer fires only once exec() runs the event loop. A quit asked for before the loop starts
  // has no effect in Qt, so triggering "Beenden" directly would leave exec() waiting. The timer is
  // set before exec() because that call blocks.
  QTimer::singleShot(0, [&w] { w.action("mnuExit")->trigger(); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(w.aboutWindows().isEmpty());
}

TEST(Form1, MenuCommandsDuringARead) {
  Windows w;
  auto& reader = static_cast<sim::SimReader&>(w.form1->comReader());
  bool readingSeen = false;
  // Runs at the read's first yielding wait.
  QTimer::singleShot(0, [&] {
    readingSeen = w.form1->reading();
    EXPECT_FALSE(w.action("mnuReadCard")->isEnabled());
    w.action("mnuReadCard")->trigger();  // disabled: no second read
    w.action("mnuInfo")->trigger();
    w.action("mnuCom2")->trigger();
  });
  // trigger() returns only when the read is over. Meanwhile the virtual clock of Windows calls
  // processEvents() in its waits, which lets the queued timer run inside the read. Without that
  // yield the lambda would run too late and readingSeen would stay false.
  w.action("mnuReadCard")->trigger();
  EXPECT_TRUE(readingSeen);
  EXPECT_EQ(w.aboutWindows().size(), 1);
  EXPECT_EQ(reader.traffic().opens.size(), 1u) << "one read, which found no card";
  // COM2 is chosen in the first wait, before the modem status is read, so that read goes to 0x2FE,
  // where the simulated reader does not answer as a healthy one. That is why the typical card ends
  // in the error title, although the port opened was COM1.
  EXPECT_EQ(reader.traffic().statusAddresses, (std::vector<std::uint16_t>{0x2FE}))
      << "a port chosen during the waits moves only the status register address";
  EXPECT_EQ(w.form1->windowTitle(), "I/O Fehler: keine Geldkarte gefunden ");
  EXPECT_TRUE(w.action("mnuReadCard")->isEnabled());
}

// The card's currency characters ESC, BEL and CSI (C1) show as their codes in the box.
TEST(Form1, ControlBytesFromTheCardShowAsCodes) {
  sim::CardImage card = test::sampleCard("typical");
  sim::Bytes& id = card.files.at("23").front().bytes;
  const std::vector<std::uint8_t> euro = {0x45, 0x55, 0x52};
  // The bytes 45 55 52 are "EUR". They are searched for instead of addressed by a fixed offset,
  // and the assertion stops the test before anything is written past the end when the record does
  // not hold them.
  const auto at = std::search(id.begin(), id.end(), euro.begin(), euro.end());
  ASSERT_NE(at, id.end());
  // Three bytes replace three, so the record keeps its length and the fields behind it their
  // places. The temporary vector lives to the end of the whole expression, long enough for the
  // copy. The digits "/01" after the currency show that the next field is untouched.
  std::copy_n(std::vector<std::uint8_t>{0x1B, 0x07, 0x9B}.begin(), 3, at);
  Windows w(std::move(card));
  w.action("mnuReadCard")->trigger();
  EXPECT_EQ(w.form1->findChild<QLineEdit*>("txtCurrency")->text(), "\\x1B\\x07\\x9B/01");
}

TEST(Form1, BeendenInTheMiddleOfAReadEndsItAtOnceAndReleasesThePort) {
  Windows w;
  auto& reader = static_cast<sim::SimReader&>(w.form1->comReader());
  Nanos exitAt{};
  // Two timers, one inside the other: the outer one starts the read from within exec(), and the
  // inner one, queued just before, runs at the read's first yielding wait. Were both queued side
  // by side, the exit could not be relied on to fall inside the read.
  QTimer::singleShot(0, [&] {
    QTimer::singleShot(0, [&] {
      exitAt = w.clock.now();
      w.action("mnuExit")->trigger();
    });
    w.action("mnuReadCard")->trigger();
  });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(w.form1->reading());
  EXPECT_FALSE(reader.isOpen());
  EXPECT_EQ(reader.traffic().written.size(), 1u) << "the read stopped in the power-up";
  // This is simulated time, not real time: the read may not wait out any further protocol timeout
  // after the exit, since each wait would move the virtual clock on. The result does not depend on
  // how fast the machine is.
  EXPECT_LE(w.clock.now() - exitAt, std::chrono::milliseconds(1)) << "within one turn";
}

TEST(Form1, ClosingTheMainWindowInTheMiddleOfAReadEndsTheProgram) {
  Windows w;
  auto& reader = static_cast<sim::SimReader&>(w.form1->comReader());
  QTimer::singleShot(0, [&] {
    // The close arrives while the handler of "Karte Lesen" is still on the stack, called from
    // inside exec(). exec() cannot return before that handler has, so the read has to give up by
    // itself; a read that ignored the close would delay the end of the program.
    QTimer::singleShot(0, [&] { w.form1->close(); });
    w.action("mnuReadCard")->trigger();
  });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(w.form1->reading());
  EXPECT_FALSE(reader.isOpen());
}

namespace {

// Sends each key press to whichever widget has the focus at that moment and notes who has it
// afterwards. The widget focused at the start is thus not in the result, unless the walk comes
// round to it. The window has to be active first, as focusWidget() is null otherwise.
QStringList focusWalk(Qt::KeyboardModifiers modifiers, int presses) {
  QStringList walk;
  for (int i = 0; i < presses; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
    walk << QApplication::focusWidget()->objectName();
  }
  return walk;
}

// The point is in the widget's own coordinates, counted from its top left corner, not from the
// window's.
void click(QWidget* widget, QPoint at) {
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at);
}

}  // namespace

TEST(Form1, TabAndShiftTabFollowTheKeyboardOrderThroughBothGrids) {
  Windows w;
  w.form1->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.form1.get()));
  ASSERT_EQ(QApplication::focusWidget(), w.form1->grid(LogGrid::Load)) << "the first focus";
  const QStringList order = {"grdPurchaseLog",   "txtCardNumber",   "txtPurseBankCode",
                             "txtShortBankCode", "txtPurseAccount", "txtActivated",
                             "txtValidUntil",    "txtBalance",      "txtMaxTransaction",
                             "txtMaxBalance",    "txtCurrency",     "txtCountryCode",
                             "txtCardType",      "grdLoadLog"};
  // There are 14 stops, so 14 presses go once round and end on grdLoadLog, where they began. The
  // second walk can therefore start from the same place without setting the focus again.
  EXPECT_EQ(focusWalk(Qt::NoModifier, 14), order);
  // Going backwards from grdLoadLog, the first stop is txtCardType and the thirteenth
  // grdPurchaseLog. The reversed list would begin with grdLoadLog itself, so that entry is skipped
  // and added again at the end, where the fourteenth press arrives.
  QStringList backwards(order.rbegin() + 1, order.rend());
  backwards << "grdLoadLog";
  EXPECT_EQ(focusWalk(Qt::ShiftModifier, 14), backwards);

  // The arrow keys still move between the cells of the grid that has the focus.
  Grid* loads = w.form1->grid(LogGrid::Load);
  loads->setCurrentCell(0, 0);
  QTest::keyClick(loads, Qt::Key_Right);
  QTest::keyClick(loads, Qt::Key_Down);
  EXPECT_EQ(loads->currentRow(), 1);
  EXPECT_EQ(loads->currentColumn(), 1);
  EXPECT_EQ(QApplication::focusWidget(), loads);
}

TEST(Form1, FocusShowsInAnEmptyValueBoxWithoutMovingIt) {
  Windows w;
  w.form1->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.form1.get()));
  for (const char* name : {"txtCardNumber", "txtCardType"}) {
    auto* box = w.form1->findChild<QLineEdit*>(name);
    ASSERT_TRUE(box->text().isEmpty());
    const QRect place = box->geometry();
    // Taken before setFocus, as the picture to compare with. The box is empty, so a difference can
    // come only from how the focus is drawn, not from selected text.
    const QImage unfocused = box->grab().toImage();
    box->setFocus();
    ASSERT_TRUE(box->hasFocus()) << name;
    EXPECT_NE(box->grab().toImage(), unfocused) << name << ": the focus changes no pixel";
    EXPECT_EQ(box->geometry(), place) << name;
  }
}

TEST(Form1, CaptionsAndAboutLinesKeepTheirColoursUnderADarkPalette) {
  // The application's palette is shared by all tests in the process, so it is kept here and put
  // back at the end. The inner block destroys the windows before that. Only EXPECT checks stand
  // between, so a failed one does not skip the restoring.
  const QPalette platform = QApplication::palette();
  QPalette dark = platform;
  dark.setColor(QPalette::Window, QColor(45, 45, 45));
  dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  dark.setColor(QPalette::Base, QColor(30, 30, 30));
  dark.setColor(QPalette::Text, QColor(220, 220, 220));
  QApplication::setPalette(dark);
  {
    Windows w;
    Form2 about;
    const auto colourOf = [](const QLabel* label) {
      return label->palette().color(QPalette::WindowText);
    };
    for (QLabel* label : w.form1->centralWidget()->findChildren<QLabel*>()) {
      EXPECT_EQ(colourOf(label), QColor(Qt::black)) << label->text().toStdString();
    }
    for (const char* name : {"lblTitle", "lblMaker"}) {
      EXPECT_EQ(colourOf(about.findChild<QLabel*>(name)), QColor(Qt::black)) << name;
    }
    EXPECT_EQ(colourOf(about.findChild<QLabel*>("lblWebAddress")), QColor(0, 0, 255));
    // Drawn, not only set: the darkest pixel of a caption is black text on grey.
    QLabel* caption = w.form1->centralWidget()->findChildren<QLabel*>().front();
    const QImage drawn = caption->grab().toImage();
    // Starts at 255, the lightest value qGray gives. Had the caption taken the dark palette's text
    // colour, grey 230 on the background's grey 192, the darkest pixel would stay near 192; black
    // text brings it below 40 even when its edges are smoothed.
    int darkest = 255;
    for (int y = 0; y < drawn.height(); ++y) {
      for (int x = 0; x < drawn.width(); ++x) {
        darkest = std::min(darkest, qGray(drawn.pixel(x, y)));
      }
    }
    EXPECT_LT(darkest, 40);
    // The value boxes and the grids keep the platform's colours.
    for (QWidget* platformColoured : {static_cast<QWidget*>(w.form1->box(ValueBox::Balance)),
                                      static_cast<QWidget*>(w.form1->grid(LogGrid::Purchase))}) {
      EXPECT_EQ(platformColoured->palette().color(QPalette::Base), QColor(30, 30, 30));
      EXPECT_EQ(platformColoured->palette().color(QPalette::Text), QColor(220, 220, 220));
    }
  }
  QApplication::setPalette(platform);
}

// The stderr lines of the program's own, without what the platform plugin adds.
std::string programLines(const std::string& captured) {
  std::string lines;
  std::istringstream in(captured);
  for (std::string line; std::getline(in, line);) {
    // The prefix is what separates the program's messages from the rest. getline removes the
    // newline, so it is added again; without any matching line the result is empty, which is what
    // a successful read expects.
    if (line.starts_with("borvista: ")) {
      lines += line + "\n";
    }
  }
  return lines;
}

TEST(Form1, EveryReadShowsABusyCursorAndAFailureItsReasonOnStderrAndInTheWindow) {
  struct Case {
    const char* name;
    const char* card;
    const char* port;
    // Empty for a read that succeeds. The test takes the expected title from this field, too, so
    // both failures share one title and only this line and the message in the window tell them
    // apart.
    const char* stderrLine;
    // Only the beginning of the message's text, compared with startsWith, so more may follow it.
    // Empty means that no message may be visible.
    const char* sentence;
  };
  for (const Case& c : {
           Case{"card read", "typical", "mnuCom1", "", ""},
           Case{"empty reader", "no-card", "mnuCom1", "borvista: no card answered\n",
                "An COM1 antwortet keine Karte. Stecken Sie die GeldKarte mit dem Chip voran "
                "ein, prüfen Sie unter Setup den Leser und wählen Sie erneut „Karte Lesen“."},
           Case{"reader on the other port", "typical", "mnuCom2",
                "borvista: the reader reports a fault: modem status register 0x2FE reads "
                "0xFF\n",
                "Der Leser an COM2 meldet eine Störung im Modemstatus."},
       }) {
    Windows w(c.card);
    w.action(c.port)->trigger();
    Qt::CursorShape during = Qt::ArrowCursor;
    // Runs in the read's first wait and notes the cursor's shape. With no override cursor set it
    // stores the arrow, so a read that shows no busy cursor fails the comparison below rather than
    // reading through a null pointer.
    QTimer::singleShot(0, [&during] {
      during = QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape()
                                                 : Qt::ArrowCursor;
    });
    // A real clock, unlike the simulated one the read runs on. The simulated read takes little
    // real time, so the cursor has to stay beyond its end to be seen. Both waits below are counted
    // from the start of the read: still there at 150 ms, gone by 300 ms.
    QElapsedTimer sinceStart;
    sinceStart.start();
    testing::internal::CaptureStderr();
    w.action("mnuReadCard")->trigger();
    EXPECT_EQ(programLines(testing::internal::GetCapturedStderr()), c.stderrLine) << c.name;
    EXPECT_EQ(during, Qt::BusyCursor) << c.name << ": during the read";
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr) << c.name << ": after it";
    QTest::qWait(static_cast<int>(150 - sinceStart.elapsed()));
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr) << c.name << ": before 200 ms";
    QTest::qWait(static_cast<int>(300 - sinceStart.elapsed()));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << c.name << ": at the end";
    // A filled stderrLine means failure and selects the error title. The second and third case end
    // with the same title, although one found no card and the other a reader fault.
    EXPECT_EQ(w.form1->windowTitle(),
              QString::fromUtf8(*c.stderrLine ? kTitleNoCard : kTitleReading))
        << c.name << ": the title as ever";
    const QMessageBox* message = w.form1->failureMessage();
    if (*c.sentence == '\0') {
      EXPECT_TRUE(message == nullptr || !message->isVisible()) << c.name;
    } else {
      ASSERT_NE(message, nullptr) << c.name;
      // The message must not be modal: the menus of the main window have to stay usable, so that
      // the next read can be started without closing it first.
      EXPECT_TRUE(message->isVisible() && !message->isModal()) << c.name;
      EXPECT_TRUE(message->text().startsWith(QString::fromUtf8(c.sentence)))
          << c.name << ": " << message->text().toStdString();
    }
  }
}

// The reason's message: Escape or Enter closes it, the next read takes it away and a failing
// one shows the new reason in the same message; the controls stay where they are.
TEST(Form1, TheFailureMessageClosesOnEscapeOrEnterAndTheNextReadReplacesIt) {
  Windows w("no-card");
  const QRect balance = w.form1->box(ValueBox::Balance)->geometry();
  // Each round makes its own failing read, because the key of the round before has closed the
  // message. Key_Return is the main key and Key_Enter the one on the number pad; Qt reports them
  // as different keys.
  for (const int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    w.action("mnuReadCard")->trigger();
    QMessageBox* message = w.form1->failureMessage();
    ASSERT_TRUE(message != nullptr && message->isVisible());
    QTest::keyClick(message, static_cast<Qt::Key>(key));
    EXPECT_FALSE(message->isVisible()) << "key " << std::hex << key;
  }
  // Two failing reads without closing the message between them, the second on COM2. Exactly one
  // visible message box may remain, and its text has to be that of the second failure; a box made
  // anew for each read would give a count of 2.
  w.action("mnuReadCard")->trigger();
  w.action("mnuCom2")->trigger();
  w.action("mnuReadCard")->trigger();
  int shown = 0;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    shown += qobject_cast<QMessageBox*>(top) != nullptr && top->isVisible();
  }
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(w.form1->failureMessage()->text().contains("COM2"));
  EXPECT_EQ(w.form1->box(ValueBox::Balance)->geometry(), balance);
}

// Also run with LANG=en_US.UTF-8 and LANG=C (see the test list): German whatever the locale.
TEST(Form1, QtsOwnTextsAreGermanInEveryLocale) {
  ASSERT_TRUE(installQtTranslation(*qApp))
      << "qtbase_de in " << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
  Windows w;
  // Qt leaves the menu to the caller, so the unique_ptr deletes it.
  std::unique_ptr<QMenu> menu(w.form1->box(ValueBox::Balance)->createStandardContextMenu());
  QStringList items;
  for (const QAction* item : menu->actions()) {
    // Qt puts the access key's ampersand into the text and may add the shortcut after a tab. Both
    // are removed, so a text such as "&Kopieren", a tab and "Ctrl+C" is compared as "Kopieren".
    items << item->text().remove('&').section('\t', 0, 0);
  }
  EXPECT_TRUE(items.contains("Kopieren")) << items.join('|').toStdString();
  EXPECT_TRUE(items.contains(QString::fromUtf8("Alles auswählen")))
      << items.join('|').toStdString();
  w.action("mnuCom2")->trigger();
  w.action("mnuReadCard")->trigger();
  ASSERT_NE(w.form1->failureMessage(), nullptr);
  const QList<QAbstractButton*> buttons = w.form1->failureMessage()->buttons();
  ASSERT_EQ(buttons.size(), 1);
  EXPECT_EQ(buttons.front()->text().remove('&'), "OK");
  // Takes the translation out again, so that later tests in the same process see the texts they
  // would see without it. It finds only translators that are children of the application. The loop
  // walks a list of its own, so deleting the objects does not disturb it.
  for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
}

// The card type's box holds "Börsenkarte" whole in every style: drawn as in a box four times
// as wide, not scrolled to its end.
TEST(Form1, BoersenkarteFitsTheCardTypeBoxInEveryStyle) {
  for (const QString& style : QStyleFactory::keys()) {
    // Set before the window is built, so that its boxes take their margins and frames from this
    // style from the start. QApplication takes ownership of the style and deletes the one before.
    QApplication::setStyle(QStyleFactory::create(style));
    Windows w;
    QLineEdit* box = w.form1->box(ValueBox::CardType);
    w.form1->setBoxText(ValueBox::CardType, "Börsenkarte");
    const QSize size = box->size();
    const QRect inside(0, 0, size.width() - 2, size.height());  // short of the right frame
    const QImage shown = box->grab(inside).toImage();
    // A box that is too narrow scrolls to keep the cursor at the text's end in sight. In the wide
    // box the text begins at the left, so the same left part of both pictures is equal only if the
    // narrow box did not scroll. The right frame is left out, as it moves away when the box grows.
    box->resize(size.width() * 4, size.height());
    const QImage whole = box->grab(inside).toImage();
    box->resize(size);
    EXPECT_EQ(shown, whole) << style.toStdString() << ": the text scrolls";
  }
  // The loop leaves whichever style came last; this gives the tests that follow a fixed one.
  QApplication::setStyle(QStyleFactory::create("Fusion"));
}

TEST(Grid, CopiesTheSelectedCellsAsTabSeparatedRows) {
  Windows w;
  Grid* grid = w.form1->grid(LogGrid::Load);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 7; ++c) {
      w.form1->setCellText(LogGrid::Load, r, c, QString("r%1c%2").arg(r).arg(c).toStdString());
    }
  }
  const auto copied = [] { return QGuiApplication::clipboard()->text(); };
  w.form1->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.form1.get()));
  grid->setFocus();
  // The arguments are top, left, bottom and right: rows 1 to 2 and columns 2 to 3. The single cell
  // in row 0 is selected afterwards but must come first in the clipboard, which shows that the
  // copy follows the grid's order, not the order of selecting.
  grid->setRangeSelected(QTableWidgetSelectionRange(1, 2, 2, 3), true);
  grid->setRangeSelected(QTableWidgetSelectionRange(0, 5, 0, 5), true);
  QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(copied(), "r0c5\nr1c2\tr1c3\nr2c2\tr2c3") << "rows in order, cells left to right";

  QStringList menu;
  for (QAction* item : grid->actions()) {
    menu << item->text();
  }
  EXPECT_EQ(menu, QStringList({"Kopieren", QString::fromUtf8("Alles auswählen")}));
  EXPECT_EQ(grid->contextMenuPolicy(), Qt::ActionsContextMenu);
  grid->clearSelection();
  // Entry 1 selects everything and entry 0 then copies it, so the order of the two calls matters.
  // The earlier selection is cleared first, so that the full rows can come only from "Alles
  // auswählen". The last row must hold all 7 cells.
  grid->actions().at(1)->trigger();
  grid->actions().at(0)->trigger();
  const QStringList rows = copied().split('\n');
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[2], "r2c0\tr2c1\tr2c2\tr2c3\tr2c4\tr2c5\tr2c6");
}

TEST(Form2, ClosesOnlyOnAClickOnItsOwnSurfaceAndCarriesNoIcon) {
  Windows w;
  w.action("mnuInfo")->trigger();
  ASSERT_EQ(w.aboutWindows().size(), 1);
  Form2* about = w.aboutWindows().front();
  for (const char* part : {"picAbout", "lblTitle", "lblMaker", "lblWebAddress"}) {
    auto* label = about->findChild<QLabel*>(part);
    // Qt passes a mouse press that a label does not handle on to its parent, so a click on the
    // picture or a line can reach the window as well. Form2 has to tell it from a click on its own
    // surface, and this loop fails when it does not.
    click(label, label->rect().center());
    EXPECT_EQ(w.aboutWindows().size(), 1) << "a click on " << part << " closed the window";
  }
  EXPECT_TRUE(about->windowIcon().isNull());
  EXPECT_FALSE(w.form1->windowIcon().isNull());
  const Qt::WindowFlags flags = about->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  click(about, QPoint(5, 5));
  EXPECT_TRUE(w.aboutWindows().isEmpty());
}

// A directory of one bank, with the year of its data.
class OneBank : public BankDirectory {
 public:
  // Knows the full code only. The six digits of the short code, 250501, give nullopt, although
  // they are the beginning of the known one, which lets the test see both a found and an unknown
  // bank from a single read.
  std::optional<Bank> bankOf(std::string_view code) const override {
    return code == "25050180" ? std::optional(Bank{"Sparkasse Hannover", "Hannover"})
                              : std::nullopt;
  }
  std::string dataYear() const override { return "2024"; }
};

TEST(Form1, TheBankCodeBoxesNameTheirBankOnKeyboardFocusAndToScreenReaders) {
  // Declared before the window, which gets only a pointer to it, so that it is destroyed after the
  // window.
  const OneBank banks;
  Windows w("typical", &banks);
  w.form1->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.form1.get()));
  QLineEdit* purse = w.form1->box(ValueBox::PurseBankCode);
  QLineEdit* shortCode = w.form1->box(ValueBox::ShortBankCode);
  const QRect before = purse->geometry();
  w.action("mnuReadCard")->trigger();
  EXPECT_EQ(purse->geometry(), before);
  const auto* note = w.form1->findChild<QLabel*>("bankNote");
  ASSERT_NE(note, nullptr);
  // Where the captions of the middle column begin.
  int nextColumn = w.form1->width();
  for (const QLabel* label : w.form1->findChildren<QLabel*>()) {
    if (label->text() == "Kartentyp") {
      nextColumn = label->mapTo(w.form1.get(), QPoint()).x();
    }
  }
  EXPECT_FALSE(note->isVisible());

  // The fallback comes from the digits of the German bank code: the first stands for the region,
  // the fourth for the bank group. 250501 has 2 and 5, which gives the northern states and the
  // savings banks; 12345678 below has 1 and 4 and so gets other names for both.
  const QString unknown = QString::fromUtf8(
      "nicht im Verzeichnis, Stand 2024; Bankengruppe: Sparkassen und Landesbanken; Region: "
      "Bremen, Hamburg, Niedersachsen, Schleswig-Holstein");
  const struct {
    QLineEdit* box;
    const char* code;  // set into the box; none: as the read left it
    QString bank;
  } cases[] = {
      {purse, nullptr, "Sparkasse Hannover, Hannover"},
      // The short code 250501 is not in this directory.
      {shortCode, nullptr, unknown},
      {purse, "12345678",
       QString::fromUtf8("nicht im Verzeichnis, Stand 2024; Bankengruppe: Commerzbank; "
                         "Region: Berlin, Brandenburg, Mecklenburg-Vorpommern")},
      // The convention word during a read is no bank code.
      {purse, "invert", ""},
  };
  for (const auto& c : cases) {
    // Moves the focus away before each case. Without this a case on the box that already has the
    // focus would cause no new focus event, and the note's appearance would not be tested.
    w.form1->box(ValueBox::CardNumber)->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(note->isVisible());
    if (c.code != nullptr) {
      w.form1->setBoxText(c.box == purse ? ValueBox::PurseBankCode : ValueBox::ShortBankCode,
                          c.code);
    }
    const std::string what = c.box->text().toStdString();
    EXPECT_EQ(c.box->toolTip(), c.bank) << what;
    // Read out after the caption and the code, as its description.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(c.box)->text(QAccessible::Description),
              c.bank)
        << what;
    c.box->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(c.box->hasFocus()) << what;
    // An empty text means there is nothing to show, so the note stays hidden even though the box
    // has the focus. This is the case of "invert", which is neither a known code nor one whose
    // digits can be explained.
    EXPECT_EQ(note->isVisible(), !c.bank.isEmpty()) << what;
    if (note->isVisible()) {
      EXPECT_EQ(note->text(), "Bank: " + c.bank);
      // Just under the box, as wide as it at least, wrapped within its column (no wider than
      // a third of the window, clear of the next column's captions); the whole text in sight.
      const QRect box(c.box->mapTo(w.form1.get(), QPoint()), c.box->size());
      EXPECT_LE(note->x(), box.x()) << what;
      EXPECT_GE(note->geometry().right(), box.right()) << what;
      EXPECT_GE(note->x(), pixels(240)) << what;
      EXPECT_LT(note->geometry().right(), nextColumn) << what;
      EXPECT_LE(note->width(), w.form1->width() / 3) << what;
      EXPECT_GT(note->y(), box.bottom()) << what;
      EXPECT_TRUE(w.form1->rect().contains(note->geometry())) << what;
      // The label wraps its text, so its height has to be at least what the text needs at this
      // width; a lower note would cut off the last lines.
      EXPECT_GE(note->height(), note->heightForWidth(note->width())) << what;
    }
  }
  // A read takes the focus to the balance; back on the box, the note names the bank it found.
  purse->setFocus(Qt::TabFocusReason);
  w.action("mnuReadCard")->trigger();
  EXPECT_TRUE(w.form1->box(ValueBox::Balance)->hasFocus());
  EXPECT_FALSE(note->isVisible());
  purse->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(note->isVisible());
  EXPECT_EQ(note->text(), "Bank: Sparkasse Hannover, Hannover");
  EXPECT_EQ(w.form1->box(ValueBox::CardNumber)->toolTip(), "");
}

// A window that changes its size after it exists is placed by its client area; one whose size
// is settled beforehand is placed by its frame at the given point.
TEST(Form1, SizeIsSettledBeforeTheWindowIsFirstShown) {
  sim::VirtualClock clock;
  // Built without the Windows helper, which shows the form at once, because the size has to be
  // taken before the first show. No read is made, so an empty card and a status register that
  // answers 0 are enough.
  Form1 form1(
      std::make_unique<sim::SimReader>(clock, sim::CardImage{}),
      [](std::uint16_t) { return std::optional<std::uint16_t>(0); }, clock);
  const QSize before = form1.size();
  form1.show();
  // Lets pending resize and move events run, so that a change made only after showing would be
  // seen in the two checks that follow.
  QCoreApplication::processEvents();
  EXPECT_EQ(form1.size(), before);
  EXPECT_EQ(form1.pos(), QPoint(pixels(825), pixels(1710)));
}

// Run once per scale factor (QT_SCALE_FACTOR): the frame and every grid line of an empty grid
// are whole lines of the same width in device pixels, none missing, none thicker.
TEST(Grid, FrameAndLinesAreWholeAtTheScaleFactor) {
  QWidget window;
  Grid grid(15, 8, true, &window);
  placeInTwips(&grid, 240, 3000, 8552, 3442);
  // The widths of the purchase grid in twips, as in the start-up test. Widths that do not come out
  // as whole pixels are what makes a line likely to be lost or doubled at a fractional scale.
  const std::array<int, 8> widths = {462, 1050, 700, 720, 1740, 2050, 860, 860};
  for (int c = 0; c < 8; ++c) {
    grid.setColumnWidthTwips(c, widths[static_cast<std::size_t>(c)]);
  }
  window.show();
  const QImage image = grid.grab().toImage();
  const qreal scale = image.devicePixelRatio();
  // The expected line is the scale rounded down, but at least one pixel: 1 at scales 1 and 1.5, 2
  // at scale 2. The image is in device pixels, so all positions and counts below are too.
  const int lineWidth = std::max(1, static_cast<int>(std::floor(scale)));
  // The corner belongs to the frame, which makes its colour the reference for all counts. No
  // colour has to be written into the test.
  const QRgb line = image.pixel(0, 0);
  // Counts the pixels of the line's colour on a straight run. With `vertical` the run goes down
  // the column `at`, otherwise along the row `at`; `to` is not included.
  const auto countAlong = [&](bool vertical, int at, int from, int to) {
    int count = 0;
    for (int i = from; i < to; ++i) {
      count += (vertical ? image.pixel(at, i) : image.pixel(i, at)) == line ? 1 : 0;
    }
    return count;
  };
  // The frame: lineWidth device pixels of the line colour at each edge, the whole length.
  const int width = image.width();
  const int height = image.height();
  for (int i = 0; i < lineWidth; ++i) {
    EXPECT_EQ(countAlong(false, i, 0, width), width) << "top, pixel row " << i;
    EXPECT_EQ(countAlong(false, height - 1 - i, 0, width), width) << "bottom, " << i;
    EXPECT_EQ(countAlong(true, i, 0, height), height) << "left, pixel column " << i;
    EXPECT_EQ(countAlong(true, width - 1 - i, 0, height), height) << "right, " << i;
  }
  // Across the middle of the first row: a line after each of the 8 columns and the frame's
  // two sides; down the middle of the first column: a line under each of the 15 rows and two.
  const int rowMiddle = static_cast<int>(8 * scale);
  const int columnMiddle = static_cast<int>(15 * scale);
  EXPECT_EQ(countAlong(false, rowMiddle, 0, width), (8 + 2) * lineWidth);
  EXPECT_EQ(countAlong(true, columnMiddle, 0, height), (15 + 2) * lineWidth);
}

// "Speichern unter …" and "Drucken …" are offered while the window shows a read that
// succeeded: not at start-up, not during a read, not after a failed one.
TEST(Form1, SavingAndPrintingAreOfferedWhileTheWindowShowsACard) {
  Windows w;
  const auto offered = [&w] {
    return std::make_pair(w.action("mnuSaveAs")->isEnabled(), w.action("mnuPrint")->isEnabled());
  };
  EXPECT_EQ(offered(), std::make_pair(false, false)) << "at start-up";
  QTest::keyClick(w.form1.get(), Qt::Key_S, Qt::ControlModifier);
  QTest::keyClick(w.form1.get(), Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "no dialog before a read";
  w.action("mnuReadCard")->trigger();
  EXPECT_EQ(offered(), std::make_pair(true, true)) << "after a read";
  // Starts as true, so that the check fails as well when the timer never ran during the read.
  std::pair<bool, bool> during{true, true};
  QTimer::singleShot(0, [&] { during = offered(); });
  auto& reader = static_cast<sim::SimReader&>(w.form1->comReader());
  // Makes the next read fail after one that succeeded: the commands must be withdrawn although the
  // window has shown a card before. insert() then brings the same card back.
  reader.eject();
  w.action("mnuReadCard")->trigger();
  EXPECT_EQ(during, std::make_pair(false, false)) << "during a read";
  EXPECT_EQ(offered(), std::make_pair(false, false)) << "after a failed read";
  reader.insert();
  w.action("mnuReadCard")->trigger();
  EXPECT_EQ(offered(), std::make_pair(true, true)) << "after the next read";
}

// What the file holds, read back.
std::string fileText(const QString& path) {
  QFile file(path);
  // An EXPECT, since an ASSERT cannot be used in a function that returns a value. After a failure
  // the result is empty, so the caller's comparison fails too. The file is opened without text
  // mode, so line ends are compared as they were written.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll().toStdString();
}

// The words of a PDF's text in the order pdftotext lays them out, one a line; empty where
// poppler-utils is missing.
std::string pdfText(const QString& path) {
  QProcess pdftotext;
  pdftotext.start("pdftotext", {"-layout", path, "-"});
  // A program that cannot be started also makes waitForFinished return false, so a missing
  // pdftotext, a timeout and an error all give an empty text. Callers treat that as a reason to
  // skip.
  if (!pdftotext.waitForFinished(60000) || pdftotext.exitCode() != 0) {
    return {};
  }
  // Runs of blanks and line breaks become a single newline, so differences in spacing do not
  // count. A phrase has to be searched for in the same form: "Karte gelesen" is "Karte\ngelesen"
  // here.
  return QString::fromUtf8(pdftotext.readAllStandardOutput())
      .split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)
      .join('\n')
      .toStdString();
}

// `item`'s file dialog given a name in a folder that is not there: the warning says why and
// what to do.
void expectWarnedNoSuchFolder(QAction* item, const QString& path) {
  QString warned;
  QTimer closeWarning;
  // Runs every 10 ms until a message box is the active modal widget, then keeps its text and
  // closes it. Closing it is what lets item->trigger() below return; the timer ends with this
  // function.
  QObject::connect(&closeWarning, &QTimer::timeout, [&warned] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      warned = box->text();
      box->done(QMessageBox::Ok);
    }
  });
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(path);
    // Called by name because accept() is protected in QFileDialog. The repeating timer is started
    // only afterwards, when the file dialog no longer needs to be filled in.
    QMetaObject::invokeMethod(dialog, "accept");
    closeWarning.start(10);
  });
  item->trigger();
  // (the dialog gives the folder with its symlinks resolved)
  EXPECT_TRUE(warned.startsWith("Die Datei /") &&
              warned.endsWith("/" + QFileInfo(path).dir().dirName() + "/" +
                              QFileInfo(path).fileName() +
                              QString::fromUtf8(" konnte nicht gespeichert werden. Diesen Ordner "
                                                "gibt es nicht. Wählen Sie einen anderen Ordner "
                                                "oder Namen.")))
      << warned.toStdString();
}

TEST(Form1, SavesTheLastReadInEveryTypeOfTheSaveDialog) {
  Windows w("full-logs");
  QTemporaryDir dir;
  std::string whyNot;
  EXPECT_FALSE(w.form1->saveLastRead(dir.filePath("before.json"), whyNot));
  EXPECT_EQ(whyNot, "no card has been read yet");
  w.action("mnuReadCard")->trigger();

  // What the command line prints for the same card.
  test::SimRig rig(test::sampleCard("full-logs"));
  ReadRecord record;
  PurseReader purse(record);
  purse.ReadCard(*rig.transport);
  const auto saved = [&](const char* name) {
    std::string reason;
    EXPECT_TRUE(w.form1->saveLastRead(dir.filePath(name), reason)) << name << ": " << reason;
    return fileText(dir.filePath(name));
  };
  // The same report, taken at the moment the window's read began.
  const std::string json = saved("card.json");
  // The time of the read is the one thing the two reads cannot share, so it is taken from the
  // saved file. The 11 skips the searched text itself, from its first quote to the one that opens
  // the value; 25 characters are a date and time with offset, such as 2024-01-02T03:04:05+01:00.
  const std::size_t at = json.find("\"readAt\": \"") + 11;
  const ReadReport report = MakeReport(purse, record, "Com1", json.substr(at, 25), NoBanks());
  EXPECT_EQ(json, Formatted(report, OutputFormat::Json));
  // The capital suffix is deliberate input: the type must be recognised whatever the case of the
  // letters.
  EXPECT_EQ(saved("card.CSV"), Formatted(report, OutputFormat::Csv));
  EXPECT_EQ(saved("card.pdf").substr(0, 5), "%PDF-");
  EXPECT_EQ(saved("card.xlsx").substr(0, 2), "PK");  // a zip file, read back by outputs_test.py

  EXPECT_FALSE(w.form1->saveLastRead(dir.filePath("card.txt"), whyNot));
  // Through the same checked writes as the command line's outputs, with the same reasons.
  for (const char* name : {"missing/card.json", "missing/card.pdf"}) {
    EXPECT_FALSE(w.form1->saveLastRead(dir.filePath(name), whyNot));
    EXPECT_EQ(whyNot,
              "cannot write " + dir.filePath(name).toStdString() + ": No such file or directory");
  }

  // Through the dialog that Ctrl+S opens: the type chosen there, its suffix added to a name
  // without a known one; a name ending in another type's suffix is of that type.
  const struct {
    const char* filter;
    const char* typed;
    const char* file;
    const char* type;  // its --format name
  } choices[] = {
      {"PDF (*.pdf)", "chosen", "chosen.pdf", "pdf"},
      {"JSON (*.json)", "chosen", "chosen.json", "json"},
      {"CSV (*.csv)", "chosen", "chosen.csv", "csv"},
      {"CSV für deutsche Tabellenkalkulation (*.csv)", "german", "german.csv", "csv-de"},
      {"CSV für deutsche Tabellenkalkulation (*.csv)", "typed.csv", "typed.csv", "csv-de"},
      {"Excel-Arbeitsmappe (*.xlsx)", "chosen", "chosen.xlsx", "xlsx"},
      {"PDF (*.pdf)", "other.json", "other.json", "json"},
      {"JSON (*.json)", "named.csv", "named.csv", "csv"},
      {"JSON (*.json)", "card.2027", "card.2027.json", "json"},
  };
  QStringList offered;
  // Each case writes a file name not used before in this folder, so no question about overwriting
  // can come up and the content read back is from this round. "card.2027" shows that an unknown
  // ending is not taken for a suffix: ".json" is added after it. With "typed.csv" the chosen
  // German type stays, since both CSV types share that suffix.
  for (const auto& c : choices) {
    // Queued before the dialog is opened, because the call that opens it returns only after the
    // dialog has closed.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      offered = dialog->nameFilters();
      dialog->selectNameFilter(QString::fromUtf8(c.filter));
      dialog->selectFile(dir.filePath(c.typed));
      QMetaObject::invokeMethod(dialog, "accept");
    });
    // Ctrl+S the first time; then the item (offscreen, no window is active after a dialog).
    if (&c == &choices[0]) {
      QTest::keyClick(w.form1.get(), Qt::Key_S, Qt::ControlModifier);
    } else {
      w.action("mnuSaveAs")->trigger();
    }
    const std::string content = fileText(dir.filePath(c.file));
    const std::string type = c.type;
    if (type == "pdf") {
      EXPECT_EQ(content.substr(0, 5), "%PDF-") << c.typed;
    } else if (type == "xlsx") {
      EXPECT_EQ(content.substr(0, 2), "PK") << c.typed;
    } else {
      EXPECT_TRUE(content == Formatted(report, *ParseOutputFormat(type))) << c.filter << " " << c.typed;
    }
  }
  // Every file type the report layer knows is offered, in its order.
  QStringList expected;
  for (const FileType& type : kFileTypes) {
    expected << QString::fromUtf8(std::string(type.label).c_str()) + " (*." +
                    QString::fromUtf8(std::string(type.suffix).c_str()) + ")";
  }
  EXPECT_EQ(offered, expected);
  EXPECT_EQ(offered.size(), 5);
  expectWarnedNoSuchFolder(w.action("mnuSaveAs"), dir.filePath("missing/card.pdf"));
}

// A failed read's page gives the reason; what the card, the reader and the system said is
// shown as in the text output: a byte 0A keeps a box on one line, a reader's name holding a
// right-to-left override or a line separator reads as it is.
TEST(PdfRecord, GivesAFailuresReasonAndShowsOutsideTextsAsCodes) {
  ReadRecord record;
  record.setTitle(kTitleNoCard);
  // The slash ends the hex escape. A character that is itself a hex digit would be read as part of
  // it, so such a text has to be split into two literals.
  record.setBoxText(ValueBox::Currency, "EUR\x0A/01");
  record.setBoxText(ValueBox::CardType, "B\u2028rse");
  record.setCellText(LogGrid::Load, 0, 5, "0000\u202E0012");
  ReaderChoice reader;
  reader.kind = ReaderChoice::Kind::Pcsc;
  reader.name = reader.label = "Leser \u202Eeins";
  const PrintedRead read{reader.label, QDateTime::currentDateTime(), "Bank\x1B[2J", {},
                         reader, "PC/SC reader \"Leser \u202Eeins\": no card"};
  QTemporaryDir dir;
  std::string whyNot;
  // Checked before pdftotext is looked for, so the writing of the file is tested even where the
  // page's text cannot be read back.
  ASSERT_TRUE(WritePdfRecord(record, read, dir.filePath("failed.pdf"), whyNot)) << whyNot;
  QProcess pdftotext;
  pdftotext.start("pdftotext", {"-layout", dir.filePath("failed.pdf"), "-"});
  if (!pdftotext.waitForFinished(60000) || pdftotext.exitCode() != 0) {
    GTEST_SKIP() << "pdftotext (poppler-utils) is missing";
  }
  const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
  for (const char* shown : {
           "mit dem Leser Leser \\u202Eeins",
           "Ergebnis: I/O Fehler: keine Geldkarte gefunden",
           "Grund: Keine Karte im Leser „Leser \\u202Eeins“. Stecken Sie die GeldKarte ein",
           "Meldung: PC/SC reader \"Leser \\u202Eeins\": no card",
           "EUR\\x0A/01",
           "B\\u2028rse",
           "0000\\u202E0012",
           "Bank: Bank\\x1B[2J",
       }) {
    EXPECT_TRUE(text.contains(QString::fromUtf8(shown))) << shown << "\n" << text.toStdString();
  }
  for (const QChar raw : {QChar(0x202E), QChar(0x2028), QChar(0x1B)}) {
    EXPECT_FALSE(text.contains(raw)) << "U+" << std::hex << static_cast<int>(raw.unicode()) << " on the page";
  }
}

TEST(Form1, ProtokollSpeichernWritesTheLastReadMaskedAndItsReplayShowsTheSameWindow) {
  Windows w("typical");
  QTemporaryDir dir;
  std::string whyNot;
  EXPECT_FALSE(w.action("mnuSaveTrace")->isEnabled());
  EXPECT_FALSE(w.form1->saveLastTrace(dir.filePath("before.json"), whyNot));
  w.action("mnuReadCard")->trigger();
  ASSERT_TRUE(w.action("mnuSaveTrace")->isEnabled());
  QTimer::singleShot(0, [&dir] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->selectFile(dir.filePath("trace.json"));
    QMetaObject::invokeMethod(dialog, "accept");
  });
  w.action("mnuSaveTrace")->trigger();
  expectWarnedNoSuchFolder(w.action("mnuSaveTrace"), dir.filePath("missing/trace.json"));
  // Read back from the file the dialog saved, so the replay below runs on what a user would pass
  // on, masking included, and not on the trace in memory.
  const ReadTrace trace = LoadTrace(dir.filePath("trace.json").toStdString());
  EXPECT_TRUE(trace.masked);
  EXPECT_EQ(trace.readerKind, "com");
  EXPECT_EQ(trace.readerName, "Com1");
  ASSERT_EQ(trace.reads.size(), 1u);
  EXPECT_EQ(trace.reads[0].outcome.title, "Borvista 1.01");
  EXPECT_EQ(trace.reads[0].outcome.reason, "");

  // The same window from the trace, but for the stand-ins of the masked boxes.
  sim::VirtualClock clock([] { QCoreApplication::processEvents(); });
  auto port = std::make_unique<sim::ReplayPort>(clock, trace.reads[0]);
  // The pointer is kept because the form takes ownership of the port in the move, while the clock
  // and the status function still need to reach it. The clock is declared first and so outlives
  // the form that owns the port.
  sim::ReplayPort* raw = port.get();
  clock.setNextEvent([raw] { return raw->nextEvent(); });
  Form1 replayed(
      std::move(port), [raw](std::uint16_t a) { return raw->statusRegister(a); }, clock);
  replayed.findChild<QAction*>("mnuReadCard")->trigger();
  EXPECT_EQ(replayed.windowTitle(), w.form1->windowTitle());
  const std::map<ValueBox, QString> standIns = {{ValueBox::CardNumber, "9999999999"},
                                                {ValueBox::ShortBankCode, "999999"},
                                                {ValueBox::PurseBankCode, "99999999"},
                                                {ValueBox::PurseAccount, "9999999999"},
                                                {ValueBox::Activated, "01.01.01"}};
  for (int b = 0; b < kValueBoxCount; ++b) {
    const auto box = static_cast<ValueBox>(b);
    const auto standIn = standIns.find(box);
    EXPECT_EQ(replayed.box(box)->text(),
              standIn != standIns.end() ? standIn->second : w.form1->box(box)->text())
        << b;
  }
  const auto cell = [](Grid* grid, int row, int column) {
    grid->setRow(row);
    grid->setCol(column);
    return grid->text();
  };
  for (LogGrid log : {LogGrid::Load, LogGrid::Purchase}) {
    constexpr int kMasked = 5;  // the terminal ID, the merchant's card
    for (int row = 0; row < w.form1->grid(log)->rows(); ++row) {
      for (int column = 0; column < w.form1->grid(log)->cols(); ++column) {
        const QString original = cell(w.form1->grid(log), row, column);
        const QString shown = cell(replayed.grid(log), row, column);
        // An empty cell stays empty and falls into the exact comparison. A filled one has to keep
        // its length: a terminal ID or merchant's card of 20 digits becomes 20 nines.
        if (column == kMasked && !original.isEmpty()) {
          EXPECT_EQ(shown, QString(original.size(), '9'));
        } else {
          EXPECT_EQ(shown, original) << row << ", " << column;
        }
      }
    }
  }
}

// "Drucken …" opens Qt's print dialog; the printed page is the PDF's page.
TEST(Form1, PrintsThePageThePdfHas) {
  Windows w("full-logs");
  w.action("mnuReadCard")->trigger();
  QTemporaryDir dir;
  std::string whyNot;
  ASSERT_TRUE(w.form1->saveLastRead(dir.filePath("saved.pdf"), whyNot)) << whyNot;
  QPrinter printer(QPrinter::HighResolution);
  // Printing into a PDF file stands in for a real printer and needs no dialog. The layout has to
  // be set before printing, so that the page breaks and margins are those of the saved file.
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(dir.filePath("printed.pdf"));
  SetRecordPageLayout(printer);
  ASSERT_TRUE(w.form1->printLastRead(printer));
  const std::string saved = pdfText(dir.filePath("saved.pdf"));
  // The skip leaves the test at this point, so the print dialog further down is tried only where
  // pdftotext is installed.
  if (saved.empty()) {
    GTEST_SKIP() << "pdftotext (poppler-utils) is missing";
  }
  EXPECT_NE(saved.find("Ergebnis:\nKarte\ngelesen"), std::string::npos) << saved;
  EXPECT_EQ(pdfText(dir.filePath("printed.pdf")), saved);

  bool dialogSeen = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
    dialogSeen = dialog != nullptr;
    if (dialog != nullptr) {
      // Rejected so that nothing is printed. It also ends the modal dialog, without which the key
      // press below would not return.
      dialog->reject();
    }
  });
  QTest::keyClick(w.form1.get(), Qt::Key_P, Qt::ControlModifier);
  EXPECT_TRUE(dialogSeen);
}
