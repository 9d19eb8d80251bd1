#include "PurseReader.h"

#include "Fields.h"
#include "Templates.h"
#include "TransactionLog.h"
#include "Waits.h"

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

}  // namespace

void PurseReader::ReadCard(CardTransport& transport) {
  reading_ = true;
  failureReason_.clear();
  view_.setReadCardEnabled(false);
  const CommonEnd end(transport, view_, reading_);
  view_.setTitle(kTitleReading);
  for (int box = 0; box < kValueBoxCount; ++box) {
    view_.setBoxText(static_cast<ValueBox>(box), "");
  }
  view_.clearGrid(LogGrid::Load);
  view_.clearGrid(LogGrid::Purchase);
  try {
    if (!readPurse(transport)) {
      failureReason_ = transport.failureReason();
      view_.setTitle(kTitleNoCard);
    }
  } catch (const CardLost& lost) {
    failureReason_ = lost.what();
    view_.setTitle(kTitleNoCard);
  } catch (const ReadAbandoned&) {
    // The program is ending: the window stays as it stands.
  }
}

bool PurseReader::readPurse(CardTransport& transport) {
  if (!transport.StartSession()) {
    return false;
  }
  std::vector<std::string> responses;
  for (std::span<const std::uint8_t> stored : kReadSequence) {
    Block command = freshCopy(stored);
    responses.push_back(transport.Exchange(command));
  }
  FillValueBoxes(view_, responses[5], responses[6], responses[7]);
  ReadTransactionLog(transport, view_, LogGrid::Load);
  ReadTransactionLog(transport, view_, LogGrid::Purchase);
  return true;
}

}  // namespace borvista
