// SPDX-License-Identifier: GPL-2.0-or-later
// The windows by keyboard alone, in each style Debian ships that is installed here: Alt and
// F10 into the menu bar with the selected entry drawn, the arrows along it, Escape out; the
// About window's closing keys; the focus ring's contrast under a light and a dark palette; and
// the grids' text, readable in every style.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStyleFactory>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>

#include "SimWindows.h"
#include "Style.h"

using namespace borvista;
using test::Windows;

namespace {

// The styles to try: Qt's own, and Adwaita's from adwaita-qt6 where it is installed.
QStringList stylesHere() {
  QStringList styles = {"Fusion"};
  for (const char* adwaita : {"Adwaita", "Adwaita-Dark", "Adwaita-HighContrast"}) {
    if (QStyleFactory::keys().contains(adwaita, Qt::CaseInsensitive)) {
      styles << adwaita;
    }
  }
  return styles;
}

// The application under `style` with the keyboard's additions, as the program runs it.
class InStyle {
 public:
  explicit InStyle(const QString& style) : palette_(QApplication::palette()) {
    QApplication::setStyle(QStyleFactory::create(style));
    installKeyboardStyle(*qApp);
  }
  ~InStyle() {
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setPalette(palette_);
  }

 private:
  QPalette palette_;
};

// WCAG 2.2 relative luminance and contrast ratio.
double luminance(QColor colour) {
  const auto channel = [](double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
         0.0722 * channel(colour.blueF());
}

double contrast(QColor a, QColor b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString activeText(const QMenuBar* bar) {
  return bar->activeAction() != nullptr ? bar->activeAction()->text() : QString();
}

QString openMenuItem() {
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  if (menu == nullptr || menu->activeAction() == nullptr) {
    return {};
  }
  return menu->title() + ">" + menu->activeAction()->text();
}

// The strongest contrast between the same pixel of two pictures of one place.
double strongestChange(const QImage& a, const QImage& b) {
  double strongest = 1;
  for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
    for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
      strongest = std::max(strongest, contrast(a.pixelColor(x, y), b.pixelColor(x, y)));
    }
  }
  return strongest;
}

void activate(QWidget* window) {
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

}  // namespace

TEST(Keyboard, AltAndF10ReachTheMenuBarInEveryStyleAndTheArrowsWalkIt) {
  for (const QString& style : stylesHere()) {
    const InStyle in(style);
    Windows w;
    activate(w.form1.get());
    QMenuBar* bar = w.form1->menuBar();
    Grid* loads = w.form1->grid(LogGrid::Load);
    ASSERT_EQ(QApplication::focusWidget(), loads);
    const QImage idle = bar->grab(bar->actionGeometry(bar->actions().at(1))).toImage();

    QTest::keyPress(loads, Qt::Key_Alt, Qt::AltModifier);
    QTest::keyRelease(loads, Qt::Key_Alt, Qt::NoModifier);
    EXPECT_EQ(activeText(bar), "Datei") << style.toStdString() << ": Alt";
    QTest::keyClick(bar, Qt::Key_Right);
    EXPECT_EQ(activeText(bar), "Karte Lesen") << style.toStdString();
    // The entry the keyboard is on stands out from the same entry at rest.
    const QImage selected = bar->grab(bar->actionGeometry(bar->actions().at(1))).toImage();
    EXPECT_GE(strongestChange(idle, selected), 3.0) << style.toStdString() << ": not drawn";
    QTest::keyClick(bar, Qt::Key_Right);
    QTest::keyClick(bar, Qt::Key_Down);
    EXPECT_EQ(openMenuItem(), "Setup>Com1") << style.toStdString();
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    QTest::keyClick(bar, Qt::Key_Escape);
    EXPECT_EQ(activeText(bar), "") << style.toStdString();
    EXPECT_EQ(QApplication::focusWidget(), loads) << style.toStdString() << ": focus back";

    QTest::keyClick(loads, Qt::Key_F10);
    EXPECT_EQ(openMenuItem(), "Datei>Beenden") << style.toStdString() << ": F10";
    if (auto* file = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      QAction* exit = file->activeAction();
      const QImage chosen = file->grab(file->actionGeometry(exit)).toImage();
      file->setActiveAction(nullptr);
      const QImage plain = file->grab(file->actionGeometry(exit)).toImage();
      file->setActiveAction(exit);
      EXPECT_GE(strongestChange(plain, chosen), 3.0) << style.toStdString() << ": item not drawn";
    }
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Right);
    EXPECT_EQ(activeText(bar), "Karte Lesen") << style.toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_EQ(activeText(bar), "Setup") << style.toStdString() << ": F10, right, right";
    QTest::keyClick(
        QApplication::activePopupWidget() != nullptr ? QApplication::activePopupWidget() : bar,
        Qt::Key_Left);
    QTest::keyClick(
        QApplication::activePopupWidget() != nullptr ? QApplication::activePopupWidget() : bar,
        Qt::Key_Left);
    QTest::keyClick(bar, Qt::Key_Escape);
    if (QApplication::activePopupWidget() != nullptr) {
      QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
      QTest::keyClick(bar, Qt::Key_Escape);
    }
    EXPECT_EQ(QApplication::focusWidget(), loads) << style.toStdString() << ": focus back";
  }
}

