// SPDX-License-Identifier: GPL-2.0-or-later
#include "Waits.h"

#include <algorithm>

namespace borvista {

void Waits::throwIfStopped() {
  if (abandoned_) {
    throw ReadAbandoned{};
  }
  if (port_ != nullptr && port_->portLost()) {
    throw CardLost(port_->portName() + ": the port was lost");
  }
  if (readBound_ && clock_.now() > readBound_->deadline) {
    throw ReadTooLong(readBound_->bound);
  }
}

void Waits::limitRead(std::chrono::seconds bound) {
  readBound_ = ReadBound{bound, clock_.now() + bound};
}

void Waits::sleep(Nanos deadline, bool yield) {
  throwIfStopped();
  if (readBound_) {
    deadline = std::min(deadline, readBound_->deadline);
  }
  const int line = port_ != nullptr ? port_->lineDescriptor() : -1;
  const LineWake wake = clock_.pause(deadline, line, yield);
  if (wake != LineWake::None && port_ != nullptr) {
    port_->lineWoke(wake == LineWake::HangUp);
  }
}

void Waits::quiet(Nanos d) {
  const Nanos deadline = clock_.now() + d;
  while (clock_.now() <= deadline) {
    sleep(deadline, false);
  }
}

void Waits::yielding(Nanos d) {
  const Nanos deadline = clock_.now() + d;
  while (clock_.now() <= deadline) {
    processEvents();
    sleep(deadline, true);
  }
}

void Waits::processEvents() {
  clock_.processEvents();
  throwIfStopped();
}

void Waits::rest(Nanos until, bool yield) {
  throwIfStopped();
  if (readBound_) {
    until = std::min(until, readBound_->deadline);
  }
  clock_.rest(until, yield);
}

bool Waits::until(Nanos deadline, bool yield, const std::function<bool()>& ready, Nanos restFor) {
  // What `ready` awaits is on its way from the call on, not from the first turn's end: the
  // window's events may take a while.
  const Nanos restEnd = clock_.now() + std::min(restFor, kLongestRest);
  bool rested = restFor <= Nanos::zero();
  for (;;) {
    if (yield) {
      processEvents();
    }
    if (ready()) {
      return true;
    }
    if (clock_.now() > deadline) {
      return false;
    }
    if (!rested) {
      rested = true;
      // The port takes characters in only when a sleep on the line wakes: the ones that came
      // since are taken in first, or the rest would sleep through them as still to come.
      if (port_ != nullptr) {
        port_->lineWoke(false);
      }
      if (!ready()) {
        rest(std::min(restEnd, deadline), yield);
      }
      continue;
    }
    sleep(deadline, yield);
  }
}

}  // namespace borvista
