// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <array>

namespace borvista {

// The widths of the log grids' columns in twips, set at start-up; a printed log shares its
// page width out in the same proportions.
inline constexpr std::array<int, 7> kLoadColumnWidths = {462, 1050, 700, 720, 1740, 2050, 1740};
inline constexpr std::array<int, 8> kPurchaseColumnWidths = {462,  1050, 700, 720,
                                                             1740, 2050, 860, 860};

}  // namespace borvista
