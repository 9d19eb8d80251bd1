// SPDX-License-Identifier: GPL-2.0-or-later
// borvista-sim: the real windows of Borvista with the simulated reader in place of the
// serial port and the port-access library. A demo without hardware, and a recorder of
// whole reads for tests and benchmarks.
#include <sys/resource.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "CardImage.h"
#include "CommandLine.h"
#include "Form1.h"
#include "AqBankingBanks.h"
#include "Layout.h"
#include "PtyLine.h"
#include "QtTranslation.h"
#include "SafeText.h"
#include "SimReader.h"
#include "Style.h"
#include "SystemClock.h"
#include "TraceFile.h"
#include "TraceReplay.h"
#include "VirtualClock.h"
#include "XlsxReport.h"

using namespace borvista;

namespace {

// Reads the command line, loads card images or traces, and runs one of several modes on them. A
// single printed read and the pseudo-terminal player finish without Qt's application object; the
// layout dump, the action dump and the visible window need it. In the last two, a Simulated object
// hands its serial port to Form1 and keeps a plain pointer to it, through which the clock learns
// of the next event and the actions reach the card. The dump normally runs on the virtual clock,
// the window on the system clock. Bad arguments and files that do not load end in fail() with this
// exit status.
constexpr int kUsageError = 2;

// Printed at the head of --help, and also the message of fail() when no card file is given.
constexpr char kUsage[] =
    "usage: borvista-sim CARD.json... [--do ACTIONS] [--dump] [--realtime] [--layout] "
    "[--time-startup] [--help] | CARD.json --read [--format text|json|csv|csv-de | --format xlsx "
    "--output FILE] [--trace FILE [--trace-unmasked]] | CARD.json --serve-pty [--chunk N] "
    "[--burst-ms MS]  (a TRACE.json in place of CARD.json replays it)";

// The actions named here are also listed in splitActions(), in its table and in its error message;
// a new action has to go into all of them and into runActions().
constexpr char kHelp[] = R"(
Borvista's windows with a simulated passive reader and card in place of the serial port.

