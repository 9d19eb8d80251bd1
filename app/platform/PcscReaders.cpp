// SPDX-License-Identifier: GPL-2.0-or-later
#include "PcscReaders.h"

#include <PCSC/winscard.h>

#include "PcscTransport.h"

namespace borvista {

PcscSurvey SurveyPcscReaders() {
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
    return std::nullopt;
  }
  std::vector<PcscReaderState> readers;
  for (const std::string& name : ListPcscReaders()) {
    readers.push_back({name, std::nullopt});
  }
  std::vector<SCARD_READERSTATE> states(readers.size());
  for (std::size_t i = 0; i < readers.size(); ++i) {
    states[i].szReader = readers[i].name.c_str();
    states[i].dwCurrentState = SCARD_STATE_UNAWARE;
  }
  // A zero time-out: the states as they stand, no waiting for a change.
  if (!states.empty() &&
      SCardGetStatusChange(context, 0, states.data(), static_cast<DWORD>(states.size())) ==
          SCARD_S_SUCCESS) {
    for (std::size_t i = 0; i < readers.size(); ++i) {
      readers[i].cardPresent = (states[i].dwEventState & SCARD_STATE_PRESENT) != 0;
    }
  }
  SCardReleaseContext(context);
  return readers;
}

}  // namespace borvista
