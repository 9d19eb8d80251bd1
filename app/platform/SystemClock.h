// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>

#include "Clock.h"

namespace borvista {

// Production clock: std::chrono::steady_clock, a sleep of at most a millisecond per pause,
// and the window's event pump handed in by the caller.
class SystemClock : public Clock {
 public:
  explicit SystemClock(std::function<void()> pumpEvents);
  Nanos now() override;
  void processEvents() override;
  void pause(Nanos deadline) override;

 private:
  std::function<void()> pumpEvents_;
};

}  // namespace borvista
