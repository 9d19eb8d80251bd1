// SPDX-License-Identifier: GPL-2.0-or-later
#include "PcscTransport.h"

#include <PCSC/winscard.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "PcscErrors.h"
#include "PcscReaders.h"

namespace borvista {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// How long a read waits for its connection: another program's transaction on the card
// holds it up for as long as it lasts, a card being reset for some tens of milliseconds.
// A card powered up at the connect is well within it.
constexpr auto kConnectPatience = 1500ms;
// A connect refused while the card is reset is tried again after this pause.
constexpr auto kResetRetryPause = 20ms;
// How long the end of a session (end of transaction, disconnect) is waited for.
constexpr auto kReleasePatience = 1000ms;
// The window's events are processed this often while a call is waited for.
constexpr auto kPumpInterval = 10ms;

// pcscd refuses a connect while it resets the card for another program's disconnect
// (sharing violation), and a transaction on a handle whose card was reset since the connect.
bool resetUnderWay(LONG code) {
  return code == SCARD_E_SHARING_VIOLATION || code == SCARD_W_RESET_CARD;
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

bool PcscServiceRuns() {
  return withContext<bool>([](SCARDCONTEXT) { return true; });
}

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

// A session's connection to the card (context, card handle, transaction) and the thread
// that makes every pcsc-lite call on it, one call at a time. The thread owns the
// connection: once abandoned it releases it, as soon as the call it is in (if any) is over,
// and ends.
class PcscConnection {
 public:
  using Call = std::function<void(PcscConnection&)>;

  // A connection with nothing in it yet, its thread waiting for the first call.
  static std::shared_ptr<PcscConnection> Start() {
    auto connection = std::make_shared<PcscConnection>();
    std::thread([connection] { connection->serve(); }).detach();
    return connection;
  }

  // Hands `call` to the thread; the previous one must be over.
  void post(Call call) {
    {
      const std::lock_guard lock(mutex_);
      call_ = std::move(call);
      idle_ = false;
    }
    wake_.notify_one();
  }
  // Waits at most `patience` for the posted call to be over; whether it is.
  bool waitIdle(SteadyClock::duration patience) {
    std::unique_lock lock(mutex_);
    return finished_.wait_for(lock, patience, [this] { return idle_; });
  }
  // Leaves the connection to its thread. `cancel`: a call may be blocked in pcsc-lite, and
  // is asked to return (SCardCancel; pcsc-lite honours it in the calls that wait for a
  // state change, and the thread still releases once any other call returns).
  void abandon(bool cancel) {
    {
      const std::lock_guard lock(mutex_);
      abandoned_ = true;
    }
    wake_.notify_one();
    if (const SCARDCONTEXT context = context_.load(); cancel && context != 0) {
      SCardCancel(context);
    }
  }

  // The calls, made on the connection's thread.

  // Context, connection and transaction; a reset under way is waited out until `deadline`.
  LONG connect(const std::string& reader, SteadyClock::time_point deadline) {
    SCARDCONTEXT context = 0;
    LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (result != SCARD_S_SUCCESS) {
      return result;
    }
    context_ = context;
    for (;;) {
      result = SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED,
                            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_, &protocol_);
      haveCard_ = result == SCARD_S_SUCCESS;
      if (haveCard_) {
        result = SCardBeginTransaction(card_);
        inTransaction_ = result == SCARD_S_SUCCESS;
        if (inTransaction_) {
          readAnswerToReset();
          return result;
        }
        SCardDisconnect(card_, SCARD_LEAVE_CARD);
        haveCard_ = false;
      }
      if (!resetUnderWay(result) || SteadyClock::now() + kResetRetryPause >= deadline) {
        return result;
      }
      std::this_thread::sleep_for(kResetRetryPause);
    }
  }

  // The card's answer to reset as pcscd holds it; empty when it cannot say.
  const std::string& answerToReset() const { return atr_; }

  LONG transmit(const Apdu& command, Apdu& answer) const {
    answer.resize(MAX_BUFFER_SIZE_EXTENDED);
    DWORD length = answer.size();
    const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    const LONG result =
        SCardTransmit(card_, pci, command.data(), command.size(), nullptr, answer.data(), &length);
    answer.resize(result == SCARD_S_SUCCESS ? length : 0);
    return result;
  }

  // Ends the transaction and disconnects leaving the card as it is, then frees the context.
  void release() {
    if (inTransaction_) {
      SCardEndTransaction(card_, SCARD_LEAVE_CARD);
      inTransaction_ = false;
    }
    if (haveCard_) {
      SCardDisconnect(card_, SCARD_LEAVE_CARD);
      haveCard_ = false;
    }
    if (const SCARDCONTEXT context = context_.exchange(0); context != 0) {
      SCardReleaseContext(context);
    }
  }

 private:
  void readAnswerToReset() {
    BYTE atr[MAX_ATR_SIZE];
    DWORD atrLength = sizeof atr;
    DWORD state = 0;
    DWORD protocol = 0;
    DWORD nameLength = 0;
    atr_.clear();
    // SCARD_AUTOALLOCATE is not asked for: the reader's name is not wanted here.
    if (SCardStatus(card_, nullptr, &nameLength, &state, &protocol, atr, &atrLength) ==
        SCARD_S_SUCCESS) {
      atr_.assign(reinterpret_cast<const char*>(atr), atrLength);
    }
  }

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return abandoned_ || call_; });
      if (abandoned_) {
        lock.unlock();
        release();
        return;
      }
      const Call call = std::exchange(call_, nullptr);
      lock.unlock();
      call(*this);
      lock.lock();
      idle_ = true;
      finished_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;      // a call posted, or the connection abandoned
  std::condition_variable finished_;  // the posted call is over
  Call call_;
  bool idle_ = true;
  bool abandoned_ = false;

  // Written by the thread's calls only; the context is read by abandon() as well.
  std::atomic<SCARDCONTEXT> context_{0};
  SCARDHANDLE card_ = 0;
  DWORD protocol_ = 0;
  bool haveCard_ = false;
  bool inTransaction_ = false;
  std::string atr_;
};

