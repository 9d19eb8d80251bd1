// SPDX-License-Identifier: GPL-2.0-or-later
#include "CommandLine.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "AqBankingBanks.h"
#include "Masking.h"
#include "OutputFile.h"
#include "PcscCardWatch.h"
#include "PurseReader.h"
#include "SafeText.h"
#include "SystemClock.h"
#include "TraceFile.h"
#include "XlsxReport.h"

namespace borvista {

namespace {

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string quotedList(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    list += (list.empty() ? "\"" : ", \"") + name + "\"";
  }
  return list.empty() ? "none found" : list;
}

struct Options {
  QCommandLineOption read{"read", "Read the card once and print what it holds."};
  QCommandLineOption watch{
      "watch", "Wait for cards in the PC/SC reader of --reader and print each one, until Ctrl+C."};
  QCommandLineOption listReaders{
      "list-readers",
      "Print the readers, one per line: the name --reader takes, then (after a tab) what is "
      "known of it, such as whether a card is in a PC/SC reader."};
  QCommandLineOption port{"port", "The passive reader on COM1 or COM2.", "1|2"};
  QCommandLineOption device{
      "device", "The passive reader on the serial device PATH (/dev/ttyUSB0, ...).", "PATH"};
  QCommandLineOption reader{"reader",
                            "The reader NAME as --list-readers prints it: Com1, Com2, a serial "
                            "device path, or a PC/SC reader's name (a part of it will do, in "
                            "any case). Without --reader, --port or --device: the reader chosen "
                            "under Setup in the window, else the PC/SC reader that holds a card, "
                            "else COM1.",
                            "NAME"};
  QCommandLineOption format{
      "format",
      "Output: text (default); json for programs; csv for spreadsheets; csv-de for a German "
      "spreadsheet (semicolons, decimal comma); xlsx, a spreadsheet file, and pdf (both with "
      "--output).",
      "text|json|csv|csv-de|xlsx|pdf"};
  QCommandLineOption output{"output", "With --format xlsx or pdf: the file to write.", "FILE"};
  QCommandLineOption trace{
      "trace",
      "With --read or --watch: write every exchange with the card into FILE, for a developer "
      "to replay; the card holder's data in it is replaced by stand-ins.",
      "FILE"};
  QCommandLineOption traceUnmasked{"trace-unmasked",
                                   "With --trace: keep the card holder's data in the trace."};
};

constexpr char kPdf[] = "pdf";

// Qt's own options for the window, which QGuiApplication and QApplication take from the
// command line: those followed by a value (or joined to it by "="), and the flags.
constexpr std::array<std::string_view, 13> kQtValueOptions = {
    "style",   "stylesheet",      "platform",     "platformpluginpath", "platformtheme",
    "plugin",  "qwindowgeometry", "qwindowicon",  "qwindowtitle",       "session",
    "display", "geometry",        "qmljsdebugger"};
constexpr std::array<std::string_view, 5> kQtFlags = {"reverse", "widgetcount", "nograb", "dograb",
                                                      "sync"};

// The name of a Qt option as given ("-style", "--style=fusion": "style"), and whether a
// value is joined to it; nothing for an argument that is no option.
std::optional<std::pair<std::string_view, bool>> qtOptionName(std::string_view argument) {
  if (argument.size() < 2 || argument[0] != '-') {
    return std::nullopt;
  }
  argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
  const std::size_t equals = argument.find('=');
  return std::pair(argument.substr(0, equals), equals != std::string_view::npos);
}

// The reader that the options choose, else the one chosen under Setup in the window when it
// is there now; nothing: the user chose none (PickReader then finds the card).
std::variant<std::optional<ReaderChoice>, UsageError, NoPcscService, NoPcscReader> chosenReader(
    const QCommandLineParser& parser, const Options& o, const ReaderSources& readers) {
  const int chosen =
      static_cast<int>(parser.isSet(o.port)) + parser.isSet(o.device) + parser.isSet(o.reader);
  if (chosen > 1) {
    return UsageError{"--port, --device and --reader choose the reader: give one of them"};
  }
  if (parser.isSet(o.device)) {
    const std::string path = parser.value(o.device).toStdString();
    return ReaderChoice{ReaderChoice::Kind::SerialDevice, 0, path, path};
  }
  if (parser.isSet(o.reader)) {
    auto named = ReaderNamed(parser.value(o.reader).toStdString(), readers);
    if (auto* choice = std::get_if<ReaderChoice>(&named)) {
      return std::optional(*choice);
    }
    if (auto* error = std::get_if<UsageError>(&named)) {
      return *error;
    }
    if (std::holds_alternative<NoPcscReader>(named)) {
      return NoPcscReader{};
    }
    return NoPcscService{};
  }
  if (!parser.isSet(o.port)) {
    return readers.rememberedChoice();
  }
  const QString port = parser.value(o.port);
  if (port != "1" && port != "2") {
    return UsageError{"--port takes 1 or 2, not \"" + QuotedPrefix(port.toStdString()) + "\""};
  }
  return ComPortChoice(port.toInt());
}

// An argument as a shell takes it back: quoted where it holds more than plain characters.
std::string shellQuoted(const std::string& argument) {
  const bool plain =
      !argument.empty() && std::all_of(argument.begin(), argument.end(), [](unsigned char c) {
        return std::isalnum(c) != 0 ||
               std::string_view("-_./=:,+").find(static_cast<char>(c)) != std::string_view::npos;
      });
  if (plain) {
    return argument;
  }
  if (argument.find_first_of("\"$`\\!") == std::string::npos) {
    return "\"" + argument + "\"";
  }
  std::string quoted = "'";
  for (const char c : argument) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// `said`, then the command lines that read each of `readers`: the arguments as given, but
// for any --reader, with --reader and the reader's name.
int sayReaderLines(const std::string& said, const std::vector<std::string>& readers,
                   const QStringList& arguments) {
  std::string command = "borvista";
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--reader") {
      ++i;  // and its value
    } else if (!arguments[i].startsWith("--reader=")) {
      command += " " + shellQuoted(arguments[i].toStdString());
    }
  }
  std::cerr << "borvista: " << VisibleControls(said) << "\n";
  for (const std::string& reader : readers) {
    std::cerr << "  " << VisibleControls(command + " --reader " + shellQuoted(reader)) << "\n";
  }
  return kExitUsage;
}

