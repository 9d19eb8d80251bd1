// SPDX-License-Identifier: GPL-2.0-or-later
#include "PtyLine.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "SimReader.h"
#include "SystemClock.h"
#include "TraceReplay.h"

namespace borvista::sim {

namespace {

using std::chrono::milliseconds;

// The read writes its first "0" with the lines off and raises them 10 ms later; it writes
// the second "0" and pulses RTS 10 + 100 ms later (the waits of the power-up). The card here
// takes its reset 20 ms after that, so that a read held up for a moment still has its
// input discarded before the answer to reset comes: the read waits 200 ms for it.
constexpr milliseconds kPowerAfterFirstZero{10};
constexpr milliseconds kReadsResetAfterSecondZero{110};
constexpr milliseconds kResetLate{20};
constexpr milliseconds kResetAfterSecondZero = kReadsResetAfterSecondZero + kResetLate;
// How long after a character the card's side keeps looking at the line without sleeping.
constexpr milliseconds kBusySpell{5};

double inMilliseconds(Nanos t) { return std::chrono::duration<double, std::milli>(t).count(); }

timespec timespecOf(Nanos d) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
  return {static_cast<time_t>(seconds.count()), static_cast<long>((d - seconds).count())};
}

// A traced read as a pty plays it: its blocks come in the pieces the pty reads.
struct PtyRead {
  const TracedRead& read;
};
class PtyReplay : public ReplayPort {
 public:
  PtyReplay(Clock& clock, const PtyRead& read) : ReplayPort(clock, read.read, true) {}
};

// The card's side of the line, and what it counts: the simulated reader with a card in it,
// or a traced read replayed.
template <typename Line>
class Player {
 public:
  template <typename Card>
  Player(const Card& card, int port, int chunk, Nanos burst) : reader_(clock_, card) {
    reader_.setPortNumber(port);
    reader_.setReadLength(1 << 16);
    reader_.handOn(chunk, burst);
    reader_.open();
  }

  // What the program wrote: to the line, and the power-up's "0"s to the card's lines.
  void fromProgram(std::string_view bytes) {
    if (bytes == "0" && zeros_ < 2) {
      ++zeros_;
      if (zeros_ == 1) {
        firstZeroAt_ = clock_.now();
        lineChangeAt_ = clock_.now() + kPowerAfterFirstZero;
      } else {
        lineChangeAt_ = clock_.now() + kResetAfterSecondZero;
      }
    }
    if (zeros_ == 2 && bytes != "0" && chunks_ > 0) {
      if (blocks_++ > 0) {
        gapsMs_.append(inMilliseconds(clock_.now() - lastChunkAt_));
      }
    }
    try {
      reader_.write(bytes);
    } catch (const CardUnreadable& misfit) {
      // A replayed read that leaves its trace: the card falls silent, the program ends its
      // read with its own reason, the developer reads this one.
      std::fprintf(stderr, "borvista-sim: %s\n", misfit.what());
    }
  }

  // Runs a line change that is due.
  void changeLines() {
    if (!lineChangeAt_ || clock_.now() < *lineChangeAt_) {
      return;
    }
    lineChangeAt_.reset();
    if (zeros_ == 1) {
      reader_.setRts(true);
      reader_.setDtr(true);
    } else {
      reader_.setRts(false);
      reader_.setRts(true);
    }
  }

  // What has crossed the line towards the program by now (its echo and the card's answers).
  std::string toProgram() {
    std::string bytes;
    if (reader_.waitingInputCount() > 0) {
      bytes = reader_.read();
      ++chunks_;
      lastChunkAt_ = clock_.now();
    }
    return bytes;
  }

  // Whether the line carried a character within the last few character times: the program
  // is then about to answer, and the card's side looks without sleeping.
  bool busy() { return clock_.now() - lastChunkAt_ < kBusySpell; }

  // Time left until the line has something to do.
  Nanos untilNextEvent() {
    Nanos next = reader_.nextEvent();
    if (lineChangeAt_) {
      next = std::min(next, *lineChangeAt_);
    }
    return next == Nanos::max() ? next : std::max(next - clock_.now(), Nanos::zero());
  }

