// SPDX-License-Identifier: GPL-2.0-or-later
// borvista's command line with injected readers: usage errors and their exit status, the
// reader that --port, --device and --reader choose, --list-readers. The fake readers never
// reach a device: serial ports have no device path, the PC/SC reader has no card.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <iterator>
#include <sstream>

#include "CommandLine.h"
#include "NoCardReader.h"
#include "PurseReader.h"
#include "SerialTransport.h"
#include "SimRig.h"
#include "TermiosPort.h"

using namespace borvista;

namespace {

// What one run left behind for the checks. The callbacks in run() write into it while the command
// line works; run() adds the exit status and the captured text afterwards.
struct Outcome {
  int status = -1;
  std::string out, err;
  // Every name handed to an open callback, in call order. Two empty lists therefore prove that a
  // run stopped before it tried any reader.
  std::vector<std::string> openedDevices, openedPcscReaders;
  // PC/SC contexts shared (sharePcscContext), and questions to pcscd outside of one.
  int sharedContexts = 0, unsharedAsks = 0;
};

// The readers the machine lists: what sysfs and pcscd would give, whether a card is in each
// PC/SC reader; with or without COM ports and a PC/SC service.
struct Machine {
  // Many expected strings below spell out these defaults, so a change here changes the outcome of
  // most tests that pass no machine of their own.
  std::vector<SerialDevice> devices{{"/dev/ttyUSB0", "FT232R USB UART"}};
  std::vector<std::string> pcscReaders{"Virtual PCD 00 00", "Virtual PCD 00 01"};
  // Paired with pcscReaders by index. A list that is too short means no card in the remaining
  // readers, and surplus entries are ignored, so a test may clear pcscReaders and leave this
  // alone.
  std::vector<bool> cards{true, false};
  bool comPorts = true;
  bool pcscService = true;
  std::string remembered{};  // the reader chosen under Setup in the window
};

// A machine without COM ports whose PC/SC reader "Virtual PCD 00 01" holds a card.
const Machine kWithoutComPorts{.cards = {false, true}, .comPorts = false};
// The reader list is emptied together with the service, because the fake callbacks answer
// independently: with pcscService alone set to false the names would still be listed.
const Machine kNoPcscService{.pcscReaders = {}, .pcscService = false};
const Machine kNoPcscCard{.cards = {false, false}};

// Builds callbacks that answer from `machine` and record into the result, then calls
// RunCommandLine with both output streams captured. The callbacks hold references to `machine` and
// to the local result, so they are good only during this call. `args` is taken by value because
// the program name is put in front and argv needs writable characters.
Outcome run(std::vector<std::string> args, const Machine& machine = {},
            const std::function<PdfPrinter()>& pdf = {}) {
  Outcome result;
  // A weak pointer to the current PC/SC context, shared by the callbacks. It is expired until a
  // context is handed out, and again once the command line lets go of it. A question asked at such
  // a time adds 1 to unsharedAsks, one asked while the context lives adds 0. Being weak, it does
  // not prolong the context's life itself.
  auto shared = std::make_shared<std::weak_ptr<void>>();
  const auto asked = [&result, shared] { result.unsharedAsks += shared->expired() ? 1 : 0; };
  // The callbacks are matched by position, not by name, so their order has to follow that of the
  // members of ReaderSources, and the two empty braces have to keep their places.
  ReaderSources readers{
      [&machine] { return machine.devices; },
      [&machine, asked] {
        asked();
        return machine.pcscReaders;
      },
      [&result](const std::string& path) -> std::unique_ptr<MSComm> {
        // Recorded before the port object exists, so a test sees which device was picked even
        // though the read then fails.
        result.openedDevices.push_back(path);
        return std::make_unique<TermiosPort>([](int) { return std::string(); });
      },
      [&result](const std::string& name, std::function<void()>) -> std::unique_ptr<CardTransport> {
        // The name arrives here already resolved: `--reader "pcd 00 01"` is recorded as "Virtual
        // PCD 00 01", which is how the tests check the matching.
        result.openedPcscReaders.push_back(name);
        return std::make_unique<test::NoCardReader>();
      },
      {},
      {},
      [&machine, asked] {
        asked();
        return machine.pcscService;
      },
      [&machine] { return machine.remembered; },
      [](const std::string&) { ADD_FAILURE() << "the command line keeps no reader"; },
      [&result, shared] {
        // Counts each request, even one made while an earlier context is still held, so a value of
        // 1 means that the whole run asked once.
        ++result.sharedContexts;
        // The int is only a token whose lifetime is watched. The caller receives the one owning
        // pointer, so the context ends exactly when the command line drops it.
        auto context = std::make_shared<int>();
        *shared = context;
        return context;
      }};
  // The states count as a question to pcscd just like the list and the service check, so they too
  // have to be asked while the context is held.
  readers.pcscReaderStates = [&machine, asked] {
    asked();
    std::vector<PcscReaderState> states;
    // The bounds test comes first in the condition, so `cards` is never read past its end; a
    // reader without an entry is reported as empty.
    for (std::size_t i = 0; i < machine.pcscReaders.size(); ++i) {
      states.push_back({machine.pcscReaders[i], i < machine.cards.size() && machine.cards[i]});
    }
    return states;
  };
  // Replaced only for a machine without COM ports, and then for every port number. Otherwise the
  // member keeps what ReaderSources gave it.
  if (!machine.comPorts) {
    readers.hasComPort = [](int) { return false; };
  }
  // The program name has to go in before argv is built: the insertion moves the strings, and
  // pointers taken earlier would dangle.
  args.insert(args.begin(), "borvista");
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  // The capture spans nothing but the call. Each capture has to be ended by its GetCaptured call
  // before the next run, since GoogleTest allows one capture per stream at a time.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  result.status =
      RunCommandLine(static_cast<int>(argv.size()), argv.data(), readers, NoStatusRegister, pdf);
  result.out = testing::internal::GetCapturedStdout();
  result.err = testing::internal::GetCapturedStderr();
  return result;
}

}  // namespace

