// SPDX-License-Identifier: GPL-2.0-or-later
/* Zapio: byte-wide access to the PC's I/O ports.
 *
 * The library keeps no state: every call is exactly one port access. Arguments are 16-bit
 * values passed by value in declaration order; the result is the function's return value
 * (the platform's standard C calling convention). Callers bind the entries by name at run
 * time; the names are exported in upper case.
 */
#ifndef ZAPIO_H
#define ZAPIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's exit entry, kept for its interface: nothing calls it, the platform does not
 * run it at unload either. Ignores `exitCode`; always returns 1. */
uint16_t WEP(uint16_t exitCode);

/* Reads one byte from I/O port `port` (the full 16-bit address, no range check).
 * Returns it zero-extended: 0 to 255. Where the process may not reach the port itself, the
 * status-register helper beside the library reads it (only base + 6 of a serial port that
 * this process holds open for reading and writing and the user may open: the helper is
 * handed that descriptor); where that is missing or refuses, returns 0. Never fails; waits only for
 * the helper. */
uint16_t INP(uint16_t port);

/* Writes the low 8 bits of `value` to I/O port `port`; the high byte has no effect.
 * Where the platform refuses the access, does nothing (never through the helper). Never
 * fails and never waits. */
void OUT(uint16_t port, uint16_t value);

#ifdef __cplusplus
}
#endif

#endif
