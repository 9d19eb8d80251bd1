// SPDX-License-Identifier: GPL-2.0-or-later
#include "PcscCardWatch.h"

#include <PCSC/winscard.h>

#include "PcscErrors.h"

namespace borvista {

// Blocks in pcsc-lite until one reader's card state is the one the caller waits for. The
// constructor establishes the context and keeps the result, which each wait checks first. The
// reader state outlives a wait, so the next one starts from the last state seen. Stop() sets a
// flag and cancels the blocked call.
struct PcscWatchState {
  SCARDCONTEXT context = 0;
  LONG established = SCARD_E_NO_SERVICE;
  SCARD_READERSTATE reader{};
};

PcscCardWatch::PcscCardWatch(std::string readerName)
    : readerName_(std::move(readerName)), state_(std::make_unique<PcscWatchState>()) {
  state_->established = EstablishResult(
      SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &state_->context));
  // Points into readerName_, which must stay unchanged while state_ is in use.
  state_->reader.szReader = readerName_.c_str();
  state_->reader.dwCurrentState = SCARD_STATE_UNAWARE;
}

PcscCardWatch::~PcscCardWatch() {
  if (state_->established == SCARD_S_SUCCESS) {
    SCardReleaseContext(state_->context);
  }
}

void PcscCardWatch::Stop() {
  // Set before the cancel, so that the woken wait finds it and returns Stopped, not Failed.
  stopped_ = true;
  if (state_->established == SCARD_S_SUCCESS) {
    SCardCancel(state_->context);
  }
}

PcscCardWatch::Event PcscCardWatch::waitUntil(bool present) {
  if (state_->established != SCARD_S_SUCCESS) {
    return fail(state_->established);
  }
  SCARD_READERSTATE& reader = state_->reader;
  for (;;) {
    if (stopped_) {
      return Event::Stopped;
    }
    // The first wait (state unaware) returns at once with the reader's state as it is.
    const LONG rv = SCardGetStatusChange(state_->context, INFINITE, &reader, 1);
    if (rv == SCARD_E_CANCELLED && stopped_) {
      return Event::Stopped;
    }
    if (rv == SCARD_E_NO_SERVICE) {
      return fail(SCARD_E_SERVICE_STOPPED);  // it answered before
    }
    if (rv != SCARD_S_SUCCESS) {
      return fail(rv);
    }
    // A vanished reader shows no card either: without this test, WaitForRemoval could take it for
    // Reached.
    if ((reader.dwEventState & SCARD_STATE_UNKNOWN) != 0) {
      return fail(SCARD_E_READER_UNAVAILABLE);
    }
    // Handed back as the known state, this makes the next call block until something differs; left
    // unaware, the loop would spin.
    reader.dwCurrentState = reader.dwEventState & ~SCARD_STATE_CHANGED;
    // A mute card (no answer to its reset) counts as none: there is nothing to read.
    const bool holdsCard = (reader.dwEventState & SCARD_STATE_PRESENT) != 0 &&
                           (reader.dwEventState & SCARD_STATE_MUTE) == 0;
    if (holdsCard == present) {
      return Event::Reached;
    }
  }
}

PcscCardWatch::Event PcscCardWatch::fail(long code) {
  failureReason_ = "PC/SC reader \"" + readerName_ + "\": " + DescribePcscError(code);
  return Event::Failed;
}

}  // namespace borvista
