// Allocators, accounting, log and dumps of the imaging library.
#include "JPGMemory.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "Interface.h"
#include "platform/KzCheckedFolder.h"

namespace pictova {

namespace {

// Serves memory along two paths, an internal one on the C heap and a public one that switches to
// caller-supplied hooks, and can keep a list of live blocks with running totals. It also writes
// log and dump files into one debug folder and finds the folder this code was loaded from. One
// atomic level word steers accounting, stamps, dumps and verbosity. Accounting may log while it
// holds g_usageLock, and logging takes g_logLock and then g_pathLock, so locks are taken in that
// order and log code must not call back into accounting.
const char kUnit[] = "./JPGMemory";
const char kDefaultLogName[] = "PVJPGDebugLog.Log";
const char kVersionRecord[] = "1, 2, 230, 0";
constexpr size_t kMaxLogNames = 50;
constexpr size_t kMaxLogNameLength = 49;
constexpr off_t kLogSizeLimit = 0x4000000;  // 64 MiB

// ---- debug settings ----------------------------------------------------------
std::atomic<uint32_t> g_debugLevel{0};
std::mutex g_pathLock;
char g_debugPath[256] = "";

// ---- allocator hooks -----------------------------------------------------------
std::atomic<PVAllocFunction> g_allocHook{nullptr};
std::atomic<PVFreeFunction> g_freeHook{nullptr};
std::atomic<PVReallocFunction> g_reallocHook{nullptr};
std::atomic<PVGlobalSizeFunction> g_sizeHook{nullptr};

// With one to three hooks installed AnyHook is true and AllHooks false. AllocateMemory then
// returns null and FreeMemoryPublic does nothing, rather than mixing the C heap with the caller's
// allocator.
bool AnyHook() {
  return g_allocHook.load() || g_freeHook.load() || g_reallocHook.load() || g_sizeHook.load();
}
bool AllHooks() {
  return g_allocHook.load() && g_freeHook.load() && g_reallocHook.load() && g_sizeHook.load();
}

// ---- accounting ----------------------------------------------------------------
struct MemoryUsageRecord {
  void *pPtr;
  // Largest size seen for the block plus kAccountRecordSize; it grows with the block but does not
  // shrink when a smaller size is asked for.
  uint64_t unSize;
  int nIsForInternal;
  MemoryUsageRecord *pNext;
};
std::mutex g_usageLock;  // serialises every accounting function
MemoryUsageRecord *g_usageFirst = nullptr;
uint64_t g_usage = 0, g_usageInternal = 0, g_usageMax = 0, g_usageInternalMax = 0;

bool Accounting() { return (g_debugLevel.load() & kDebugAccounting) != 0; }

// ---- log name table --------------------------------------------------------------
std::mutex g_logLock;  // the name table, its counts and the file writes
char g_nameList[kMaxLogNames][kMaxLogNameLength + 1];
int32_t g_nameListCount[kMaxLogNames];
size_t g_nameCount = 0;
size_t g_nameLast = 0;

// ---- line reader and folder cache ---------------------------------------------------
char *g_lineDataEnd = nullptr;
std::mutex g_folderLock;
char g_folderCache[320] = "";
size_t g_folderCacheLength = 0;

// The debug folder, checked from the root down and held open (guarded by
// g_pathLock): every log and dump file is created relative to it, so a
// folder replaced after the check redirects nothing. -1: not checked yet.
int g_folderFd = -1;

// Checks the debug folder and holds it; with g_pathLock held.
void HoldDebugFolderLocked(bool create) {
  if (g_folderFd >= 0) close(g_folderFd);
  g_folderFd = kz::OpenCheckedFolder(g_debugPath[0] ? g_debugPath : ".", create);
}

// Opens name inside the checked debug folder: no symbolic link, mode 0600,
// a regular file owned by this user.
int OpenInDebugFolder(const char *name, int flags) {
  if (!name || !name[0] || strchr(name, '/')) return -1;
  std::lock_guard<std::mutex> lock(g_pathLock);
  // The joined path must stay below 256 characters.
  if (strlen(g_debugPath) + 1 + strlen(name) >= 256) return -1;
  // Passes false, so a missing folder is not created here; only SetFixedFolder asks for that.
  if (g_folderFd < 0) HoldDebugFolderLocked(false);
  if (g_folderFd < 0) return -1;
  // Only O_TRUNC is looked at in flags; the O_APPEND passed by MDBG comes down to "do not
  // truncate".
  return kz::OpenFileInCheckedFolder(g_folderFd, name, (flags & O_TRUNC) != 0);
}

// write may take fewer bytes than offered, so the loop moves on by what was taken. An interrupted
// call is repeated; after another error the rest is dropped without telling the caller.
void WriteAll(int fd, const char *data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
}

void WriteText(int fd, const char *text) { WriteAll(fd, text, strlen(text)); }

uint64_t MonotonicMilliseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

}  // namespace

// ---- allocators -------------------------------------------------------------
void *AllocateMemoryInternal(void *old, size_t size, uint32_t flags) {
  if (size > kMaxAllocation) return nullptr;
  void *result;
  if (old) {
    // The usable size can exceed the size once requested: on 64-bit glibc a 20-byte block has 24
    // usable bytes, so growing it to 24 keeps it in place. A smaller request never shrinks the
    // block.
    if (malloc_usable_size(old) >= size) {
      result = old;
    } else {
      // When realloc fails the old block stays valid, still belongs to the caller and keeps its
      // accounting record.
      result = realloc(old, size ? size : 1);
      if (!result) return nullptr;
    }
    // Clears the whole block, including what it held before; kAllocZero is not a way to zero only
    // the added part.
    if (flags & kAllocZero) memset(result, 0, size);
  } else {
    // Zero is raised to 1 because malloc(0) and calloc may return null for no bytes, and null has
    // to mean failure here.
    result = (flags & kAllocZero) ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
    if (!result) return nullptr;
  }
  // old may already have been freed by realloc; it serves only as a key to find the record and is
  // not dereferenced.
  if (Accounting()) MemoryUsage_Add(old, result, size, 1);
  return result;
}

void *AllocateMemory(void *old, size_t size, uint32_t flags) {
  if (size > kMaxAllocation) return nullptr;
  if (!AnyHook()) {
    void *result;
    if (old) {
      if (malloc_usable_size(old) >= size) {
        result = old;
      } else {
        result = realloc(old, size ? size : 1);
        if (!result) return nullptr;
      }
      if (flags & kAllocZero) memset(result, 0, size);
    } else {
      result = (flags & kAllocZero) ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
      if (!result) return nullptr;
    }
    if (Accounting()) MemoryUsage_Add(old, result, size, 0);
    return result;
  }
  if (!AllHooks()) return nullptr;
  void *result;
  if (!old) {
    PV_MDBG(kUnit, 0x80000005, "Allocate buffer with external user provided functions.");
    // Hooks receive the size as given, so a request for 0 bytes is not raised to 1, and a null
    // result counts as failure.
    result = g_allocHook.load()(size);
  } else if (g_sizeHook.load()(old) < size) {
    PV_MDBG(kUnit, 0x80000005, "Re-allocate buffer with external user provided functions.");
    result = g_reallocHook.load()(old, size);
  } else {
    result = old;
  }
  if (!result) return nullptr;
  if (flags & kAllocZero) memset(result, 0, size);
  if (Accounting()) MemoryUsage_Add(old, result, size, 0);
  return result;
}

void FreeMemoryInternal(void *block) {
  if (!block) return;
  // The record goes before the block is freed. Afterwards another thread could be given the same
  // address, and its new record would be removed instead.
  if (Accounting()) MemoryUsage_Sub(block);
  free(block);
}

// Counterpart of AllocateMemory: its blocks must come back here, since they may belong to the
// hooks. The hook set must be the one that was in force at allocation.
void FreeMemoryPublic(void *block) {
  if (!AnyHook()) {
    FreeMemoryInternal(block);
    return;
  }
  if (!AllHooks() || !block) return;
  if (Accounting()) MemoryUsage_Sub(block);
  PV_MDBG(kUnit, 0x80000005, "Free buffer with external user provided functions.");
  g_freeHook.load()(block);
}

void *jpgAllocateRetry(void *old, size_t size) { return AllocateMemoryInternal(old, size, 0); }
void *jpgAllocateRetryExt(void *old, size_t size) { return AllocateMemory(old, size, 0); }

int SetAllocFunctions(PVAllocFunction alloc, PVFreeFunction release, PVReallocFunction reallocFn,
                      PVGlobalSizeFunction size) {
  // Calling at the wrong time is only logged; the hooks are replaced all the same. They are four
  // separate stores, so no allocation may run meanwhile. Passing four nulls goes back to the C
  // heap, yet returns 0.
  if (GetInitializeStatus() > 0)
    PV_MDBG(kUnit, 0x80000001, "Warning!!Should be called before InitializeLib() and after TerminateLib().");
  g_allocHook = alloc;
  g_freeHook = release;
  g_reallocHook = reallocFn;
  g_sizeHook = size;
  return (alloc && release && reallocFn && size) ? 1 : 0;
}

// ---- accounting -------------------------------------------------------------
void MemoryUsage_Initialize() {}

void MemoryUsage_Add(void *old, void *newBlock, size_t size, int internal) {
  std::lock_guard<std::mutex> lock(g_usageLock);
  MemoryUsageRecord *rec = nullptr;
  if (old) {
    for (MemoryUsageRecord *r = g_usageFirst; r; r = r->pNext)
      if (r->pPtr == old) {
        rec = r;
        break;
      }
  }
  if (!rec) {
    rec = static_cast<MemoryUsageRecord *>(calloc(1, sizeof(MemoryUsageRecord)));
    if (!rec) {
      // Only this block's accounting is lost.
      PV_MDBG(kUnit, 0x80000001, "Warning!!Memory allocation failed on MemoryUsage.");
      return;
    }
    // Appending at the tail keeps the list in the order the records were created, at the cost of
    // walking it for each new record.
    MemoryUsageRecord **tail = &g_usageFirst;
    while (*tail) tail = &(*tail)->pNext;
    *tail = rec;
  }
  // Growing from 100 to 300 bytes adds 200 to the record and the totals. Asking for 50 afterwards
  // adds 0, and the record stays at 300 plus kAccountRecordSize, matching a block that is reused
  // at its old size.
  uint64_t wanted = uint64_t(size) + kAccountRecordSize;
  uint64_t increase = wanted > rec->unSize ? wanted - rec->unSize : 0;
  rec->pPtr = newBlock;
  rec->unSize += increase;
  rec->nIsForInternal = internal;
  g_usage += increase;
  if (internal) g_usageInternal += increase;
  if (g_usage > g_usageMax) g_usageMax = g_usage;
  if (g_usageInternal > g_usageInternalMax) g_usageInternalMax = g_usageInternal;
}

void MemoryUsage_Sub(void *block) {
  std::lock_guard<std::mutex> lock(g_usageLock);
  // Walking the links instead of the records lets the first one be removed like the others. A
  // block without a record, such as one allocated while accounting was off, changes nothing.
  for (MemoryUsageRecord **link = &g_usageFirst; *link; link = &(*link)->pNext) {
    MemoryUsageRecord *r = *link;
    if (r->pPtr != block) continue;
    g_usage = g_usage > r->unSize ? g_usage - r->unSize : 0;
    if (r->nIsForInternal) g_usageInternal = g_usageInternal > r->unSize ? g_usageInternal - r->unSize : 0;
    *link = r->pNext;
    free(r);
    return;
  }
}

uint64_t MemoryUsage_Current() {
  std::lock_guard<std::mutex> lock(g_usageLock);
  return g_usage;
}
uint64_t MemoryUsageInternal_Current() {
  std::lock_guard<std::mutex> lock(g_usageLock);
  return g_usageInternal;
}
uint64_t MemoryUsage_Max() {
  std::lock_guard<std::mutex> lock(g_usageLock);
  return g_usageMax;
}
uint64_t MemoryUsageInternal_Max() {
  std::lock_guard<std::mutex> lock(g_usageLock);
  return g_usageInternalMax;
}

void MemoryUsage_CurrentList() {
  std::lock_guard<std::mutex> lock(g_usageLock);
  for (MemoryUsageRecord *r = g_usageFirst; r; r = r->pNext)
    if (r->pPtr)
      PV_MDBG(kUnit, 0x80000001, "In: MemoryUsage->pPtr=0x%p, MemoryUsage->unSize=%u, MemoryUsage->nIsForInternal=%d",
              r->pPtr, static_cast<unsigned>(r->unSize), r->nIsForInternal);
}

void MemoryUsage_Reset() {
  std::lock_guard<std::mutex> lock(g_usageLock);
  // Frees the records, not the blocks they describe. Blocks still alive are unknown afterwards,
  // and MemoryUsage_Sub ignores them when they are freed.
  while (g_usageFirst) {
    MemoryUsageRecord *next = g_usageFirst->pNext;
    free(g_usageFirst);
    g_usageFirst = next;
  }
  g_usage = g_usageInternal = g_usageMax = g_usageInternalMax = 0;
}

int64_t MemoryAllocationTest(const void *buffer, uint64_t count, uint64_t size, int64_t *pStatus) {
  int64_t msg = 0, status = 0;
  uint32_t level = g_debugLevel.load() & kDebugLevelMask;
  // At level 5 or below no test runs and success is reported. Above 5 a 4096-byte trial allocation
  // is made; above 8 the last byte of the caller's buffer is read first, for 10 items of 4 bytes
  // the one at position 39.
  if (level > 5) {
    PV_MDBG(kUnit, 0x80000006, "In");
    if (buffer && count * size > 0) {
      uint64_t pos = count * size - 1;
      PV_MDBG(kUnit, 0x80000006, "In: Testing to read from pBuffer, pBuffer=%p, at position=%u", buffer,
              static_cast<unsigned>(pos));
      if (level > 8) {
        // Read only: the caller's buffer may be read-only or shared.
        volatile uint8_t probe = static_cast<const uint8_t *>(buffer)[pos];
        (void)probe;
        PV_MDBG(kUnit, 0x80000006, "In: Testing to write to pBuffer, pBuffer=%p, at position=%u", buffer,
                static_cast<unsigned>(pos));
      }
    }
    PV_MDBG(kUnit, 0x80000006, "In: Memory allocation testing...");
    void *p = AllocateMemoryInternal(nullptr, 4096, 0);
    if (!p) {
      PV_MDBG(kUnit, 0x80000001, ": Exception!!Critical issue!!Memory Test - Failed!!");
      msg = PVMSG_CODEC_EXCEPTION;
      status = PVSTATUS_SELF_TEST;
    }
    FreeMemoryInternal(p);
    PV_MDBG(kUnit, 0x80000006, "Out: Memory Test - Msg=%d, Status=%d", static_cast<int>(msg),
            static_cast<int>(status));
  }
  if (pStatus) *pStatus = status;
  return msg;
}

// ---- log ----------------------------------------------------------------------
bool LogWanted(uint32_t levelWord) {
  // A zero setting silences everything. If message and setting both carry kDebugStamp, the message
  // passes whatever its level; otherwise a message of level 3 passes at setting 5 but not at 1.
  uint32_t cfg = g_debugLevel.load();
  if (cfg == 0) return false;
  if ((levelWord & kDebugStamp) && (cfg & kDebugStamp)) return true;
  return (levelWord & kDebugLevelMask) <= (cfg & kDebugLevelMask);
}

void MDBG(uint32_t levelWord, const char *logName, const char *prefix, const char *format, ...) {
  if (!LogWanted(levelWord)) return;
  if (!logName || !logName[0]) logName = kDefaultLogName;
  // Refused rather than cut, since two long names with the same first 49 characters would share
  // one entry.
  if (strlen(logName) > kMaxLogNameLength) return;

  std::lock_guard<std::mutex> lock(g_logLock);
  // g_nameCount stands for "not found": if neither search replaces it, it is also the index of the
  // next free entry.
  size_t index = g_nameCount;
  bool appended = false;
  if (g_nameLast < g_nameCount && strcmp(g_nameList[g_nameLast], logName) == 0) {
    index = g_nameLast;
  } else {
    for (size_t i = 0; i < g_nameCount; ++i)
      if (strcmp(g_nameList[i], logName) == 0) {
        index = i;
        break;
      }
  }
  if (index == g_nameCount) {
    // Names are not removed from the table, so once 50 are in it, messages for another name are
    // dropped.
    if (g_nameCount >= kMaxLogNames) return;
    snprintf(g_nameList[index], sizeof g_nameList[index], "%s", logName);
    g_nameListCount[index] = 0;
    ++g_nameCount;
    appended = true;
  }
  g_nameLast = index;

  // If opening fails for a new name, its count stays 0, so the first message that does get through
  // still writes the start heading.
  int fd = OpenInDebugFolder(logName, O_APPEND);
  if (fd < 0) return;
  // The size is checked at message counts 0, 65536, 131072 and so on, so a file can pass the limit
  // between checks. Emptying it sets the count to 0, which brings the start heading back below.
  if (appended || (g_nameListCount[index] & 0xFFFF) == 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > kLogSizeLimit) {
      g_nameListCount[index] = 0;
      if (ftruncate(fd, 0) != 0) {
        close(fd);
        return;
      }
      WriteText(fd, "Delete the previous log data.\n");
    }
    if (appended || g_nameListCount[index] == 0) {
      time_t now = time(nullptr);
      struct tm tmNow;
      char stamp[64] = "";
      // asctime_r ends its text with a newline, so the heading line adds none of its own.
      if (localtime_r(&now, &tmNow)) asctime_r(&tmNow, stamp);
      char line[96];
      snprintf(line, sizeof line, "\nStart time:\t%s", stamp);
      WriteText(fd, line);
    }
  }
  if ((levelWord & kDebugStamp) && format) {
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%11lu => ", static_cast<unsigned long>(MonotonicMilliseconds()));
    WriteText(fd, stamp);
  }
  if (prefix) WriteText(fd, prefix);
  if (format) {
    char small[1024];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    // vsnprintf returns the length without the terminating null, so up to 1023 characters fit.
    // Longer text is formatted again into a heap buffer, with a fresh va_start because the first
    // pass used up the argument list.
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
      WriteAll(fd, small, static_cast<size_t>(n));
    } else if (n > 0) {
      // Plain malloc on purpose: AllocateMemoryInternal could enter accounting, whose lock this
      // thread may already hold when accounting itself logs.
      char *big = static_cast<char *>(malloc(static_cast<size_t>(n) + 1));
      if (big) {
        va_start(ap, format);
        vsnprintf(big, static_cast<size_t>(n) + 1, format, ap);
        va_end(ap);
        WriteAll(fd, big, static_cast<size_t>(n));
        free(big);
      }
    }
  }
  close(fd);
  ++g_nameListCount[index];
}

