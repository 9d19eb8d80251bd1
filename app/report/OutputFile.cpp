// SPDX-License-Identifier: GPL-2.0-or-later
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <random>

namespace borvista {

namespace {

// The new file WriteWholeFile is writing into, from its creation until it is renamed onto its
// name or removed.
std::mutex unfinishedLock;
std::string unfinished;

// Whether stdout was closed at the start: /dev/null stands in for it.
bool stdoutClosed = false;

// The system's text for `error` in English whatever the locale, as every reason is.
std::string errorText(int error) {
  const char* text = strerrordesc_np(error);
  return text != nullptr ? text : "error " + std::to_string(error);
}

bool failed(std::string_view name, const std::string& reason, std::string& whyNot) {
  whyNot = "cannot write " + std::string(name) + ": " + reason;
  return false;
}

bool failed(std::string_view name, int error, std::string& whyNot) {
  return failed(name, errorText(error), whyNot);
}

// The errno of the first write that failed; 0 when every byte went.
int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// A file of its own beside `path`, new and open for writing ("dir/.name.k3Xq9Z"); -1 with
// errno when none can be made.
int createBeside(const std::string& folder, const std::string& name, std::string& created) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device entropy;
  std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Short enough for any name the folder takes (NAME_MAX 255) with the 9 bytes added.
    created = folder + "/." + name.substr(0, 200) + ".";
    for (int i = 0; i < 6; ++i) {
      created += kLetters[letter(entropy)];
    }
    // 0666 less the umask, as any new file of the user's.
    const int fd =
        open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  errno = EEXIST;
  return -1;
}

// Writes into a device or FIFO that the name itself is.
bool writeIntoDevice(const std::string& path, std::string_view bytes, std::string& whyNot) {
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return failed(path, errno, whyNot);
  }
  const int error = writeAll(fd, bytes);
  if (close(fd) != 0 && error == 0 && errno != EINTR) {
    return failed(path, errno, whyNot);
  }
  return error == 0 || failed(path, error, whyNot);
}

}  // namespace

bool WriteToDescriptor(int fd, std::string_view name, std::string_view bytes, std::string& whyNot) {
  const int error = writeAll(fd, bytes);
  return error == 0 || failed(name, error, whyNot);
}

bool WriteToStandardOutput(std::string_view bytes, std::string& whyNot) {
  if (stdoutClosed) {
    whyNot = kStdoutClosedReason;
    return false;
  }
  std::cout.flush();
  std::fflush(stdout);
  return WriteToDescriptor(STDOUT_FILENO, "stdout", bytes, whyNot);
}

void ReserveStandardDescriptors() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    // open() takes the lowest free number: this one, as those below it are open.
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
    stdoutClosed = stdoutClosed || fd == STDOUT_FILENO;
  }
}

bool StandardOutputClosed() { return stdoutClosed; }

bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& whyNot) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    return failed(path, EISDIR, whyNot);
  }
  struct stat existing {};
  const bool exists = lstat(path.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) {
    return failed(path, errno, whyNot);
  }
  if (exists && S_ISDIR(existing.st_mode)) {
    return failed(path, EISDIR, whyNot);
  }
  if (exists && !S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) {
    return writeIntoDevice(path, bytes, whyNot);
  }
  struct stat target {};
  if (exists && S_ISLNK(existing.st_mode) && stat(path.c_str(), &target) == 0 &&
      !S_ISREG(target.st_mode)) {
    return failed(path, "a symbolic link to no regular file, which is not replaced", whyNot);
  }
  const bool replacesFile = exists && S_ISREG(existing.st_mode);
  // A file the user may not write stays as it is, as it would for a write into it.
  if (replacesFile && access(path.c_str(), W_OK) != 0) {
    return failed(path, errno, whyNot);
  }
  std::string temporary;
  const int fd = createBeside(folder, name, temporary);
  if (fd < 0) {
    return failed(path, errno, whyNot);
  }
  {
    const std::lock_guard lock(unfinishedLock);
    unfinished = temporary;
  }
  if (replacesFile) {
    // Best effort: a file system without modes (FAT) refuses, and loses nothing by it.
    fchmod(fd, existing.st_mode & 0777);
  }
  int error = writeAll(fd, bytes);
  // The data on the disk before the name points at it: a crash leaves the old file or the
  // whole new one. A file system that cannot sync says EINVAL and has nothing to flush.
  if (error == 0 && fsync(fd) != 0 && errno != EINVAL) {
    error = errno;
  }
  if (close(fd) != 0 && error == 0 && errno != EINTR) {
    error = errno;
  }
  {
    // Renamed or removed under the lock: an end on a signal meanwhile finds either the whole
    // file at its name or nothing of it.
    const std::lock_guard lock(unfinishedLock);
    if (error == 0 && !unfinished.empty() && rename(temporary.c_str(), path.c_str()) != 0) {
      error = errno;
    }
    if (unfinished.empty() && error == 0) {
      error = EINTR;  // removed by RemoveUnfinishedFile: the program is ending
    }
    if (error != 0 && !unfinished.empty()) {
      unlink(temporary.c_str());
    }
    unfinished.clear();
  }
  if (error != 0) {
    return failed(path, error, whyNot);
  }
  // The rename on the disk too; a folder that cannot be synced loses nothing written.
  if (const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

void RemoveUnfinishedFile() {
  const std::lock_guard lock(unfinishedLock);
  if (!unfinished.empty()) {
    unlink(unfinished.c_str());
    unfinished.clear();
  }
}

}  // namespace borvista
