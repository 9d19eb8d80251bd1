// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardTransport.h"
#include "MSComm.h"
#include "PcscReaderState.h"
#include "ReadTrace.h"
#include "ReaderLink.h"
#include "ReaderState.h"
#include "Waits.h"

namespace borvista {

// A USB serial device (/dev/ttyUSB0, /dev/ttyACM0, ...) with the adapter's product name when
// the system knows it (else empty).
struct SerialDevice {
  std::string path;
  std::string product;
  bool operator==(const SerialDevice&) const = default;
};

// Where a read goes: the passive reader on COM1 or COM2, a passive reader on a USB serial
// device, or a PC/SC reader.
struct ReaderChoice {
  enum class Kind { ComPort, SerialDevice, Pcsc };
  Kind kind = Kind::ComPort;
  int portNumber = 1;  // ComPort: 1 or 2
  std::string name;    // SerialDevice: the device path; Pcsc: the reader's name from pcscd
  // How the Setup menu shows it: "Com1", "/dev/ttyUSB0 – FT232R USB UART", the PC/SC name.
  std::string label;
  // Pcsc, as the choices were made: whether a card is in the reader.
  bool holdsCard = false;

  // The same reader, whatever the label says.
  bool sameReader(const ReaderChoice& other) const {
    return kind == other.kind && portNumber == other.portNumber && name == other.name;
  }
};

ReaderChoice ComPortChoice(int portNumber);

// The device of COM port n: /dev/ttyS(n-1) for n = 1 to 4; empty for any other number.
std::string ComPortDevicePath(int portNumber);

// The choices the Setup menu offers, in its order: Com1, Com2, each USB serial device, each
// PC/SC reader.
std::vector<ReaderChoice> ReaderChoices(const std::vector<SerialDevice>& serialDevices,
                                        const std::vector<std::string>& pcscReaders);

// The reader a read goes to. A reader the user chose is always the one read. Without one:
// the PC/SC reader that holds a card; with cards in several, none (the user must choose
// among `cardsIn`); with no card in any, COM1.
struct ReaderPick {
  std::optional<ReaderChoice> reader;
  std::vector<std::string> cardsIn;  // the PC/SC readers holding a card, in pcscd's order
};
ReaderPick PickReader(const std::optional<ReaderChoice>& chosen,
                      const std::vector<PcscReaderState>& pcscReaders);

// The PC/SC readers of `pcscReaders` that hold a card, `other` left out.
std::vector<std::string> CardsInOtherReaders(const std::vector<PcscReaderState>& pcscReaders,
                                             const ReaderChoice& other);

// What the PC/SC side held for a read without a chosen reader that found no card.
enum class PcscOffer { NoService, NoReader, NoCard };
PcscOffer PcscOfferOf(bool serviceRuns, const std::vector<PcscReaderState>& pcscReaders);

// The advice that a serial port's "Permission denied" carries: only for a port the user chose.
inline constexpr char kDialoutAdvice[] = " — is your user in the group dialout?";
// The advice that a serial port this PC does not have carries.
inline constexpr char kNoSuchPortAdvice[] =
    " — this PC has no such port: borvista --list-readers names the readers";

// The reason of a read without a chosen reader that found no card: what the PC/SC side
// held, and what the read of COM1 said (without the advice for a chosen port).
std::string NoCardFoundReason(PcscOffer offer, std::string com1Reason);

// The reader as the remembered setting and --reader name it: "Com1", "Com2", the device
// path, the PC/SC reader's full name.
std::string ReaderSetting(const ReaderChoice& choice);

// The readers of this machine beyond COM1 and COM2, and how to reach one. Each function may
// be empty: no such readers (for `hasComPort`: every COM port is taken as present).
struct ReaderSources {
  std::function<std::vector<SerialDevice>()> listSerialDevices;
  std::function<std::vector<std::string>()> listPcscReaders;
  // The serial port at a device path, not yet open.
  std::function<std::unique_ptr<MSComm>(const std::string& devicePath)> openSerialDevice;
  // The transport of the PC/SC reader of that full name; it runs `pumpEvents` while it waits.
  std::function<std::unique_ptr<CardTransport>(const std::string& readerName,
                                               std::function<void()> pumpEvents)>
      openPcscReader;
  // Whether this machine has COM port n: a device node with a UART behind it.
  std::function<bool(int portNumber)> hasComPort;
  // The PC/SC readers with their card state, in pcscd's order.
  std::function<std::vector<PcscReaderState>()> pcscReaderStates;
  // Whether a PC/SC service (pcscd) answers at all; empty: taken as answering.
  std::function<bool()> pcscServiceRuns;
  // The reader the user chose under Setup in an earlier run (ReaderSetting), and keeping a
  // new choice; empty: nothing is kept.
  std::function<std::string()> rememberedReader;
  std::function<void(const std::string& setting)> rememberReader;
  // Until the returned object goes, every PC/SC call of this thread goes through one context
  // of pcscd's: what one read asks of pcscd, from the reader list to the read itself.
  std::function<std::shared_ptr<void>()> sharePcscContext;

  // The choices as the Setup menu would offer them now; a PC/SC reader's holdsCard is known
  // where pcscReaderStates is given.
  std::vector<ReaderChoice> choices() const;
  // The PC/SC readers with their card state; empty where none can be asked.
  std::vector<PcscReaderState> pcscStates() const;
  // Whether COM port n is there (taken as there where hasComPort is empty).
  bool comPortThere(int portNumber) const { return !hasComPort || hasComPort(portNumber); }
  // The remembered reader, when it is there now: its COM port present, or listed by the
  // Setup menu now.
  std::optional<ReaderChoice> rememberedChoice() const;
  // One context of pcscd's for what follows while the object lives (nothing where
  // sharePcscContext is empty).
  std::shared_ptr<void> onePcscContext() const {
    return sharePcscContext ? sharePcscContext() : nullptr;
  }
};

// What a reader is built with beyond the choice: the reader state, the waits and where the
// convention word of the answer to reset goes; for COM1 and COM2 their modem status
// register and the serial component that carries them.
struct ReaderWiring {
  ReaderState& state;
  Waits& waits;
  std::function<void(std::string_view)> showConventionWord;
  StatusRegisterRead inp;
  // The window's comReader (the simulated reader in the simulator and the tests); without
  // one, the sources open the COM port's device for the read.
  MSComm* comReader = nullptr;
  // Where the read's exchanges are written down; none: not traced.
  TraceRecorder* trace = nullptr;
};

// The one place that builds a reader: the transport for one read from `choice`. The line
// protocol on the COM port (its status register through `inp`) or on the USB serial device
// (no status register), or the PC/SC reader, which runs the window's events while it waits.
// A COM port's number goes into the state. With a trace, its decorators stand at the seams:
// the serial component and the status register of a passive reader, the card transport of
// every reader.
std::unique_ptr<CardTransport> OpenReader(const ReaderSources& readers, const ReaderChoice& choice,
                                          const ReaderWiring& wiring);

// The kind of reader as a trace names it: "com", "serial" or "pcsc".
std::string ReaderKindName(ReaderChoice::Kind kind);

}  // namespace borvista
