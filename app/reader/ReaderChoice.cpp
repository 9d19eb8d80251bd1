// SPDX-License-Identifier: GPL-2.0-or-later
#include "ReaderChoice.h"

#include "SerialTransport.h"

namespace borvista {

// Lists the readers a user can choose, decides which one a read goes to, and builds the card
// transport for it. ReaderSources supplies the machine's devices through functions that may be
// empty, and the list order made here is relied on when card states are matched to PC/SC readers.
// A choice, whether picked, remembered or taken from the list, ends in OpenReader, which wires the
// serial line or PC/SC reader and adds the tracing decorators when a recorder is given.
ReaderChoice ComPortChoice(int portNumber) {
  return {ReaderChoice::Kind::ComPort, portNumber, {}, "Com" + std::to_string(portNumber)};
}

std::string ComPortDevicePath(int portNumber) {
  // Port 4 gives /dev/ttyS3; ports 0 and 5 give an empty path.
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
  // PC/SC readers must stay last, in the order given: ReaderSources::choices() finds them by
  // counting back from the end.
  for (const std::string& reader : pcscReaders) {
    choices.push_back({ReaderChoice::Kind::Pcsc, 0, reader, reader});
  }
  return choices;
}

// Prefers the source that knows the card state. With names alone, each reader is reported without
// a card, so PickReader would not select one by itself.
std::vector<PcscReaderState> ReaderSources::pcscStates() const {
  if (pcscReaderStates) {
    return pcscReaderStates();
  }
  std::vector<PcscReaderState> states;
  for (const std::string& name : listPcscReaders ? listPcscReaders() : std::vector<std::string>{}) {
    states.push_back({name, false});
  }
  return states;
}

std::vector<ReaderChoice> ReaderSources::choices() const {
  const std::vector<PcscReaderState> states = pcscStates();
  std::vector<std::string> names;
  for (const PcscReaderState& reader : states) {
    names.push_back(reader.name);
  }
  std::vector<ReaderChoice> all =
      ReaderChoices(listSerialDevices ? listSerialDevices() : std::vector<SerialDevice>{}, names);
  for (std::size_t i = 0; i < states.size(); ++i) {
    // The PC/SC readers are the tail of the list: with 5 choices and 2 readers, state 0 belongs to
    // choice 3 and state 1 to choice 4.
    all[all.size() - states.size() + i].holdsCard = states[i].cardPresent;
  }
  return all;
}

ReaderPick PickReader(const std::optional<ReaderChoice>& chosen,
                      const std::vector<PcscReaderState>& pcscReaders) {
  if (chosen) {
    return {chosen, {}};
  }
  // The empty choice is of kind ComPort, so it leaves out no PC/SC reader.
  ReaderPick pick{std::nullopt, CardsInOtherReaders(pcscReaders, {})};
  if (pick.cardsIn.empty()) {
    pick.reader = ComPortChoice(1);
  } else if (pick.cardsIn.size() == 1) {
    // With two or more cards neither branch runs, and the pick has no reader but names the holders
    // in `cardsIn`.
    pick.reader = ReaderChoice{ReaderChoice::Kind::Pcsc, 0, pick.cardsIn[0], pick.cardsIn[0], true};
  }
  return pick;
}

std::vector<std::string> CardsInOtherReaders(const std::vector<PcscReaderState>& pcscReaders,
                                             const ReaderChoice& other) {
  std::vector<std::string> holders;
  for (const PcscReaderState& reader : pcscReaders) {
    if (reader.cardPresent &&
        !(other.kind == ReaderChoice::Kind::Pcsc && other.name == reader.name)) {
      holders.push_back(reader.name);
    }
  }
  return holders;
}

// Does not look at the card states: a list that is not empty gives NoCard, so the caller must
// already know that no reader holds a card.
PcscOffer PcscOfferOf(bool serviceRuns, const std::vector<PcscReaderState>& pcscReaders) {
  return !serviceRuns          ? PcscOffer::NoService
         : pcscReaders.empty() ? PcscOffer::NoReader
                               : PcscOffer::NoCard;
}

// Takes the COM1 reason by value because it cuts the advice out of it: "Permission denied — is
// your user in the group dialout?" is quoted as "Permission denied".
std::string NoCardFoundReason(PcscOffer offer, std::string com1Reason) {
  for (const std::string_view advice : {kDialoutAdvice, kNoSuchPortAdvice}) {
    if (const std::size_t at = com1Reason.find(advice); at != std::string::npos) {
      com1Reason.erase(at, advice.size());
    }
  }
  const char* pcsc = offer == PcscOffer::NoService
                         ? "no PC/SC service (is pcscd installed and running? sudo apt install "
                           "pcscd libccid)"
                     : offer == PcscOffer::NoReader
                         ? "no PC/SC reader found (is it plugged in? libccid drives most USB "
                           "readers)"
                         : "no PC/SC reader holds a card";
  std::string reason = "no card found: ";
  reason += pcsc;
  reason += ", and COM1 gave \"" + com1Reason + "\"";
  return reason;
}

// A COM port is named from its number, since its `name` is empty; the other kinds use `name`, not
// the label, which may carry a product name.
std::string ReaderSetting(const ReaderChoice& choice) {
  return choice.kind == ReaderChoice::Kind::ComPort ? ComPortChoice(choice.portNumber).label
                                                    : choice.name;
}

std::optional<ReaderChoice> ReaderSources::rememberedChoice() const {
  const std::string setting = rememberedReader ? rememberedReader() : std::string();
  if (setting.empty()) {
    return std::nullopt;
  }
  for (int port : {1, 2}) {
    if (setting == ComPortChoice(port).label) {
      // Com1 and Com2 are settled here because choices() lists them whether or not the machine has
      // them. An absent port gives no choice, and the search does not go on.
      return comPortThere(port) ? std::optional(ComPortChoice(port)) : std::nullopt;
    }
  }
  for (const ReaderChoice& choice : choices()) {
    if (choice.kind != ReaderChoice::Kind::ComPort && choice.name == setting) {
      return choice;
    }
  }
  return std::nullopt;
}

namespace {

// Builds the transport with tracing at the serial line and the status register; the card transport
// itself is wrapped by OpenReader.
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
      // Set on the shared state before the transport that is given that state is built.
      wiring.state.portNumber = static_cast<std::int16_t>(choice.portNumber);
      // The window's port is passed by reference and stays the window's; a port opened from a
      // device path is handed over to the transport.
      if (wiring.comReader != nullptr && trace == nullptr) {
        return std::make_unique<SerialTransport>(*wiring.comReader, wiring.state, wiring.inp,
                                                 wiring.waits, wiring.showConventionWord);
      }
      // A given comReader gets here only when tracing, since the branch above took the other case,
      // so `trace` is not null where it is dereferenced.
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
      // Binds to the Waits object itself, not to `wiring`, so the Waits must live as long as the
      // callback may be called.
      return readers.openPcscReader(choice.name,
                                    [&waits = wiring.waits] { waits.processEvents(); });
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<CardTransport> OpenReader(const ReaderSources& readers, const ReaderChoice& choice,
                                          const ReaderWiring& wiring) {
  std::unique_ptr<CardTransport> transport = untracedReader(readers, choice, wiring);
  // A null transport is returned as it is, because TracingTransport calls the one it wraps without
  // checking.
  if (wiring.trace == nullptr || transport == nullptr) {
    return transport;
  }
  // APDUs are recorded for PC/SC alone; a serial reader's exchanges are already recorded as
  // characters on the line.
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
