// SPDX-License-Identifier: GPL-2.0-or-later
#include "SerialTransport.h"

#include <cstdio>

namespace borvista {

namespace {

// Takes the reader from a closed port to a card that can receive commands, and words the reason
// when a stage fails. StartSession runs the link's stages in a fixed order: probe, reset,
// convention. After each one it looks at the fault count in the shared state, which is how a stage
// reports failure here. The helpers turn the probe's findings into text and undo the conversion of
// the captured answer to reset.
std::string hexNumber(unsigned value, int digits) {
  char text[8];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return std::string("0x") + text;
}

// Why the power-up found a fault: the port, the ring line or the status register.
std::string probeFault(const ProbeFindings& found, const MSComm& comReader) {
  if (!found.opened) {
    const std::string reason = comReader.openError();
    return reason.empty() ? "the serial port cannot be opened" : reason;
  }
  if (found.ringChanged) {
    return "the reader reports a fault on the ring line after the power-up";
  }
  // This test must come before the last return, which dereferences modemStatus.
  if (!found.modemStatus) {
    return "the port-access library libzapio.so or its entry inp cannot be loaded";
  }
  return "the reader reports a fault: modem status register " + hexNumber(found.statusAddress, 3) +
         " reads " + hexNumber(*found.modemStatus, 2);
}

}  // namespace

std::optional<std::uint16_t> NoStatusRegister(std::uint16_t /*address*/) { return 0; }

std::vector<std::uint8_t> AnswerToResetAsSent(std::span<const std::uint8_t> captured,
                                              bool converted) {
  // DecodeByte's conversion is its own inverse: first the characters as the UART gave them.
  std::vector<std::uint8_t> received(captured.begin(), captured.end());
  if (converted) {
    for (std::uint8_t& c : received) {
      c = DecodeByte(c, false);
    }
  }
  constexpr std::uint8_t kInverseTsReceived = 0x03;
  // The characters are raw again here, so a leading 03 marks the inverse convention; the loop
  // turns it into 3F and the rest likewise.
  if (!received.empty() && received.front() == kInverseTsReceived) {
    for (std::uint8_t& c : received) {
      c = DecodeByte(c, false);
    }
  }
  return received;
}

bool SerialTransport::StartSession() {
  failureReason_.clear();
  answerToReset_.clear();
  link_.OpenAndProbe();
  if (state_.faultCount != 0) {
    failureReason_ = probeFault(link_.probeFindings(), comReader_);
    return false;
  }
  // Taken before the capture, because it must describe the flag under which the characters are
  // decoded.
  const bool converted = !state_.directFlag;
  link_.ResetAndReadAtr();
  if (state_.faultCount != 0) {
    failureReason_ = "no card answered";
    return false;
  }
  // Only the first atrLength() bytes of the link's buffer belong to this answer.
  answerToReset_ = AnswerToResetAsSent(
      std::span(link_.atrBytes()).first(static_cast<std::size_t>(link_.atrLength())), converted);
  link_.SelectConvention();
  if (state_.faultCount != 0) {
    const std::string reason = comReader_.openError();
    failureReason_ = reason.empty()
                         ? "the serial port cannot be opened again after the answer to reset"
                         : reason + " (opening again after the answer to reset)";
    return false;
  }
  // Input left from before the session must not be read as the start of the first block.
  comReader_.discardInput();
  return true;
}

}  // namespace borvista