  QJsonObject figures() const {
    QJsonArray written;
    for (const std::string& w : reader_.traffic().written) {
      written.append(QString::fromStdString(w));
    }
    return {{"written", written},
            {"lineChars", static_cast<double>(reader_.traffic().lineChars)},
            {"chunks", chunks_},
            {"exchangeGapsMs", gapsMs_},
            {"blocksInsideGuardTime", reader_.traffic().blocksInsideGuardTime},
            {"resetLateMs", static_cast<double>(kResetLate.count())},
            {"elapsedMs", inMilliseconds(lastChunkAt_ - firstZeroAt_)}};
  }

 private:
  SystemClock clock_{false};
  Line reader_;
  int zeros_ = 0;
  std::optional<Nanos> lineChangeAt_;
  Nanos firstZeroAt_{0};
  Nanos lastChunkAt_{0};
  int chunks_ = 0;
  int blocks_ = 0;
  QJsonArray gapsMs_;
};

// The pty's own turnaround: a character written on the master until the slave's side, woken
// from a poll, has it and has written one back that the master's side, woken likewise, has
// read. The median of a few hundred, in milliseconds: what every exchange pays on this line.
double turnaroundMs(int master, int slave) {
  constexpr int kRounds = 301;
  std::vector<double> rounds;
  SystemClock clock(false);
  char c = 'x';
  for (int i = 0; i < kRounds; ++i) {
    const Nanos start = clock.now();
    pollfd slaveSide{slave, POLLIN, 0};
    pollfd masterSide{master, POLLIN, 0};
    if (write(master, &c, 1) != 1 || ppoll(&slaveSide, 1, nullptr, nullptr) != 1 ||
        read(slave, &c, 1) != 1 || write(slave, &c, 1) != 1 ||
        ppoll(&masterSide, 1, nullptr, nullptr) != 1 || read(master, &c, 1) != 1) {
      return 0;
    }
    rounds.push_back(inMilliseconds(clock.now() - start));
  }
  std::nth_element(rounds.begin(), rounds.begin() + kRounds / 2, rounds.end());
  return rounds[kRounds / 2];
}

template <typename Line, typename Card>
int play(const Card& card, int port, int chunk, Nanos burst) {
  int master = -1;
  int slave = -1;
  char name[128];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("borvista-sim: openpty");
    return 1;
  }
  // Raw from the start, so that nothing is echoed by the tty before the program opens it.
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  tcsetattr(master, TCSANOW, &raw);
  const double turnaround = turnaroundMs(master, slave);
  close(slave);  // the program holds the slave: its closes show here as hang-ups
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  std::printf("%s\n", name);
  std::fflush(stdout);

  // Each character's end on time to the microsecond, not to the default 50 µs timer slack.
  prctl(PR_SET_TIMERSLACK, 1UL);
  Player<Line> player(card, port, chunk, burst);
  constexpr Nanos kWhileHungUp = milliseconds(1);
  bool hungUp = true;
  for (;;) {
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {hungUp ? -1 : master, POLLIN, 0}};
    Nanos left = player.untilNextEvent();
    if (hungUp) {
      left = std::min(left, kWhileHungUp);  // a closed slave makes the master poll hung up
    }
    if (player.busy()) {
      left = Nanos::zero();  // a UART answers at once: no wake-up latency while the line works
    }
    const timespec timeout = timespecOf(left);
    ppoll(watched, 2, left == Nanos::max() ? nullptr : &timeout, nullptr);
    if (watched[0].revents != 0) {
      break;  // standard input ended: the measurement is over
    }
    char bytes[4096];
    const ssize_t n = read(master, bytes, sizeof bytes);
    hungUp = n < 0 && errno == EIO;
    if (n > 0) {
      player.fromProgram(std::string_view(bytes, static_cast<std::size_t>(n)));
    }
    player.changeLines();
    const std::string answer = player.toProgram();
    if (!answer.empty() && write(master, answer.data(), answer.size()) < 0) {
      std::perror("borvista-sim: write to the pty");
    }
  }
  QJsonObject figures = player.figures();
  figures["ptyTurnaroundMs"] = turnaround;
  const QByteArray json = QJsonDocument(figures).toJson(QJsonDocument::Compact);
  std::printf("%s\n", json.constData());
  return 0;
}

}  // namespace

int PlayOnPty(const CardImage& card, int chunk, Nanos burst) {
  return play<SimReader>(card, card.port, chunk, burst);
}

int PlayOnPty(const TracedRead& read) { return play<PtyReplay>(PtyRead{read}, 1, 1, Nanos::zero()); }

}  // namespace borvista::sim
