// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace borvista {

// Text from a card, a card image or the system made fit for a terminal or a window: every
// control character (C0, DEL, C1) and every byte outside well-formed UTF-8 becomes its code
// as \xHH, and every character that turns the text's direction or ends a line (U+202A to
// U+202E, U+2066 to U+2069, U+2028, U+2029) as \uHHHH, so no byte from outside can move the
// cursor, set a title, hide a line or show a name reversed. All other characters, umlauts
// among them, stay as they are.
std::string VisibleControls(std::string_view text);

// Text from outside made well-formed UTF-8, as a JSON document must be: every byte outside
// a well-formed sequence becomes \xHH as in VisibleControls; all else stays, controls too.
std::string WellFormedUtf8(std::string_view text);

// For a message that quotes outside input: VisibleControls of at most its first `limit`
// bytes (never cutting a character), "..." after a cut.
std::string QuotedPrefix(std::string_view text, std::size_t limit = 40);

}  // namespace borvista
