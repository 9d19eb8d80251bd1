// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "ReadTrace.h"

namespace borvista {

// Replaces the card holder's data in every read of the trace, wherever it occurs, by fixed
// stand-ins of the same form: the card number, the short and the purse bank code, the purse
// account and the activation date of the ID and purse records, and the terminal and merchant
// identifiers of the logs. On a serial line every copy of a record is masked, the T=1
// block's LRC changed along (a block that failed its check still fails it), in the card's
// convention; the lengths, status words, chaining and times stay, and so do the balance,
// the amounts and the dates of the logs. Fields that hold only 00 or FF carry no one's data
// and stay as well. Marks the trace masked.
void MaskTrace(ReadTrace& trace);

}  // namespace borvista
