// SPDX-License-Identifier: GPL-2.0-or-later
// The termios port on a pseudo-terminal pair: the data path, the settings it makes, and
// the errors it reports. Never a real serial device.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ReaderLink.h"
#include "SystemClock.h"
#include "TermiosPort.h"

using namespace borvista;

namespace {

struct Pty {
  Pty() {
    char name[128];
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
  }
  ~Pty() {
    if (master >= 0) {
      close(master);
    }
    close(slave);
  }
  termios settings() const {
    termios tio{};
    tcgetattr(master, &tio);
    return tio;
  }
  int master = -1;
  int slave = -1;
  std::string path;
};

std::unique_ptr<TermiosPort> portOn(const Pty& pty, const char* framing = "9600,o,8,1") {
  auto port = std::make_unique<TermiosPort>([path = pty.path](int) { return path; });
  port->setFraming(framing);
  return port;
}

}  // namespace

TEST(TermiosPort, StandardDevicesOfPortsOneToFour) {
  EXPECT_EQ(ComPortDevicePath(1), "/dev/ttyS0");
  EXPECT_EQ(ComPortDevicePath(2), "/dev/ttyS1");
  EXPECT_EQ(ComPortDevicePath(4), "/dev/ttyS3");
  EXPECT_EQ(ComPortDevicePath(5), "");
  EXPECT_EQ(ComPortDevicePath(0), "");
}

TEST(TermiosPort, CarriesBytesBothWaysCountsAndDiscards) {
  Pty pty;
  auto owned = portOn(pty);
  TermiosPort& port = *owned;
  ASSERT_TRUE(port.open()) << port.lastError();
  port.write(std::string("\x00\x30\xFF\x0D\x11", 5));
  char sent[8] = {};
  usleep(20000);
  ASSERT_EQ(read(pty.master, sent, sizeof sent), 5);
  EXPECT_EQ(std::string(sent, 5), std::string("\x00\x30\xFF\x0D\x11", 5));

  ASSERT_EQ(write(pty.master, "\x3B\x00\xFE\x0A", 4), 4);
  usleep(20000);
  EXPECT_EQ(port.waitingInputCount(), 4);
  EXPECT_EQ(port.read(), "\x3B");
  EXPECT_EQ(port.read(), std::string(1, '\0'));
  EXPECT_EQ(port.waitingInputCount(), 2);
  port.discardInput();
  EXPECT_EQ(port.waitingInputCount(), 0);
  EXPECT_EQ(port.read(), "");
  port.close();
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(port.waitingInputCount(), 0);
}

TEST(TermiosPort, ReaderSettingsAreWholeWords) {
  for (bool odd : {true, false}) {
    EXPECT_EQ(ReaderSettings(odd, true).c_iflag, static_cast<tcflag_t>(INPCK | PARMRK)) << odd;
    const termios tio = ReaderSettings(odd);
    EXPECT_EQ(tio.c_iflag, 0u) << odd;
    EXPECT_EQ(tio.c_oflag, 0u) << odd;
    EXPECT_EQ(tio.c_lflag, 0u) << odd;
    EXPECT_EQ(tio.c_cflag,
              static_cast<tcflag_t>(B9600 | CS8 | CREAD | CLOCAL | PARENB | (odd ? PARODD : 0)))
        << odd;
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
  }
}

// From a port on which an earlier program left every flag on, mark/space parity and flow
// control included, the open leaves exactly the reader's words, PARODD per framing; PARENB
// alone is not asked of a pty, which carries no parity bits.
TEST(TermiosPort, PtyTakesTheWholeSettingsOnOpen) {
  for (const char* framing : {"9600,o,8,1", "9600,O,8,1", "9600,e,8,1", "9600,E,8,1"}) {
    Pty pty;
    termios messy = pty.settings();
    messy.c_iflag = ~tcflag_t{0};
    messy.c_oflag = ~tcflag_t{0};
    messy.c_lflag = ~tcflag_t{0};
    messy.c_cflag = CMSPAR | CRTSCTS | HUPCL | CSTOPB | PARODD | PARENB | CS7 | B115200;
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &messy), 0);
    ASSERT_NE(pty.settings().c_cflag & CMSPAR, 0u) << "the pty keeps mark/space parity";

    auto port = portOn(pty, framing);
    ASSERT_TRUE(port->open()) << port->lastError();
    const bool odd = framing[5] == 'o' || framing[5] == 'O';
    const termios tio = pty.settings();
    EXPECT_EQ(tio.c_iflag, 0u) << framing;
    EXPECT_EQ(tio.c_oflag, 0u) << framing;
    EXPECT_EQ(tio.c_lflag, 0u) << framing;
    EXPECT_EQ(tio.c_cflag, static_cast<tcflag_t>(B9600 | CS8 | CREAD | CLOCAL | (odd ? PARODD : 0)))
        << framing;
  }
}

