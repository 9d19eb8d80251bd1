// SPDX-License-Identifier: GPL-2.0-or-later
#include "PcscErrors.h"

#include <PCSC/winscard.h>

#include "PcscReaderState.h"
#include "PcscReaders.h"

namespace borvista {

std::string DescribePcscError(long code) {
  static constexpr struct {
    LONG code;
    const char* text;
  } kTexts[] = {
      {SCARD_E_NO_SERVICE, kNoPcscServiceReason},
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
      return t.text;
    }
  }
  return pcsc_stringify_error(code);
}

}  // namespace borvista