// Runs each faulty command line on the default machine and checks that it is refused before any
// reader is opened, with the reason on stderr and nothing on stdout.
TEST(CommandLine, BadUsageExitsWithTwoAndSaysWhy) {
  // A row must break just the rule it names. "pcd 00 00" fits exactly one default reader, so those
  // rows fail for the format or the extra option and not for the name, while "Virtual" fits two
  // and fails for the name.
  const struct {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"--bogus"}, "Unknown option 'bogus'"},
      {{"--read", "--list-readers"}, "give one of --read, --watch and --list-readers"},
      {{"--format", "json"}, "give one of --read, --watch and --list-readers"},
      {{"--watch", "--read", "--reader", "Virtual PCD 00 00"}, "give one of --read, --watch"},
      {{"--watch"}, "--watch waits on a PC/SC reader: give it with --reader alone"},
      {{"--watch", "--port", "1", "--reader", "pcd 00 00"}, "--watch waits on a PC/SC reader"},
      {{"--watch", "--reader", "Virtual"}, "\"Virtual\" matches several PC/SC readers"},
      {{"--watch", "--reader", "Com1"}, "--watch waits on a PC/SC reader"},
      {{"--watch", "--reader", "/dev/ttyUSB0"}, "--watch waits on a PC/SC reader"},
      {{"--watch", "--reader", "pcd 00 00", "--format", "pdf", "--output", "x.pdf"},
       "--watch prints text, json or csv"},
      {{"--list-readers", "--format", "csv"}, "--list-readers prints text or json"},
      {{"--list-readers", "--reader", "Com1"}, "--reader goes with --read"},
      {{"--read", "card.json"}, "unexpected argument \"card.json\""},
      {{"--read", "--port", "3"}, "--port takes 1 or 2, not \"3\""},
      {{"--read", "--port"}, "Missing value after '--port'"},
      {{"--read", "--format", "xml"},
       "--format takes text, json, csv, csv-de, xlsx or pdf, not \"xml\""},
      {{"--read", "--format", "pdf"}, "--format pdf needs --output FILE"},
      {{"--read", "--format", "xlsx"}, "--format xlsx needs --output FILE"},
      {{"--read", "--format", "json", "--output", "a.pdf"},
       "--output goes with --format xlsx or pdf"},
      {{"--watch", "--reader", "pcd 00 00", "--format", "xlsx", "--output", "x.xlsx"},
       "--watch prints text, json or csv"},
      {{"--list-readers", "--output", "a.pdf"}, "--output goes with --read"},
      {{"--read", "--port", "1", "--device", "/dev/ttyUSB0"},
       "--port, --device and --reader choose the reader: give one"},
      {{"--read", "--reader", "Virtual"},
       "\"Virtual\" matches several PC/SC readers: \"Virtual PCD 00 00\", \"Virtual PCD 00 01\""},
      {{"--read", "--reader", "Omnikey"}, "no PC/SC reader matches \"Omnikey\""},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, kExitUsage) << c.args.front();
    // `said` is a fragment: the message has to start with it right after the program name but may
    // go on, for instance with the list of readers.
    EXPECT_NE(r.err.find(std::string("borvista: ") + c.said), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(r.openedDevices.empty() && r.openedPcscReaders.empty()) << c.args.front();
  }
}

