// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace borvista::fuzz {

// Splits a fuzz input into length-prefixed chunks: one length byte, then that many bytes.
// A chunk whose length runs past the end of the input is empty and ends the list.
inline std::vector<std::string> Chunks(const std::uint8_t* data, std::size_t size,
                                       std::size_t most) {
  std::vector<std::string> chunks;
  std::size_t at = 0;
  while (at < size && chunks.size() < most) {
    const std::size_t length = data[at++];
    if (length > size - at) {
      chunks.emplace_back();
      break;
    }
    chunks.emplace_back(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  return chunks;
}

}  // namespace borvista::fuzz
