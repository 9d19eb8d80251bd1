// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CardImage.h"
#include "Clock.h"
#include "MSComm.h"
#include "SimCard.h"

namespace borvista::sim {

// What crossed the simulated port during one read.
struct SimTraffic {
  std::vector<std::string> written;                // each write, as hex
  std::vector<std::size_t> answerLengths;          // characters of each answer the card sent
  std::vector<std::pair<int, std::string>> opens;  // port and framing of each opening
  std::vector<std::uint16_t> statusAddresses;      // each status-register address read
  long long lineChars = 0;                         // characters on the line, both ways
  // The program's blocks that began within the block guard time: less than 22 etu from the
  // leading edge of the card's last character to that of the block's first (ISO/IEC 7816-3
  // 11.2). The probes' single characters count as blocks.
  int blocksInsideGuardTime = 0;
};

// A passive serial reader with a card in it, on a simulated 9600-baud line: every
// character takes 11/9600 s, one after another in either direction (the answer to reset at
// 12 etu from one leading edge to the next); everything the program sends comes back as an
// echo; RTS drives the card's reset and DTR its power. The line's flips reach the program
// as a UART sees them: with parity checked, a character with an odd number of flipped bits
// comes marked. The world moves lazily to the clock's time at each call.
class SimReader : public MSComm {
 public:
  SimReader(Clock& clock, CardImage image);

  void setPortNumber(int portNumber) override { portNumber_ = portNumber; }
  void setFraming(std::string_view framing) override { framing_ = framing; }
  void setInputBufferSize(int characters) override { bufferSize_ = characters; }
  bool open() override;
  // The simulated port always opens.
  std::string openError() const override { return {}; }
  void close() override;
  void setReadLength(int characters) override { readLength_ = characters; }
  void setParityCheck(bool on) override { checkParity_ = on; }
  void setRts(bool on) override;
  void setDtr(bool on) override;
  int waitingInputCount() override;
  void discardInput() override;
  std::string read() override;
  bool lastReadMarked() const override { return lastReadMarked_; }
  void write(std::string_view characters) override;
  int lineEventCode() override;
  bool portLost() override { return open_ && lost_; }
  std::string portName() const override { return "simulated COM" + std::to_string(portNumber_); }

  // The UART's modem status register at `address`: the card image's value at the reader
  // port's base + 6, 0xFF elsewhere.
  std::uint16_t statusRegister(std::uint16_t address);

  // The port goes away (an adapter unplugged) right after the program's `count`-th write
  // from now: it stays lost, delivering and sending nothing, until the next opening.
  void losePortAfterWrites(int count) { writesUntilLost_ = count; }

  // Takes the card out; it stays silent until it is put back and reset.
  void eject();
  void insert();
  // Puts another card (and reader setting) in; it starts at the next reset.
  void load(CardImage image);
  // How the reader's UART hands received characters on: `characters` at a time, the rest
  // once the line is quiet; with `burst` above zero, what came within `burst` of the first
  // character held instead (a USB adapter's latency timer), or a full chunk. 1: each at once.
  void handOn(int characters, Nanos burst = Nanos::zero()) {
    chunk_ = std::max(characters, 1);
    burst_ = burst;
  }

  bool isOpen() const { return open_; }
  const SimTraffic& traffic() const { return traffic_; }
  void clearTraffic() { traffic_ = {}; }
  // Moves the world to the clock's time and tells when the next character completes its
  // way across the line; Nanos::max() when none is under way.
  Nanos nextEvent();

 private:
  struct LineChar {
    std::uint8_t byte;
    Nanos readyAt;
    std::uint8_t flips = 0;   // bits the line flips on the way to the program
    bool blockStart = false;  // the first character of one of the program's writes
  };
  struct Received {
    std::uint8_t byte;
    bool marked;
  };

  void advance();
  bool onReaderPort() const { return open_ && openPort_ == image_.port; }
  // The card falls silent and forgets a block in progress until its next reset.
  void silence();
  void applyLines();
  void deliver(const LineChar& c, bool fromCard, Nanos at);
  // Hands the held characters on to the program.
  void handOver();
  // Whether flip `index` spoils `clean`: at its block the first time, and with `always` every
  // later time the same bytes cross.
  bool spoils(std::size_t index, const Bytes& clean);
  std::deque<LineChar>* nextQueue();
  // The line's faults for the program's block `characters`, the latest one written: the
  // echo flips it gets, and the noise and silence that follow it.
  std::vector<std::uint8_t> spoilBlock(std::string_view characters);
  // The bits the line flips in each character of the card's answer to the latest block.
  std::vector<std::uint8_t> spoilAnswer(const Bytes& answer);

  Clock& clock_;
  CardImage image_;
  SimCard card_{image_};
  int portNumber_ = 1;
  std::string framing_;
  int bufferSize_ = 8000;
  int readLength_ = 1;
  bool checkParity_ = false;
  bool parityChecked_ = false;  // as the port was opened
  bool lastReadMarked_ = false;
  int chunk_ = 1;
  Nanos burst_{0};
  std::deque<Received> held_;  // received, not yet handed on
  Nanos heldSince_{0};
  std::optional<Nanos> lastCardLead_;  // leading edge of the card's latest character
  bool open_ = false;
  bool lost_ = false;
  int writesUntilLost_ = -1;
  int openPort_ = 0;
  bool wantRts_ = false;
  bool wantDtr_ = false;
  bool lineRts_ = false;
  bool lineDtr_ = false;
  bool cardAwake_ = false;
  std::deque<LineChar> fromProgram_;
  std::deque<LineChar> fromCard_;
  Nanos lineFreeAt_{0};
  std::deque<Received> input_;
  SimTraffic traffic_;
  int blocksSinceReset_ = 0;             // the program's blocks since the card's reset
  std::map<std::size_t, Bytes> spoilt_;  // flip index to the first bytes it spoilt
  Nanos silentUntil_{0};                 // the card's characters are lost until then
};

}  // namespace borvista::sim
