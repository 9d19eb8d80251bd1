// SPDX-License-Identifier: GPL-2.0-or-later
/* The exported entries of Zapio: argument and result conversion only. */
#include "zapio.h"

#include "port_access.h"

#define ZAPIO_EXPORT __attribute__((visibility("default")))

/* The module's one-line description, readable with `readelf -p .zapio.description`. */
__attribute__((used, section(".zapio.description"))) static const char zapioDescription[] =
    "Zapio - byte-wide I/O port access for Borvista";

ZAPIO_EXPORT uint16_t WEP(uint16_t exitCode) {
  (void)exitCode;
  return 1;
}

ZAPIO_EXPORT uint16_t INP(uint16_t port) { return zapio_port_read(port); }

ZAPIO_EXPORT void OUT(uint16_t port, uint16_t value) {
  zapio_port_write(port, (uint8_t)(value & 0xFFu));
}
