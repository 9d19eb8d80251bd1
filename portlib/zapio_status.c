// SPDX-License-Identifier: GPL-2.0-or-later
/* zapio-status: reads the modem status register of one serial port and prints it.
 *
 * The one program of Borvista that may hold CAP_SYS_RAWIO (as a file capability). It is
 * kept small enough to check by eye: it clears its environment, accepts exactly one
 * address, and reads it only when it is base + 6 of a port-mapped serial port that exists
 * on this machine, that its caller holds open for reading and writing and hands it as
 * standard input (zapio-status 0x3FE <>/dev/ttyS0), and that the calling (real) user may
 * open for reading and writing. So no one reads the register of a port that another
 * program is using: that program's descriptor is not theirs, and a port held exclusively
 * cannot be opened again. Then it grants itself that one port, reads one byte, gives the grant back
 * and prints the byte in decimal. Exit status: 0 with the byte, 2 for a refused address, 1 when the
 * port cannot be reached.
 *
 * Where the ports are listed and where their devices are comes from the build only: a test
 * build of this source points both at a fixture; the installed program has no way to be
 * told otherwise. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "serial_port.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define ZAPIO_HAVE_IOPERM 1
#endif

#ifndef ZAPIO_DEVICE_DIR
#define ZAPIO_DEVICE_DIR "/dev"
#endif

enum { kExitRefused = 2, kExitUnreachable = 1 };

static const char kName[] = "zapio-status";

static int refuse(const char* address, const char* why) {
  fprintf(stderr, "%s: %s: %s\n", kName, address, why);
  return kExitRefused;
}

int main(int argc, char* argv[]) {
  clearenv();
  if (argc != 2) {
    fprintf(stderr, "%s: usage: %s STATUS-REGISTER-ADDRESS <>PORT-DEVICE\n", kName, kName);
    return kExitRefused;
  }
  const char* text = argv[1];
  const long address = zapio_number(text, 0xFFFF);
  if (address < 0) {
    return refuse(text, "not a port address");
  }
  char name[64];
  dev_t terminal = 0;
  if (!zapio_serial_port(address, name, sizeof name, &terminal)) {
    return refuse(text, "not the modem status register of a serial port on this machine");
  }
  char device[128];
  snprintf(device, sizeof device, "%s/%s", ZAPIO_DEVICE_DIR, name);
  if (!zapio_holds_terminal(STDIN_FILENO, terminal)) {
    char why[192];
    snprintf(why, sizeof why, "standard input is not %s held open for reading and writing", device);
    return refuse(text, why);
  }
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
