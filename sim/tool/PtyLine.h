// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "CardImage.h"
#include "Clock.h"
#include "ReadTrace.h"

namespace borvista::sim {

// Plays the simulated reader with `card` in it, in real time, on the master side of a new
// pseudo-terminal, so that a program reads the card through the slave as through a serial
// device: prints the slave's path, then echoes and answers whatever the program sends, each
// character taking its 11/9600 s on the line, until standard input ends; then prints what
// crossed the line as one JSON object, with the pty's own turnaround measured before the
// program came. A pty carries no modem lines: the card's power and
// reset follow the power-up's two "0" characters at the times the read gives them. The
// reader's UART hands the characters on `chunk` at a time, the rest once the line is quiet;
// with `burst` above zero, what came within `burst` of the first one held (a USB adapter's
// latency timer). The figures hold, for each block after the first, the time from the last
// characters handed on before it to its arrival: the reader's turnaround, guard time and all.
int PlayOnPty(const CardImage& card, int chunk = 1, Nanos burst = Nanos::zero());
// The same with a traced serial read replayed in place of the card: the line gives back what
// the trace holds after each block and reset (what the program discarded unread left out: a
// pty does not show the discards); a block that leaves the trace is named on stderr and
// answered no more.
int PlayOnPty(const TracedRead& read);

}  // namespace borvista::sim
