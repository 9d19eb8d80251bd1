// SPDX-License-Identifier: GPL-2.0-or-later
// Writes the icon enlarged by a whole factor as PNG, each pixel a square of factor × factor
// (nearest neighbour), so that every size in the icon theme stays the one hand-drawn picture.
// Usage: scale_icon ICON.xpm FACTOR OUT.png
#include <QImage>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: scale_icon ICON.xpm FACTOR OUT.png\n");
    return 2;
  }
  const QImage icon = QImage(argv[1]).convertToFormat(QImage::Format_ARGB32);
  const int factor = std::atoi(argv[2]);
  if (icon.isNull() || factor < 1) {
    std::fprintf(stderr, "scale_icon: cannot read %s or bad factor %s\n", argv[1], argv[2]);
    return 1;
  }
  QImage scaled(icon.size() * factor, QImage::Format_ARGB32);
  for (int y = 0; y < scaled.height(); ++y) {
    for (int x = 0; x < scaled.width(); ++x) {
      scaled.setPixel(x, y, icon.pixel(x / factor, y / factor));
    }
  }
  return scaled.save(argv[3], "PNG") ? 0 : 1;
}
