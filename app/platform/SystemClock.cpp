// SPDX-License-Identifier: GPL-2.0-or-later
#include "SystemClock.h"

#include <errno.h>
#include <poll.h>
#include <sys/prctl.h>
#include <time.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <optional>

namespace borvista {

namespace {

// What poll found on the line: a hang-up outweighs input that may still wait with it.
LineWake wakeOf(short revents) {
  if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    return LineWake::HangUp;
  }
  return (revents & POLLIN) != 0 ? LineWake::Input : LineWake::None;
}

timespec timespecOf(Nanos d) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  return {static_cast<time_t>(seconds.count()), static_cast<long>((d - seconds).count())};
}

}  // namespace

SystemClock::SystemClock(bool window) : window_(window) {
  // A wait's deadline kept to the microsecond, not to the kernel's default 50 µs timer slack:
  // the power-up's waits follow each other, and each would end late by the slack.
  prctl(PR_SET_TIMERSLACK, 1000UL);
}

Nanos SystemClock::now() {
  return std::chrono::duration_cast<Nanos>(std::chrono::steady_clock::now().time_since_epoch());
}

void SystemClock::processEvents() {
  if (window_) {
    QCoreApplication::processEvents();
  }
}

LineWake SystemClock::pause(Nanos deadline, int line, bool yielding) {
  // The wait's own test is "the clock reads more than the deadline": sleep just past it.
  const Nanos left = deadline - now() + Nanos(1);
  if (left <= Nanos::zero()) {
    return LineWake::None;
  }
  if (window_ && yielding) {
    // Rounded up: the wait's own test is "past the deadline".
    return sleepWithEvents(
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()), line);
  }
  // A descriptor below 0 is ignored by ppoll: a plain sleep to the deadline.
  pollfd watched{line, POLLIN, 0};
  const timespec timeout = timespecOf(left);
  if (ppoll(&watched, 1, &timeout, nullptr) <= 0) {
    return LineWake::None;  // the deadline, or a signal
  }
  return wakeOf(watched.revents);
}

void SystemClock::rest(Nanos until, bool yielding) {
  // The tty wakes a poll for every character that arrives: sleeping through the ones known
  // to be on their way saves a wake-up for each.
  if (window_ && yielding) {
    // Qt's timers count whole milliseconds: rounded down, the rest ends early, never late.
    const auto left = std::chrono::floor<std::chrono::milliseconds>(until - now());
    if (left.count() > 0) {
      sleepWithEvents(static_cast<int>(left.count()), -1);
    }
    return;
  }
  const timespec end = timespecOf(until);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
  }
}

LineWake SystemClock::sleepWithEvents(int timeoutMs, int line) {
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.setTimerType(Qt::PreciseTimer);
  deadline.start(timeoutMs);
  std::optional<QSocketNotifier> input;
  bool lineWoke = false;
  if (line >= 0) {
    input.emplace(line, QSocketNotifier::Read);
    QObject::connect(&*input, &QSocketNotifier::activated, [&input, &lineWoke] {
      lineWoke = true;
      input->setEnabled(false);
    });
  }
  // Returns once something was handled: the window's events, the notifier or the timer.
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (!lineWoke) {
    return LineWake::None;
  }
  // The notifier tells readable from hung up no further: one look without waiting does.
  pollfd watched{line, POLLIN, 0};
  return poll(&watched, 1, 0) > 0 ? wakeOf(watched.revents) : LineWake::None;
}

}  // namespace borvista
