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

/* As many links as the kernel follows on one path before it gives up with ELOOP. */
enum { kMaxLinks = 40 };

/* Why `path` (its status in `st`) cannot be trusted; NULL when it can. A link's own mode
 * means nothing: only its owner, and the folder it lies in, could turn it elsewhere. */
static const char* distrust(const struct stat* st, uid_t user) {
  if (st->st_uid != 0 && st->st_uid != user) {
    return "belongs to neither root nor the user";
  }
  const int othersMayWrite = (st->st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (!S_ISLNK(st->st_mode) && othersMayWrite &&
      !(S_ISDIR(st->st_mode) && (st->st_mode & S_ISVTX))) {
    return "may be written by others";
  }
  return NULL;
}

static int refuse(char* reason, size_t size, const char* path, const char* why) {
  snprintf(reason, size, "%s %s", path, why);
  return 0;
}

static int failed(char* reason, size_t size, const char* path, int error) {
  snprintf(reason, size, "%s: %s", path, strerror(error));
  return 0;
}

/* Resolves `path` one name at a time into `resolved` as the kernel would, checking each
 * folder it passes, each link it follows and the file it ends at: the folders of the path as
 * written and those of every link's target alike. */
static int walk(const char* path, char resolved[PATH_MAX], uid_t user, char* reason, size_t size) {
  char rest[PATH_MAX];
  if (strlen(path) >= sizeof rest) {
    return failed(reason, size, path, ENAMETOOLONG);
  }
  strcpy(rest, path);
  /* `resolved` holds the folder reached so far, without its trailing slash ("" for /). */
  resolved[0] = '\0';
  if (path[0] != '/') {
    if (getcwd(resolved, PATH_MAX) == NULL) {
      return failed(reason, size, ".", errno);
    }
    if (strcmp(resolved, "/") == 0) {
      resolved[0] = '\0';
    }
  }
  int links = 0;
  for (const char* name = rest; *name != '\0';) {
    name += strspn(name, "/");
    const size_t length = strcspn(name, "/");
    const char* after = name + length;
    if (length == 0 || (length == 1 && name[0] == '.')) {
      name = after;
      continue;
    }
    char* const end = resolved + strlen(resolved);
    if (length == 2 && name[0] == '.' && name[1] == '.') {
      char* slash = strrchr(resolved, '/');
      if (slash != NULL) {
        *slash = '\0';
      }
      name = after;
      continue;
    }
    if ((size_t)(end - resolved) + 1 + length >= PATH_MAX) {
      return failed(reason, size, path, ENAMETOOLONG);
    }
    *end = '/';
    memcpy(end + 1, name, length);
    end[1 + length] = '\0';
    struct stat st;
    if (lstat(resolved, &st) != 0) {
      return failed(reason, size, resolved, errno);
    }
    const char* why = distrust(&st, user);
    if (why != NULL) {
      return refuse(reason, size, resolved, why);
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) {
        return failed(reason, size, path, ELOOP);
      }
      char target[PATH_MAX];
      const ssize_t n = readlink(resolved, target, sizeof target - 1);
      if (n < 0) {
        return failed(reason, size, resolved, errno);
      }
      target[n] = '\0';
      /* The target goes on from the link's folder, or from / when absolute. */
      *end = '\0';
      if (target[0] == '/') {
        resolved[0] = '\0';
      }
      char next[PATH_MAX];
      if (snprintf(next, sizeof next, "%s%s", target, after) >= (int)sizeof next) {
        return failed(reason, size, path, ENAMETOOLONG);
      }
      strcpy(rest, next);
      name = rest;
      continue;
    }
    if (!S_ISDIR(st.st_mode) && *after != '\0') {
      return failed(reason, size, resolved, ENOTDIR);
    }
    name = after;
  }
  if (resolved[0] == '\0') {
    strcpy(resolved, "/");
  }
  return 1;
}

int zapio_trusted_file(const char* path, char trusted[PATH_MAX], char* reason, size_t size) {
  const uid_t user = getuid();
  if (!walk(path, trusted, user, reason, size)) {
    return 0;
  }
  /* And every folder above the file it ends at, up to / (a relative path's among them). */
  char resolved[PATH_MAX];
  strcpy(resolved, trusted);
  do {
    char* slash = strrchr(resolved, '/');
    slash[slash == resolved ? 1 : 0] = '\0';
    struct stat st;
    if (stat(resolved, &st) != 0) {
      return failed(reason, size, resolved, errno);
    }
    const char* why = distrust(&st, user);
    if (why != NULL) {
      return refuse(reason, size, resolved, why);
    }
  } while (strcmp(resolved, "/") != 0);
  return 1;
}
