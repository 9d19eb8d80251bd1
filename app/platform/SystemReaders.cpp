// SPDX-License-Identifier: GPL-2.0-or-later
#include "SystemReaders.h"

#include <QSettings>

#include "PcscReaders.h"
#include "PcscTransport.h"
#include "SerialDevices.h"
#include "TermiosPort.h"

namespace borvista {

namespace {

// The user's own settings file: $XDG_CONFIG_HOME/borvista/borvista.conf (~/.config/...).
QSettings userSettings() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, "borvista", "borvista");
}

// Read and written under this one key: renaming it would leave a choice already kept unread.
constexpr char kReaderKey[] = "reader";

}  // namespace

// An absent key yields an invalid QVariant, which toString turns into an empty string.
std::string RememberedReader() { return userSettings().value(kReaderKey).toString().toStdString(); }

void RememberReader(const std::string& setting) {
  QSettings settings = userSettings();
  settings.setValue(kReaderKey, QString::fromStdString(setting));
  settings.sync();
}

ReaderSources SystemReaderSources() {
  // Matched to the members of ReaderSources by position, so a new or moved entry must keep their
  // order.
  return {
      [] { return ListSerialDevices(); },
      ListPcscReaders,
      [](const std::string& devicePath) -> std::unique_ptr<MSComm> {
        // The port number is ignored: whatever setPortNumber is given, open() gets this path. It
        // is captured by copy because open() asks for it later, at every opening.
        return std::make_unique<TermiosPort>([devicePath](int) { return devicePath; });
      },
      [](const std::string& readerName,
         std::function<void()> pumpEvents) -> std::unique_ptr<CardTransport> {
        // The exchange bound stays at its default, kExchangeBound (15 s).
        return std::make_unique<PcscTransport>(readerName, std::move(pumpEvents));
      },
      [](int portNumber) { return HasComPort(portNumber); },
      PcscReaderStates,
      PcscServiceRuns,
      RememberedReader,
      RememberReader,
      SharePcscContext,
  };
}

}  // namespace borvista
