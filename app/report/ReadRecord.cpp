// SPDX-License-Identifier: GPL-2.0-or-later
#include "ReadRecord.h"

#include <algorithm>

namespace borvista {

// Keeps a read as plain texts: both grids start as fixed-size tables of empty cells, setCellText
// fills single cells in place, and filledRows cuts the blank tail off for output.
ReadRecord::ReadRecord() {
  clearGrid(LogGrid::Load);
  clearGrid(LogGrid::Purchase);
}

void ReadRecord::clearGrid(LogGrid grid) {
  const bool load = grid == LogGrid::Load;
  cells(grid).assign(
      load ? kLoadLogRows : kPurchaseLogRows,
      std::vector<std::string>(load ? kLoadLogHeadings.size() : kPurchaseLogHeadings.size()));
}

// An index outside the grid, a negative one included, throws std::out_of_range through at().
void ReadRecord::setCellText(LogGrid grid, int row, int column, std::string_view text) {
  cells(grid).at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column)) = text;
}

std::vector<std::vector<std::string>> ReadRecord::filledRows(LogGrid grid) const {
  const Cells& all = cells(grid);
  const auto hasText = [](const std::vector<std::string>& row) {
    return std::any_of(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); });
  };
  // Searched from the end, so a blank row between filled ones stays. base() is the position just
  // past the row found, or all.begin() when no row has text, which gives an empty list.
  const auto lastFilled = std::find_if(all.rbegin(), all.rend(), hasText);
  return {all.begin(), lastFilled.base()};
}

}  // namespace borvista
