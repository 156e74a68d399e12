// The debug log front: configuration, start and stop, lines without a
// writer, dumps, raw dump files, the banner and the library folder.
#include "DbgPrint.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>

#include "CDbgPrint.h"
#include "platform/KzCheckedFolder.h"

namespace kz {

std::atomic<uint32_t> gdwDebugLevel{0};
char CONFIG_FILE[256];
char szSavePath[256];
char szLogFile[256];
// Null means no writer: DbgPrintfImpl then appends to szLogFile itself, if that is set.
CDbgPrint *pDbg = nullptr;
uint8_t blDebugInitialized = 0;
char DriverPath[256];
bool gblDbgProcessorTimeStamp = false;

namespace {

// The save folder, checked and held open from the start of the log to its
// stop; every log and dump file is created relative to it. -1: none.
std::atomic<int> gSaveFolderFd{-1};

// Save folders replaced while the log ran (SetDbgInf): a writer may still
// use one, so they are closed at the log's stop (beyond kRetiredMax
// replacements, the oldest goes first).
constexpr size_t kRetiredMax = 64;
// Guards the array and its count; the current folder is an atomic of its own.
std::mutex gRetiredMutex;
int gRetiredFolders[kRetiredMax];
size_t gRetiredCount = 0;

// Takes over fd and retires the folder it replaces, if there was one. The exchange hands each old
// descriptor to one caller only, so none is retired twice.
void ReplaceSaveFolder(int fd) {
  const int old = gSaveFolderFd.exchange(fd);
  if (old < 0) return;
  std::lock_guard<std::mutex> lock(gRetiredMutex);
  if (gRetiredCount == kRetiredMax) {
    close(gRetiredFolders[0]);
    // Closes up the array so that slot 0 is again the oldest: the 65th retired folder pushes out
    // the first.
    memmove(gRetiredFolders, gRetiredFolders + 1, sizeof gRetiredFolders - sizeof gRetiredFolders[0]);
    --gRetiredCount;
  }
  gRetiredFolders[gRetiredCount++] = old;
}

constexpr size_t kConfLineMax = 1023;
constexpr size_t kTokenMax = 255;

// Root or the effective user must own it, and neither group nor others may write: mode 0644
// passes, 0664 does not.
bool TrustedOwnerAndMode(const struct stat &st) {
  if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// An absolute path without ".." components.
bool PlainAbsolutePath(const char *path) {
  // Only a component of exactly two dots is refused: "/a/../b" fails, "/a/..b" passes. Repeated
  // slashes are skipped. The path must not be null.
  if (path[0] != '/') return false;
  for (const char *p = path; *p;) {
    while (*p == '/') ++p;
    const char *e = p;
    while (*e && *e != '/') ++e;
    if (e - p == 2 && p[0] == '.' && p[1] == '.') return false;
    p = e;
  }
  return true;
}

// Callers tell the two failures apart: InitializeDbg turns the log off for Unsafe but carries on
// with its defaults for Missing.
enum class ConfOpen { Missing, Unsafe, Ok };

// Opens a configuration file when it and its folder pass the trust test.
ConfOpen OpenConfFile(const char *path, FILE **out) {
  *out = nullptr;
  if (!path || path[0] == 0) return ConfOpen::Missing;
  char folder[256];
  // A path that would be cut is refused, as the cut one could name another file.
  if (snprintf(folder, sizeof folder, "%s", path) >= int(sizeof folder)) return ConfOpen::Unsafe;
  char *slash = strrchr(folder, '/');
  if (!slash || slash[1] == 0) return ConfOpen::Unsafe;
  // The same offset in the uncut copy: for "/etc/x.conf" the slash is at 4 and the name starts at
  // 5. It must point into path, since folder is cut at the slash below.
  const char *name = path + (slash - folder) + 1;
  // For a file directly in the root the slash itself is the folder and has to stay.
  if (slash == folder)
    folder[1] = 0;
  else
    *slash = 0;
  int dfd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return errno == ENOENT ? ConfOpen::Missing : ConfOpen::Unsafe;
  struct stat st;
  // Tests the open descriptor, not the path, so the folder checked is the one the file is then
  // opened in.
  if (fstat(dfd, &st) != 0 || !TrustedOwnerAndMode(st)) {
    close(dfd);
    return ConfOpen::Unsafe;
  }
  // O_NONBLOCK keeps the open from waiting when the name is a FIFO; the regular-file test below
  // then refuses it.
  int fd = openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // Saved because close may change errno.
  int err = errno;
  close(dfd);
  if (fd < 0) return err == ENOENT ? ConfOpen::Missing : ConfOpen::Unsafe;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !TrustedOwnerAndMode(st)) {
    close(fd);
    return ConfOpen::Unsafe;
  }
  // From here the stream owns fd, and fclose closes both.
  FILE *f = fdopen(fd, "r");
  if (!f) {
    close(fd);
    return ConfOpen::Missing;
  }
  *out = f;
  return ConfOpen::Ok;
}

// Next line of at most kConfLineMax characters into line (kConfLineMax + 1
// bytes); longer lines are skipped whole. False at the end of the file.
bool ReadConfLine(FILE *f, char *line) {
  // One pass for each line of the file: 1023 characters are returned, 1024 are read to their end
  // and skipped, so the tail of a long line is never taken for a line of its own.
  for (;;) {
    size_t n = 0;
    bool tooLong = false;
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n') {
      if (n < kConfLineMax)
        line[n++] = char(c);
      else
        tooLong = true;
    }
    // A last line without a line feed still counts; only an end with nothing read stops here.
    if (c == EOF && n == 0 && !tooLong) return false;
    line[n] = 0;
    if (!tooLong) return true;
    if (c == EOF) return false;
  }
}

// The first two white-space separated tokens of a line; a token longer
// than kTokenMax characters makes the line unusable.
bool SplitConfLine(const char *line, char *key, char *value) {
  // "DebugLevel  3 extra" gives "DebugLevel" and "3", the rest being ignored. A blank line or a
  // key without a value returns false, and the outputs may then be partly written.
  const char *p = line;
  char *outs[2] = {key, value};
  for (char *out : outs) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    size_t n = 0;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\v' && *p != '\f') {
      if (n == kTokenMax) return false;
      out[n++] = *p++;
    }
    out[n] = 0;
    if (n == 0) return false;
  }
  return true;
}