// The reader a read goes to: the one the options name, else the one kept from the window's
// Setup (when it is there), else the PC/SC reader that holds the card, else COM1; each
// failure's line names the next step. All of it on one PC/SC context.
TEST(CommandLine, TheReaderOfTheReadAndTheNextStepOfItsFailure) {
  // The two endings an error line can have. This one follows a read for which no reader was chosen
  // and no card was found; cardIn00 follows a failure on one reader while the card sits in
  // another.
  const std::string listAndChoose =
      "; borvista --list-readers names the readers, and --reader NAME reads one\n";
  const std::string cardIn00 =
      "; a card is in the PC/SC reader \"Virtual PCD 00 00\": read it with --reader \"Virtual "
      "PCD 00 00\"\n";
  // The service still answers here, only its list is empty. That has to give a different reason
  // from kNoPcscService, where there is no service at all.
  Machine noPcscReader;
  noPcscReader.pcscReaders.clear();
  // `devices` and `pcscReaders` are the exact opens expected, and `said` is all of stderr after
  // the program name. Reading "Virtual PCD 00 00" gets no advice, because the reader that failed
  // is the one said to hold the card. The remembered "/dev/ttyUSB7" is not among the machine's
  // devices, so it is passed over for the card's reader, and an explicit --port outranks any
  // remembered reader.
  const struct {
    std::vector<std::string> args;
    Machine machine;
    std::vector<std::string> devices, pcscReaders;
    std::string said;
  } cases[] = {
      // No reader chosen: the card's reader, with COM1 there or not.
      {{"--read"}, {}, {}, {"Virtual PCD 00 00"}, "no card in the PC/SC reader\n"},
      {{"--read"}, kWithoutComPorts, {}, {"Virtual PCD 00 01"}, "no card in the PC/SC reader\n"},
      // ... no card in any: COM1, and what was found.
      {{"--read"},
       kNoPcscCard,
       {"/dev/ttyS0"},
       {},
       "no card found: no PC/SC reader holds a card, and COM1 gave \"no serial device for port "
       "1\"" +
           listAndChoose},
      {{"--read"},
       kNoPcscService,
       {"/dev/ttyS0"},
       {},
       "no card found: no PC/SC service (is pcscd installed and running? sudo apt install pcscd "
       "libccid), and COM1 gave \"no serial device for port 1\"" +
           listAndChoose},
      {{"--read"},
       noPcscReader,
       {"/dev/ttyS0"},
       {},
       "no card found: no PC/SC reader found (is it plugged in? libccid drives most USB "
       "readers), and COM1 gave \"no serial device for port 1\"" +
           listAndChoose},
      // A reader chosen is read, and its failure names the reader holding the card.
      {{"--read", "--port", "2"}, {}, {"/dev/ttyS1"}, {}, "no serial device for port 2" + cardIn00},
      {{"--read", "--port", "1"},
       kWithoutComPorts,
       {"/dev/ttyS0"},
       {},
       "no serial device for port 1; a card is in the PC/SC reader \"Virtual PCD 00 01\": read it "
       "with --reader \"Virtual PCD 00 01\"\n"},
      {{"--read", "--device", "/dev/ttyUSB0"},
       {},
       {"/dev/ttyUSB0"},
       {},
       "no serial device for port 1" + cardIn00},
      {{"--read", "--reader", "pcd 00 01"},
       {},
       {},
       {"Virtual PCD 00 01"},
       "no card in the PC/SC reader" + cardIn00},
      {{"--read", "--reader", "Virtual PCD 00 00", "--format", "json"},
       {},
       {},
       {"Virtual PCD 00 00"},
       "no card in the PC/SC reader\n"},
      // The reader kept from the window, when it is there.
      {{"--read"},
       {.remembered = "Com2"},
       {"/dev/ttyS1"},
       {},
       "no serial device for port 2" + cardIn00},
      {{"--read"},
       {.remembered = "Virtual PCD 00 01"},
       {},
       {"Virtual PCD 00 01"},
       "no card in the PC/SC reader" + cardIn00},
      {{"--read"},
       {.remembered = "/dev/ttyUSB7"},
       {},
       {"Virtual PCD 00 00"},
       "no card in the PC/SC reader\n"},
      {{"--read", "--port", "1"},
       {.remembered = "Virtual PCD 00 01"},
       {"/dev/ttyS0"},
       {},
       "no serial device for port 1" + cardIn00},
  };
  for (const auto& c : cases) {
    // The remembered reader is part of the label because several rows share the same arguments and
    // differ only in the machine.
    const std::string name = testing::PrintToString(c.args) + " remembered " + c.machine.remembered;
    const Outcome r = run(c.args, c.machine);
    EXPECT_EQ(r.status, kExitNoCard) << name;
    // Whole lists are compared, so a second attempt on another reader after the first failure
    // would show up here, not just a wrong choice.
    EXPECT_EQ(r.openedDevices, c.devices) << name;
    EXPECT_EQ(r.openedPcscReaders, c.pcscReaders) << name;
    EXPECT_EQ(r.err, "borvista: " + c.said) << name;
    // One context for the entire run: looking for the card, reading, and finding the advice for
    // the error line all happen while it is held.
    EXPECT_EQ(r.sharedContexts, 1) << name;
    EXPECT_EQ(r.unsharedAsks, 0) << name << ": pcscd asked outside the read's context";
    // A failed read prints no empty form in text; JSON keeps its error document.
    if (c.args.back() == "json") {
      // This branch is chosen by the last argument, so a JSON row has to end with the format's
      // value.
      EXPECT_NE(r.out.find("\"title\": \"I/O Fehler: keine Geldkarte gefunden \""),
                std::string::npos);
    } else {
      EXPECT_EQ(r.out, "") << name;
    }
  }

  // Cards in two readers, none chosen: no read, and the lines that read each.
  const Outcome two = run({"--read", "--format", "csv-de"}, {.cards = {true, true}});
  // Two cards are a choice the user has to make, so the status is the one for usage and not the
  // one for a missing card.
  EXPECT_EQ(two.status, kExitUsage);
  // The suggested lines repeat the options given, here --format csv-de, and append the quoted
  // reader name.
  EXPECT_EQ(two.err,
            "borvista: cards are in several PC/SC readers; say which one to read:\n"
            "  borvista --read --format csv-de --reader \"Virtual PCD 00 00\"\n"
            "  borvista --read --format csv-de --reader \"Virtual PCD 00 01\"\n");
  EXPECT_TRUE(two.out.empty() && two.openedDevices.empty() && two.openedPcscReaders.empty());
}

