// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

namespace borvista {

// What a pcsc-lite result code means, in the user's words ("pcscd is not running", "no
// card"); pcsc-lite's own text for the rarer ones.
std::string DescribePcscError(long code);

// SCardEstablishContext's `result` as the reasons take it. pcscd's access check (polkit, on
// Debian 13) turning this client away comes as SCARD_F_COMM_ERROR, or as SCARD_E_NO_SERVICE
// though pcscd listens on its socket: pcscd closes the connection before it answers. That is
// given as the refusal it is, SCARD_W_SECURITY_VIOLATION, which SCardConnect reports for a
// refused card.
long EstablishResult(long result);

// pcscd refusing this client through polkit, and what to do about it.
std::string PcscRefusalReason();

}  // namespace borvista
