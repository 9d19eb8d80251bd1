// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "CardTransport.h"

namespace borvista {

// Thrown by ZapioBinding::inp when the library, or the helper beside it, lies where someone
// other than root or the user could have changed it; the read ends with what() as its
// reason, naming the file.
class ZapioRefused : public CardLost {
 public:
  using CardLost::CardLost;
};

// The program's declaration of the port-access library: the file and its two entries.
// "out" is declared for completeness of the library's interface and never called.
struct ZapioDeclaration {
  // The library's SONAME file: the one a build of this interface version installs.
  static constexpr const char* file = "libzapio.so.1";
  static constexpr const char* inpName = "inp";
  static constexpr const char* outName = "out";
  using Inp = std::uint16_t (*)(std::uint16_t port);
  using Out = void (*)(std::uint16_t port, std::uint16_t value);
};

// The program's private library directory, an absolute path fixed when the program is built
// (the build tree's bin/) and rewritten when it is installed (lib/borvista/ of the
// installation): never derived from where the executable lies or from the current directory.
std::string privateLibraryDirectory();

// Loads the port-access library at run time from one absolute path, never through the
// current directory or the system's search path, and binds "inp" by name without regard
// to letter case. The library and the status-register helper beside it must belong, with
// every directory above them and every folder and link on the way to them, to root or the
// user and be writable by no one else (the check ssh and sudo make). The library stays
// loaded once found.
class ZapioBinding {
 public:
  // The library's one place: its SONAME file in the private library directory.
  static std::string installedLibrary();

  explicit ZapioBinding(std::string library = installedLibrary());

  // The byte at `port` through the library's INP; nothing when the library or its entry
  // cannot be had (tried again at the next call). Throws ZapioRefused for an untrusted
  // library or helper. Through the helper, the library reads only the status register of a
  // serial port this process holds open for reading and writing, and hands the helper that
  // descriptor: so call it while the port is open (any other port reads 0).
  std::optional<std::uint16_t> inp(std::uint16_t port);
  // The bound entry, loading the library first if needed; null when missing or refused.
  ZapioDeclaration::Inp boundInp();

 private:
  std::string library_;
  std::string refusal_;  // why the last load was refused; empty when it was not
  void* handle_ = nullptr;
  ZapioDeclaration::Inp inp_ = nullptr;
};

}  // namespace borvista
