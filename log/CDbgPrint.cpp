/*
 * Formats log lines and writes them to one file, either directly or through a ring that a writer
 * thread empties. A line goes through the level test, then under the line lock is formatted into
 * the ring or the single line buffer. The line lock keeps producers apart, while the ring lock
 * guards only the offsets and counts, so file writes do not hold it. One thread at a time drains:
 * the writer until it has exited, after that whoever holds the line lock. The destructor stops and
 * joins the writer before it frees the ring.
 */
#include "CDbgPrint.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "DbgPrint.h"
#include "platform/KzCheckedFolder.h"

namespace kz {

namespace {
// While set, the writer thread leaves the ring alone, which lets the ring fill up. A stop still
// ends its loop, and the final drain ignores the hold.
std::atomic<bool> g_holdWriter{false};
}

void DbgHoldWriterForTest(bool hold) { g_holdWriter.store(hold); }

// Level 0 ends the setup early, with no lock, buffer, folder or thread made; the destructor
// returns on the same test. Any other level needs all the pieces or throws.
CDbgPrint::CDbgPrint(const char *path, uint32_t flags, uint32_t level, int folderFd)
    : m_dwLevel(level),
      m_blTimeStamp(flags & KZ_DBG_TIMESTAMP),
      m_blThreadPrefix((flags & KZ_DBG_THREAD_PREFIX) >> 1),
      m_blBuffered((flags & KZ_DBG_BUFFERED) >> 2),
      m_blOption3((flags & KZ_DBG_OPTION3) >> 3),
      m_blCpuStamp((flags & KZ_DBG_CPU_STAMP) != 0) {
  snprintf(m_szPath, sizeof m_szPath, "%s", path ? path : "");
  InitialInvalidKzThread(&m_hThread);
  InitialInvalidKzCriticalSection(&m_csRing);
  InitialInvalidKzCriticalSection(&m_csLine);
  for (auto &c : m_Columns) c.store(0);
  m_Param.stop.store(0);
  m_Param.exited.store(0);
  m_Param.ring = &m_ring;
  m_Param.folderFd = -1;
  m_Param.name = m_pName;
  if (m_dwLevel == 0) return;  // no line can pass the level test

  if (char *slash = strrchr(m_szPath, '/')) {
    // Points into m_szPath, so the name lives as long as the object and needs no freeing.
    m_pName = slash + 1;
    if (folderFd >= 0) {
      // The writer owns its duplicate and closes it in the destructor, whatever the caller does
      // with the original.
      m_iFolderFd = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    } else {
      char folder[256];
      // The length includes the slash, so "/var/log/x.txt" gives "/var/log/" and a file in the
      // root gives "/".
      snprintf(folder, sizeof folder, "%.*s", int(slash - m_szPath) + 1, m_szPath);
      m_iFolderFd = OpenCheckedFolder(folder, false);
    }
  }
  // Must be filled in before the thread starts below, as the writer reads both without a lock.
  m_Param.folderFd = m_iFolderFd;
  m_Param.name = m_pName;

  // The constructing thread takes column 0 and so prints without indent.
  m_Columns[0].store(GetCurrentKzThreadId());
  if (!CreateKzCriticalSection(&m_csRing) || !CreateKzCriticalSection(&m_csLine)) {
    DestroyKzCriticalSection(&m_csRing);
    throw std::bad_alloc();
  }
  m_dwBufferSize = m_blBuffered ? KZ_DBG_RING_SIZE : KZ_DBG_LINE_MAX;
  m_pBuffer = static_cast<char *>(calloc(1, m_dwBufferSize));
  if (!m_pBuffer) {
    DestroyKzCriticalSection(&m_csRing);
    DestroyKzCriticalSection(&m_csLine);
    throw std::bad_alloc();
  }
  if (m_blBuffered) {
    m_ring.start = m_pBuffer;
    m_ring.size = m_dwBufferSize;
    m_ring.lock = &m_csRing;
    if (!CreateKzThread(&m_hThread, DebugPrintThread, &m_Param, nullptr)) {
      free(m_pBuffer);
      m_pBuffer = nullptr;
      DestroyKzCriticalSection(&m_csRing);
      DestroyKzCriticalSection(&m_csLine);
      throw std::bad_alloc();
    }
  }
}

// The order matters: the writer is joined first, so the drain below has no rival, and the locks,
// buffer and folder go only once nothing here uses them. No other thread may still be printing.
CDbgPrint::~CDbgPrint() {
  if (m_dwLevel == 0) return;
  if (m_blBuffered) {
    m_Param.stop.store(1);
    WaitKzThread(&m_hThread);
    DestroyKzThread(&m_hThread);
    // Whatever a producer put in after the writer's last pass.
    EnterKzCriticalSection(&m_csLine);
    while (Drain(&m_Param)) {
    }
    LeaveKzCriticalSection(&m_csLine);
  }
  DestroyKzCriticalSection(&m_csRing);
  DestroyKzCriticalSection(&m_csLine);
  free(m_pBuffer);
  if (m_iFolderFd >= 0) close(m_iFolderFd);
}

// An unregistered thread gets column 0 too, so its lines have no indent.
int CDbgPrint::ColumnOf(uint64_t threadId) const {
  for (unsigned i = 0; i < KZ_DBG_COLUMNS; ++i)
    if (m_Columns[i].load(std::memory_order_relaxed) == threadId) return int(i);
  return 0;
}

// Claims the first free slot, zero meaning free; the atomic exchange keeps two threads from
// getting the same one. The second registered thread gets column 1 and an indent of 4 spaces.
// False when all eight are taken.
bool CDbgPrint::NewThreadColumn(uint64_t threadId) {
  for (auto &c : m_Columns) {
    uint64_t expected = 0;
    if (c.compare_exchange_strong(expected, threadId)) return true;
  }
  return false;
}

bool CDbgPrint::DeleteThreadColumn(uint64_t threadId) {
  for (auto &c : m_Columns) {
    uint64_t expected = threadId;
    if (c.compare_exchange_strong(expected, 0)) return true;
  }
  return false;
}

// One line into dst (KZ_DBG_LINE_MAX bytes): prefixes, indent, message cut
// to fit, CR LF and a zero. Returns the length without the zero.
int CDbgPrint::FormatLine(char *dst, uint64_t threadId, unsigned column, const char *format,
                          va_list args) {
  const size_t cap = KZ_DBG_LINE_MAX;
  size_t pos = 0;
  auto advance = [&](int n) {
    if (n > 0) pos += size_t(n);
    // snprintf returns the uncut length, so pos is held at 253: CR, LF and the zero then fill
    // bytes 253 to 255. It also keeps the size passed to the next call at 1 or more.
    if (pos > cap - 3) pos = cap - 3;  // keep room for CR LF and the zero
  };
  if (m_blThreadPrefix)
    advance(snprintf(dst + pos, cap - 2 - pos, "%x-%x:", GetCurrentKzProcessId(), unsigned(threadId)));
  if (m_blTimeStamp && m_blCpuStamp) {
    advance(snprintf(dst + pos, cap - 2 - pos, "%.3f : ", double(clock()) * 1000.0 / CLOCKS_PER_SEC));
  } else if (m_blTimeStamp) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm lt;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &lt);
    advance(snprintf(dst + pos, cap - 2 - pos, "[%d:%d:%d.%06d] : ", lt.tm_hour, lt.tm_min, lt.tm_sec,
                     int(tv.tv_usec)));
  }
  for (unsigned i = 0; i < column * 4 && pos < cap - 3; ++i) dst[pos++] = ' ';
  advance(vsnprintf(dst + pos, cap - 2 - pos, format, args));
  dst[pos++] = '\r';
  dst[pos++] = '\n';
  dst[pos] = 0;
  return int(pos);
}

