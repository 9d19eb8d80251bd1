// SPDX-License-Identifier: GPL-2.0-or-later
/* The program's private library directory, where Zapio and its status-register helper live:
 * an absolute path compiled in as the build tree's and rewritten in the installed files by
 * the install step (cmake/set-private-libdir.pl). A fixed-size field padded with NULs, so the
 * rewrite keeps the file's layout; not const, so the compiler cannot fold its build-time
 * value into the code that reads it. The build defines BORVISTA_BUILD_LIBDIR and the
 * field's size, BORVISTA_PRIVATE_LIBDIR_FIELD. */
#ifndef BORVISTA_PRIVATE_LIBDIR_H
#define BORVISTA_PRIVATE_LIBDIR_H

/* The helper's file name in the private library directory. */
#define ZAPIO_STATUS_HELPER "zapio-status"

#endif
