// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <chrono>

namespace borvista {

using Nanos = std::chrono::nanoseconds;

// What ended a pause: nothing on the line (the deadline, the window's events, a wake-up of no
// account), input waiting on it, or the line hung up.
enum class LineWake { None, Input, HangUp };

// The clock and event pump that the reader link's waits run on.
class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time since an arbitrary start; never goes back.
  virtual Nanos now() = 0;
  // Lets the window handle its pending events (repaints, menu commands) once.
  virtual void processEvents() = 0;
  // Sleeps until `line` (a descriptor; -1: none to watch) has input or hangs up, the window
  // has events (handled as they come; only when `yielding`), or the clock passes `deadline`,
  // whichever is first. May return sooner; never sleeps in fixed ticks. Reads nothing from
  // the line.
  virtual LineWake pause(Nanos deadline, int line, bool yielding) = 0;
  // Sleeps until `until` without watching the line, where the characters awaited are known
  // to be still on their way and a wake-up for each would cost more than the sleep; when
  // `yielding`, the window's events are handled as they come and may end it sooner. May end
  // sooner in any case, never later. A clock may skip it: the wait then sleeps on the line.
  virtual void rest(Nanos /*until*/, bool /*yielding*/) {}
};

}  // namespace borvista