  CARD.json        card image in the reader; further ones are put in by the action "next"
  TRACE.json       in place of the card images: a trace that borvista --trace wrote,
                   replayed as it was recorded; each of its reads is a card for "next"
  --do ACTIONS     comma-separated menu actions, run in order once the window is up:
                   read, com1, com2, info, eject, insert, next
  --dump           run the actions without a display and print one JSON object per read
                   (title, menu state, boxes, grids, traffic, times), then end; the
                   simulated line runs on a virtual clock, so a read takes milliseconds
  --realtime       with --dump: the line runs in real time (for measuring a read)
  --layout         print both windows' layout in twips as JSON, then end (no card needed)
  --time-startup   show the window, print {"startupMs": N}, the time from the process's
                   start (to the kernel's 10 ms tick) to the window's first paint, then end
  --read           one read on the virtual clock, printed as `borvista --read` prints it
                   (no display needed)
  --format FORMAT  with --read: text (default), json, csv or csv-de; xlsx with --output
  --output FILE    with --format xlsx: the spreadsheet file to write
  --trace FILE     with --read on a card image: write the read's trace, as borvista does
  --trace-unmasked with --trace: keep the card's number, account and bank codes in it
  --serve-pty      play the reader with the card in real time on a new pseudo-terminal:
                   print its device, answer a program that reads the card there (borvista
                   --read --device DEVICE) until standard input ends, then print what
                   crossed the line as JSON (chunks written, characters, elapsed time)
  --chunk N        with --serve-pty: the reader's UART hands characters on N at a time, the
                   rest once the line is quiet (8: a 16550A's receive trigger)
  --burst-ms MS    with --serve-pty: hand on what came within MS ms of the first character
                   held (a USB adapter's latency timer), or a full chunk
  --help           this text

Without --dump or --layout the window needs a display (DISPLAY or WAYLAND_DISPLAY).
)";

// Filled by parse() and constant from then on. After parse() has returned, readFormat holds a
// value exactly when --read was given.
struct Options {
  std::vector<std::string> cards;
  std::vector<std::string> actions;
  bool dump = false;
  bool realtime = false;
  bool layout = false;
  bool timeStartup = false;
  bool servePty = false;
  int chunk = 1;
  int burstMs = 0;
  std::optional<OutputFormat> readFormat;  // --read: one read printed, no window
  std::string output;                      // --output: the file of --format xlsx
  TraceRequest trace;                      // --read --trace FILE
};

// Being noreturn, it lets callers go on as if the checked condition held, for example using an
// optional right after testing it. std::exit() does not unwind the stack, so the callers' local
// objects are not destroyed.
[[noreturn]] void fail(const std::string& problem) {
  std::cerr << "borvista-sim: " << VisibleControls(problem) << "\n";
  std::exit(kUsageError);
}

// Splits at commas and accepts only known names, so runActions() need not handle others. For
// "read,next" the first comma is at 4 and gives "read"; start becomes 5, the missing comma is
// clamped to the length 9 and gives "next"; start becomes 10 and the loop ends.
std::vector<std::string> splitActions(const std::string& list) {
  static const std::vector<std::string> known = {"read",  "com1",   "com2", "info",
                                                 "eject", "insert", "next"};
  std::vector<std::string> actions;
  std::size_t start = 0;
  // With <= rather than <, the empty piece of an empty list or after a trailing comma is still
  // looked at, and is refused as an unknown action.
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const std::string action = list.substr(start, comma - start);
    if (std::find(known.begin(), known.end(), action) == known.end()) {
      fail("unknown action \"" + action +
           "\" (known: read, com1, com2, info, eject, insert, next)");
    }
    actions.push_back(action);
    start = comma + 1;
  }
  return actions;
}

// The loop only collects; rules that involve several options are checked after it, so the order of
// options does not matter. Given twice, an option's later value replaces the earlier one, while
// card files add up.
Options parse(int argc, char* argv[]) {
  Options options;
  bool read = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--do") {
      if (i + 1 >= argc) {
        fail("--do needs a list of actions");
      }
      // The ++i takes the next argument as the value whatever it looks like, even when it starts
      // with a dash. The other options with a value do the same.
      options.actions = splitActions(argv[++i]);
    } else if (arg == "--dump") {
      options.dump = true;
    } else if (arg == "--realtime") {
      options.realtime = true;
    } else if (arg == "--layout") {
      options.layout = true;
    } else if (arg == "--time-startup") {
      options.timeStartup = true;
    } else if (arg == "--serve-pty") {
      options.servePty = true;
    } else if (arg == "--chunk" || arg == "--burst-ms") {
      // The accepted range is 1 to 4096 for --chunk and 0 to 4096 for --burst-ms, where 0, also
      // the default, means no burst.
      const int value = i + 1 < argc ? std::atoi(argv[++i]) : 0;
      if (value < (arg == "--chunk" ? 1 : 0) || value > 4096) {
        fail(arg + " takes a whole number (--chunk from 1, --burst-ms from 0)");
      }
      (arg == "--chunk" ? options.chunk : options.burstMs) = value;
    } else if (arg == "--read") {
      read = true;
    } else if (arg == "--format") {
      const std::optional<OutputFormat> format = ParseOutputFormat(i + 1 < argc ? argv[++i] : "");
      if (!format) {
        fail("--format takes text, json, csv, csv-de or xlsx");
      }
      options.readFormat = format;
    } else if (arg == "--trace") {
      if (i + 1 >= argc) {
        fail("--trace needs a file");
      }
      options.trace.path = argv[++i];
    } else if (arg == "--trace-unmasked") {
      options.trace.unmasked = true;
    } else if (arg == "--output") {
      if (i + 1 >= argc) {
        fail("--output needs a file");
      }
      options.output = argv[++i];
    } else if (arg == "--help") {
      std::printf("%s\n%s", kUsage, kHelp);
      // Ends at once, so options after --help are not looked at, whereas a mistake before it has
      // already been reported.
      std::exit(0);
    } else if (arg.rfind("-", 0) == 0) {
      fail("unknown option \"" + arg + "\"");
    } else {
      options.cards.push_back(arg);
    }
  }
  // Tested before the default is filled in below; afterwards a format given by the user could not
  // be told from the default.
  if (options.readFormat && !read) {
    fail("--format goes with --read");
  }
  if ((!options.trace.path.empty() && !read) ||
      (options.trace.unmasked && options.trace.path.empty())) {
    fail("--trace FILE goes with --read, --trace-unmasked with --trace");
  }
  if (read) {
    // From here on a set readFormat stands for --read itself, and main() tests nothing else.
    options.readFormat = options.readFormat.value_or(OutputFormat::Text);
  }
  // Both or neither: the xlsx format and an output file must come together. An empty optional
  // equals no format, so --output without --read is caught too. With "--read --output f" the
  // format is Text, false differs from true, and the second message is chosen.
  if ((options.readFormat == OutputFormat::Xlsx) != !options.output.empty()) {
    fail(options.output.empty() ? "--format xlsx needs --output FILE"
                                : "--output goes with --read --format xlsx");
  }
  // The first file is in the reader from the start, so two files leave room for one "next". The
  // lower bound of 1 matters for --layout without any card: with 0 files the test would read 0 >=
  // 0 and refuse a command line that has no "next" at all.
  const auto nexts = std::count(options.actions.begin(), options.actions.end(), "next");
  if (nexts >= static_cast<long>(std::max<std::size_t>(options.cards.size(), 1))) {
    fail("\"next\": no further card file on the command line");
  }
  if (options.cards.empty() && !options.layout) {
    fail(kUsage);
  }
  // Checked here because QApplication, when it cannot reach a display, aborts the process by
  // itself. A QT_QPA_PLATFORM that is set is left to Qt, since it may name a platform that needs
  // no display.
  const bool windowShown =
      !options.dump && !options.layout && !options.readFormat && !options.servePty;
  if (windowShown && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
      qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    fail("no display to show the window on (DISPLAY is not set); use --dump to run without one");
  }
  return options;
}

