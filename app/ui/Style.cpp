// SPDX-License-Identifier: GPL-2.0-or-later
#include "Style.h"

#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

namespace borvista {

void applyGreyBackground(QWidget* window) {
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, QColor(192, 192, 192));
  window->setPalette(palette);
  window->setAutoFillBackground(true);
}

void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

QFont captionFont() {
  QFont font("DejaVu Sans Condensed");
  font.setPointSize(8);
  return font;
}

QFont gridFont() {
  QFont font("DejaVu Sans Condensed");
  font.setPointSize(7);
  return font;
}

namespace {

// The keyboard's ways into the menu bar, on top of whatever style the user runs.
class KeyboardStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_MenuBar_AltKeyNavigation) {
      return 1;
    }
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    // The bar has the focus only while the keyboard walks it: its selected entry then is
    // drawn as an open one is.
    if (element == CE_MenuBarItem && item != nullptr && (item->state & State_Selected) &&
        widget != nullptr && widget->hasFocus()) {
      QStyleOptionMenuItem selected = *item;
      selected.state |= State_Sunken;
      QProxyStyle::drawControl(element, &selected, painter, widget);
      return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
    // A menu's selected item gets a frame of the text colour too: some styles (Adwaita)
    // draw the item the keyboard is on as any other.
    if (element == CE_MenuItem && item != nullptr && (item->state & State_Selected) &&
        (item->state & State_Enabled) && item->menuItemType != QStyleOptionMenuItem::Separator) {
      const QColor text = item->palette.color(QPalette::WindowText);
      paintOutline(*painter, item->rect, text);
      paintOutline(*painter, item->rect.adjusted(1, 1, -1, -1), text);
    }
  }
};

}  // namespace

void installKeyboardStyle(QApplication& app) {
  QStyle* current = QStyleFactory::create(app.style()->name());
  app.setStyle(new KeyboardStyle(current));
}

void paintOutline(QPainter& painter, const QRect& rect, const QColor& colour) {
  painter.fillRect(rect.left(), rect.top(), rect.width(), 1, colour);
  painter.fillRect(rect.left(), rect.bottom(), rect.width(), 1, colour);
  painter.fillRect(rect.left(), rect.top(), 1, rect.height(), colour);
  painter.fillRect(rect.right(), rect.top(), 1, rect.height(), colour);
}

}  // namespace borvista
