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

}  // namespace borvista
