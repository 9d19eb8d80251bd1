// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "Clock.h"

namespace borvista {

// Production clock: std::chrono::steady_clock. A pause sleeps in one ppoll on the port's
// descriptor with the deadline as its time-out. In a program with a window, a yielding pause
// sleeps in Qt's event loop instead, a socket notifier on the port and a single-shot timer
// for the deadline, so that the window's own events wake it and are handled as they come.
// A rest is one timed sleep that does not watch the line; a yielding one in a window handles
// the window's events as they come, as a pause does.
class SystemClock : public Clock {
 public:
  // `window`: there are a window's events to handle (a Qt application runs).
  explicit SystemClock(bool window);
  Nanos now() override;
  void processEvents() override;
  LineWake pause(Nanos deadline, int line, bool yielding) override;
  void rest(Nanos until, bool yielding) override;

 private:
  // One turn of Qt's event loop: until an event was handled, the line woke it (`line` ≥ 0)
  // or `timeoutMs` passed.
  LineWake sleepWithEvents(int timeoutMs, int line);

  bool window_;
};

}  // namespace borvista