// The card images of the command line, or the reads of its traces in order.
struct Cards {
  // loadCards() fills either the images or the reads, not both; the rest of the program tells a
  // replay from a card by images being empty.
  std::vector<sim::CardImage> images;
  std::vector<TracedRead> reads;
  std::string readerKind;  // of the traces: "com", "serial" or "pcsc"
  std::string readerName;
  std::size_t count() const { return images.empty() ? reads.size() : images.size(); }
};

// Judges by content, not by file name, from at most kCardImageLimit bytes. A file that cannot be
// opened counts as no trace and so goes to loadCardImage().
bool isTrace(const std::string& path) {
  QFile file(QString::fromStdString(path));
  return file.open(QIODevice::ReadOnly) && LooksLikeTrace(file.read(sim::kCardImageLimit));
}

// The first file decides for all: if it is a trace, each further file is loaded as a trace,
// otherwise as a card image. A file that does not load ends the program, so a partly filled result
// is not returned.
Cards loadCards(const std::vector<std::string>& paths) {
  Cards cards;
  const bool traces = !paths.empty() && isTrace(paths.front());
  for (const std::string& path : paths) {
    try {
      if (!traces) {
        cards.images.push_back(sim::loadCardImage(path));
        continue;
      }
      ReadTrace trace = LoadTrace(path);
      // Nothing to compare with on the first trace. "com" and "serial" may be mixed, since both
      // play on the serial port; only PC/SC keeps apart.
      if (!cards.readerKind.empty() &&
          (trace.readerKind == "pcsc") != (cards.readerKind == "pcsc")) {
        fail(path + ": a PC/SC trace and a serial one cannot play in one run");
      }
      cards.readerKind = trace.readerKind;
      cards.readerName = cards.readerName.empty() ? trace.readerName : cards.readerName;
      // The files' reads are strung together: with two reads in the first trace and one in the
      // second, the indexes are 0 and 1, then 2.
      for (TracedRead& read : trace.reads) {
        cards.reads.push_back(std::move(read));
      }
    } catch (const sim::CardImageError& e) {
      fail(path + ": " + e.what());
    } catch (const TraceError& e) {
      fail(path + ": " + e.what());
    }
  }
  return cards;
}

