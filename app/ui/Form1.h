#pragma once

#include <QMainWindow>
#include <array>
#include <memory>

#include "CardView.h"
#include "Grid.h"
#include "MSComm.h"
#include "PurseReader.h"
#include "ReaderLink.h"

class QAction;
class QLineEdit;

namespace borvista {

class Form2;

// The main window: twelve value boxes and two log grids for what a read found, and the
// menu with the program's commands. It carries the serial component and the reader state.
class Form1 : public QMainWindow, public CardView {
  Q_OBJECT

 public:
  Form1(std::unique_ptr<MSComm> comReader, StatusRegisterRead inp, Clock& clock);
  ~Form1() override;

  // CardView
  void setTitle(std::string_view title) override;
  void setReadCardEnabled(bool enabled) override;
  void setBoxText(ValueBox box, std::string_view text) override;
  void clearGrid(LogGrid grid) override;
  void setCellText(LogGrid grid, int row, int column, std::string_view text) override;

  const ReaderState& readerState() const { return state_; }
  MSComm& comReader() { return *comReader_; }
  QLineEdit* box(ValueBox box) const { return boxes_[static_cast<std::size_t>(box)]; }
  Grid* grid(LogGrid grid) const { return grid == LogGrid::Load ? grdLoadLog_ : grdPurchaseLog_; }
  bool reading() const { return purse_.reading(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildControls();
  void buildMenu();
  void startUp();
  void exitProgram();
  void choosePort(int portNumber);
  void showAbout();

  ReaderState state_;
  std::unique_ptr<MSComm> comReader_;
  Waits waits_;
  ReaderLink link_;
  PurseReader purse_;
  std::array<QLineEdit*, kValueBoxCount> boxes_{};
  Grid* grdLoadLog_ = nullptr;
  Grid* grdPurchaseLog_ = nullptr;
  QAction* mnuReadCard_ = nullptr;
  QAction* mnuCom1_ = nullptr;
  QAction* mnuCom2_ = nullptr;
  std::unique_ptr<Form2> about_;
};

}  // namespace borvista
