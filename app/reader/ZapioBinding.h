#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace borvista {

// The program's declaration of the port-access library: the file and its two entries.
// "out" is declared for completeness of the library's interface and never called.
struct ZapioDeclaration {
  static constexpr const char* file = "libzapio.so";
  static constexpr const char* inpName = "inp";
  static constexpr const char* outName = "out";
  using Inp = std::uint16_t (*)(std::uint16_t port);
  using Out = void (*)(std::uint16_t port, std::uint16_t value);
};

// Loads the port-access library at run time from absolute paths only, never through the
// current directory or the system's search path, and binds "inp" by name without regard
// to letter case. The library stays loaded once found.
class ZapioBinding {
 public:
  // The library's places in the program's own installation: beside the executable (the
  // build tree) and the installed private library directory.
  static std::vector<std::string> installedLocations();

  explicit ZapioBinding(std::vector<std::string> candidates = installedLocations());

  // The byte at `port` through the library's INP; nothing when the library or its entry
  // cannot be had (tried again at the next call).
  std::optional<std::uint16_t> inp(std::uint16_t port);
  // The bound entry, loading the library first if needed; null when missing.
  ZapioDeclaration::Inp boundInp();

 private:
  std::vector<std::string> candidates_;
  void* library_ = nullptr;
  ZapioDeclaration::Inp inp_ = nullptr;
};

}  // namespace borvista
