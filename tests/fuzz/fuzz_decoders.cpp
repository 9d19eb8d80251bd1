// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: arbitrary response texts through the value boxes, the log rows and the typed
// card data.
// Input: length-prefixed chunks, the ID, purse and amount responses, then log records.
#include "CardData.h"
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
  PurseRecords records{texts[0],
                       texts[1],
                       texts[2],
                       {texts.begin() + 3, texts.begin() + std::min<std::size_t>(texts.size(), 6)},
                       {texts.begin() + 3, texts.end()}};
  const CardData card = DecodeCard(records);
  // An amount holds at most six digits, scaled by at most 10^5 minor units per step.
  if (card.balance && (*card.balance < 0 || *card.balance > 99999900000LL)) {
    __builtin_trap();
  }
  return 0;
}
