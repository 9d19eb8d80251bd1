// SPDX-License-Identifier: GPL-2.0-or-later
#include "KtoBlzBanks.h"

#include <iconv.h>
#include <ktoblzcheck.h>

#include <algorithm>
#include <set>

namespace borvista {

namespace {

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The library's text (ISO 8859-15 in Debian 12's ktoblzcheck, which says so itself) in
// UTF-8, blanks at the end dropped: its data file pads the place with blanks.
std::string utf8(const std::string& text, const char* encoding) {
  std::string out;
  const iconv_t convert = iconv_open("UTF-8", encoding);
  if (convert == reinterpret_cast<iconv_t>(-1)) {
    out = text;
  } else {
    std::string in = text;
    out.assign(4 * in.size(), '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t left = in.size();
    std::size_t room = out.size();
    const bool converted = iconv(convert, &from, &left, &to, &room) != static_cast<std::size_t>(-1);
    out.resize(converted ? out.size() - room : 0);
    iconv_close(convert);
  }
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

}  // namespace

struct KtoBlzBanks::Data {
  AccountNumberCheck check;  // loads the newest bank data file of ktoblzcheck's folder

  std::optional<Bank> find(const std::string& code) const {
    try {
      const AccountNumberCheck::Record& record = check.findBank(code);
      const char* encoding = AccountNumberCheck::stringEncoding();
      return Bank{utf8(record.bankName, encoding), utf8(record.location, encoding)};
    } catch (int) {  // the library's way of saying "no such bank code"
      return std::nullopt;
    }
  }
};

KtoBlzBanks::KtoBlzBanks() = default;
KtoBlzBanks::~KtoBlzBanks() = default;

std::optional<Bank> KtoBlzBanks::bankOf(std::string_view code) const {
  if ((code.size() != 8 && code.size() != 6) || !allDigits(code)) {
    return std::nullopt;
  }
  if (!data_) {
    data_ = std::make_unique<Data>();
  }
  if (code.size() == 8) {
    return data_->find(std::string(code));
  }
  // A short code is a bank code without its last two digits: it names a bank only where
  // every code it begins holds the same bank.
  std::optional<Bank> found;
  for (int last = 0; last < 100; ++last) {
    const std::string full =
        std::string(code) + static_cast<char>('0' + last / 10) + static_cast<char>('0' + last % 10);
    if (const auto bank = data_->find(full)) {
      if (found && !(*found == *bank)) {
        return std::nullopt;
      }
      found = bank;
    }
  }
  return found;
}

}  // namespace borvista
