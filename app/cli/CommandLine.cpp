// SPDX-License-Identifier: GPL-2.0-or-later
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <iostream>

#include "KtoBlzBanks.h"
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
  QCommandLineOption read{"read", "Read the card once and print what it holds."};
  QCommandLineOption listReaders{
      "list-readers",
      "Print the readers, one per line: the name --reader takes, then (after a tab) what is "
      "known of it, such as whether a card is in a PC/SC reader."};
  QCommandLineOption port{"port",
                          "The passive reader on COM1 or COM2 (default 1; without COM1, the PC/SC "
                          "reader holding the card).",
                          "1|2"};
  QCommandLineOption device{
      "device", "The passive reader on the serial device PATH (/dev/ttyUSB0, ...).", "PATH"};
  QCommandLineOption reader{"reader",
                            "The reader NAME as --list-readers prints it: Com1, Com2, a serial "
                            "device path, or a PC/SC reader's name (a part of it will do, in "
                            "any case).",
                            "NAME"};
  QCommandLineOption format{
      "format",
      "Output: text (default); json for programs; csv for spreadsheets; csv-de for a German "
      "spreadsheet (semicolons, decimal comma).",
      "text|json|csv|csv-de"};
};

// The reader that the options choose; kept to the choices that need no listing but PC/SC.
// Without a reader option: COM1, or the PC/SC reader holding the card where COM1 is missing.
std::variant<ReaderChoice, UsageError, NoPcscService> chosenReader(const QCommandLineParser& parser,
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
    return ReaderNamed(parser.value(o.reader).toStdString(), readers);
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
  return UsageError{"--format takes text, json, csv or csv-de, not \"" + QuotedPrefix(name) + "\""};
}

// What is wrong with the combination of options; nothing when they make sense.
std::optional<UsageError> misuse(const QCommandLineParser& parser, const Options& o) {
  if (!parser.positionalArguments().isEmpty()) {
    return UsageError{"unexpected argument \"" +
                      QuotedPrefix(parser.positionalArguments().front().toStdString()) + "\""};
  }
  if (parser.isSet(o.read) == parser.isSet(o.listReaders)) {
    return UsageError{"give either --read or --list-readers"};
  }
  if (!parser.isSet(o.read)) {
    for (const QCommandLineOption* readOnly : {&o.port, &o.device, &o.reader}) {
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

bool pcscServiceRuns(const ReaderSources& readers) {
  return !readers.pcscServiceRuns || readers.pcscServiceRuns();
}

void sayNoPcscService() { std::cerr << "borvista: " << kNoPcscServiceReason << "\n"; }

// --list-readers: every reader of the Setup menu, named as --reader takes it.
int listReaders(const ReaderSources& readers, OutputFormat format) {
  std::vector<ReaderListing> listing;
  for (int port : {1, 2}) {
    listing.push_back({ComPortChoice(port).label, "com", {}, std::nullopt});
  }
  for (const SerialDevice& device :
       readers.listSerialDevices ? readers.listSerialDevices() : std::vector<SerialDevice>{}) {
    listing.push_back({device.path, "serial", device.product, std::nullopt});
  }
  const bool service = pcscServiceRuns(readers);
  if (readers.pcscReaderStates) {
    for (const PcscReaderState& reader : readers.pcscReaderStates()) {
      listing.push_back({reader.name, "pcsc", {}, reader.cardPresent});
    }
  } else if (readers.listPcscReaders) {
    for (const std::string& name : readers.listPcscReaders()) {
      listing.push_back({name, "pcsc", {}, std::nullopt});
    }
  }
  std::cout << (format == OutputFormat::Json ? ReaderListJson(listing, service)
                                             : ReaderListText(listing));
  if (!service) {
    sayNoPcscService();
  }
  return kExitRead;
}

int readCard(const ReaderSources& readers, const ReaderChoice& choice, OutputFormat format,
             StatusRegisterRead inp) {
  // No window: the waits sleep on the line alone.
  SystemClock clock(false);
  Waits waits(clock);
  ReaderState state;
  ReadRecord record;
  const std::unique_ptr<CardTransport> transport = OpenReader(
      readers, choice, state, std::move(inp), waits,
      [&record](std::string_view word) { record.setBoxText(ValueBox::PurseBankCode, word); });
  const KtoBlzBanks banks;
  return ReadAndPrint(*transport, record, format, "borvista", choice.label, banks);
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
  return UsageError{"\"" + QuotedPrefix(wanted) +
                    "\" matches several PC/SC readers: " + quotedList(matches)};
}

std::variant<ReaderChoice, UsageError, NoPcscService> ReaderNamed(std::string name,
                                                                  const ReaderSources& readers) {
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
  const auto match = MatchPcscReader(
      name, readers.listPcscReaders ? readers.listPcscReaders() : std::vector<std::string>{});
  if (const auto* error = std::get_if<UsageError>(&match)) {
    return *error;
  }
  const std::string& matched = std::get<std::string>(match);
  return ReaderChoice{ReaderChoice::Kind::Pcsc, 0, matched, matched};
}

int ReadAndPrint(CardTransport& transport, ReadRecord& record, OutputFormat format,
                 std::string_view program, const std::string& reader, const BankDirectory& banks) {
  PurseReader purse(record);
  purse.ReadCard(transport);
  const ReadReport report = MakeReport(purse, record, reader, LocalTimeNow(), banks);
  std::cout << Formatted(report, format) << std::flush;
  if (report.ok) {
    return kExitRead;
  }
  std::cerr << program << ": " << VisibleControls(purse.failureReason()) << "\n";
  return kExitNoCard;
}

int RunCommandLine(int argc, char* argv[], const ReaderSources& readers, StatusRegisterRead inp) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("borvista");
  QCoreApplication::setApplicationVersion(BORVISTA_VERSION);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Reads a GeldKarte. Without options: the window. With --read: one read, printed.");
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const Options o;
  parser.addOptions({o.read, o.listReaders, o.port, o.device, o.reader, o.format});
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
  const auto format = chosenFormat(parser, o);
  if (const auto* error = std::get_if<UsageError>(&format)) {
    return usage(*error);
  }
  if (parser.isSet(o.listReaders)) {
    const OutputFormat listFormat = std::get<OutputFormat>(format);
    if (listFormat != OutputFormat::Text && listFormat != OutputFormat::Json) {
      return usage({"--list-readers prints text or json"});
    }
    return listReaders(readers, listFormat);
  }
  const auto choice = chosenReader(parser, o, readers);
  if (const auto* error = std::get_if<UsageError>(&choice)) {
    return usage(*error);
  }
  if (std::holds_alternative<NoPcscService>(choice)) {
    sayNoPcscService();
    return kExitNoCard;
  }
  return readCard(readers, std::get<ReaderChoice>(choice), std::get<OutputFormat>(format),
                  std::move(inp));
}

}  // namespace borvista
