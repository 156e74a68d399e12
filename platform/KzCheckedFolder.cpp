/*
 * Resolves a path to a folder one component at a time and hands back an open descriptor for it,
 * then creates files relative to that descriptor. OpenCheckedFolder makes the path absolute,
 * splits it in place and descends from "/", where StepInto opens each next folder from the
 * descriptor of the one before and CheckedFolderStatPasses judges owner and mode. Only one folder
 * descriptor is held at a time. Failures return -1 with errno set.
 */
#include "KzCheckedFolder.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace kz {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kNewFolderMode = 0700;
constexpr mode_t kNewFileMode = 0600;

bool OwnedByRootOrUs(const struct stat &st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

// Opens one component below dir and checks it; -1 when refused.
int StepInto(int dir, const char *name, bool last, bool createLast) {
  int fd = openat(dir, name, kFolderFlags);
  if (fd < 0 && errno == ENOENT && last && createLast) {
    // EEXIST is accepted because another process may make the folder between the two calls; the
    // reopened folder goes through the same checks either way.
    if (mkdirat(dir, name, kNewFolderMode) != 0 && errno != EEXIST) return -1;
    fd = openat(dir, name, kFolderFlags);
  }
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !CheckedFolderStatPasses(st)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

}  // namespace

bool CheckedFolderStatPasses(const struct stat &st) {
  if (!OwnedByRootOrUs(st)) return false;
  // A folder of mode 0755 passes here; one of mode 1777 passes below only when root owns it.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return (st.st_mode & S_ISVTX) != 0 && st.st_uid == 0;
}

int OpenCheckedFolder(const char *path, bool createLast) {
  if (!path || !path[0]) {
    errno = EINVAL;
    return -1;
  }
  char full[PATH_MAX];
  if (path[0] == '/') {
    if (snprintf(full, sizeof full, "%s", path) >= int(sizeof full)) {
      errno = ENAMETOOLONG;
      return -1;
    }
  } else {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return -1;
    if (snprintf(full, sizeof full, "%s/%s", cwd, path) >= int(sizeof full)) {
      errno = ENAMETOOLONG;
      return -1;
    }
  }
  // The components, in order; the last one that is not "." is the folder.
  char *parts[PATH_MAX / 2];
  size_t count = 0;
  for (char *p = full; *p;) {
    while (*p == '/') *p++ = 0;
    if (!*p) break;
    char *start = p;
    while (*p && *p != '/') ++p;
    if (*p) *p++ = 0;
    if (strcmp(start, ".") == 0) continue;
    if (strcmp(start, "..") == 0) {
      errno = EINVAL;
      return -1;
    }
    // full begins with a slash and each component takes at least one more character, so PATH_MAX /
    // 2 entries are enough.
    parts[count++] = start;
  }
  int dir = open("/", kFolderFlags);
  if (dir < 0) return -1;
  struct stat st;
  if (fstat(dir, &st) != 0 || !CheckedFolderStatPasses(st)) {
    close(dir);
    errno = EACCES;
    return -1;
  }
  // For the path "/" count is 0 and the root descriptor itself is returned.
  for (size_t i = 0; i < count; ++i) {
    int next = StepInto(dir, parts[i], i + 1 == count, createLast);
    // Saved first, since close may overwrite the errno that StepInto left.
    int err = errno;
    close(dir);
    if (next < 0) {
      errno = err;
      return -1;
    }
    dir = next;
  }
  return dir;
}

int OpenFileInCheckedFolder(int folderFd, const char *name, bool truncate) {
  if (folderFd < 0 || !name || !name[0] || strchr(name, '/') || strcmp(name, ".") == 0 ||
      strcmp(name, "..") == 0) {
    errno = EINVAL;
    return -1;
  }
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (truncate ? O_TRUNC : O_APPEND);
  int fd;
  do {
    fd = openat(folderFd, name, flags, kNewFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

}  // namespace kz
