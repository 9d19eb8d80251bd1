// SPDX-License-Identifier: GPL-2.0-or-later
// The status-register helper and Zapio's reads through it. Every run of the helper, and
// every read, happens in a child that has given up root, holds no capability and has set
// no-new-privileges, so no file capability can reach it: the helper's refusals are seen,
// and a port never is.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include "port_access.h"
// Where Zapio starts its helper from (port_access_linux.c): pointed at the test's folder.
extern char zapioPrivateLibdir[];
}

namespace fs = std::filesystem;

namespace {

// A folder of the test's own that the unprivileged child can reach, wherever the build
// lies (a checkout under a home directory of mode 0700 is not reachable for nobody): the
// helpers are copied here, the fixture and the fake helper live here, and the child runs
// in it. Removed when the test ends.
struct Reachable {
  Reachable() {
    char name[] = "/tmp/borvista-status-XXXXXX";
    root = mkdtemp(name);
    fs::permissions(root, fs::perms(0755));
    for (const char* program : {FIXTURE_HELPER, REAL_HELPER}) {
      fs::copy_file(program, root / fs::path(program).filename());
    }
    fs::create_directory(root / "fake-helper");
    std::snprintf(zapioPrivateLibdir, BORVISTA_PRIVATE_LIBDIR_FIELD, "%s",
                  (root / "fake-helper").c_str());
  }
  ~Reachable() { fs::remove_all(root); }
  fs::path helper(const char* program) const { return root / fs::path(program).filename(); }

  fs::path root;
};

const Reachable& reachable() {
  static const Reachable folder;
  return folder;
}

struct Outcome {
  int exitStatus = -1;
  std::string output;  // standard output and standard error together
};

bool holdsNoCapability() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) == 0 || line.rfind("CapPrm:", 0) == 0) {
      if (line.find_first_not_of("0\t ", 7) != std::string::npos) {
        return false;
      }
    }
  }
  return true;
}

// Runs `body` in a child without root, capabilities or the means to gain any; its exit
// status and what it wrote come back.
Outcome unprivileged(const std::function<int()>& body) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);
    if (chdir(reachable().root.c_str()) != 0) {
      _exit(103);
    }
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    const gid_t nobody = 65534;
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) {
      _exit(100);
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !holdsNoCapability()) {
      _exit(101);
    }
    _exit(body());
  }
  close(out[1]);
  Outcome outcome;
  char chunk[256];
  for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) {
    outcome.output.append(chunk, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
  return outcome;
}

Outcome runHelper(const char* program, const std::vector<std::string>& arguments) {
  const std::string copy = reachable().helper(program);
  const char* helper = copy.c_str();
  return unprivileged([&] {
    std::vector<char*> argv{const_cast<char*>(helper)};
    for (const std::string& a : arguments) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    execv(helper, argv.data());
    return 102;
  });
}

void writeFile(const fs::path& path, const std::string& text, fs::perms mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, mode);
}

// The machine the test build of the helper sees: its class directory of ttys and its
// device directory (fixture/tty and fixture/dev of the folder it runs in, fixed in that
// build).
void makeFixture() {
  const fs::path root = reachable().root / "fixture";
  fs::remove_all(root);
  const struct {
    const char* name;
    const char* port;
    const char* type;
    const char* ioType;
    fs::perms device;
  } ttys[] = {
      {"ttyS0", "0x3F8", "4", "0", fs::perms(0666)},  // a 16550A the user may open
      {"ttyS1", "0x2F8", "4", "0", fs::perms(0)},     // one the user may not open
      {"ttyS2", "0x3E8", "0", "0", fs::perms(0666)},  // a placeholder without a UART
      {"ttyS3", "0x2E8", "4", "2", fs::perms(0666)},  // memory-mapped: no port address
      {"ttyUSB0", "0x100", "4", "0", fs::perms(0666)},
      {"ttySx", "0x200", "4", "0", fs::perms(0666)},
  };
  for (const auto& t : ttys) {
    const fs::path dir = root / "tty" / t.name;
    writeFile(dir / "port", std::string(t.port) + "\n", fs::perms(0444));
    writeFile(dir / "type", std::string(t.type) + "\n", fs::perms(0444));
    writeFile(dir / "io_type", std::string(t.ioType) + "\n", fs::perms(0444));
    writeFile(root / "dev" / t.name, "", t.device);
  }
}

}  // namespace