// The line lock is held from formatting to storing, so lines never mix and the shared buffer has
// one user. Returns the line's length with CR LF, or 0 for a line that is filtered out.
int CDbgPrint::ThreadvPrintf(uint64_t threadId, unsigned level, const char *format, va_list args) {
  if (m_dwLevel == 0 || level > m_dwLevel || !format) return 0;
  unsigned column = unsigned(ColumnOf(threadId));
  EnterKzCriticalSection(&m_csLine);
  int n;
  if (m_blBuffered) {
    WaitFreeSpace();
    // Formats straight into the ring, which needs 256 bytes in one piece here. CheckUpdate keeps
    // that much before the end, and WaitFreeSpace makes sure it is drained.
    n = FormatLine(m_ring.start + m_ring.fillOffset, threadId, column, format, args);
    CheckUpdate(uint32_t(n));
  } else {
    n = FormatLine(m_pBuffer, threadId, column, format, args);
    AppendDebugFileAt(m_iFolderFd, m_pName, m_pBuffer, size_t(n));
  }
  LeaveKzCriticalSection(&m_csLine);
  return n;
}

int CDbgPrint::ThreadPrintf(uint64_t threadId, unsigned level, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = ThreadvPrintf(threadId, level, format, ap);
  va_end(ap);
  return n;
}

