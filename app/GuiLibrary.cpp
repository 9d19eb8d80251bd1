// SPDX-License-Identifier: GPL-2.0-or-later
#include "GuiLibrary.h"

#include <dlfcn.h>

#include "GuiEntries.h"
#include "ZapioBinding.h"

namespace borvista {

// Finds an entry by name in a library opened on first use; after a failed open the next call tries
// again.
void* GuiLibrary::symbol(const char* name, std::string& whyNot) {
  if (handle_ == nullptr) {
    const std::string file = privateLibraryDirectory() + "/" + kGuiLibraryFile;
    // RTLD_NOW makes an unresolved function fail here, with a reason, not at its first call.
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      whyNot = dlerror();
      return nullptr;
    }
  }
  void* found = dlsym(handle_, name);
  if (found == nullptr) {
    whyNot = dlerror();
  }
  return found;
}

}  // namespace borvista