// The error of COM1 is cut at the dash: "/dev/ttyS0: Permission denied — is your user in the group
// dialout?" is quoted as "/dev/ttyS0: Permission denied". The advice would mislead here, since
// COM1 was tried only as a last resort.
TEST(NoCardFoundReason, GivesNoGroupAdviceForAPortNobodyChose) {
  EXPECT_EQ(NoCardFoundReason(PcscOffer::NoCard,
                              "/dev/ttyS0: Permission denied — is your user in the group dialout?"),
            "no card found: no PC/SC reader holds a card, and COM1 gave \"/dev/ttyS0: Permission "
            "denied\"");
}

// Checks the listing and then feeds it back: whatever it prints as a reader has to be accepted as
// the value of --reader. A tab separates the name from the remark, and a line without a remark has
// no tab.
TEST(CommandLine, ListReadersPrintsTheSetupMenuChoicesAsReaderNames) {
  const Outcome r = run({"--list-readers"});
  EXPECT_EQ(r.status, kExitRead);
  // The exact comparison also fixes the number of lines, which the loop below relies on: it would
  // not notice a line that is missing at the end.
  EXPECT_EQ(r.out,
            "Com1\nCom2\n/dev/ttyUSB0\tFT232R USB UART\nVirtual PCD 00 00\tcard in reader\n"
            "Virtual PCD 00 01\tno card\n");
  EXPECT_TRUE(r.err.empty());
  // Each line, whole or cut at its tab, names its reader to --reader.
  const std::vector<std::pair<ReaderChoice::Kind, std::string>> named = {
      {ReaderChoice::Kind::ComPort, ""},
      {ReaderChoice::Kind::ComPort, ""},
      {ReaderChoice::Kind::SerialDevice, "/dev/ttyUSB0"},
      {ReaderChoice::Kind::Pcsc, "Virtual PCD 00 00"},
      {ReaderChoice::Kind::Pcsc, "Virtual PCD 00 01"}};
  ReaderSources pcscd;
  // The lambda returns its list by value, so the temporary Machine may vanish at the end of the
  // call.
  pcscd.listPcscReaders = [] { return Machine().pcscReaders; };
  std::istringstream lines(r.out);
  std::string line;
  for (std::size_t i = 0; std::getline(lines, line); ++i) {
    // For "Com1" there is no tab, find gives npos, and substr returns the whole line, so both
    // values are the same. "/dev/ttyUSB0\tFT232R USB UART" is tried whole and as "/dev/ttyUSB0".
    for (const std::string& value : {line, line.substr(0, line.find('\t'))}) {
      const auto choice = ReaderNamed(value, pcscd);
      // An ASSERT, because std::get throws when the variant holds the other alternative.
      ASSERT_TRUE(std::holds_alternative<ReaderChoice>(choice)) << value;
      EXPECT_EQ(std::get<ReaderChoice>(choice).kind, named.at(i).first) << value;
      EXPECT_EQ(std::get<ReaderChoice>(choice).name, named.at(i).second) << value;
    }
  }
  // COM names are recognised in any case and without a source to ask, as the empty ReaderSources
  // shows.
  EXPECT_EQ(std::get<ReaderChoice>(ReaderNamed("com2", {})).portNumber, 2);

  const Outcome json = run({"--list-readers", "--format", "json"});
  EXPECT_NE(json.out.find("\"pcscService\": true"), std::string::npos) << json.out;
  // The card of a serial device is null, not false: whether one is there is not known from the
  // list. A PC/SC reader gives true or false instead, and has null for its product.
  EXPECT_NE(json.out.find("{\n      \"reader\": \"/dev/ttyUSB0\",\n      \"kind\": \"serial\",\n"
                          "      \"product\": \"FT232R USB UART\",\n      \"card\": null,\n"
                          "      \"present\": true\n    }"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"reader\": \"Virtual PCD 00 00\",\n      \"kind\": \"pcsc\",\n"
                          "      \"product\": null,\n      \"card\": true"),
            std::string::npos)
      << json.out;
}

