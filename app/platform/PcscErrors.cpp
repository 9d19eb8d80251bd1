// SPDX-License-Identifier: GPL-2.0-or-later
#include "PcscErrors.h"

#include <PCSC/winscard.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "PcscReaderState.h"
#include "PcscReaders.h"

namespace borvista {

namespace {

// Whether something accepts connections on pcscd's socket (pcsc-lite's own place for it, or
// the one PCSCLITE_CSOCK_NAME names, as the library takes it).
bool pcscdListens() {
  const char* named = std::getenv("PCSCLITE_CSOCK_NAME");
  const char* path = named != nullptr ? named : "/run/pcscd/pcscd.comm";
  sockaddr_un address{};
  if (std::strlen(path) >= sizeof address.sun_path) {
    return false;
  }
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  const bool listens =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return listens;
}

}  // namespace

std::string DescribePcscError(long code) {
  static constexpr struct {
    LONG code;
    const char* text;
  } kTexts[] = {
      {SCARD_E_NO_SERVICE, kNoPcscServiceReason},
      {SCARD_W_SECURITY_VIOLATION, nullptr},
      {SCARD_E_SERVICE_STOPPED, kPcscdStoppedReason},
      // pcsc-lite's "RPC transport error.": its socket to pcscd closed under a call.
      {SCARD_F_COMM_ERROR, kPcscdStoppedReason},
      {SCARD_E_NO_SMARTCARD, "no card: put the GeldKarte in the reader"},
      {SCARD_W_REMOVED_CARD, "the card was removed: put it in again and read again"},
      {SCARD_W_UNRESPONSIVE_CARD, "the card does not answer: take it out and put it in again"},
      {SCARD_W_UNPOWERED_CARD, "the card has no power"},
      {SCARD_W_RESET_CARD, "the card was reset by another program"},
      {SCARD_E_SHARING_VIOLATION, kCardHeldReason},
      {SCARD_E_UNKNOWN_READER, "no such reader"},
      {SCARD_E_READER_UNAVAILABLE, "the reader is gone"},
      {SCARD_E_NOT_TRANSACTED, "the card did not answer the command"},
      {SCARD_E_PROTO_MISMATCH, "the card speaks neither T=0 nor T=1"},
  };
  for (const auto& t : kTexts) {
    if (t.code == code) {
      return t.text != nullptr ? t.text : PcscRefusalReason();
    }
  }
  return pcsc_stringify_error(code);
}

long EstablishResult(long result) {
  // pcscd closes a refused client's connection at once: the library reports that as a
  // failed exchange, or, when the close came before its first message went out, as no
  // service at all, though pcscd listens.
  const bool refused =
      result == SCARD_F_COMM_ERROR || (result == SCARD_E_NO_SERVICE && pcscdListens());
  return refused ? SCARD_W_SECURITY_VIOLATION : result;
}

std::string PcscRefusalReason() {
  return "pcscd refuses this program: its access check (polkit) lets only the local desktop "
         "session use the PC/SC service; read there, or ask the administrator for the polkit "
         "rule org.debian.pcsc-lite.access_pcsc";
}

}  // namespace borvista
