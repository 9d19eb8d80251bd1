// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QDialog>

namespace borvista {

// The About window: the program's name and release, a picture, the maker and its web
// address. Its content is fixed; a click on the window's own surface closes it, a click on
// its picture or its lines does not; so do Escape, Enter and Ctrl+W. A dialog, so that a
// screen reader presents it as one and reads its lines.
class Form2 : public QDialog {
  Q_OBJECT

 public:
  Form2();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CloseAbout();
};

}  // namespace borvista
