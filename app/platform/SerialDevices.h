// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>
#include <vector>

#include "ReaderChoice.h"

namespace borvista {

// The USB serial devices the kernel knows (ttyUSB*: usb-serial adapters; ttyACM*: CDC ACM
// modems), from the tty class under `sysfsRoot`, in the order of their names with numbers
// counted (ttyUSB2 before ttyUSB10). The product name is the USB device's "product"
// attribute, else its "manufacturer", else empty. Opens no device.
std::vector<SerialDevice> ListSerialDevices(const std::string& sysfsRoot = "/sys");

// Whether COM port n is there: its device node (/dev/ttyS(n-1)) exists and the tty's sysfs
// "type" names a UART (0 is the kernel's PORT_UNKNOWN: a node with no chip behind it). Opens
// no device.
bool HasComPort(int portNumber, const std::string& sysfsRoot = "/sys",
                const std::string& devRoot = "/dev");

}  // namespace borvista