void MDBG_RAWLv(uint32_t level, const void *data, size_t length, const char *name) {
  uint32_t cfg = g_debugLevel.load();
  if (cfg == 0 || !name || !name[0] || !data || length == 0) return;
  // A dump needs both the kDebugRawDump flag and a high enough level. O_TRUNC below makes a later
  // dump of the same name replace the earlier one.
  if (!(cfg & kDebugRawDump) || level > (cfg & kDebugLevelMask)) return;
  int fd = OpenInDebugFolder(name, O_TRUNC);
  if (fd < 0) return;
  WriteAll(fd, static_cast<const char *>(data), length);
  close(fd);
}

void MDBG_IMG(uint32_t, const void *, uint32_t, uint32_t, uint32_t, const char *) {}
void MGetTickCount() {}

// ---- debug settings -----------------------------------------------------------
uint32_t GetDebugLevel() { return g_debugLevel.load(); }
void SetDebugLevel(uint32_t level) { g_debugLevel = level; }

size_t GetDebugFolder(char *buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  std::lock_guard<std::mutex> lock(g_pathLock);
  // The text is cut to fit and the returned length is that of the copy: "/data/log" with size 5
  // gives "/dat" and 4.
  snprintf(buffer, size, "%s", g_debugPath);
  return strlen(buffer);
}