int CDbgPrint::Printf(unsigned level, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = ThreadvPrintf(GetCurrentKzThreadId(), level, format, ap);
  va_end(ap);
  return n;
}

int CDbgPrint::Print(unsigned level, const char *text) {
  return ThreadPrintf(GetCurrentKzThreadId(), level, "%s", text ? text : "");
}

// Producers only: the fill position is read without the ring lock, as only
// the line-lock holder moves it.
void CDbgPrint::WaitFreeSpace() {
  for (;;) {
    EnterKzCriticalSection(&m_csRing);
    uint32_t freeBytes = m_ring.size - m_ring.pending;
    LeaveKzCriticalSection(&m_csRing);
    if (freeBytes > KZ_DBG_LINE_MAX) return;
    if (m_Param.exited.load()) {
      Drain(&m_Param);  // no writer thread any more: write it out here
      continue;
    }
    usleep(10);
  }
}

void CDbgPrint::CheckUpdate(uint32_t n) {
  EnterKzCriticalSection(&m_csRing);
  m_ring.fillOffset += n;
  m_ring.pending += n;
  // A line is never split over the end: when less than a full line fits, the rest becomes the gap
  // and filling starts again at 0. With the fill at 524000, a line of 100 moves it to 524100; the
  // 188 bytes left become the gap and pending grows by 288.
  uint32_t rest = m_ring.size - m_ring.fillOffset;
  if (rest < KZ_DBG_LINE_MAX) {
    m_ring.tailGap = rest;
    m_ring.pending += rest;
    m_ring.fillOffset = 0;
  }
  LeaveKzCriticalSection(&m_csRing);
}

// Moves what the ring holds to the file in one or two appends. True when
// something was moved.
bool CDbgPrint::Drain(DbgThreadParam *param) {
  DbgRingState *r = param->ring;
  EnterKzCriticalSection(r->lock);
  // Only the snapshot needs the lock. Producers go on during the file writes but cannot touch
  // these bytes, as they stay counted in pending until the end.
  uint32_t drain = r->drainOffset, fill = r->fillOffset, pending = r->pending, gap = r->tailGap;
  LeaveKzCriticalSection(r->lock);
  if (pending == 0) return false;
  uint32_t consumed;
  // Equal offsets with bytes pending mean a full ring, which belongs to the wrapped case below.
  if (fill > drain) {
    AppendDebugFileAt(param->folderFd, param->name, r->start + drain, fill - drain);
    consumed = fill - drain;
  } else {
    // The fill position has wrapped: the end piece, the gap, then the start.
    uint32_t endPiece = r->size - gap - drain;
    AppendDebugFileAt(param->folderFd, param->name, r->start + drain, endPiece);
    if (fill) AppendDebugFileAt(param->folderFd, param->name, r->start, fill);
    // With drain 523000, fill 400 and gap 188, the end piece is 1100 bytes and 1688 are released,
    // the gap included.
    consumed = endPiece + gap + fill;
  }
  EnterKzCriticalSection(r->lock);
  // Cleared only if this pass went over the gap. In the other case a producer may have wrapped
  // since the snapshot, and the new gap is needed by the next pass.
  if (fill <= drain) r->tailGap = 0;
  r->drainOffset = fill;
  r->pending -= consumed;
  LeaveKzCriticalSection(r->lock);
  return true;
}

void *CDbgPrint::DebugPrintThread(void *arg) {
  DbgThreadParam *param = static_cast<DbgThreadParam *>(arg);
  while (!param->stop.load()) {
    usleep(10);
    if (g_holdWriter.load()) continue;
    Drain(param);
  }
  // Stopping: everything still in the ring goes to the file.
  while (Drain(param)) {
  }
  param->exited.store(1);
  return nullptr;
}

}  // namespace kz