// The kernel's input under PARMRK, in the chunks its reads return, as characters and marks.
TEST(ParityMarks, TellsMarkedCharactersFromLiteralFfAcrossChunks) {
  const PortCharacter a{'\x41', false};
  const PortCharacter ff{'\xFF', false};
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<PortCharacter> characters;
  } cases[] = {
      {"plain characters", {std::string("\x00\x41\xFE", 3)}, {{'\0', false}, a, {'\xFE', false}}},
      {"a literal FF, doubled", {"\xFF\xFF\x41"}, {ff, a}},
      {"a marked character", {std::string("\xFF\x00\x41", 3)}, {{'\x41', true}}},
      {"a marked 00, or a break", {std::string("\xFF\x00\x00", 3)}, {{'\0', true}}},
      {"a marked FF", {std::string("\xFF\x00\xFF", 3)}, {{'\xFF', true}}},
      {"a mark split after FF", {"\x41\xFF", std::string("\x00\x41", 2)}, {a, {'\x41', true}}},
      {"a mark split after FF 00", {std::string("\xFF\x00", 2), "\x41\x41"}, {{'\x41', true}, a}},
      {"a literal FF split", {"\xFF", "\xFF", "\x41"}, {ff, a}},
      {"marks one after another",
       {std::string("\xFF\x00\x01\xFF\xFF\xFF\x00\x02", 8)},
       {{'\x01', true}, ff, {'\x02', true}}},
      {"FF before another byte, not from the kernel: both as they are", {"\xFF\x41"}, {ff, a}},
      {"a mark not yet whole", {"\x41\xFF"}, {a}},
  };
  for (const auto& c : cases) {
    ParityMarks marks;
    std::vector<PortCharacter> out;
    for (const std::string& chunk : c.chunks) {
      marks.decode(chunk, out);
    }
    EXPECT_EQ(out, c.characters) << c.name;
  }
  // Discarded input takes a mark begun with it.
  ParityMarks marks;
  std::vector<PortCharacter> out;
  marks.decode("\xFF", out);
  marks.reset();
  marks.decode("\x41", out);
  EXPECT_EQ(out, std::vector<PortCharacter>{a});
}

// With parity checked the port asks the kernel for marks and reads a literal FF, which the
// kernel then doubles, as one unmarked FF; without, FF comes as it is. (A pty carries no
// parity bits: the marks themselves are the decoder's table above.)
TEST(TermiosPort, ParityCheckedFromTheNextOpeningOnAndALiteralFfStaysOne) {
  for (bool checked : {false, true}) {
    Pty pty;
    auto port = portOn(pty, "9600,e,8,1");
    port->setParityCheck(checked);
    ASSERT_TRUE(port->open()) << port->lastError();
    EXPECT_EQ(pty.settings().c_iflag, checked ? static_cast<tcflag_t>(INPCK | PARMRK) : 0u);
    ASSERT_EQ(write(pty.master, "\xFF\x41\xFF", 3), 3);
    std::string got;
    bool marked = false;
    for (int i = 0; i < 200 && got.size() < 3; ++i) {
      port->lineWoke(false);
      const std::string c = port->read();
      marked = marked || port->lastReadMarked();
      got += c;
      if (c.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    EXPECT_EQ(got, "\xFF\x41\xFF") << checked;
    EXPECT_FALSE(marked) << checked;
  }
}

// The port gives back its exclusive mode when it closes, though another descriptor keeps the
// tty open.
TEST(TermiosPort, CloseReleasesTheExclusiveMode) {
  Pty pty;
  auto port = portOn(pty);
  ASSERT_TRUE(port->open()) << port->lastError();
  int exclusive = 0;
  ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  port->close();
  ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
}

TEST(TermiosPort, RejectsFramingsItCannotRun) {
  TermiosPort port;
  for (const char* bad :
       {"9600,n,8,1", "9600,x,8,1", "19200,e,8,1", "9600,e,7,1", "9600,e,8,2", "", "9600,e,8"}) {
    try {
      port.setFraming(bad);
      ADD_FAILURE() << bad << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + bad + "\""), std::string::npos);
    }
  }
}

