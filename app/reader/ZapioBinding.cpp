/*
 * Finds a shared library on the first port read, looks up its read function and keeps both
 * pointers, so later reads go straight to the function while a failed lookup is retried on the
 * next call.
 */
#include "ZapioBinding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

#ifndef BORVISTA_ZAPIO_FROM_BINDIR
#define BORVISTA_ZAPIO_FROM_BINDIR "../lib/borvista"
#endif

namespace borvista {

namespace {

std::string executableDirectory() {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    return {};
  }
  std::string exe(path, static_cast<std::size_t>(n));
  // For example, "/opt/b/bin/app" gives "/opt/b/bin", without a trailing slash.
  return exe.substr(0, exe.find_last_of('/'));
}

std::string withCase(std::string name, int (*convert)(int)) {
  // The character is taken as unsigned because toupper and tolower are undefined for negative
  // values other than EOF.
  std::transform(name.begin(), name.end(), name.begin(),
                 [convert](unsigned char c) { return static_cast<char>(convert(c)); });
  return name;
}

}  // namespace

std::vector<std::string> ZapioBinding::installedLocations() {
  const std::string dir = executableDirectory();
  if (dir.empty()) {
    return {};
  }
  const std::string file = ZapioDeclaration::file;
  return {dir + "/" + file, dir + "/" BORVISTA_ZAPIO_FROM_BINDIR "/" + file};
}

ZapioBinding::ZapioBinding(std::vector<std::string> candidates)
    : candidates_(std::move(candidates)) {}

ZapioDeclaration::Inp ZapioBinding::boundInp() {
  if (inp_ != nullptr) {
    return inp_;
  }
  for (const std::string& path : candidates_) {
    // The first candidate that loads wins, and one loaded by an earlier call is kept rather than
    // opened again.
    if (library_ != nullptr) {
      break;
    }
    // Absolute paths only: a bare name would go through the current directory and the
    // system's search path.
    if (!path.empty() && path.front() == '/') {
      library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  if (library_ == nullptr) {
    return nullptr;
  }
  const std::string declared = ZapioDeclaration::inpName;
  // dlsym matches case exactly, so "inp" is looked up as declared, then as "INP", then in lower
  // case.
  for (const std::string& name :
       {declared, withCase(declared, ::toupper), withCase(declared, ::tolower)}) {
    inp_ = reinterpret_cast<ZapioDeclaration::Inp>(dlsym(library_, name.c_str()));
    if (inp_ != nullptr) {
      break;
    }
  }
  return inp_;
}

std::optional<std::uint16_t> ZapioBinding::inp(std::uint16_t port) {
  const ZapioDeclaration::Inp entry = boundInp();
  if (entry == nullptr) {
    return std::nullopt;
  }
  return entry(port);
}

}  // namespace borvista