void SetFixedFolder(const char *folder) {
  std::lock_guard<std::mutex> lock(g_pathLock);
  // Null keeps the current path but still renews or drops the held folder below. The pointer
  // comparison avoids snprintf copying g_debugPath onto itself, which is undefined.
  if (folder && folder != g_debugPath) {
    // A folder that does not fit is refused rather than cut to a prefix.
    if (strlen(folder) > 255) return;
    snprintf(g_debugPath, sizeof g_debugPath, "%s", folder);
  }
  // Checked (and, holding scanned documents, made private to this user when
  // missing) while logging is on; otherwise at the first file written.
  if (g_debugLevel.load() != 0) {
    HoldDebugFolderLocked(g_debugPath[0] != 0);
  } else if (g_folderFd >= 0) {
    // Without this, the next file would still be created in the folder held for the previous path.
    close(g_folderFd);
    g_folderFd = -1;
  }
}

void DebugVarInitilize(uint32_t level, const char *folder) {
  // The level must be set first, because SetFixedFolder reads it to decide whether to open the
  // folder now.
  g_debugLevel = level;
  SetFixedFolder(folder);
}

// ---- version and folder -------------------------------------------------------
int64_t GetLibVersion(int64_t length, char *buffer) {
  if (!buffer || length <= 0) return 0;
  memset(buffer, 0, static_cast<size_t>(length));
  int64_t n = 0;
  for (const char *p = kVersionRecord; *p && n < length; ++p) {
    if (*p == ' ') continue;
    buffer[n++] = *p == ',' ? '.' : *p;
  }
  return n;
}

