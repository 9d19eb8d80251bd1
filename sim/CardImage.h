#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace borvista::sim {

using Bytes = std::vector<std::uint8_t>;

// A simulated reader with a card in it, as a card-image JSON file describes them.
struct CardImage {
  Bytes atr;              // answer to reset as the card sends it
  int port = 1;           // the port the reader is on
  bool present = true;    // false: no card (the reader still echoes)
  int modemStatus = 0;    // the reader port's UART modem status register
  int lineEvent = 0;      // line-event code seen after the power-up
  int atrDelayMs = 10;    // reset released to first answer-to-reset character
  int answerDelayMs = 2;  // block received to first character of the answer
  // File key ("0016" for a file identifier, "23" for a short file identifier) to records.
  std::map<std::string, std::vector<Bytes>> files;
  // Block number since the latest reset (from 1) to the raw bytes sent instead of the
  // answer; empty sends nothing.
  std::map<int, Bytes> responses;
};

// A card image that cannot be used; the message names the key and the value.
struct CardImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

CardImage parseCardImage(const std::string& json);
CardImage loadCardImage(const std::string& path);

}  // namespace borvista::sim