TEST(TermiosPort, ModemLinesOfAPtyReportTheirError) {
  Pty pty;
  auto port = portOn(pty);
  ASSERT_TRUE(port->open());
  port->setRts(true);
  EXPECT_NE(port->lastError().find("cannot set RTS"), std::string::npos) << port->lastError();
  EXPECT_NE(port->lastError().find("Inappropriate ioctl"), std::string::npos) << port->lastError();
  EXPECT_EQ(port->lineEventCode(), 0) << "no ring line on a pty: never event 6";
  EXPECT_FALSE(port->portLost()) << "a line a pty lacks is no lost port";
}

TEST(TermiosPort, PortThatCannotBeOpenedStaysClosed) {
  Pty pty;
  const int holder = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  auto busy = portOn(pty);
  EXPECT_FALSE(busy->open());
  EXPECT_FALSE(busy->isOpen());
  EXPECT_NE(busy->lastError().find("in use by another program"), std::string::npos)
      << busy->lastError();
  EXPECT_EQ(busy->openError(), pty.path + " is in use by another program");
  close(holder);
  EXPECT_TRUE(busy->open());
  EXPECT_EQ(busy->openError(), "") << "an opening that succeeds leaves no reason";
  busy->close();

  TermiosPort missing([](int) { return std::string("/nonexistent/ttyS0"); });
  EXPECT_FALSE(missing.open());
  EXPECT_NE(missing.lastError().find("No such file"), std::string::npos) << missing.lastError();
  EXPECT_EQ(missing.openError(),
            "/nonexistent/ttyS0: No such file or directory — this PC has no such port: "
            "borvista --list-readers names the readers");

  TermiosPort notATty([](int) { return std::string("/dev/null"); });
  EXPECT_FALSE(notATty.open());
  EXPECT_FALSE(notATty.isOpen());
}

// Under a German locale the reason is still the system's English text: the window finds
// its German sentence by these words. The locale is built in a folder of the test's own.
TEST(TermiosPort, ReasonsAreEnglishInAnyLocale) {
  // A folder of this run's own: other runs of the suite build and remove theirs meanwhile.
  std::string folder = testing::TempDir() + "termios-locale-XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string build = "localedef -i de_DE -f UTF-8 " + folder + "/de_DE.UTF-8 2>/dev/null";
  if (std::system(build.c_str()) != 0) {
    GTEST_SKIP() << "localedef cannot build de_DE.UTF-8";
  }
  setenv("LOCPATH", folder.c_str(), 1);
  const std::string before = setlocale(LC_ALL, nullptr);
  ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  const std::string german = std::strerror(ENOENT);
  TermiosPort missing([](int) { return std::string("/nonexistent/ttyS0"); });
  EXPECT_FALSE(missing.open());
  const std::string reason = missing.openError();
  setlocale(LC_ALL, before.c_str());
  unsetenv("LOCPATH");
  std::filesystem::remove_all(folder);
  if (german == "No such file or directory") {
    GTEST_SKIP() << "the system's texts have no German translation here";
  }
  EXPECT_EQ(reason.substr(0, reason.find(" — ")), "/nonexistent/ttyS0: No such file or directory");
}

TEST(TermiosPort, AReadOnAMissingPortCountsAFaultAndLeavesItClosed) {
  TermiosPort missing([](int) { return std::string("/nonexistent/ttyS0"); });
  SystemClock clock(false);
  Waits waits(clock);
  ReaderState state;
  ReaderLink link(
      missing, state, [](std::uint16_t) { return std::optional<std::uint16_t>(0); }, waits,
      [](std::string_view) {});
  link.OpenAndProbe();
  EXPECT_EQ(state.faultCount, 1);
  EXPECT_FALSE(missing.isOpen());
}

