// SPDX-License-Identifier: GPL-2.0-or-later
#include "Style.h"

#include <QPalette>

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

}  // namespace borvista
