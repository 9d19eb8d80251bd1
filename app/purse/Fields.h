// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CardView.h"

namespace borvista {

// A field of a response hex text: `length` characters from 1-based position `start`;
// empty when it starts beyond the end, shorter when it runs past it.
std::string Cut(std::string_view text, std::size_t start, std::size_t length);

// An amount as the card holds it, three bytes from 1-based position `start`: four digits, a
// comma, two digits, leading zeros kept.
std::string AmountText(std::string_view text, std::size_t start);

// Two hex-digit characters to their value; a blank counts as "0", letters in either case.
int HexPairToByte(std::string_view pair);

// The twelve box texts from the ID, purse and amount responses, in the order they are set.
std::vector<std::pair<ValueBox, std::string>> ValueBoxTexts(std::string_view id,
                                                            std::string_view purse,
                                                            std::string_view amount);

// Sets the twelve value boxes from the ID, purse and amount responses.
void FillValueBoxes(CardView& view, std::string_view id, std::string_view purse,
                    std::string_view amount);

}  // namespace borvista
