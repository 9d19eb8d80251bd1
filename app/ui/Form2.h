// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QWidget>

namespace borvista {

// The About window: the program's name and release, a picture, the maker and its web
// address. Its content is fixed; a click on the window's own surface closes it, a click on
// its picture or its lines does not.
class Form2 : public QWidget {
  Q_OBJECT

 public:
  Form2();

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void CloseAbout();
};

}  // namespace borvista
