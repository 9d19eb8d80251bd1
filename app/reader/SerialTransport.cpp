#include "SerialTransport.h"

namespace borvista {

bool SerialTransport::StartSession() {
  failureReason_.clear();
  link_.OpenAndProbe();
  if (state_.faultCount != 0) {
    failureReason_ = "the reader reports a fault before the reset (port, line or status register)";
    return false;
  }
  link_.ResetAndReadAtr();
  if (state_.faultCount != 0) {
    failureReason_ = "no card answered";
    return false;
  }
  link_.SelectConvention();
  if (state_.faultCount != 0) {
    failureReason_ = "the port could not be opened again after the answer to reset";
    return false;
  }
  comReader_.discardInput();
  return true;
}

}  // namespace borvista
