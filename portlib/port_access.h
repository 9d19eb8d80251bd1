// SPDX-License-Identifier: GPL-2.0-or-later
/* The one-byte port access beneath the Zapio entries. The shared library links the Linux
 * implementation; the entries' tests link a fake that records what reaches it. */
#ifndef ZAPIO_PORT_ACCESS_H
#define ZAPIO_PORT_ACCESS_H

#include <stdint.h>

/* Reads the byte at `port`; 0 where the platform refuses the access. */
uint8_t zapio_port_read(uint16_t port);

/* Writes `value` to `port`; nothing where the platform refuses the access. */
void zapio_port_write(uint16_t port, uint8_t value);

#endif
