// SPDX-License-Identifier: GPL-2.0-or-later
#include "Waits.h"

namespace borvista {

void Waits::throwIfPortLost() {
  if (port_ != nullptr && port_->portLost()) {
    throw CardLost(port_->portName() + ": the port was lost");
  }
}

void Waits::pause(Nanos deadline) {
  if (abandoned_) {
    throw ReadAbandoned{};
  }
  throwIfPortLost();
  clock_.pause(deadline);
}

void Waits::quiet(Nanos d) {
  const Nanos deadline = clock_.now() + d;
  while (clock_.now() <= deadline) {
    pause(deadline);
  }
}

void Waits::yielding(Nanos d) {
  const Nanos deadline = clock_.now() + d;
  while (clock_.now() <= deadline) {
    processEvents();
    pause(deadline);
  }
}

void Waits::processEvents() {
  clock_.processEvents();
  if (abandoned_) {
    throw ReadAbandoned{};
  }
  throwIfPortLost();
}

bool Waits::until(Nanos deadline, bool yield, const std::function<bool()>& ready) {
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
    pause(deadline);
  }
}

}  // namespace borvista