PcscTransport::PcscTransport(std::string readerName, std::function<void()> pumpEvents,
                             std::chrono::milliseconds exchangeBound)
    : readerName_(std::move(readerName)),
      pumpEvents_(std::move(pumpEvents)),
      exchangeBound_(exchangeBound) {}

PcscTransport::~PcscTransport() { EndSession(); }

bool PcscTransport::StartSession() {
  EndSession();
  failureReason_.clear();
  answerToReset_.clear();
  restartNumbering();
  connection_ = PcscConnection::Start();
  const auto deadline = SteadyClock::now() + kConnectPatience;
  auto result = std::make_shared<LONG>(SCARD_S_SUCCESS);
  if (!await([result, reader = readerName_,
              deadline](PcscConnection& c) { *result = c.connect(reader, deadline); },
             deadline)) {
    failureReason_ = reason(SCARD_E_SHARING_VIOLATION);
    return false;
  }
  if (*result != SCARD_S_SUCCESS) {
    EndSession();
    failureReason_ = reason(*result);
    return false;
  }
  // Read on the connection's thread in the connect above; that call is over.
  answerToReset_ = connection_->answerToReset();
  return true;
}

Apdu PcscTransport::transmitApdu(const Apdu& command) {
  if (!connection_) {
    throw CardLost(reason(SCARD_E_INVALID_HANDLE));
  }
  struct Transmission {
    Apdu command;
    Apdu answer;
    LONG result = SCARD_S_SUCCESS;
  };
  throwIfPastReadBound();
  auto t = std::make_shared<Transmission>(Transmission{command, {}});
  const auto answerDue = SteadyClock::now() + exchangeBound_;
  const bool readDueFirst = readBound_ && readBound_->deadline < answerDue;
  if (!await([t](PcscConnection& c) { t->result = c.transmit(t->command, t->answer); },
             readDueFirst ? readBound_->deadline : answerDue)) {
    throwIfPastReadBound();
    throw CardLost(reason(SCARD_W_UNRESPONSIVE_CARD));
  }
  if (t->result != SCARD_S_SUCCESS) {
    throw CardLost(reason(t->result));
  }
  // Every response APDU ends with a status word. Less is no answer at all: vsmartcard's
  // virtual reader reports a card that went away so, with success and nothing in it.
  if (t->answer.size() < 2) {
    throw CardLost(reason(SCARD_W_UNRESPONSIVE_CARD));
  }
  throwIfPastReadBound();
  return std::move(t->answer);
}

void PcscTransport::LimitRead(std::chrono::seconds bound) {
  readBound_ = ReadBound{bound, SteadyClock::now() + bound};
}

void PcscTransport::throwIfPastReadBound() const {
  if (readBound_ && SteadyClock::now() >= readBound_->deadline) {
    throw ReadTooLong(readBound_->bound);
  }
}

bool PcscTransport::await(std::function<void(PcscConnection&)> call,
                          SteadyClock::time_point deadline) {
  connection_->post(std::move(call));
  try {
    for (;;) {
      const auto left = std::max<SteadyClock::duration>(deadline - SteadyClock::now(),
                                                        SteadyClock::duration::zero());
      if (connection_->waitIdle(std::min<SteadyClock::duration>(left, kPumpInterval))) {
        return true;
      }
      if (SteadyClock::now() >= deadline) {
        giveUp();
        return false;
      }
      if (pumpEvents_) {
        pumpEvents_();
      }
    }
  } catch (...) {
    giveUp();
    throw;
  }
}

void PcscTransport::giveUp() {
  connection_->abandon(true);
  connection_.reset();
}

std::string PcscTransport::reason(long code) const {
  return "PC/SC reader \"" + readerName_ + "\": " + DescribePcscError(code);
}

void PcscTransport::EndSession() {
  if (!connection_) {
    return;
  }
  try {
    if (await([](PcscConnection& c) { c.release(); }, SteadyClock::now() + kReleasePatience)) {
      connection_->abandon(false);
      connection_.reset();
    }
  } catch (...) {
    // The program is ending: the connection's thread releases the card on its own.
  }
}

}  // namespace borvista
