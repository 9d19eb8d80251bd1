// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MSComm.h"
#include "ReaderState.h"
#include "T1Block.h"
#include "Waits.h"

namespace borvista {

// Reads the modem status register at a 16-bit I/O address: the byte, 0 to 255, or nothing
// when the port-access library or its entry is missing.
using StatusRegisterRead = std::function<std::optional<std::uint16_t>(std::uint16_t address)>;

// I/O base address of the UART behind COM1 ... COM4; the modem status register is base + 6.
inline constexpr std::array<std::uint16_t, 4> statusPortBase = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr std::uint16_t kModemStatusOffset = 6;

// Time of one character on the line: start bit, 8 data bits, parity, stop bit at 9600 baud.
inline constexpr Nanos kCharacterTime = Nanos(11'000'000'000LL / 9600);
// The block guard time: at least 22 etu from the leading edge of the last character received
// to that of the first sent the other way (ISO/IEC 7816-3 11.2).
inline constexpr Nanos kBlockGuardTime = Nanos(22'000'000'000LL / 9600);
// The answer to reset's characters at the least character guard time, 12 etu from one
// leading edge to the next (ISO/IEC 7816-3 8.1).
inline constexpr Nanos kAtrCharacterPace = Nanos(12'000'000'000LL / 9600);
// The first answer-to-reset character is due 40,000 card clocks after reset (about 11 ms at
// 3.58 MHz); the margin covers the latency of USB-serial adapters.
inline constexpr Nanos atrFirstCharTimeout = std::chrono::milliseconds(200);
// Characters of the answer to reset kept; ISO/IEC 7816-3 allows 33. Later ones are read and
// dropped.
inline constexpr std::size_t kAtrCapacity = 64;
// The capture of the answer to reset ends by this time after it began even when the card
// never falls silent.
inline constexpr Nanos kAtrCaptureLimit = std::chrono::seconds(2);
// Bound of the wait for the response block, counted from the end of the sent block's own
// line time: a GeldKarte's block waiting time is about 1.6 s.
inline constexpr Nanos kBlockWaitTimeout = std::chrono::seconds(2);
// The card's block waiting time at 9600 baud with BWI 4 (11 etu + 16 x 960 etu); a waiting-time
// extension of m grants m of them for the next answer.
inline constexpr Nanos kBlockWaitingTime = std::chrono::milliseconds(1601);
// The waiting-time extensions of one command come to this many block waiting times in all; a
// request beyond them gives the command up (no valid T=1 block came), so that a card asking
// for ever more time cannot hold a read for minutes.
inline constexpr int kMaxWaitingTimeMultiplier = 8;
// Failed receptions of one block before the link resynchronises: the first two are answered
// by the R-block or the repetition that names the block expected.
inline constexpr int kMaxFailuresPerBlock = 3;
// After a block that failed its checks, what still comes (the rest of a spoilt block, noise)
// is dropped until the line is quiet for kCharacterWaitTimeout, for this long at most: the
// longest block takes 0.3 s on the line.
inline constexpr Nanos kLineDrainLimit = std::chrono::seconds(1);
// S(RESYNCH request) is sent this many times at most before the exchange is given up.
inline constexpr int kMaxResynchAttempts = 3;
// Blocks received for one command at most, whatever their kind (chain links, requests).
inline constexpr int kMaxBlocksPerCommand = 32;
// Bound of the wait for each further character (a GeldKarte's character waiting time is a
// few milliseconds; USB-serial adapters deliver in bursts up to 16 ms apart).
inline constexpr Nanos kCharacterWaitTimeout = std::chrono::milliseconds(100);

// The card's answer-to-reset character as the program reads it: unchanged while
// `directFlag` is true, else complemented and bit-reversed (its own inverse).
std::uint8_t DecodeByte(std::uint8_t ch, bool directFlag);

// Whether the answer's information field `answer` (data and status word) has the length that
// the command APDU `command` allows, so that an answer whose LEN was spoilt on the line is
// not taken (an LRC passes one such cut block in 256). A SELECT without response data (P2
// 0C) gets a status word alone; a READ RECORD with Le n gets n bytes and a status word, a
// shorter record and 62 82, or a status word alone (Le 00: any record). A status word has
// SW1 6X (not 60) or 9X (ISO/IEC 7816-4 5.1.3). Other commands: any answer.
bool AnswerFitsCommand(std::string_view command, std::string_view answer);

// Why an exchange was given up: the texts the user reads after the error title.
inline constexpr char kNoEchoReason[] = "the reader does not echo";
inline constexpr char kNoBlockReason[] = "no valid T=1 block came";
inline constexpr char kGarbledReason[] = "the line to the card is garbled";

// What the last power-up found, for telling the user why a read ended there.
struct ProbeFindings {
  bool opened = false;
  bool ringChanged = false;
  std::uint16_t statusAddress = 0;
  // The modem status byte; nothing when the port-access library could not be had.
  std::optional<std::uint16_t> modemStatus;
};

// The reader link: power-up and card-presence check, reset and answer to reset, convention
// and framing, and the exchange of T=1 blocks with the card in a passive reader. Each step
// throws CardLost out of its waits once the port is lost.
class ReaderLink {
 public:
  ReaderLink(MSComm& comReader, ReaderState& state, StatusRegisterRead inp, Waits& waits,
             std::function<void(std::string_view)> showConventionWord);
  ReaderLink(const ReaderLink&) = delete;
  ReaderLink& operator=(const ReaderLink&) = delete;
  ~ReaderLink();

  // Opens the chosen port, runs the power-up sequence and adds the faults found (a ring
  // event, the modem status byte, a port or library that cannot be had) to faultCount.
  void OpenAndProbe();
  // Restarts the send sequence, pulses RTS and captures the answer to reset; faultCount
  // becomes 1 when no character comes within atrFirstCharTimeout.
  void ResetAndReadAtr();
  // Reopens the port with the framing that the first answer-to-reset character calls for,
  // then shows the convention word; a reopen that fails adds a fault and shows no word.
  void SelectConvention();
  // Sends one T=1 I-block (its PCB and LRC written into `block` first) and returns the
  // card's answer I-block as hex text, every block of the way checked (CheckBlock, and the
  // echo against what was sent). It acknowledges chained links (and returns the chain as one
  // block: the first link's NAD and PCB without M, the joined information field, a fresh
  // LRC), answers the card's waiting-time extension and IFS requests, and recovers from a
  // block that fails its checks as ISO/IEC 7816-3 11.6.3 says: an R-block or a repetition,
  // after kMaxFailuresPerBlock failures one resynchronisation and the command once more.
  // Throws CardUnreadable (kNoEchoReason, kNoBlockReason, kGarbledReason) when no right answer
  // can be had; CardLost out of its waits.
  std::string Transceive(std::vector<std::uint8_t>& block);

  const std::array<std::uint8_t, kAtrCapacity>& atrBytes() const { return atrBytes_; }
  int atrLength() const { return atrLength_; }
  const ProbeFindings& probeFindings() const { return probe_; }
  // The waits the link's steps run on.
  Waits& waits() { return waits_; }

 private:
  void storeAtrCharacter(std::uint8_t decoded);
  // What came back for one block sent: its echo and the card's block.
  struct Received {
    bool echoed;        // the echo equals the block sent, no character of it marked
    bool echoCame;      // some of an echo came, right or not
    std::string block;  // as much of the card's block as came
    bool marked;        // a character of the card's block came marked by the parity check
  };
  // Keeps the block guard time, drops stale input, writes one block, reads its echo and the
  // card's block, waiting `wait` for it.
  Received exchangeBlock(const std::string& sent, Nanos wait);
  // Waits until the block guard time since the card's latest character has passed.
  void keepBlockGuardTime();
  // One try of the command in `block`, from its I-block to the card's answer; nothing once
  // one block has failed kMaxFailuresPerBlock times.
  std::optional<std::string> exchangeCommand(std::vector<std::uint8_t>& block);
  // S(RESYNCH request) until the card's S(RESYNCH response); both send sequences then start
  // again from 0. False when no response came right.
  bool resynchronise(char nad);
  // Notes what a failed reception showed, for the reason given when the exchange is lost.
  void noteFailure(const Received& received);
  // Drops what still comes after a block that failed its checks, until the line is quiet.
  void drainLine();
  std::string failureReason() const;
  // The next character; notes whether it came marked.
  std::uint8_t readCharacter();
  // `sinceWrite`: how many characters the line carries from the latest write on, up to the
  // last of those awaited (0: not known). The wait first rests until a character time
  // before the line can have carried them all: a bound that holds on a line that hands
  // characters on one by one and on one that holds some back and hands them on in chunks.
  bool waitForCharacter(std::size_t sinceWrite = 0);
  // How long from now the wait for the `sinceWrite`-th character from the latest write on
  // can rest.
  Nanos restBefore(std::size_t sinceWrite);

  MSComm& comReader_;
  ReaderState& state_;
  StatusRegisterRead inp_;
  Waits& waits_;
  std::function<void(std::string_view)> showConventionWord_;
  std::array<std::uint8_t, kAtrCapacity> atrBytes_{};
  int atrLength_ = 0;
  ProbeFindings probe_;
  int cardSequence_ = 0;      // the N(S) of the card's next I-block
  bool echoSeen_ = false;     // some block's echo came back right since the reset
  bool lineGarbled_ = false;  // something other than silence failed in the current exchange
  bool lastMarked_ = false;   // the latest character read came marked
  Nanos writtenAt_{0};        // when the latest block was written
  // When the card's latest character was taken in; nothing before the first block.
  std::optional<Nanos> cardCharacterAt_;
};

}  // namespace borvista
