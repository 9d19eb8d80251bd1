// SPDX-License-Identifier: GPL-2.0-or-later
/* zapio-status: reads the modem status register of one serial port and prints it.
 *
 * The one program of Borvista that may hold CAP_SYS_RAWIO (as a file capability). It is
 * kept small enough to check by eye: it clears its environment, accepts exactly one
 * address, and reads it only when it is base + 6 of a port-mapped serial port that exists
 * on this machine and that the calling (real) user may already open for reading and
 * writing. Then it grants itself that one port, reads one byte, gives the grant back and
 * prints the byte in decimal. Exit status: 0 with the byte, 2 for a refused address, 1 when
 * the port cannot be reached.
 *
 * Where the ports are listed and where their devices are comes from the build only: a test
 * build of this source points both at a fixture; the installed program has no way to be
 * told otherwise. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define ZAPIO_HAVE_IOPERM 1
#endif

#ifndef ZAPIO_TTY_CLASS_DIR
#define ZAPIO_TTY_CLASS_DIR "/sys/class/tty"
#endif
#ifndef ZAPIO_DEVICE_DIR
#define ZAPIO_DEVICE_DIR "/dev"
#endif

enum { kModemStatusOffset = 6, kUpioPort = 0, kExitRefused = 2, kExitUnreachable = 1 };

static const char kName[] = "zapio-status";

/* A whole unsigned number in C notation (0x3FE, 1022) up to `max`; -1 otherwise. */
static long parseNumber(const char* text, unsigned long max) {
  if (text == NULL || *text < '0' || *text > '9') {
    return -1;
  }
  char* end = NULL;
  errno = 0;
  const unsigned long value = strtoul(text, &end, 0);
  return errno == 0 && *end == '\0' && value <= max ? (long)value : -1;
}

/* The number in the attribute file `attribute` of the tty `name`; -1 when unreadable. */
static long ttyAttribute(const char* name, const char* attribute) {
  char path[512];
  snprintf(path, sizeof path, "%s/%s/%s", ZAPIO_TTY_CLASS_DIR, name, attribute);
  FILE* file = fopen(path, "re");
  if (file == NULL) {
    return -1;
  }
  char text[32] = "";
  const int ok = fgets(text, sizeof text, file) != NULL;
  fclose(file);
  text[strcspn(text, "\n")] = '\0';
  return ok ? parseNumber(text, 0xFFFFFFFFul) : -1;
}

/* ttyS followed by digits only: the 8250/16550 ports. */
static int isSerialPortName(const char* name) {
  if (strncmp(name, "ttyS", 4) != 0 || name[4] == '\0') {
    return 0;
  }
  return strspn(name + 4, "0123456789") == strlen(name + 4);
}

/* The tty whose status register is `address`, copied into `name`; 0 when there is none.
 * A port with type 0 is a placeholder the driver lists without a UART behind it. */
static int findSerialPort(long address, char* name, size_t size) {
  DIR* dir = opendir(ZAPIO_TTY_CLASS_DIR);
  if (dir == NULL) {
    return 0;
  }
  int found = 0;
  for (struct dirent* entry; !found && (entry = readdir(dir)) != NULL;) {
    if (!isSerialPortName(entry->d_name) || strlen(entry->d_name) >= size) {
      continue;
    }
    const long base = ttyAttribute(entry->d_name, "port");
    found = base > 0 && base + kModemStatusOffset == address &&
            ttyAttribute(entry->d_name, "type") > 0 &&
            ttyAttribute(entry->d_name, "io_type") == kUpioPort;
    if (found) {
      strcpy(name, entry->d_name);
    }
  }
  closedir(dir);
  return found;
}

static int refuse(const char* address, const char* why) {
  fprintf(stderr, "%s: %s: %s\n", kName, address, why);
  return kExitRefused;
}

int main(int argc, char* argv[]) {
  clearenv();
  if (argc != 2) {
    fprintf(stderr, "%s: usage: %s STATUS-REGISTER-ADDRESS\n", kName, kName);
    return kExitRefused;
  }
  const char* text = argv[1];
  const long address = parseNumber(text, 0xFFFF);
  if (address < 0) {
    return refuse(text, "not a port address");
  }
  char name[64];
  if (!findSerialPort(address, name, sizeof name)) {
    return refuse(text, "not the modem status register of a serial port on this machine");
  }
  char device[128];
  snprintf(device, sizeof device, "%s/%s", ZAPIO_DEVICE_DIR, name);
  /* access() asks with the real user's rights: the caller's, not this program's. */
  if (access(device, R_OK | W_OK) != 0) {
    char why[192];
    snprintf(why, sizeof why, "you may not open %s for reading and writing", device);
    return refuse(text, why);
  }
#ifdef ZAPIO_HAVE_IOPERM
  const unsigned short port = (unsigned short)address;
  if (ioperm(port, 1, 1) != 0) {
    fprintf(stderr, "%s: %s: %s\n", kName, text, strerror(errno));
    return kExitUnreachable;
  }
  const unsigned char status = inb(port);
  ioperm(port, 1, 0);
  printf("%u\n", status);
  return 0;
#else
  fprintf(stderr, "%s: %s: this processor has no I/O ports\n", kName, text);
  return kExitUnreachable;
#endif
}
