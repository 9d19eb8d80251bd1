// SPDX-License-Identifier: GPL-2.0-or-later
#include "Grid.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPainter>
#include <cmath>
#include <map>

#include "Style.h"
#include "Twips.h"

namespace borvista {

namespace {
constexpr int kRowHeightPixels = 15;
// The room the platform's frame of a grid takes on each side; the grid draws its own frame
// there.
constexpr int kFramePixels = 1;
}  // namespace

Grid::Grid(int rows, int columns, bool verticalScrollBar, QWidget* parent)
    : QTableWidget(rows, columns, parent) {
  horizontalHeader()->hide();
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setMinimumSectionSize(kRowHeightPixels);
  verticalHeader()->setDefaultSectionSize(kRowHeightPixels);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(verticalScrollBar ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  setTabKeyNavigation(false);
  setFrameShape(QFrame::NoFrame);
  setShowGrid(false);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      setItem(r, c, new QTableWidgetItem());
    }
  }
  addCopyActions();
}

void Grid::addCopyActions() {
  auto* selectAllCells = new QAction(QString::fromUtf8("Alles auswählen"), this);
  selectAllCells->setShortcut(QKeySequence::SelectAll);
  selectAllCells->setShortcutContext(Qt::WidgetShortcut);
  connect(selectAllCells, &QAction::triggered, this, [this] { selectAll(); });
  auto* copy = new QAction("Kopieren", this);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  connect(copy, &QAction::triggered, this,
          [this] { QGuiApplication::clipboard()->setText(selectedText()); });
  addAction(copy);
  addAction(selectAllCells);
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

void Grid::setColumnWidthTwips(int column, int twips) { setColumnWidth(column, pixels(twips)); }

void Grid::setHeadings(const QString& name, const QStringList& columnHeadings) {
  setAccessibleName(name);
  setHorizontalHeaderLabels(columnHeadings);
}

void Grid::clearAllCells() {
  setRangeSelected(QTableWidgetSelectionRange(0, 0, rows() - 1, cols() - 1), true);
  for (QTableWidgetItem* cell : selectedItems()) {
    cell->setText(QString());
  }
  clearSelection();
}

void Grid::setText(const QString& text) { item(row_, column_)->setText(text); }

QString Grid::text() const { return item(row_, column_)->text(); }

QString Grid::selectedText() const {
  std::map<int, std::map<int, QString>> rowsOfCells;
  for (const QTableWidgetItem* cell : selectedItems()) {
    rowsOfCells[cell->row()][cell->column()] = cell->text();
  }
  QStringList lines;
  for (const auto& [row, cells] : rowsOfCells) {
    QStringList texts;
    for (const auto& [column, text] : cells) {
      texts << text;
    }
    lines << texts.join('\t');
  }
  return lines.join('\n');
}

int Grid::lineWidth() const {
  return std::max(1, static_cast<int>(std::floor(devicePixelRatioF())));
}

QColor Grid::lineColour() const {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  return QColor::fromRgba(
      static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
}

// The cells in the colours of an active view, with the focus and without: some styles
// (Adwaita, Adwaita-Dark) give a view without the focus their inactive colours, the grey text
// of a disabled control (2.3:1 on white).
void Grid::initViewItemOption(QStyleOptionViewItem* option) const {
  QTableWidget::initViewItemOption(option);
  for (const QPalette::ColorRole role : {QPalette::Text, QPalette::Base, QPalette::AlternateBase,
                                         QPalette::Highlight, QPalette::HighlightedText}) {
    option->palette.setBrush(QPalette::Inactive, role,
                             option->palette.brush(QPalette::Active, role));
  }
}

void Grid::updateGeometries() {
  QTableWidget::updateGeometries();
  // The headers are hidden, so the table's own margins are none; make room for the frame.
  setViewportMargins(kFramePixels, kFramePixels, kFramePixels, kFramePixels);
}

bool Grid::event(QEvent* event) {
  const bool handled = QTableWidget::event(event);
  if (event->type() == QEvent::Paint) {
    paintFrame();
  }
  return handled;
}

// The frame in device pixels, as wide on every side as a grid line; the rest of the room
// around the cells takes their background, so that no strip of the window shows through
// where a fractional scale rounds that room up.
void Grid::paintFrame() {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Base));
  const qreal scale = devicePixelRatioF();
  painter.scale(1 / scale, 1 / scale);
  const int width = qRound(this->width() * scale);
  const int height = qRound(this->height() * scale);
  const int line = lineWidth();
  // With the focus, the frame is the outer line of the focus ring (paintFocus).
  const QColor colour = hasFocus() ? kFocusRingOuter : lineColour();
  painter.fillRect(0, 0, width, line, colour);
  painter.fillRect(0, height - line, width, line, colour);
  painter.fillRect(0, 0, line, height, colour);
  painter.fillRect(width - line, 0, line, height, colour);
}

void Grid::paintEvent(QPaintEvent* event) {
  QTableWidget::paintEvent(event);
  paintGridLines();
  if (hasFocus()) {
    paintFocus();
  }
}

// The frame and the cells' edge change with the focus: both are drawn again.
void Grid::focusInEvent(QFocusEvent* event) {
  QTableWidget::focusInEvent(event);
  update();
  viewport()->update();
}

void Grid::focusOutEvent(QFocusEvent* event) {
  QTableWidget::focusOutEvent(event);
  update();
  viewport()->update();
}

// The focus ring's inner line along the cells' edge, and a ring of two lines around the
// current cell, both of the text colour: it stands out from the cells' background under any
// palette, where the style's own mark of the current cell is faint.
void Grid::paintFocus() {
  QPainter painter(viewport());
  const QColor text = palette().color(QPalette::Text);
  paintOutline(painter, viewport()->rect(), text);
  if (currentIndex().isValid()) {
    const QRect cell = visualRect(currentIndex());
    paintOutline(painter, cell, text);
    paintOutline(painter, cell.adjusted(1, 1, -1, -1), text);
  }
}

// A line along the right edge of every column and the bottom edge of every row, inside the
// cell where the platform's grid puts it, ending on the device pixel where the cell ends.
void Grid::paintGridLines() {
  QPainter painter(viewport());
  const qreal scale = devicePixelRatioF();
  painter.scale(1 / scale, 1 / scale);
  const auto devicePixel = [scale](int logical) { return qRound(logical * scale); };
  const int line = lineWidth();
  const QColor colour = lineColour();
  const int bottom = devicePixel(rowViewportPosition(rows() - 1) + rowHeight(rows() - 1));
  const int right = devicePixel(columnViewportPosition(cols() - 1) + columnWidth(cols() - 1));
  for (int c = 0; c < cols(); ++c) {
    const int end = devicePixel(columnViewportPosition(c) + columnWidth(c));
    painter.fillRect(end - line, 0, line, bottom, colour);
  }
  for (int r = 0; r < rows(); ++r) {
    const int end = devicePixel(rowViewportPosition(r) + rowHeight(r));
    painter.fillRect(0, end - line, right, line, colour);
  }
}

}  // namespace borvista
