#pragma once

#include "CardView.h"
#include "MSComm.h"
#include "ReaderLink.h"

namespace borvista {

inline constexpr char kTitleReading[] = "Borvista 1.01";
inline constexpr char kTitleNoCard[] = "I/O Fehler: keine Geldkarte gefunden ";

// The card read behind "Karte Lesen": one complete read of the card in the reader, shown
// on the main window; it always ends with the port closed and the command enabled.
class PurseReader {
 public:
  PurseReader(ReaderLink& link, ReaderState& state, MSComm& comReader, CardView& view)
      : link_(link), state_(state), comReader_(comReader), view_(view) {}

  void ReadCard();
  bool reading() const { return reading_; }

 private:
  // Probe, reset, convention, the exchanges and the decoding; false when a fault sends the
  // read to its error exit.
  bool readPurse();

  ReaderLink& link_;
  ReaderState& state_;
  MSComm& comReader_;
  CardView& view_;
  bool reading_ = false;
};

}  // namespace borvista