// Calls visit for each usable line until it returns false. Ok means the file was opened, even if
// no line was usable. The strings last only for the call, so a visitor has to copy what it keeps.
template <typename F>
ConfOpen ForEachConfFileEntry(const char *path, F &&visit) {
  FILE *f;
  ConfOpen r = OpenConfFile(path, &f);
  if (r != ConfOpen::Ok) return r;
  char line[kConfLineMax + 1], key[kTokenMax + 1], value[kTokenMax + 1];
  while (ReadConfLine(f, line)) {
    if (SplitConfLine(line, key, value) && !visit(key, value)) break;
  }
  fclose(f);
  return ConfOpen::Ok;
}

template <typename F>
ConfOpen ForEachConfEntry(F &&visit) {
  return ForEachConfFileEntry(CONFIG_FILE, visit);
}

// Text without leading digits gives 0, so "DebugLevel off" turns the log off; "3x" gives 3.
unsigned long DecimalValue(const char *s) { return strtoul(s, nullptr, 10); }

// A write may take only part of the data, so it loops, and repeats a call that a signal
// interrupted. Any other error drops the rest without a report.
void WriteAll(int fd, const void *data, size_t length) {
  const char *p = static_cast<const char *>(data);
  while (length > 0) {
    ssize_t w = write(fd, p, length);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    length -= size_t(w);
  }
}

}  // namespace

// The name of a file of the save folder: path is szSavePath followed by one
// component; null for any other path.
const char *NameInSaveFolder(const char *path) {
  // Relies on the slash that ends szSavePath; without it a sibling folder with the same beginning
  // would match. With "/tmp/kz/", the path "/tmp/kz/a.bin" gives "a.bin" and "/tmp/kz/sub/a.bin"
  // gives null.
  size_t n = strlen(szSavePath);
  if (n == 0 || strncmp(path, szSavePath, n) != 0) return nullptr;
  const char *name = path + n;
  return name[0] && !strchr(name, '/') ? name : nullptr;
}

