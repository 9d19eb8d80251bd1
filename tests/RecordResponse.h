// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdio>
#include <string>

namespace borvista::test {

// A response block's hex text around a record: NAD 00, PCB 00, LEN, record, 90 00, LRC 00.
inline std::string response(const std::string& recordHex) {
  char len[3];
  std::snprintf(len, sizeof len, "%02X", static_cast<unsigned>(recordHex.size() / 2 + 2));
  return "0000" + std::string(len) + recordHex + "9000" + "00";
}

}  // namespace borvista::test