// The port number that a traced serial read opened first (1 when none).
int tracedPort(const TracedRead& read) {
  for (const TraceEvent& e : read.events) {
    if (e.kind == TraceEvent::Kind::Open) {
      return e.number;
    }
  }
  return 1;
}

// What the tool drives of the simulated reader, a card image's or a trace's.
class Simulated {
 public:
  // Makes one of the two ports, with the first card or read in it. The cards are held by reference
  // and must outlive this object. A PC/SC trace gets a ReplayPort too: main() does not hand it to
  // the window, but it still answers for events, status and traffic.
  Simulated(Clock& clock, Cards& cards) : cards_(cards) {
    if (cards.images.empty()) {
      replay_ = std::make_unique<sim::ReplayPort>(clock, cards.reads.front());
    } else {
      reader_ = std::make_unique<sim::SimReader>(clock, cards.images.front());
    }
  }

  bool pcsc() const { return cards_.readerKind == "pcsc"; }
  // The serial component to hand to the window (nothing when it is taken already).
  std::unique_ptr<MSComm> port() {
    // A unique_ptr that was moved from is null, so a second call falls through to reader_, which
    // is null as well in a replay.
    if (replay_) {
      return std::move(replay_);
    }
    return std::move(reader_);
  }
  // Kept before port() hands it on.
  void keep() {
    // Moving a unique_ptr changes the owner but not the object's address, so these pointers stay
    // good for as long as the window keeps the port. Taken after port(), they would both be null.
    replayPort_ = replay_.get();
    simPort_ = reader_.get();
  }
  // Dereferences simPort_ when there is no replay, so keep() must have run before the first call;
  // the same holds for statusRegister(), traffic() and clearTraffic().
  Nanos nextEvent() { return replayPort_ ? replayPort_->nextEvent() : simPort_->nextEvent(); }
  std::optional<std::uint16_t> statusRegister(std::uint16_t address) {
    return replayPort_ ? replayPort_->statusRegister(address)
                       : std::optional(simPort_->statusRegister(address));
  }
  const sim::SimTraffic& traffic() const {
    return replayPort_ ? replayPort_->traffic() : simPort_->traffic();
  }
  void clearTraffic() { replayPort_ ? replayPort_->clearTraffic() : simPort_->clearTraffic(); }
  // Known only for a simulated card; for a replay the answer is false, and so is "portOpenAtEnd"
  // in its dump.
  bool isOpen() const { return simPort_ != nullptr && simPort_->isOpen(); }
  // A replay has no card to take out, so there eject() and insert() do nothing.
  void eject() {
    if (simPort_ != nullptr) {
      simPort_->eject();
    }
  }
  void insert() {
    if (simPort_ != nullptr) {
      simPort_->insert();
    }
  }
  // The index counts from 0 and is not checked here. The constructor has already loaded number 0,
  // so the first call passes 1.
  void next(std::size_t card) {
    if (simPort_ != nullptr) {
      simPort_->load(cards_.images[card]);
    } else if (replayPort_ != nullptr) {
      replayPort_->load(cards_.reads[card]);
    }
    nextPcscRead_ = card;
  }
  // A PC/SC trace's reader: the read played now.
  ReaderSources pcscSources() {
    // The name is copied into the callbacks, but the opener holds this object's address, so the
    // Simulated must outlive the window that receives the sources.
    ReaderSources sources;
    const std::string name = cards_.readerName;
    sources.listPcscReaders = [name] { return std::vector<std::string>{name}; };
    sources.pcscReaderStates = [name] { return std::vector<PcscReaderState>{{name, true}}; };
    sources.hasComPort = [](int) { return false; };
    // nextPcscRead_ is looked up when the reader is opened, not when the sources are made; that is
    // how a "next" takes effect at the following opening.
    sources.openPcscReader = [this](const std::string&, std::function<void()>) {
      return std::make_unique<sim::ReplayPcscTransport>(cards_.reads[nextPcscRead_]);
    };
    return sources;
  }

