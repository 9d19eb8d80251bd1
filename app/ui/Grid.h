// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QTableWidget>

namespace borvista {

// A grid of plain text cells with a current cell: no heading rows or columns, every row a
// data row, rows and columns fixed at creation. Tab leaves the grid (the arrow keys move
// between its cells); Ctrl+C and the context menu copy the selected cells.
class Grid : public QTableWidget {
  Q_OBJECT

 public:
  Grid(int rows, int columns, bool verticalScrollBar, QWidget* parent);

  void setColumnWidthTwips(int column, int twips);
  // What a screen reader calls the grid and its columns: the visible headings above it.
  // The grid's own headers stay hidden; rows are named by their numbers.
  void setHeadings(const QString& name, const QStringList& columnHeadings);
  // Gives every cell empty text: the whole grid is selected and the selection emptied.
  void clearAllCells();
  // Make the cell at (row, column) the current cell for text().
  void setRow(int row) { row_ = row; }
  void setCol(int column) { column_ = column; }
  // The text of the current cell.
  void setText(const QString& text);
  QString text() const;
  int rows() const { return rowCount(); }
  int cols() const { return columnCount(); }
  // The selected cells as tab-separated text: one line per row that holds a selected cell,
  // top to bottom, its selected cells left to right.
  QString selectedText() const;

 protected:
  bool event(QEvent* event) override;
  void initViewItemOption(QStyleOptionViewItem* option) const override;
  void updateGeometries() override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void addCopyActions();
  // Frame and grid lines are drawn in whole device pixels, so that none vanishes or thickens
  // at a fractional scale factor: as many as the scale's whole part, at least one.
  int lineWidth() const;
  QColor lineColour() const;
  void paintFrame();
  void paintGridLines();
  void paintFocus();

  int row_ = 0;
  int column_ = 0;
};

}  // namespace borvista
