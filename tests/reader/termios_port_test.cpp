// The termios port on a pseudo-terminal pair: the data path, the settings it makes, and
// the errors it reports. Never a real serial device.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "Clock.h"
#include "ReaderLink.h"
#include "TermiosPort.h"

using namespace borvista;

namespace {

// Both ends stay open for the life of the object, so the terminal and its settings outlast a port
// that closes. The destructor closes the descriptors, so a copy would close them twice; pass it by
// reference.
struct Pty {
  Pty() {
    // openpty is not told the size of this buffer, so it must be large enough for any pty path.
    char name[128];
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  // On Linux the master end reports the settings of the slave, which is the end the port opens, so
  // this shows what the port has set.
  termios settings() const {
    termios tio{};
    tcgetattr(master, &tio);
    return tio;
  }
  int master = -1;
  int slave = -1;
  std::string path;
};

// The port number is ignored: whatever port is asked for, the device is this pty. The path is
// captured by value, so the port does not depend on the Pty object for it.
std::unique_ptr<TermiosPort> portOn(const Pty& pty, const char* framing = "9600,o,8,1") {
  auto port = std::make_unique<TermiosPort>([path = pty.path](int) { return path; });
  port->setFraming(framing);
  return port;
}

}  // namespace

// Ports count from 1 and devices from 0, so port n is ttyS(n - 1). Numbers outside 1 to 4 give an
// empty path.
TEST(TermiosPort, StandardDevicesOfPortsOneToFour) {
  EXPECT_EQ(TermiosPort::standardDevicePath(1), "/dev/ttyS0");
  EXPECT_EQ(TermiosPort::standardDevicePath(2), "/dev/ttyS1");
  EXPECT_EQ(TermiosPort::standardDevicePath(4), "/dev/ttyS3");
  EXPECT_EQ(TermiosPort::standardDevicePath(5), "");
  EXPECT_EQ(TermiosPort::standardDevicePath(0), "");
}

TEST(TermiosPort, CarriesBytesBothWaysCountsAndDiscards) {
  Pty pty;
  auto owned = portOn(pty);
  TermiosPort& port = *owned;
  ASSERT_TRUE(port.open()) << port.lastError();
  // The length is given because the text starts with a zero byte: without it the string would be
  // empty.
  port.write(std::string("\x00\x30\xFF\x0D\x11", 5));
  char sent[8] = {};
  // The kernel passes the bytes on in its own time. The pause lets all 5 arrive, so that the
  // single read below gets them together.
  usleep(20000);
  ASSERT_EQ(read(pty.master, sent, sizeof sent), 5);
  EXPECT_EQ(std::string(sent, 5), std::string("\x00\x30\xFF\x0D\x11", 5));

  ASSERT_EQ(write(pty.master, "\x3B\x00\xFE\x0A", 4), 4);
  usleep(20000);
  EXPECT_EQ(port.waitingInputCount(), 4);
  // One call takes one byte. A zero byte comes back as a string of length 1, which keeps it apart
  // from the empty string for nothing waiting.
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

TEST(TermiosPort, ReaderSettingsRawEightBitsParityNoHangup) {
  for (bool odd : {true, false}) {
    // The settings start with the opposite of what the reader needs, so a flag that
    // makeReaderSettings leaves alone shows up as a failure.
    termios tio{};
    tio.c_cflag = HUPCL | CRTSCTS | CSTOPB | CS7;
    tio.c_iflag = INPCK | IGNPAR | PARMRK | ISTRIP | IXON | IXOFF;
    tio.c_lflag = ICANON | ECHO | ISIG;
    makeReaderSettings(tio, odd);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << odd;
    EXPECT_TRUE(tio.c_cflag & PARENB) << odd;
    EXPECT_EQ((tio.c_cflag & PARODD) != 0, odd);
    EXPECT_TRUE((tio.c_cflag & CREAD) && (tio.c_cflag & CLOCAL)) << odd;
    // HUPCL would drop the modem lines on the last close, and CRTSCTS would leave RTS to the
    // driver, while the port sets RTS itself.
    EXPECT_FALSE(tio.c_cflag & (CSTOPB | CRTSCTS | HUPCL)) << odd;
    // ISTRIP would cut bytes to 7 bits, PARMRK would add marking bytes, and IXON would swallow the
    // bytes 11 and 13 as flow control.
    EXPECT_FALSE(tio.c_iflag & (INPCK | IGNPAR | PARMRK | ISTRIP | IXON | IXOFF)) << odd;
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG)) << odd;
    // With VMIN and VTIME both 0 a read returns at once, with no bytes if none wait.
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B9600));
  }
}

