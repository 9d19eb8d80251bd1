// SPDX-License-Identifier: GPL-2.0-or-later
// What a screen reader finds in the windows, walked through QAccessible on the offscreen
// platform: the value boxes by their captions, the grids with their headings, the About
// window's lines and picture, and the end of a read told as it happens: its result, the
// balance or the reason.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLineEdit>
#include <QMessageBox>

#include "SimWindows.h"

using namespace borvista;
using test::Windows;

namespace {

QAccessibleInterface* accessible(QObject* object) {
  return QAccessible::queryAccessibleInterface(object);
}

}  // namespace

TEST(Accessibility, AValueBoxIsNamedByItsCaptionAndSaysWhenItIsEmpty) {
  Windows w;
  for (int b = 0; b < kValueBoxCount; ++b) {
    const auto box = static_cast<ValueBox>(b);
    QAccessibleInterface* field = accessible(w.form1->box(box));
    EXPECT_EQ(field->text(QAccessible::Name), QString::fromUtf8(boxCaption(box)));
    EXPECT_EQ(field->text(QAccessible::Description), "leer") << boxCaption(box);
    const auto labels = field->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1) << boxCaption(box);
    EXPECT_EQ(labels.front().first->text(QAccessible::Name), QString::fromUtf8(boxCaption(box)));
  }
  w.action("mnuReadCard")->trigger();
  QAccessibleInterface* balance = accessible(w.form1->box(ValueBox::Balance));
  EXPECT_EQ(balance->text(QAccessible::Name), "Guthaben");
  EXPECT_EQ(balance->text(QAccessible::Value), w.form1->box(ValueBox::Balance)->text());
  EXPECT_FALSE(balance->text(QAccessible::Value).isEmpty());
  EXPECT_TRUE(balance->text(QAccessible::Description).isEmpty());
}

TEST(Accessibility, TheGridsAreTablesNamedAndHeadedAsTheirHeadingsShow) {
  Windows w;
  w.action("mnuReadCard")->trigger();
  const struct {
    LogGrid grid;
    const char* name;
    std::vector<const char*> headings;
  } grids[] = {
      {LogGrid::Load, "Ladeprotokoll", {kLoadLogHeadings.begin(), kLoadLogHeadings.end()}},
      {LogGrid::Purchase,
       "Kaufprotokoll",
       {kPurchaseLogHeadings.begin(), kPurchaseLogHeadings.end()}},
  };
  for (const auto& g : grids) {
    Grid* grid = w.form1->grid(g.grid);
    QAccessibleInterface* table = accessible(grid);
    ASSERT_EQ(table->role(), QAccessible::Table) << g.name;
    EXPECT_EQ(table->text(QAccessible::Name), QString::fromUtf8(g.name));
    QAccessibleTableInterface* cells = table->tableInterface();
    ASSERT_EQ(cells->columnCount(), static_cast<int>(g.headings.size()));
    ASSERT_EQ(cells->rowCount(), grid->rows());
    for (int c = 0; c < cells->columnCount(); ++c) {
      EXPECT_EQ(cells->columnDescription(c), QString::fromUtf8(g.headings[c])) << g.name;
    }
    for (int r = 0; r < cells->rowCount(); ++r) {
      EXPECT_EQ(cells->rowDescription(r), QString::number(r + 1)) << g.name;
    }
    // A cell: its text, its column heading and its row number.
    QAccessibleTableCellInterface* cell = cells->cellAt(0, 2)->tableCellInterface();
    grid->setRow(0);
    grid->setCol(2);
    EXPECT_EQ(cells->cellAt(0, 2)->text(QAccessible::Name), grid->text()) << g.name;
    // Qt hands each header cell's interface to the caller: ask once, and give them back.
    const QList<QAccessibleInterface*> columnHeaders = cell->columnHeaderCells();
    const QList<QAccessibleInterface*> rowHeaders = cell->rowHeaderCells();
    EXPECT_EQ(columnHeaders.size(), 1) << g.name;
    EXPECT_EQ(rowHeaders.size(), 1) << g.name;
    if (columnHeaders.size() == 1 && rowHeaders.size() == 1) {
      EXPECT_EQ(columnHeaders.front()->text(QAccessible::Name), "Betrag");
      EXPECT_EQ(rowHeaders.front()->text(QAccessible::Name), "1");
    }
    for (QAccessibleInterface* header : columnHeaders + rowHeaders) {
      QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(header));
    }
  }
}

TEST(Accessibility, TheAboutWindowIsADialogWhoseLinesAndPictureAreNamed) {
  Form2 about;
  about.show();
  QAccessibleInterface* dialog = accessible(&about);
  EXPECT_EQ(dialog->role(), QAccessible::Dialog);
  EXPECT_EQ(dialog->text(QAccessible::Name), " About");
  QStringList lines;
  QString picture;
  for (int i = 0; i < dialog->childCount(); ++i) {
    QAccessibleInterface* child = dialog->child(i);
    if (child->role() == QAccessible::StaticText) {
      lines << child->text(QAccessible::Name);
    } else if (child->role() == QAccessible::Graphic) {
      picture = child->text(QAccessible::Name);
    }
  }
  EXPECT_EQ(lines,
            QStringList({"Borvista v1.02 Rel. 18.05.00", "Borvista-Projekt, Berlin, Deutschland",
                         "https://borvista.example.org"}));
  EXPECT_EQ(picture, "Foto");
}

// A read's end is told by the title, the main window's name; a read that succeeded also by
// the focus, which comes to the balance under its caption; a failure by its message, an alert
// whose text is the reason. (The events that carry them reach a screen reader only where one
// listens, as in screen_reader_test.py: Qt's offscreen platform drops them.)
TEST(Accessibility, TheEndOfAReadIsInTheWindowsNameAndTheFocusOrAnAlert) {
  for (const char* card : {"typical", "no-card"}) {
    Windows w(card);
    w.action("mnuReadCard")->trigger();
    EXPECT_EQ(accessible(w.form1.get())->text(QAccessible::Name), w.form1->windowTitle()) << card;
    QLineEdit* balance = w.form1->box(ValueBox::Balance);
    if (std::string(card) == "typical") {
      EXPECT_EQ(w.form1->focusWidget(), balance);
      EXPECT_EQ(accessible(balance)->text(QAccessible::Name), "Guthaben");
      EXPECT_EQ(accessible(balance)->text(QAccessible::Value), "12,34");
    } else {
      EXPECT_EQ(w.form1->focusWidget(), w.form1->grid(LogGrid::Load)) << "the focus stays";
    }
    QMessageBox* message = w.form1->failureMessage();
    EXPECT_EQ(message != nullptr && message->isVisible(), std::string(card) == "no-card");
    if (message != nullptr) {
      QAccessibleInterface* alert = accessible(message);
      EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
      QStringList texts;
      for (int i = 0; i < alert->childCount(); ++i) {
        texts << alert->child(i)->text(QAccessible::Name);
      }
      EXPECT_TRUE(texts.contains(message->text())) << texts.join('|').toStdString();
    }
  }
}
