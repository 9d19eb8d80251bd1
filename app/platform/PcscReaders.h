// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

namespace borvista {

// What to do when no PC/SC service answers.
inline constexpr char kNoPcscServiceReason[] =
    "no PC/SC service: is pcscd installed and running? sudo apt install pcscd libccid";
// What to do when another program holds the card: GnuPG's scdaemon is the usual one.
inline constexpr char kCardHeldReason[] =
    "the card is in use by another program (GnuPG's scdaemon holds cards until told: "
    "gpgconf --kill scdaemon)";

// Whether a PC/SC service (pcscd) answers: false when it is not installed or not running
// (defined with the other pcsc-lite calls, in PcscTransport.cpp).
bool PcscServiceRuns();
// Why PcscServiceRuns said no the last time it was asked: kNoPcscServiceReason, or pcscd
// refusing this client (PcscRefusalReason); kNoPcscServiceReason before it was asked.
std::string NoPcscServiceReason();

}  // namespace borvista
