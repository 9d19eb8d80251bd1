/*
 * Drives a Linux serial device through termios as an 8-bit, one-stop-bit line at 9600 baud with
 * even or odd parity. Port number, framing and the RTS and DTR states are only remembered while
 * the device is closed; `open` applies them, so they may be set beforehand. Received characters
 * move from the kernel into `input_` when the count or a read is asked for, and reads take them
 * from its front. Failed system calls leave their text in `lastError_`, and a failed opening also
 * puts one fit for the user in `openError_`.
 */
#include "TermiosPort.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace borvista {

namespace {

constexpr int kRingEvent = 6;
// The card needs RST low for at least 400 of its clocks (ISO/IEC 7816-3 6.2.2); two
// modem-line calls follow each other within microseconds, so an RTS pulse is held this long.
constexpr auto kResetHold = std::chrono::milliseconds(1);

// The steady clock keeps a change of the system time from shortening or stretching the RTS hold.
long long monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Accepts "9600,<e|o>,8,1" with the parity letter in either case; returns true for odd.
bool parseFraming(std::string_view framing) {
  const auto fail = [framing] {
    throw std::invalid_argument("unsupported framing \"" + std::string(framing) +
                                "\": expected \"9600,e,8,1\" or \"9600,o,8,1\"");
  };
  // The length is tested first because `substr(6)` throws its own exception on a text shorter than
  // six characters. In "9600,e,8,1" the parity letter is at index 5.
  if (framing.size() != 10 || framing.substr(0, 5) != "9600," || framing.substr(6) != ",8,1") {
    fail();
  }
  switch (framing[5]) {
    case 'o':
    case 'O':
      return true;
    case 'e':
    case 'E':
      return false;
    default:
      fail();
  }
  return false;
}

// The reason an opening failed with `error`, as the user can act on it.
std::string openFailure(const std::string& device, int error) {
  // A non-blocking `flock` reports this error when another open file holds the lock.
  if (error == EWOULDBLOCK) {
    return device + " is in use by another program";
  }
  const std::string reason = device + ": " + std::strerror(error);
  return error == EACCES ? reason + " — is your user in the group dialout?" : reason;
}

// Gives -1 when the driver keeps no such counters; `lineEventCode` then never looks for a ring.
int ringCounter(int fd) {
  serial_icounter_struct counts{};
  return ioctl(fd, TIOCGICOUNT, &counts) == 0 ? counts.rng : -1;
}

}  // namespace

void makeReaderSettings(termios& tio, bool oddParity) {
  cfmakeraw(&tio);
  // With HUPCL cleared, closing the device does not drop the modem lines, and without CRTSCTS the
  // driver leaves RTS to `setRts`.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARODD | CRTSCTS | HUPCL);
  tio.c_cflag |= CS8 | CREAD | CLOCAL | PARENB | (oddParity ? PARODD : 0);
  // A character with a parity error comes through as received, unmarked.
  tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | PARMRK | ISTRIP | IXON | IXOFF | IXANY);
  // Both zero make a read return at once with whatever is there, even nothing.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
}

std::string TermiosPort::standardDevicePath(int portNumber) {
  if (portNumber < 1 || portNumber > 4) {
    return {};
  }
  return "/dev/ttyS" + std::to_string(portNumber - 1);
}

TermiosPort::TermiosPort(DevicePath devicePath) : devicePath_(std::move(devicePath)) {}

TermiosPort::~TermiosPort() { close(); }

void TermiosPort::setPortNumber(int portNumber) { portNumber_ = portNumber; }

void TermiosPort::setFraming(std::string_view framing) { oddParity_ = parseFraming(framing); }

void TermiosPort::setInputBufferSize(int characters) {
  // At least 1, since a size of 0 would keep `fillBuffer` from ever reading.
  bufferSize_ = characters > 0 ? static_cast<std::size_t>(characters) : 1;
}

bool TermiosPort::fail(const std::string& what) {
  lastError_ = what + " " + device_ + ": " + std::strerror(errno);
  return false;
}

