// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <map>
#include <string>
#include <vector>

#include "CardView.h"

namespace borvista::test {

// Keeps what a read shows, for assertions on whole boxes and rows.
struct FakeView : CardView {
  // Both grids must exist from the start: setCellText needs sized rows, and filledRows looks the
  // grid up with at(), which throws for a missing key.
  FakeView() { clearGrid(LogGrid::Load), clearGrid(LogGrid::Purchase); }

  void setTitle(std::string_view title) override { titles.emplace_back(title); }
  void setReadCardEnabled(bool enabled) override { readCardEnabled = enabled; }
  void setBoxText(ValueBox box, std::string_view text) override { boxes[box] = text; }
  void clearGrid(LogGrid grid) override {
    // Replaces the whole grid, so a clear also restores its size: 3 rows of 7 cells for loads, 15
    // rows of 8 for purchases.
    cells[grid].assign(grid == LogGrid::Load ? 3 : 15,
                       std::vector<std::string>(grid == LogGrid::Load ? 7 : 8));
  }
  void setCellText(LogGrid grid, int row, int column, std::string_view text) override {
    // A position outside the grid throws std::out_of_range; a negative one does too, since it
    // converts to a huge index.
    cells[grid].at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column)) = text;
  }

  int filledRows(LogGrid grid) const {
    int n = 0;
    for (const auto& row : cells.at(grid)) {
      for (const auto& cell : row) {
        if (!cell.empty()) {
          ++n;
          // One cell with text is enough, so a row counts once.
          break;
        }
      }
    }
    return n;
  }
  // A box never set and a box set to empty text count alike.
  bool allEmpty() const {
    for (const auto& [box, text] : boxes) {
      if (!text.empty()) {
        return false;
      }
    }
    return filledRows(LogGrid::Load) == 0 && filledRows(LogGrid::Purchase) == 0;
  }

  std::vector<std::string> titles;
  bool readCardEnabled = true;
  std::map<ValueBox, std::string> boxes;
  std::map<LogGrid, std::vector<std::vector<std::string>>> cells;
};

}  // namespace borvista::test
