// SPDX-License-Identifier: GPL-2.0-or-later
#include <dlfcn.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "ZapioBinding.h"

using borvista::ZapioBinding;

namespace {

std::string builtLibrary() { return ZapioBinding::installedLibrary(); }

// True when the process holds no capability at all.
bool noEffectiveCapabilities() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) == 0) {
      return line.find_first_not_of("0\t ", 7) == std::string::npos;
    }
  }
  return false;
}

}  // namespace

// One absolute place, fixed at build time: the SONAME file in the build tree, wherever the
// program runs from.
TEST(ZapioBinding, LoadsTheSonameFileFromTheBuildTreeOnly) {
  EXPECT_EQ(builtLibrary(), BUILD_LIBDIR "/libzapio.so.1");
  EXPECT_EQ(access(builtLibrary().c_str(), R_OK), 0) << builtLibrary();
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(ZapioBinding::installedLibrary(), builtLibrary());
}

TEST(ZapioBinding, LowerCaseInpBindsToTheExportedINP) {
  ZapioBinding binding({builtLibrary()});
  ASSERT_NE(binding.boundInp(), nullptr);
  void* handle = dlopen(builtLibrary().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr) << "the binding keeps the library loaded";
  EXPECT_EQ(reinterpret_cast<void*>(binding.boundInp()), dlsym(handle, "INP"));
  EXPECT_EQ(dlsym(handle, "inp"), nullptr) << "the library exports upper-case names only";
  dlclose(handle);
}

TEST(ZapioBinding, MissingLibraryOrEntryGivesNoValue) {
  const struct {
    const char* name;
    std::string library;
  } cases[] = {
      {"no such file", "/nonexistent/libzapio.so.1"},
      {"relative paths are never tried", "libzapio.so.1"},
      {"library without INP", WITHOUT_INP_LIBRARY},
      {"nowhere to look", ""},
  };
  for (const auto& c : cases) {
    ZapioBinding binding(c.library);
    EXPECT_EQ(binding.boundInp(), nullptr) << c.name;
    EXPECT_EQ(binding.inp(0x3FE), std::nullopt) << c.name;
  }
}

// The real port access, in a child that gave up root and every capability before it: each
// entry comes back at once and INP reads 0. OUT is never called: no port is written.
TEST(ZapioWithoutRights, InpReturnsZeroAtOnce) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(5);
    if (geteuid() == 0) {
      const gid_t nobody = 65534;
      if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
        _exit(10);
      }
    }
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    if (!noEffectiveCapabilities()) {
      _exit(11);
    }
    void* zapio = dlopen(builtLibrary().c_str(), RTLD_NOW);
    if (zapio == nullptr) {
      _exit(12);
    }
    auto inp = reinterpret_cast<std::uint16_t (*)(std::uint16_t)>(dlsym(zapio, "INP"));
    auto wep = reinterpret_cast<std::uint16_t (*)(std::uint16_t)>(dlsym(zapio, "WEP"));
    const bool ok = inp(0x3FE) == 0 && inp(0x2FE) == 0 && wep(0) == 1;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was killed (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
