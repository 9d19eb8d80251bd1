// SPDX-License-Identifier: GPL-2.0-or-later
/* The machine's port-mapped serial ports as the kernel lists them: shared by Zapio, which
 * hands its helper the port it holds open, and the helper, which checks that it was handed
 * that port. Where the ports are listed comes from the build only (ZAPIO_TTY_CLASS_DIR): a
 * test build points it at a fixture. */
#ifndef ZAPIO_SERIAL_PORT_H
#define ZAPIO_SERIAL_PORT_H

#include <stddef.h>
#include <sys/types.h>

enum { kZapioModemStatusOffset = 6 };

/* A whole unsigned number in C notation (0x3FE, 1022) up to `max`; -1 otherwise. */
long zapio_number(const char* text, unsigned long max);

/* The ttyS port whose modem status register (base + 6) is `address`, with a UART behind
 * it and reached through I/O ports: its name (ttyS0) copied into `name` and its terminal's
 * device number into `device`. 0 when there is none. */
int zapio_serial_port(long address, char* name, size_t size, dev_t* device);

/* 1 when `fd` is the terminal `device`, open for reading and writing: a descriptor of the
 * port itself, not a path to it (O_PATH) that anyone may take. */
int zapio_holds_terminal(int fd, dev_t device);

#endif