int PVGetLineFromAFileDescriptor(int fd, char *line, size_t lineSize, char *readBuffer, size_t readSize,
                                 char **cursor) {
  // One byte of the read buffer is kept for a terminating null, hence at least 2. Start with
  // *cursor null, then pass the same buffer and cursor each time, since unread data waits there.
  if (!line || lineSize == 0 || !readBuffer || readSize < 2 || !cursor) return -1;
  size_t n = 0;
  line[0] = 0;
  for (;;) {
    if (!*cursor || *cursor >= g_lineDataEnd) {
      ssize_t got;
      do {
        got = read(fd, readBuffer, readSize - 1);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) {
        *cursor = nullptr;
        line[n] = 0;
        // A last line without a newline is still returned with 0; the next call finds nothing more
        // and returns -1.
        return n > 0 ? 0 : -1;
      }
      readBuffer[got] = 0;
      *cursor = readBuffer;
      g_lineDataEnd = readBuffer + got;
    }
    while (*cursor < g_lineDataEnd) {
      char c = **cursor;
      if (c == '\n') {
        ++*cursor;
        line[n] = 0;
        return 0;
      }
      // An overlong line is handed out in pieces: with lineSize 4, "abcdef" and its newline give
      // "abc", then "def". The newline test comes first, so no empty line follows.
      if (n >= lineSize - 1) {
        line[n] = 0;
        return 0;
      }
      line[n++] = c;
      ++*cursor;
    }
  }
}

