// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: arbitrary response texts through the value boxes and the log rows.
// Input: length-prefixed chunks, the ID, purse and amount responses, then log records.
#include "Chunks.h"
#include "Fields.h"
#include "TransactionLog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace borvista;
  std::vector<std::string> texts = fuzz::Chunks(data, size, 20);
  texts.resize(std::max<std::size_t>(texts.size(), 3));
  const auto boxes = ValueBoxTexts(texts[0], texts[1], texts[2]);
  if (boxes.size() != kValueBoxCount) {
    __builtin_trap();
  }
  for (const std::string& record : texts) {
    if (LogRowTexts(LogGrid::Load, record).size() != 7 ||
        LogRowTexts(LogGrid::Purchase, record).size() != 8) {
      __builtin_trap();
    }
    const int counter = CounterReading(Cut(record, 9, 4));
    if (counter < 0 || counter > 0xFFFF || RecordCount(counter, 15) < 0 ||
        RecordCount(counter, 15) > 15) {
      __builtin_trap();
    }
  }
  return 0;
}