// Separates what the user typed wrongly from what the machine lacks. "Virtual" is ambiguous on the
// default machine and a usage error there; without a service there are no names to match, and the
// same arguments end with kExitNoCard.
TEST(CommandLine, AMissingPcscServiceIsNoBadUsage) {
  const std::string said =
      "borvista: no PC/SC service: is pcscd installed and running? "
      "sudo apt install pcscd libccid\n";
  const Outcome read = run({"--read", "--reader", "Virtual"}, kNoPcscService);
  EXPECT_EQ(read.status, kExitNoCard);
  EXPECT_EQ(read.err, said);
  EXPECT_TRUE(read.out.empty());
  EXPECT_TRUE(read.openedPcscReaders.empty());
  const Outcome list = run({"--list-readers"}, kNoPcscService);
  // Listing still succeeds without PC/SC. The advice goes to stderr, so stdout holds nothing but
  // reader lines for a script to use.
  EXPECT_EQ(list.status, kExitRead);
  EXPECT_EQ(list.out, "Com1\nCom2\n/dev/ttyUSB0\tFT232R USB UART\n");
  EXPECT_EQ(list.err, said);
  // pcscd without readers, and a machine without COM ports.
  Machine bare = kWithoutComPorts;
  // Only the names are cleared. The two entries left in `cards` have no effect, because the states
  // are built by walking the names.
  bare.pcscReaders.clear();
  const Outcome none = run({"--list-readers"}, bare);
  // Missing COM ports stay in the list with a remark instead of disappearing; the JSON below says
  // the same with "present": false.
  EXPECT_EQ(none.out, "Com1\tno such port\nCom2\tno such port\n/dev/ttyUSB0\tFT232R USB UART\n");
  EXPECT_EQ(none.err,
            "borvista: no PC/SC reader found: is it plugged in? (libccid drives most USB "
            "readers)\n");
  // The listing follows the same rule as a read: one context, and no question to pcscd outside it.
  EXPECT_EQ(none.sharedContexts, 1);
  EXPECT_EQ(none.unsharedAsks, 0);
  EXPECT_NE(run({"--list-readers", "--format", "json"}, bare)
                .out.find("\"reader\": \"Com2\",\n      \"kind\": \"com\",\n      \"product\": "
                          "null,\n      \"card\": null,\n      \"present\": false"),
            std::string::npos);
  // A serial reader needs no PC/SC service.
  EXPECT_EQ(run({"--read", "--reader", "Com2"}, kNoPcscService).openedDevices,
            std::vector<std::string>{"/dev/ttyS1"});
  // A PC/SC reader's name where pcscd sees no reader at all: plug one in.
  for (const char* mode : {"--read", "--watch"}) {
    // With an empty list the name is not reported as unmatched. The message is the very one that
    // --list-readers gave, hence the comparison with none.err.
    const Outcome named = run({mode, "--reader", "cyberjack"}, bare);
    EXPECT_EQ(named.status, kExitNoCard) << mode;
    EXPECT_EQ(named.err, none.err) << mode;
    EXPECT_TRUE(named.openedPcscReaders.empty()) << mode;
  }
}

// A --reader that names no PC/SC reader, or several: the lines that read each, the other
// options kept as given.
TEST(CommandLine, AReaderNameOfNoneOrSeveralGivesTheLinesToUse) {
  // ARGS is a placeholder that the loop below replaces with the options of each row.
  const std::string lines =
      "  borvista ARGS --reader \"Virtual PCD 00 00\"\n"
      "  borvista ARGS --reader \"Virtual PCD 00 01\"\n";
  // `kept` is the command line without its --reader, in either spelling: two arguments as in
  // `--reader Virtual`, or one as in `--reader=omni`. Options on both sides of it close up, so
  // "--read --reader Virtual --format json" leaves "--read --format json".
  const struct {
    std::vector<std::string> args;
    std::string said, kept;
  } cases[] = {
      {{"--read", "--reader", "Virtual", "--format", "json"},
       "\"Virtual\" matches several PC/SC readers: \"Virtual PCD 00 00\", \"Virtual PCD 00 01\"",
       "--read --format json"},
      {{"--watch", "--reader=omni"},
       "no PC/SC reader matches \"omni\" (readers: \"Virtual PCD 00 00\", \"Virtual PCD 00 "
       "01\")",
       "--watch"},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, kExitUsage) << c.kept;
    std::string expected = "borvista: " + c.said + "; say which one to read:\n" + lines;
    // Replaces both occurrences, one in each line. The loop ends because no `kept` text contains
    // ARGS itself.
    for (std::size_t at; (at = expected.find("ARGS")) != std::string::npos;) {
      expected.replace(at, 4, c.kept);
    }
    EXPECT_EQ(r.err, expected);
    EXPECT_TRUE(r.out.empty() && r.openedPcscReaders.empty()) << c.kept;
  }
}

