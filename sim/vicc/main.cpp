// SPDX-License-Identifier: GPL-2.0-or-later
// borvista-vicc: a simulated GeldKarte in vsmartcard's virtual reader. It connects to vpcd
// (the pcscd driver that waits for virtual cards on a TCP port) and answers each APDU as the
// simulated card on the serial reader does, so a PC/SC read and a serial read of one card
// image show the same. Closing the connection is taking the card out; --stall-at makes it a
// mute card that stays in the reader, --trace writes down every command it gets. In place of
// the card image a trace of a PC/SC read (borvista --trace) replays that read.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "CardImage.h"
#include "T1Block.h"
#include "TraceFile.h"
#include "TraceReplay.h"
#include "VirtualCard.h"

using namespace borvista::sim;

namespace {

constexpr int kUsageError = 2;
constexpr char kUsage[] =
    "usage: borvista-vicc CARD.json [--host H] [--port P] [--exit-after N] [--stall-at N] [--t0]"
    " [--contactless] [--trace FILE] [--reset-ms MS]";
constexpr int kNoReader = 1;
constexpr auto kConnectPatience = std::chrono::seconds(2);
// vpcd's control messages that power the card up or reset it.
constexpr std::uint8_t kPowerOn = 0x01;
constexpr std::uint8_t kReset = 0x02;
constexpr std::uint8_t kGetAtr = 0x04;
// A traced command that the transport gave up on after this long found a mute card (the
// PC/SC transport's bound is 15 s); one given up on sooner, a card taken out.
constexpr auto kMuteCard = std::chrono::seconds(10);

struct Options {
  std::string card;
  std::string host = "127.0.0.1";
  std::string port = "35963";
  int exitAfter = 0;  // the APDU at which the card is taken out, unanswered; 0: never
  int stallAt = 0;    // the APDU from which on the card stays in but never answers; 0: never
  std::string trace;  // a file that gets each command APDU in hex, one a line
  int resetMs = 0;    // how long a power-up or reset takes the card before it answers again
  VirtualCardOptions presentation;  // T=0, or tapped on a contactless reader
};

[[noreturn]] void fail(int status, const std::string& problem) {
  std::cerr << "borvista-vicc: " << problem << "\n";
  std::exit(status);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        fail(kUsageError, arg + " needs a value");
      }
      return argv[++i];
    };
    if (arg == "--port") {
      options.port = value();
    } else if (arg == "--host") {
      options.host = value();
    } else if (arg == "--exit-after") {
      options.exitAfter = std::atoi(value().c_str());
    } else if (arg == "--stall-at") {
      options.stallAt = std::atoi(value().c_str());
    } else if (arg == "--reset-ms") {
      options.resetMs = std::atoi(value().c_str());
    } else if (arg == "--trace") {
      options.trace = value();
    } else if (arg == "--t0") {
      options.presentation.t0 = true;
    } else if (arg == "--contactless") {
      options.presentation.contactless = true;
    } else if (arg.starts_with("--") || !options.card.empty()) {
      fail(kUsageError, kUsage);
    } else {
      options.card = arg;
    }
  }
  if (options.card.empty()) {
    fail(kUsageError, kUsage);
  }
  return options;
}

