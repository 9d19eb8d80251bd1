// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>

#include "CardTransport.h"
#include "Clock.h"
#include "MSComm.h"

namespace borvista {

// The reader link's waits on the clock seam. A wait of at least d ends at the first poll
// at which the clock reads more than its start + d. Every turn of every wait also looks at
// the watched port: once it is lost, the wait ends at once by throwing CardLost.
class Waits {
 public:
  explicit Waits(Clock& clock) : clock_(clock) {}

  Nanos now() { return clock_.now(); }
  // Polls the clock only.
  void quiet(Nanos d);
  // Lets the window process its pending events on every turn, then polls the clock.
  void yielding(Nanos d);
  // One turn of the window's event processing; throws ReadAbandoned once the program ends,
  // CardLost once the watched port is lost.
  void processEvents();
  // Polls `ready` until it holds or the clock passes `deadline`; yields on every turn when
  // asked. Returns whether `ready` held.
  bool until(Nanos deadline, bool yield, const std::function<bool()>& ready);
  // Gives up the CPU until the next poll, not much past `deadline`; throws ReadAbandoned
  // once the program ends, CardLost once the watched port is lost.
  void pause(Nanos deadline);
  // The port whose loss ends every wait.
  void watch(MSComm& port) { port_ = &port; }
  // Forgets `port` (about to go away) when it is the watched one.
  void unwatch(const MSComm& port) {
    if (port_ == &port) {
      port_ = nullptr;
    }
  }

  // Makes the running read, if any, end at its next turn of a wait.
  void abandon() { abandoned_ = true; }

 private:
  void throwIfPortLost();

  Clock& clock_;
  MSComm* port_ = nullptr;
  bool abandoned_ = false;
};

}  // namespace borvista
