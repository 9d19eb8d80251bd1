// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "CardTransport.h"
#include "MSComm.h"
#include "ReaderLink.h"
#include "ReaderState.h"

namespace borvista {

// The passive reader as a card transport: power-up and probe, reset and answer to reset,
// convention, then one T=1 block exchange per command over the reader link.
class SerialTransport : public CardTransport {
 public:
  SerialTransport(ReaderLink& link, ReaderState& state, MSComm& comReader)
      : link_(link), state_(state), comReader_(comReader) {}

  // The link's waits carry the bound: every wait of the read, the exchanges' among them.
  void LimitRead(std::chrono::seconds bound) override { link_.waits().limitRead(bound); }
  bool StartSession() override;
  std::string Exchange(Block& block) override { return link_.Transceive(block); }
  void EndSession() override {
    link_.waits().endRead();
    comReader_.close();
  }
  std::string failureReason() const override { return failureReason_; }

 private:
  ReaderLink& link_;
  ReaderState& state_;
  MSComm& comReader_;
  std::string failureReason_;
};

}  // namespace borvista
