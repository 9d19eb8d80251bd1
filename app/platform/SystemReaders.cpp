// SPDX-License-Identifier: GPL-2.0-or-later
#include "SystemReaders.h"

#include "PcscReaders.h"
#include "PcscTransport.h"
#include "SerialDevices.h"
#include "TermiosPort.h"

namespace borvista {

// Ties listing, opening and probing of readers to the serial and PC/SC implementations; a port or
// transport is built only when its entry is called.
ReaderSources SystemReaderSources() {
  return {
      [] { return ListSerialDevices(); },
      ListPcscReaders,
      [](const std::string& devicePath) -> std::unique_ptr<MSComm> {
        // The port number is ignored: whatever setPortNumber gets, the port opens the captured
        // path.
        return std::make_unique<TermiosPort>([devicePath](int) { return devicePath; });
      },
      [](const std::string& readerName,
         std::function<void()> pumpEvents) -> std::unique_ptr<CardTransport> {
        return std::make_unique<PcscTransport>(readerName, std::move(pumpEvents));
      },
      [](int portNumber) { return HasComPort(portNumber); },
      PcscReaderStates,
      PcscServiceRuns,
  };
}

}  // namespace borvista
