// SPDX-License-Identifier: GPL-2.0-or-later
#include "PcscTransport.h"

#include <PCSC/winscard.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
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
// Why a connect waits behind the last read's command that the card never answered.
constexpr std::string_view kStillBusy =
    "the card is still busy with the last command: take it out and put it in again";
// A connect refused while the card is reset is tried again after this pause.
constexpr auto kResetRetryPause = 20ms;
// A command unanswered for this long may be one the card never answers.
constexpr auto kSlowAnswer = 1000ms;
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

// A context of pcscd's, established at its first use and released when the last holder lets
// go: a read's calls share one, and a call given up on keeps it until pcsc-lite returns.
class PcscContext {
 public:
  PcscContext() = default;
  ~PcscContext() {
    if (result_ == SCARD_S_SUCCESS) {
      SCardReleaseContext(handle_);
    }
  }
  PcscContext(const PcscContext&) = delete;
  PcscContext& operator=(const PcscContext&) = delete;

  // The result of establishing it; SCARD_S_SUCCESS and `handle` set when pcscd answered.
  LONG establish(SCARDCONTEXT& handle) {
    const std::lock_guard lock(mutex_);
    if (!tried_) {
      tried_ = true;
      result_ = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &handle_);
    }
    handle = handle_;
    return result_;
  }
  // The context for SCardCancel from another thread; 0 before it is established.
  SCARDCONTEXT established() {
    const std::lock_guard lock(mutex_);
    return result_ == SCARD_S_SUCCESS ? handle_ : 0;
  }

 private:
  std::mutex mutex_;
  bool tried_ = false;
  LONG result_ = SCARD_E_NO_SERVICE;
  SCARDCONTEXT handle_ = 0;
};

// The context this thread's calls share while SharePcscContext's object lives.
thread_local std::weak_ptr<PcscContext> sharedContext;

// The shared context, else one for this call alone.
std::shared_ptr<PcscContext> contextOfThisThread() {
  if (std::shared_ptr<PcscContext> shared = sharedContext.lock()) {
    return shared;
  }
  return std::make_shared<PcscContext>();
}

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

// `ask` on this thread's context of pcscd's; `T{}` when pcscd cannot be reached.
template <typename T>
T withContext(const std::function<T(SCARDCONTEXT)>& ask) {
  const std::shared_ptr<PcscContext> context = contextOfThisThread();
  SCARDCONTEXT handle = 0;
  if (context->establish(handle) != SCARD_S_SUCCESS) {
    return {};
  }
  return ask(handle);
}

// pcscd's count of the card events of `reader` (insertions and removals: the high word of
// its event state); -1 when pcscd does not say.
long eventCount(SCARDCONTEXT context, const std::string& reader) {
  SCARD_READERSTATE state{};
  state.szReader = reader.c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  const LONG rv = SCardGetStatusChange(context, 0, &state, 1);
  return rv == SCARD_S_SUCCESS || rv == SCARD_E_TIMEOUT
             ? static_cast<long>(state.dwEventState >> 16)
             : -1;
}

// The readers whose card was left in the middle of a command that pcsc-lite had not
// returned from, each with its event count then: until the card is taken out (the count
// moves on), the reader's driver may still be waiting for it, and a connect waits behind
// it. Kept in the user's runtime folder as well, so that the next run knows it too.
class StalledReaders {
 public:
  static StalledReaders& instance() {
    static StalledReaders notes;
    return notes;
  }
  void note(const std::string& reader, long events) {
    const std::lock_guard lock(mutex_);
    load();
    if (events >= 0) {
      counts_[reader] = events;
    }
    save();
  }
  void clear(const std::string& reader) {
    const std::lock_guard lock(mutex_);
    load();
    if (counts_.erase(reader) != 0) {
      save();
    }
  }
  // Whether the reader's card is still the one left in the middle of a command.
  bool stillStalled(const std::string& reader, long events) {
    const std::lock_guard lock(mutex_);
    load();
    const auto at = counts_.find(reader);
    return events >= 0 && at != counts_.end() && at->second == events;
  }

