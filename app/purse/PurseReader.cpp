// SPDX-License-Identifier: GPL-2.0-or-later
#include "PurseReader.h"

#include "Answers.h"
#include "CardTransport.h"
#include "Fields.h"
#include "Templates.h"
#include "TransactionLog.h"

namespace borvista {

namespace {

// The common end of every read, whichever way it leaves: session ended, command enabled.
class CommonEnd {
 public:
  CommonEnd(CardTransport& transport, CardView& view, bool& reading)
      : transport_(transport), view_(view), reading_(reading) {}
  CommonEnd(const CommonEnd&) = delete;
  CommonEnd& operator=(const CommonEnd&) = delete;
  ~CommonEnd() {
    transport_.EndSession();
    view_.setReadCardEnabled(true);
    reading_ = false;
  }

 private:
  CardTransport& transport_;
  CardView& view_;
  bool& reading_;
};

// SELECT of a purse application; whether the card answered 90 00.
bool selects(CardTransport& transport, std::span<const std::uint8_t> stored) {
  Block command = freshCopy(stored);
  return StatusWord(transport.Exchange(command)) == "9000";
}

}  // namespace

void PurseReader::ReadCard(CardTransport& transport) {
  reading_ = true;
  failureReason_.clear();
  records_ = {};
  answerToReset_.clear();
  view_.setReadCardEnabled(false);
  const CommonEnd end(transport, view_, reading_);
  view_.setTitle(kTitleReading);
  emptyWindow();
  try {
    if (!readPurse(transport)) {
      errorExit();
    }
  } catch (const ReadFailure& failure) {
    failureReason_ = failure.what();
    errorExit();
  } catch (const ReadTooLong& tooLong) {
    failureReason_ = tooLong.what();
    errorExit();
  } catch (const ReadAbandoned&) {
    // The program is ending: the window stays as it stands.
  }
}

bool PurseReader::readPurse(CardTransport& transport) {
  transport.LimitRead(kWholeReadBound);
  const bool started = transport.StartSession();
  answerToReset_ = transport.answerToReset();
  if (!started) {
    failureReason_ = transport.failureReason();
    return false;
  }
  // Cards issued since about 2000 may know only the newer purse application.
  std::span<const std::uint8_t> purse = cmdReselectPurseApp;
  if (!selects(transport, kReadSequence[kSelectPurseStep])) {
    if (!selects(transport, cmdSelectNewPurseApp)) {
      failureReason_ = kNoPurseReason;
      return false;
    }
    purse = cmdSelectNewPurseApp;
  }
  for (std::size_t step = kSelectPurseStep + 1; step < kFirstRecordStep; ++step) {
    Block command = freshCopy(step == kReselectPurseStep ? purse : kReadSequence[step]);
    transport.Exchange(command);
  }
  std::vector<std::string> records;
  for (std::size_t step = kFirstRecordStep; step < kReadSequence.size(); ++step) {
    records.push_back(ExchangeReadRecord(transport, freshCopy(kReadSequence[step])));
  }
  FillValueBoxes(view_, records[0], records[1], records[2]);
  PurseRecords kept{records[0], records[1], records[2], {}, {}};
  kept.loads = ReadTransactionLog(transport, view_, LogGrid::Load);
  kept.purchases = ReadTransactionLog(transport, view_, LogGrid::Purchase);
  records_ = std::move(kept);
  return true;
}

void PurseReader::errorExit() {
  view_.setTitle(kTitleNoCard);
  // The convention word, or the boxes of a read that lost its card, may stand in the window.
  emptyWindow();
}

void PurseReader::emptyWindow() {
  for (int box = 0; box < kValueBoxCount; ++box) {
    view_.setBoxText(static_cast<ValueBox>(box), "");
  }
  view_.clearGrid(LogGrid::Load);
  view_.clearGrid(LogGrid::Purchase);
}

}  // namespace borvista