int64_t GetCurrentPath(int64_t length, char *buffer) {
  if (!buffer || length <= 0) return 0;
  buffer[0] = 0;
  std::lock_guard<std::mutex> lock(g_folderLock);
  if (g_folderCacheLength > 0) {
    // A folder that does not fit the buffer is no result (never a prefix).
    if (g_folderCacheLength + 1 > size_t(length)) return 0;
    memcpy(buffer, g_folderCache, g_folderCacheLength + 1);
    return static_cast<int64_t>(g_folderCacheLength);
  }
  char mapsName[64];
  snprintf(mapsName, sizeof mapsName, "/proc/%d/maps", static_cast<int>(getpid()));
  int fd = open(mapsName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // Static to keep 4 KiB off the stack; g_folderLock, held throughout, keeps other threads out of
  // them.
  static char line[2048], readBuffer[2048];
  char *cursor = nullptr;
  // The mapping that contains this function belongs to the file this code was loaded from, which
  // for a shared library is not the program's own file.
  uintptr_t self = reinterpret_cast<uintptr_t>(&GetCurrentPath);
  int64_t result = 0;
  bool found = false;
  while (PVGetLineFromAFileDescriptor(fd, line, sizeof line, readBuffer, sizeof readBuffer, &cursor) == 0) {
    if (found) continue;  // the rest of the map is read and ignored
    if (!strstr(line, " r-xp ") || !strchr(line, '/')) continue;
    unsigned long lo = 0, hi = 0;
    // The upper address of a mapping is exclusive, so self equal to hi belongs to another one.
    if (sscanf(line, "%lx-%lx", &lo, &hi) != 2 || self < lo || self >= hi) continue;
    found = true;
    char *last = strrchr(line, '/');
    // Cuts after the last slash, so "/opt/x/lib.so" yields "/opt/x/" with the slash kept.
    last[1] = 0;
    const char *folder = strchr(line, '/');
    size_t n = strlen(folder);
    // A folder that does not fit the buffer is no result (never a prefix).
    if (n + 1 > size_t(length)) continue;
    memset(buffer, 0, static_cast<size_t>(length));
    memcpy(buffer, folder, n);
    result = static_cast<int64_t>(n);
    // Only a folder that was delivered and fits the cache is kept; otherwise the next call reads
    // the map again.
    if (n < sizeof g_folderCache) {
      memcpy(g_folderCache, folder, n + 1);
      g_folderCacheLength = n;
    }
  }
  close(fd);
  return result;
}

}  // namespace pictova
