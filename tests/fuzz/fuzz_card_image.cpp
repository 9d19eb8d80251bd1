// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target: the card-image parser of the simulator. Anything but a CardImageError
// escaping, or a crash, is a finding.
#include <string>

#include "CardImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    borvista::sim::parseCardImage(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const borvista::sim::CardImageError&) {
  }
  return 0;
}