// Each card of a watch: text blocks under their number, one JSON object per line (its
// strings kept as they were, blanks and escapes too), the CSV heading (and the German
// dialect's byte-order mark) once.
TEST(CommandLine, WatchPrintsEachCardAsABlockALineOrRows) {
  // A report filled by hand, so that the output is checked without any reader. The last two
  // arguments of WatchOutput are the number of this card and the number under which it was seen
  // before, with 0 for a new card.
  ReadReport report;
  report.ok = true;
  report.reader = "Virtual PCD 00 00";
  report.readAt = "2026-12-25T02:10:00+01:00";
  ReadRecord& record = report.display;
  record.setTitle("Borvista 1.01");
  record.setBoxText(ValueBox::CardNumber, "0012345678");
  // An umlaut, quotes, a backslash and blanks inside a string: putting the JSON on one line may
  // remove layout, but must leave these characters as they are.
  record.setBoxText(ValueBox::CardType, "B\u00f6rsen \"karte\"\\ x");
  record.setCellText(LogGrid::Purchase, 0, 0, "0001");
  const std::string json = WatchOutput(report, OutputFormat::Json, 2, 1);
  // Exactly one newline, which the next check finds at the end, so each card is one line that a
  // consumer can parse by itself.
  EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 1) << json;
  EXPECT_EQ(json.back(), '\n');
  // Parsing is the real proof that the line is valid: on malformed text Qt returns a null
  // document, its object is empty, and the comparisons below fail.
  const QJsonObject parsed = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
  EXPECT_EQ(parsed["display"]["boxes"]["txtCardType"].toString().toStdString(),
            record.box(ValueBox::CardType));
  EXPECT_EQ(parsed["title"].toString(), "Borvista 1.01");
  // Compared as a JSON value, so a missing key or the string "true" would fail too.
  EXPECT_EQ(parsed["readBefore"], QJsonValue(true)) << json;
  const QJsonObject first = QJsonDocument::fromJson(QByteArray::fromStdString(WatchOutput(
                                                        report, OutputFormat::Json, 1, 0)))
                                .object();
  EXPECT_EQ(first["readBefore"], QJsonValue(false));

  // The block is the plain text output between its heading and one empty line that sets it off
  // from the next card.
  EXPECT_EQ(WatchOutput(report, OutputFormat::Text, 1, 0), "Karte 1\n" + TextOutput(report) + "\n");
  // 35 is the length of the expected heading including its newline; the block after it is not
  // compared.
  EXPECT_EQ(WatchOutput(report, OutputFormat::Text, 3, 1).substr(0, 35),
            "Karte 3: schon gelesen als Karte 1\n");

  for (OutputFormat dialect : {OutputFormat::Csv, OutputFormat::CsvGerman}) {
    const std::string csv = CsvOutput(report, dialect);
    // The card's number decides about the heading. Card 1 gives the complete CSV, and card 2 gives
    // what follows the first newline, which drops the heading and the byte-order mark in front of
    // it together.
    EXPECT_EQ(WatchOutput(report, dialect, 1, 0), csv);
    EXPECT_EQ(WatchOutput(report, dialect, 2, 0), csv.substr(csv.find('\n') + 1));
  }
}

// The window opens only if every argument is an option of Qt's own, complete with its value.
// Anything else, including a malformed Qt option, goes to the command line, which can then report
// it.
TEST(CommandLine, OnlyQtsOwnOptionsOpenTheWindow) {
  const struct {
    std::vector<std::string> args;
    bool window;
  } cases[] = {
      {{}, true},
      {{"-style", "fusion"}, true},
      {{"-style=fusion", "-reverse"}, true},
      {{"--platform", "xcb", "-qwindowtitle", "--read"}, true},  // "--read" is the title
      {{"-platform=offscreen:fontengine=freetype", "-session", "s1"}, true},
      {{"-style"}, false},  // its value missing: bad usage, not the window
      {{"-reverse=yes"}, false},
      {{"-style", "fusion", "--read"}, false},
      {{"--version"}, false},
      {{"-v"}, false},
      {{"card.json"}, false},
      {{"-"}, false},
  };
  for (const auto& c : cases) {
    // A copy, because the table is const while argv needs writable characters.
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "borvista");
    std::vector<char*> argv;
    for (std::string& a : args) {
      argv.push_back(a.data());
    }
    // WantsCommandLine answers the opposite question, hence the negation.
    EXPECT_EQ(!WantsCommandLine(static_cast<int>(argv.size()), argv.data()), c.window)
        << testing::PrintToString(c.args);
  }
}

// Replaces the GUI library by a printer that notes what it is given. The read fails for want of a
// card, and the page is written all the same.
TEST(CommandLine, APdfGoesToTheGuiSideWithTheReaderAndNothingOnStdout) {
  struct Written {
    std::string path, reader, title, failure, readerRead;
  };
  std::vector<Written> written;
  // Makes the factory that run() passes on. With `writes` false the `write` member stays unset,
  // which stands for a library that could not be loaded.
  const auto printer = [&written](bool writes) {
    return [&written, writes] {
      PdfPrinter p;
      // Set in both variants. The first run thus shows that the reason is ignored as long as
      // `write` can be called.
      p.whyNot = "libborvista-gui.so: cannot open shared object file";
      if (writes) {
        p.write = [&written](const ReadRecord& record, const PrintedRead& read,
                             const std::string& path, std::string&) {
          // Copies what the checks need into strings, because the record and the read are passed
          // by reference and may be gone after the call.
          written.push_back(
              {path, read.reader, record.title(), read.failure, read.readerRead.name});
          return true;
        };
      }
      return p;
    };
  };
  const std::vector<std::string> args = {"--read", "--reader", "pcd 00 01", "--format",
                                         "pdf",    "--output", "card.pdf"};
  const Outcome r = run(args, {}, printer(true));
  EXPECT_EQ(r.status, kExitNoCard);
  EXPECT_TRUE(r.out.empty()) << r.out;
  // An ASSERT, since the lines below index the first element.
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].path, "card.pdf");
  EXPECT_EQ(written[0].reader, "Virtual PCD 00 01");
  EXPECT_EQ(written[0].title, kTitleNoCard);
  // The failed read's page gives its reason, the line stderr shows.
  EXPECT_EQ("borvista: " + written[0].failure + "\n", r.err);
  EXPECT_EQ(written[0].readerRead, "Virtual PCD 00 01");

  // No Gui library: the reason, and no read.
  const Outcome missing = run(args, {}, printer(false));
  // The printer is checked before the read: no reader is opened for a page that could not be
  // written.
  EXPECT_EQ(missing.status, kExitNoCard);
  EXPECT_EQ(missing.err,
            "borvista: the PDF cannot be written: libborvista-gui.so: cannot open shared object "
            "file\n");
  EXPECT_TRUE(missing.openedPcscReaders.empty());
}

