// SPDX-License-Identifier: GPL-2.0-or-later
#include "PcscReaders.h"

#include <PCSC/winscard.h>

namespace borvista {

// Tells whether a PC/SC service answers by opening a context and releasing it at once, without a
// reader.
bool PcscServiceRuns() {
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
    return false;
  }
  SCardReleaseContext(context);
  return true;
}

}  // namespace borvista
