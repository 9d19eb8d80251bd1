// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

#include "ZapioBinding.h"

namespace borvista {

// The program's Gui library, loaded on first use from the private library directory, never
// through the search path, and only when it and every directory above it belong to root or
// the user and no one else may write them; it stays loaded.
class GuiLibraryLoader {
 public:
  explicit GuiLibraryLoader(std::string directory = privateLibraryDirectory())
      : directory_(std::move(directory)) {}

  // The entry `name` of type `Entry`; null, and `whyNot` says why, when the library or the
  // entry cannot be had.
  template <typename Entry>
  Entry* entry(const char* name, std::string& whyNot) {
    return reinterpret_cast<Entry*>(symbol(name, whyNot));
  }

 private:
  void* symbol(const char* name, std::string& whyNot);

  std::string directory_;
  void* handle_ = nullptr;
};

}  // namespace borvista
