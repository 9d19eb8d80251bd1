// SPDX-License-Identifier: GPL-2.0-or-later
// Every output written whole or not at all, its failures seen: a full disk (a small tmpfs of
// the test's own, in a mount namespace of its own), a file past the size limit, /dev/full, a
// closed descriptor, a symbolic link that someone put in place of the name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "OutputFile.h"

using namespace borvista;
namespace fs = std::filesystem;

namespace {

// A folder of the test's own, removed with it.
struct Folder {
  Folder() {
    std::string name = (fs::temp_directory_path() / "borvista-output.XXXXXX").string();
    path = mkdtemp(name.data());
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> names(const std::string& folder) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    found.insert(entry.path().filename().string());
  }
  return found;
}

// What a write in a child process came to: `setup` runs there first (a limit, a mount that
// only the child sees) and may say why it cannot; the child then writes, and reports the
// result, the folder's names and the old file's contents as it sees them.
struct ChildWrite {
  std::string cannot;  // the setup's reason; empty when it could
  bool written = false;
  std::string whyNot;
  std::string listing;  // the folder's names, one per line
  std::string old;      // what the name holds afterwards
};

ChildWrite writeInChild(const Folder& folder, const std::function<std::string()>& setup,
                        const std::string& bytes) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    ChildWrite none;
    none.cannot = "no pipe";
    return none;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    std::ostringstream out;
    const std::string cannot = setup();
    if (!cannot.empty()) {
      out << "cannot\n" << cannot;
    } else {
      std::string whyNot;
      const bool written = WriteWholeFile(folder / "karte.pdf", bytes, whyNot);
      out << "done\n"
          << written << "\n"
          << whyNot << "\n"
          << contents(folder / "karte.pdf") << "\n";
      for (const std::string& name : names(folder.path)) {
        out << name << "\n";
      }
    }
    const std::string text = out.str();
    [[maybe_unused]] const ssize_t n = write(pipeFds[1], text.data(), text.size());
    _exit(0);
  }
  close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  waitpid(child, nullptr, 0);
  std::istringstream in(text);
  std::string kind;
  std::getline(in, kind);
  ChildWrite result;
  if (kind == "cannot") {
    std::getline(in, result.cannot);
    return result;
  }
  std::string line;
  std::getline(in, line);
  result.written = line == "1";
  std::getline(in, result.whyNot);
  std::getline(in, result.old);
  for (; std::getline(in, line);) {
    result.listing += line + "\n";
  }
  return result;
}

const std::string kOld = "the read before";
const std::string kLarge(256 * 1024, 'P');

}  // namespace

TEST(WriteWholeFile, WritesTheWholeFileAndReplacesOneThatStoodThere) {
  const Folder folder;
  std::string whyNot;
  ASSERT_TRUE(WriteWholeFile(folder / "karte.pdf", kLarge, whyNot)) << whyNot;
  EXPECT_EQ(contents(folder / "karte.pdf"), kLarge);
  chmod((folder / "karte.pdf").c_str(), 0640);
  ASSERT_TRUE(WriteWholeFile(folder / "karte.pdf", "%PDF-short", whyNot)) << whyNot;
  EXPECT_EQ(contents(folder / "karte.pdf"), "%PDF-short");
  EXPECT_EQ(fs::status(folder / "karte.pdf").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names(folder.path), std::set<std::string>{"karte.pdf"}) << "no temporary file left";
  // The longest name a folder takes still has room for its temporary one beside it.
  const std::string longest(255, 'k');
  EXPECT_TRUE(WriteWholeFile(folder / longest, "{}", whyNot)) << whyNot;
  EXPECT_EQ(contents(folder / longest), "{}");
  fs::remove(folder / longest);
  // A name without a folder goes into the working folder.
  const fs::path before = fs::current_path();
  fs::current_path(folder.path);
  EXPECT_TRUE(WriteWholeFile("bare.json", "{}", whyNot)) << whyNot;
  fs::current_path(before);
  EXPECT_EQ(contents(folder / "bare.json"), "{}");
}

