// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>
#include <optional>

#include "CardTransport.h"
#include "Clock.h"
#include "MSComm.h"

namespace borvista {

// The longest rest of a wait: a hang-up or an abandoned read is still seen soon. A character
// that came early in a rest is taken in at its end, so a wait for the next one may run up to
// this much past its bound counted from that character.
inline constexpr Nanos kLongestRest = std::chrono::milliseconds(50);

// The reader link's waits on the clock seam. A wait of at least d ends at the first look at
// which the clock reads more than its start + d. Between looks a wait sleeps on the watched
// port's line: it wakes when characters arrive (the port takes them all in), when the line
// hangs up (the wait then ends at once by throwing CardLost), at its deadline, and in a
// yielding wait also for the window's events. Past the read's bound every wait throws
// ReadTooLong.
class Waits {
 public:
  explicit Waits(Clock& clock) : clock_(clock) {}

  Nanos now() { return clock_.now(); }
  // Sleeps on the line, without handling the window's events.
  void quiet(Nanos d);
  // Lets the window process its pending events on every turn, and while it sleeps.
  void yielding(Nanos d);
  // One turn of the window's event processing; throws ReadAbandoned once the program ends,
  // CardLost once the watched port is lost, ReadTooLong past the read's bound.
  void processEvents();
  // Looks at `ready` until it holds or the clock passes `deadline`, sleeping on the line in
  // between; yields on every turn when asked. Returns whether `ready` held. `restFor`: how
  // long what `ready` awaits takes at the least to arrive from the call on; unless it holds,
  // the wait first sleeps that long (at most kLongestRest) without waking for each character.
  bool until(Nanos deadline, bool yield, const std::function<bool()>& ready,
             Nanos restFor = Nanos::zero());
  // One yielding sleep on the line, not much past `deadline`; throws as processEvents does.
  void pause(Nanos deadline) { sleep(deadline, true); }
  // The port whose line the waits sleep on and whose loss ends every wait.
  void watch(MSComm& port) { port_ = &port; }
  // Forgets `port` (about to go away) when it is the watched one.
  void unwatch(const MSComm& port) {
    if (port_ == &port) {
      port_ = nullptr;
    }
  }

  // Every wait from now on throws ReadTooLong once `bound` has passed.
  void limitRead(std::chrono::seconds bound);
  // Lifts the bound: the read is over.
  void endRead() { readBound_.reset(); }

  // Makes the running read, if any, end at its next turn of a wait.
  void abandon() { abandoned_ = true; }

 private:
  void sleep(Nanos deadline, bool yield);
  void rest(Nanos until, bool yield);
  void throwIfStopped();

  struct ReadBound {
    std::chrono::seconds bound;
    Nanos deadline;
  };

  Clock& clock_;
  MSComm* port_ = nullptr;
  bool abandoned_ = false;
  std::optional<ReadBound> readBound_;
};

}  // namespace borvista
