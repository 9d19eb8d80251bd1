// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QRect>
#include <QWidget>

namespace borvista {

// Window layouts are given in twips: 1440 to the inch, 15 to a pixel at 96 dpi.
inline constexpr int kTwipsPerPixel = 15;

// Twips to the nearest pixel.
constexpr int pixels(int twips) { return (twips * 2 + kTwipsPerPixel) / (2 * kTwipsPerPixel); }

inline void placeInTwips(QWidget* widget, int left, int top, int width, int height) {
  widget->setGeometry(pixels(left), pixels(top), pixels(width), pixels(height));
}

}  // namespace borvista
