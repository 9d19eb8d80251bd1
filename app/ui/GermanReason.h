// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ReaderChoice.h"

namespace borvista {

// How a sentence names a reader: "COM1", "/dev/ttyUSB0", "„REINER SCT cyberJack 00 00“".
std::string ReaderInSentence(const ReaderChoice& reader);

// The German sentence for the window that says why a read of `reader` failed and what to
// do, from the read's one-line English reason (as stderr shows it). A reason the table does
// not know gets a general sentence.
std::string GermanReason(std::string_view reason, const ReaderChoice& reader);

// The German sentence for cards in several PC/SC readers, none of them chosen: the readers
// and where to choose one.
std::string GermanChooseAmong(const std::vector<std::string>& readers);

// The sentence a failed read's reason gets where other PC/SC readers hold a card.
std::string GermanCardsElsewhere(const std::vector<std::string>& readers);

// The German sentence for a saved file that could not be written: the file, why (from the
// write's English reason, "cannot write FILE: Permission denied") and what to do.
std::string GermanSaveFailure(std::string_view file, std::string_view whyNot);

}  // namespace borvista