// Cards in several PC/SC readers and no reader chosen: the command lines that read each.
int sayChooseAmong(const std::vector<std::string>& cardsIn, const QStringList& arguments) {
  return sayReaderLines("cards are in several PC/SC readers; say which one to read:", cardsIn,
                        arguments);
}

// What a failed read of `read` adds for the user: for a reader the user chose, the other
// PC/SC readers that hold a card; for COM1 read because no reader held one, what was found
// and how to look further.
ExplainFailure explainFailure(const std::optional<ReaderChoice>& chosen, const ReaderChoice& read,
                              const std::vector<PcscReaderState>& states, bool pcscService) {
  if (!chosen) {
    if (read.kind != ReaderChoice::Kind::ComPort) {
      return {};
    }
    const PcscOffer offer = PcscOfferOf(pcscService, states);
    return [offer](const std::string& reason) {
      return NoCardFoundReason(offer, reason) +
             "; borvista --list-readers names the readers, and --reader NAME reads one";
    };
  }
  const std::vector<std::string> others = CardsInOtherReaders(states, read);
  if (others.empty()) {
    return {};
  }
  return [others](const std::string& reason) {
    if (others.size() == 1) {
      return reason + "; a card is in the PC/SC reader \"" + others[0] +
             "\": read it with --reader " + shellQuoted(others[0]);
    }
    std::string list;
    for (const std::string& other : others) {
      list += (list.empty() ? "\"" : ", \"") + other + "\"";
    }
    return reason + "; cards are in the PC/SC readers " + list + ": read one with --reader NAME";
  };
}

std::variant<OutputFormat, UsageError> chosenFormat(const QCommandLineParser& parser,
                                                    const Options& o) {
  const std::string name = parser.isSet(o.format) ? parser.value(o.format).toStdString() : "text";
  if (const auto format = ParseOutputFormat(name)) {
    if (parser.isSet(o.output) != (*format == OutputFormat::Xlsx)) {
      return UsageError{*format == OutputFormat::Xlsx ? "--format xlsx needs --output FILE"
                                                      : "--output goes with --format xlsx or pdf"};
    }
    return *format;
  }
  return UsageError{"--format takes text, json, csv, csv-de, xlsx or pdf, not \"" +
                    QuotedPrefix(name) + "\""};
}

bool wantsPdf(const QCommandLineParser& parser, const Options& o) {
  return parser.isSet(o.read) && parser.value(o.format) == kPdf;
}