bool TermiosPort::open() {
  close();
  lastError_.clear();
  openError_.clear();
  device_ = devicePath_(portNumber_);
  if (device_.empty()) {
    lastError_ = openError_ = "no serial device for port " + std::to_string(portNumber_);
    return false;
  }
  // Non-blocking, so that opening does not wait for a carrier signal and `fillBuffer` can read
  // until nothing is left.
  fd_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    openError_ = openFailure(device_, errno);
    return fail("cannot open");
  }
  // The lock comes before `configure`, so a port that another program holds locked keeps its
  // settings.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    openError_ = openFailure(device_, errno);
    const bool busy = errno == EWOULDBLOCK;
    fail(busy ? "in use by another program:" : "cannot lock");
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  if (!configure()) {
    openError_ = openFailure(device_, errno);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // Linux raises RTS and DTR at every open; put them back as last set straight away.
  applyModemLine(TIOCM_RTS, rts_);
  applyModemLine(TIOCM_DTR, dtr_);
  input_.clear();
  // Takes the present count as the baseline: only rings after this opening count as an event.
  ringCount_ = ringCounter(fd_);
  lineEvent_ = 0;
  return true;
}

bool TermiosPort::configure() {
  // Makes later opens by ordinary users fail, which also stops programs that never ask for the
  // lock.
  ioctl(fd_, TIOCEXCL);
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) {
    return fail("not a serial port:");
  }
  makeReaderSettings(tio, oddParity_);
  if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
    return fail("cannot configure");
  }
  return true;
}

void TermiosPort::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  input_.clear();
}

void TermiosPort::setReadLength(int characters) {
  readLength_ = characters > 0 ? static_cast<std::size_t>(characters) : 1;
}

// Does nothing while closed; the callers have stored the state, and `open` applies it.
void TermiosPort::applyModemLine(int line, bool on) {
  if (fd_ < 0) {
    return;
  }
  if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) != 0) {
    fail(line == TIOCM_RTS ? "cannot set RTS on" : "cannot set DTR on");
  }
}

void TermiosPort::setRts(bool on) {
  if (on && !rts_ && fd_ >= 0) {
    // Only the rest of the hold is slept: with RTS off for 0.3 ms, 0.7 ms remain; after 1 ms or
    // more there is no wait.
    const long long heldNs = monotonicNs() - rtsOffAtNs_;
    const long long holdNs = std::chrono::nanoseconds(kResetHold).count();
    if (heldNs < holdNs) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(holdNs - heldNs));
    }
  }
  // A repeated off does not restart the hold, as the line has been low since the first.
  if (!on && rts_) {
    rtsOffAtNs_ = monotonicNs();
  }
  rts_ = on;
  applyModemLine(TIOCM_RTS, on);
}

void TermiosPort::setDtr(bool on) {
  dtr_ = on;
  applyModemLine(TIOCM_DTR, on);
}

void TermiosPort::fillBuffer() {
  if (fd_ < 0) {
    return;
  }
  char chunk[256];
  while (input_.size() < bufferSize_) {
    // Never reads beyond `bufferSize_`; what does not fit stays in the kernel's queue for a later
    // call.
    const std::size_t room = std::min(sizeof chunk, bufferSize_ - input_.size());
    const ssize_t n = ::read(fd_, chunk, room);
    if (n <= 0) {
      break;
    }
    input_.insert(input_.end(), chunk, chunk + n);
  }
}

int TermiosPort::waitingInputCount() {
  fillBuffer();
  return static_cast<int>(input_.size());
}

void TermiosPort::discardInput() {
  if (fd_ >= 0) {
    // Characters can wait in the kernel and in `input_`, so both are emptied.
    tcflush(fd_, TCIFLUSH);
  }
  input_.clear();
}

std::string TermiosPort::read() {
  fillBuffer();
  // May return fewer than `readLength_` characters, or none; it does not wait for more.
  const std::size_t n = std::min(readLength_, input_.size());
  std::string characters(input_.begin(), input_.begin() + static_cast<long>(n));
  input_.erase(input_.begin(), input_.begin() + static_cast<long>(n));
  return characters;
}

void TermiosPort::write(std::string_view characters) {
  while (fd_ >= 0 && !characters.empty()) {
    const ssize_t n = ::write(fd_, characters.data(), characters.size());
    if (n > 0) {
      characters.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      // The output queue is full: waits up to 10 ms for room, then tries again with the characters
      // still unsent.
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 10);
    } else {
      fail("cannot write to");
      return;
    }
  }
}

int TermiosPort::lineEventCode() {
  if (fd_ >= 0 && ringCount_ >= 0) {
    const int now = ringCounter(fd_);
    // The new count becomes the baseline, but the event code stays set until the next `open`, so a
    // ring is still reported on later calls.
    if (now >= 0 && now != ringCount_) {
      ringCount_ = now;
      lineEvent_ = kRingEvent;
    }
  }
  return lineEvent_;
}

}  // namespace borvista
