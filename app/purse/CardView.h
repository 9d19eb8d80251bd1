// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace borvista {

// The twelve value boxes of the main window, in the order a read empties them.
enum class ValueBox {
  CardNumber,
  PurseBankCode,
  ShortBankCode,
  PurseAccount,
  Activated,
  ValidUntil,
  Balance,
  MaxTransaction,
  MaxBalance,
  Currency,
  CountryCode,
  CardType,
};
inline constexpr int kValueBoxCount = 12;

// The control name of each box ("txtCardNumber", ...), in the order of ValueBox.
inline constexpr std::array<const char*, kValueBoxCount> kValueBoxNames = {
    "txtCardNumber", "txtPurseBankCode", "txtShortBankCode", "txtPurseAccount",
    "txtActivated",  "txtValidUntil",    "txtBalance",       "txtMaxTransaction",
    "txtMaxBalance", "txtCurrency",      "txtCountryCode",   "txtCardType"};

inline const char* boxName(ValueBox box) { return kValueBoxNames[static_cast<std::size_t>(box)]; }

// The caption beside each box on the main window, in the order of ValueBox (UTF-8).
inline constexpr std::array<const char*, kValueBoxCount> kValueBoxCaptions = {
    "Kartennummer",    "Börsen BLZ", "Kurz BLZ",   "Börsenkonto",
    "Karte Aktiviert", "Gültig bis", "Guthaben",   "Max.Transaktion",
    "Max.Guthaben",    "Währung",    "Ländercode", "Kartentyp"};

inline const char* boxCaption(ValueBox box) {
  return kValueBoxCaptions[static_cast<std::size_t>(box)];
}

// The two log grids.
enum class LogGrid { Load, Purchase };

// Rows and columns of each grid, and the headings above its columns (UTF-8; "Termilal ID"
// is the window's own spelling).
inline constexpr int kLoadLogRows = 3;
inline constexpr int kPurchaseLogRows = 15;
inline constexpr std::array<const char*, 7> kLoadLogHeadings = {
    "Nr.", "Typ", "Betrag", "Gesamt", "Datum/Zeit", "Termilal ID", "Terminal Sequenz"};
inline constexpr std::array<const char*, 8> kPurchaseLogHeadings = {
    "Nr.", "Typ", "Betrag", "Gesamt", "Datum/Zeit", "Händlerkarte", "Seq.Nr.", "Sum.Seq."};

// What a card read shows on the main window. Texts are UTF-8.
class CardView {
 public:
  virtual ~CardView() = default;
  virtual void setTitle(std::string_view title) = 0;
  virtual void setReadCardEnabled(bool enabled) = 0;
  virtual void setBoxText(ValueBox box, std::string_view text) = 0;
  // Empties every cell of the grid; its rows and columns stay.
  virtual void clearGrid(LogGrid grid) = 0;
  // Sets the text of the cell at row r, column c (both from 0).
  virtual void setCellText(LogGrid grid, int row, int column, std::string_view text) = 0;
};

}  // namespace borvista