constexpr const char* kWatchNeedsPcscReader =
    "--watch waits on a PC/SC reader: give it with --reader alone";

// What is wrong with the combination of options; nothing when they make sense.
std::optional<UsageError> misuse(const QCommandLineParser& parser, const Options& o) {
  if (!parser.positionalArguments().isEmpty()) {
    return UsageError{"unexpected argument \"" +
                      QuotedPrefix(parser.positionalArguments().front().toStdString()) + "\""};
  }
  if (parser.isSet(o.read) + parser.isSet(o.watch) + parser.isSet(o.listReaders) != 1) {
    return UsageError{"give one of --read, --watch and --list-readers"};
  }
  if (parser.isSet(o.watch) &&
      (parser.isSet(o.port) || parser.isSet(o.device) || !parser.isSet(o.reader))) {
    return UsageError{kWatchNeedsPcscReader};
  }
  if (parser.isSet(o.watch) && (parser.value(o.format) == kPdf || parser.isSet(o.output))) {
    return UsageError{"--watch prints text, json or csv"};
  }
  if (wantsPdf(parser, o) && parser.value(o.output).isEmpty()) {
    return UsageError{"--format pdf needs --output FILE"};
  }
  if (parser.isSet(o.traceUnmasked) && !parser.isSet(o.trace)) {
    return UsageError{"--trace-unmasked goes with --trace FILE"};
  }
  if (parser.isSet(o.listReaders) && parser.isSet(o.trace)) {
    return UsageError{"--trace goes with --read or --watch"};
  }
  if (parser.isSet(o.listReaders)) {
    for (const QCommandLineOption* readOnly : {&o.port, &o.device, &o.reader, &o.output}) {
      if (parser.isSet(*readOnly)) {
        return UsageError{"--" + readOnly->names().front().toStdString() + " goes with --read"};
      }
    }
  }
  return std::nullopt;
}

int usage(const UsageError& error) {
  std::cerr << "borvista: " << VisibleControls(error.message) << "\nTry \"borvista --help\".\n";
  return kExitUsage;
}

// How long the end on a signal lets a write of the output finish.
constexpr auto kWriteFinishPatience = std::chrono::milliseconds(150);

// Held while the output is written: the end on a signal waits for it (OutputWrite).
std::timed_mutex outputWriting;

// One write of the output, whole or not at all as far as a signal goes: a file is written
// beside its name and renamed when whole (WriteWholeFile), so an end that cannot wait
// removes only that unfinished file, and the name keeps what stood there.
class OutputWrite {
 public:
  OutputWrite() : lock_(outputWriting) {}
  OutputWrite(const OutputWrite&) = delete;
  OutputWrite& operator=(const OutputWrite&) = delete;

 private:
  std::lock_guard<std::timed_mutex> lock_;
};

bool pcscServiceRuns(const ReaderSources& readers) {
  return !readers.pcscServiceRuns || readers.pcscServiceRuns();
}

void sayNoPcscService() { std::cerr << "borvista: " << NoPcscServiceReason() << "\n"; }

// --list-readers: every reader of the Setup menu, named as --reader takes it.
int listReaders(const ReaderSources& readers, OutputFormat format) {
  std::vector<ReaderListing> listing;
  for (int port : {1, 2}) {
    listing.push_back(
        {ComPortChoice(port).label, "com", {}, std::nullopt, readers.comPortThere(port)});
  }
  for (const SerialDevice& device :
       readers.listSerialDevices ? readers.listSerialDevices() : std::vector<SerialDevice>{}) {
    listing.push_back({device.path, "serial", device.product, std::nullopt});
  }
  const bool service = pcscServiceRuns(readers);
  bool pcscReaders = false;
  if (readers.pcscReaderStates) {
    for (const PcscReaderState& reader : readers.pcscReaderStates()) {
      listing.push_back({reader.name, "pcsc", {}, reader.cardPresent});
      pcscReaders = true;
    }
  } else if (readers.listPcscReaders) {
    for (const std::string& name : readers.listPcscReaders()) {
      listing.push_back({name, "pcsc", {}, std::nullopt});
      pcscReaders = true;
    }
  }
  std::string whyNot;
  if (!WriteToStandardOutput(
          format == OutputFormat::Json ? ReaderListJson(listing, service) : ReaderListText(listing),
          whyNot)) {
    std::cerr << "borvista: " << whyNot << "\n";
    return kExitNotWritten;
  }
  if (!service) {
    sayNoPcscService();
  } else if (!pcscReaders) {
    std::cerr << "borvista: " << kNoPcscReaderReason << "\n";
  }
  return kExitRead;
}

