#include "Grid.h"

#include <QHeaderView>

#include "Twips.h"

namespace borvista {

namespace {
constexpr int kRowHeightPixels = 15;
}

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
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      setItem(r, c, new QTableWidgetItem());
    }
  }
}

void Grid::setColumnWidthTwips(int column, int twips) { setColumnWidth(column, pixels(twips)); }

void Grid::clearAllCells() {
  setRangeSelected(QTableWidgetSelectionRange(0, 0, rows() - 1, cols() - 1), true);
  for (QTableWidgetItem* cell : selectedItems()) {
    cell->setText(QString());
  }
  clearSelection();
}

void Grid::setText(const QString& text) { item(row_, column_)->setText(text); }

QString Grid::text() const { return item(row_, column_)->text(); }

}  // namespace borvista
