// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

namespace borvista {

// What a pcsc-lite result code means, in the user's words ("pcscd is not running", "no
// card"); pcsc-lite's own text for the rarer ones.
std::string DescribePcscError(long code);

}  // namespace borvista