// Exit 2 and one line for every address that is not a status register the user may reach;
// exit 1 (the port grant refused, as it must be without the capability, or ioperm missing
// from the kernel) for the only ones that pass the checks.
TEST(ZapioStatusHelper, RefusesAllButTheStatusRegisterOfAPortTheUserMayOpen) {
  makeFixture();
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int exitStatus;
    const char* says;
  } cases[] = {
      {"status register of ttyS0", {"0x3FE"}, 1, "0x3FE: "},
      {"the same in decimal", {"1022"}, 1, "1022: "},
      {"the port's base", {"0x3F8"}, 2, "not the modem status register"},
      {"the register after it", {"0x3FF"}, 2, "not the modem status register"},
      {"a port the user may not open", {"0x2FE"}, 2, "you may not open"},
      {"a port without a UART", {"0x3EE"}, 2, "not the modem status register"},
      {"a memory-mapped port", {"0x2EE"}, 2, "not the modem status register"},
      {"not a ttyS port", {"0x106"}, 2, "not the modem status register"},
      {"not a ttyS number", {"0x206"}, 2, "not the modem status register"},
      {"PCI configuration address", {"0xCF8"}, 2, "not the modem status register"},
      {"trailing text", {"0x3FEx"}, 2, "not a port address"},
      {"past 16 bits", {"0x103FE"}, 2, "not a port address"},
      {"negative", {"-1"}, 2, "not a port address"},
      {"signed", {"+1022"}, 2, "not a port address"},
      {"empty", {""}, 2, "not a port address"},
      {"no address", {}, 2, "usage"},
      {"two addresses", {"0x3FE", "0x3FE"}, 2, "usage"},
  };
  for (const auto& c : cases) {
    const Outcome o = runHelper(FIXTURE_HELPER, c.arguments);
    EXPECT_EQ(o.exitStatus, c.exitStatus) << c.name << ": " << o.output;
    EXPECT_NE(o.output.find(c.says), std::string::npos) << c.name << ": " << o.output;
    EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 1) << c.name << ": " << o.output;
    EXPECT_EQ(o.output.rfind("zapio-status: ", 0), 0u) << c.name << ": " << o.output;
  }
}

// The installed build on this machine's own ports: addresses that are no status register of
// any serial port are refused before any port grant is asked for.
TEST(ZapioStatusHelper, TheRealBuildRefusesAddressesThatAreNoStatusRegister) {
  for (const char* address : {"0xCF8", "0xCFC", "0x80", "0x70", "0x64", "0x3F8", "0x2F8", "0x0"}) {
    const Outcome o = runHelper(REAL_HELPER, {address});
    EXPECT_EQ(o.exitStatus, 2) << address << ": " << o.output;
    EXPECT_NE(o.output.find("not the modem status register"), std::string::npos) << o.output;
  }
}

// Zapio's read where the process may not reach the port: the helper's byte, or 0 for any
// answer that is not one plain byte. The test build's helper is a script that checks it got
// the one address and nothing of the caller's environment.
TEST(ZapioReadThroughHelper, ReturnsTheHelpersByteOrZero) {
  const fs::path helper = reachable().root / "fake-helper" / "zapio-status";
  const struct {
    const char* name;
    const char* answer;  // shell commands after the checks; nullptr: no helper at all
    int byte;
    unsigned mode;
  } cases[] = {
      {"a byte", "echo 165", 165, 0755},
      {"zero", "echo 0", 0, 0755},
      {"the highest byte", "echo 255", 255, 0755},
      {"a refusal", "echo 'zapio-status: 0x3FE: refused' >&2; exit 2", 0, 0755},
      {"a byte but a failure", "echo 165; exit 1", 0, 0755},
      {"out of range", "echo 256", 0, 0755},
      {"no newline", "printf 165", 0, 0755},
      {"two lines", "echo 1; echo 2", 0, 0755},
      {"not a number", "echo x", 0, 0755},
      {"no helper", nullptr, 0, 0755},
      // Anyone in the group could have put that byte there: the helper is not started.
      {"a helper others may change", "echo 165", 0, 0775},
  };
  for (const auto& c : cases) {
    fs::remove(helper);
    if (c.answer != nullptr) {
      writeFile(helper,
                "#!/bin/sh\n"
                "[ $# = 1 ] && [ \"$1\" = 0x3FE ] || exit 3\n"
                "[ -z \"${CALLER_SECRET+set}\" ] || exit 4\n" +
                    std::string(c.answer) + "\n",
                static_cast<fs::perms>(c.mode));
    }
    const Outcome o = unprivileged([] {
      setenv("CALLER_SECRET", "1", 1);
      return zapio_port_read(0x3FE);
    });
    EXPECT_EQ(o.exitStatus, c.byte) << c.name << ": " << o.output;
  }
}
