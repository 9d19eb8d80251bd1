#include "PurseReader.h"

#include "Fields.h"
#include "Templates.h"
#include "TransactionLog.h"

namespace borvista {

void PurseReader::ReadCard() {
  reading_ = true;
  view_.setReadCardEnabled(false);
  view_.setTitle(kTitleReading);
  for (int box = 0; box < kValueBoxCount; ++box) {
    view_.setBoxText(static_cast<ValueBox>(box), "");
  }
  view_.clearGrid(LogGrid::Load);
  view_.clearGrid(LogGrid::Purchase);
  try {
    if (!readPurse()) {
      view_.setTitle(kTitleNoCard);
    }
  } catch (const ReadAbandoned&) {
    // The program is ending: release the port and leave the window as it stands.
    comReader_.close();
    reading_ = false;
    return;
  }
  comReader_.close();
  view_.setReadCardEnabled(true);
  reading_ = false;
}

bool PurseReader::readPurse() {
  link_.OpenAndProbe();
  if (state_.faultCount != 0) {
    return false;
  }
  link_.ResetAndReadAtr();
  if (state_.faultCount != 0) {
    return false;
  }
  link_.SelectConvention();
  if (state_.faultCount != 0) {
    return false;
  }
  comReader_.discardInput();
  std::vector<std::string> responses;
  for (std::span<const std::uint8_t> stored : kReadSequence) {
    Block command = freshCopy(stored);
    responses.push_back(link_.Transceive(command));
  }
  FillValueBoxes(view_, responses[5], responses[6], responses[7]);
  ReadTransactionLog(link_, view_, LogGrid::Load);
  ReadTransactionLog(link_, view_, LogGrid::Purchase);
  return true;
}

}  // namespace borvista
