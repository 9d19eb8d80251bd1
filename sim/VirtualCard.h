// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <optional>

#include "SimCard.h"

namespace borvista::sim {

// The simulated GeldKarte behind vsmartcard's virtual reader (vpcd): vpcd sends each message
// as a 2-byte big-endian length and its payload; a payload of one byte is a control
// message, a longer one is a command APDU. The card answers an APDU with the response APDU
// and "get ATR" with its answer to reset; power and reset have no answer.
class VirtualCard {
 public:
  // `t0`: answer as a T=0 card does to a command with response data: 61 xx first, the data
  // and status word only to the GET RESPONSE that follows.
  explicit VirtualCard(const CardImage& image, bool t0 = false)
      : image_(image), card_(image), t0_(t0) {}

  // The payload of the answer to one message from vpcd, or nothing when it has none.
  std::optional<Bytes> answer(const Bytes& message);

 private:
  std::optional<Bytes> answerApdu(const Bytes& apdu);

  const CardImage& image_;
  SimCard card_;
  bool t0_;
  Bytes waiting_;  // a T=0 answer not yet fetched
};

}  // namespace borvista::sim
