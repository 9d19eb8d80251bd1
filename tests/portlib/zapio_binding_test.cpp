// SPDX-License-Identifier: GPL-2.0-or-later
#include <dlfcn.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "ZapioBinding.h"

using borvista::ZapioBinding;
namespace fs = std::filesystem;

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

// Why a read through `binding` was refused; empty when it was not.
std::string refusalOf(ZapioBinding& binding) {
  try {
    binding.inp(0x3FE);
  } catch (const borvista::ZapioRefused& refused) {
    return refused.what();
  }
  return {};
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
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
  // A copy where nobody can reach it: the build may lie under a folder of mode 0700.
  char folder[] = "/tmp/borvista-zapio-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  fs::permissions(folder, fs::perms(0755));
  const fs::path library = fs::path(folder) / "libzapio.so.1";
  fs::copy_file(builtLibrary(), library);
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
    void* zapio = dlopen(library.c_str(), RTLD_NOW);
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
  fs::remove_all(folder);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was killed (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Where the library may be loaded from: a place only root or the user could have filled.
// A refused place ends the read with the file or directory that is at fault.
TEST(ZapioBinding, LoadsOnlyFromPlacesNoOneElseCouldChange) {
  const fs::path places = PLACES_DIR;
  const struct {
    const char* name;
    unsigned dirMode, fileMode;
    const char* helperMode;  // the helper's mode beside the library; nullptr: no helper
    const char* handedOver;  // what is handed to another user first (needs root); nullptr: nothing
    const char* refusal;     // the end of the read's reason; nullptr: loaded
  } cases[] = {
      {"the user's own folder", 0755, 0755, nullptr, nullptr, nullptr},
      {"a sticky folder all may write, as /tmp", 01777, 0755, nullptr, nullptr, nullptr},
      {"a trusted helper beside it", 0755, 0755, "0755", nullptr, nullptr},
      {"a folder all may write", 0777, 0755, nullptr, nullptr, "/place may be written by others"},
      {"a folder the group may write", 0775, 0755, nullptr, nullptr,
       "/place may be written by others"},
      {"a library the group may write", 0755, 0775, nullptr, nullptr,
       "/place/libzapio.so.1 may be written by others"},
      {"a helper all may write", 0755, 0755, "0777", nullptr,
       "/place/zapio-status may be written by others"},
      {"another user's library", 0755, 0755, nullptr, "place/libzapio.so.1",
       "/place/libzapio.so.1 belongs to neither root nor the user"},
      // A deleted build folder made again by someone else.
      {"another user's folder", 0755, 0755, nullptr, "place",
       "/place belongs to neither root nor the user"},
  };
  for (const auto& c : cases) {
    if (c.handedOver != nullptr && geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << c.name << ": needs root to hand a file to another user\n";
      continue;
    }
    fs::remove_all(places);
    fs::create_directories(places / "place");
    const fs::path library = places / "place" / "libzapio.so.1";
    fs::copy_file(builtLibrary(), library);
    fs::permissions(library, static_cast<fs::perms>(c.fileMode));
    if (c.helperMode != nullptr) {
      std::ofstream(places / "place" / "zapio-status") << "#!/bin/sh\n";
      fs::permissions(places / "place" / "zapio-status",
                      static_cast<fs::perms>(std::stoul(c.helperMode, nullptr, 8)));
    }
    if (c.handedOver != nullptr) {
      ASSERT_EQ(chown((places / c.handedOver).c_str(), 65534, 65534), 0);
    }
    fs::permissions(places / "place", static_cast<fs::perms>(c.dirMode));
    ZapioBinding binding(library.string());
    if (c.refusal == nullptr) {
      EXPECT_NE(binding.boundInp(), nullptr) << c.name;
      continue;
    }
    EXPECT_EQ(binding.boundInp(), nullptr) << c.name;
    const std::string reason = refusalOf(binding);
    EXPECT_EQ(reason.rfind("the port-access file /", 0), 0u) << c.name << ": " << reason;
    EXPECT_TRUE(endsWith(reason, c.refusal)) << c.name << ": " << reason;
  }
  fs::permissions(places / "place", fs::perms(0755));
  fs::remove_all(places);
}

// A link to a trusted library, lying in a sticky folder all may write (as /tmp): what is
// loaded is the link's target, checked, never the link again; ".." after a link to a folder
// leads where the kernel would lead, above the link's target.
TEST(ZapioBinding, LoadsTheCheckedTargetOfALink) {
  const fs::path places = PLACES_DIR;
  fs::remove_all(places);
  fs::create_directories(places / "trusted" / "inner");
  fs::create_directories(places / "shared");
  const fs::path target = places / "trusted" / "libzapio.so.1";
  fs::copy_file(builtLibrary(), target);
  fs::create_symlink(target, places / "shared" / "link.so");
  fs::create_symlink("../trusted/inner", places / "shared" / "inner");
  fs::permissions(places / "shared", fs::perms(01777));
  for (const char* path : {"shared/link.so", "shared/inner/../libzapio.so.1"}) {
    ZapioBinding binding((places / path).string());
    Dl_info loaded{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(binding.boundInp()), &loaded), 0) << path;
    EXPECT_EQ(fs::path(loaded.dli_fname), fs::canonical(target)) << path;
  }
  fs::remove_all(places);
}

// Every folder on the way counts, before links are resolved and after: a link in a folder
// others may write could be turned to another file, and so could one that another user
// owns in a sticky folder. The reason names the link or folder at fault.
TEST(ZapioBinding, RefusesALinkSomeoneElseCouldTurn) {
  const fs::path places = PLACES_DIR;
  const struct {
    const char* name;
    const char* library;      // the path handed to the binding, below places
    const char* refusal;      // the end of the read's reason
    bool othersLink = false;  // the link in shared/ belongs to another user (needs root)
  } cases[] = {
      {"a link in a folder all may write", "open/libzapio.so.1", "/open may be written by others"},
      {"a folder on the way that is a link in such a folder", "open/dir/libzapio.so.1",
       "/open may be written by others"},
      {"a link to a link in such a folder", "trusted/to-open", "/open may be written by others"},
      {"a trusted link into a folder all may write", "trusted/to-writable",
       "/writable may be written by others"},
      {"another user's link in a sticky folder", "shared/libzapio.so.1",
       "/shared/libzapio.so.1 belongs to neither root nor the user", true},
  };
  for (const auto& c : cases) {
    if (c.othersLink && geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << c.name << ": needs root to hand a link to another user\n";
      continue;
    }
    fs::remove_all(places);
    for (const char* folder : {"trusted", "open", "shared", "writable"}) {
      fs::create_directories(places / folder);
    }
    const fs::path target = places / "trusted" / "libzapio.so.1";
    fs::copy_file(builtLibrary(), target);
    fs::copy_file(builtLibrary(), places / "writable" / "libzapio.so.1");
    fs::create_symlink(target, places / "open" / "libzapio.so.1");
    fs::create_symlink(places / "trusted", places / "open" / "dir");
    fs::create_symlink("../open/libzapio.so.1", places / "trusted" / "to-open");
    fs::create_symlink(places / "writable" / "libzapio.so.1", places / "trusted" / "to-writable");
    fs::create_symlink(target, places / "shared" / "libzapio.so.1");
    if (c.othersLink) {
      ASSERT_EQ(lchown((places / "shared" / "libzapio.so.1").c_str(), 65534, 65534), 0);
    }
    fs::permissions(places / "open", fs::perms(0777));
    fs::permissions(places / "writable", fs::perms(0777));
    fs::permissions(places / "shared", fs::perms(01777));
    ZapioBinding binding((places / c.library).string());
    EXPECT_EQ(binding.boundInp(), nullptr) << c.name;
    const std::string reason = refusalOf(binding);
    EXPECT_TRUE(endsWith(reason, c.refusal)) << c.name << ": " << reason;
  }
  fs::remove_all(places);
}
