// SPDX-License-Identifier: GPL-2.0-or-later
// The status-register helper and Zapio's reads through it. Every run of the helper, and
// every read, happens in a child that has given up root, holds no capability and has set
// no-new-privileges, so no file capability can reach it: the helper's refusals are seen,
// and a port never is.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// A pseudo-terminal that stands in for a serial port's terminal: the fixture lists its
// device number as a ttyS port's. Only its master stays open; each run opens its side anew.
struct Pty {
  Pty() {
    int slave = -1;
    char name[128];
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    struct stat st {};
    EXPECT_EQ(fstat(slave, &st), 0);
    device = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    path = name;
    close(slave);
  }
  ~Pty() { close(master); }
  int open(int flags) const { return ::open(path.c_str(), flags | O_NOCTTY | O_CLOEXEC); }

  int master = -1;
  std::string path;
  std::string device;  // "MAJOR:MINOR", as sysfs lists a tty's
};

// ttyS0's and ttyS1's terminals in the fixture, and one that is no port's.
const Pty& ttyS0() {
  static const Pty pty;
  return pty;
}
const Pty& ttyS1() {
  static const Pty pty;
  return pty;
}
const Pty& otherTerminal() {
  static const Pty pty;
  return pty;
}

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

// Runs `body` in a child without root, capabilities or the means to gain any, `input` (a
// descriptor the caller closes after; -1: none) its standard input; its exit status and
// what it wrote come back.
Outcome unprivileged(const std::function<int()>& body, int input = -1) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const pid_t child = fork();
  if (child == 0) {
    alarm(10);
    if (chdir(reachable().root.c_str()) != 0) {
      _exit(103);
    }
    if (input >= 0) {
      dup2(input, STDIN_FILENO);
    } else {
      close(STDIN_FILENO);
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

Outcome runHelper(const char* program, const std::vector<std::string>& arguments, int input = -1) {
  const std::string copy = reachable().helper(program);
  const char* helper = copy.c_str();
  return unprivileged(
      [&] {
        std::vector<char*> argv{const_cast<char*>(helper)};
        for (const std::string& a : arguments) {
          argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(helper, argv.data());
        return 102;
      },
      input);
}

void writeFile(const fs::path& path, const std::string& text, fs::perms mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, mode);
}

// The machine the test build of the helper sees: its class directory of ttys and its
// device directory (fixture/tty and fixture/dev of the folder it runs in, fixed in that
// build). ttyS0 and ttyS1 are pseudo-terminals by their device numbers.
void makeFixture() {
  const fs::path root = reachable().root / "fixture";
  fs::remove_all(root);
  const struct {
    const char* name;
    const char* port;
    const char* type;
    const char* ioType;
    std::string dev;
    fs::perms device;
  } ttys[] = {
      {"ttyS0", "0x3F8", "4", "0", ttyS0().device, fs::perms(0666)},  // a 16550A the user may open
      {"ttyS1", "0x2F8", "4", "0", ttyS1().device, fs::perms(0)},     // one the user may not open
      {"ttyS2", "0x3E8", "0", "0", "4:66", fs::perms(0666)},  // a placeholder without a UART
      {"ttyS3", "0x2E8", "4", "2", "4:67", fs::perms(0666)},  // memory-mapped: no port address
      {"ttyS4", "0x2E0", "4", "0", "", fs::perms(0666)},      // no device number listed
      {"ttyUSB0", "0x100", "4", "0", "188:0", fs::perms(0666)},
      {"ttySx", "0x200", "4", "0", "4:90", fs::perms(0666)},
  };
  for (const auto& t : ttys) {
    const fs::path dir = root / "tty" / t.name;
    writeFile(dir / "port", std::string(t.port) + "\n", fs::perms(0444));
    writeFile(dir / "type", std::string(t.type) + "\n", fs::perms(0444));
    writeFile(dir / "io_type", std::string(t.ioType) + "\n", fs::perms(0444));
    writeFile(dir / "dev", t.dev + "\n", fs::perms(0444));
    writeFile(root / "dev" / t.name, "", t.device);
  }
}

// How a run holds the port: the descriptor its standard input gets, opened anew.
enum class Held { Nothing, Port, PortReadOnly, PathOnly, OtherTerminal, OtherPort, DevNull };

int open(Held held) {
  switch (held) {
    case Held::Nothing:
      return -1;
    case Held::Port:
      return ttyS0().open(O_RDWR);
    case Held::PortReadOnly:
      return ttyS0().open(O_RDONLY);
    case Held::PathOnly:
      return ttyS0().open(O_PATH);
    case Held::OtherTerminal:
      return otherTerminal().open(O_RDWR);
    case Held::OtherPort:
      return ttyS1().open(O_RDWR);
    case Held::DevNull:
      return ::open("/dev/null", O_RDWR | O_CLOEXEC);
  }
  return -1;
}

// A descriptor for one run, closed after it.
struct Input {
  explicit Input(Held held) : fd(open(held)) {}
  ~Input() {
    if (fd >= 0) {
      close(fd);
    }
  }
  int fd;
};

}  // namespace

// Exit 2 and one line for every address that is not a status register of a port the caller
// holds open and the user may open; exit 1 (the port grant refused, as it must be without
// the capability, or ioperm missing from the kernel) for the only ones that pass the checks.
TEST(ZapioStatusHelper, RefusesAllButTheStatusRegisterOfAPortTheCallerHoldsOpen) {
  makeFixture();
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    Held held;
    int exitStatus;
    const char* says;
  } cases[] = {
      {"status register of ttyS0", {"0x3FE"}, Held::Port, 1, "0x3FE: "},
      {"the same in decimal", {"1022"}, Held::Port, 1, "1022: "},
      {"ttyS0 not handed over", {"0x3FE"}, Held::Nothing, 2, "standard input is not"},
      {"ttyS0 opened for reading only", {"0x3FE"}, Held::PortReadOnly, 2, "standard input is not"},
      {"a path to ttyS0, not ttyS0 open", {"0x3FE"}, Held::PathOnly, 2, "standard input is not"},
      {"another terminal", {"0x3FE"}, Held::OtherTerminal, 2, "standard input is not"},
      {"another port", {"0x3FE"}, Held::OtherPort, 2, "standard input is not fixture/dev/ttyS0"},
      {"no terminal", {"0x3FE"}, Held::DevNull, 2, "standard input is not"},
      {"a port held but the user may not open", {"0x2FE"}, Held::OtherPort, 2, "you may not open"},
      {"the port's base", {"0x3F8"}, Held::Port, 2, "not the modem status register"},
      {"the register after it", {"0x3FF"}, Held::Port, 2, "not the modem status register"},
      {"a port without a UART", {"0x3EE"}, Held::Port, 2, "not the modem status register"},
      {"a memory-mapped port", {"0x2EE"}, Held::Port, 2, "not the modem status register"},
      {"a port without a device number", {"0x2E6"}, Held::Port, 2, "not the modem status register"},
      {"not a ttyS port", {"0x106"}, Held::Port, 2, "not the modem status register"},
      {"not a ttyS number", {"0x206"}, Held::Port, 2, "not the modem status register"},
      {"PCI configuration address", {"0xCF8"}, Held::Port, 2, "not the modem status register"},
      {"trailing text", {"0x3FEx"}, Held::Port, 2, "not a port address"},
      {"past 16 bits", {"0x103FE"}, Held::Port, 2, "not a port address"},
      {"negative", {"-1"}, Held::Port, 2, "not a port address"},
      {"signed", {"+1022"}, Held::Port, 2, "not a port address"},
      {"empty", {""}, Held::Port, 2, "not a port address"},
      {"no address", {}, Held::Port, 2, "usage"},
      {"two addresses", {"0x3FE", "0x3FE"}, Held::Port, 2, "usage"},
  };
  for (const auto& c : cases) {
    const Input input(c.held);
    const Outcome o = runHelper(FIXTURE_HELPER, c.arguments, input.fd);
    EXPECT_EQ(o.exitStatus, c.exitStatus) << c.name << ": " << o.output;
    EXPECT_NE(o.output.find(c.says), std::string::npos) << c.name << ": " << o.output;
    EXPECT_EQ(std::count(o.output.begin(), o.output.end(), '\n'), 1) << c.name << ": " << o.output;
    EXPECT_EQ(o.output.rfind("zapio-status: ", 0), 0u) << c.name << ": " << o.output;
  }
}

