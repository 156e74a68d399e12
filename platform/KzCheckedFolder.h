// A folder that files are written into (the driver's log and dumps, the
// imaging library's log and dumps), checked from the root down and then held
// open, so that a folder renamed or replaced after the check cannot redirect
// a later write.
//
// The check walks every component of the path with openat(O_NOFOLLOW) from
// "/": no component may be a symbolic link, each must be owned by root or by
// the effective user and must not be writable by group or others, unless it
// is a sticky folder owned by root, as /tmp is (there nobody else can remove
// or rename what the driver creates, and a file another user made first is
// refused). Files are then created only relative to the descriptor the check
// returned.
#ifndef KZ_CHECKEDFOLDER_H
#define KZ_CHECKEDFOLDER_H

#include <sys/stat.h>

namespace kz {

// Whether one folder of the walk passes.
bool CheckedFolderStatPasses(const struct stat &st);

// Opens the folder at path after the check above and returns its descriptor
// (O_DIRECTORY, close-on-exec), or -1. A relative path is taken from the
// current folder's absolute path. "." components are skipped; a ".."
// component is refused. createLast: a missing last folder is made (mode
// 0700) inside its checked parent, then checked like the others.
int OpenCheckedFolder(const char *path, bool createLast);

// Creates or opens the file name (one component, no '/') in a folder opened
// by OpenCheckedFolder, for writing: never through a symbolic link, a new
// file with mode 0600, truncated or appended to. Anything but a regular file
// owned by the effective user is refused. The descriptor, or -1.
int OpenFileInCheckedFolder(int folderFd, const char *name, bool truncate);

}  // namespace kz

#endif
