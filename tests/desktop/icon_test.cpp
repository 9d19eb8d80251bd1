// SPDX-License-Identifier: GPL-2.0-or-later
// The icon theme's PNGs are the hand-drawn XPM enlarged by whole pixels: every pixel of the
// XPM a square of factor × factor, colours and transparency unchanged.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

namespace {

TEST(IconPngs, EachSizeIsTheXpmWithEveryPixelRepeated) {
  const QImage xpm = QImage(ICON_XPM).convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(xpm.size(), QSize(32, 32));
  for (int factor : {1, 2, 4, 8}) {
    const int size = 32 * factor;
    const QString path = QString(ICON_PNG_DIR "/%1x%1/borvista.png").arg(size);
    const QImage png = QImage(path).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(png.size(), QSize(size, size)) << path.toStdString();
    int wrong = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        wrong += png.pixel(x, y) != xpm.pixel(x / factor, y / factor);
      }
    }
    EXPECT_EQ(wrong, 0) << "pixels differing from the XPM in " << path.toStdString();
  }
}

}  // namespace
