// SPDX-License-Identifier: GPL-2.0-or-later
#include "VirtualClock.h"

#include <algorithm>

namespace borvista::sim {

// Moves simulated time forward in pause() alone and passes event processing to an optional
// callback.
void VirtualClock::processEvents() {
  if (pumpEvents_) {
    pumpEvents_();
  }
}

LineWake VirtualClock::pause(Nanos deadline, int /*line*/, bool /*yielding*/) {
  Nanos target = std::min(now_ + std::chrono::milliseconds(1), deadline + Nanos(1));
  if (nextEvent_) {
    target = std::min(target, nextEvent_());
  }
  // At least one nanosecond forward, so an overdue event cannot stall a waiting loop.
  now_ = std::max(target, now_ + Nanos(1));
  return LineWake::None;
}

}  // namespace borvista::sim