// The report of the read `purse` made, its reason (JSON's "error", the spreadsheet's) the
// one stderr gives, with what `explain` adds to it.
ReadReport explainedReport(const PurseReader& purse, const ReadRecord& record,
                           const std::string& reader, const BankDirectory& banks,
                           const ExplainFailure& explain) {
  ReadReport report = MakeReport(purse, record, reader, LocalTimeNow(), banks);
  if (report.error && explain) {
    report.error = explain(*report.error);
  }
  return report;
}

// The exit status of the read that `purse` made; on the error exit its reason on stderr,
// with what `explain` adds to it.
int readEnd(const ReadRecord& record, const PurseReader& purse, std::string_view program,
            const ExplainFailure& explain) {
  if (record.title() == kTitleReading) {
    return kExitRead;
  }
  const std::string& reason = purse.failureReason();
  std::cerr << program << ": " << VisibleControls(explain ? explain(reason) : reason) << "\n";
  return kExitNoCard;
}

// Where the read goes: printed on stdout in a format, or into a file as a spreadsheet (the
// format Xlsx) or as a PDF (no format).
struct Destination {
  std::optional<OutputFormat> format;
  std::string path;
  const PdfPrinter* printer = nullptr;
};

// Everything one read from a reader needs: the clock and waits of the line protocol, the
// reader state, the record it fills, the transport.
struct ReaderRead {
  ReaderRead(const ReaderSources& readers, const ReaderChoice& choice, StatusRegisterRead inp,
             TraceRecorder* trace = nullptr)
      : transport(OpenReader(
            readers, choice,
            {state, waits,
             [this](std::string_view word) { record.setBoxText(ValueBox::PurseBankCode, word); },
             std::move(inp), nullptr, trace})) {}

  // No window: the waits sleep on the line alone.
  SystemClock clock{false};
  Waits waits{clock};
  ReaderState state;
  ReadRecord record;
  std::unique_ptr<CardTransport> transport;
};

// The recorder of a traced run, timed on the system's monotonic clock; none untraced.
std::unique_ptr<TraceRecorder> recorderFor(const TraceRequest& request) {
  if (request.path.empty()) {
    return nullptr;
  }
  return std::make_unique<TraceRecorder>(
      [clock = std::make_shared<SystemClock>(false)] { return clock->now(); });
}

int readCard(const ReaderSources& readers, const ReaderChoice& choice,
             const Destination& destination, StatusRegisterRead inp,
             const ExplainFailure& explain, const TraceRequest& traceRequest) {
  if (!destination.format && !destination.printer->write) {
    std::cerr << "borvista: the PDF cannot be written: "
              << VisibleControls(destination.printer->whyNot) << "\n";
    return kExitNoCard;
  }
  const std::unique_ptr<TraceRecorder> trace = recorderFor(traceRequest);
  ReaderRead reader(readers, choice, std::move(inp), trace.get());
  ReadRecord& record = reader.record;
  const std::unique_ptr<CardTransport>& transport = reader.transport;
  const AqBankingBanks banks;
  if (destination.format == OutputFormat::Xlsx) {
    PurseReader purse(record);
    purse.ReadCard(*transport);
    const ReadReport report = explainedReport(purse, record, choice.label, banks, explain);
    std::string whyNot;
    bool written = false;
    {
      // A spreadsheet cut short by a signal is dropped, as a PDF is.
      const OutputWrite writing;
      written = WriteXlsx(report, destination.path, whyNot);
    }
    const int status = readEnd(record, purse, "borvista", explain);
    if (!written) {
      std::cerr << "borvista: " << VisibleControls(whyNot) << "\n";
      return kExitNotWritten;
    }
    return status;
  }
  if (destination.format) {
    return ReadAndPrint(*transport, record, *destination.format, "borvista", choice.label, banks,
                        explain, trace.get(), traceRequest);
  }
  PrintedRead read{choice.label, QDateTime::currentDateTime(), {}, {}, choice, {}};
  PurseReader purse(record);
  if (trace) {
    trace->beginRead();
  }
  purse.ReadCard(*transport);
  const bool traced =
      !trace || SaveTrace(*trace, traceRequest, record, purse.failureReason(), "borvista");
  const ReadReport report = MakeReport(purse, record, choice.label, {}, banks);
  read.purseBank = BankOfBox(report, ValueBox::PurseBankCode);
  read.shortBank = BankOfBox(report, ValueBox::ShortBankCode);
  read.identity = report.identity;
  // The failed read's reason as stderr gives it.
  if (!purse.failureReason().empty()) {
    read.failure = explain ? explain(purse.failureReason()) : purse.failureReason();
  }
  std::string whyNot;
  bool written = false;
  {
    const OutputWrite writing;
    written = destination.printer->write(record, read, destination.path, whyNot);
  }
  const int status = readEnd(record, purse, "borvista", explain);
  if (!written) {
    std::cerr << "borvista: " << VisibleControls(whyNot) << "\n";
    return kExitNotWritten;
  }
  return traced ? status : kExitNotWritten;
}

