// SPDX-License-Identifier: GPL-2.0-or-later
#define _GNU_SOURCE
#include "trusted_file.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Why `path` (its status in `st`) cannot be trusted; NULL when it can. */
static const char* distrust(const struct stat* st, uid_t user) {
  if (st->st_uid != 0 && st->st_uid != user) {
    return "belongs to neither root nor the user";
  }
  const int othersMayWrite = (st->st_mode & (S_IWGRP | S_IWOTH)) != 0;
  // Group or world write access fails a plain file outright, so mode 0664 is refused. A directory
  // passes with it only under the sticky bit: 1777 passes, 0777 does not.
  if (othersMayWrite && !(S_ISDIR(st->st_mode) && (st->st_mode & S_ISVTX))) {
    return "may be written by others";
  }
  return NULL;
}

int zapio_trusted_file(const char* path, char trusted[PATH_MAX], char* reason, size_t size) {
  if (realpath(path, trusted) == NULL) {
    snprintf(reason, size, "%s: %s", path, strerror(errno));
    return 0;
  }
  char resolved[PATH_MAX];
  // The walk upwards cuts this copy short, while `trusted` keeps the whole path for the caller.
  strcpy(resolved, trusted);
  const uid_t user = getuid();
  for (;;) {
    struct stat st;
    if (stat(resolved, &st) != 0) {
      snprintf(reason, size, "%s: %s", resolved, strerror(errno));
      return 0;
    }
    const char* why = distrust(&st, user);
    if (why != NULL) {
      snprintf(reason, size, "%s %s", resolved, why);
      return 0;
    }
    if (strcmp(resolved, "/") == 0) {
      return 1;
    }
    char* slash = strrchr(resolved, '/');
    // Drops the last component: "/usr/lib" becomes "/usr". When the only slash left is the leading
    // one it is kept, so "/usr" becomes "/" and the test above ends the loop.
    slash[slash == resolved ? 1 : 0] = '\0';
  }
}
