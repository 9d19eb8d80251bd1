// SPDX-License-Identifier: GPL-2.0-or-later
// Text from outside made fit for a terminal: control characters and broken UTF-8 shown as
// their codes, everything else kept; quotes of outside input cut to a short prefix.
#include <gtest/gtest.h>

#include "SafeText.h"

using borvista::QuotedPrefix;
using borvista::VisibleControls;
using borvista::WellFormedUtf8;

TEST(SafeText, ControlCharactersAndBrokenUtf8BecomeTheirCodes) {
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"plain text and umlauts stay", "Börsenkarte EUR/02 €", "Börsenkarte EUR/02 €"},
      {"a title-setting sequence", "\x1B]0;pwned\x07", "\\x1B]0;pwned\\x07"},
      {"cursor up", "\x1B[A", "\\x1B[A"},
      {"CR, LF, TAB and NUL", std::string("a\r\n\tb\0c", 7), "a\\x0D\\x0A\\x09b\\x00c"},
      {"DEL", "\x7F", "\\x7F"},
      {"C1 CSI as a character (U+009B)", "\u009B2J", "\\x9B2J"},
      {"the last C1 and the first character after it", "\xC2\x9F\xC2\xA0", "\\x9F\xC2\xA0"},
      {"a lone C1 byte", "\x9B\x32J", "\\x9B2J"},
      {"a lead byte without its continuation", "\xC3(", "\\xC3("},
      {"a sequence cut short at the end", "ab\xE2\x82", "ab\\xE2\\x82"},
      {"an overlong ESC", "\xC0\x9B", "\\xC0\\x9B"},
      {"an overlong three-byte form", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"the highest code point stays", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VisibleControls(c.in), c.out) << c.name;
    EXPECT_EQ(VisibleControls(c.out), c.out) << c.name << ": shown text is shown as it is";
    // Made well-formed for JSON, the controls kept: shown, the same text as before.
    EXPECT_EQ(VisibleControls(WellFormedUtf8(c.in)), c.out) << c.name;
    EXPECT_EQ(WellFormedUtf8(c.out), c.out) << c.name;
  }
  EXPECT_EQ(WellFormedUtf8("\x1B[A\xFF\xC3\xA4"), "\x1B[A\\xFF\xC3\xA4");
}

// The characters that turn a text's direction or end its line, each shown as its code point;
// their neighbours, the marks of direction (U+200E, U+200F) among them, stay.
TEST(SafeText, DirectionControlsAndLineSeparatorsBecomeTheirCodes) {
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"left-to-right embedding, the first", "a\u202Ab", "a\\u202Ab"},
      {"right-to-left override in a reader's name", "Leser \u202Etxt.exe",
       "Leser \\u202Etxt.exe"},
      {"pop and override, the last of the five", "\u202C\u202D\u202E", "\\u202C\\u202D\\u202E"},
      {"the four isolates", "\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
      {"line and paragraph separators", "EU\u2028R\u2029", "EU\\u2028R\\u2029"},
      {"the neighbours stay", "\u2027\u2029\u202F\u2065\u206A\u200E\u200F",
       "\u2027\\u2029\u202F\u2065\u206A\u200E\u200F"},
      {"beside a control character", "\x0A\u202E", "\\x0A\\u202E"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VisibleControls(c.in), c.out) << c.name;
  }
  // A cut never splits one: the quote shows it whole or not at all.
  EXPECT_EQ(QuotedPrefix("ab\u202Ecd", 4), "ab...");
  EXPECT_EQ(QuotedPrefix("ab\u202Ecd", 5), "ab\\u202E...");
}

TEST(SafeText, QuotedPrefixKeepsShortTextAndCutsLongTextAtACharacter) {
  EXPECT_EQ(QuotedPrefix("short\x1B", 40), "short\\x1B");
  EXPECT_EQ(QuotedPrefix(std::string(100'000'000, 'x'), 40), std::string(40, 'x') + "...");
  // The cut falls inside "ö" (two bytes): the whole character goes.
  EXPECT_EQ(QuotedPrefix("abcö", 4), "abc...");
  EXPECT_EQ(QuotedPrefix("abcöd", 5), "abcö...");
}
