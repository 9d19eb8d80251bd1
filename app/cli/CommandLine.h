// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Banks.h"
#include "CardTransport.h"
#include "ExitStatus.h"
#include "Formats.h"
#include "GuiEntries.h"
#include "PcscReaders.h"
#include "ReadRecord.h"
#include "ReadTrace.h"
#include "ReaderChoice.h"

namespace borvista {

// A problem with the command line, worded for the user.
struct UsageError {
  std::string message;
  // The PC/SC readers a --reader value may have meant: the command lines that read each
  // are the next step.
  std::vector<std::string> readers{};
};

// No PC/SC service answers: the machine lacks it, the command line was right.
struct NoPcscService {};
// The PC/SC service answers but sees no reader: as above.
struct NoPcscReader {};

// The reader a --reader value names: Com1 or Com2 (in any case), a serial device by its
// path, else a PC/SC reader as MatchPcscReader finds it. A whole line of --list-readers
// names its reader too.
std::variant<ReaderChoice, UsageError, NoPcscService, NoPcscReader> ReaderNamed(
    std::string name, const ReaderSources& readers);

// The PC/SC reader that `wanted` names: a reader of exactly that name, else the one reader
// whose name holds it without regard to case. None or several: the error names them all
// (and holds them: every reader where none matches, else the readers that match).
std::variant<std::string, UsageError> MatchPcscReader(const std::string& wanted,
                                                      const std::vector<std::string>& readers);

// Where the trace of a read goes (--trace FILE), and whether the card holder's data stays in
// it (--trace-unmasked).
struct TraceRequest {
  std::string path;
  bool unmasked = false;
  ReaderChoice reader;  // the reader read, as the trace names it
};

// Ends the trace of the read that `record` and `failureReason` tell of (its outcome, the
// program's version and the reader), masks it unless asked not to, and writes it whole to
// the requested file; false, with the reason on stderr after "<program>: ", when it cannot.
bool SaveTrace(TraceRecorder& recorder, const TraceRequest& request, const ReadRecord& record,
               const std::string& failureReason, std::string_view program);

// What a failed read's reason gets added for the user (the next step); empty: nothing.
using ExplainFailure = std::function<std::string(const std::string& reason)>;

// One read through `transport` into `record`; prints its report on stdout in `format` (the
// reader named as `reader`, its banks from `banks`; in text only after a successful read),
// and on the error exit "<program>: <reason>" on stderr, as `explain` makes it; with `trace`
// (the recorder at the transport's seams) its trace is saved as `request` says. The exit
// status: kExitRead or kExitNoCard, the latter also when the trace cannot be written.
int ReadAndPrint(CardTransport& transport, ReadRecord& record, OutputFormat format,
                 std::string_view program, const std::string& reader, const BankDirectory& banks,
                 const ExplainFailure& explain = {}, TraceRecorder* trace = nullptr,
                 const TraceRequest& request = {});

// One card's record as --watch prints it; `number` counts the watch's cards from 1, `sameAs`
// is the number the same card was read under before (0: never). Text: a block under the
// line "Karte N" (or "Karte N: schon gelesen als Karte M") and a blank line; json: the record
// on one line, with "readBefore" true or false; csv and csv-de: the record's rows, its heading
// line only for the first card.
std::string WatchOutput(const ReadReport& report, OutputFormat format, int number, int sameAs);

// True when an argument is not one of Qt's own options for the window (-style fusion,
// -platform xcb, -reverse, ...): the command line, not the window.
bool WantsCommandLine(int argc, char* argv[]);

// True when the window has somewhere to show: an X or Wayland display, or a Qt platform
// chosen by -platform or QT_QPA_PLATFORM that needs none (offscreen, vnc, ...); xcb only
// with an X display.
bool HasDisplay(int argc, char* argv[]);

// The Gui side of --format pdf, loaded only for it: the application that fonts need and the
// writer of the page. Either may be empty: the library cannot be had, `whyNot` says why.
struct PdfPrinter {
  std::function<std::unique_ptr<QCoreApplication>(int& argc, char** argv)> application;
  std::function<bool(const ReadRecord&, const PrintedRead&, const std::string& path,
                     std::string& whyNot)>
      write;
  std::string whyNot;
};

// borvista's command line: --read with its reader, format and output, --watch with a PC/SC
// reader and a format, either with --trace FILE [--trace-unmasked], --list-readers, --help,
// --version. Needs no display; makes its own
// QCoreApplication, or the printer's application for pdf. Returns the exit status.
int RunCommandLine(int argc, char* argv[], const ReaderSources& readers, StatusRegisterRead inp,
                   const std::function<PdfPrinter()>& loadPdfPrinter = {});

}  // namespace borvista
