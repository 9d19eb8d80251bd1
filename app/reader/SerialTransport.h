// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "CardTransport.h"
#include "MSComm.h"
#include "ReaderLink.h"
#include "ReaderState.h"

namespace borvista {

// The modem status register of a serial device that has no UART in the I/O space (a USB
// serial adapter): it reads as clear, and the port-access library is never asked.
std::optional<std::uint16_t> NoStatusRegister(std::uint16_t address);

// The answer to reset as the card sent it, from the characters ResetAndReadAtr captured:
// `converted` when DecodeByte converted them (directFlag false during the capture). A UART
// receives a card of the inverse convention's characters complemented and in reversed bit
// order (TS 3F as 03, ISO/IEC 7816-3 8.1); those are turned back.
std::vector<std::uint8_t> AnswerToResetAsSent(std::span<const std::uint8_t> captured,
                                              bool converted);

// The passive reader as a card transport: power-up and probe, reset and answer to reset,
// convention, then one T=1 block exchange per command over the reader link it carries.
class SerialTransport : public CardTransport {
 public:
  // Over the serial component `comReader` that the caller keeps (the window's comReader).
  SerialTransport(MSComm& comReader, ReaderState& state, StatusRegisterRead inp, Waits& waits,
                  std::function<void(std::string_view)> showConventionWord)
      : SerialTransport(nullptr, &comReader, state, std::move(inp), waits,
                        std::move(showConventionWord)) {}
  // Over a port of its own, released with the transport.
  SerialTransport(std::unique_ptr<MSComm> port, ReaderState& state, StatusRegisterRead inp,
                  Waits& waits, std::function<void(std::string_view)> showConventionWord)
      : SerialTransport(std::move(port), nullptr, state, std::move(inp), waits,
                        std::move(showConventionWord)) {}

  // The link's waits carry the bound: every wait of the read, the exchanges' among them.
  void LimitRead(std::chrono::seconds bound) override { link_.waits().limitRead(bound); }
  bool StartSession() override;
  std::string Exchange(Block& block) override { return link_.Transceive(block); }
  void EndSession() override {
    link_.waits().endRead();
    comReader_.close();
  }
  std::string failureReason() const override { return failureReason_; }
  std::vector<std::uint8_t> answerToReset() const override { return answerToReset_; }

 private:
  SerialTransport(std::unique_ptr<MSComm> ownPort, MSComm* keptPort, ReaderState& state,
                  StatusRegisterRead inp, Waits& waits,
                  std::function<void(std::string_view)> showConventionWord)
      : ownPort_(std::move(ownPort)),
        comReader_(ownPort_ ? *ownPort_ : *keptPort),
        state_(state),
        link_(comReader_, state, std::move(inp), waits, std::move(showConventionWord)) {}

  std::unique_ptr<MSComm> ownPort_;
  MSComm& comReader_;
  ReaderState& state_;
  ReaderLink link_;
  std::string failureReason_;
  std::vector<std::uint8_t> answerToReset_;
};

}  // namespace borvista