 private:
  Cards& cards_;
  std::unique_ptr<sim::SimReader> reader_;
  std::unique_ptr<sim::ReplayPort> replay_;
  // Not owned: both are null until keep(), which then sets one of them.
  sim::SimReader* simPort_ = nullptr;
  sim::ReplayPort* replayPort_ = nullptr;
  std::size_t nextPcscRead_ = 0;
};

// The system clock with the simulated line's events as wake-ups: the simulated port has no
// descriptor, so a pause ends by the time the next character has crossed the line.
class RealTimeSimClock : public SystemClock {
 public:
  RealTimeSimClock() : SystemClock(true) {}
  void setNextEvent(std::function<Nanos()> nextEvent) { nextEvent_ = std::move(nextEvent); }
  // The next event is asked for anew at each pause, because it moves with the line. With a
  // deadline 200 ms away and a character due in 12 ms the pause is cut to 12 ms; with no event
  // due, Nanos::max() leaves the deadline as it is.
  LineWake pause(Nanos deadline, int line, bool yielding) override {
    return SystemClock::pause(nextEvent_ ? std::min(deadline, nextEvent_()) : deadline, line,
                              yielding);
  }

 private:
  std::function<Nanos()> nextEvent_;
};

// User and system time of the whole process, all threads together, so only the difference of two
// calls says what a read cost. A timeval of 1 s and 250000 µs gives 1250.0.
double cpuMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Runs the actions in order through the windows' own menu commands; returns one dump
// object per read.
QJsonArray runActions(const Options& options, Form1& form1, Simulated& reader, Clock& clock) {
  QJsonArray reads;
  // Starts at 1 because card 0 has been in the reader since Simulated was built.
  std::size_t nextCard = 1;
  // The names must match the object names of Form1's actions. QAction::trigger() does nothing on a
  // disabled action, as a click on it would.
  const auto trigger = [&form1](const char* name) { form1.findChild<QAction*>(name)->trigger(); };
  for (const std::string& action : options.actions) {
    if (action == "read") {
      // Without this the dump would also hold the traffic of earlier reads.
      reader.clearTraffic();
      // Three measures run side by side: the program's clock, which may be virtual, real time and
      // CPU time. On the virtual clock, elapsedMs is the time the line would have taken, however
      // short realMs is.
      const Nanos start = clock.now();
      const auto realStart = std::chrono::steady_clock::now();
      const double cpuStart = cpuMilliseconds();
      trigger("mnuReadCard");
      ReadCosts costs;
      costs.cpuMs = cpuMilliseconds() - cpuStart;
      costs.realMs =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - realStart)
              .count();
      costs.elapsedMs = std::chrono::duration<double, std::milli>(clock.now() - start).count();
      // Dumped at once, before the next action can change the boxes, the grids or the traffic.
      reads.append(readDump(form1, reader.traffic(), reader.isOpen(), costs));
    } else if (action == "com1") {
      trigger("mnuCom1");
    } else if (action == "com2") {
      trigger("mnuCom2");
    } else if (action == "info") {
      trigger("mnuInfo");
    } else if (action == "eject") {
      reader.eject();
    } else if (action == "insert") {
      reader.insert();
    } else if (action == "next") {
      reader.next(nextCard++);
    }
  }
  return reads;
}

