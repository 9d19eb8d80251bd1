// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "ReaderChoice.h"

namespace borvista {

// The reader chosen under Setup, as the user's settings keep it (ReaderSetting; empty when
// none is kept), and keeping a new one there.
std::string RememberedReader();
void RememberReader(const std::string& setting);

// This machine's readers: USB serial devices from /sys, PC/SC readers from pcscd, the
// termios port at a device path, the PC/SC transport, the remembered choice.
ReaderSources SystemReaderSources();

}  // namespace borvista
