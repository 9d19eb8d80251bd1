// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <chrono>

namespace borvista {

using Nanos = std::chrono::nanoseconds;

// The clock and event pump that the reader link's waits run on.
class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time since an arbitrary start; never goes back.
  virtual Nanos now() = 0;
  // Lets the window handle its pending events (repaints, menu commands) once.
  virtual void processEvents() = 0;
  // Gives up the CPU until the next poll is worth making: about a millisecond, and not
  // much past `deadline`. Does not process events.
  virtual void pause(Nanos deadline) = 0;
};

}  // namespace borvista
