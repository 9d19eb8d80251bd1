// SPDX-License-Identifier: GPL-2.0-or-later
#include "SerialReader.h"

namespace borvista {

std::optional<std::uint16_t> NoStatusRegister(std::uint16_t /*address*/) { return 0; }

}  // namespace borvista
