// SPDX-License-Identifier: GPL-2.0-or-later
/* Records what the Zapio entries hand to the port access, instead of touching a port. */
#include "fake_port_access.h"

#include "port_access.h"

uint16_t fakeLastReadPort;
uint16_t fakeLastWritePort;
uint8_t fakeLastWriteValue;
uint8_t fakeReadValue;

uint8_t zapio_port_read(uint16_t port) {
  fakeLastReadPort = port;
  return fakeReadValue;
}

void zapio_port_write(uint16_t port, uint8_t value) {
  fakeLastWritePort = port;
  fakeLastWriteValue = value;
}
