// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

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

}  // namespace borvista
