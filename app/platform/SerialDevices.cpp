// SPDX-License-Identifier: GPL-2.0-or-later
#include "SerialDevices.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

namespace borvista {

namespace fs = std::filesystem;

namespace {

// Finds serial ports by reading sysfs and checking device nodes, without opening a port. Listing
// filters the tty class by name, sorts the names, then looks up a product text for each. The COM
// port check instead takes a number and tests that port's node and type.
constexpr std::array<std::string_view, 2> kUsbSerialPrefixes = {"ttyUSB", "ttyACM"};

// First line of a sysfs attribute; empty when there is none.
std::string attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The adapter's name: the nearest USB device above the tty (the directory with idVendor,
// two levels up for usb-serial, one for CDC ACM) gives its product or manufacturer.
std::string productOf(const fs::path& ttyEntry) {
  std::error_code error;
  // Resolves the symbolic link first: parent_path only cuts the text, so from the unresolved path
  // the climb would go through class/tty and miss the USB device.
  fs::path dir = fs::canonical(ttyEntry / "device", error);
  if (error) {
    return {};
  }
  for (; dir.has_relative_path(); dir = dir.parent_path()) {
    if (fs::exists(dir / "idVendor", error)) {
      const std::string product = attribute(dir / "product");
      return product.empty() ? attribute(dir / "manufacturer") : product;
    }
  }
  return {};
}

bool isUsbSerial(const std::string& name) {
  return std::any_of(kUsbSerialPrefixes.begin(), kUsbSerialPrefixes.end(),
                     [&name](std::string_view prefix) {
                       // At least one digit must follow the prefix, which sortKey relies on:
                       // std::stoul throws on an empty rest.
                       return name.size() > prefix.size() && name.starts_with(prefix) &&
                              std::all_of(name.begin() + static_cast<long>(prefix.size()),
                                          name.end(), [](char c) { return c >= '0' && c <= '9'; });
                     });
}

// ttyACM before ttyUSB, then by the number.
auto sortKey(const std::string& name) {
  // Both prefixes have six characters, so "ttyUSB10" splits into "ttyUSB" and 10, and sorts after
  // "ttyUSB2".
  const std::string_view prefix = std::string_view(name).substr(0, 6);
  return std::make_tuple(std::string(prefix), std::stoul(name.substr(6)));
}

}  // namespace

std::vector<SerialDevice> ListSerialDevices(const std::string& sysfsRoot) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error code given, a missing directory yields no entries instead of an exception, and
  // the list stays empty.
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::path(sysfsRoot) / "class" / "tty", error)) {
    const std::string name = entry.path().filename().string();
    if (isUsbSerial(name)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return sortKey(a) < sortKey(b); });
  std::vector<SerialDevice> devices;
  for (const std::string& name : names) {
    devices.push_back({"/dev/" + name, productOf(fs::path(sysfsRoot) / "class" / "tty" / name)});
  }
  return devices;
}

bool HasComPort(int portNumber, const std::string& sysfsRoot, const std::string& devRoot) {
  const std::string device = ComPortDevicePath(portNumber);
  if (device.empty()) {
    return false;
  }
  // Only the file name is kept, so the node is looked for under devRoot.
  const std::string name = fs::path(device).filename().string();
  std::error_code error;
  if (!fs::exists(fs::path(devRoot) / name, error)) {
    return false;
  }
  const std::string type = attribute(fs::path(sysfsRoot) / "class" / "tty" / name / "type");
  // An empty type means the attribute could not be read, which counts as no port.
  return !type.empty() && type != "0";
}

}  // namespace borvista
