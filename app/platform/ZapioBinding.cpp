// SPDX-License-Identifier: GPL-2.0-or-later
#include "ZapioBinding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "private_libdir.h"
#include "trusted_file.h"

namespace borvista {

// See portlib/private_libdir.h: the install step rewrites this field in the installed file.
char privateLibdirField[BORVISTA_PRIVATE_LIBDIR_FIELD] = BORVISTA_BUILD_LIBDIR;

namespace {

std::string withCase(std::string name, int (*convert)(int)) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [convert](unsigned char c) { return static_cast<char>(convert(c)); });
  return name;
}

// A trusted file: the path to load or run it by, every link on the way resolved, so that
// no link can be turned elsewhere after the check; or why it cannot be trusted. Both empty
// when there is no such file (a missing library is not loaded, and without the helper
// Zapio reads 0).
struct Trust {
  std::string path;
  std::string distrust;
};

Trust trustOf(const std::string& path) {
  if (access(path.c_str(), F_OK) != 0) {
    return {};
  }
  char trusted[PATH_MAX];
  char reason[512];
  if (!zapio_trusted_file(path.c_str(), trusted, reason, sizeof reason)) {
    return {{}, reason};
  }
  return {trusted, {}};
}

// The library's trusted path, or why it or the helper Zapio starts beside it is refused.
Trust libraryTrust(const std::string& library) {
  const std::string helper = library.substr(0, library.rfind('/') + 1) + ZAPIO_STATUS_HELPER;
  Trust loaded = trustOf(library);
  for (const auto& [file, trust] :
       {std::pair{library, loaded}, std::pair{helper, trustOf(helper)}}) {
    if (!trust.distrust.empty()) {
      return {{}, "the port-access file " + file + " is not loaded: " + trust.distrust};
    }
  }
  return loaded;
}

}  // namespace

std::string privateLibraryDirectory() { return privateLibdirField; }

std::string ZapioBinding::installedLibrary() {
  return privateLibraryDirectory() + "/" + ZapioDeclaration::file;
}

ZapioBinding::ZapioBinding(std::string library) : library_(std::move(library)) {}

ZapioDeclaration::Inp ZapioBinding::boundInp() {
  if (inp_ != nullptr) {
    return inp_;
  }
  // An absolute path only: a bare name would go through the current directory and the
  // system's search path.
  if (handle_ == nullptr && !library_.empty() && library_.front() == '/') {
    const Trust trust = libraryTrust(library_);
    refusal_ = trust.distrust;
    if (!trust.path.empty()) {
      handle_ = dlopen(trust.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  if (handle_ == nullptr) {
    return nullptr;
  }
  const std::string declared = ZapioDeclaration::inpName;
  for (const std::string& name :
       {declared, withCase(declared, ::toupper), withCase(declared, ::tolower)}) {
    inp_ = reinterpret_cast<ZapioDeclaration::Inp>(dlsym(handle_, name.c_str()));
    if (inp_ != nullptr) {
      break;
    }
  }
  return inp_;
}

std::optional<std::uint16_t> ZapioBinding::inp(std::uint16_t port) {
  const ZapioDeclaration::Inp entry = boundInp();
  if (!refusal_.empty()) {
    throw ZapioRefused(refusal_);
  }
  if (entry == nullptr) {
    return std::nullopt;
  }
  return entry(port);
}

}  // namespace borvista
