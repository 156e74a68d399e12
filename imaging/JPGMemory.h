// The imaging library's foundation: its two allocators and their release
// functions, the optional accounting of every block they hand out, the
// memory probe, the leveled file log with raw dumps, the debug level and
// folder, the version text and the lookup of the driver library's folder.
// Every other part of the imaging library allocates, releases and logs only
// through these functions.
#ifndef PICTOVA_JPGMEMORY_H
#define PICTOVA_JPGMEMORY_H

#include <stddef.h>
#include <stdint.h>

namespace pictova {

// Allocation flag: fill the block with zeros.
constexpr uint32_t kAllocZero = 0x40;

// Bits of the debug level word.
constexpr uint32_t kDebugLevelMask = 0x0FFFFFFF;  // bits 0-27: the level
constexpr uint32_t kDebugAccounting = 0x20000000; // memory accounting on
constexpr uint32_t kDebugRawDump = 0x40000000;    // raw dumps on
constexpr uint32_t kDebugStamp = 0x80000000;      // entry carries a time stamp

// Size of one accounting record; every accounted block counts its size plus
// this.
constexpr uint32_t kAccountRecordSize = 24;

// Largest block either allocator hands out. Sizes come from image geometry
// that callers and files provide; anything above this is refused.
constexpr size_t kMaxAllocation = size_t(1) << 32;

// ---- allocators -------------------------------------------------------------
// Public allocator: blocks handed to callers of the library (released with
// the exported FreeMemory). With an old block: reuse it when its usable size
// is at least size, else reallocate (on failure null; the old block stays
// valid). kAllocZero zeroes size bytes of the result.
void *AllocateMemory(void *old, size_t size, uint32_t flags);
// Internal allocator: always the system heap; same rules.
void *AllocateMemoryInternal(void *old, size_t size, uint32_t flags);
// Releases a block of the public allocator (the body of FreeMemory).
void FreeMemoryPublic(void *block);
// Releases a block of the internal allocator. Null does nothing.
void FreeMemoryInternal(void *block);

// The allocation wrappers the codecs call; flags 0, no retry.
void *jpgAllocateRetry(void *old, size_t size);     // internal allocator
void *jpgAllocateRetryExt(void *old, size_t size);  // public allocator

// Optional allocator hooks: either all four are installed or none counts.
typedef void *(*PVAllocFunction)(size_t size);
typedef void (*PVFreeFunction)(void *block);
typedef void *(*PVReallocFunction)(void *block, size_t size);
typedef size_t (*PVGlobalSizeFunction)(void *block);
// Stores all four (null values included); 1 when all four are non-null.
int SetAllocFunctions(PVAllocFunction alloc, PVFreeFunction release, PVReallocFunction realloc,
                      PVGlobalSizeFunction size);

// ---- accounting -------------------------------------------------------------
void MemoryUsage_Initialize();
// Accounts an allocation of size bytes that produced block newBlock (from old
// when old is not null). internal: 1 for the internal allocator.
void MemoryUsage_Add(void *old, void *newBlock, size_t size, int internal);
void MemoryUsage_Sub(void *block);
uint64_t MemoryUsage_Current();
uint64_t MemoryUsageInternal_Current();
uint64_t MemoryUsage_Max();
uint64_t MemoryUsageInternal_Max();
void MemoryUsage_CurrentList();  // logs every accounted block
void MemoryUsage_Reset();        // frees the list, zeroes the totals

// Memory probe at the entry of an operation; returns Msg (0 or -4004) and
// writes *pStatus in every case (when pStatus is given).
int64_t MemoryAllocationTest(const void *buffer, uint64_t count, uint64_t size, int64_t *pStatus);

// ---- log ----------------------------------------------------------------------
// Writes one log entry to the log file logName (empty or null:
// "PVJPGDebugLog.Log") in the debug folder. levelWord: level in bits 0-27,
// kDebugStamp for a time-stamped entry.
void MDBG(uint32_t levelWord, const char *logName, const char *prefix, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// Raw dump of a memory block into the file name of the debug folder.
void MDBG_RAWLv(uint32_t level, const void *data, size_t length, const char *name);
// Image dump hook; does nothing.
void MDBG_IMG(uint32_t level, const void *image, uint32_t width, uint32_t height, uint32_t bytesPerLine,
              const char *name);
void MGetTickCount();  // does nothing

// Cheap test whether an entry of this level word would be written; the
// logging macro tests it before any argument is formatted.
bool LogWanted(uint32_t levelWord);

// Debug settings: the level word and the folder.
void DebugVarInitilize(uint32_t level, const char *folder);
void SetFixedFolder(const char *folder);
uint32_t GetDebugLevel();
void SetDebugLevel(uint32_t level);
// Copies the debug folder into buffer (size bytes, terminated); its length.
size_t GetDebugFolder(char *buffer, size_t size);

// ---- version and folder -----------------------------------------------------
// The version text "1.2.230.0", at most length characters; returns the count.
int64_t GetLibVersion(int64_t length, char *buffer);
// The folder of the loaded driver library, ending in a slash; its length
// (0 when it does not fit or cannot be found).
int64_t GetCurrentPath(int64_t length, char *buffer);
// Next text line of a file; 0 with a line, -1 at the end of input.
int PVGetLineFromAFileDescriptor(int fd, char *line, size_t lineSize, char *readBuffer, size_t readSize,
                                 char **cursor);

}  // namespace pictova

// Log entry of the library: "[unit:line] function message\n". The unit is
// the caller's source unit text (for example "./JPGJpeg"); the message is a
// format text literal. Nothing is formatted when the level is not wanted.
#define PV_MDBG(unit, levelWord, fmt, ...)                                                      \
  do {                                                                                          \
    if (::pictova::LogWanted(levelWord))                                                        \
      ::pictova::MDBG((levelWord), "", "", "[%s:%d] %s " fmt "\n", (unit), __LINE__, __func__, \
                      ##__VA_ARGS__);                                                           \
  } while (0)

#endif
