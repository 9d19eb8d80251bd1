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
constexpr std::uint8_t kPcbSequenceOne = 0x40;  // I-block N(S) = 1, ISO/IEC 7816-3 11.3.2.1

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

ReaderLink::ReaderLink(MSComm& comReader, ReaderState& state, StatusRegisterRead inp, Waits& waits,
                       std::function<void(std::string_view)> showConventionWord)
    : comReader_(comReader),
      state_(state),
      inp_(std::move(inp)),
      waits_(waits),
      showConventionWord_(std::move(showConventionWord)) {}

void ReaderLink::OpenAndProbe() {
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
  if (first == kInvertTs) {
    showConventionWord_("invert");
    comReader_.setFraming(kEvenFraming);
    state_.directFlag = true;
  }
  if (first == kDirectTs) {
    showConventionWord_("direct");
    comReader_.setFraming(kOddFraming);
    state_.directFlag = false;
  }
  if (!comReader_.open()) {
    state_.faultCount = static_cast<std::int16_t>(state_.faultCount + 1);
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
  // Epilogue LRC: exclusive-or of NAD to the last INF byte (ISO/IEC 7816-3 11.4.4).
  std::uint8_t lrc = 0;
  for (std::size_t i = 0; i + 1 < total; ++i) {
    lrc ^= block[i];
  }
  block[total - 1] = lrc;
  comReader_.write(std::string_view(reinterpret_cast<const char*>(block.data()), total));

  // The echo of the block sent, then at least the shortest block: NAD, PCB, LEN, LRC.
  const Nanos responseDeadline =
      waits_.now() + kCharacterTime * static_cast<long>(total) + kBlockWaitTimeout;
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
  return HexText(response);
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
