// SPDX-License-Identifier: GPL-2.0-or-later
#include "TermiosPort.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
// A write whose characters cannot all be queued within this time has lost its port: without
// flow control a UART drains its queue at the line rate, some 1 ms a character.
constexpr auto kWriteBound = std::chrono::seconds(2);
// Device majors of the pseudo-terminal slaves, which carry no parity bits and clear PARENB.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;
// The card needs RST low for at least 400 of its clocks (ISO/IEC 7816-3 6.2.2); two
// modem-line calls follow each other within microseconds, so an RTS pulse is held this long.
constexpr auto kResetHold = std::chrono::milliseconds(1);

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

// The system's text for `error` in English whatever the locale, as every reason is: the
// window finds its German sentence by these words.
std::string errorText(int error) {
  const char* text = strerrordesc_np(error);
  return text != nullptr ? text : "error " + std::to_string(error);
}

// The reason an opening failed with `error`, as the user can act on it.
std::string openFailure(const std::string& device, int error) {
  if (error == EWOULDBLOCK) {
    return device + " is in use by another program";
  }
  const std::string reason = device + ": " + errorText(error);
  if (error == EACCES) {
    return reason + kDialoutAdvice;
  }
  // No node, or one with no UART or adapter behind it.
  const bool absent = error == ENOENT || error == ENODEV || error == ENXIO || error == EIO;
  return absent ? reason + kNoSuchPortAdvice : reason;
}

int ringCounter(int fd) {
  serial_icounter_struct counts{};
  return ioctl(fd, TIOCGICOUNT, &counts) == 0 ? counts.rng : -1;
}

bool isPseudoTerminal(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= kPtySlaveMajorFirst &&
         major(st.st_rdev) <= kPtySlaveMajorLast;
}

// The settings a port took, as far as they matter: what tcsetattr accepts silently in part.
bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME] &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

bool portGone(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

}  // namespace

termios ReaderSettings(bool oddParity, bool checkParity) {
  termios tio{};
  // Every word assigned whole: nothing an earlier program left on the port (CMSPAR, CRTSCTS,
  // IXON, OPOST, ICANON, ...) survives. No input processing but the parity check when asked
  // (a character with a parity error otherwise comes through as received, unmarked; IGNPAR
  // and ISTRIP stay clear, so a marked character is kept and told from a literal FF); no
  // output processing; no line discipline features; no hang-up on close (HUPCL clear), no
  // flow control.
  tio.c_iflag = checkParity ? INPCK | PARMRK : 0;
  tio.c_oflag = 0;
  tio.c_cflag = CS8 | CREAD | CLOCAL | PARENB | (oddParity ? PARODD : 0);
  tio.c_lflag = 0;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  return tio;
}

void ParityMarks::decode(std::string_view bytes, std::vector<PortCharacter>& out) {
  constexpr char kMark = '\xFF';
  for (const char b : bytes) {
    if (pending_ == 0) {
      if (b == kMark) {
        pending_ = 1;
      } else {
        out.push_back({b, false});
      }
    } else if (pending_ == 1) {
      pending_ = 0;
      if (b == '\0') {
        pending_ = 2;
      } else if (b == kMark) {
        out.push_back({kMark, false});
      } else {
        out.push_back({kMark, false});
        out.push_back({b, false});
      }
    } else {
      pending_ = 0;
      out.push_back({b, true});
    }
  }
}

TermiosPort::TermiosPort(DevicePath devicePath) : devicePath_(std::move(devicePath)) {}

TermiosPort::~TermiosPort() { close(); }

void TermiosPort::setPortNumber(int portNumber) { portNumber_ = portNumber; }

void TermiosPort::setFraming(std::string_view framing) { oddParity_ = parseFraming(framing); }

void TermiosPort::setInputBufferSize(int characters) {
  bufferSize_ = characters > 0 ? static_cast<std::size_t>(characters) : 1;
}

bool TermiosPort::fail(const std::string& what) {
  lastError_ = what + " " + device_ + ": " + errorText(errno);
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
  fd_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    openError_ = openFailure(device_, errno);
    return fail("cannot open");
  }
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
  marks_.reset();
  lastReadMarked_ = false;
  lost_ = false;
  wokenByLine_ = false;
  ringCount_ = ringCounter(fd_);
  ringLine_ = ringLine();
  lineEvent_ = 0;
  return true;
}

bool TermiosPort::configure() {
  ioctl(fd_, TIOCEXCL);
  termios current{};
  if (tcgetattr(fd_, &current) != 0) {
    return fail("not a serial port:");
  }
  termios wanted = ReaderSettings(oddParity_, checkParity_);
  wanted.c_line = current.c_line;
  // A pseudo-terminal carries no parity bits and clears PARENB whatever is asked (glibc then
  // reports EINVAL): it is asked without it, PARODD still set per framing.
  if (isPseudoTerminal(fd_)) {
    wanted.c_cflag &= ~static_cast<tcflag_t>(PARENB);
  }
  if (tcsetattr(fd_, TCSANOW, &wanted) != 0) {
    return fail("cannot configure");
  }
  // tcsetattr succeeds when the driver took any part of the settings: read them back.
  termios taken{};
  if (tcgetattr(fd_, &taken) != 0) {
    return fail("cannot read back the settings of");
  }
  if (!sameSettings(taken, wanted)) {
    errno = EINVAL;
    return fail("refuses 9600 baud, 8 data bits, parity and 1 stop bit:");
  }
  parityChecked_ = checkParity_;
  return true;
}

void TermiosPort::close() {
  if (fd_ >= 0) {
    // The exclusive mode belongs to the open file, but a descriptor inherited elsewhere
    // would keep it: give it back explicitly.
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
  }
  input_.clear();
  lastReadMarked_ = false;
  lost_ = false;
}