// A device the user may not open: root may open anything, so the try runs in a child that
// has given root up.
TEST(TermiosPort, PermissionDeniedIsReported) {
  char path[] = "/tmp/borvista-noaccess-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  chmod(path, 0);  // not even its owner may open it
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(10);
    }
    TermiosPort port([&path](int) { return std::string(path); });
    const bool refused =
        !port.open() && !port.isOpen() &&
        port.lastError().find("Permission denied") != std::string::npos &&
        port.openError() ==
            std::string(path) + ": Permission denied \u2014 is your user in the group dialout?";
    _exit(refused ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  unlink(path);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {

// Ends the pty's side of the line `after` from now: the master closed (an adapter unplugged)
// or the tty hung up.
std::thread loseLater(Pty& pty, bool hangUp, std::chrono::milliseconds after) {
  return std::thread([&pty, hangUp, after] {
    std::this_thread::sleep_for(after);
    if (hangUp) {
      ioctl(pty.slave, TIOCVHANGUP);
    } else {
      close(pty.master);
      pty.master = -1;
    }
  });
}

// The reader link on the pty's port, opened with the exchanges' framing, on the system clock.
struct ExchangeRig {
  explicit ExchangeRig(const Pty& pty) : port(portOn(pty, "9600,e,8,1")) { port->open(); }
  std::unique_ptr<TermiosPort> port;
  SystemClock clock{false};
  Waits waits{clock};
  ReaderState state;
  ReaderLink link{*port, state, [](std::uint16_t) { return std::optional<std::uint16_t>(0); },
                  waits, [](std::string_view) {}};
};

// A program with a window (a Qt application runs) whose waits watch a port on a pty.
struct WindowRig {
  WindowRig() : port(portOn(pty)) {
    if (port->open()) {
      waits.watch(*port);
    }
  }
  int argc = 1;
  char name[18] = "termios_port_test";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  Pty pty;
  std::unique_ptr<TermiosPort> port;
  SystemClock clock{true};
  Waits waits{clock};
};

// TIOCVHANGUP needs CAP_SYS_ADMIN; a spare pty shows whether the test may use it.
bool mayHangUp() {
  Pty spare;
  return ioctl(spare.slave, TIOCVHANGUP) == 0;
}

}  // namespace

// A lost port is noticed at once: the exchange waiting for its response block ends within a
// few polls, not after the 2 s block bound, by the lost-port error naming the device; the
// port then gives nothing and sends nothing.
TEST(TermiosPort, ALostPortEndsTheWaitingExchangeAtOnce) {
  for (bool hangUp : {false, true}) {
    Pty pty;
    if (hangUp && !mayHangUp()) {
      GTEST_SKIP() << "TIOCVHANGUP needs CAP_SYS_ADMIN";
    }
    ExchangeRig rig(pty);
    ASSERT_TRUE(rig.port->isOpen()) << rig.port->lastError();
    auto& port = rig.port;
    ReaderLink& link = rig.link;
    std::vector<std::uint8_t> block = {0x00, 0x00, 0x02, 0xA4, 0x00, 0x00};
    std::thread lose = loseLater(pty, hangUp, std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    try {
      link.Transceive(block);
      ADD_FAILURE() << "the exchange ran to its end on a lost port, hang-up " << hangUp;
    } catch (const CardLost& lost) {
      EXPECT_EQ(std::string(lost.what()), pty.path + ": the port was lost") << hangUp;
    }
    lose.join();
    // Sooner than the wait for the block, which a loss seen only at its end would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBlockWaitTimeout) << hangUp;
    EXPECT_TRUE(port->portLost()) << hangUp;
    EXPECT_EQ(port->waitingInputCount(), 0) << hangUp;
    port->close();
    EXPECT_FALSE(port->portLost()) << "a closed port is not lost, hang-up " << hangUp;
  }
}

TEST(TermiosPort, ReadFailingOnAVanishedDeviceCountsAsLost) {
  Pty pty;
  auto port = portOn(pty);
  ASSERT_TRUE(port->open()) << port->lastError();
  EXPECT_FALSE(port->portLost());
  close(pty.master);
  pty.master = -1;
  EXPECT_EQ(port->waitingInputCount(), 0);
  EXPECT_TRUE(port->portLost());
  EXPECT_NE(port->lastError().find("lost"), std::string::npos) << port->lastError();
}

// A write that cannot be queued in time (nothing drains the line) counts as a lost port.
TEST(TermiosPort, AWriteThatCannotBeQueuedInTimeLosesThePort) {
  Pty pty;
  auto port = portOn(pty);
  ASSERT_TRUE(port->open()) << port->lastError();
  const std::string block(4096, 'x');
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000 && !port->portLost(); ++i) {
    port->write(block);
  }
  EXPECT_TRUE(port->portLost());
  EXPECT_NE(port->lastError().find("in time"), std::string::npos) << port->lastError();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The convention word shows only once the port is open again with the exchanges' framing: a
// refused reopen adds a fault and leaves no word under the error title.
TEST(TermiosPort, ARefusedReopenShowsNoConventionWord) {
  for (bool reopens : {true, false}) {
    Pty pty;
    bool gone = false;
    TermiosPort port([&pty, &gone](int) { return gone ? std::string("/nonexistent") : pty.path; });
    SystemClock clock(false);
    Waits waits(clock);
    ReaderState state;
    std::string word;
    ReaderLink link(
        port, state, [](std::uint16_t) { return std::optional<std::uint16_t>(0); }, waits,
        [&word](std::string_view w) { word = w; });
    port.setFraming("9600,o,8,1");
    ASSERT_TRUE(port.open()) << port.lastError();
    // A direct-convention TS as the UART reads it, sent after the reset's discard.
    std::thread card([&pty] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(write(pty.master, "\x3F", 1), 1);
    });
    link.ResetAndReadAtr();
    card.join();
    ASSERT_EQ(link.atrLength(), 1);
    state.faultCount = 0;
    gone = !reopens;
    link.SelectConvention();
    EXPECT_EQ(state.faultCount, reopens ? 0 : 1) << reopens << ": " << port.lastError();
    EXPECT_EQ(word, reopens ? "direct" : "") << reopens;
  }
}

namespace {

// Times this thread gave up the CPU of its own accord: one for every sleep that ended.
long wakeUps() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// Writes `bytes` to the pty's line after `after`, as the card's side would.
std::thread sendLater(Pty& pty, std::string bytes, std::chrono::milliseconds after) {
  return std::thread([&pty, bytes = std::move(bytes), after] {
    std::this_thread::sleep_for(after);
    EXPECT_EQ(write(pty.master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  });
}

// Writes `line` to the pty's line at the line's pace, one character every 11/9600 s, as the
// reader's echo and the card would.
std::thread sendAtLinePace(Pty& pty, std::string line) {
  return std::thread([&pty, line = std::move(line)] {
    auto due = std::chrono::steady_clock::now();
    for (const char c : line) {
      due += kCharacterTime;
      std::this_thread::sleep_until(due);
      EXPECT_EQ(write(pty.master, &c, 1), 1);
    }
  });
}

}  // namespace

// The exchange sleeps on the line: it wakes when the echo and the answer arrive, a handful
// of times in all, not once a millisecond. (When it ends against the line's own time is the
// benchmark's matter, and the virtual clock's in reader_link_test.)
TEST(TermiosPort, AnExchangeSleepsUntilItsAnswerArrives) {
  Pty pty;
  ExchangeRig rig(pty);
  ASSERT_TRUE(rig.port->isOpen()) << rig.port->lastError();
  ReaderLink& link = rig.link;
  std::vector<std::uint8_t> block = {0x00, 0x00, 0x02, 0xA4, 0x00, 0x00};
  const std::string echo("\x00\x00\x02\xA4\x00\xA6", 6);
  std::thread card = sendLater(pty, echo + std::string("\x00\x00\x02\x90\x00\x92", 6),
                               std::chrono::milliseconds(80));
  const long wakeUpsBefore = wakeUps();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(link.Transceive(block), "000002900092");
  const auto took = std::chrono::steady_clock::now() - start;
  const long woke = wakeUps() - wakeUpsBefore;
  card.join();
  EXPECT_GE(took, std::chrono::milliseconds(80));
  EXPECT_LE(woke, 6) << "the exchange woke " << woke << " times in "
                     << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                     << " ms";
}

// A card sending at the line's pace, one character every 11/9600 s: the exchange sleeps
// through the characters it knows are on their way (the echo, then the block once its LEN
// came) rather than waking for each.
TEST(TermiosPort, AnExchangeSleepsThroughCharactersOnTheirWay) {
  Pty pty;
  ExchangeRig rig(pty);
  ASSERT_TRUE(rig.port->isOpen()) << rig.port->lastError();
  std::vector<std::uint8_t> block = {0x00, 0x00, 0x02, 0xA4, 0x00, 0x00};
  const std::string echo("\x00\x00\x02\xA4\x00\xA6", 6);
  const std::string answer = T1Block(0x00, 0x00, std::string(20, '\x41') + "\x90\x00");
  const std::string line = echo + answer;
  std::thread card = sendAtLinePace(pty, line);
  const long wakeUpsBefore = wakeUps();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rig.link.Transceive(block), HexText(answer));
  const auto took = std::chrono::steady_clock::now() - start;
  const long woke = wakeUps() - wakeUpsBefore;
  card.join();
  const auto lineTime = kCharacterTime * static_cast<long>(line.size());
  EXPECT_GE(took, lineTime);
  // Waking for each character would be 31 times; a loaded machine's sender, falling behind
  // the line's pace, costs a few more wake-ups than the 4 or 5 of an idle one.
  EXPECT_LE(woke, static_cast<long>(line.size()) / 2)
      << "the exchange woke " << woke << " times for " << line.size() << " characters";
}

// In a program with a window a yielding wait handles the window's events as they come while
// it sleeps, wakes for little else, and ends at once by CardLost when the line goes away.
TEST(TermiosPort, AYieldingWaitInTheWindowHandlesItsEventsAndSeesTheLineGo) {
  WindowRig rig;
  ASSERT_TRUE(rig.port->isOpen()) << rig.port->lastError();
  Pty& pty = rig.pty;
  TermiosPort& port = *rig.port;
  Waits& waits = rig.waits;

  const auto start = std::chrono::steady_clock::now();
  bool waiting = true;
  bool handledInTheWait = false;
  QTimer::singleShot(30, [&] { handledInTheWait = waiting; });
  std::thread card = sendLater(pty, "\x3B\x3F", std::chrono::milliseconds(60));
  const long wakeUpsBefore = wakeUps();
  waits.yielding(std::chrono::milliseconds(100));
  waiting = false;
  const long woke = wakeUps() - wakeUpsBefore;
  card.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_TRUE(handledInTheWait) << "the timer waited for the wait's end";
  EXPECT_LE(woke, 10) << "a 100 ms wait woke " << woke << " times";
  EXPECT_EQ(port.waitingInputCount(), 2) << "the characters that woke it were taken in";

  // The wait ends by the loss, not at its deadline: that would return, not throw.
  std::thread lose = loseLater(pty, false, std::chrono::milliseconds(30));
  EXPECT_THROW(waits.yielding(std::chrono::seconds(2)), CardLost);
  lose.join();
}

// In the window a yielding wait that rests through characters on their way still handles
// the window's events as they come, and without them wakes a few times, not once for each.
TEST(TermiosPort, AYieldingRestInTheWindowHandlesItsEventsAndSleepsThroughTheLine) {
  WindowRig rig;
  ASSERT_TRUE(rig.port->isOpen()) << rig.port->lastError();
  Pty& pty = rig.pty;
  TermiosPort& port = *rig.port;
  Waits& waits = rig.waits;
  constexpr int kCharacters = 30;
  const auto allCame = [&port] { return port.waitingInputCount() >= kCharacters; };
  const Nanos restFor = kCharacterTime * (kCharacters - 2);

  bool waiting = true;
  bool handledInTheRest = false;
  QTimer::singleShot(10, [&] { handledInTheRest = waiting && !allCame(); });
  std::thread card = sendAtLinePace(pty, std::string(kCharacters, 'x'));
  EXPECT_TRUE(waits.until(waits.now() + std::chrono::seconds(1), true, allCame, restFor));
  waiting = false;
  card.join();
  EXPECT_TRUE(handledInTheRest) << "the timer waited for the rest's end";
  port.discardInput();

  const long wakeUpsBefore = wakeUps();
  card = sendAtLinePace(pty, std::string(kCharacters, 'x'));
  EXPECT_TRUE(waits.until(waits.now() + std::chrono::seconds(1), true, allCame, restFor));
  const long woke = wakeUps() - wakeUpsBefore;
  card.join();
  EXPECT_LE(woke, 6) << "the wait woke " << woke << " times for " << kCharacters << " characters";
}