TEST(Keyboard, EscapeEnterAndCtrlWCloseTheAboutWindow) {
  Windows w;
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* name;
  } keys[] = {{Qt::Key_Escape, Qt::NoModifier, "Escape"},
              {Qt::Key_Return, Qt::NoModifier, "Return"},
              {Qt::Key_Enter, Qt::KeypadModifier, "Enter"},
              {Qt::Key_W, Qt::ControlModifier, "Ctrl+W"}};
  for (const auto& k : keys) {
    w.action("mnuInfo")->trigger();
    ASSERT_EQ(w.aboutWindows().size(), 1);
    Form2* about = w.aboutWindows().front();
    QTest::keyClick(about, Qt::Key_Space);
    QTest::keyClick(about, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(w.aboutWindows().size(), 1) << "another key closed it";
    QTest::keyClick(about, k.key, k.modifiers);
    EXPECT_TRUE(w.aboutWindows().isEmpty()) << k.name;
  }
}

// The focus ring of a value box and of a grid, and the ring of the grid's current cell: at
// least 3:1 against the colours on either side of each line and against the same pixels
// without the focus, under the default palette and a dark one.
TEST(Keyboard, FocusIsSeenAtAContrastOfThreeToOneUnderALightAndADarkPalette) {
  QPalette dark = QApplication::palette();
  dark.setColor(QPalette::Base, QColor(30, 30, 30));
  dark.setColor(QPalette::Text, QColor(220, 220, 220));
  dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
  for (const bool darkPalette : {false, true}) {
    const InStyle in("Fusion");
    if (darkPalette) {
      QApplication::setPalette(dark);
    }
    const char* palette = darkPalette ? "dark" : "default";
    Windows w;
    activate(w.form1.get());
    QWidget* client = w.form1->centralWidget();
    const QColor grey = client->grab().toImage().pixelColor(2, 2);
    const auto ringAt = [&](QWidget* widget, QPoint outer, QPoint inner, QPoint inside,
                            const char* what) {
      const QImage before = widget->grab().toImage();
      widget->setFocus();
      ASSERT_TRUE(widget->hasFocus());
      const QImage after = widget->grab().toImage();
      const QColor ringOuter = after.pixelColor(outer), ringInner = after.pixelColor(inner);
      EXPECT_GE(contrast(ringOuter, grey), 3.0) << what << ", " << palette << ": outer line";
      EXPECT_GE(contrast(ringInner, after.pixelColor(inside)), 3.0)
          << what << ", " << palette << ": inner line";
      EXPECT_GE(contrast(ringOuter, before.pixelColor(outer)), 3.0)
          << what << ", " << palette << ": outer line against no focus";
    };
    QLineEdit* box = w.form1->box(ValueBox::CardType);
    const int middle = box->height() / 2;
    ringAt(box, {0, middle}, {1, middle}, {3, 3}, "value box");
    Grid* grid = w.form1->grid(LogGrid::Purchase);
    grid->setFocus();
    w.form1->box(ValueBox::CardNumber)->setFocus();
    ringAt(grid, {0, grid->height() / 2}, {1, grid->height() / 2}, {4, grid->height() / 2}, "grid");
    // The current cell (the first at the start) within the cells.
    const QRect cell = grid->visualRect(grid->currentIndex());
    ASSERT_TRUE(cell.isValid()) << palette;
    const QImage cells = grid->viewport()->grab().toImage();
    const QPoint edge(cell.center().x(), cell.top() + 1);
    EXPECT_GE(contrast(cells.pixelColor(edge), cells.pixelColor(cell.center().x(), cell.top() + 4)),
              3.0)
        << "current cell, " << palette;
  }
}