// The write end of the pipe that SIGINT and SIGTERM write to; a signal handler can reach
// nothing else.
int signalPipe = -1;

extern "C" void onEndSignal(int signal) {
  const auto byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t ignored = write(signalPipe, &byte, 1);
}

// Ends the program on SIGINT or SIGTERM at once, whatever the read waits for: a call into
// pcsc-lite may not return for as long as the card takes (SCardCancel ends no transmit),
// so nothing waits for it and no destructor runs beside it. A write of the output under way
// is let finish first, for kWriteFinishPatience at most; a PDF that is still being written
// then is removed. With `exitZero` (the watch) the program exits with 0; else it ends by the
// signal itself, as an interrupted program does (the shell's 130 and 143).
class EndOnSignals {
 public:
  explicit EndOnSignals(bool exitZero) {
    if (pipe2(pipe_, O_CLOEXEC) != 0) {
      pipe_[0] = pipe_[1] = -1;
      return;
    }
    // A handler must never block: signals beyond what the pipe holds are not needed.
    fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
    signalPipe = pipe_[1];
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
    thread_ = std::thread([this, exitZero] { endWhenSignalled(exitZero); });
  }
  ~EndOnSignals() {
    if (!thread_.joinable()) {
      return;
    }
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    const char none = 0;
    [[maybe_unused]] const ssize_t ignored = write(pipe_[1], &none, 1);
    thread_.join();
    signalPipe = -1;
    close(pipe_[0]);
    close(pipe_[1]);
  }
  EndOnSignals(const EndOnSignals&) = delete;
  EndOnSignals& operator=(const EndOnSignals&) = delete;

 private:
  void endWhenSignalled(bool exitZero) {
    char signal = 0;
    while (read(pipe_[0], &signal, 1) < 0 && errno == EINTR) {
    }
    if (signal == 0) {
      return;
    }
    if (outputWriting.try_lock_for(kWriteFinishPatience)) {
      std::cout.flush();
    } else {
      RemoveUnfinishedFile();
    }
    if (exitZero) {
      _exit(kExitRead);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    kill(getpid(), signal);
    _exit(128 + signal);  // not reached: the signal ends the program
  }

  int pipe_[2] = {-1, -1};
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  std::thread thread_;
};

// The cards one watch has read, by bank code and card number, with the number each was
// first read under.
class CardsSeen {
 public:
  // Notes the card of `record`, read as card `number`; the number it was read under before,
  // or 0 (first time, or no card number to know it by).
  int add(const ReadRecord& record, int number) {
    const std::string& cardNumber = record.box(ValueBox::CardNumber);
    if (cardNumber.empty()) {
      return 0;
    }
    const auto [at, added] =
        first_.try_emplace(record.box(ValueBox::ShortBankCode) + "/" + cardNumber, number);
    return added ? 0 : at->second;
  }

