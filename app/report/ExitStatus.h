// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

namespace borvista {

// The program's exit statuses, the same for the window's start and the command-line read.
inline constexpr int kExitRead = 0;
inline constexpr int kExitNoCard = 1;
inline constexpr int kExitUsage = 2;
// An output that could not be written whole: as after a read without a card, what was asked
// for is not there.
inline constexpr int kExitNotWritten = 1;

}  // namespace borvista
