// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CardImage.h"
#include "ReaderChoice.h"
#include "ReaderLink.h"
#include "SimReader.h"
#include "VirtualClock.h"

namespace borvista::test {

inline sim::CardImage sampleCard(const std::string& name) {
  return sim::loadCardImage(std::string(BORVISTA_CARDS_DIR) + "/" + name + ".json");
}

// The simulated reader on the virtual clock: its reader link, and its transport as every
// reader's is built.
struct SimRig {
  explicit SimRig(sim::CardImage image) : reader(clock, std::move(image)) {
    clock.setNextEvent([this] { return reader.nextEvent(); });
  }

  Nanos elapsedSince(Nanos start) { return clock.now() - start; }

  // The simulated reader's status register, as the port-access library would read it.
  StatusRegisterRead statusRegister() {
    return [this](std::uint16_t address) {
      return std::optional<std::uint16_t>(reader.statusRegister(address));
    };
  }
  // The transport of the simulated reader on COM1, with `inp` for its status register.
  std::unique_ptr<CardTransport> openReader(StatusRegisterRead inp) {
    return OpenReader({}, ComPortChoice(1),
                      {state, waits, [this](std::string_view word) { conventionWord = word; },
                       std::move(inp), &reader});
  }

  // The command APDUs the card got so far, in hex, in order: the information fields of the
  // I-blocks written (PCB bit 8 clear), the probes' single characters left out.
  std::vector<std::string> commandsSent() const {
    std::vector<std::string> commands;
    for (const std::string& block : reader.traffic().written) {
      if (block.size() >= 8 && (std::stoi(block.substr(2, 2), nullptr, 16) & 0x80) == 0) {
        commands.push_back(block.substr(6, 2 * std::stoul(block.substr(4, 2), nullptr, 16)));
      }
    }
    return commands;
  }

  sim::VirtualClock clock;
  sim::SimReader reader;
  Waits waits{clock};
  ReaderState state;
  std::string conventionWord;
  ReaderLink link{reader, state, statusRegister(), waits,
                  [this](std::string_view word) { conventionWord = word; }};
  std::unique_ptr<CardTransport> transport = openReader(statusRegister());
};

}  // namespace borvista::test