// The write fails part of the way: the file that stood there stays as it was and nothing else
// is left in the folder.
TEST(WriteWholeFile, AFileTooLargeForTheLimitLeavesTheOldFileAndNoOther) {
  const Folder folder;
  put(folder / "karte.pdf", kOld);
  const ChildWrite w = writeInChild(
      folder,
      [] {
        signal(SIGXFSZ, SIG_IGN);  // as the program does: the write fails with EFBIG
        const rlimit limit{64 * 1024, 64 * 1024};
        return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? "" : "setrlimit failed";
      },
      kLarge);
  ASSERT_EQ(w.cannot, "");
  EXPECT_FALSE(w.written);
  EXPECT_EQ(w.whyNot, "cannot write " + (folder / "karte.pdf") + ": File too large");
  EXPECT_EQ(w.old, kOld);
  EXPECT_EQ(w.listing, "karte.pdf\n");
}

TEST(WriteWholeFile, AFullFileSystemLeavesTheOldFileAndNoOther) {
  const Folder folder;
  const ChildWrite w = writeInChild(
      folder,
      [&folder]() -> std::string {
        // A tmpfs of 64 KiB over the folder, seen by this child alone.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("borvista-test", folder.path.c_str(), "tmpfs", 0, "size=64k") != 0) {
          return std::string("no tmpfs of its own: ") + std::strerror(errno);
        }
        put(folder / "karte.pdf", kOld);
        put(folder / "fill", std::string(48 * 1024, 'f'));
        return "";
      },
      kLarge);
  if (!w.cannot.empty()) {
    GTEST_SKIP() << w.cannot << " (needs root or CAP_SYS_ADMIN; /dev/full and the file-size "
                 << "limit stand in)";
  }
  EXPECT_FALSE(w.written);
  EXPECT_EQ(w.whyNot, "cannot write " + (folder / "karte.pdf") + ": No space left on device");
  EXPECT_EQ(w.old, kOld);
  EXPECT_EQ(w.listing, "fill\nkarte.pdf\n");
}

TEST(WriteWholeFile, ADeviceNamedItselfIsWrittenIntoAndItsErrorSeen) {
  std::string whyNot;
  EXPECT_FALSE(WriteWholeFile("/dev/full", "%PDF-", whyNot));
  EXPECT_EQ(whyNot, "cannot write /dev/full: No space left on device");
  EXPECT_TRUE(WriteWholeFile("/dev/null", "%PDF-", whyNot)) << whyNot;
  EXPECT_TRUE(fs::is_character_file("/dev/null")) << "the device itself stays";
}

// Another user's link in a shared sticky folder (/tmp) must not let the write reach the file
// it points at: the link is replaced by the new file.
TEST(WriteWholeFile, ASymlinkAtTheNameIsReplacedNeverFollowed) {
  const Folder outside;
  const Folder shared;
  chmod(shared.path.c_str(), 01777);
  put(outside / "victim", kOld);
  const struct {
    const char* name;
    std::string target;
  } links[] = {
      {"to another user's file", outside / "victim"},
      {"to nothing", outside / "missing"},
  };
  for (const auto& link : links) {
    const std::string name = shared / "karte.pdf";
    fs::remove(name);
    fs::create_symlink(link.target, name);
    if (geteuid() == 0) {
      ASSERT_EQ(lchown(name.c_str(), 65534, 65534), 0);  // nobody's link
    }
    std::string whyNot;
    EXPECT_TRUE(WriteWholeFile(name, "%PDF-new", whyNot)) << link.name << ": " << whyNot;
    EXPECT_FALSE(fs::is_symlink(name)) << link.name;
    EXPECT_EQ(contents(name), "%PDF-new") << link.name;
    EXPECT_EQ(contents(outside / "victim"), kOld) << link.name;
    EXPECT_FALSE(fs::exists(outside / "missing")) << link.name;
  }
  // A link to a device is neither followed nor replaced: /dev/stdout is one.
  const std::string toDevice = shared / "stdout";
  fs::create_symlink("/dev/null", toDevice);
  std::string whyNot;
  EXPECT_FALSE(WriteWholeFile(toDevice, "%PDF-", whyNot));
  EXPECT_EQ(whyNot, "cannot write " + toDevice +
                        ": a symbolic link to no regular file, which is not replaced");
  EXPECT_TRUE(fs::is_symlink(toDevice));
}