// One read of the card as `borvista --read` prints it (or as a spreadsheet file), on the
// virtual clock, without Qt; of the first traced read, replayed, when the cards are traces;
// traced itself on request.
int readAndPrint(Cards& cards, OutputFormat format, const std::string& output, TraceRequest trace) {
  // The clock gets an empty event pump, as this path runs before any QApplication exists. Only the
  // first card or read is used.
  sim::VirtualClock clock([] {});
  Waits waits(clock);
  ReaderState state;
  ReadRecord record;
  const AqBankingBanks banks;
  // Null without --trace, so each use below tests it or passes the plain pointer on. It stamps
  // with the virtual clock, which is declared earlier and therefore outlives it.
  const std::unique_ptr<TraceRecorder> recorder =
      trace.path.empty() ? nullptr
                         : std::make_unique<TraceRecorder>([&clock] { return clock.now(); });
  ReaderWiring wiring{
      state,
      waits,
      [&record](std::string_view word) { record.setBoxText(ValueBox::PurseBankCode, word); },
      {},
      nullptr,
      recorder.get()};
  // Before the transport, which stands on them.
  std::unique_ptr<sim::SimReader> simulated;
  std::unique_ptr<sim::ReplayPort> replayed;
  std::unique_ptr<CardTransport> transport;
  std::string label = cards.readerName;
  if (!cards.images.empty()) {
    simulated = std::make_unique<sim::SimReader>(clock, cards.images.front());
    sim::SimReader* reader = simulated.get();
    // Keeps the virtual clock from jumping past the moment the next character is due. The wiring
    // is completed in the lines below before OpenReader() receives it.
    clock.setNextEvent([reader] { return reader->nextEvent(); });
    wiring.inp = [reader](std::uint16_t address) { return reader->statusRegister(address); };
    wiring.comReader = reader;
    trace.reader = ComPortChoice(1);
    label = trace.reader.label;
    transport = OpenReader({}, ComPortChoice(1), wiring);
  } else if (cards.readerKind == "pcsc") {
    // Plays straight from the recorded read, with neither the serial wiring nor clock events.
    transport = std::make_unique<sim::ReplayPcscTransport>(cards.reads.front());
  } else {
    replayed = std::make_unique<sim::ReplayPort>(clock, cards.reads.front());
    sim::ReplayPort* port = replayed.get();
    clock.setNextEvent([port] { return port->nextEvent(); });
    wiring.inp = [port](std::uint16_t address) { return port->statusRegister(address); };
    wiring.comReader = port;
    // Opens the port number that the trace itself opened first, so that the replay asks for the
    // same port as the recording.
    transport = OpenReader({}, ComPortChoice(tracedPort(cards.reads.front())), wiring);
  }
  // ReadAndPrint() gets the recorder and the trace request along with everything else. The
  // spreadsheet path below has to start the recorder, read and save the trace by itself.
  if (format != OutputFormat::Xlsx) {
    return ReadAndPrint(*transport, record, format, "borvista-sim", label, banks, {},
                        recorder.get(), trace);
  }
  PurseReader purse(record);
  if (recorder) {
    recorder->beginRead();
  }
  purse.ReadCard(*transport);
  // The trace is saved before the spreadsheet is written, so it exists even if that fails. If the
  // trace cannot be saved, no spreadsheet is written.
  if (recorder && !SaveTrace(*recorder, trace, record, purse.failureReason(), "borvista-sim")) {
    return 1;
  }
  std::string whyNot;
  if (!WriteXlsx(MakeReport(purse, record, label, LocalTimeNow(), banks), output, whyNot)) {
    std::cerr << "borvista-sim: " << VisibleControls(whyNot) << "\n";
    return 1;
  }
  // The record's title tells how the read went: still kTitleReading gives 0, any other title 1.
  // The spreadsheet has been written in both cases.
  return record.title() == kTitleReading ? 0 : 1;
}

// Milliseconds since the process started, as the kernel counts it: its start time in clock
// ticks since boot (/proc/self/stat, field 22) against the boot-time clock.
double millisecondsSinceProcessStart() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Field 2, the command name, may hold blanks and parentheses: count from its closing one.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  // The text after the closing parenthesis and its blank starts at field 3. The loop swallows
  // fields 3 to 21, so the next extraction yields field 22.
  for (int i = 3; i < 22; ++i) {
    fields >> field;
  }
  unsigned long long startTicks = 0;
  fields >> startTicks;
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
  // CLOCK_BOOTTIME counts time spent suspended, as the kernel's start time does, so the two can be
  // subtracted. At 100 ticks a second, 12345 ticks are 123450 ms; with the clock at 123700 ms the
  // process is 250 ms old.
  return nowMs -
         static_cast<double>(startTicks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Prints the time from the process's start to the main window's first paint, then ends the
// program.
class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      // QString::number keeps the point whatever the locale: machines read this line.
      std::printf("{\"startupMs\": %s}\n",
                  QString::number(millisecondsSinceProcessStart(), 'f', 1).toUtf8().constData());
      std::fflush(stdout);
      // exit() only tells the event loop to stop and then returns here. Taking the filter off
      // keeps a further paint from printing a second line, and returning false lets the window
      // handle this paint as usual.
      QCoreApplication::exit(0);
      watched->removeEventFilter(this);
    }
    return false;
  }
};

