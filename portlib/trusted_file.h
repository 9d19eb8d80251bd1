// SPDX-License-Identifier: GPL-2.0-or-later
/* Whether a file may be loaded or run for this user: the check ssh and sudo make of their
 * own files, shared by Zapio's helper start and the program's binding of Zapio. */
#ifndef ZAPIO_TRUSTED_FILE_H
#define ZAPIO_TRUSTED_FILE_H

#include <limits.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when `path`, every directory above it up to / and every directory and symbolic link
 * passed on the way there belong to root or to the real user and no one else may write them
 * (the path as written and each link's target alike: a folder that others may write could
 * have a link in it turned elsewhere); a directory that others may write counts only when it
 * is sticky (as /tmp is: no one may replace another's entry in it); `trusted` then holds the
 * resolved path, the one to load or run, so that no link on `path` can be turned elsewhere
 * after the check. Otherwise 0, with a one-line reason naming the file, link or directory in
 * `reason`. */
int zapio_trusted_file(const char* path, char trusted[PATH_MAX], char* reason, size_t size);

#ifdef __cplusplus
}
#endif

#endif
