// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QDateTime>
#include <QMainWindow>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "Banks.h"
#include "CardView.h"
#include "Formats.h"
#include "Grid.h"
#include "GuiEntries.h"
#include "MSComm.h"
#include "PurseReader.h"
#include "ReadRecord.h"
#include "ReadTrace.h"
#include "ReaderChoice.h"

class QAction;
class QMenu;
class QLineEdit;
class QMessageBox;
class QPrinter;

namespace borvista {

class BankNote;
class Form2;

// The main window: twelve value boxes and two log grids for what a read found, and the
// menu with the program's commands. It carries the serial component and the reader state,
// and the reader chosen under Setup: COM1 or COM2 through the serial component, or one of
// the other readers that `readers` lists when the menu opens. The bank-code boxes name their
// bank, from `banks`, or what their code tells (BankDescription) as their tooltip, which
// screen readers read as the box's description, and under the box while it has the focus.
class Form1 : public QMainWindow, public CardView {
  Q_OBJECT

 public:
  Form1(std::unique_ptr<MSComm> comReader, StatusRegisterRead inp, Clock& clock,
        ReaderSources readers = {}, const BankDirectory* banks = nullptr);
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
  // The facts of the last read besides the window's texts: reader, time, banks, the card.
  const PrintedRead& lastReadFacts() const { return lastReadFacts_; }
  const ReaderChoice& readerChoice() const { return choice_; }
  // Saves the last read to `path` as the first of kFileTypes with the file's suffix (PDF,
  // JSON, CSV, the spreadsheet); false, and `whyNot` says why, when there was no read yet or
  // the file cannot be written.
  bool saveLastRead(const QString& path, std::string& whyNot);
  // The same as the file type `type`, whatever the suffix.
  bool saveLastRead(const QString& path, const FileType& type, std::string& whyNot);
  // The last read's page, as the PDF has it, on `printer`; false when nothing was printed.
  bool printLastRead(QPrinter& printer);
  // Writes the trace of the last read to `path`, the card holder's data masked; false, and
  // `whyNot` says why, when there was no read yet or the file cannot be written.
  bool saveLastTrace(const QString& path, std::string& whyNot);
  // The message that says why the last read failed; null before the first failure.
  QMessageBox* failureMessage() const { return failureMessage_.get(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildControls();
  void buildMenu();
  void startUp();
  void exitProgram();
  // The user's choice under Setup: kept for the next start, and always the reader read.
  void chooseReader(const ReaderChoice& choice);
  // The reader of the next read, with its check mark; `byUser`: the user's own choice.
  void setReader(const ReaderChoice& choice, bool byUser);
  void listReaders();
  // Com1 and Com2 named as they are: a port this PC does not have says so.
  void markComPorts();
  // Exactly the chosen reader's item carries the check mark.
  void markChosenReader();
  // "Karte Lesen" under a busy cursor: the reader the user chose, else the PC/SC reader that
  // holds a card (checked from then on), else COM1; with cards in several and none chosen,
  // no read but a message that names them. A failure's reason goes to stderr as well.
  void readCard();
  // The convention word of the answer to reset, shown in its box during the exchanges.
  void showConventionWord(std::string_view word) { setBoxText(ValueBox::PurseBankCode, word); }
  void showAbout();
  // "Speichern unter …": the file dialog, then saveLastRead in the type chosen there; a
  // failure is shown in a message box.
  void askAndSaveLastRead();
  // "Drucken …": the print dialog, then printLastRead.
  void askAndPrintLastRead();
  // Saving and printing are offered while the window shows a read that succeeded.
  void offerLastRead(bool offered);
  // "Protokoll speichern …": the file dialog, then saveLastTrace; a failure is shown likewise.
  void askAndSaveLastTrace();
  // F10, as in GNOME and KDE: the first menu opens with its first item highlighted.
  void openFirstMenu();
  // Beside the error title: why the read failed and what to do, in German, in a message of
  // its own that Escape or Enter closes.
  void showFailure(const std::string& sentence);

  ReaderState state_;
  StatusRegisterRead inp_;
  std::unique_ptr<MSComm> comReader_;
  Waits waits_;
  PurseReader purse_;
  ReaderSources readers_;
  const BankDirectory* banks_;
  ReaderChoice choice_ = ComPortChoice(1);
  bool userChose_ = false;  // choice_ is the user's (this run, or kept from an earlier one)
  std::array<QLineEdit*, kValueBoxCount> boxes_{};
  Grid* grdLoadLog_ = nullptr;
  Grid* grdPurchaseLog_ = nullptr;
  BankNote* bankNote_ = nullptr;
  QAction* mnuReadCard_ = nullptr;
  QAction* mnuSaveAs_ = nullptr;
  QAction* mnuPrint_ = nullptr;
  QAction* mnuSaveTrace_ = nullptr;
  QAction* mnuCom1_ = nullptr;
  QAction* mnuCom2_ = nullptr;
  QMenu* mnuSetup_ = nullptr;
  // The separator and the items below Com2 with the reader behind each, made anew at each
  // opening of the menu.
  QAction* readerSeparator_ = nullptr;
  std::vector<std::pair<QAction*, ReaderChoice>> listedReaders_;
  std::unique_ptr<Form2> about_;
  // What the last read showed, when and through which reader, for saving it.
  ReadRecord lastRead_;
  PrintedRead lastReadFacts_;
  // Every exchange of the last read, unmasked until it is saved.
  ReadTrace lastTrace_;
  bool hasRead_ = false;
  std::unique_ptr<QMessageBox> failureMessage_;
};

}  // namespace borvista
