// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace borvista::fuzz {

// Splits a fuzz input into length-prefixed chunks: the length in `lengthBytes` bytes (most
// significant first), then that many bytes. A chunk whose length runs past the end of the
// input is empty and ends the list.
inline std::vector<std::string> Chunks(const std::uint8_t* data, std::size_t size, std::size_t most,
                                       std::size_t lengthBytes = 1) {
  std::vector<std::string> chunks;
  std::size_t at = 0;
  while (at < size && chunks.size() < most) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) {
      length = length << 8 | (at < size ? data[at++] : 0);
    }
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