 private:
  std::map<std::string, int> first_;
};

// Waits for cards in the PC/SC reader of `choice`, reads each once as it comes and prints its
// record, until pcscd or the reader goes (exit 1); SIGINT and SIGTERM end it (EndOnSignals).
int watchCards(const ReaderSources& readers, const ReaderChoice& choice, OutputFormat format,
               const StatusRegisterRead& inp, const TraceRequest& traceRequest) {
  const AqBankingBanks banks;
  // One trace for the whole watch: each card's read is added and the file written anew.
  const std::unique_ptr<TraceRecorder> trace = recorderFor(traceRequest);
  PcscCardWatch watch(choice.name);
  CardsSeen seen;
  for (int number = 1;; ++number) {
    PcscCardWatch::Event event = watch.WaitForCard();
    if (event == PcscCardWatch::Event::Reached) {
      ReaderRead read(readers, choice, inp, trace.get());
      PurseReader purse(read.record);
      if (trace) {
        trace->beginRead();
      }
      purse.ReadCard(*read.transport);
      if (trace) {
        SaveTrace(*trace, traceRequest, read.record, purse.failureReason(), "borvista");
      }
      const int sameAs = seen.add(read.record, number);
      const ReadReport report = MakeReport(purse, read.record, choice.label, LocalTimeNow(), banks);
      {
        const OutputWrite writing;
        std::string whyNot;
        if (!WriteToStandardOutput(WatchOutput(report, format, number, sameAs), whyNot)) {
          std::cerr << "borvista: card " << number << ": " << whyNot << "\n";
          return kExitNotWritten;
        }
        if (read.record.title() != kTitleReading) {
          std::cerr << "borvista: card " << number << ": " << VisibleControls(purse.failureReason())
                    << "\n";
        }
        if (sameAs != 0) {
          std::cerr << "borvista: card " << number << " was read before, as card " << sameAs
                    << "\n";
        }
      }
      event = watch.WaitForRemoval();
    }
    if (event == PcscCardWatch::Event::Stopped) {
      return kExitRead;
    }
    if (event == PcscCardWatch::Event::Failed) {
      std::cerr << "borvista: " << VisibleControls(watch.failureReason()) << "\n";
      return kExitNoCard;
    }
  }
}

}  // namespace

std::variant<std::string, UsageError> MatchPcscReader(const std::string& wanted,
                                                      const std::vector<std::string>& readers) {
  if (std::find(readers.begin(), readers.end(), wanted) != readers.end()) {
    return wanted;
  }
  std::vector<std::string> matches;
  std::copy_if(readers.begin(), readers.end(), std::back_inserter(matches),
               [&wanted](const std::string& name) {
                 return lowerCase(name).find(lowerCase(wanted)) != std::string::npos;
               });
  if (matches.size() == 1) {
    return matches.front();
  }
  if (matches.empty()) {
    return UsageError{"no PC/SC reader matches \"" + QuotedPrefix(wanted) +
                          "\" (readers: " + quotedList(readers) + ")",
                      readers};
  }
  // Appended piece by piece: GCC 12 at -O3 misreads a chain of + starting at a literal as an
  // overlapping copy (-Wrestrict).
  std::string message = "\"";
  message += QuotedPrefix(wanted);
  message += "\" matches several PC/SC readers: ";
  message += quotedList(matches);
  return UsageError{message, matches};
}

std::variant<ReaderChoice, UsageError, NoPcscService, NoPcscReader> ReaderNamed(
    std::string name, const ReaderSources& readers) {
  name = name.substr(0, name.find('\t'));  // a line of --list-readers: the name before the tab
  for (int port : {1, 2}) {
    if (lowerCase(name) == lowerCase(ComPortChoice(port).label)) {
      return ComPortChoice(port);
    }
  }
  if (name.rfind('/', 0) == 0) {
    return ReaderChoice{ReaderChoice::Kind::SerialDevice, 0, name, name};
  }
  if (!pcscServiceRuns(readers)) {
    return NoPcscService{};
  }
  const std::vector<std::string> pcscReaders =
      readers.listPcscReaders ? readers.listPcscReaders() : std::vector<std::string>{};
  if (pcscReaders.empty()) {
    return NoPcscReader{};
  }
  const auto match = MatchPcscReader(name, pcscReaders);
  if (const auto* error = std::get_if<UsageError>(&match)) {
    return *error;
  }
  const std::string& matched = std::get<std::string>(match);
  return ReaderChoice{ReaderChoice::Kind::Pcsc, 0, matched, matched};
}

bool SaveTrace(TraceRecorder& recorder, const TraceRequest& request, const ReadRecord& record,
               const std::string& failureReason, std::string_view program) {
  recorder.endRead({record.title(), failureReason});
  ReadTrace trace = recorder.trace();
  trace.version = BORVISTA_VERSION;
  trace.readerKind = ReaderKindName(request.reader.kind);
  trace.readerName = request.reader.label;
  trace.masked = false;
  if (!request.unmasked) {
    MaskTrace(trace);
  }
  std::string whyNot;
  // A signal that ends the program waits for the trace as for the output.
  const OutputWrite writing;
  if (!WriteTrace(trace, request.path, whyNot)) {
    std::cerr << program << ": the trace cannot be written: " << VisibleControls(whyNot) << "\n";
    return false;
  }
  return true;
}

