// SPDX-License-Identifier: GPL-2.0-or-later
#include "Form2.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

#include "Style.h"
#include "Twips.h"

namespace borvista {

namespace {

QLabel* label(QWidget* parent, const char* name, const QString& text, QRect twips) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  placeInTwips(l, twips.x(), twips.y(), twips.width(), twips.height());
  setTextColour(l, Qt::black);
  return l;
}

// What a screen reader says for the About picture.
constexpr char kPictureName[] = "Foto";

}  // namespace

Form2::Form2() {
  setObjectName("Form2");
  // A fixed dialog's frame: a title and a close button, nothing to minimise or maximise. No
  // icon is set, and the program sets none for all its windows.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(" About");
  setFixedSize(pixels(4470), pixels(6015));
  move(pixels(2430), pixels(1770));
  applyGreyBackground(this);
  setFont(captionFont());

  label(this, "lblTitle", "Borvista v1.02 Rel. 18.05.00", {360, 240, 3972, 252});
  QLabel* picture = label(this, "picAbout", QString(), {360, 600, 3720, 4452});
  // Natural size from the top-left corner; what does not fit is clipped, never scaled.
  picture->setPixmap(QPixmap(":/about.bmp"));
  picture->setAccessibleName(QString::fromUtf8(kPictureName));
  picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label(this, "lblMaker", "Borvista-Projekt, Berlin, Deutschland", {360, 5280, 4092, 252});
  QLabel* web =
      label(this, "lblWebAddress", "https://borvista.example.org", {360, 5640, 4092, 252});
  setTextColour(web, QColor(0, 0, 255));
}

// A press on a label or the picture reaches here too (they ignore it): only one on the
// window's own surface closes it.
void Form2::mousePressEvent(QMouseEvent* event) {
  if (childAt(event->position().toPoint()) == nullptr) {
    CloseAbout();
  }
}

void Form2::keyPressEvent(QKeyEvent* event) {
  const bool closes = event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
                      event->key() == Qt::Key_Enter || event->matches(QKeySequence::Close) ||
                      event->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_W);
  if (closes) {
    CloseAbout();
  } else {
    QDialog::keyPressEvent(event);
  }
}

void Form2::CloseAbout() { close(); }

}  // namespace borvista