int OpenDebugFile(const char *path, bool create) {
  if (!path || !path[0]) return -1;
  const char *name = NameInSaveFolder(path);
  int folder = gSaveFolderFd.load();
  if (name && folder >= 0) return OpenFileInCheckedFolder(folder, name, create);
  // Any other file: its folder is checked now, and the file opened in it.
  const char *slash = strrchr(path, '/');
  if (!slash || !slash[1]) return -1;
  char dir[256];
  // Keeps the slash, so a file in the root gets the folder "/" and not an empty one.
  if (snprintf(dir, sizeof dir, "%.*s", int(slash - path) + 1, path) >= int(sizeof dir)) return -1;
  folder = OpenCheckedFolder(dir, false);
  if (folder < 0) return -1;
  int fd = OpenFileInCheckedFolder(folder, slash + 1, create);
  close(folder);
  return fd;
}

bool AppendDebugFile(const char *path, const void *data, size_t length) {
  int fd = OpenDebugFile(path, false);
  if (fd < 0) return false;
  WriteAll(fd, data, length);
  close(fd);
  return true;
}

bool AppendDebugFileAt(int folderFd, const char *name, const void *data, size_t length) {
  int fd = OpenFileInCheckedFolder(folderFd, name, false);
  if (fd < 0) return false;
  WriteAll(fd, data, length);
  close(fd);
  return true;
}

// The visitor's result is lastWins, so the search either ends at the first match or goes on and
// overwrites: for a key given as 1 and then 2 it yields 1 or 2. A value that does not fit with its
// zero is not copied, and without a match value stays as it was.
bool ReadDebugConfValue(const char *key, char *value, size_t size, bool lastWins) {
  if (!key || !value || size == 0) return false;
  bool found = false;
  ForEachConfEntry([&](const char *k, const char *v) {
    if (strcmp(k, key) != 0) return true;
    size_t n = strlen(v);
    if (n < size) {
      memcpy(value, v, n + 1);
      found = true;
    }
    return lastWins;
  });
  return found;
}

// The function-pointer form of the walk, with context handed through unchanged. visit returns
// false to stop early, which still gives KZ_CONF_OK.
int VisitConfFile(const char *path, bool (*visit)(void *context, const char *key, const char *value),
                  void *context) {
  if (!visit) return KZ_CONF_MISSING;
  ConfOpen r = ForEachConfFileEntry(path, [&](const char *k, const char *v) { return visit(context, k, v); });
  return r == ConfOpen::Ok ? KZ_CONF_OK : r == ConfOpen::Unsafe ? KZ_CONF_UNSAFE : KZ_CONF_MISSING;
}

// Follows the same matching and length rules as ReadDebugConfValue, for a file the caller names.
bool ReadConfFileValue(const char *path, const char *key, char *value, size_t size, bool lastWins) {
  if (!key || !value || size == 0) return false;
  bool found = false;
  ForEachConfFileEntry(path, [&](const char *k, const char *v) {
    if (strcmp(k, key) != 0) return true;
    size_t n = strlen(v);
    if (n < size) {
      memcpy(value, v, n + 1);
      found = true;
    }
    return lastWins;
  });
  return found;
}

// Only a test: it opens the folder the way InitializeDbg does and closes it again, leaving the
// current save folder alone.
bool CheckSaveFolder(const char *folder) {
  int dfd = folder && PlainAbsolutePath(folder) ? OpenCheckedFolder(folder, true) : -1;
  if (dfd < 0) return false;
  close(dfd);
  return true;
}

// Digits only: a sign, a space or trailing text fails, and value is then left unchanged.
bool ParseDecimalNumber(const char *text, unsigned long *value) {
  if (!text || !value || text[0] < '0' || text[0] > '9') return false;
  unsigned long v = 0;
  for (const char *p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    unsigned d = unsigned(*p - '0');
    // Tests before multiplying, as the product could wrap. With 64 bits, 1844674407370955161 may
    // still take a 5, which gives the largest value, but not a 6.
    if (v > (~0ul - d) / 10) return false;
    v = v * 10 + d;
  }
  *value = v;
  return true;
}

