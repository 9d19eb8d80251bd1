// SPDX-License-Identifier: GPL-2.0-or-later
// The bank behind a code, from libaqbanking-data's directory and its index: names and
// places in UTF-8, a code's head office among its branches, short codes only where they
// stand for one bank, nothing (and no failure) for the rest.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "AqBankingBanks.h"

using namespace borvista;

TEST(AqBankingBanks, NamesTheBankOfACodeOrNothing) {
  const AqBankingBanks banks;
  const struct {
    const char* code;
    std::optional<Bank> bank;
  } cases[] = {
      {"25050180", Bank{"Sparkasse Hannover", "Hannover"}},  // not one of its 20 branches
      // The umlauts are escaped in the file: they arrive as UTF-8.
      {"30050110", Bank{"Stadtsparkasse Düsseldorf", "Düsseldorf"}},
      {"250501", Bank{"Sparkasse Hannover", "Hannover"}},  // one bank behind the short code
      {"100500", std::nullopt},                            // several banks
      {"10000000", Bank{"Bundesbank", "Berlin"}},          // the index's first line
      {"12345678", std::nullopt},
      {"2505018", std::nullopt},
      {"2505018A", std::nullopt},
      {"invert", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(banks.bankOf(c.code), c.bank) << c.code;
  }
  const std::string year = banks.dataYear();
  EXPECT_TRUE(year.size() == 4 && year >= "2022") << year;
}

namespace {

struct Entry {
  std::string code;
  std::string name;  // as the file writes it, escapes and all
  std::string place;
};

// A directory of `entries` in the file's layout with an index of their offsets in a fresh
// folder; `stale`: an index that does not fit the file, each line pointing at the next
// line's entry and the last beyond the file's end.
class Directory {
 public:
  explicit Directory(const std::vector<Entry>& entries, bool stale = false) {
    char name[] = "/tmp/borvista-banks.XXXXXX";
    folder_ = ::mkdtemp(name);
    std::ostringstream data;
    data << "# This is an automatically created file\n";
    std::vector<std::size_t> at;
    for (const Entry& e : entries) {
      at.push_back(static_cast<std::size_t>(data.tellp()));
      data << "bankId=\"" << e.code << "\"\nbic=\"\"\nbankName=\"" << e.name << "\"\nlocation=\""
           << e.place << "\"\nzipcode=\"10000\"\ncity=\"" << e.place
           << "\"\nservices {\n  element {\n    bankName=\"not this\"\n  }\n}\n\n";
    }
    std::ofstream(folder_ + "/banks.data") << data.str();
    std::vector<std::size_t> offsets = at;
    if (stale) {
      offsets.erase(offsets.begin());
      offsets.push_back(data.str().size() + 100);
    }
    std::ofstream index(folder_ + "/blz.idx");
    for (std::size_t i = 0; i < entries.size(); ++i) {
      char offset[16];
      std::snprintf(offset, sizeof offset, "%08zx", offsets[i]);
      index << entries[i].code << '\t' << offset << '\n';
    }
  }
  ~Directory() { std::filesystem::remove_all(folder_); }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

}  // namespace

TEST(AqBankingBanks, ReadsTheFilesLayoutThroughItsIndex) {
  const Directory directory({
      {"20010020", "Erste Bank", "Hamburg"},
      {"20050550", "Haspa", "Hamburg"},
      {"20050550", "Haspa", "Altona"},  // a branch: the head office comes first
      {"20050599", "Haspa", "Hamburg"},
      {"30050000", "Landesbank", "D%C3%BCsseldorf"},
      {"30050110", "Stadtsparkasse D%C3%BCsseldorf %28Filiale%29", "D%C3%BCsseldorf"},
      {"30050199", "Bad%ZZ %4", "Neuss"},  // no escape: kept as written
      {"99999999", "Letzte Bank", "M%C3%BCnchen"},
  });
  const AqBankingBanks banks(directory.folder());
  const struct {
    const char* code;
    std::optional<Bank> bank;
  } cases[] = {
      {"20010020", Bank{"Erste Bank", "Hamburg"}},
      {"20050550", Bank{"Haspa", "Hamburg"}},
      {"20050599", Bank{"Haspa", "Hamburg"}},
      {"30050110", Bank{"Stadtsparkasse Düsseldorf (Filiale)", "Düsseldorf"}},
      {"30050199", Bank{"Bad%ZZ %4", "Neuss"}},
      {"99999999", Bank{"Letzte Bank", "München"}},
      {"10000000", std::nullopt},  // before the first line
      {"20050551", std::nullopt},  // between two lines
      {"99999998", std::nullopt},
      {"200505", Bank{"Haspa", "Hamburg"}},  // two codes and a branch, one bank
      {"300501", std::nullopt},              // two banks
      {"300500", Bank{"Landesbank", "Düsseldorf"}},
      {"999999", Bank{"Letzte Bank", "München"}},
      {"100000", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(banks.bankOf(c.code), c.bank) << c.code;
  }
}

TEST(AqBankingBanks, AnIndexThatDoesNotFitItsFileOrNoFilesNameNoBank) {
  // The index of another release: its offsets land on other entries or beyond the file.
  const Directory stale({{"20010020", "Erste Bank", "Hamburg"}, {"20050550", "Haspa", "Hamburg"}},
                        true);
  const AqBankingBanks banks(stale.folder());
  EXPECT_EQ(banks.bankOf("20010020"), std::nullopt);
  EXPECT_EQ(banks.bankOf("20050550"), std::nullopt);
  EXPECT_EQ(banks.bankOf("200100"), std::nullopt);

  const AqBankingBanks none("/nonexistent/bankinfo");
  EXPECT_EQ(none.bankOf("25050180"), std::nullopt);
  EXPECT_EQ(none.bankOf("250501"), std::nullopt);
  EXPECT_EQ(none.dataYear(), "");
}

TEST(AqBankingBanks, TheDataYearIsTheYearOfTheDirectorysFile) {
  const Directory directory({{"20010020", "Erste Bank", "Hamburg"}});
  // 2024-08-11 12:00 UTC, and the last second of 2022 in UTC: a year of UTC, not of the zone.
  for (const auto& [when, year] :
       {std::pair{1723377600L, "2024"}, std::pair{1672531199L, "2022"}}) {
    const utimbuf times{when, when};
    ASSERT_EQ(::utime((directory.folder() + "/banks.data").c_str(), &times), 0);
    ::setenv("TZ", "Asia/Tokyo", 1);
    const AqBankingBanks banks(directory.folder());
    EXPECT_EQ(banks.dataYear(), year);
    ::unsetenv("TZ");
  }
}
