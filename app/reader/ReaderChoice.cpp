// SPDX-License-Identifier: GPL-2.0-or-later
#include "ReaderChoice.h"

#include "SerialTransport.h"

namespace borvista {

ReaderChoice ComPortChoice(int portNumber) {
  return {ReaderChoice::Kind::ComPort, portNumber, {}, "Com" + std::to_string(portNumber)};
}

std::string ComPortDevicePath(int portNumber) {
  if (portNumber < 1 || portNumber > 4) {
    return {};
  }
  return "/dev/ttyS" + std::to_string(portNumber - 1);
}

std::vector<ReaderChoice> ReaderChoices(const std::vector<SerialDevice>& serialDevices,
                                        const std::vector<std::string>& pcscReaders) {
  std::vector<ReaderChoice> choices = {ComPortChoice(1), ComPortChoice(2)};
  for (const SerialDevice& device : serialDevices) {
    const std::string label =
        device.product.empty() ? device.path : device.path + " – " + device.product;
    choices.push_back({ReaderChoice::Kind::SerialDevice, 0, device.path, label});
  }
  for (const std::string& reader : pcscReaders) {
    choices.push_back({ReaderChoice::Kind::Pcsc, 0, reader, reader});
  }
  return choices;
}

std::vector<ReaderChoice> ReaderSources::choices() const {
  return ReaderChoices(listSerialDevices ? listSerialDevices() : std::vector<SerialDevice>{},
                       listPcscReaders ? listPcscReaders() : std::vector<std::string>{});
}

ReaderChoice ReaderToRead(const ReaderChoice& chosen, bool comPortPresent,
                          const std::vector<PcscReaderState>& pcscReaders) {
  if (chosen.kind != ReaderChoice::Kind::ComPort || comPortPresent) {
    return chosen;
  }
  const PcscReaderState* holder = nullptr;
  for (const PcscReaderState& reader : pcscReaders) {
    if (reader.cardPresent) {
      if (holder != nullptr) {
        return chosen;  // two cards: which one is meant is the user's to say
      }
      holder = &reader;
    }
  }
  return holder == nullptr ? chosen
                           : ReaderChoice{ReaderChoice::Kind::Pcsc, 0, holder->name, holder->name};
}

ReaderChoice ReaderSources::readerToRead(const ReaderChoice& chosen) const {
  if (chosen.kind != ReaderChoice::Kind::ComPort || !hasComPort || !pcscReaderStates ||
      hasComPort(chosen.portNumber)) {
    return chosen;
  }
  return ReaderToRead(chosen, false, pcscReaderStates());
}

namespace {

std::unique_ptr<CardTransport> untracedReader(const ReaderSources& readers,
                                              const ReaderChoice& choice,
                                              const ReaderWiring& wiring) {
  TraceRecorder* trace = wiring.trace;
  // The serial component that carries the line, written down when traced.
  const auto line = [trace](std::unique_ptr<MSComm> port) -> std::unique_ptr<MSComm> {
    return trace != nullptr ? std::make_unique<TracingPort>(std::move(port), *trace)
                            : std::move(port);
  };
  const auto statusRead = [trace](StatusRegisterRead inp) {
    return trace != nullptr ? TracingStatusRead(std::move(inp), *trace) : inp;
  };
  switch (choice.kind) {
    case ReaderChoice::Kind::ComPort:
      wiring.state.portNumber = static_cast<std::int16_t>(choice.portNumber);
      if (wiring.comReader != nullptr && trace == nullptr) {
        return std::make_unique<SerialTransport>(*wiring.comReader, wiring.state, wiring.inp,
                                                 wiring.waits, wiring.showConventionWord);
      }
      return std::make_unique<SerialTransport>(
          wiring.comReader != nullptr
              ? std::make_unique<TracingPort>(*wiring.comReader, *trace)
              : line(readers.openSerialDevice(ComPortDevicePath(choice.portNumber))),
          wiring.state, statusRead(wiring.inp), wiring.waits, wiring.showConventionWord);
    case ReaderChoice::Kind::SerialDevice:
      return std::make_unique<SerialTransport>(line(readers.openSerialDevice(choice.name)),
                                               wiring.state, statusRead(NoStatusRegister),
                                               wiring.waits, wiring.showConventionWord);
    case ReaderChoice::Kind::Pcsc:
      return readers.openPcscReader(choice.name, [&waits = wiring.waits] { waits.processEvents(); });
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<CardTransport> OpenReader(const ReaderSources& readers, const ReaderChoice& choice,
                                          const ReaderWiring& wiring) {
  std::unique_ptr<CardTransport> transport = untracedReader(readers, choice, wiring);
  if (wiring.trace == nullptr || transport == nullptr) {
    return transport;
  }
  return std::make_unique<TracingTransport>(std::move(transport), *wiring.trace,
                                            choice.kind == ReaderChoice::Kind::Pcsc);
}

std::string ReaderKindName(ReaderChoice::Kind kind) {
  switch (kind) {
    case ReaderChoice::Kind::ComPort:
      return "com";
    case ReaderChoice::Kind::SerialDevice:
      return "serial";
    case ReaderChoice::Kind::Pcsc:
      return "pcsc";
  }
  return {};
}

}  // namespace borvista
