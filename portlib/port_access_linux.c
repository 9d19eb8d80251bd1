// SPDX-License-Identifier: GPL-2.0-or-later
/* Port access on Linux, granted for the one port of each call and given back at once:
 * ioperm where the processor has I/O ports and the process may use them, else one byte
 * of /dev/port. A read that neither allows goes to the status-register helper, which may
 * hold the capability the process lacks, handed the serial port this process holds open;
 * a write never does. Nothing keeps state between calls. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "port_access.h"
#include "private_libdir.h"
#include "serial_port.h"
#include "trusted_file.h"

/* The directory of this library and its helper (see private_libdir.h). */
char zapioPrivateLibdir[BORVISTA_PRIVATE_LIBDIR_FIELD] = BORVISTA_BUILD_LIBDIR;

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define ZAPIO_HAVE_IOPERM 1
#endif

static int devPortTransfer(uint16_t port, uint8_t* byte, int writing) {
  int fd = open("/dev/port", (writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  ssize_t n = writing ? pwrite(fd, byte, 1, port) : pread(fd, byte, 1, port);
  close(fd);
  return n == 1;
}

/* The helper's output: one decimal byte and a newline; -1 for anything else. */
static int helperByte(const char* text) {
  char* end = NULL;
  const long value = strtol(text, &end, 10);
  return end != text && *end == '\n' && end[1] == '\0' && value >= 0 && value <= 255 ? (int)value
                                                                                     : -1;
}

/* A descriptor of this process open for reading and writing on the terminal `device`;
 * -1 when there is none. */
static int heldPort(dev_t device) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == NULL) {
    return -1;
  }
  int held = -1;
  for (struct dirent* entry; held < 0 && (entry = readdir(dir)) != NULL;) {
    const long fd = zapio_number(entry->d_name, 0x7FFFFFFF);
    if (fd >= 0 && fd != dirfd(dir) && zapio_holds_terminal((int)fd, device)) {
      held = (int)fd;
    }
  }
  closedir(dir);
  return held;
}

/* Runs the helper with an empty environment for `port`, its standard input the terminal of
 * that serial port as this process holds it open; 0 when the process holds no such port,
 * and when the helper is missing, refuses, or is not trusted (a file or directory on its
 * path that someone else could have changed). */
static uint8_t helperRead(uint16_t port) {
  char portName[64];
  dev_t device = 0;
  if (!zapio_serial_port(port, portName, sizeof portName, &device)) {
    return 0;
  }
  const int held = heldPort(device);
  if (held < 0) {
    return 0;
  }
  char named[BORVISTA_PRIVATE_LIBDIR_FIELD + sizeof ZAPIO_STATUS_HELPER + 1];
  snprintf(named, sizeof named, "%s/%s", zapioPrivateLibdir, ZAPIO_STATUS_HELPER);
  char helper[PATH_MAX];
  char distrust[512];
  if (!zapio_trusted_file(named, helper, distrust, sizeof distrust)) {
    return 0;
  }
  char address[8];
  snprintf(address, sizeof address, "0x%X", (unsigned)port);
  /* Copies above the standard descriptors: placing one of them on 0 or 1 in the helper
     cannot then close the other (a process started with its standard input closed may
     hold the port or the pipe there). */
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    return 0;
  }
  const int line = fcntl(held, F_DUPFD_CLOEXEC, 3);
  const int answer = fcntl(out[1], F_DUPFD_CLOEXEC, 3);
  close(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, line, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, answer, STDOUT_FILENO);
  /* A refusal is the usual case (no capability on the helper) and reads as 0: it is not the
     program's output. Run by hand, the helper says why it refuses. */
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* const argv[] = {helper, address, NULL};
  char* const noEnvironment[] = {NULL};
  pid_t pid = 0;
  const int spawned = line >= 0 && answer >= 0
                          ? posix_spawn(&pid, helper, &actions, NULL, argv, noEnvironment)
                          : -1;
  posix_spawn_file_actions_destroy(&actions);
  if (line >= 0) {
    close(line);
  }
  if (answer >= 0) {
    close(answer);
  }
  char text[16] = "";
  size_t length = 0;
  for (ssize_t n = 1; spawned == 0 && n != 0 && length + 1 < sizeof text;) {
    n = read(out[0], text + length, sizeof text - 1 - length);
    if (n > 0) {
      length += (size_t)n;
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  if (spawned != 0) {
    return 0;
  }
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return 0;
    }
  }
  const int byte = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? helperByte(text) : -1;
  return byte < 0 ? 0 : (uint8_t)byte;
}

uint8_t zapio_port_read(uint16_t port) {
#ifdef ZAPIO_HAVE_IOPERM
  if (ioperm(port, 1, 1) == 0) {
    const uint8_t byte = inb(port);
    ioperm(port, 1, 0);
    return byte;
  }
#endif
  uint8_t byte = 0;
  return devPortTransfer(port, &byte, 0) ? byte : helperRead(port);
}

void zapio_port_write(uint16_t port, uint8_t value) {
#ifdef ZAPIO_HAVE_IOPERM
  if (ioperm(port, 1, 1) == 0) {
    outb(value, port);
    ioperm(port, 1, 0);
    return;
  }
#endif
  devPortTransfer(port, &value, 1);
}
