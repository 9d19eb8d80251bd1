// SPDX-License-Identifier: GPL-2.0-or-later
#include "GuiLibraryLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include "GuiEntries.h"
#include "trusted_file.h"

namespace borvista {

void* GuiLibraryLoader::symbol(const char* name, std::string& whyNot) {
  if (handle_ == nullptr) {
    const std::string file = directory_ + "/" + kGuiLibraryFile;
    // As for the port-access library: no code from a file someone else could have changed.
    // Loaded by its checked, resolved path: a link on the way could be turned elsewhere.
    char trusted[PATH_MAX];
    char reason[512];
    if (access(file.c_str(), F_OK) != 0) {
      whyNot = file + ": cannot open shared object file: No such file or directory";
      return nullptr;
    }
    if (!zapio_trusted_file(file.c_str(), trusted, reason, sizeof reason)) {
      whyNot = "the window's library " + file + " is not loaded: " + reason;
      return nullptr;
    }
    handle_ = dlopen(trusted, RTLD_NOW | RTLD_LOCAL);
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
