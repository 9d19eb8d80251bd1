// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QWidget>

namespace borvista {

// Light grey, RGB 192, 192, 192: the background of both windows and their labels.
void applyGreyBackground(QWidget* window);
// A text colour of its own for a caption or an About line, kept whatever the palette or
// theme: the background under it is a fixed grey.
void setTextColour(QWidget* widget, const QColor& colour);
// Captions, value boxes and the About texts.
QFont captionFont();
// The log grids' cells: narrower, so that a whole date and time fits its column.
QFont gridFont();

// The application's style as it is, with the menu bar reachable by keyboard in every style:
// Alt alone selects the bar's first entry (styles such as Adwaita leave that off), the entry
// the keyboard selects is drawn highlighted (Fusion draws only an open one so), and a menu's
// selected item is framed.
void installKeyboardStyle(QApplication& app);

// The outer line of a focus ring: dark against the windows' fixed grey (11.5:1) and against a
// box's unfocused grey frame (5.3:1).
inline const QColor kFocusRingOuter{0, 0, 0};
// A one-pixel outline of `colour` along the inside of `rect`.
void paintOutline(QPainter& painter, const QRect& rect, const QColor& colour);

}  // namespace borvista
