// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <memory>

#include "CardTransport.h"
#include "MSComm.h"
#include "ReaderLink.h"
#include "SerialTransport.h"

namespace borvista {

// The modem status register of a serial device that has no UART in the I/O space (a USB
// serial adapter): it reads as clear, and the port-access library is never asked.
std::optional<std::uint16_t> NoStatusRegister(std::uint16_t address);

// A passive reader on a serial port of its own: the port, the line protocol over it and
// the transport over that, for the reads of one reader choice.
class SerialReader : public CardTransport {
 public:
  SerialReader(std::unique_ptr<MSComm> port, ReaderState& state, StatusRegisterRead inp,
               Waits& waits, std::function<void(std::string_view)> showConventionWord)
      : port_(std::move(port)),
        link_(*port_, state, std::move(inp), waits, std::move(showConventionWord)),
        transport_(link_, state, *port_) {}

  void LimitRead(std::chrono::seconds bound) override { transport_.LimitRead(bound); }
  bool StartSession() override { return transport_.StartSession(); }
  std::string Exchange(Block& block) override { return transport_.Exchange(block); }
  void EndSession() override { transport_.EndSession(); }
  std::string failureReason() const override { return transport_.failureReason(); }

 private:
  std::unique_ptr<MSComm> port_;
  ReaderLink link_;
  SerialTransport transport_;
};

}  // namespace borvista
