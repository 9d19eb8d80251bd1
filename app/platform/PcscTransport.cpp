// SPDX-License-Identifier: GPL-2.0-or-later
#include "PcscTransport.h"

#include <PCSC/winscard.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "PcscReaders.h"
#include "T1Block.h"

namespace borvista {

namespace {

// T=0 status words: more data waiting (61 xx), wrong Le (6C xx). A card that keeps saying
// 61 is no longer asked after this many parts.
constexpr std::uint8_t kSw1MoreData = 0x61;
constexpr std::uint8_t kSw1WrongLength = 0x6C;
constexpr int kMaxResponseParts = 8;
// How long a read waits for its connection: another program's transaction on the card
// holds it up for as long as it lasts. A card powered up at the connect is well within it.
constexpr auto kConnectPatience = std::chrono::milliseconds(1500);
// The window's events are processed this often while the connect is waited for.
constexpr auto kConnectPumpInterval = std::chrono::milliseconds(10);

// Why a call failed, in the user's words; pcsc-lite's own text for anything rarer.
std::string describe(LONG code) {
  static constexpr struct {
    LONG code;
    const char* text;
  } kTexts[] = {
      {SCARD_E_NO_SERVICE, kNoPcscServiceReason},
      {SCARD_E_SERVICE_STOPPED, "pcscd stopped"},
      {SCARD_E_NO_SMARTCARD, "no card"},
      {SCARD_W_REMOVED_CARD, "the card was removed"},
      {SCARD_W_UNRESPONSIVE_CARD, "the card does not answer"},
      {SCARD_W_UNPOWERED_CARD, "the card has no power"},
      {SCARD_W_RESET_CARD, "the card was reset by another program"},
      {SCARD_E_SHARING_VIOLATION, kCardHeldReason},
      {SCARD_E_UNKNOWN_READER, "no such reader"},
      {SCARD_E_READER_UNAVAILABLE, "the reader is gone"},
      {SCARD_E_NOT_TRANSACTED, "the card did not answer the command"},
      {SCARD_E_PROTO_MISMATCH, "the card speaks neither T=0 nor T=1"},
  };
  for (const auto& t : kTexts) {
    if (t.code == code) {
      return t.text;
    }
  }
  return pcsc_stringify_error(code);
}

// The APDU again with its Le set to `le`: the last byte of a command that has one (a command
// with only a header, or header and data, gets one).
std::vector<std::uint8_t> withLe(std::vector<std::uint8_t> apdu, std::uint8_t le) {
  const bool hasLe = apdu.size() == 5 || (apdu.size() > 5 && apdu.size() == 6u + apdu[4]);
  if (hasLe) {
    apdu.back() = le;
  } else {
    apdu.push_back(le);
  }
  return apdu;
}

// The APDU a command block carries: its information field, as much of it as is there.
std::vector<std::uint8_t> informationField(const Block& block) {
  if (block.size() < 3) {
    return {};
  }
  const std::size_t end = std::min<std::size_t>(block.size(), 3 + std::size_t{block[2]});
  return {block.begin() + 3, block.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace

namespace {

// The reader names pcscd reports in `context`, in its order.
std::vector<std::string> readerNames(SCARDCONTEXT context) {
  std::vector<std::string> readers;
  DWORD length = 0;
  if (SCardListReaders(context, nullptr, nullptr, &length) == SCARD_S_SUCCESS) {
    std::string names(length, '\0');
    if (SCardListReaders(context, nullptr, names.data(), &length) == SCARD_S_SUCCESS) {
      names.resize(length);
      // A multi-string: names each ended by NUL, the list ended by an empty name.
      for (std::size_t at = 0; at < names.size() && names[at] != '\0';) {
        const std::size_t end = names.find('\0', at);
        readers.push_back(names.substr(at, end - at));
        at = end + 1;
      }
    }
  }
  return readers;
}

// `ask` on a fresh context of pcscd's; `T{}` when pcscd cannot be reached.
template <typename T>
T withContext(const std::function<T(SCARDCONTEXT)>& ask) {
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
    return {};
  }
  T answer = ask(context);
  SCardReleaseContext(context);
  return answer;
}

}  // namespace

std::vector<std::string> ListPcscReaders() {
  return withContext<std::vector<std::string>>(readerNames);
}

std::vector<PcscReaderState> PcscReaderStates() {
  return withContext<std::vector<PcscReaderState>>([](SCARDCONTEXT context) {
    std::vector<PcscReaderState> states;
    const std::vector<std::string> names = readerNames(context);
    std::vector<SCARD_READERSTATE> query(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      query[i].szReader = names[i].c_str();
      query[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    // Time-out 0: the states as pcscd knows them now, without waiting for a change.
    const LONG rv =
        SCardGetStatusChange(context, 0, query.data(), static_cast<DWORD>(query.size()));
    if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT) {
      return states;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      states.push_back({names[i], (query[i].dwEventState & SCARD_STATE_PRESENT) != 0});
    }
    return states;
  });
}

std::string AnswerBlockText(std::uint8_t pcb, std::span<const std::uint8_t> answer) {
  const std::size_t n = std::min(answer.size(), kMaxInformationLength);
  return HexText(
      T1Block('\0', static_cast<char>(pcb),
              std::string(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(n))));
}

// A connection to the card: context, card handle, transaction. It is made by a thread of its
// own, because pcscd keeps a connect (and pcsc-lite a transaction) waiting for as long as
// another program holds a transaction on the card; a read that stops waiting leaves the
// connection to that thread, which releases it once made.
struct PcscConnection {
  // Runs on the connecting thread.
  void make(const std::string& reader) {
    result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    haveContext = result == SCARD_S_SUCCESS;
    if (haveContext) {
      result = SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED,
                            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
      haveCard = result == SCARD_S_SUCCESS;
    }
    if (haveCard) {
      result = SCardBeginTransaction(card);
      inTransaction = result == SCARD_S_SUCCESS;
    }
    const std::lock_guard lock(mutex);
    if (result != SCARD_S_SUCCESS || abandoned) {
      release();
    }
    done = true;
    finished.notify_one();
  }

  // Ends the transaction and disconnects leaving the card as it is, then frees the context.
  void release() {
    if (inTransaction) {
      SCardEndTransaction(card, SCARD_LEAVE_CARD);
      inTransaction = false;
    }
    if (haveCard) {
      SCardDisconnect(card, SCARD_LEAVE_CARD);
      haveCard = false;
    }
    if (haveContext) {
      SCardReleaseContext(context);
      haveContext = false;
    }
  }

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;       // made, or failed and released
  bool abandoned = false;  // the read stopped waiting
  LONG result = SCARD_S_SUCCESS;
  SCARDCONTEXT context = 0;
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  bool haveContext = false;
  bool haveCard = false;
  bool inTransaction = false;
};

PcscTransport::PcscTransport(std::string readerName, std::function<void()> pumpEvents)
    : readerName_(std::move(readerName)), pumpEvents_(std::move(pumpEvents)) {}

PcscTransport::~PcscTransport() { EndSession(); }

bool PcscTransport::StartSession() {
  EndSession();
  failureReason_.clear();
  ownNs_ = 0;
  auto pending = std::make_shared<PcscConnection>();
  std::thread([pending, reader = readerName_] { pending->make(reader); }).detach();
  // A read that stops waiting leaves the connection to its thread, or releases it when it
  // has just been made.
  const auto giveUp = [&pending] {
    if (pending->done) {
      pending->release();
    } else {
      pending->abandoned = true;
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  std::unique_lock lock(pending->mutex);
  while (!pending->finished.wait_for(lock, kConnectPumpInterval, [&] { return pending->done; })) {
    if (std::chrono::steady_clock::now() >= deadline) {
      giveUp();
      failureReason_ = reason(SCARD_E_SHARING_VIOLATION);
      return false;
    }
    if (pumpEvents_) {
      lock.unlock();
      try {
        pumpEvents_();
      } catch (...) {
        lock.lock();
        giveUp();
        throw;
      }
      lock.lock();
    }
  }
  if (pending->result != SCARD_S_SUCCESS) {
    failureReason_ = reason(pending->result);
    return false;
  }
  lock.unlock();
  connection_ = std::move(pending);
  return true;
}

std::string PcscTransport::Exchange(Block& block) {
  const std::vector<std::uint8_t> command = informationField(block);
  std::vector<std::uint8_t> answer = transmit(command);
  if (answer.size() == 2 && answer[0] == kSw1WrongLength) {
    answer = transmit(withLe(command, answer[1]));
  }
  // Each GET RESPONSE brings the next part; the last part's status word ends the answer.
  std::vector<std::uint8_t> data;
  for (int round = 0;
       round < kMaxResponseParts && answer.size() >= 2 && answer[answer.size() - 2] == kSw1MoreData;
       ++round) {
    data.insert(data.end(), answer.begin(), answer.end() - 2);
    answer = transmit({0x00, 0xC0, 0x00, 0x00, answer.back()});
  }
  data.insert(data.end(), answer.begin(), answer.end());
  const auto pcb = static_cast<std::uint8_t>(ownNs_ << 6);
  ownNs_ ^= 1;
  return AnswerBlockText(pcb, data);
}

std::vector<std::uint8_t> PcscTransport::transmit(const std::vector<std::uint8_t>& apdu) {
  std::vector<std::uint8_t> answer(MAX_BUFFER_SIZE_EXTENDED);
  DWORD length = answer.size();
  if (!connection_) {
    throw CardLost(reason(SCARD_E_INVALID_HANDLE));
  }
  throwIfPastReadBound();
  const SCARD_IO_REQUEST* pci =
      connection_->protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
  if (LONG rv = SCardTransmit(connection_->card, pci, apdu.data(), apdu.size(), nullptr,
                              answer.data(), &length);
      rv != SCARD_S_SUCCESS) {
    throw CardLost(reason(rv));
  }
  // Every response APDU ends with a status word. Less is no answer at all: vsmartcard's
  // virtual reader reports a card that went away so, with success and nothing in it.
  if (length < 2) {
    throw CardLost(reason(SCARD_W_UNRESPONSIVE_CARD));
  }
  throwIfPastReadBound();
  answer.resize(length);
  return answer;
}

void PcscTransport::LimitRead(std::chrono::seconds bound) {
  readBound_ = ReadBound{bound, std::chrono::steady_clock::now() + bound};
}

void PcscTransport::throwIfPastReadBound() const {
  if (readBound_ && std::chrono::steady_clock::now() > readBound_->deadline) {
    throw ReadTooLong(readBound_->bound);
  }
}

std::string PcscTransport::reason(long code) const {
  return "PC/SC reader \"" + readerName_ + "\": " + describe(code);
}

void PcscTransport::EndSession() {
  if (connection_) {
    connection_->release();
    connection_.reset();
  }
}

}  // namespace borvista
