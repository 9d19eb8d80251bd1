// SPDX-License-Identifier: GPL-2.0-or-later
// The benchmark's yardstick: one read of the card on a serial device by the same reader link,
// with the same blocks and waits, but whose waits never rest: each sleeps on the port until
// the characters it waits for are there, waking for every chunk the line hands on. Exits 0
// when the read succeeded.
//
// Usage: borvista-sleeping-read DEVICE
#include <cstdio>

#include "FakeView.h"
#include "PurseReader.h"
#include "SerialTransport.h"
#include "SystemClock.h"
#include "TermiosPort.h"

using namespace borvista;

namespace {

// The system clock without rests: a wait then sleeps on the line (Clock::rest may be skipped).
class SleepingClock : public SystemClock {
 public:
  SleepingClock() : SystemClock(false) {}
  void rest(Nanos /*until*/, bool /*yielding*/) override {}
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: borvista-sleeping-read DEVICE\n");
    return 2;
  }
  const std::string device = argv[1];
  SleepingClock clock;
  Waits waits(clock);
  ReaderState state;
  SerialTransport transport(std::make_unique<TermiosPort>([device](int) { return device; }), state,
                            NoStatusRegister, waits, [](std::string_view) {});
  test::FakeView view;
  PurseReader purse(view);
  purse.ReadCard(transport);
  if (!purse.failureReason().empty()) {
    std::fprintf(stderr, "borvista-sleeping-read: %s\n", purse.failureReason().c_str());
    return 1;
  }
  return 0;
}