int ReadAndPrint(CardTransport& transport, ReadRecord& record, OutputFormat format,
                 std::string_view program, const std::string& reader, const BankDirectory& banks,
                 const ExplainFailure& explain, TraceRecorder* trace,
                 const TraceRequest& request) {
  PurseReader purse(record);
  if (trace != nullptr) {
    trace->beginRead();
  }
  purse.ReadCard(transport);
  // A failed read's text would be the form with nothing in it: the reason on stderr says it.
  std::string whyNot;
  bool written = true;
  if (format != OutputFormat::Text || record.title() == kTitleReading) {
    const OutputWrite writing;
    written = WriteToStandardOutput(
        Formatted(explainedReport(purse, record, reader, banks, explain), format), whyNot);
  }
  const bool traced =
      trace == nullptr || SaveTrace(*trace, request, record, purse.failureReason(), program);
  const int status = readEnd(record, purse, program, explain);
  if (!written) {
    std::cerr << program << ": " << whyNot << "\n";
    return kExitNotWritten;
  }
  return traced ? status : kExitNotWritten;
}

std::string WatchOutput(const ReadReport& report, OutputFormat format, int number, int sameAs) {
  switch (format) {
    case OutputFormat::Text:
      return "Karte " + std::to_string(number) +
             (sameAs != 0 ? ": schon gelesen als Karte " + std::to_string(sameAs) : "") + "\n" +
             TextOutput(report) + "\n";
    case OutputFormat::Json: {
      std::string line = JsonOutput(report, true);
      line.insert(line.rfind('}'),
                  std::string(", \"readBefore\": ") + (sameAs != 0 ? "true" : "false"));
      return line;
    }
    case OutputFormat::Csv:
    case OutputFormat::CsvGerman: {
      // The heading (and a byte-order mark before it) only once, at the top.
      const std::string rows = CsvOutput(report, format);
      return number == 1 ? rows : rows.substr(rows.find('\n') + 1);
    }
    case OutputFormat::Xlsx:
      break;  // a file, never a stream: refused as misuse
  }
  return Formatted(report, format);
}

bool WantsCommandLine(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const auto option = qtOptionName(argv[i]);
    if (!option) {
      return true;
    }
    const auto& [name, joined] = *option;
    const bool takesValue = std::ranges::find(kQtValueOptions, name) != kQtValueOptions.end();
    const bool isFlag = std::ranges::find(kQtFlags, name) != kQtFlags.end();
    if (takesValue && !joined && i + 1 < argc) {
      ++i;  // its value
      continue;
    }
    if (!(joined ? takesValue : isFlag)) {
      return true;
    }
  }
  return false;
}

bool HasDisplay(int argc, char* argv[]) {
  QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
  bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
  for (int i = 1; i < argc; ++i) {
    const auto option = qtOptionName(argv[i]);
    if (!option || std::ranges::find(kQtValueOptions, option->first) == kQtValueOptions.end()) {
      continue;
    }
    // Each option's value taken as its own, so that a title such as "-platform" is none.
    const std::string_view given(argv[i]);
    const QString value = option->second ? QString::fromLocal8Bit(given.substr(given.find('=') + 1))
                          : i + 1 < argc ? QString::fromLocal8Bit(argv[++i])
                                         : QString();
    if (option->first == "platform") {
      platforms = value;
    } else if (option->first == "display" && !value.isEmpty()) {
      x11 = true;  // xcb's -display names the X display in place of DISPLAY
    }
  }
  if (platforms.isEmpty()) {
    return x11 || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  }
  // Qt tries each platform of "wayland;xcb" in turn; only xcb needs the X display named.
  for (const QString& platform : platforms.split(';')) {
    if (!platform.startsWith("xcb") || x11) {
      return true;
    }
  }
  return false;
}

