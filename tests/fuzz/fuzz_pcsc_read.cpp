// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: a whole read through a reader that takes whole APDUs, as a PC/SC reader does,
// whose card's answers come from the input: one byte of flags (bit 0: a T=0 card, whose data
// comes only through GET RESPONSE after 61 xx), then the answers to the commands in turn as
// chunks of any length (a two-byte length, then the answer; 61 and 6C chains as the input
// makes them). Commands beyond the chunks get the typical card's own answers. The read must
// end with one of its two titles and the command enabled, after a bounded number of
// commands, and nothing of an answer too long for a block may reach the window.
#include <algorithm>

#include "Chunks.h"
#include "FakeApduReader.h"
#include "FakeView.h"
#include "PurseReader.h"
#include "SimRig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace borvista;
  // Exchanges of a read: the eight stored commands, the newer purse's SELECT, 3 load and 15
  // purchase log records, and a few to spare; each sent twice at most (6C), with eight GET
  // RESPONSEs each.
  constexpr std::size_t kMostCommands = 31 * 2 * 9;
  constexpr std::size_t kMaxInformationLength = 254;
  static const sim::CardImage typical = test::sampleCard("typical");
  if (size == 0) {
    return 0;
  }
  const bool t0 = (data[0] & 1) != 0;
  const std::vector<std::string> chunks = fuzz::Chunks(data + 1, size - 1, 80, 2);
  std::deque<Apdu> answers;
  for (const std::string& chunk : chunks) {
    answers.emplace_back(chunk.begin(), chunk.end());
  }
  test::FakeApduReader reader(std::move(answers), typical, t0);
  test::FakeView view;
  PurseReader purse(view);
  purse.ReadCard(reader);
  const bool titleAllowed = !view.titles.empty() && (view.titles.back() == kTitleReading ||
                                                     view.titles.back() == kTitleNoCard);
  if (!titleAllowed || !view.readCardEnabled || reader.commands.size() > kMostCommands) {
    __builtin_trap();
  }
  // Where every scripted answer is too long for a block and the card's own never come, no
  // box may show anything.
  const bool allOversized =
      !chunks.empty() && std::all_of(chunks.begin(), chunks.end(), [](const std::string& c) {
        return c.size() > kMaxInformationLength;
      });
  if (allOversized && reader.commands.size() <= chunks.size() && !view.allEmpty()) {
    __builtin_trap();
  }
  return 0;
}
