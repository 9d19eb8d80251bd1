// SPDX-License-Identifier: GPL-2.0-or-later
#include "ReaderLink.h"

#include <algorithm>
#include <stdexcept>

namespace borvista {

using std::chrono::milliseconds;

namespace {

constexpr char kProbeFraming[] = "9600,o,8,1";
constexpr char kExchangeFraming[] = "9600,e,8,1";
constexpr char kEvenFraming[] = "9600,E,8,1";
constexpr char kOddFraming[] = "9600,O,8,1";
constexpr int kInputBufferSize = 8000;
constexpr int kRingEvent = 6;
// TS as a UART reads it, after DecodeByte: 0x23 is a direct-convention TS read through the
// converting table, 0x3F an inverse one read as sent.
constexpr std::uint8_t kInvertTs = 0x23;
constexpr std::uint8_t kDirectTs = 0x3F;
// A direct-convention TS as the UART reads it, stored unconverted: the card sends even
// parity, the exchanges' framing "9600,e,8,1".
constexpr std::uint8_t kDirectTsAsRead = 0x3B;

constexpr std::uint8_t kInsSelect = 0xA4;
constexpr std::uint8_t kInsReadRecord = 0xB2;
constexpr std::uint8_t kP2NoResponseData = 0x0C;
constexpr std::size_t kStatusWordLength = 2;

bool isStatusWord(std::uint8_t sw1) {
  return (sw1 >= 0x61 && sw1 <= 0x6F) || (sw1 >= 0x90 && sw1 <= 0x9F);
}

}  // namespace

bool AnswerFitsCommand(std::string_view command, std::string_view answer) {
  // CLA INS P1 P2, and Le for a READ RECORD (ISO/IEC 7816-4 5.1, case 2).
  if (command.size() < 4) {
    return true;
  }
  const auto ins = static_cast<std::uint8_t>(command[1]);
  const auto p2 = static_cast<std::uint8_t>(command[3]);
  const bool selectWithoutData = ins == kInsSelect && p2 == kP2NoResponseData;
  const bool readRecord = ins == kInsReadRecord && command.size() == 5;
  if (!selectWithoutData && !readRecord) {
    return true;
  }
  if (answer.size() < kStatusWordLength ||
      !isStatusWord(static_cast<std::uint8_t>(answer[answer.size() - 2]))) {
    return false;
  }
  const std::size_t data = answer.size() - kStatusWordLength;
  if (data == 0 || selectWithoutData) {
    return data == 0;
  }
  const std::size_t le = static_cast<std::uint8_t>(command[4]);
  if (le == 0 || data == le) {
    return true;
  }
  return data < le && answer.substr(answer.size() - 2) == "\x62\x82";
}

std::uint8_t DecodeByte(std::uint8_t ch, bool directFlag) {
  if (directFlag) {
    return ch;
  }
  std::uint8_t rev = 0;
  for (int k = 0; k < 8; ++k) {
    if ((ch & (1u << k)) == 0) {
      rev = static_cast<std::uint8_t>(rev | (1u << (7 - k)));
    }
  }
  return rev;
}

ReaderLink::ReaderLink(MSComm& comReader, ReaderState& state, StatusRegisterRead inp, Waits& waits,
                       std::function<void(std::string_view)> showConventionWord)
    : comReader_(comReader),
      state_(state),
      inp_(std::move(inp)),
      waits_(waits),
      showConventionWord_(std::move(showConventionWord)) {
  waits_.watch(comReader_);
}

ReaderLink::~ReaderLink() { waits_.unwatch(comReader_); }

void ReaderLink::OpenAndProbe() {
  // The waits may be shared by the links of several readers: this read's port is the one
  // whose loss ends them.
  waits_.watch(comReader_);
  state_.faultCount = 0;
  probe_ = {};
  comReader_.setRts(false);
  comReader_.setDtr(false);
  comReader_.setPortNumber(state_.portNumber);
  comReader_.setFraming(kProbeFraming);
  comReader_.setParityCheck(false);
  comReader_.setInputBufferSize(kInputBufferSize);
  if (!comReader_.open()) {
    state_.faultCount = 1;
    return;
  }
  probe_.opened = true;
  comReader_.setReadLength(1);
  waits_.quiet(milliseconds(20));
  comReader_.discardInput();
  comReader_.setRts(false);
  comReader_.setDtr(false);
  comReader_.write("0");
  waits_.yielding(milliseconds(10));
  // Releases the card from reset: its answer to reset comes now and is discarded below.
  comReader_.setRts(true);
  comReader_.setDtr(true);
  waits_.yielding(milliseconds(500));
  comReader_.discardInput();
  comReader_.write("0");
  waits_.yielding(milliseconds(10));
  waits_.processEvents();
  if (comReader_.lineEventCode() == kRingEvent) {
    probe_.ringChanged = true;
    state_.faultCount = static_cast<std::int16_t>(state_.faultCount + 1);
  }
  comReader_.discardInput();
  // Read again here: a port chosen during the waits above moves only this address.
  const auto address = static_cast<std::uint16_t>(
      statusPortBase.at(static_cast<std::size_t>(state_.portNumber - 1)) + kModemStatusOffset);
  const std::optional<std::uint16_t> modemStatus = inp_ ? inp_(address) : std::nullopt;
  probe_.statusAddress = address;
  probe_.modemStatus = modemStatus;
  state_.faultCount = static_cast<std::int16_t>(state_.faultCount + modemStatus.value_or(1));
  waits_.quiet(milliseconds(100));
}

void ReaderLink::ResetAndReadAtr() {
  state_.seqToggle = false;
  cardSequence_ = 0;
  echoSeen_ = false;
  cardCharacterAt_.reset();
  comReader_.discardInput();
  comReader_.setRts(false);
  comReader_.setRts(true);

  const bool answered = waits_.until(waits_.now() + atrFirstCharTimeout, true,
                                     [this] { return comReader_.waitingInputCount() >= 1; });
  if (!answered) {
    state_.faultCount = 1;
  }

  // One character is always left waiting, so the loop can tell the last one by the quiet
  // 0.1 s after it.
  atrLength_ = 0;
  const Nanos captureEnd = waits_.now() + kAtrCaptureLimit;
  Nanos deadline = waits_.now() + milliseconds(300);
  for (;;) {
    waits_.processEvents();
    const bool more = comReader_.waitingInputCount() >= 2;
    if (more) {
      storeAtrCharacter(DecodeByte(readCharacter(), state_.directFlag));
      deadline = waits_.now() + milliseconds(100);
    }
    const Nanos now = waits_.now();
    if (now > deadline || now > captureEnd) {
      break;
    }
    if (!more) {
      waits_.pause(std::min(deadline, captureEnd));
    }
  }
  if (comReader_.waitingInputCount() >= 1) {
    storeAtrCharacter(DecodeByte(readCharacter(), state_.directFlag));
  }
}

void ReaderLink::SelectConvention() {
  comReader_.close();
  comReader_.setFraming(kExchangeFraming);
  const int first = atrLength_ >= 1 ? atrBytes_[0] : -1;
  std::string_view conventionWord;
  if (first == kInvertTs) {
    conventionWord = "invert";
    comReader_.setFraming(kEvenFraming);
    state_.directFlag = true;
  }
  if (first == kDirectTs) {
    conventionWord = "direct";
    comReader_.setFraming(kOddFraming);
    state_.directFlag = false;
  }
  // The answer to reset fixed the convention, and with it the card's parity: from here on a
  // character that fails it spoils its block. (Until then a direct-convention card's
  // characters fail the odd framing's check; a first character that is no TS fixes
  // nothing.)
  comReader_.setParityCheck(!conventionWord.empty() ||
                            (first == kDirectTsAsRead && state_.directFlag));
  if (!comReader_.open()) {
    state_.faultCount = static_cast<std::int16_t>(state_.faultCount + 1);
    return;
  }
  // Only now: a word shown before a refused reopen would stand under the error title.
  if (!conventionWord.empty()) {
    showConventionWord_(conventionWord);
  }
}

std::string ReaderLink::Transceive(std::vector<std::uint8_t>& block) {
  if (block.size() < 3 || block.size() < std::size_t{block[2]} + 4) {
    throw std::invalid_argument("command block shorter than its LEN + 4");
  }
  lineGarbled_ = false;
  if (std::optional<std::string> answer = exchangeCommand(block)) {
    return *answer;
  }
  // The block failed again and again: resynchronise (the interface device's second level of
  // recovery, ISO/IEC 7816-3 11.6.3.2 rule 6) and give the command one more try.
  if (resynchronise(static_cast<char>(block[0]))) {
    if (std::optional<std::string> answer = exchangeCommand(block)) {
      return *answer;
    }
  }
  throw CardUnreadable(failureReason());
}

std::optional<std::string> ReaderLink::exchangeCommand(std::vector<std::uint8_t>& block) {
  // PCB: I-block, no chaining, N(S) from the send sequence (ISO/IEC 7816-3 11.3.2.1).
  block[1] = state_.seqToggle ? kPcbSequenceOne : 0x00;
  state_.seqToggle = !state_.seqToggle;
  const std::size_t total = std::size_t{block[2]} + 4;
  block[total - 1] = Lrc(std::string_view(reinterpret_cast<const char*>(block.data()), total - 1));
  const char nad = static_cast<char>(block[0]);
  const std::string command(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(total));
  const int ownSequence = SequenceOf(block[1]);
  const std::string_view apdu = std::string_view(command).substr(3, block[2]);

  std::string sent = command;
  bool sentRBlock = false;
  std::string chain;  // the information fields of the chained links so far
  std::string chainHead;
  int failures = 0;
  Nanos wait = kBlockWaitTimeout;
  Nanos extensionsLeft = kBlockWaitingTime * kMaxWaitingTimeMultiplier;
  bool chainEnded = false;  // its last link came, or as much as a block holds
  for (int blocks = 0; blocks < kMaxBlocksPerCommand; ++blocks) {
    const Received received = exchangeBlock(sent, wait);
    wait = kBlockWaitTimeout;
    BlockFault fault = BlockFault::Echo;
    if (received.echoed) {
      fault = received.marked
                  ? BlockFault::Parity
                  : CheckBlock(received.block, static_cast<std::uint8_t>(nad), cardSequence_);
    }
    if (fault == BlockFault::None) {
      const auto pcb = static_cast<std::uint8_t>(received.block[1]);
      const std::string inf = received.block.substr(3, received.block.size() - 4);
      const bool more = (pcb & kPcbMore) != 0;
      if (IsIBlock(pcb) && !more && chainHead.empty() && !AnswerFitsCommand(apdu, inf)) {
        // Its LEN was spoilt on the line: rule 7.1, asked for again as a block that came
        // spoilt.
        fault = BlockFault::Misfit;
      } else if (IsIBlock(pcb)) {
        cardSequence_ ^= 1;
        failures = 0;
        if (!more && chainHead.empty()) {
          return HexText(received.block);
        }
        if (chainHead.empty()) {
          chainHead = received.block.substr(0, 2);
        }
        chain += inf;
        if (more && chain.size() <= kMaxInformationLength) {
          // Rule 5: the link is acknowledged by the R-block naming the N(S) expected next.
          sent = RBlock(nad, cardSequence_, 0);
          sentRBlock = true;
          continue;
        }
        // The last link; or a chain longer than a block can hold, cut at 254 bytes.
        chainEnded = true;
        break;
      }
      if (IsRBlock(pcb) && RequestedSequenceOf(pcb) == ownSequence && chainHead.empty()) {
        // The card did not receive our I-block right: the same bytes again (rule 7.1 on the
        // card's side). It counts as a failure of this block.
        noteFailure(received);
        if (++failures == kMaxFailuresPerBlock) {
          return std::nullopt;
        }
        sent = command;
        sentRBlock = false;
        continue;
      }
      if ((pcb == kPcbWtxRequest || pcb == kPcbIfsRequest) && chainHead.empty()) {
        if (pcb == kPcbWtxRequest) {
          if (extensionsLeft <= Nanos::zero()) {
            throw CardUnreadable(kNoBlockReason);
          }
          const Nanos granted =
              std::min(kBlockWaitingTime * static_cast<std::uint8_t>(inf[0]), extensionsLeft);
          extensionsLeft -= granted;
          wait = std::max(granted, kBlockWaitTimeout);
        }
        // Rules 3 and 4: S(WTX response) or S(IFS response) with the card's own INF byte.
        sent = T1Block(nad, static_cast<char>(pcb | kPcbSResponse), inf);
        sentRBlock = false;
        failures = 0;
        continue;
      }
      if (fault == BlockFault::None) {
        // A block of a defined kind that has no place here breaks the protocol.
        fault = BlockFault::Kind;
      }
    }
    noteFailure(received);
    drainLine();
    if (++failures == kMaxFailuresPerBlock) {
      return std::nullopt;
    }
    // Rule 7.2: after an R-block the same R-block again. Rules 7.1 and 7.3: after an I-block
    // or an S(response), the R-block that names the card's I-block expected and the error.
    if (!sentRBlock) {
      sent = RBlock(nad, cardSequence_, RErrorFor(fault));
      sentRBlock = true;
    }
  }
  if (chainHead.empty()) {
    throw CardUnreadable(kNoBlockReason);
  }
  chain.resize(std::min(chain.size(), kMaxInformationLength));
  if (!AnswerFitsCommand(apdu, chain)) {
    // A whole chain of the wrong length: a link's LEN was spoilt on the line, and a chain
    // cannot be asked for again link by link. Cut short by the bound: no answer came.
    lineGarbled_ = lineGarbled_ || chainEnded;
    return std::nullopt;
  }
  const auto firstPcb = static_cast<char>(static_cast<std::uint8_t>(chainHead[1]) & ~kPcbMore);
  return HexText(T1Block(chainHead[0], firstPcb, chain));
}

bool ReaderLink::resynchronise(char nad) {
  const std::string request = T1Block(nad, static_cast<char>(kPcbResynchRequest), "");
  // Rule 7.3: a request answered by an invalid block, or not at all, is sent again.
  for (int attempt = 0; attempt < kMaxResynchAttempts; ++attempt) {
    const Received received = exchangeBlock(request, kBlockWaitTimeout);
    if (received.echoed &&
        CheckBlock(received.block, static_cast<std::uint8_t>(nad), cardSequence_) ==
            BlockFault::None &&
        static_cast<std::uint8_t>(received.block[1]) == (kPcbResynchRequest | kPcbSResponse)) {
      state_.seqToggle = false;
      cardSequence_ = 0;
      return true;
    }
    noteFailure(received);
    drainLine();
  }
  return false;
}

void ReaderLink::keepBlockGuardTime() {
  // The character was taken in at the end of its line time at the earliest: its leading
  // edge lay a character time before.
  if (!cardCharacterAt_) {
    return;
  }
  const Nanos end = *cardCharacterAt_ + (kBlockGuardTime - kCharacterTime);
  if (waits_.now() <= end) {
    waits_.quiet(end - waits_.now());
  }
}

Nanos ReaderLink::restBefore(std::size_t sinceWrite) {
  if (sinceWrite < 2) {
    return Nanos::zero();
  }
  // Neither the reader's echo nor the card can carry them faster than the line from the
  // write on; one character time less, for the line's own jitter.
  const Nanos end = writtenAt_ + kCharacterTime * static_cast<long>(sinceWrite - 1);
  return std::max(end - waits_.now(), Nanos::zero());
}

void ReaderLink::noteFailure(const Received& received) {
  // Silence is no garbled line: only characters that came wrong are.
  lineGarbled_ = lineGarbled_ || (received.echoCame && !received.echoed) || !received.block.empty();
}

void ReaderLink::drainLine() {
  // Sent into a card still sending, the next block would collide with it.
  const Nanos end = waits_.now() + kLineDrainLimit;
  while (waitForCharacter() && waits_.now() < end) {
    cardCharacterAt_ = waits_.now();
    comReader_.discardInput();
    // The window is served once for each chunk dropped, as for each character read.
    waits_.processEvents();
  }
}

std::string ReaderLink::failureReason() const {
  if (!echoSeen_) {
    return kNoEchoReason;
  }
  return lineGarbled_ ? kGarbledReason : kNoBlockReason;
}

ReaderLink::Received ReaderLink::exchangeBlock(const std::string& sent, Nanos wait) {
  keepBlockGuardTime();
  // Whatever came before the block is sent (the tail of a spoilt answer, line noise) would
  // be taken for its echo.
  comReader_.discardInput();
  comReader_.write(sent);
  writtenAt_ = waits_.now();
  const std::size_t total = sent.size();
  // The echo of the block sent, then at least the shortest block: NAD, PCB, LEN, LRC.
  const Nanos responseDeadline = waits_.now() + kCharacterTime * static_cast<long>(total) + wait;
  waits_.until(
      responseDeadline, true,
      [this, total] { return comReader_.waitingInputCount() > static_cast<int>(total) + 3; },
      restBefore(total + 4));
  std::string echo;
  bool echoMarked = false;
  for (std::size_t i = 0; i < total && waitForCharacter(); ++i) {
    echo += static_cast<char>(readCharacter());
    echoMarked = echoMarked || lastMarked_;
  }
  Received received{echo == sent && !echoMarked, !echo.empty(), {}, false};
  echoSeen_ = echoSeen_ || received.echoed;

  std::string& response = received.block;
  // The shortest block until its LEN, the third character, tells the whole length.
  std::size_t expected = 4;
  for (std::size_t k = 1; waitForCharacter(total + expected); ++k) {
    const std::uint8_t b = readCharacter();
    cardCharacterAt_ = waits_.now();
    received.marked = received.marked || lastMarked_;
    if (k == 3) {
      expected = std::size_t{b} + 4;
    }
    response += static_cast<char>(b);
    waits_.processEvents();
    if (k == expected) {
      break;
    }
  }
  return received;
}

void ReaderLink::storeAtrCharacter(std::uint8_t decoded) {
  if (static_cast<std::size_t>(atrLength_) < atrBytes_.size()) {
    atrBytes_[static_cast<std::size_t>(atrLength_)] = decoded;
    ++atrLength_;
  }
}

std::uint8_t ReaderLink::readCharacter() {
  const std::string c = comReader_.read();
  lastMarked_ = !c.empty() && comReader_.lastReadMarked();
  return c.empty() ? 0 : static_cast<std::uint8_t>(c[0]);
}

bool ReaderLink::waitForCharacter(std::size_t sinceWrite) {
  return waits_.until(
      waits_.now() + kCharacterWaitTimeout, false,
      [this] { return comReader_.waitingInputCount() >= 1; }, restBefore(sinceWrite));
}

}  // namespace borvista
