// SPDX-License-Identifier: GPL-2.0-or-later
#include "SystemClock.h"

#include <algorithm>
#include <thread>

namespace borvista {

namespace {
constexpr Nanos kPollInterval = std::chrono::milliseconds(1);
}

SystemClock::SystemClock(std::function<void()> pumpEvents) : pumpEvents_(std::move(pumpEvents)) {}

Nanos SystemClock::now() {
  return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now().time_since_epoch());
}

void SystemClock::processEvents() {
  if (pumpEvents_) {
    pumpEvents_();
  }
}

void SystemClock::pause(Nanos deadline) {
  Nanos left = deadline - now() + Nanos(1000);
  if (left > Nanos::zero()) {
    std::this_thread::sleep_for(std::min(left, kPollInterval));
  }
}

}  // namespace borvista