TEST(CommandLine, TheWindowNeedsADisplayOrAPlatformThatNeedsNone) {
  // -platform outranks QT_QPA_PLATFORM, so "offscreen" in the environment with "-platform xcb"
  // shows nothing without a display. In "xcb;offscreen" one entry that needs no display is enough.
  // In the last row -qwindowtitle takes "-platform" as its value, so no platform is chosen.
  const struct {
    const char *display, *wayland, *platform;
    std::vector<std::string> args;
    bool shows;
  } cases[] = {
      {"", "", "", {}, false},
      {":0", "", "", {}, true},
      {"", "wayland-0", "", {}, true},
      {"", "", "offscreen", {}, true},
      {"", "", "xcb", {}, false},
      {":0", "", "xcb", {}, true},
      {"", "", "xcb;offscreen", {}, true},
      {"", "", "", {"-platform", "offscreen"}, true},
      {"", "", "", {"-platform=vnc:size=800x600"}, true},
      {"", "", "offscreen", {"-platform", "xcb"}, false},
      {"", "", "", {"-style", "fusion"}, false},
      {"", "", "", {"-display", ":1"}, true},
      {"", "", "xcb", {"-display", ":1"}, true},
      {"", "", "", {"-qwindowtitle", "-platform", "-style", "fusion"}, false},  // a title
  };
  for (const auto& c : cases) {
    // All three variables are set for each row, so neither the surroundings of the test run nor
    // the previous row can decide the result.
    qputenv("DISPLAY", c.display);
    qputenv("WAYLAND_DISPLAY", c.wayland);
    qputenv("QT_QPA_PLATFORM", c.platform);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "borvista");
    std::vector<char*> argv;
    for (std::string& a : args) {
      argv.push_back(a.data());
    }
    EXPECT_EQ(HasDisplay(static_cast<int>(argv.size()), argv.data()), c.shows)
        << c.display << "|" << c.wayland << "|" << c.platform << " "
        << testing::PrintToString(c.args);
  }
  // Removes the last row's values, which would otherwise stay in the environment of this process
  // for the tests that follow.
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    qunsetenv(variable);
  }
}

// Bytes the terminal would obey: ESC, BEL, CR, LF, NUL, DEL and C1 (U+0080..U+009F).
bool obeyable(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and compare as less than 0x20, so
    // every umlaut would count as a control character.
    const auto b = static_cast<unsigned char>(text[i]);
    // In UTF-8 the C1 controls are 0xC2 followed by 0x80 to 0x9F: U+009B is C2 9B and counts,
    // while "§" is C2 A7 and does not. The length test comes first, so the next byte is read only
    // if there is one.
    const bool c1 = b == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    // The newline is let through, because it ends the output's own lines.
    if ((b < 0x20 && b != '\n') || b == 0x7F || c1) {
      return true;
    }
  }
  return false;
}

// A card whose currency characters are control bytes: the text output shows their codes,
// JSON its own escapes; neither lets a terminal obey them.
TEST(CommandLine, ControlBytesFromTheCardAreShownAsCodes) {
  // `currency` is written as the card image spells bytes, in hex. Of "1B 5B 41" only the first
  // byte is a control character, so the text shows \x1B and leaves "[A" as it is.
  const struct {
    const char* currency;
    const char* text;
    const char* json;
  } cases[] = {
      {"1B 5B 41", "\\x1B[A/01", "\\u001b[A/01"},
      {"1B 5D 30", "\\x1B]0/01", "\\u001b]0/01"},
      {"07 0D 0A", "\\x07\\x0D\\x0A/01", "\\u0007\\u000d\\u000a/01"},
      {"00 9B 7F", "\\x00\\x9B\\x7F/01", "\\u0000\\u009b\\u007f/01"},
  };
  const std::string typical = [] {
    std::ifstream file(std::string(BORVISTA_CARDS_DIR) + "/typical.json");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }();
  for (const auto& c : cases) {
    std::string json = typical;
    // Swaps the first occurrence for three other bytes of the same written length, 8 characters.
    // If the image lacked the sequence, find would give npos and replace would throw, so the test
    // cannot pass on an unchanged card.
    json.replace(json.find("45 55 52"), 8, c.currency);
    for (OutputFormat format : {OutputFormat::Text, OutputFormat::Json}) {
      // A new rig and a new record for each format, so the second read does not depend on the
      // state left by the first.
      test::SimRig rig(sim::parseCardImage(json));
      ReadRecord record;
      testing::internal::CaptureStdout();
      // The read has to succeed: odd characters are a matter of display and do not make the card
      // unreadable.
      EXPECT_EQ(ReadAndPrint(*rig.transport, record, format, "borvista", "Com1", NoBanks()),
                kExitRead);
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_FALSE(obeyable(out)) << c.currency;
      if (format == OutputFormat::Text) {
        // The newline after the value shows that nothing else, such as a raw byte, follows the
        // codes.
        EXPECT_NE(out.find(std::string("Währung          ") + c.text + "\n"), std::string::npos)
            << out;
      } else {
        EXPECT_NE(out.find(std::string("\"txtCurrency\": \"") + c.json + "\""), std::string::npos)
            << out;
      }
    }
  }
}