 private:
  static std::string path() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && runtime[0] == '/' ? std::string(runtime) + "/borvista-stalled"
                                                   : std::string();
  }
  // One line a reader: its event count, a tab, its name.
  void load() {
    if (path().empty()) {
      return;
    }
    counts_.clear();
    std::ifstream in(path());
    for (std::string line; std::getline(in, line);) {
      const std::size_t tab = line.find('\t');
      // A count pcscd gives fits in 16 bits; anything else in the file is not ours.
      if (tab != std::string::npos && tab > 0 && tab <= 5 &&
          line.find_first_not_of("0123456789") == tab) {
        counts_[line.substr(tab + 1)] = std::stol(line.substr(0, tab));
      }
    }
  }
  void save() const {
    if (path().empty()) {
      return;
    }
    if (counts_.empty()) {
      std::remove(path().c_str());
      return;
    }
    std::ofstream out(path(), std::ios::trunc);
    for (const auto& [reader, events] : counts_) {
      out << events << '\t' << reader << '\n';
    }
  }

  std::mutex mutex_;
  std::map<std::string, long> counts_;
};

}  // namespace

std::shared_ptr<void> SharePcscContext() {
  std::shared_ptr<PcscContext> context = sharedContext.lock();
  if (!context) {
    context = std::make_shared<PcscContext>();
    sharedContext = context;
  }
  return context;
}

namespace {
// What pcscd answered PcscServiceRuns last: its refusal tells the user something else to do
// than its absence.
std::atomic<long> lastServiceAnswer{SCARD_E_NO_SERVICE};
}  // namespace

bool PcscServiceRuns() {
  SCARDCONTEXT handle = 0;
  const long result = EstablishResult(contextOfThisThread()->establish(handle));
  lastServiceAnswer = result;
  return result == SCARD_S_SUCCESS;
}

