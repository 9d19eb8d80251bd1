// SPDX-License-Identifier: GPL-2.0-or-later
#include "TransactionLog.h"

#include <algorithm>
#include <cctype>

#include "Answers.h"
#include "Fields.h"
#include "Templates.h"

namespace borvista {

namespace {

// Record layouts as response-text positions: sequence number, amounts, date, digit runs.
struct LogLayout {
  std::span<const std::uint8_t> command;
  int cap;
  std::size_t amount;  // column 2
  std::size_t total;   // column 3
  std::size_t date;    // year of column 4; month, day, hour, minute, second follow
  // Columns 5 onwards: digit runs as they stand.
  std::vector<std::pair<std::size_t, std::size_t>> digits;
};

const LogLayout& layoutOf(LogGrid log) {
  static const LogLayout load{cmdReadLoadLog, 3, 15, 21, 55, {{33, 16}, {49, 6}}};
  static const LogLayout purchase{cmdReadPurchaseLog, 15, 17, 59, 65, {{23, 20}, {43, 8}, {51, 8}}};
  return log == LogGrid::Load ? load : purchase;
}

std::string statusText(const std::string& code) {
  if (code == "11" || code == "13") {
    return "Laden";
  }
  if (code == "51") {
    return "Abbuchen";
  }
  if (code == "00") {
    return "Rückbuchen";
  }
  return code;
}

// DD.MM.YYYY/hh:mm:ss from YYYY MM DD hh mm ss at `start`.
std::string dateText(std::string_view record, std::size_t start) {
  return Cut(record, start + 6, 2) + "." + Cut(record, start + 4, 2) + "." + Cut(record, start, 4) +
         "/" + Cut(record, start + 8, 2) + ":" + Cut(record, start + 10, 2) + ":" +
         Cut(record, start + 12, 2);
}

// The same from YY MM DD hh mm ss at `start`, as purchase records of 36 bytes hold it: the
// century 19 for 90 to 99, else 20.
std::string shortDateText(std::string_view record, std::size_t start) {
  const std::string yy = Cut(record, start, 2);
  const bool nineties = yy.size() == 2 && yy[0] == '9' && std::isdigit(yy[1]) != 0;
  return Cut(record, start + 4, 2) + "." + Cut(record, start + 2, 2) + "." +
         (nineties ? "19" : "20") + yy + "/" + Cut(record, start + 6, 2) + ":" +
         Cut(record, start + 8, 2) + ":" + Cut(record, start + 10, 2);
}

// Purchase records of 36 bytes (some newer cards) hold the date in record bytes 30-32.
constexpr std::size_t kShortPurchaseRecord = 36;

}  // namespace

int CounterReading(std::string_view digits) {
  if (digits.size() != 4 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(c) != 0; })) {
    return 0;
  }
  return HexPairToByte(digits.substr(0, 2)) * 256 + HexPairToByte(digits.substr(2, 2));
}

int RecordCount(int counter, int cap) { return std::clamp(counter, 0, cap); }

std::vector<std::string> LogRowTexts(LogGrid log, std::string_view record) {
  const LogLayout& layout = layoutOf(log);
  const bool shortDate = log == LogGrid::Purchase && RecordLength(record) == kShortPurchaseRecord;
  std::vector<std::string> row = {
      Cut(record, 9, 4),
      statusText(Cut(record, 7, 2)),
      AmountText(record, layout.amount),
      AmountText(record, layout.total),
      shortDate ? shortDateText(record, layout.date) : dateText(record, layout.date),
  };
  for (const auto& [start, length] : layout.digits) {
    row.push_back(Cut(record, start, length));
  }
  return row;
}

std::vector<std::string> ReadTransactionLog(CardTransport& transport, CardView& view, LogGrid log) {
  const LogLayout& layout = layoutOf(log);
  Block command = freshCopy(layout.command);
  std::vector<std::string> records = {ExchangeReadRecord(transport, command)};
  // A refused first record is an empty log.
  const int counter = IsRefusal(records[0]) ? 0 : CounterReading(Cut(records[0], 9, 4));
  const int count = RecordCount(counter, layout.cap);
  if (counter > 1) {
    records.assign(static_cast<std::size_t>(count), {});
    for (int i = 1; i <= count; ++i) {
      command[kRecordNumberIndex] = static_cast<std::uint8_t>(i);
      records[static_cast<std::size_t>(i - 1)] = ExchangeReadRecord(transport, command);
    }
  } else {
    records.resize(static_cast<std::size_t>(count));
  }
  for (int row = 0; row < count; ++row) {
    const std::string& record = records[static_cast<std::size_t>(row)];
    if (IsRefusal(record)) {
      continue;  // its row stays empty
    }
    const std::vector<std::string> cells = LogRowTexts(log, record);
    for (std::size_t column = 0; column < cells.size(); ++column) {
      view.setCellText(log, row, static_cast<int>(column), cells[column]);
    }
  }
  return records;
}

}  // namespace borvista