void TermiosPort::setReadLength(int characters) {
  readLength_ = characters > 0 ? static_cast<std::size_t>(characters) : 1;
}

void TermiosPort::applyModemLine(int line, bool on) {
  if (fd_ < 0) {
    return;
  }
  if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) != 0) {
    lost_ = lost_ || portGone(errno);
    fail(line == TIOCM_RTS ? "cannot set RTS on" : "cannot set DTR on");
  }
}

void TermiosPort::setRts(bool on) {
  if (on && !rts_ && fd_ >= 0) {
    const long long heldNs = monotonicNs() - rtsOffAtNs_;
    const long long holdNs = std::chrono::nanoseconds(kResetHold).count();
    if (heldNs < holdNs) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(holdNs - heldNs));
    }
  }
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

bool TermiosPort::portLost() {
  if (fd_ < 0 || lost_) {
    return lost_;
  }
  sampleRingLine();
  return lost_;
}

void TermiosPort::lineWoke(bool hungUp) {
  if (fd_ < 0 || lost_) {
    return;
  }
  wokenByLine_ = true;
  if (hungUp) {
    lost_ = true;
    errno = EIO;
    fail("lost");
    return;
  }
  fillBuffer();
}

int TermiosPort::ringLine() {
  int lines = 0;
  if (ioctl(fd_, TIOCMGET, &lines) != 0) {
    lost_ = lost_ || portGone(errno);
    return -1;
  }
  return (lines & TIOCM_RI) != 0 ? 1 : 0;
}

// With CLOCAL on and CRTSCTS off, an 8250/16550 runs with its modem-status interrupt off, so
// the driver's ring counter (TIOCGICOUNT) never moves; the ring line's level is read instead,
// each time the port is looked at: on every turn of every wait of the read, the power-up
// waits included. A change of level between two looks is the ring event. Enabling the
// interrupt would need CLOCAL off, which lets a carrier drop hang the port up.
void TermiosPort::sampleRingLine() {
  if (ringLine_ < 0) {
    return;
  }
  const int now = ringLine();
  if (now >= 0 && now != ringLine_) {
    ringLine_ = now;
    lineEvent_ = kRingEvent;
  }
}

void TermiosPort::fillBuffer() {
  if (fd_ < 0 || lost_) {
    return;
  }
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && portGone(errno)) {
      lost_ = true;
      fail("lost");
    }
    if (n <= 0) {
      return;
    }
    std::vector<PortCharacter> received;
    received.reserve(static_cast<std::size_t>(n));
    if (parityChecked_) {
      marks_.decode(std::string_view(chunk, static_cast<std::size_t>(n)), received);
    } else {
      for (ssize_t i = 0; i < n; ++i) {
        received.push_back({chunk[i], false});
      }
    }
    // A full buffer loses what comes on, as a UART's overrun does; the device is still
    // emptied, or every wait would wake at once for characters no one takes.
    const std::size_t kept = std::min(received.size(), bufferSize_ - input_.size());
    input_.insert(input_.end(), received.begin(),
                  received.begin() + static_cast<std::ptrdiff_t>(kept));
    if (static_cast<std::size_t>(n) < sizeof chunk) {
      return;  // a tty's read returns all that waits: nothing is left
    }
  }
}

void TermiosPort::fillEmptyBuffer() {
  // Once the waits sleep on the line, each of their wake-ups takes in what came, and a wait
  // whose buffer is empty sleeps on the line, which wakes at once for characters already
  // there: a look of its own would only cost a call.
  if (!input_.empty() || wokenByLine_ || fd_ < 0 || lost_) {
    return;
  }
  // One look at the line tells both whether characters wait and whether it hung up, which a
  // read (0 either way) cannot.
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) {
    return;
  }
  lineWoke((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0);
}

int TermiosPort::waitingInputCount() {
  fillEmptyBuffer();
  return static_cast<int>(input_.size());
}

void TermiosPort::discardInput() {
  if (fd_ >= 0) {
    tcflush(fd_, TCIFLUSH);
  }
  input_.clear();
  marks_.reset();
  lastReadMarked_ = false;
}

std::string TermiosPort::read() {
  fillEmptyBuffer();
  const std::size_t n = std::min(readLength_, input_.size());
  std::string characters;
  lastReadMarked_ = false;
  for (std::size_t i = 0; i < n; ++i) {
    characters += input_[i].code;
    lastReadMarked_ = lastReadMarked_ || input_[i].marked;
  }
  input_.erase(input_.begin(), input_.begin() + static_cast<long>(n));
  return characters;
}

void TermiosPort::write(std::string_view characters) {
  const auto deadline = std::chrono::steady_clock::now() + kWriteBound;
  while (fd_ >= 0 && !lost_ && !characters.empty()) {
    const ssize_t n = ::write(fd_, characters.data(), characters.size());
    if (n > 0) {
      characters.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;  // a signal came before anything was written: the same characters again
    } else if (n < 0 && errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 10);
    } else {
      lost_ = n == 0 || errno == EAGAIN || portGone(errno);
      fail(errno == EAGAIN ? "cannot queue the characters in time for" : "cannot write to");
      return;
    }
  }
}

int TermiosPort::lineEventCode() {
  if (fd_ >= 0 && ringCount_ >= 0) {
    const int now = ringCounter(fd_);
    if (now >= 0 && now != ringCount_) {
      ringCount_ = now;
      lineEvent_ = kRingEvent;
    }
  }
  if (fd_ >= 0) {
    sampleRingLine();
  }
  return lineEvent_;
}

}  // namespace borvista
