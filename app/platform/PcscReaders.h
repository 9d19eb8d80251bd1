// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "ReaderChoice.h"

namespace borvista {

// What to do when no PC/SC service answers.
inline constexpr char kNoPcscServiceReason[] =
    "no PC/SC service: is pcscd installed and running? sudo apt install pcscd libccid";
// What to do when another program holds the card: GnuPG's scdaemon is the usual one.
inline constexpr char kCardHeldReason[] =
    "the card is in use by another program (GnuPG's scdaemon holds cards until told: "
    "gpgconf --kill scdaemon)";

// The readers pcscd reports, each with whether a card is in it; nothing when pcscd is not
// installed or not running. Asks once and waits for nothing.
PcscSurvey SurveyPcscReaders();

}  // namespace borvista
