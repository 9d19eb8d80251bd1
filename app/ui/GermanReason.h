// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>
#include <string_view>

#include "ReaderChoice.h"

namespace borvista {

// How a sentence names a reader: "COM1", "/dev/ttyUSB0", "„REINER SCT cyberJack 00 00“".
std::string ReaderInSentence(const ReaderChoice& reader);

// The German sentence for the window that says why a read of `reader` failed and what to
// do, from the read's one-line English reason (as stderr shows it). A reason the table does
// not know gets a general sentence.
std::string GermanReason(std::string_view reason, const ReaderChoice& reader);

}  // namespace borvista
