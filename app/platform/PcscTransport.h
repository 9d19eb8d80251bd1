// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "CardTransport.h"
#include "ReaderChoice.h"

namespace borvista {

struct PcscConnection;

// The readers the PC/SC resource manager (pcscd) reports, in its order. Empty when pcscd is
// not running or not installed, or has no reader; prints nothing. Where systemd starts pcscd
// on demand (Debian's pcscd.socket), the first call waits for it to come up.
std::vector<std::string> ListPcscReaders();

// The readers as ListPcscReaders gives them, each with whether a card is in it now. Empty
// when pcscd cannot be reached.
std::vector<PcscReaderState> PcscReaderStates();

// The upper-case hex text of the T=1 block a passive reader receives for a card's answer:
// NAD 00, `pcb`, LEN, the answer (data and status word), LRC. An answer longer than a block
// holds (254 bytes) is cut to 254.
std::string AnswerBlockText(std::uint8_t pcb, std::span<const std::uint8_t> answer);

// A PC/SC reader as a card transport. The reader's driver does the T=1 (or T=0) framing, so
// each command's APDU goes to the card through pcsc-lite and each answer comes back wrapped
// as the block a passive reader would have received for it, numbered as the card numbers
// its own I-blocks (N(S) 0, 1, 0, ... from the session start).
//
// A session holds the card shared, inside one transaction: other programs may still connect
// but cannot talk to the card in the middle of a read. EndSession leaves the card as it was
// (no reset, no power-down).
class PcscTransport : public CardTransport {
 public:
  // `readerName`: the reader's full name as ListPcscReaders gives it. `pumpEvents` lets the
  // window process its pending events while the connect is waited for (it may throw to end
  // the read); empty: nothing to pump.
  explicit PcscTransport(std::string readerName, std::function<void()> pumpEvents = {});
  ~PcscTransport() override;
  PcscTransport(const PcscTransport&) = delete;
  PcscTransport& operator=(const PcscTransport&) = delete;

  // Every transmit checks the bound before and after it goes to the card; the next read's
  // LimitRead replaces it.
  void LimitRead(std::chrono::seconds bound) override;
  // Establishes a context, connects with T=0 or T=1 and begins the transaction. False with
  // failureReason() set when pcscd is not running, the reader is unknown or gone, there is
  // no card, or another program holds the card exclusively or keeps a transaction on it
  // for longer than 1.5 s.
  bool StartSession() override;
  // Sends the APDU held in the block's information field (bytes 3 .. LEN+2; the block itself
  // is left as it is). Answers 61 xx with GET RESPONSE and 6C xx by sending the command
  // again with Le = xx, as T=0 needs. Throws CardLost when the card, the reader or pcscd went
  // away.
  std::string Exchange(Block& block) override;
  // Ends the transaction, disconnects leaving the card as it is, releases the context.
  void EndSession() override;
  std::string failureReason() const override { return failureReason_; }

 private:
  // One command APDU in, the card's response APDU out; throws CardLost.
  std::vector<std::uint8_t> transmit(const std::vector<std::uint8_t>& apdu);
  // One line for the user: the reader and what went wrong.
  std::string reason(long code) const;
  // Throws ReadTooLong once the read has run past its bound.
  void throwIfPastReadBound() const;

  struct ReadBound {
    std::chrono::seconds bound;
    std::chrono::steady_clock::time_point deadline;
  };

  std::string readerName_;
  std::function<void()> pumpEvents_;
  std::string failureReason_;
  std::shared_ptr<PcscConnection> connection_;  // while a session is open
  int ownNs_ = 0;
  std::optional<ReadBound> readBound_;
};

}  // namespace borvista
