// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
extern uint16_t fakeLastReadPort;
extern uint16_t fakeLastWritePort;
extern uint8_t fakeLastWriteValue;
// Set this before a read: zapio_port_read returns it unchanged, whatever the port.
extern uint8_t fakeReadValue;
#ifdef __cplusplus
}
#endif