// More lenient than ParseDecimalNumber: strtol takes a sign and stops at the first other
// character, so "12ab" gives 12 and plain text gives 0.
bool ReadDebugConfNumber(const char *key, long *value, bool lastWins) {
  char text[kTokenMax + 1];
  if (!value || !ReadDebugConfValue(key, text, sizeof text, lastWins)) return false;
  *value = strtol(text, nullptr, 10);
  return true;
}

// Works byte by byte: "a/b c" becomes "a_b_c", and a two-byte UTF-8 letter becomes two
// underscores. Text is cut to outSize - 1 characters, and null gives an empty string.
void SanitizeFileNameText(const char *text, char *out, size_t outSize) {
  if (!out || outSize == 0) return;
  size_t n = 0;
  for (const char *p = text ? text : ""; *p && n + 1 < outSize; ++p) {
    char c = *p;
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-';
    out[n++] = ok ? c : '_';
  }
  out[n] = 0;
}

// The save folder comes from the built-in default, then saveFolder, then the SavePath entry, each
// overriding the one before. Any problem with the path sets the level to 0 instead of reporting an
// error. Further calls do nothing until TerminateDbg.
void InitializeDbg(const char *saveFolder) {
  if (blDebugInitialized) return;
  snprintf(szSavePath, sizeof szSavePath, "%s/", KZ_DEBUG_CONF_FOLDER);
  if (saveFolder && saveFolder[0]) snprintf(szSavePath, sizeof szSavePath, "%s/", saveFolder);
  unsigned long buffered = 1;
  bool pathTooLong = false;
  ConfOpen conf = ForEachConfEntry([&](const char *key, const char *value) {
    if (strcmp(key, "DebugLevel") == 0) {
      gdwDebugLevel = uint32_t(DecimalValue(value));
    } else if (strcmp(key, "SavePath") == 0) {
      // At most 254 characters pass, which leaves room for the closing slash and the zero. The
      // flag is kept because the copy below cuts the text silently.
      if (strlen(value) >= sizeof szSavePath - 1) pathTooLong = true;
      snprintf(szSavePath, sizeof szSavePath, "%s", value);
    } else if (strcmp(key, "BufferedLog") == 0) {
      buffered = DecimalValue(value);
    }
    return true;
  });
  // Discards a level set before this call as well.
  if (conf == ConfOpen::Unsafe) gdwDebugLevel = 0;

  size_t n = strlen(szSavePath);
  if (n == 0 || szSavePath[n - 1] != '/') {
    if (n + 1 < sizeof szSavePath) {
      szSavePath[n++] = '/';
      szSavePath[n] = 0;
    } else {
      pathTooLong = true;
    }
  }
  if (pathTooLong ||
      snprintf(szLogFile, sizeof szLogFile, "%s%s", szSavePath, KZ_LOG_FILE_NAME) >= int(sizeof szLogFile))
    gdwDebugLevel = 0;

  // The save folder: absolute, no "..", every folder from the root down
  // checked; held open from here on.
  if (gdwDebugLevel != 0) {
    int dfd = PlainAbsolutePath(szSavePath) ? OpenCheckedFolder(szSavePath, true) : -1;
    if (dfd < 0)
      gdwDebugLevel = 0;
    else
      ReplaceSaveFolder(dfd);
  }
  // An empty name tells DbgPrintfImpl that there is no file to append to.
  if (gdwDebugLevel == 0) szLogFile[0] = 0;

  if (gdwDebugLevel != 0) {
    uint32_t flags = KZ_DBG_TIMESTAMP | KZ_DBG_THREAD_PREFIX | (buffered ? uint32_t(KZ_DBG_BUFFERED) : 0u) |
                     (gblDbgProcessorTimeStamp ? uint32_t(KZ_DBG_CPU_STAMP) : 0u);
    // The constructor throws when memory or the thread is missing. The log then goes on without a
    // writer, as the level and szLogFile stay set.
    try {
      pDbg = new CDbgPrint(szLogFile, flags, gdwDebugLevel, gSaveFolderFd.load());
    } catch (...) {
      pDbg = nullptr;
    }
  }
  // Comes after the writer is in place, so the banner goes through it and opens the log.
  DumpSystemEnvironmentToLog();
  blDebugInitialized = 1;
}

