// SPDX-License-Identifier: GPL-2.0-or-later
#include "ZapioBinding.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>

namespace borvista {

// See portlib/private_libdir.h: the install step rewrites this field in the installed file.
char privateLibdirField[BORVISTA_PRIVATE_LIBDIR_FIELD] = BORVISTA_BUILD_LIBDIR;

namespace {

std::string withCase(std::string name, int (*convert)(int)) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [convert](unsigned char c) { return static_cast<char>(convert(c)); });
  return name;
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
    handle_ = dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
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
  if (entry == nullptr) {
    return std::nullopt;
  }
  return entry(port);
}

}  // namespace borvista