namespace {

// The weakest contrast of a grid's text in its picture: for every cell that holds text, the
// pixel furthest from the cell's background (its most frequent colour) against it. Inside the
// cell's grid lines and the ring of the current cell.
double weakestTextContrast(Grid* grid) {
  const QImage cells = grid->viewport()->grab().toImage();
  const qreal scale = cells.devicePixelRatio();
  double weakest = 21;
  for (int r = 0; r < grid->rows(); ++r) {
    for (int c = 0; c < grid->cols(); ++c) {
      if (grid->item(r, c)->text().isEmpty()) {
        continue;
      }
      const QRect logical = grid->visualRect(grid->model()->index(r, c)).adjusted(2, 2, -2, -2);
      const QRect inner(logical.topLeft() * scale, logical.size() * scale);
      std::map<QRgb, int> counts;
      for (int y = inner.top(); y <= inner.bottom(); ++y) {
        for (int x = inner.left(); x <= inner.right(); ++x) {
          ++counts[cells.pixel(x, y)];
        }
      }
      const QColor background = QColor::fromRgb(
          std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
          })->first);
      double strongest = 1;
      for (const auto& [pixel, count] : counts) {
        strongest = std::max(strongest, contrast(QColor::fromRgb(pixel), background));
      }
      weakest = std::min(weakest, strongest);
    }
  }
  return weakest;
}

}  // namespace

// Every grid's text, with the focus and without, at least 4.5:1 against its background in
// every style and under a dark palette, measured on the grids' pictures after a read. With
// BORVISTA_SCREENSHOTS set to a folder, the pictures are kept there.
TEST(Readability, EveryGridsTextStandsAtFourAndAHalfToOneInEveryStyleWithAndWithoutFocus) {
  QPalette dark = QApplication::palette();
  dark.setColor(QPalette::Window, QColor(45, 45, 45));
  dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  dark.setColor(QPalette::Base, QColor(30, 30, 30));
  dark.setColor(QPalette::AlternateBase, QColor(40, 40, 40));
  dark.setColor(QPalette::Text, QColor(220, 220, 220));
  dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
  dark.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
  QStringList looks = stylesHere();
  looks << "Fusion+dark";
  const QString keep = qEnvironmentVariable("BORVISTA_SCREENSHOTS");
  for (const QString& look : looks) {
    const InStyle in(look.section('+', 0, 0));
    if (look.endsWith("+dark")) {
      QApplication::setPalette(dark);
    }
    Windows w("full-logs");
    activate(w.form1.get());
    w.action("mnuReadCard")->trigger();
    QStringList figures;
    for (const LogGrid g : {LogGrid::Load, LogGrid::Purchase}) {
      Grid* grid = w.form1->grid(g);
      for (const bool focused : {true, false}) {
        if (focused) {
          grid->setFocus();
        } else {
          w.form1->box(ValueBox::CardNumber)->setFocus();
        }
        ASSERT_EQ(grid->hasFocus(), focused);
        const double weakest = weakestTextContrast(grid);
        const QString name = look + "-" + grid->objectName() + (focused ? "-focus" : "-nofocus");
        figures << name + " " + QString::number(weakest, 'f', 2);
        EXPECT_GE(weakest, 4.5) << name.toStdString();
        if (!keep.isEmpty()) {
          grid->grab().save(keep + "/" + name + ".png");
        }
      }
    }
    if (!keep.isEmpty()) {
      std::cout << figures.join("; ").toStdString() << std::endl;
    }
  }
}
