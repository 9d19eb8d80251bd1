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
// PCB codings of ISO/IEC 7816-3 11.3.2: I-block N(S) = 1 and M (more data follows); R-block
// (N(R) in bit 0x10); S-block requests from the card and the response bit.
constexpr std::uint8_t kPcbSequenceOne = 0x40;
constexpr std::uint8_t kPcbMore = 0x20;
constexpr std::uint8_t kPcbRBlock = 0x80;
constexpr std::uint8_t kPcbIfsRequest = 0xC1;
constexpr std::uint8_t kPcbWtxRequest = 0xC3;
constexpr std::uint8_t kPcbSResponse = 0x20;
bool isIBlock(std::uint8_t pcb) { return (pcb & 0x80) == 0; }
bool isRBlock(std::uint8_t pcb) { return (pcb & 0xC0) == 0x80; }

// A block that arrived whole: NAD, PCB, LEN, LEN information bytes, LRC.
bool isComplete(const std::string& block) {
  return block.size() >= 4 && block.size() == std::size_t{static_cast<std::uint8_t>(block[2])} + 4;
}

// Epilogue LRC: exclusive-or of NAD to the last INF byte (ISO/IEC 7816-3 11.4.4).
std::uint8_t lrcOf(std::string_view bytes) {
  std::uint8_t lrc = 0;
  for (char c : bytes) {
    lrc ^= static_cast<std::uint8_t>(c);
  }
  return lrc;
}

}  // namespace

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

std::string HexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::string T1Block(char nad, char pcb, std::string_view inf) {
  std::string b = {nad, pcb, static_cast<char>(inf.size())};
  b += inf;
  b += static_cast<char>(lrcOf(b));
  return b;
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
  // PCB: I-block, no chaining, N(S) from the send sequence (ISO/IEC 7816-3 11.3.2.1).
  block[1] = state_.seqToggle ? kPcbSequenceOne : 0x00;
  state_.seqToggle = !state_.seqToggle;
  const std::size_t total = std::size_t{block[2]} + 4;
  block[total - 1] =
      lrcOf(std::string_view(reinterpret_cast<const char*>(block.data()), total - 1));
  const char nad = static_cast<char>(block[0]);

  std::string sent(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(total));
  std::string answer = exchangeBlock(sent, kBlockWaitTimeout);
  std::string chain;  // the information fields of the chained links so far
  std::string chainHead;
  int resends = 0;
  Nanos extensionsLeft = kBlockWaitingTime * kMaxWaitingTimeMultiplier;
  for (int blocks = 1; blocks < kMaxBlocksPerCommand && isComplete(answer); ++blocks) {
    const auto pcb = static_cast<std::uint8_t>(answer[1]);
    const std::string inf = answer.substr(3, answer.size() - 4);
    Nanos wait = kBlockWaitTimeout;
    if (isRBlock(pcb)) {
      // The card did not receive our last block right: the same bytes again.
      if (resends == kMaxResends) {
        break;
      }
      ++resends;
    } else if (isIBlock(pcb) && (pcb & kPcbMore) != 0) {
      if (chain.size() + inf.size() > kMaxInformationLength) {
        break;  // a chain longer than a block can hold: this link is the last one taken
      }
      if (chainHead.empty()) {
        chainHead = answer.substr(0, 2);
      }
      chain += inf;
      // R-block acknowledging the link: N(R) is the N(S) of the link expected next.
      const auto nr = static_cast<std::uint8_t>(((pcb & kPcbSequenceOne) ^ kPcbSequenceOne) >> 2);
      sent = T1Block(nad, static_cast<char>(kPcbRBlock | nr), "");
      resends = 0;
    } else if ((pcb == kPcbWtxRequest || pcb == kPcbIfsRequest) && inf.size() == 1) {
      if (pcb == kPcbWtxRequest) {
        if (extensionsLeft <= Nanos::zero()) {
          break;
        }
        const Nanos granted =
            std::min(kBlockWaitingTime * static_cast<std::uint8_t>(inf[0]), extensionsLeft);
        extensionsLeft -= granted;
        wait = std::max(granted, kBlockWaitTimeout);
      }
      // S(WTX response) or S(IFS response) with the card's own INF byte.
      sent = T1Block(nad, static_cast<char>(pcb | kPcbSResponse), inf);
      resends = 0;
    } else {
      break;
    }
    answer = exchangeBlock(sent, wait);
  }
  if (chainHead.empty()) {
    return HexText(answer);
  }
  // The last link, or as much of it as came.
  if (answer.size() >= 3 && isIBlock(static_cast<std::uint8_t>(answer[1]))) {
    chain += answer.substr(3, std::size_t{static_cast<std::uint8_t>(answer[2])});
  }
  chain.resize(std::min(chain.size(), kMaxInformationLength));
  const auto firstPcb = static_cast<char>(static_cast<std::uint8_t>(chainHead[1]) & ~kPcbMore);
  return HexText(T1Block(chainHead[0], firstPcb, chain));
}

std::string ReaderLink::exchangeBlock(const std::string& sent, Nanos wait) {
  comReader_.write(sent);
  const std::size_t total = sent.size();
  // The echo of the block sent, then at least the shortest block: NAD, PCB, LEN, LRC.
  const Nanos responseDeadline = waits_.now() + kCharacterTime * static_cast<long>(total) + wait;
  waits_.until(responseDeadline, true, [this, total] {
    return comReader_.waitingInputCount() > static_cast<int>(total) + 3;
  });
  for (std::size_t i = 0; i < total && waitForCharacter(); ++i) {
    readCharacter();
  }

  std::string response;
  std::size_t expected = std::max(comReader_.waitingInputCount(), 4);
  for (std::size_t k = 1; waitForCharacter(); ++k) {
    const std::uint8_t b = readCharacter();
    if (k == 3) {
      expected = std::size_t{b} + 4;
    }
    response += static_cast<char>(b);
    waits_.processEvents();
    if (k == expected) {
      break;
    }
  }
  return response;
}

void ReaderLink::storeAtrCharacter(std::uint8_t decoded) {
  if (static_cast<std::size_t>(atrLength_) < atrBytes_.size()) {
    atrBytes_[static_cast<std::size_t>(atrLength_)] = decoded;
    ++atrLength_;
  }
}

std::uint8_t ReaderLink::readCharacter() {
  const std::string c = comReader_.read();
  return c.empty() ? 0 : static_cast<std::uint8_t>(c[0]);
}

bool ReaderLink::waitForCharacter() {
  return waits_.until(waits_.now() + kCharacterWaitTimeout, false,
                      [this] { return comReader_.waitingInputCount() >= 1; });
}

}  // namespace borvista
