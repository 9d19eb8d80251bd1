// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace borvista {

// The serial-communications component that the reader link drives: a polled serial port.
// Every call is made on the window's thread; received characters collect in the input
// buffer in the background, so the waiting count grows between two calls by itself.
// Implementations: TermiosPort (real serial ports) and the simulated reader.
class MSComm {
 public:
  virtual ~MSComm() = default;

  // Port for the next opening: 1 = COM1 ... 4 = COM4.
  virtual void setPortNumber(int portNumber) = 0;
  // "baud,parity,data bits,stop bits"; the parity letter is read without regard to case
  // ("e"/"E" even, "o"/"O" odd). Set while the port is closed; takes effect at open.
  // Throws std::invalid_argument for a framing the port cannot run.
  virtual void setFraming(std::string_view framing) = 0;
  // Capacity of the input buffer in characters; set before opening.
  virtual void setInputBufferSize(int characters) = 0;
  // Opens with the settings above and with RTS and DTR as last set. Returns false when the
  // port cannot be opened (missing, no permission, in use); the port is then closed.
  virtual bool open() = 0;
  // Why the last open() failed, in one line naming the device ("/dev/ttyS0: Permission
  // denied ..."); empty after an open that succeeded.
  virtual std::string openError() const = 0;
  // Releases the port. RTS and DTR keep their state, so a close and reopen does not reset
  // the card. Harmless when already closed.
  virtual void close() = 0;
  // Most characters one read returns (1 in this program).
  virtual void setReadLength(int characters) = 0;
  // Whether the port checks each character it receives against the framing's parity (and
  // its stop bit), from the next opening on; off until asked. Set while the port is closed.
  // Off, a character that fails the check is delivered as received and unmarked.
  virtual void setParityCheck(bool on) = 0;
  // Line on or off: at once while open, else at the next opening.
  virtual void setRts(bool on) = 0;
  virtual void setDtr(bool on) = 0;
  // Received characters not yet read; 0 while closed.
  virtual int waitingInputCount() = 0;
  // Empties the input buffer.
  virtual void discardInput() = 0;
  // The next received characters (at most the read length) as 8-bit codes; empty text
  // when none waits. Does not wait. A character received with a parity or framing error
  // while parity is checked comes as received (its code may be anything) and marked.
  virtual std::string read() = 0;
  // Whether a character that the latest read() returned is marked: it failed the parity
  // check on the line, so its code is not the one sent. False after a read that returned
  // nothing, while parity is not checked, and once the input is discarded or the port
  // closed. A port cannot mark what its line does not check (a pseudo-terminal carries no
  // parity bits).
  virtual bool lastReadMarked() const = 0;
  // Queues characters (any codes 0 to 255) for sending and returns once they are queued; a
  // port that cannot queue them within its time bound is lost.
  virtual void write(std::string_view characters) = 0;
  // Code of the most recent line event since opening (6: the ring-indicator line changed;
  // 0: none).
  virtual int lineEventCode() = 0;
  // True once the open port went away (hung up, device unplugged, a write that could not be
  // queued in time); it then gives no input and sends nothing until closed. False while
  // closed and after the next successful open. Cheap enough to ask on every turn of a wait.
  virtual bool portLost() = 0;
  // The port's name for messages (its device, for instance).
  virtual std::string portName() const = 0;

  // The descriptor on which the open port's input and hang-up show, for a wait to sleep on;
  // -1 when there is none (closed, or a simulated port whose clock knows its events).
  virtual int lineDescriptor() const { return -1; }
  // What a wait's sleep found on lineDescriptor(), or a wait's call before it rests: the port
  // takes in every character waiting there, and is lost when `hungUp`.
  virtual void lineWoke(bool /*hungUp*/) {}
};

}  // namespace borvista
