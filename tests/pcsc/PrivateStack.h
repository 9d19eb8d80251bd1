// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <string>

namespace borvista::test {

// The tests' own PC/SC stack (tests/pcsc/stack.sh) in a folder of its own.
inline constexpr int kSkipped = 77;
inline std::string stackDir;

// Runs one command of stack.sh on the stack's folder; its exit status.
inline int stack(const std::string& command, const std::string& more = "") {
  const std::string line = "'" BORVISTA_PCSC_STACK "' " + command + " '" + stackDir + "' " + more;
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string sampleCardPath(const std::string& name) {
  return std::string(BORVISTA_CARDS_DIR) + "/" + name + ".json";
}

// Puts the card image at `path` into the reader (borvista-vicc `options`).
inline void insertFile(const std::string& path, const std::string& options = "") {
  ASSERT_EQ(stack("card", "'" + path + "' " + options), 0) << path;
}

inline void insert(const std::string& card, const std::string& options = "") {
  insertFile(sampleCardPath(card), options);
}

// Starts the stack, runs every test against it, stops it; 77 (skipped) where it cannot
// run. A failure keeps the stack's logs.
inline int RunTestsOnPrivateStack() {
  char dir[] = "/tmp/borvista-pcsc.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    return 1;
  }
  stackDir = dir;
  const int started = stack("start");
  int result = started;
  if (started == 0) {
    // Before the first call into pcsc-lite, which reads it once.
    setenv("PCSCLITE_CSOCK_NAME", (stackDir + "/run/pcscd/pcscd.comm").c_str(), 1);
    // The user's settings and runtime notes of the program under test: the stack's own.
    for (const char* folder : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
      const std::string path = stackDir + "/" + folder;
      std::filesystem::create_directory(path);
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
      setenv(folder, path.c_str(), 1);
    }
    result = RUN_ALL_TESTS();
  }
  stack("stop");
  if (result != 0 && started != kSkipped) {
    std::cerr << "the stack's logs are kept in " << stackDir << "\n";
  } else {
    std::filesystem::remove_all(stackDir);
  }
  return result;
}

}  // namespace borvista::test