int RunCommandLine(int argc, char* argv[], const ReaderSources& readers, StatusRegisterRead inp,
                   const std::function<PdfPrinter()>& loadPdfPrinter) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Reads a GeldKarte. Without options: the window. With --read: one read, printed; with "
      "--watch: every card put into the reader, until Ctrl+C.");
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const Options o;
  parser.addOptions({o.read, o.watch, o.listReaders, o.port, o.device, o.reader, o.format, o.output,
                     o.trace, o.traceUnmasked});
  QStringList arguments;
  for (int i = 0; i < argc; ++i) {
    arguments.append(QString::fromLocal8Bit(argv[i]));
  }
  const bool parsed = parser.parse(arguments);
  // Only a PDF needs Qt Gui: its fonts come with the application that the printer makes.
  PdfPrinter printer;
  std::unique_ptr<QCoreApplication> app;
  if (parsed && wantsPdf(parser, o) && parser.isSet(o.output) && loadPdfPrinter) {
    printer = loadPdfPrinter();
    if (printer.application) {
      app = printer.application(argc, argv);
    }
  }
  if (!app) {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }
  QCoreApplication::setApplicationName("borvista");
  QCoreApplication::setApplicationVersion(BORVISTA_VERSION);
  if (!parsed) {
    return usage({parser.errorText().toStdString()});
  }
  // Nothing is read, listed or helped with that could not be shown: only a file goes without
  // stdout.
  if (StandardOutputClosed() && !parser.isSet(o.output)) {
    std::cerr << "borvista: " << kStdoutClosedReason << "\n";
    return kExitNotWritten;
  }
  if (parser.isSet(help)) {
    parser.showHelp(kExitRead);
  }
  if (parser.isSet(version)) {
    parser.showVersion();
  }
  if (const auto error = misuse(parser, o)) {
    return usage(*error);
  }
  // One context of pcscd's for everything this run asks of it.
  std::shared_ptr<void> pcscContext = readers.onePcscContext();
  if (parser.isSet(o.listReaders)) {
    const auto format = chosenFormat(parser, o);
    if (const auto* error = std::get_if<UsageError>(&format)) {
      return usage(*error);
    }
    const OutputFormat listFormat = std::get<OutputFormat>(format);
    if (listFormat != OutputFormat::Text && listFormat != OutputFormat::Json) {
      return usage({"--list-readers prints text or json"});
    }
    return listReaders(readers, listFormat);
  }
  Destination destination{std::nullopt, parser.value(o.output).toStdString(), &printer};
  if (!wantsPdf(parser, o)) {
    const auto format = chosenFormat(parser, o);
    if (const auto* error = std::get_if<UsageError>(&format)) {
      return usage(*error);
    }
    destination.format = std::get<OutputFormat>(format);
  }
  const auto choice = chosenReader(parser, o, readers);
  if (const auto* error = std::get_if<UsageError>(&choice)) {
    return error->readers.empty()
               ? usage(*error)
               : sayReaderLines(error->message + "; say which one to read:", error->readers,
                                arguments);
  }
  if (std::holds_alternative<NoPcscService>(choice)) {
    sayNoPcscService();
    return kExitNoCard;
  }
  if (std::holds_alternative<NoPcscReader>(choice)) {
    std::cerr << "borvista: " << kNoPcscReaderReason << "\n";
    return kExitNoCard;
  }
  const std::optional<ReaderChoice>& chosen = std::get<std::optional<ReaderChoice>>(choice);
  TraceRequest traceRequest{parser.value(o.trace).toStdString(), parser.isSet(o.traceUnmasked),
                            {}};
  if (traceRequest.unmasked) {
    std::cerr << "borvista: warning: the trace " << VisibleControls(traceRequest.path)
              << " keeps the card's number, account and bank codes: do not send it on\n";
  }
  if (parser.isSet(o.watch)) {
    if (!chosen || chosen->kind != ReaderChoice::Kind::Pcsc) {
      return usage({kWatchNeedsPcscReader});
    }
    pcscContext.reset();  // each card's read has a context of its own
    const EndOnSignals ending(true);
    traceRequest.reader = *chosen;
    return watchCards(readers, *chosen, *destination.format, inp, traceRequest);
  }
  const EndOnSignals ending(false);
  const std::vector<PcscReaderState> states = readers.pcscStates();
  const ReaderPick pick = PickReader(chosen, states);
  if (!pick.reader) {
    return sayChooseAmong(pick.cardsIn, arguments);
  }
  const bool pcscService = !states.empty() || pcscServiceRuns(readers);
  traceRequest.reader = *pick.reader;
  return readCard(readers, *pick.reader, destination, std::move(inp),
                  explainFailure(chosen, *pick.reader, states, pcscService), traceRequest);
}

}  // namespace borvista
