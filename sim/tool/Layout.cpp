// SPDX-License-Identifier: GPL-2.0-or-later
#include "Layout.h"

#include <QAction>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>

#include "Form1.h"
#include "Form2.h"
#include "SimReader.h"
#include "Twips.h"
#include "VirtualClock.h"

namespace borvista {

namespace {

// Turns live widgets into JSON in two ways: layoutDump() builds both windows itself around an
// empty card image and measures them, while readDump() describes a window in which its caller has
// just run a read, with the traffic and costs handed to it. Small helpers each turn one kind of
// object into its JSON form. Qt gives sizes and positions in pixels, and they are multiplied by
// kTwipsPerPixel on the way out. Widgets are involved throughout, so a QApplication must exist
// before either function is called.
QJsonArray inTwips(std::initializer_list<int> pixelValues) {
  QJsonArray twips;
  for (int p : pixelValues) {
    twips.append(p * kTwipsPerPixel);
  }
  return twips;
}

// The dynamic casts pick the class, and the first that fits wins. A widget that is none of the
// three kinds gets only its name and geometry, without the keys "class" and "text".
QJsonObject control(const QWidget* widget) {
  QJsonObject c;
  const QRect g = widget->geometry();
  c["name"] = widget->objectName();
  c["geometry"] = inTwips({g.x(), g.y(), g.width(), g.height()});
  if (dynamic_cast<const Grid*>(widget) != nullptr) {
    c["class"] = "grid";
    c["text"] = "";
  } else if (const auto* box = dynamic_cast<const QLineEdit*>(widget)) {
    c["class"] = "textbox";
    c["text"] = box->text();
  } else if (const auto* label = dynamic_cast<const QLabel*>(widget)) {
    // A QLabel serves for pictures as well as for text, and only a pixmap that is set tells the
    // two apart.
    const bool picture = !label->pixmap().isNull();
    c["class"] = picture ? "picture" : "label";
    c["text"] = label->text();
    if (picture) {
      const QImage image = label->pixmap().toImage();
      // Width and height come from the pixmap shown, but the depth from the stored file: a QPixmap
      // takes on the display's format, so its own depth would vary with the platform.
      const QImage stored(":/about.bmp");
      c["image"] = QJsonArray{image.width(), image.height(), stored.depth()};
    }
  }
  return c;
}

// Title and position are the window's, size and background the client's. For Form1 the client is
// the central widget, so the menu bar does not count towards the size; Form2 is passed as both.
QJsonObject window(const QWidget* window, const QWidget* client) {
  QJsonObject w;
  w["title"] = window->windowTitle();
  w["client"] = inTwips({client->width(), client->height()});
  w["position"] = inTwips({window->x(), window->y()});
  w["background"] = client->palette().color(QPalette::Window).name();
  QJsonArray controls;
  // Direct children only: the inner widgets that Qt's composite widgets create for themselves stay
  // out of the list.
  for (const QWidget* child :
       client->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    controls.append(control(child));
  }
  w["controls"] = controls;
  return w;
}

// An entry that opens a menu is named after its QMenu and lists that menu's actions, one level
// deep. A plain entry goes by its own object name and has an empty "items".
QJsonObject menuEntry(const QAction* entry) {
  QJsonObject e;
  e["text"] = entry->text();
  e["enabled"] = entry->isEnabled();
  QJsonArray items;
  if (const QMenu* menu = entry->menu()) {
    e["name"] = menu->objectName();
    for (const QAction* item : menu->actions()) {
      items.append(QJsonObject{{"name", item->objectName()},
                               {"text", item->text()},
                               {"checked", item->isChecked()},
                               {"enabled", item->isEnabled()}});
    }
  } else {
    e["name"] = entry->objectName();
  }
  e["items"] = items;
  return e;
}

// Qt's focus chain is a ring through the window's widgets, so the walk ends when it is back at the
// load grid. Starting there gives the list a fixed first place to count from.
QJsonArray tabOrder(const Form1& form1) {
  QJsonArray order;
  QWidget* first = form1.grid(LogGrid::Load);
  QWidget* widget = first;
  do {
    // Unnamed widgets and those that refuse focus are stepped over but still followed, since the
    // chain runs on through them.
    if (widget->focusPolicy() != Qt::NoFocus && !widget->objectName().isEmpty()) {
      order.append(widget->objectName());
    }
    widget = widget->nextInFocusChain();
  } while (widget != first);
  return order;
}

// The text is read through the grid's current cell, so row and column are set before each reading.
// The current cell is not put back afterwards, which is why the grid is not const here.
QJsonArray gridTexts(Grid* grid) {
  QJsonArray rows;
  for (int r = 0; r < grid->rows(); ++r) {
    QJsonArray row;
    for (int c = 0; c < grid->cols(); ++c) {
      grid->setRow(r);
      grid->setCol(c);
      row.append(grid->text());
    }
    rows.append(row);
  }
  return rows;
}

}  // namespace

// The clock is declared first because the reader and the window are built on it and it must be
// destroyed after them. No read is run: the grids and boxes are dumped as the constructors leave
// them.
QJsonObject layoutDump() {
  sim::VirtualClock clock;
  Form1 form1(
      std::make_unique<sim::SimReader>(clock, sim::CardImage{}),
      [](std::uint16_t) { return std::optional<std::uint16_t>(0); }, clock);
  Form2 form2;

  QJsonObject main = window(&form1, form1.centralWidget());
  QJsonObject grids;
  for (LogGrid log : {LogGrid::Load, LogGrid::Purchase}) {
    Grid* grid = form1.grid(log);
    QJsonArray widths;
    for (int c = 0; c < grid->cols(); ++c) {
      widths.append(grid->columnWidth(c) * kTwipsPerPixel);
    }
    grids[grid->objectName()] =
        QJsonObject{{"rows", grid->rows()}, {"cols", grid->cols()}, {"colWidths", widths}};
  }
  main["grids"] = grids;
  QJsonArray menu;
  for (const QAction* entry : form1.menuBar()->actions()) {
    menu.append(menuEntry(entry));
  }
  main["menu"] = menu;
  main["tabOrder"] = tabOrder(form1);
  return QJsonObject{{"Form1", main}, {"Form2", window(&form2, &form2)}};
}

QJsonObject readDump(const Form1& form1, const sim::SimTraffic& traffic, bool portOpen,
                     const ReadCosts& costs) {
  // The name must be the object name of an action in the window, as findChild() gives null for an
  // unknown one and the result is used at once.
  const auto checked = [&form1](const char* name) {
    return form1.findChild<QAction*>(name)->isChecked();
  };
  QJsonObject boxes;
  // The cast relies on the ValueBox values running from 0 to kValueBoxCount - 1 without a gap.
  for (int b = 0; b < kValueBoxCount; ++b) {
    const auto box = static_cast<ValueBox>(b);
    boxes[boxName(box)] = form1.box(box)->text();
  }
  const CardIdentity& identity = form1.lastReadFacts().identity;
  QJsonArray written;
  for (const std::string& hex : traffic.written) {
    written.append(QString::fromStdString(hex));
  }
  QJsonArray opens;
  for (const auto& [port, framing] : traffic.opens) {
    opens.append(QJsonObject{{"port", port}, {"framing", QString::fromStdString(framing)}});
  }
  QJsonArray addresses;
  for (std::uint16_t address : traffic.statusAddresses) {
    addresses.append(address);
  }
  // What the card did not tell becomes a JSON null, so that the keys are there for every read and
  // an unknown value differs from a zero. Counts passed as double stay exact up to 2^53.
  return QJsonObject{
      {"title", form1.windowTitle()},
      {"readCardEnabled", form1.findChild<QAction*>("mnuReadCard")->isEnabled()},
      {"portOpenAtEnd", portOpen},
      {"portNumber", form1.readerState().portNumber},
      {"com1Checked", checked("mnuCom1")},
      {"com2Checked", checked("mnuCom2")},
      {"boxes", boxes},
      {"grdLoadLog", gridTexts(form1.grid(LogGrid::Load))},
      {"grdPurchaseLog", gridTexts(form1.grid(LogGrid::Purchase))},
      {"answerToReset", identity.answerToReset.empty()
                            ? QJsonValue()
                            : QJsonValue(QString::fromStdString(identity.answerToReset))},
      {"chipId", identity.chipId ? QJsonValue(*identity.chipId) : QJsonValue()},
      {"osVersion", identity.osVersion ? QJsonValue(*identity.osVersion) : QJsonValue()},
      {"written", written},
      {"opens", opens},
      {"statusAddresses", addresses},
      {"lineChars", static_cast<double>(traffic.lineChars)},
      {"blocksInsideGuardTime", traffic.blocksInsideGuardTime},
      {"elapsedMs", costs.elapsedMs},
      {"cpuMs", costs.cpuMs},
      {"realMs", costs.realMs},
  };
}

}  // namespace borvista