// A pty keeps the settings but parity: it always reads 8 bits without parity.
TEST(TermiosPort, PtyTakesTheSettingsOnOpen) {
  // The parity letter is taken in either case.
  for (const char* framing : {"9600,o,8,1", "9600,O,8,1", "9600,e,8,1", "9600,E,8,1"}) {
    Pty pty;
    auto port = portOn(pty, framing);
    ASSERT_TRUE(port->open()) << port->lastError();
    const termios tio = pty.settings();
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << framing;
    EXPECT_FALSE(tio.c_cflag & (HUPCL | CRTSCTS)) << framing;
    EXPECT_FALSE(tio.c_iflag & (INPCK | ISTRIP | IXON)) << framing;
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO)) << framing;
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B9600)) << framing;
  }
}

TEST(TermiosPort, RejectsFramingsItCannotRun) {
  TermiosPort port;
  for (const char* bad :
       {"9600,n,8,1", "9600,x,8,1", "19200,e,8,1", "9600,e,7,1", "9600,e,8,2", "", "9600,e,8"}) {
    // The port is not open here, so the refusal comes from the text alone. The message must quote
    // the framing, even the empty one, which appears as two quotation marks.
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
  // A pty has no modem lines, so the request fails in the kernel. The failure is kept in lastError
  // and the port stays usable for the next call.
  port->setRts(true);
  EXPECT_NE(port->lastError().find("cannot set RTS"), std::string::npos) << port->lastError();
  EXPECT_NE(port->lastError().find("Inappropriate ioctl"), std::string::npos) << port->lastError();
  EXPECT_EQ(port->lineEventCode(), 0) << "no ring counter on a pty: never event 6";
}

TEST(TermiosPort, PortThatCannotBeOpenedStaysClosed) {
  Pty pty;
  const int holder = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  // A flock belongs to the opening and not to the process, so this second opening in the same
  // process stands in for another program.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  auto busy = portOn(pty);
  EXPECT_FALSE(busy->open());
  EXPECT_FALSE(busy->isOpen());
  EXPECT_NE(busy->lastError().find("in use by another program"), std::string::npos)
      << busy->lastError();
  EXPECT_EQ(busy->openError(), pty.path + " is in use by another program");
  // Closing the one descriptor that holds the lock releases it, so the same port object can now
  // open.
  close(holder);
  EXPECT_TRUE(busy->open());
  EXPECT_EQ(busy->openError(), "") << "an opening that succeeds leaves no reason";
  busy->close();

  TermiosPort missing([](int) { return std::string("/nonexistent/ttyS0"); });
  EXPECT_FALSE(missing.open());
  EXPECT_NE(missing.lastError().find("No such file"), std::string::npos) << missing.lastError();
  EXPECT_EQ(missing.openError(), "/nonexistent/ttyS0: No such file or directory");

  // This device opens without trouble but has no terminal settings, so the failure comes after the
  // opening and the port must still end up closed.
  TermiosPort notATty([](int) { return std::string("/dev/null"); });
  EXPECT_FALSE(notATty.open());
  EXPECT_FALSE(notATty.isOpen());
}

TEST(TermiosPort, AReadOnAMissingPortCountsAFaultAndLeavesItClosed) {
  TermiosPort missing([](int) { return std::string("/nonexistent/ttyS0"); });
  SystemClock clock({});
  Waits waits(clock);
  ReaderState state;
  ReaderLink link(
      missing, state, [](std::uint16_t) { return std::optional<std::uint16_t>(0); }, waits,
      [](std::string_view) {});
  link.OpenAndProbe();
  // The failed opening must not throw, and it counts as exactly one fault.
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
  chmod(path, 0600);
  // A test failure inside the child would not reach the parent's results, so the child tells its
  // outcome by exit code: 0 for the expected refusal, 1 for anything else, 10 if root could not be
  // given up.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order matters: once setuid has given root up, the process may no longer change its
    // groups or its gid.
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
  // The exit code has a meaning only if the child ended normally and not by a signal, so this is
  // checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
