// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <optional>

#include "SimCard.h"

namespace borvista::sim {

// How the virtual card meets the reader.
struct VirtualCardOptions {
  // Answer as a T=0 card does to a command with response data: 61 xx first, the data and
  // status word only to the GET RESPONSE that follows.
  bool t0 = false;
  // Tapped on a contactless reader: "get ATR" gives the answer to reset the reader builds.
  bool contactless = false;
};

// The simulated GeldKarte behind vsmartcard's virtual reader (vpcd): vpcd sends each message
// as a 2-byte big-endian length and its payload; a payload of one byte is a control
// message, a longer one is a command APDU. The card answers an APDU with the response APDU
// and "get ATR" with its answer to reset; power and reset have no answer.
class VirtualCard {
 public:
  explicit VirtualCard(const CardImage& image, VirtualCardOptions options = {})
      : image_(image), card_(image), options_(options) {}

  // The payload of the answer to one message from vpcd, or nothing when it has none.
  std::optional<Bytes> answer(const Bytes& message);

 private:
  std::optional<Bytes> answerApdu(const Bytes& apdu);

  const CardImage& image_;
  SimCard card_;
  VirtualCardOptions options_;
  Bytes waiting_;  // a T=0 answer not yet fetched
};

// The answer to reset a PC/SC contactless reader builds for an ISO/IEC 14443-4 card (PC/SC
// Workgroup, Part 3): 3B, T0 = 8n, TD1 = 80, TD2 = 01 (T=1), the n historical bytes, TCK.
// The historical bytes are those of `contactAtr`, at most 15.
Bytes ContactlessAtr(const Bytes& contactAtr);

}  // namespace borvista::sim
