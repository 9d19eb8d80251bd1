// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: a whole read against a simulated card whose answer to reset and answers
// come from the input (length-prefixed chunks: the answer to reset, then the answer to
// each block; a chunk cut short by the end of the input is silence; blocks beyond the
// chunks get the typical card's own answers). An answer that ends in 00 gets its right LRC
// there, so that the checks behind the LRC are reached too. The read must end within
// bounded time with one of its two titles, the port closed and the command enabled, and
// the error title over an empty window with a reason.
#include "Chunks.h"
#include "FakeView.h"
#include "PurseReader.h"
#include "SimRig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace borvista;
  using namespace std::chrono_literals;
  static const sim::CardImage typical = test::sampleCard("typical");
  const std::vector<std::string> chunks = fuzz::Chunks(data, size, 40);
  sim::CardImage image = typical;
  if (!chunks.empty()) {
    image.atr.assign(chunks[0].begin(), chunks[0].end());
  }
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    sim::Bytes answer(chunks[i].begin(), chunks[i].end());
    if (!answer.empty() && answer.back() == 0x00) {
      answer.back() = sim::lrcOf(sim::Bytes(answer.begin(), answer.end() - 1));
    }
    image.responses[static_cast<int>(i)] = answer;
  }
  test::SimRig rig(image);
  test::FakeView view;
  PurseReader purse(view);
  purse.ReadCard(*rig.transport);
  const bool titleAllowed = !view.titles.empty() && (view.titles.back() == kTitleReading ||
                                                     view.titles.back() == kTitleNoCard);
  const bool errorShownRight = view.titles.empty() || view.titles.back() != kTitleNoCard ||
                               (view.allEmpty() && !purse.failureReason().empty());
  if (!titleAllowed || !errorShownRight || rig.reader.isOpen() || !view.readCardEnabled ||
      rig.clock.now() > 900s) {
    __builtin_trap();
  }
  return 0;
}
