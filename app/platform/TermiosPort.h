// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <termios.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "MSComm.h"
#include "ReaderChoice.h"

namespace borvista {

// The reader's line settings, every flag word whole: raw, 9600 baud, 8 data bits, even or
// odd parity, 1 stop bit, no flow control, no hang-up on close, reads that never wait. With
// `checkParity` a character received with a parity or framing error comes marked (INPCK,
// PARMRK: FF 00 and the character, a literal FF doubled); without, as received.
termios ReaderSettings(bool oddParity, bool checkParity = false);

// A character as the port received it: its code, and whether it failed the parity check.
struct PortCharacter {
  bool operator==(const PortCharacter&) const = default;
  char code;
  bool marked;
};

// The kernel's input under PARMRK without ISTRIP, read in chunks of any size: FF FF is a
// literal FF, FF 00 x the character x received with a parity or framing error (FF 00 00
// also a break), every other byte itself. A mark split across two chunks is held until the
// next. An FF before any other byte does not come from the kernel; both are taken as they
// are.
class ParityMarks {
 public:
  // Appends the characters that `bytes` complete.
  void decode(std::string_view bytes, std::vector<PortCharacter>& out);
  // Forgets a mark begun in the chunk before (the input was discarded).
  void reset() { pending_ = 0; }

 private:
  int pending_ = 0;  // bytes of a mark seen: 1 after FF, 2 after FF 00
};

// MSComm on a Linux serial port through termios: raw 8 data bits, parity from the framing,
// 1 stop bit, no flow control, characters with a parity error delivered as received or,
// while parity is checked, marked (the kernel's PARMRK marks, decoded). The
// port is locked against other programs while open, and HUPCL stays clear so that closing
// and reopening keeps RTS and DTR (and the card) as they are. An open fails when the port
// does not take the settings whole. Characters are taken from the device at each wake-up of
// a wait that sleeps on its line; until the first such wake-up after opening, also whenever
// the buffer has run empty. The port counts as lost once it hangs up or its device goes
// away (poll reports POLLHUP/POLLERR, a call fails with EIO or ENXIO), or a write cannot be
// queued within 2 s.
class TermiosPort : public MSComm {
 public:
  // Device of a port number; empty when there is none.
  using DevicePath = std::function<std::string(int portNumber)>;

  explicit TermiosPort(DevicePath devicePath = ComPortDevicePath);
  ~TermiosPort() override;
  TermiosPort(const TermiosPort&) = delete;
  TermiosPort& operator=(const TermiosPort&) = delete;

  void setPortNumber(int portNumber) override;
  void setFraming(std::string_view framing) override;
  void setInputBufferSize(int characters) override;
  bool open() override;
  std::string openError() const override { return openError_; }
  void close() override;
  void setReadLength(int characters) override;
  void setParityCheck(bool on) override { checkParity_ = on; }
  void setRts(bool on) override;
  void setDtr(bool on) override;
  int waitingInputCount() override;
  void discardInput() override;
  std::string read() override;
  bool lastReadMarked() const override { return lastReadMarked_; }
  void write(std::string_view characters) override;
  int lineEventCode() override;
  bool portLost() override;
  std::string portName() const override { return device_; }
  int lineDescriptor() const override { return fd_; }
  void lineWoke(bool hungUp) override;

  bool isOpen() const { return fd_ >= 0; }
  // The reason of the last failure (open, a modem line, a write); empty when none.
  const std::string& lastError() const { return lastError_; }

 private:
  bool configure();
  int ringLine();
  void sampleRingLine();
  void applyModemLine(int line, bool on);
  // Takes in every character waiting on the device.
  void fillBuffer();
  // Looks at the device only when the buffer has run empty.
  void fillEmptyBuffer();
  bool fail(const std::string& what);

  DevicePath devicePath_;
  int portNumber_ = 1;
  bool oddParity_ = true;
  std::size_t bufferSize_ = 8000;
  std::size_t readLength_ = 1;
  bool rts_ = false;
  bool dtr_ = false;
  int fd_ = -1;
  std::string device_;
  bool checkParity_ = false;
  bool parityChecked_ = false;  // the open port's settings check parity
  bool lastReadMarked_ = false;
  ParityMarks marks_;
  std::deque<PortCharacter> input_;
  bool lost_ = false;
  bool wokenByLine_ = false;  // a wait has slept on the line since the opening
  int ringCount_ = -1;
  int ringLine_ = -1;
  int lineEvent_ = 0;
  long long rtsOffAtNs_ = 0;
  std::string lastError_;
  std::string openError_;
};

}  // namespace borvista