void print(const QJsonDocument& document) {
  const QByteArray text = document.toJson(QJsonDocument::Indented);
  std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stdout);
}

}  // namespace

// The modes are tried in a fixed order, and the first one asked for wins: --read, --serve-pty,
// --layout, then --dump or the window.
int main(int argc, char* argv[]) {
  const Options options = parse(argc, argv);
  Cards cards = loadCards(options.cards);
  if (!options.trace.path.empty() && cards.images.empty()) {
    fail("--trace records the read of a card image, not of a trace");
  }
  if (options.readFormat) {
    // As borvista: past the file-size limit a write fails with its reason.
    std::signal(SIGXFSZ, SIG_IGN);
    return readAndPrint(cards, *options.readFormat, options.output, options.trace);
  }
  if (options.servePty) {
    if (cards.readerKind == "pcsc") {
      fail("a PC/SC trace plays on borvista-vicc, not on a serial line");
    }
    // Plays the first card or read only. Chunk and burst apply to a card image; a trace is
    // replayed in the pieces it holds.
    return cards.images.empty()
               ? sim::PlayOnPty(cards.reads.front())
               : sim::PlayOnPty(cards.images.front(), options.chunk,
                                std::chrono::milliseconds(options.burstMs));
  }
  // Must come before QApplication, which chooses its platform while it is being constructed. A
  // platform set by the user is kept.
  if ((options.dump || options.layout) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  installQtTranslation(app);
  installKeyboardStyle(app);
  // Closing a window does not by itself end the event loop; that takes an explicit exit, such as
  // the one in FirstPaint.
  QApplication::setQuitOnLastWindowClosed(false);

  if (options.layout) {
    print(QJsonDocument(layoutDump()));
    return 0;
  }

  // --realtime changes something only together with --dump, since the visible window runs in real
  // time anyway.
  const bool virtualTime = options.dump && !options.realtime;
  const auto pump = [] { QCoreApplication::processEvents(); };
  // Both clocks are built and one is chosen by reference; the cast gives both branches the common
  // type Clock&. Declared before the reader and the window, they outlive both.
  sim::VirtualClock virtualClock(pump);
  RealTimeSimClock systemClock;
  Clock& clock = virtualTime ? static_cast<Clock&>(virtualClock) : systemClock;
  Simulated reader(clock, cards);
  // Has to come before reader.port() below gives the port away, and before a clock asks for the
  // next event.
  reader.keep();
  virtualClock.setNextEvent([&reader] { return reader.nextEvent(); });
  systemClock.setNextEvent([&reader] { return reader.nextEvent(); });
  // The window is given the address of this object, so it is declared first and destroyed after
  // it.
  const AqBankingBanks banks;
  // A PC/SC trace plays through the window's reader menu: COM1 is missing, the one PC/SC
  // reader holds the card.
  Form1 form1(
      reader.pcsc() ? std::make_unique<sim::SimReader>(clock, sim::CardImage{}) : reader.port(),
      [&reader](std::uint16_t address) { return reader.statusRegister(address); }, clock,
      reader.pcsc() ? reader.pcscSources() : ReaderSources{}, &banks);

  if (options.dump) {
    // Runs without show() and without exec(); on the virtual clock, Qt's events are handled by the
    // pump given to it.
    print(QJsonDocument(runActions(options, form1, reader, clock)));
    return 0;
  }
  FirstPaint firstPaint;
  if (options.timeStartup) {
    // Installed before show(), so that the first paint cannot slip by.
    form1.installEventFilter(&firstPaint);
  }
  form1.show();
  // A zero timer fires only once exec() is running, so the actions find the window up and a
  // working event loop. The captured locals live until exec() returns; the returned dump is
  // dropped here.
  QTimer::singleShot(0, &form1, [&] { runActions(options, form1, reader, clock); });
  return QApplication::exec();
}
