// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace borvista {

struct PcscWatchState;

// Waits on one PC/SC reader for a card to come and to go. Each wait lies blocked in pcscd's
// SCardGetStatusChange until the reader's state changes: no polling. It talks to pcscd on a
// context of its own and never connects to the card (a read does that).
class PcscCardWatch {
 public:
  enum class Event {
    Reached,  // the reader now holds a card (WaitForCard) or none (WaitForRemoval)
    Stopped,  // Stop() was called
    Failed,   // pcscd is not running or stopped, or the reader is unknown or gone
  };

  // `readerName`: the reader's full name as ListPcscReaders gives it.
  explicit PcscCardWatch(std::string readerName);
  ~PcscCardWatch();
  PcscCardWatch(const PcscCardWatch&) = delete;
  PcscCardWatch& operator=(const PcscCardWatch&) = delete;

  // Until a card that answered its reset is in the reader; at once when one is in it now.
  Event WaitForCard() { return waitUntil(true); }
  // Until the reader is empty (or its card mute); at once when it is now.
  Event WaitForRemoval() { return waitUntil(false); }
  // Ends the wait under way, and every later one, with Stopped. Safe from any thread. A
  // Stop() that comes just before a wait begins can miss it: call it again until the
  // watching thread has seen Stopped.
  void Stop();
  // After Failed: the reader and what went wrong, in one line for the user.
  const std::string& failureReason() const { return failureReason_; }

 private:
  Event waitUntil(bool present);
  Event fail(long code);

  std::string readerName_;
  std::unique_ptr<PcscWatchState> state_;  // the context and the reader's last known state
  std::atomic<bool> stopped_ = false;
  std::string failureReason_;
};

}  // namespace borvista
