// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "CardTransport.h"

namespace borvista {

// The status word SW1 SW2 that ends a whole answer block's information field, as four hex
// digits; nothing for an answer cut short or without one.
std::optional<std::string> StatusWord(std::string_view responseHex);

// Whether the answer is a status word alone, other than 90 00: the card refused the command
// and sent no data.
bool IsRefusal(std::string_view responseHex);

// The number of record bytes in a READ RECORD answer: its information field without the
// status word, taken from its LEN byte.
std::size_t RecordLength(std::string_view responseHex);

// Sends a READ RECORD and returns the answer. A card that answers 6C xx (wrong length, xx
// the record's) gets the command once more with Le = xx, and that answer is returned.
std::string ExchangeReadRecord(CardTransport& transport, const Block& command);

}  // namespace borvista
