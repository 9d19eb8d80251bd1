#pragma once

#include <QTableWidget>

namespace borvista {

// A grid of plain text cells with a current cell: no heading rows or columns, every row a
// data row, rows and columns fixed at creation.
class Grid : public QTableWidget {
  Q_OBJECT

 public:
  Grid(int rows, int columns, bool verticalScrollBar, QWidget* parent);

  void setColumnWidthTwips(int column, int twips);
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

 private:
  int row_ = 0;
  int column_ = 0;
};

}  // namespace borvista
