// SPDX-License-Identifier: GPL-2.0-or-later
#include "SafeText.h"

namespace borvista {

namespace {

// The length of the well-formed UTF-8 sequence that starts `text` and its code point;
// 0 when the first byte starts none (a stray continuation byte, an overlong form, a
// surrogate, a code beyond U+10FFFF, a sequence cut short).
std::size_t sequenceAt(std::string_view text, char32_t& code) {
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t length = 0;
  char32_t lowest = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, lowest = 0x80, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, lowest = 0x800, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, lowest = 0x10000, code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) {
      return 0;
    }
    code = (code << 6) | (next & 0x3Fu);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return code < lowest || surrogate || code > 0x10FFFF ? 0 : length;
}

bool isControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

// The characters that turn the direction of the text around it (embeddings, overrides,
// isolates) or end a line without being a control character: a name holding one can show
// reversed, or cut, where it is printed.
bool isLayoutControl(char32_t code) {
  return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ||
         code == 0x2028 || code == 0x2029;
}

// \xHH for a byte or a control character, \uHHHH for a character beyond them.
void appendCode(std::string& out, unsigned code) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const int digits = code > 0xFF ? 4 : 2;
  out += digits == 4 ? "\\u" : "\\x";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out += kDigits[(code >> shift) & 0x0F];
  }
}

// `text` with every byte outside well-formed UTF-8 as its code \xHH, and each well-formed
// character as `keep` appends it to the result.
template <typename Keep>
std::string rewritten(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t code = 0;
    const std::size_t length = sequenceAt(text, code);
    if (length == 0) {
      appendCode(out, static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    keep(out, code, text.substr(0, length));
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace

std::string VisibleControls(std::string_view text) {
  return rewritten(text, [](std::string& out, char32_t code, std::string_view character) {
    if (isControl(code) || isLayoutControl(code)) {
      appendCode(out, static_cast<unsigned>(code));
    } else {
      out.append(character);
    }
  });
}

std::string WellFormedUtf8(std::string_view text) {
  return rewritten(
      text, [](std::string& out, char32_t, std::string_view character) { out.append(character); });
}

std::string QuotedPrefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) {
    return VisibleControls(text);
  }
  std::size_t cut = limit;
  // Back to the start of the character the cut falls in (at most three continuation bytes).
  for (std::size_t back = 0;
       back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) {
    --cut;
  }
  return VisibleControls(text.substr(0, cut)) + "...";
}

}  // namespace borvista