// The pointer is cleared first so that new lines no longer find the writer; deleting it then
// writes out the ring. A thread that fetched the pointer earlier must be done by now. Level and
// paths stay set, so later lines are appended directly, with the folder checked anew each time.
void TerminateDbg() {
  CDbgPrint *p = pDbg;
  pDbg = nullptr;
  delete p;
  int folder = gSaveFolderFd.exchange(-1);
  if (folder >= 0) close(folder);
  {
    std::lock_guard<std::mutex> lock(gRetiredMutex);
    for (size_t i = 0; i < gRetiredCount; ++i) close(gRetiredFolders[i]);
    gRetiredCount = 0;
  }
  blDebugInitialized = 0;
}

// Sets level and folder together, and only after every check, so a refused call leaves the old
// settings in place. A running writer keeps the folder and file it was built with; dumps and
// directly appended lines go to the new folder.
bool SetDbgInf(uint32_t level, const char *path) {
  if (!path || !path[0]) return false;
  std::string folder(path);
  if (folder.back() != '/') folder += '/';
  if (folder.size() >= sizeof szSavePath || folder.size() + strlen(KZ_LOG_FILE_NAME) >= sizeof szLogFile)
    return false;
  if (!PlainAbsolutePath(folder.c_str())) return false;
  // One level at a time, each made (0700) inside its checked parent and
  // checked itself before the next.
  int fd = -1;
  // For "/a/b/" the loop opens "/a" at i = 2 and "/a/b" at i = 4; a doubled slash adds no level.
  // Each descriptor is closed when the next level comes, so the last folder is the one left open.
  for (size_t i = 1; i < folder.size(); ++i) {
    if (folder[i] != '/' || folder[i - 1] == '/') continue;
    if (fd >= 0) close(fd);
    fd = OpenCheckedFolder(folder.substr(0, i).c_str(), true);
    if (fd < 0) return false;
  }
  if (fd < 0) return false;  // the root itself
  gdwDebugLevel = level;
  const std::string log = folder + KZ_LOG_FILE_NAME;
  memcpy(szSavePath, folder.c_str(), folder.size() + 1);
  memcpy(szLogFile, log.c_str(), log.size() + 1);
  // Hands fd over, so it must not be closed here.
  ReplaceSaveFolder(fd);
  return true;
}

int DbgPrintfImpl(unsigned level, const char *format, ...) {
  if (gdwDebugLevel == 0 || level > gdwDebugLevel || !format) return 0;
  va_list ap;
  va_start(ap, format);
  int n = 0;
  if (CDbgPrint *p = pDbg) {
    n = p->ThreadvPrintf(GetCurrentKzThreadId(), level, format, ap);
  } else if (szLogFile[0]) {
    // No writer: the bare message and a line feed, appended directly.
    char line[KZ_DBG_LINE_MAX];
    int m = vsnprintf(line, sizeof line - 1, format, ap);
    if (m < 0) m = 0;
    // At most 254 characters are kept, so the line feed and the zero take bytes 254 and 255.
    if (size_t(m) > sizeof line - 2) m = int(sizeof line - 2);
    line[m++] = '\n';
    line[m] = 0;
    if (AppendDebugFile(szLogFile, line, size_t(m))) n = m;
  }
  va_end(ap);
  return n;
}

// Prints 16 bytes a line, each line starting with its offset: 20 bytes give "0000 : " with 16
// values and "0010 : " with 4. A length of 0 prints nothing.
void DbgDump(unsigned level, const void *data, unsigned length) {
  if (gdwDebugLevel == 0 || level > gdwDebugLevel || !data) return;
  const uint8_t *b = static_cast<const uint8_t *>(data);
  for (unsigned off = 0; off < length; off += 16) {
    // Seven characters of offset and 48 of values, with 16 to spare for the zero and for offsets
    // of more than four digits.
    char line[7 + 16 * 3 + 16];
    int pos = snprintf(line, sizeof line, "%04x : ", off);
    if (pos < 0 || size_t(pos) >= sizeof line) pos = 0;
    for (unsigned i = off; i < length && i < off + 16; ++i)
      pos += snprintf(line + pos, sizeof line - size_t(pos), "%02x ", b[i]);
    DbgPrintf(level, "%s", line);
  }
}

