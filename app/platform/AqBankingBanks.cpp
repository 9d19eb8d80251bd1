// SPDX-License-Identifier: GPL-2.0-or-later
#include "AqBankingBanks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace borvista {

namespace {

bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A file mapped read-only for the directory's life; empty when it cannot be.
class Mapped {
 public:
  explicit Mapped(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* at =
          ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (at != MAP_FAILED) {
        text_ =
            std::string_view(static_cast<const char*>(at), static_cast<std::size_t>(st.st_size));
        modified_ = st.st_mtim.tv_sec;
      }
    }
    ::close(fd);
  }
  ~Mapped() {
    if (!text_.empty()) {
      ::munmap(const_cast<char*>(text_.data()), text_.size());
    }
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;

  std::string_view text() const { return text_; }
  std::time_t modified() const { return modified_; }

 private:
  std::string_view text_;
  std::time_t modified_ = 0;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A value of the directory with its %XX escapes (bytes outside ASCII, the UTF-8 of an umlaut,
// and a few signs such as brackets) turned back into bytes.
std::string unescaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && hexDigit(value[i + 1]) >= 0 &&
        hexDigit(value[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(value[i + 1]) * 16 + hexDigit(value[i + 2]));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

}  // namespace

struct AqBankingBanks::Files {
  Mapped index;  // "CODE<TAB>hex offset" a line, sorted by code
  Mapped data;   // entries of key="value" lines, an empty line between two

  explicit Files(const std::string& folder)
      : index(folder + "/blz.idx"), data(folder + "/banks.data") {}

  // The start of the first index line whose code is not below `code`.
  std::size_t lowerBound(std::string_view code) const {
    const std::string_view text = index.text();
    std::size_t low = 0;  // always a line's start
    std::size_t high = text.size();
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      const std::size_t before =
          middle == 0 ? std::string_view::npos : text.rfind('\n', middle - 1);
      const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
      std::size_t end = text.find('\n', start);
      end = end == std::string_view::npos ? text.size() : end;
      const std::string_view row = text.substr(start, end - start);
      if (row.substr(0, row.find('\t')) < code) {
        low = end + 1;
      } else {
        high = start;
      }
    }
    return std::min(low, text.size());
  }

  // The code and the entry's offset of the index line at `at`; `next` is the line after it.
  static bool line(std::string_view text, std::size_t at, std::string_view& code,
                   std::size_t& offset, std::size_t& next) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end;
    next = end + 1;
    const std::string_view whole = text.substr(at, end - at);
    const std::size_t tab = whole.find('\t');
    if (tab == std::string_view::npos || tab + 1 == whole.size()) {
      return false;
    }
    code = whole.substr(0, tab);
    offset = 0;
    for (const char c : whole.substr(tab + 1)) {
      const int digit = hexDigit(c);
      if (digit < 0 || offset > (std::size_t{1} << 40)) {
        return false;
      }
      offset = offset * 16 + static_cast<std::size_t>(digit);
    }
    return true;
  }

  // The bank of the entry at `offset`, when it is the entry of `code`.
  std::optional<Bank> entry(std::size_t offset, std::string_view code) const {
    const std::string_view text = data.text();
    if (offset >= text.size()) {
      return std::nullopt;
    }
    std::optional<std::string> id, name, place;
    for (std::size_t at = offset; at < text.size();) {
      std::size_t end = text.find('\n', at);
      end = end == std::string_view::npos ? text.size() : end;
      const std::string_view row = text.substr(at, end - at);
      at = end + 1;
      if (row.empty() || row.back() == '{') {  // the entry's end, or its list of services
        break;
      }
      const std::size_t equals = row.find("=\"");
      if (equals == std::string_view::npos || row.back() != '"' || row.size() < equals + 3) {
        continue;
      }
      const std::string_view key = row.substr(0, equals);
      const std::string_view value = row.substr(equals + 2, row.size() - equals - 3);
      if (key == "bankId") {
        id = std::string(value);
      } else if (key == "bankName") {
        name = unescaped(value);
      } else if (key == "location") {
        place = unescaped(value);
      }
    }
    // An index that does not fit its file (one of them replaced) names no bank.
    if (!id || *id != code || !name) {
      return std::nullopt;
    }
    return Bank{*name, place.value_or("")};
  }

  // The bank of an eight-digit code: its first entry, the bank's head office.
  std::optional<Bank> find(std::string_view code) const {
    const std::string_view text = index.text();
    std::string_view found;
    std::size_t offset = 0;
    std::size_t next = 0;
    const std::size_t at = lowerBound(code);
    if (at >= text.size() || !line(text, at, found, offset, next) || found != code) {
      return std::nullopt;
    }
    return entry(offset, code);
  }

  // The bank of a short code: the one bank all codes that begin with it hold.
  std::optional<Bank> findShort(std::string_view prefix) const {
    const std::string_view text = index.text();
    std::optional<Bank> found;
    std::string_view last;
    std::string_view code;
    std::size_t offset = 0;
    std::size_t next = 0;
    for (std::size_t at = lowerBound(prefix); at < text.size(); at = next) {
      if (!line(text, at, code, offset, next) || code.substr(0, prefix.size()) != prefix) {
        break;
      }
      if (code == last) {  // a branch of a code already seen
        continue;
      }
      last = code;
      const auto bank = entry(offset, code);
      if (!bank || (found && !(*found == *bank))) {
        return std::nullopt;
      }
      found = bank;
    }
    return found;
  }
};

AqBankingBanks::AqBankingBanks(std::string folder) : folder_(std::move(folder)) {}
AqBankingBanks::~AqBankingBanks() = default;

const AqBankingBanks::Files& AqBankingBanks::files() const {
  std::call_once(opened_, [this] { files_ = std::make_unique<Files>(folder_); });
  return *files_;
}

std::optional<Bank> AqBankingBanks::bankOf(std::string_view code) const {
  if ((code.size() != 8 && code.size() != 6) || !allDigits(code)) {
    return std::nullopt;
  }
  return code.size() == 8 ? files().find(code) : files().findShort(code);
}

std::string AqBankingBanks::dataYear() const {
  const std::time_t modified = files().data.modified();
  std::tm utc{};
  if (modified <= 0 || ::gmtime_r(&modified, &utc) == nullptr) {
    return {};
  }
  return std::to_string(utc.tm_year + 1900);
}

}  // namespace borvista