std::string NoPcscServiceReason() {
  return lastServiceAnswer == SCARD_W_SECURITY_VIOLATION ? PcscRefusalReason()
                                                         : kNoPcscServiceReason;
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
    std::shared_ptr<PcscContext> context;
    {
      const std::lock_guard lock(mutex_);
      abandoned_ = true;
      context = context_;
    }
    wake_.notify_one();
    if (const SCARDCONTEXT handle = context ? context->established() : 0; cancel && handle != 0) {
      SCardCancel(handle);
    }
  }

  // The reader's event count as the connect found it (eventCount); -1 before.
  long eventsAtConnect() const { return eventsAtConnect_; }

  // The calls, made on the connection's thread.

  // Connection and transaction on `context`; a reset under way is waited out until
  // `deadline`.
  LONG connect(std::shared_ptr<PcscContext> context, const std::string& reader,
               SteadyClock::time_point deadline) {
    {
      const std::lock_guard lock(mutex_);
      context_ = context;
    }
    SCARDCONTEXT handle = 0;
    LONG result = context->establish(handle);
    if (result != SCARD_S_SUCCESS) {
      return EstablishResult(result);
    }
    // Before the connect, which waits behind a command the reader is still busy with.
    eventsAtConnect_ = eventCount(handle, reader);
    for (;;) {
      result = SCardConnect(handle, reader.c_str(), SCARD_SHARE_SHARED,
                            SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_, &protocol_);
      haveCard_ = result == SCARD_S_SUCCESS;
      if (haveCard_) {
        noteAnswerToReset();
        result = SCardBeginTransaction(card_);
        inTransaction_ = result == SCARD_S_SUCCESS;
        if (inTransaction_) {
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

  LONG transmit(const Apdu& command, Apdu& answer) const {
    answer.resize(MAX_BUFFER_SIZE_EXTENDED);
    DWORD length = answer.size();
    const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    const LONG result =
        SCardTransmit(card_, pci, command.data(), command.size(), nullptr, answer.data(), &length);
    answer.resize(result == SCARD_S_SUCCESS ? length : 0);
    return result;
  }

  // The card's answer to reset as the reader got it (a contactless reader's own, built from
  // the card's historical bytes); empty when pcscd does not say.
  const std::vector<std::uint8_t>& answerToReset() const { return answerToReset_; }

  // Ends the transaction and disconnects leaving the card as it is, then lets go of the
  // context (released with its last holder).
  void release() {
    if (inTransaction_) {
      SCardEndTransaction(card_, SCARD_LEAVE_CARD);
      inTransaction_ = false;
    }
    if (haveCard_) {
      SCardDisconnect(card_, SCARD_LEAVE_CARD);
      haveCard_ = false;
    }
    const std::lock_guard lock(mutex_);
    context_.reset();
  }

 private:
  void noteAnswerToReset() {
    std::uint8_t atr[MAX_ATR_SIZE];
    DWORD atrLength = sizeof atr;
    DWORD state = 0;
    DWORD protocol = 0;
    DWORD nameLength = 0;
    const bool known = SCardStatus(card_, nullptr, &nameLength, &state, &protocol, atr,
                                   &atrLength) == SCARD_S_SUCCESS &&
                       atrLength <= sizeof atr;
    answerToReset_.assign(atr, atr + (known ? atrLength : 0));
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

  // Set by the thread's calls; the context is read by abandon() as well, under the mutex.
  std::shared_ptr<PcscContext> context_;
  std::atomic<long> eventsAtConnect_{-1};
  SCARDHANDLE card_ = 0;
  DWORD protocol_ = 0;
  std::vector<std::uint8_t> answerToReset_;
  bool haveCard_ = false;
  bool inTransaction_ = false;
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
  const std::shared_ptr<PcscConnection> connection = connection_;
  const auto deadline = SteadyClock::now() + kConnectPatience;
  auto result = std::make_shared<LONG>(SCARD_S_SUCCESS);
  // The session's thread alone uses the context from here: a call of this thread meanwhile
  // (the window's Setup menu opened during the read) would wait behind a transmit on it.
  std::shared_ptr<PcscContext> context = contextOfThisThread();
  if (sharedContext.lock() == context) {
    sharedContext.reset();
  }
  if (!await([result, context = std::move(context), reader = readerName_,
              deadline](PcscConnection& c) { *result = c.connect(context, reader, deadline); },
             deadline)) {
    // The connect waits behind another program's hold on the card, or behind a command the
    // reader's driver still waits for the card to answer.
    failureReason_ =
        StalledReaders::instance().stillStalled(readerName_, connection->eventsAtConnect())
            ? reason(kStillBusy)
            : reason(SCARD_E_SHARING_VIOLATION);
    return false;
  }
  if (*result != SCARD_S_SUCCESS) {
    EndSession();
    failureReason_ = reason(*result);
    return false;
  }
  eventsAtConnect_ = connection->eventsAtConnect();
  StalledReaders::instance().clear(readerName_);
  // The call is over: the connection's thread touches it no more until the next call.
  answerToReset_ = connection->answerToReset();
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
  // A command the card has not answered for a while is noted, so that a read after this
  // one, in this run or the next, knows why its connect waits (the program may end meanwhile).
  bool noted = false;
  const auto note = [this, &noted] {
    StalledReaders::instance().note(readerName_, eventsAtConnect_);
    noted = true;
  };
  if (!await([t](PcscConnection& c) { t->result = c.transmit(t->command, t->answer); },
             readDueFirst ? readBound_->deadline : answerDue, note)) {
    note();
    throwIfPastReadBound();
    throw CardLost(reason(SCARD_W_UNRESPONSIVE_CARD));
  }
  if (noted) {
    StalledReaders::instance().clear(readerName_);
  }
  if (t->result == SCARD_E_NO_SERVICE || t->result == SCARD_F_COMM_ERROR) {
    throw CardLost(reason(SCARD_E_SERVICE_STOPPED));  // it answered the connect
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
                          SteadyClock::time_point deadline, const std::function<void()>& slow) {
  connection_->post(std::move(call));
  const auto slowFrom = SteadyClock::now() + kSlowAnswer;
  bool toldSlow = !slow;
  try {
    for (;;) {
      if (!toldSlow && SteadyClock::now() >= slowFrom) {
        toldSlow = true;
        slow();
      }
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

std::string PcscTransport::reason(long code) const { return reason(DescribePcscError(code)); }

std::string PcscTransport::reason(std::string_view what) const {
  return "PC/SC reader \"" + readerName_ + "\": " + std::string(what);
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