// vpcd writes each message in two pieces (length, then payload), and Nagle's rule holds the
// second piece until the first is acknowledged: unless this side acknowledges at once (and
// sends its own answers at once) every exchange waits about 40 ms for a delayed ACK.
void sendAtOnce(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// vpcd listens from the moment pcscd loads it; a card started together with pcscd may come
// a little early.
int connectToReader(const Options& options) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(options.host.c_str(), options.port.c_str(), &hints, &found) != 0) {
    fail(kUsageError, "cannot resolve " + options.host + ":" + options.port);
  }
  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  for (;;) {
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
        freeaddrinfo(found);
        sendAtOnce(fd);
        return fd;
      }
      if (fd >= 0) {
        close(fd);
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      fail(kNoReader, "no virtual reader listens on " + options.host + ":" + options.port);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Quick acknowledgement is not sticky: the kernel falls back to delayed ACKs, so it is asked
// for again before every read.
void acknowledgeAtOnce(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

bool readExactly(int fd, std::uint8_t* into, std::size_t n) {
  while (n > 0) {
    acknowledgeAtOnce(fd);
    const ssize_t got = recv(fd, into, n, 0);
    if (got <= 0) {
      return false;
    }
    into += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<Bytes> receiveMessage(int fd) {
  std::uint8_t length[2];
  if (!readExactly(fd, length, 2)) {
    return std::nullopt;
  }
  Bytes message(std::size_t{length[0]} << 8 | length[1]);
  if (!readExactly(fd, message.data(), message.size())) {
    return std::nullopt;
  }
  return message;
}

bool sendMessage(int fd, const Bytes& payload) {
  Bytes frame = {static_cast<std::uint8_t>(payload.size() >> 8),
                 static_cast<std::uint8_t>(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == std::ssize(frame);
}

}  // namespace

// Plays the first read of a PC/SC trace to vpcd: the same answer to reset, each command's
// response after the time it took in the trace, the same end. A command other than the
// trace's is named on stderr, and the card goes.
int replayTrace(const Options& options) {
  borvista::ReadTrace trace;
  try {
    trace = borvista::LoadTrace(options.card);
  } catch (const std::exception& e) {
    fail(kUsageError, options.card + ": " + e.what());
  }
  if (trace.readerKind != "pcsc") {
    fail(kUsageError, options.card + ": a serial trace plays on borvista-sim");
  }
  ReplayApdus replay(trace.reads.front());
  if (replay.sessionFailure()) {
    return 0;  // the read found no card: the reader stays empty
  }
  const int fd = connectToReader(options);
  while (const std::optional<Bytes> message = receiveMessage(fd)) {
    if (message->size() == 1) {
      if ((*message)[0] == kGetAtr) {
        const std::string& atr = replay.answerToReset();
        sendMessage(fd, Bytes(atr.begin(), atr.end()));
      } else if ((*message)[0] == kPowerOn || (*message)[0] == kReset) {
        replay.restart();
      }
      continue;
    }
    const ReplayApdus::Answer answer = replay.answer(std::string(message->begin(), message->end()));
    if (!answer.misfit.empty()) {
      std::cerr << "borvista-vicc: " << answer.misfit << "\n";
      break;
    }
    std::this_thread::sleep_for(answer.delay);
    if (!answer.response) {
      if (answer.failure && answer.delay >= kMuteCard) {
        continue;  // mute: pcscd waits for it in vain
      }
      break;
    }
    if (!sendMessage(fd, Bytes(answer.response->begin(), answer.response->end()))) {
      break;
    }
  }
  close(fd);
  return 0;
}

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  {
    std::ifstream file(options.card);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (borvista::LooksLikeTrace(QByteArray::fromStdString(text))) {
      return replayTrace(options);
    }
  }
  CardImage image;
  try {
    image = loadCardImage(options.card);
  } catch (const std::exception& e) {
    fail(kUsageError, e.what());
  }
  if (!image.present) {
    return 0;  // an image without a card leaves the reader empty
  }
  VirtualCard card(image, options.presentation);
  std::ofstream trace;
  if (!options.trace.empty()) {
    trace.open(options.trace, std::ios::trunc);
  }
  const int fd = connectToReader(options);
  int apdus = 0;
  while (const std::optional<Bytes> message = receiveMessage(fd)) {
    const bool apdu = message->size() > 1;
    if (apdu && trace.is_open()) {
      trace << borvista::HexText(std::string(message->begin(), message->end())) << std::endl;
    }
    if (apdu && ++apdus == options.exitAfter) {
      break;  // taken out in the middle of the exchange, before it answers
    }
    if (apdu && options.stallAt != 0 && apdus >= options.stallAt) {
      continue;  // a mute card: it stays in the reader, and pcscd gets no answer
    }
    if (!apdu && ((*message)[0] == kPowerOn || (*message)[0] == kReset)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options.resetMs));
    }
    if (const std::optional<Bytes> reply = card.answer(*message);
        reply && !sendMessage(fd, *reply)) {
      break;
    }
  }
  close(fd);
  return 0;
}