TEST(WriteWholeFile, NamesThatCannotTakeTheFileSayWhy) {
  const Folder folder;
  fs::create_directory(folder / "folder");
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {folder / "folder", "Is a directory"},
      {folder / "folder/", "Is a directory"},
      {folder / "missing/karte.pdf", "No such file or directory"},
      {folder / "folder/..", "Is a directory"},
  };
  for (const auto& c : cases) {
    std::string whyNot;
    EXPECT_FALSE(WriteWholeFile(c.path, "%PDF-", whyNot)) << c.path;
    EXPECT_EQ(whyNot, "cannot write " + c.path + ": " + c.reason);
  }
  // A file the user may not write is not replaced either (root may write any: the child
  // writes as nobody then).
  chmod(folder.path.c_str(), 0777);
  put(folder / "karte.pdf", kOld);
  chmod((folder / "karte.pdf").c_str(), 0444);
  const ChildWrite w = writeInChild(
      folder,
      []() -> std::string {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
          return "cannot become nobody";
        }
        return "";
      },
      "%PDF-");
  ASSERT_EQ(w.cannot, "");
  EXPECT_FALSE(w.written);
  EXPECT_EQ(w.whyNot, "cannot write " + (folder / "karte.pdf") + ": Permission denied");
  EXPECT_EQ(w.old, kOld);
}

// A program that ends on a signal in the middle of a write removes the unfinished file from
// another thread; whenever that comes, the name holds the old file or the whole new one, and
// nothing else is left.
TEST(WriteWholeFile, AnEndInTheMiddleLeavesTheOldFileOrTheWholeNewOne) {
  const Folder folder;
  const std::string big(32 * 1024 * 1024, 'N');
  for (int round = 0; round < 3; ++round) {
    put(folder / "karte.pdf", kOld);
    std::atomic<bool> done = false;
    std::thread ending([&done] {
      while (!done) {
        RemoveUnfinishedFile();
      }
    });
    std::string whyNot;
    const bool written = WriteWholeFile(folder / "karte.pdf", big, whyNot);
    done = true;
    ending.join();
    const std::string now = contents(folder / "karte.pdf");
    if (written) {
      EXPECT_EQ(now.size(), big.size());
    } else {
      EXPECT_EQ(whyNot, "cannot write " + (folder / "karte.pdf") + ": Interrupted system call");
      EXPECT_EQ(now, kOld);
    }
    EXPECT_EQ(names(folder.path), std::set<std::string>{"karte.pdf"});
  }
  // With nothing being written it removes nothing.
  RemoveUnfinishedFile();
  EXPECT_EQ(names(folder.path), std::set<std::string>{"karte.pdf"});
}

TEST(WriteToDescriptor, AFullAClosedAndABrokenOutputAreSeen) {
  std::string whyNot;
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_FALSE(WriteToDescriptor(full, "stdout", "text\n", whyNot));
  EXPECT_EQ(whyNot, "cannot write stdout: No space left on device");
  close(full);
  EXPECT_FALSE(WriteToDescriptor(full, "stdout", "text\n", whyNot));
  EXPECT_EQ(whyNot, "cannot write stdout: Bad file descriptor");
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const auto previous = signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(WriteToDescriptor(ends[1], "stdout", "text\n", whyNot));
  EXPECT_EQ(whyNot, "cannot write stdout: Broken pipe");
  signal(SIGPIPE, previous);
  close(ends[1]);
  EXPECT_TRUE(WriteToDescriptor(STDERR_FILENO, "stderr", "", whyNot)) << "nothing to write";
}