// Columns belong to the writer, so they are lost when it is deleted and threads have to register
// again with the next one.
bool DbgNewThread(uint64_t threadId) { return pDbg ? pDbg->NewThreadColumn(threadId) : false; }
bool DbgDelThread(uint64_t threadId) { return pDbg ? pDbg->DeleteThreadColumn(threadId) : false; }

// Bit 0x100 puts the save folder in front of path, and a low byte of 1 starts the file afresh
// where any other value appends. Creating with length 0 deletes instead, so 0x101 with no data
// removes a file of the save folder.
void DebugSaveFileBin(const char *path, const void *data, unsigned length, unsigned mode) {
  if (!path) return;
  char full[512];
  if (mode & 0x100) {
    if (snprintf(full, sizeof full, "%s%s", szSavePath, path) >= int(sizeof full)) return;
    path = full;
  }
  bool create = (mode & 0xFF) == 1;
  if (create && length == 0) {
    // Removes a link itself, never its target, and only in the save folder.
    const char *name = NameInSaveFolder(path);
    int folder = gSaveFolderFd.load();
    if (name && folder >= 0) unlinkat(folder, name, 0);
    return;
  }
  int fd = OpenDebugFile(path, create);
  if (fd < 0) return;
  if (data && length) WriteAll(fd, data, length);
  close(fd);
}

void DeleteDebugRawFile(const char *name) {
  if (!name || !name[0]) return;
  DebugSaveFileBin(name, nullptr, 0, 0x101);
}

void AppendDebugRawFile(const char *name, const unsigned char *data, unsigned length) {
  if (!name || !name[0]) return;
  DebugSaveFileBin(name, data, length, 0x100);
}

const char *GetDriverPath() { return DriverPath; }

// Finds the library's own folder by looking for the executable mapping that holds this function's
// address. Returns the length with the closing slash, 8 for "/opt/kz/", or 0 when nothing was
// found.
unsigned GetLLDFilePathLinux(char *buffer, unsigned length) {
  FILE *f = fopen("/proc/self/maps", "re");
  if (!f) return 0;
  const unsigned long self = reinterpret_cast<unsigned long>(&GetLLDFilePathLinux);
  char line[1024];
  char folder[1024];
  size_t folderLen = 0;
  bool found = false;
  while (fgets(line, sizeof line, f)) {
    if (!strstr(line, " r-xp ")) continue;
    const char *slash = strchr(line, '/');
    if (!slash) continue;
    unsigned long lo, hi;
    // The upper end of a mapping is exclusive, hence the >= against hi.
    if (sscanf(line, "%lx-%lx ", &lo, &hi) != 2 || self < lo || self >= hi) continue;
    const char *last = strrchr(slash, '/');
    folderLen = size_t(last - slash) + 1;
    memcpy(folder, slash, folderLen);
    folder[folderLen] = 0;
    found = true;
    break;
  }
  fclose(f);
  if (!found) return 0;
  if (buffer && length) memset(buffer, 0, length);
  // A null buffer only asks for the length. One that is too small gets the first length bytes and
  // the full length is returned, so the caller can tell. A zero follows the text only if length is
  // larger than the result.
  if (!buffer || folderLen > length) {
    if (buffer) memcpy(buffer, folder, length);
    return unsigned(folderLen);
  }
  memcpy(buffer, folder, folderLen);
  return unsigned(folderLen);
}

void DumpSystemEnvironmentToLog() {
  if (gdwDebugLevel == 0) return;
  DbgPrintf(1, "============Debug Start============");
  time_t now = time(nullptr);
  struct tm lt;
  localtime_r(&now, &lt);
  DbgPrintf(1, "Date: %d/%d/%d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
            lt.tm_min, lt.tm_sec);
  DbgPrintf(1, "Process ID: %x", GetCurrentKzProcessId());
  struct utsname u;
  // A failed uname leaves the structure unset, so both strings are emptied before they are
  // printed.
  if (uname(&u) != 0) {
    u.sysname[0] = 0;
    u.release[0] = 0;
  }
  DbgPrintf(1, "%s: Version %s", u.sysname, u.release);
  char path[260];
  GetLLDFilePathLinux(path, sizeof path);
  path[sizeof path - 1] = 0;
  DbgPrintf(1, "Driver LLD path (%s) version = %s.%s", path, __DATE__, __TIME__);
}

}  // namespace kz
