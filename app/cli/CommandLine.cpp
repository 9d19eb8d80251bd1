// SPDX-License-Identifier: GPL-2.0-or-later
#include "CommandLine.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "PcscCardWatch.h"
#include "PurseReader.h"
#include "SafeText.h"
#include "SystemClock.h"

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
  QCommandLineOption read{"read", "Read the card once and print what the window would show."};
  QCommandLineOption watch{
      "watch", "Wait for cards in the PC/SC reader of --reader and print each one, until Ctrl+C."};
  QCommandLineOption listReaders{"list-readers",
                                 "Print the readers the Setup menu offers, one per line."};
  QCommandLineOption port{"port",
                          "The passive reader on COM1 or COM2 (default 1; without COM1, the PC/SC "
                          "reader holding the card).",
                          "1|2"};
  QCommandLineOption device{
      "device", "The passive reader on the serial device PATH (/dev/ttyUSB0, ...).", "PATH"};
  QCommandLineOption reader{
      "reader", "The PC/SC reader NAME: its full name or a part of it, in any case.", "NAME"};
  QCommandLineOption format{"format", "Output: text (default), json or csv.", "text|json|csv"};
};

// The reader that the options choose; kept to the choices that need no listing but PC/SC.
// Without a reader option: COM1, or the PC/SC reader holding the card where COM1 is missing.
std::variant<ReaderChoice, UsageError> chosenReader(const QCommandLineParser& parser,
                                                    const Options& o,
                                                    const ReaderSources& readers) {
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
    const auto match = MatchPcscReader(
        parser.value(o.reader).toStdString(),
        readers.listPcscReaders ? readers.listPcscReaders() : std::vector<std::string>{});
    if (const auto* error = std::get_if<UsageError>(&match)) {
      return *error;
    }
    const std::string& name = std::get<std::string>(match);
    return ReaderChoice{ReaderChoice::Kind::Pcsc, 0, name, name};
  }
  if (!parser.isSet(o.port)) {
    return readers.readerToRead(ComPortChoice(1));
  }
  const QString port = parser.value(o.port);
  if (port != "1" && port != "2") {
    return UsageError{"--port takes 1 or 2, not \"" + QuotedPrefix(port.toStdString()) + "\""};
  }
  return ComPortChoice(port.toInt());
}