// Reader names from pcscd and product names from sysfs reach --list-readers and the error
// lines with their control characters, direction controls and line separators shown as codes;
// a long name given is quoted short.
TEST(CommandLine, ControlBytesFromTheSystemAreShownAsCodes) {
  // One name per kind of trouble: escape sequences, a carriage return with a C1 control, and the
  // direction override U+202E with the line separator U+2028. The last two are ordinary multi-byte
  // characters that obeyable() would not catch, so the exact comparison covers them.
  Machine hostile;
  hostile.devices = {{"/dev/ttyUSB0", "UART\x1B]0;owned\x07"}};
  hostile.pcscReaders = {"Virtual\x1B[1A PCD", "Card\r\u009B2K 00", "Rev\u202Eersed\u2028 00"};
  hostile.cards = {true, false, false};
  const Outcome list = run({"--list-readers"}, hostile);
  EXPECT_EQ(
      list.out,
      "Com1\nCom2\n/dev/ttyUSB0\tUART\\x1B]0;owned\\x07\nVirtual\\x1B[1A PCD\tcard in reader\n"
      "Card\\x0D\\x9B2K 00\tno card\nRev\\u202Eersed\\u2028 00\tno card\n");
  const Outcome read = run({"--read", "--reader", "none\x1B" + std::string(5000, 'x')}, hostile);
  EXPECT_EQ(read.status, kExitUsage);
  EXPECT_FALSE(obeyable(read.err)) << read.err;
  EXPECT_NE(read.err.find("\"Virtual\\x1B[1A PCD\", \"Card\\x0D\\x9B2K 00\", "
                          "\"Rev\\u202Eersed\\u2028 00\""),
            std::string::npos)
      << read.err;
  // The name given quoted short, and the lines to use without it.
  EXPECT_LT(read.err.find('\n'), 200u) << read.err;
  EXPECT_EQ(read.err.find(std::string(100, 'x')), std::string::npos) << read.err;
  EXPECT_NE(read.err.find("\n  borvista --read --reader \"Virtual\\x1B[1A PCD\"\n"), std::string::npos)
      << read.err;
}

// An exact name wins at once; otherwise the text has to occur, in any case, in exactly one reader.
// The result is either the reader's full name or a UsageError.
TEST(MatchPcscReader, FullNameOrOnePartInAnyCase) {
  const std::vector<std::string> readers = {"Virtual PCD 00 00", "Virtual PCD 00 01",
                                            "REINER SCT cyberJack RFID basis 00 00"};
  // The fragments in `named` are looked up one by one, so their order in the message is free. "00
  // 0" occurs in all three names, and each of them has to be mentioned.
  const struct {
    const char* wanted;
    const char* chosen;  // null: a usage error naming `named`
    std::vector<std::string> named;
  } cases[] = {
      {"Virtual PCD 00 01", "Virtual PCD 00 01", {}},
      {"pcd 00 00", "Virtual PCD 00 00", {}},
      {"cyberjack", "REINER SCT cyberJack RFID basis 00 00", {}},
      {"Virtual", nullptr, {"\"Virtual PCD 00 00\", \"Virtual PCD 00 01\""}},
      {"00 0", nullptr, {"several", "Virtual PCD 00 00", "Virtual PCD 00 01", "cyberJack"}},
      {"Omnikey",
       nullptr,
       {"no PC/SC reader matches \"Omnikey\"", "Virtual PCD 00 00", "Virtual PCD 00 01",
        "cyberJack"}},
  };
  for (const auto& c : cases) {
    const auto match = MatchPcscReader(c.wanted, readers);
    if (c.chosen != nullptr) {
      ASSERT_TRUE(std::holds_alternative<std::string>(match)) << c.wanted;
      EXPECT_EQ(std::get<std::string>(match), c.chosen);
    } else {
      ASSERT_TRUE(std::holds_alternative<UsageError>(match)) << c.wanted;
      for (const std::string& part : c.named) {
        EXPECT_NE(std::get<UsageError>(match).message.find(part), std::string::npos)
            << c.wanted << ": " << std::get<UsageError>(match).message;
      }
    }
  }
  // A full name that is also part of a longer name chooses itself.
  EXPECT_EQ(std::get<std::string>(MatchPcscReader("Reader", {"Reader 2", "Reader"})), "Reader");
  // With no readers there are no names to offer, and the message says so instead of ending in an
  // empty list.
  EXPECT_NE(std::get<UsageError>(MatchPcscReader("x", {})).message.find("none found"),
            std::string::npos);
}
