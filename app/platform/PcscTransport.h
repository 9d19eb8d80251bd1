// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ApduTransport.h"
#include "PcscReaderState.h"

namespace borvista {

class PcscConnection;

// The readers the PC/SC resource manager (pcscd) reports, in its order. Empty when pcscd is
// not running or not installed, or has no reader; prints nothing. Where systemd starts pcscd
// on demand (Debian's pcscd.socket), the first call waits for it to come up.
std::vector<std::string> ListPcscReaders();

// The readers as ListPcscReaders gives them, each with whether a card is in it now. Empty
// when pcscd cannot be reached.
std::vector<PcscReaderState> PcscReaderStates();

// Until the returned object goes, ListPcscReaders, PcscReaderStates and PcscServiceRuns on
// this thread use one context of pcscd's, established at the first of them, and the next
// PcscTransport session started on this thread takes it over (later calls get their own); a
// session given up on keeps it until pcsc-lite returns.
std::shared_ptr<void> SharePcscContext();

// A PC/SC reader as a card transport, through pcsc-lite.
//
// Every pcsc-lite call of a session runs on a thread of the session's own: pcscd keeps a
// connect waiting while another program holds a transaction on the card, and a transmit for
// as long as the card and the reader's driver take, so the calling thread (the window's)
// only waits for each call, processing its events meanwhile, and never longer than the
// call's bound. A call given up on is left to its thread, which releases the card once
// pcsc-lite returns (SCardCancel hastens only a wait for a card state; a transmit runs on).
//
// A session holds the card shared, inside one transaction: other programs may still connect
// but cannot talk to the card in the middle of a read. EndSession leaves the card as it was
// (no reset, no power-down).
class PcscTransport : public ApduTransport {
 public:
  // How long one command may take the card and the reader's driver before the read gives
  // it up as "the card does not answer" (why this long: docs/readers.md, "PC/SC readers").
  static constexpr std::chrono::milliseconds kExchangeBound{15'000};

  // `readerName`: the reader's full name as ListPcscReaders gives it. `pumpEvents` lets the
  // window process its pending events while a call is waited for (it may throw to end the
  // read); empty: nothing to pump.
  explicit PcscTransport(std::string readerName, std::function<void()> pumpEvents = {},
                         std::chrono::milliseconds exchangeBound = kExchangeBound);
  ~PcscTransport() override;
  PcscTransport(const PcscTransport&) = delete;
  PcscTransport& operator=(const PcscTransport&) = delete;

  // Every transmit checks the bound before and after it goes to the card, and waits for the
  // card no longer than the bound allows; the next read's LimitRead replaces it.
  void LimitRead(std::chrono::seconds bound) override;
  // Establishes a context, connects with T=0 or T=1 and begins the transaction. A connect or
  // a transaction refused because the card is being reset (or was just reset, by another
  // program's disconnect) is tried again. False with failureReason() set when pcscd is not
  // running, the reader is unknown or gone, there is no card, or another program holds the
  // card exclusively or keeps a transaction on it for longer than 1.5 s, or the card is still
  // busy with a command of an earlier read that it never answered (until it is taken out).
  bool StartSession() override;
  // Ends the transaction, disconnects leaving the card as it is, releases the context.
  void EndSession() override;
  std::string failureReason() const override { return failureReason_; }
  std::vector<std::uint8_t> answerToReset() const override { return answerToReset_; }

 private:
  // One command APDU in, the card's response APDU out; throws CardLost when the card, the
  // reader or pcscd went away, or the card has not answered within the exchange bound, and
  // ReadTooLong once the read has run past its own.
  Apdu transmitApdu(const Apdu& command) override;
  // Waits for `call` on the session's thread until `deadline`, pumping the window's events;
  // runs `slow` once when the call has taken a second. False when the deadline passed
  // first: the session is then given up. Rethrows what the pump throws, the session given up
  // as well.
  bool await(std::function<void(PcscConnection&)> call,
             std::chrono::steady_clock::time_point deadline,
             const std::function<void()>& slow = {});
  // Leaves the session's thread to finish and release on its own.
  void giveUp();
  // One line for the user: the reader and what went wrong.
  std::string reason(long code) const;
  std::string reason(std::string_view what) const;
  // Throws ReadTooLong once the read has run past its bound.
  void throwIfPastReadBound() const;

  struct ReadBound {
    std::chrono::seconds bound;
    std::chrono::steady_clock::time_point deadline;
  };

  std::string readerName_;
  std::function<void()> pumpEvents_;
  std::chrono::milliseconds exchangeBound_;
  std::string failureReason_;
  std::vector<std::uint8_t> answerToReset_;     // of the session's card
  std::shared_ptr<PcscConnection> connection_;  // while a session is open
  long eventsAtConnect_ = -1;                   // pcscd's card-event count of the reader
  std::optional<ReadBound> readBound_;
};

}  // namespace borvista