std::variant<OutputFormat, UsageError> chosenFormat(const QCommandLineParser& parser,
                                                    const Options& o) {
  const std::string name = parser.isSet(o.format) ? parser.value(o.format).toStdString() : "text";
  if (const auto format = ParseOutputFormat(name)) {
    return *format;
  }
  return UsageError{"--format takes text, json or csv, not \"" + QuotedPrefix(name) + "\""};
}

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
    return UsageError{"--watch waits on a PC/SC reader: give it with --reader alone"};
  }
  if (parser.isSet(o.listReaders)) {
    for (const QCommandLineOption* readOnly : {&o.port, &o.device, &o.reader, &o.format}) {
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

// Everything one read from a reader needs: the clock and waits of the line protocol, the
// reader state, the record it fills, the transport.
struct ReaderRead {
  ReaderRead(const ReaderSources& readers, const ReaderChoice& choice, StatusRegisterRead inp)
      : transport(OpenReader(
            readers, choice, state, std::move(inp), waits,
            [this](std::string_view word) { record.setBoxText(ValueBox::PurseBankCode, word); })) {}

  // No window: the waits sleep on the line alone.
  SystemClock clock{false};
  Waits waits{clock};
  ReaderState state;
  ReadRecord record;
  std::unique_ptr<CardTransport> transport;
};

// One read through `transport` into `record`: the reason of its error exit, or nothing.
std::optional<std::string> readThrough(CardTransport& transport, ReadRecord& record) {
  PurseReader purse(record);
  purse.ReadCard(transport);
  if (record.title() == kTitleReading) {
    return std::nullopt;
  }
  return purse.failureReason();
}

int readCard(const ReaderSources& readers, const ReaderChoice& choice, OutputFormat format,
             StatusRegisterRead inp) {
  ReaderRead read(readers, choice, std::move(inp));
  return ReadAndPrint(*read.transport, read.record, format, "borvista");
}

// The write end of the pipe that SIGINT and SIGTERM write to; a signal handler can reach
// nothing else.
int signalPipe = -1;

extern "C" void onStopSignal(int) {
  const char byte = 's';
  [[maybe_unused]] const ssize_t ignored = write(signalPipe, &byte, 1);
}

// Stops a watch on SIGINT or SIGTERM, for as long as it lives: the handler only writes to a
// pipe, and a thread of its own reads it and stops the watch, again every 100 ms until the
// watch has ended (a stop just before a wait begins is not seen by that wait).
class StopOnSignals {
 public:
  explicit StopOnSignals(PcscCardWatch& watch) {
    if (pipe2(pipe_, O_CLOEXEC) != 0) {
      pipe_[0] = pipe_[1] = -1;
      return;
    }
    // A handler must never block: signals beyond what the pipe holds are not needed.
    fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
    signalPipe = pipe_[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
    thread_ = std::thread([this, &watch] { stopWhenSignalled(watch); });
  }
  ~StopOnSignals() {
    if (!thread_.joinable()) {
      return;
    }
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
    }
    watchEnded_.notify_one();
    const char byte = 'q';
    [[maybe_unused]] const ssize_t ignored = write(pipe_[1], &byte, 1);
    thread_.join();
    signalPipe = -1;
    close(pipe_[0]);
    close(pipe_[1]);
  }
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  void stopWhenSignalled(PcscCardWatch& watch) {
    char byte = 0;
    while (read(pipe_[0], &byte, 1) < 0 && errno == EINTR) {
    }
    if (byte != 's') {
      return;
    }
    std::unique_lock lock(mutex_);
    do {
      watch.Stop();
    } while (
        !watchEnded_.wait_for(lock, std::chrono::milliseconds(100), [this] { return ended_; }));
  }

  int pipe_[2] = {-1, -1};
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  std::mutex mutex_;
  std::condition_variable watchEnded_;
  bool ended_ = false;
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
// record, until SIGINT or SIGTERM (exit 0) or until pcscd or the reader goes (exit 1).
int watchCards(const ReaderSources& readers, const ReaderChoice& choice, OutputFormat format,
               const StatusRegisterRead& inp) {
  PcscCardWatch watch(choice.name);
  const StopOnSignals stopper(watch);
  CardsSeen seen;
  for (int number = 1;; ++number) {
    PcscCardWatch::Event event = watch.WaitForCard();
    if (event == PcscCardWatch::Event::Reached) {
      ReaderRead read(readers, choice, inp);
      const std::optional<std::string> failure = readThrough(*read.transport, read.record);
      const int sameAs = seen.add(read.record, number);
      std::cout << WatchOutput(read.record, format, number, sameAs) << std::flush;
      if (failure) {
        std::cerr << "borvista: card " << number << ": " << VisibleControls(*failure) << "\n";
      }
      if (sameAs != 0) {
        std::cerr << "borvista: card " << number << " was read before, as card " << sameAs << "\n";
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

// JSON text on one line: the blanks and line ends between its tokens dropped.
std::string oneLine(std::string_view json) {
  std::string line;
  bool inString = false;
  bool escaped = false;
  for (char c : json) {
    if (inString) {
      inString = escaped || c != '"';
      escaped = !escaped && c == '\\';
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      continue;
    } else {
      inString = c == '"';
    }
    line += c;
  }
  return line;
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
                      "\" (readers: " + quotedList(readers) + ")"};
  }
  // Appended piece by piece: GCC 12 at -O3 misreads a chain of + starting at a literal as an
  // overlapping copy (-Wrestrict).
  std::string message = "\"";
  message += QuotedPrefix(wanted);
  message += "\" matches several PC/SC readers: ";
  message += quotedList(matches);
  return UsageError{message};
}

int ReadAndPrint(CardTransport& transport, ReadRecord& record, OutputFormat format,
                 std::string_view program) {
  const std::optional<std::string> failure = readThrough(transport, record);
  std::cout << Formatted(record, format) << std::flush;
  if (!failure) {
    return kExitRead;
  }
  std::cerr << program << ": " << VisibleControls(*failure) << "\n";
  return kExitNoCard;
}

std::string WatchOutput(const ReadRecord& record, OutputFormat format, int number, int sameAs) {
  const std::string formatted = Formatted(record, format);
  switch (format) {
    case OutputFormat::Text:
      return "Karte " + std::to_string(number) +
             (sameAs != 0 ? ": schon gelesen als Karte " + std::to_string(sameAs) : "") + "\n" +
             formatted + "\n";
    case OutputFormat::Json: {
      std::string line = oneLine(formatted);
      line.insert(line.rfind('}'),
                  std::string(",\"readBefore\":") + (sameAs != 0 ? "true" : "false"));
      return line + "\n";
    }
    case OutputFormat::Csv:
      return number == 1 ? formatted : formatted.substr(formatted.find('\n') + 1);
  }
  return formatted;
}

int RunCommandLine(int argc, char* argv[], const ReaderSources& readers, StatusRegisterRead inp) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("borvista");
  QCoreApplication::setApplicationVersion(BORVISTA_VERSION);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Reads a GeldKarte. Without options: the window. With --read: one read, printed; with "
      "--watch: every card put into the reader, until Ctrl+C.");
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const Options o;
  parser.addOptions({o.read, o.watch, o.listReaders, o.port, o.device, o.reader, o.format});
  if (!parser.parse(QCoreApplication::arguments())) {
    return usage({parser.errorText().toStdString()});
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
  if (parser.isSet(o.listReaders)) {
    for (const ReaderChoice& choice : readers.choices()) {
      std::cout << VisibleControls(choice.label) << "\n";
    }
    return kExitRead;
  }
  const auto format = chosenFormat(parser, o);
  if (const auto* error = std::get_if<UsageError>(&format)) {
    return usage(*error);
  }
  const auto choice = chosenReader(parser, o, readers);
  if (const auto* error = std::get_if<UsageError>(&choice)) {
    return usage(*error);
  }
  if (parser.isSet(o.watch)) {
    return watchCards(readers, std::get<ReaderChoice>(choice), std::get<OutputFormat>(format), inp);
  }
  return readCard(readers, std::get<ReaderChoice>(choice), std::get<OutputFormat>(format),
                  std::move(inp));
}

}  // namespace borvista
