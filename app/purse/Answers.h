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

// Whether the answer gives no record: a status word other than 90 00 and other than 62 82
// after a shorter record (ISO/IEC 7816-4: end of record reached before Le bytes), with data
// before it or without. Data that comes with another status word was not given: it shows as
// a record refused.
bool IsRefusal(std::string_view responseHex);

// The number of record bytes in a READ RECORD answer: its information field without the
// status word, taken from its LEN byte.
std::size_t RecordLength(std::string_view responseHex);

// Sends a READ RECORD and returns the answer. A card that answers 6C xx (wrong length, xx
// the record's) gets the command once more with Le = xx, and that answer is returned.
std::string ExchangeReadRecord(CardTransport& transport, const Block& command);

}  // namespace borvista
