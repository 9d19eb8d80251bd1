// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>

#include "Clock.h"

namespace borvista::sim {

// A clock that only moves when the program pauses: each pause jumps ahead by at most a
// millisecond, never past the waiting deadline, and never past the simulator's next event,
// so tests can assert exact times and a whole read runs in milliseconds. The simulated
// port has no descriptor to sleep on: its events are the ones the clock jumps to.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(std::function<void()> pumpEvents = {})
      : pumpEvents_(std::move(pumpEvents)) {}

  Nanos now() override { return now_; }
  void processEvents() override;
  LineWake pause(Nanos deadline, int line, bool yielding) override;

  // Time of the next event of the simulated world (Nanos::max() when none).
  void setNextEvent(std::function<Nanos()> nextEvent) { nextEvent_ = std::move(nextEvent); }
  void setPumpEvents(std::function<void()> pumpEvents) { pumpEvents_ = std::move(pumpEvents); }

 private:
  Nanos now_{0};
  std::function<void()> pumpEvents_;
  std::function<Nanos()> nextEvent_;
};

}  // namespace borvista::sim
