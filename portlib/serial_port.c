// SPDX-License-Identifier: GPL-2.0-or-later
#define _GNU_SOURCE
#include "serial_port.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#ifndef ZAPIO_TTY_CLASS_DIR
// Finds the serial port whose modem status register lies at a given I/O address, and tells whether
// a descriptor is open on that port's terminal. The search reads each candidate's attribute files
// under this directory as text and turns them into numbers. The device number it hands back is
// what the descriptor check compares with.
#define ZAPIO_TTY_CLASS_DIR "/sys/class/tty"
#endif

enum { kUpioPort = 0 };

long zapio_number(const char* text, unsigned long max) {
  // strtoul would skip blanks and accept a sign, so the first character must be a digit.
  if (text == NULL || *text < '0' || *text > '9') {
    return -1;
  }
  char* end = NULL;
  errno = 0;
  // Base 0 takes the prefix into account: "0x3F8" gives 1016, "010" gives 8.
  const unsigned long value = strtoul(text, &end, 0);
  return errno == 0 && *end == '\0' && value <= max ? (long)value : -1;
}

/* The first line of the attribute file `attribute` of the tty `name`; 0 when unreadable. */
static int ttyAttribute(const char* name, const char* attribute, char* text, size_t size) {
  char path[512];
  snprintf(path, sizeof path, "%s/%s/%s", ZAPIO_TTY_CLASS_DIR, name, attribute);
  FILE* file = fopen(path, "re");
  if (file == NULL) {
    return 0;
  }
  // Leaves a valid empty string for the newline search below when fgets reads nothing.
  text[0] = '\0';
  const int ok = fgets(text, (int)size, file) != NULL;
  fclose(file);
  text[strcspn(text, "\n")] = '\0';
  return ok;
}

static long ttyNumber(const char* name, const char* attribute) {
  char text[32];
  return ttyAttribute(name, attribute, text, sizeof text) ? zapio_number(text, 0xFFFFFFFFul) : -1;
}

/* The terminal's device number, "MAJOR:MINOR" in the attribute dev. */
static int ttyDevice(const char* name, dev_t* device) {
  char text[32];
  if (!ttyAttribute(name, "dev", text, sizeof text)) {
    return 0;
  }
  char* colon = strchr(text, ':');
  if (colon == NULL) {
    return 0;
  }
  *colon = '\0';
  // "4:64" is split into 4 and 64; the limits are Linux's 12 bits of major and 20 of minor.
  const long major = zapio_number(text, 0xFFFu);
  const long minor = zapio_number(colon + 1, 0xFFFFFu);
  if (major < 0 || minor < 0) {
    return 0;
  }
  *device = makedev((unsigned)major, (unsigned)minor);
  return 1;
}

/* ttyS followed by digits only: the 8250/16550 ports. */
static int isSerialPortName(const char* name) {
  // A bare "ttyS" must fail here: the digit test below would compare 0 with 0 and pass.
  if (strncmp(name, "ttyS", 4) != 0 || name[4] == '\0') {
    return 0;
  }
  return strspn(name + 4, "0123456789") == strlen(name + 4);
}

/* A port with type 0 is a placeholder the driver lists without a UART behind it. */
int zapio_serial_port(long address, char* name, size_t size, dev_t* device) {
  DIR* dir = opendir(ZAPIO_TTY_CLASS_DIR);
  if (dir == NULL) {
    return 0;
  }
  int found = 0;
  for (struct dirent* entry; !found && (entry = readdir(dir)) != NULL;) {
    // A name that does not fit with its NUL is skipped, which keeps the strcpy below within
    // `size`.
    if (!isSerialPortName(entry->d_name) || strlen(entry->d_name) >= size) {
      continue;
    }
    const long base = ttyNumber(entry->d_name, "port");
    found = base > 0 && base + kZapioModemStatusOffset == address &&
            ttyNumber(entry->d_name, "type") > 0 &&
            ttyNumber(entry->d_name, "io_type") == kUpioPort && ttyDevice(entry->d_name, device);
    if (found) {
      strcpy(name, entry->d_name);
    }
  }
  closedir(dir);
  return found;
}

int zapio_holds_terminal(int fd, dev_t device) {
  struct stat st;
  // A failed fcntl gives -1, with every bit set, hence the sign test before the flags are looked
  // at.
  const int flags = fcntl(fd, F_GETFL);
  struct termios line;
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device && flags >= 0 &&
         (flags & O_PATH) == 0 && (flags & O_ACCMODE) == O_RDWR && tcgetattr(fd, &line) == 0;
}
