// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FakeView.h"
#include "PurseReader.h"
#include "SimRig.h"

namespace borvista::test {

// What one whole read over a spoilt line left: the window, the reason, the time it took and
// the line's traffic.
struct Outcome {
  std::string title;
  std::map<ValueBox, std::string> boxes;
  std::map<LogGrid, std::vector<std::vector<std::string>>> cells;
  std::string reason;
  Nanos took{};
  sim::SimTraffic traffic;
  bool portClosed = false;
};

inline Outcome readOver(const sim::CardImage& image) {
  SimRig rig(image);
  FakeView view;
  PurseReader purse(view);
  const Nanos start = rig.clock.now();
  purse.ReadCard(*rig.transport);
  return {view.titles.back(),      view.boxes,           view.cells,          purse.failureReason(),
          rig.elapsedSince(start), rig.reader.traffic(), !rig.reader.isOpen()};
}

// The read's bound: a block may cost three tries and the resynchronisation three more, each
// within the block waiting bound; one such block in a read of full-logs' length.
inline constexpr Nanos kSpoiltReadBound = std::chrono::seconds(60);

// Empty as the error exit leaves the window.
inline bool emptyWindow(const Outcome& o) {
  FakeView empty;
  for (int box = 0; box < kValueBoxCount; ++box) {
    empty.setBoxText(static_cast<ValueBox>(box), "");
  }
  return o.boxes == empty.boxes && o.cells == empty.cells;
}

// How a read over a spoilt line ended against the clean read: exactly the clean read, or the
// error title over an empty window with one of the line's reasons; anything else (other data
// under the success title, a port left open, a read past its bound, a block started inside
// the guard time) is wrong.
enum class Verdict { Clean, Error, Wrong };

inline Verdict judge(const Outcome& o, const Outcome& clean) {
  static const std::set<std::string> reasons = {kNoEchoReason, kNoBlockReason, kGarbledReason};
  if (!o.portClosed || o.took > kSpoiltReadBound || o.traffic.blocksInsideGuardTime != 0) {
    return Verdict::Wrong;
  }
  if (o.title == kTitleReading && o.reason.empty() && o.boxes == clean.boxes &&
      o.cells == clean.cells) {
    return Verdict::Clean;
  }
  if (o.title == kTitleNoCard && reasons.count(o.reason) != 0 && emptyWindow(o)) {
    return Verdict::Error;
  }
  return Verdict::Wrong;
}

}  // namespace borvista::test
