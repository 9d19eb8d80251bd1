// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <array>
#include <string>
#include <vector>

#include "CardView.h"

namespace borvista {

// What a read shows, kept for printing: the title, the twelve boxes and both grids.
class ReadRecord : public CardView {
 public:
  ReadRecord();

  void setTitle(std::string_view title) override { title_ = title; }
  void setReadCardEnabled(bool) override {}
  void setBoxText(ValueBox box, std::string_view text) override {
    boxes_[static_cast<std::size_t>(box)] = text;
  }
  void clearGrid(LogGrid grid) override;
  void setCellText(LogGrid grid, int row, int column, std::string_view text) override;

  const std::string& title() const { return title_; }
  const std::string& box(ValueBox box) const { return boxes_[static_cast<std::size_t>(box)]; }
  // The rows of the grid up to the last one with any text, each as its cells' texts.
  std::vector<std::vector<std::string>> filledRows(LogGrid grid) const;

 private:
  using Cells = std::vector<std::vector<std::string>>;
  Cells& cells(LogGrid grid) { return grid == LogGrid::Load ? load_ : purchase_; }
  const Cells& cells(LogGrid grid) const { return grid == LogGrid::Load ? load_ : purchase_; }

  std::string title_;
  std::array<std::string, kValueBoxCount> boxes_;
  Cells load_;
  Cells purchase_;
};

}  // namespace borvista
