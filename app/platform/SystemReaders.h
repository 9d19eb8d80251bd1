// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "ReaderChoice.h"

namespace borvista {

// This machine's readers: USB serial devices from /sys, PC/SC readers from pcscd, the
// termios port at a device path, the PC/SC transport.
ReaderSources SystemReaderSources();

}  // namespace borvista