// The installed build on this machine's own ports: addresses that are no status register of
// any serial port are refused before any port grant is asked for, and so are the status
// registers themselves when what the caller holds is a pseudo-terminal: no serial port.
TEST(ZapioStatusHelper, TheRealBuildRefusesAddressesThatAreNoStatusRegister) {
  for (const char* address : {"0xCF8", "0xCFC", "0x80", "0x70", "0x64", "0x3F8", "0x2F8", "0x0"}) {
    const Outcome o = runHelper(REAL_HELPER, {address});
    EXPECT_EQ(o.exitStatus, 2) << address << ": " << o.output;
    EXPECT_NE(o.output.find("not the modem status register"), std::string::npos) << o.output;
  }
  for (const char* address : {"0x3FE", "0x2FE", "0x3EE", "0x2EE"}) {
    const Input input(Held::Port);
    const Outcome o = runHelper(REAL_HELPER, {address}, input.fd);
    EXPECT_EQ(o.exitStatus, 2) << address << ": " << o.output;
    EXPECT_TRUE(o.output.find("not the modem status register") != std::string::npos ||
                o.output.find("standard input is not /dev/ttyS") != std::string::npos)
        << o.output;
  }
}

// Zapio's read where the process may not reach the port: the helper's byte, or 0 for any
// answer that is not one plain byte. The helper is started only for the status register of
// a port the process holds open for reading and writing, and gets that port as its standard
// input. The test build's helper is a script that checks it got the one address, the port,
// and nothing of the caller's environment.
TEST(ZapioReadThroughHelper, ReturnsTheHelpersByteOrZero) {
  makeFixture();
  const fs::path helper = reachable().root / "fake-helper" / "zapio-status";
  const struct {
    const char* name;
    const char* answer;  // shell commands after the checks; nullptr: no helper at all
    int byte;
    unsigned mode;
    Held held = Held::Port;
    bool onStandardInput = false;  // the process holds the port as its own standard input
  } cases[] = {
      {"a byte", "echo 165", 165, 0755},
      {"zero", "echo 0", 0, 0755},
      {"the highest byte", "echo 255", 255, 0755},
      {"the port held as the process's standard input", "echo 165", 165, 0755, Held::Port, true},
      {"a refusal", "echo 'zapio-status: 0x3FE: refused' >&2; exit 2", 0, 0755},
      {"a byte but a failure", "echo 165; exit 1", 0, 0755},
      {"out of range", "echo 256", 0, 0755},
      {"no newline", "printf 165", 0, 0755},
      {"two lines", "echo 1; echo 2", 0, 0755},
      {"not a number", "echo x", 0, 0755},
      {"no helper", nullptr, 0, 0755},
      // Anyone in the group could have put that byte there: the helper is not started.
      {"a helper others may change", "echo 165", 0, 0775},
      // Not the process's port: the helper is not asked.
      {"the port not held", "echo 165", 0, 0755, Held::Nothing},
      {"the port held for reading only", "echo 165", 0, 0755, Held::PortReadOnly},
      {"another terminal held", "echo 165", 0, 0755, Held::OtherTerminal},
      {"another port held", "echo 165", 0, 0755, Held::OtherPort},
  };
  for (const auto& c : cases) {
    fs::remove(helper);
    if (c.answer != nullptr) {
      writeFile(helper,
                "#!/bin/sh\n"
                "[ $# = 1 ] && [ \"$1\" = 0x3FE ] || exit 3\n"
                "[ -z \"${CALLER_SECRET+set}\" ] || exit 4\n"
                "[ \"$(/usr/bin/tty)\" = " +
                    ttyS0().path + " ] || exit 5\n" + std::string(c.answer) + "\n",
                static_cast<fs::perms>(c.mode));
    }
    // The child inherits the descriptor; its standard input is closed unless it is the port.
    const Input port(c.held);
    const int fd = port.fd;
    const bool onStandardInput = c.onStandardInput;
    const Outcome o = unprivileged(
        [fd, onStandardInput] {
          if (onStandardInput) {
            close(fd);
          }
          setenv("CALLER_SECRET", "1", 1);
          return zapio_port_read(0x3FE);
        },
        onStandardInput ? fd : -1);
    EXPECT_EQ(o.exitStatus, c.byte) << c.name << ": " << o.output;
  }
}
