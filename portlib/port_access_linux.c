/* Port access on Linux, granted for the one port of each call and given back at once:
 * ioperm where the processor has I/O ports and the process may use them, else one byte
 * of /dev/port, else nothing. Neither needs state between calls. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <unistd.h>

#include "port_access.h"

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

uint8_t zapio_port_read(uint16_t port) {
  uint8_t byte = 0;
#ifdef ZAPIO_HAVE_IOPERM
  if (ioperm(port, 1, 1) == 0) {
    byte = inb(port);
    ioperm(port, 1, 0);
    return byte;
  }
#endif
  if (!devPortTransfer(port, &byte, 0)) {
    byte = 0;
  }
  return byte;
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
