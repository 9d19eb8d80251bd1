// SPDX-License-Identifier: GPL-2.0-or-later
#include "Fields.h"

#include "Answers.h"

namespace borvista {

namespace {

// An amount box: leading zeros dropped up to the comma.
std::string strippedAmount(std::string_view amount, std::size_t start) {
  const std::string text = AmountText(amount, start);
  // The comma AmountText puts in stops the search even when all digits are zero or missing, so a
  // position is found for substr: "0012,34" gives "12,34", "0000,50" gives ",50".
  return text.substr(text.find_first_not_of('0'));
}

// A code other than the two known ones is shown as it stands, and a record too short to hold one
// gives an empty text.
std::string cardType(std::string code) {
  if (code == "00") {
    return "Börsenkarte";
  }
  if (code == "FF") {
    return "Wertkarte";
  }
  return code;
}

// The Latin-1 character of a code, in UTF-8.
std::string latin1(int code) {
  const auto c = static_cast<unsigned char>(code);
  if (c < 0x80) {
    return std::string(1, static_cast<char>(c));
  }
  // Codes from 80 up take two bytes, the top two bits in the first and the low six in the second:
  // C4 becomes C3 84.
  return {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
}

// Three currency characters and the exponent digits. A pair cut short by a short ID
// response has no character and is left out.
std::string currency(std::string_view id) {
  std::string text;
  for (std::size_t start : {41, 43, 45}) {
    const std::string pair = Cut(id, start, 2);
    if (pair.size() == 2) {
      text += latin1(HexPairToByte(pair));
    }
  }
  return text + "/" + Cut(id, 47, 2);
}

}  // namespace

std::string Cut(std::string_view text, std::size_t start, std::size_t length) {
  // Positions count from 1, so 0 would wrap in start - 1, and substr throws when its offset lies
  // beyond the end. An overlong length needs no check, as substr shortens it.
  if (start < 1 || start > text.size()) {
    return {};
  }
  return std::string(text.substr(start - 1, length));
}

std::string AmountText(std::string_view text, std::size_t start) {
  return Cut(text, start, 4) + "," + Cut(text, start + 4, 2);
}

// The pair must hold two characters; both callers check the length first.
int HexPairToByte(std::string_view pair) {
  const auto digit = [](char c) {
    int code = static_cast<unsigned char>(c == ' ' ? '0' : c);
    if (code > 'Z') {
      code -= 32;
    }
    code -= 48;
    // Letters lie 7 above the digits' run: 'f' folds to 'F' (70), less 48 is 22, less 7 is 15, so
    // "3f" gives 3 * 16 + 15 = 63.
    if (code > 16) {
      code -= 7;
    }
    return code;
  };
  return digit(pair[0]) * 16 + digit(pair[1]);
}

std::vector<std::pair<ValueBox, std::string>> ValueBoxTexts(std::string_view id,
                                                            std::string_view purse,
                                                            std::string_view amount) {
  // A record the card refused shows nothing: its status word is no card data.
  const auto box = [](ValueBox b, std::string_view record, std::string text) {
    // Each box tests its own record, so a refused purse record leaves the ID boxes filled. The
    // text is already built by then, separators included, and is dropped here.
    return std::pair{b, IsRefusal(record) ? std::string() : std::move(text)};
  };
  // Byte n of a response starts at position 2n - 1. Dates are stored year first and turned round:
  // "040315" from position 31 shows as "15.03.04".
  return {
      box(ValueBox::CardNumber, id, Cut(id, 15, 10)),
      box(ValueBox::PurseBankCode, purse, Cut(purse, 9, 8)),
      box(ValueBox::ShortBankCode, id, Cut(id, 9, 6)),
      box(ValueBox::PurseAccount, purse, Cut(purse, 17, 10)),
      box(ValueBox::CardType, purse, cardType(Cut(purse, 7, 2))),
      box(ValueBox::Activated, id, Cut(id, 35, 2) + "." + Cut(id, 33, 2) + "." + Cut(id, 31, 2)),
      box(ValueBox::ValidUntil, id, Cut(id, 29, 2) + "/" + Cut(id, 27, 2)),
      box(ValueBox::Balance, amount, strippedAmount(amount, 7)),
      box(ValueBox::CountryCode, id, Cut(id, 37, 4)),
      box(ValueBox::Currency, id, currency(id)),
      box(ValueBox::MaxBalance, amount, strippedAmount(amount, 13)),
      box(ValueBox::MaxTransaction, amount, strippedAmount(amount, 19)),
  };
}

void FillValueBoxes(CardView& view, std::string_view id, std::string_view purse,
                    std::string_view amount) {
  for (const auto& [box, text] : ValueBoxTexts(id, purse, amount)) {
    view.setBoxText(box, text);
  }
}

}  // namespace borvista
