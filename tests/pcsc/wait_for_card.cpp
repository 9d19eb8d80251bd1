// SPDX-License-Identifier: GPL-2.0-or-later
// borvista-pcsc-wait READER present|absent MILLISECONDS: waits until pcscd reports a card in
// READER (powered, with its answer to reset) or none. Exit 0 when it does in time, 1 when not.
#include <PCSC/winscard.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 4 || (std::string(argv[2]) != "present" && std::string(argv[2]) != "absent")) {
    std::cerr << "usage: borvista-pcsc-wait READER present|absent MILLISECONDS\n";
    return 2;
  }
  const bool wantPresent = std::string(argv[2]) == "present";
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[3]));
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
    std::cerr << "borvista-pcsc-wait: pcscd is not running\n";
    return 1;
  }
  SCARD_READERSTATE state{};
  state.szReader = argv[1];
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  bool reached = false;
  LONG last = SCARD_S_SUCCESS;
  while (!reached) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) {
      break;
    }
    const LONG rv = SCardGetStatusChange(context, static_cast<DWORD>(left.count()), &state, 1);
    last = rv;
    if (rv == SCARD_E_UNKNOWN_READER || rv == SCARD_E_NO_READERS_AVAILABLE) {
      // A pcscd just started: vpcd listens before pcscd has listed its reader.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      state.dwCurrentState = SCARD_STATE_UNAWARE;
      continue;
    }
    if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT) {
      break;
    }
    const bool present = (state.dwEventState & SCARD_STATE_PRESENT) != 0 &&
                         (state.dwEventState & SCARD_STATE_MUTE) == 0;
    reached = present == wantPresent;
    state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
  }
  SCardReleaseContext(context);
  if (!reached) {
    std::cerr << "borvista-pcsc-wait: " << argv[1] << " did not become " << argv[2] << " ("
              << pcsc_stringify_error(last) << ")\n";
  }
  return reached ? 0 : 1;
}
