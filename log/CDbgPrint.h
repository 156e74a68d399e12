// The debug log writer: formats lines with the process-and-thread prefix,
// the time stamp and the thread column's indent, and either appends each
// line to the log file (direct mode) or puts it into a ring that a writer
// thread drains into the file (buffered mode).
#ifndef KZ_CDBGPRINT_H
#define KZ_CDBGPRINT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "platform/KzPlatform.h"

namespace kz {

// Flag bits of the writer.
enum : uint32_t {
  KZ_DBG_TIMESTAMP = 0x1,
  KZ_DBG_THREAD_PREFIX = 0x2,
  KZ_DBG_BUFFERED = 0x4,
  KZ_DBG_OPTION3 = 0x8,  // kept, not used
  // With KZ_DBG_TIMESTAMP: the stamp is the process's processor time in
  // milliseconds, "%.3f : ", instead of the time of day.
  KZ_DBG_CPU_STAMP = 0x10,
};

constexpr unsigned KZ_DBG_LINE_MAX = 256;            // bytes of a line with its zero
constexpr unsigned KZ_DBG_RING_SIZE = 512 * 1024;   // buffered mode
constexpr unsigned KZ_DBG_COLUMNS = 8;

// Opens a log or dump file for writing (create: truncated, else appended),
// mode 0600, never through a symbolic link. Files directly in the save
// folder (szSavePath and one name) are opened relative to the folder the log
// start checked and holds; any other file only after its folder passed the
// same check, relative to it. -1 on failure.
int OpenDebugFile(const char *path, bool create);
// Appends bytes to a file opened with OpenDebugFile; false when it failed.
bool AppendDebugFile(const char *path, const void *data, size_t length);
// Appends bytes to the file name in a checked folder (OpenCheckedFolder);
// false when it failed.
bool AppendDebugFileAt(int folderFd, const char *name, const void *data, size_t length);

// Shared between the producers and the writer thread; offsets, pending
// count and tail gap are guarded by the ring lock.
struct DbgRingState {
  char *start;
  uint32_t drainOffset;
  uint32_t fillOffset;
  uint32_t pending;   // bytes written and not yet drained (tail gap included)
  uint32_t size;
  uint32_t tailGap;   // unused bytes at the end since the last wrap
  crit_Info *lock;
};

struct DbgThreadParam {
  std::atomic<int> stop;
  std::atomic<int> exited;
  int folderFd;      // the checked folder of the file
  const char *name;  // the file's name in it
  DbgRingState *ring;
};

class CDbgPrint {
 public:
  // Throws std::bad_alloc when the buffer or the writer thread cannot be had.
  // The file's folder is checked and held open here (folderFd: that folder,
  // already checked by the caller; it is duplicated), and every line goes to
  // the file relative to it. A folder that fails the check takes no line.
  CDbgPrint(const char *path, uint32_t flags, uint32_t level, int folderFd = -1);
  ~CDbgPrint();
  CDbgPrint(const CDbgPrint &) = delete;
  CDbgPrint &operator=(const CDbgPrint &) = delete;

  int ThreadvPrintf(uint64_t threadId, unsigned level, const char *format, va_list args);
  int ThreadPrintf(uint64_t threadId, unsigned level, const char *format, ...)
      __attribute__((format(printf, 4, 5)));
  int Printf(unsigned level, const char *format, ...) __attribute__((format(printf, 3, 4)));
  // Writes text as it is (a '%' in it is no directive).
  int Print(unsigned level, const char *text);

  // The four option bits as given to the constructor.
  uint32_t Flags() const {
    return m_blTimeStamp | (m_blThreadPrefix << 1) | (m_blBuffered << 2) | (m_blOption3 << 3);
  }

  bool NewThreadColumn(uint64_t threadId);
  bool DeleteThreadColumn(uint64_t threadId);

  static void *DebugPrintThread(void *param);

 private:
  void CheckUpdate(uint32_t n);
  void WaitFreeSpace();
  int FormatLine(char *dst, uint64_t threadId, unsigned column, const char *format, va_list args);
  static bool Drain(DbgThreadParam *param);
  int ColumnOf(uint64_t threadId) const;

  uint32_t m_dwLevel;
  uint32_t m_blTimeStamp;
  uint32_t m_blThreadPrefix;
  uint32_t m_blBuffered;
  uint32_t m_blOption3;
  bool m_blCpuStamp;
  char m_szPath[256];
  const char *m_pName = "";  // the file name within m_szPath
  int m_iFolderFd = -1;
  char *m_pBuffer = nullptr;
  uint32_t m_dwBufferSize = 0;
  DbgRingState m_ring{};
  KzThreadHandle m_hThread;
  crit_Info m_csRing;
  crit_Info m_csLine;
  std::atomic<uint64_t> m_Columns[KZ_DBG_COLUMNS];
  DbgThreadParam m_Param;
};

}  // namespace kz

#endif
