// The blocking byte pipe between the scan engine's worker threads. Bytes are
// held in a ring of 2 MiB memory blocks that grows on demand up to a maximum,
// or, when the machine cannot spare the pipe's minimum, in one unlinked
// temporary file used as a ring of the maximum size (disk mode). One writer
// thread and one reader thread per pipe; the pipe also counts the pages it
// holds so that the device read thread can throttle the scanner.
#ifndef KZ_CEXTPIPE_H
#define KZ_CEXTPIPE_H

#include <stdint.h>

#include <atomic>
#include <new>

#include "platform/KzPlatform.h"

namespace kz {

// Raised by construction and Reset when the ring cannot be allocated.
// what() is "DISK_FULL" when the disk-mode temporary file cannot be made.
class CExtPipeAllocationError : public std::bad_alloc {
 public:
  explicit CExtPipeAllocationError(const char *text) : szText(text) {}
  const char *what() const noexcept override { return szText; }

 private:
  const char *szText;
};

class CExtPipe {
 public:
  static constexpr int64_t BLOCK_SIZE = 2 * 1024 * 1024;

  // Sizes in bytes; divider and hard limit are the scan job's pipe tuning
  // (dwPipeMemoryUsageDivider, i64PipeDiskModeHardLimit).
  CExtPipe(uint32_t dwMemoryUsageDivider, int64_t i64DiskModeHardLimit, int64_t minimum,
           int64_t maximum);
  // Job start's form: the tuning values come from the scan job.
  template <class Job>
  CExtPipe(const Job *job, int64_t minimum, int64_t maximum)
      : CExtPipe(job->dwPipeMemoryUsageDivider, job->i64PipeDiskModeHardLimit, minimum,
                 maximum) {}
  // Only once both end threads are gone (Abort releases them first).
  ~CExtPipe();
  CExtPipe(const CExtPipe &) = delete;
  CExtPipe &operator=(const CExtPipe &) = delete;

  bool Reset(int64_t minimum, int64_t maximum);
  bool Reset();

  // Appends n bytes, waiting until they fit. A null source advances without
  // copying. False only after Abort (or a failed disk transfer) or when n can
  // never fit into the pipe.
  bool Write(uint32_t n, const void *src);
  // Removes n bytes, waiting until they are there (unless blNoWait). A null
  // destination discards them. False after Abort, with blNoWait and too
  // little data, or when n can never be held.
  bool Read(uint32_t n, void *dst);

  // Writing in place, for a writer that fills bytes straight from their
  // source: Reserve waits (as Write would) until n bytes are free and hands
  // out the n bytes at the write position, when they lie whole within one
  // memory block; null when they do not (disk mode, the block ends before
  // them, n can never fit) or after Abort: the writer then uses Write.
  // The bytes are the writer's until Commit(m), m <= n, passes the first m
  // of them on to the reader, or CancelReserve drops them. Commit is false
  // after Abort (nothing is passed on). One reservation at a time, by the
  // one writer thread; no Write in between.
  uint8_t *Reserve(uint32_t n);
  bool Commit(uint32_t m);
  void CancelReserve();

  bool WaitFree(int64_t size);
  bool WaitFreeAndPageCount(int64_t size, uint32_t page);
  bool WaitData(int64_t size);

  bool IsHighUsage();
  bool WaitToLowUsage();
  bool IsBufferFull(uint32_t n);
  // Adds one block past the maximum, without waiting for the reader to
  // free anything; false when no block can be had (disk mode, memory, an
  // open reservation, after Abort).
  bool EnlargeBuffer(uint32_t n);
  // Grows (as EnlargeBuffer) until n bytes are free: for a writer whose
  // reader may first wait on another pipe. False when the pipe cannot grow.
  bool GrowToFit(uint32_t n);

  void SetMaximumPageCount(uint32_t count);
  void IncreasePageCount();
  void DecreasePageCount();

  // Wakes every waiting reader and writer; they and every later transfer or
  // wait fail at once. Used at job end and cancel so that no thread stays
  // blocked on a pipe whose partner is gone. Reset() clears it.
  void Abort();
  bool IsAborted();

  void DeleteBuffer();

  // Memory probe: available bytes from a meminfo file.
  static bool GetMemAvailable(uint64_t &bytes, const char *path = "/proc/meminfo");
  void InitialThresholdValues();

  // Read by the reader's owner: fail a read instead of waiting.
  std::atomic<uint8_t> blNoWait;

  // Observers for the owner threads and tests (taken under the lock).
  int64_t GetTotalSize();
  int64_t GetFreeSize();
  int64_t GetDataSize();
  uint32_t GetPageCount();
  bool IsDiskMode();
  int64_t GetThreshold() const { return i64Threshold; }
  int64_t GetMaximumSize();
  int64_t GetMinimumSize();

 private:
  struct BlockNode {
    BlockNode *pNext;
    uint8_t *pData;
  };

  bool CreateMappingFile(int64_t size);
  void CloseMappingFile();
  bool ReadMappingFile(void *dst, int64_t n, int64_t offset);
  bool WriteMappingFile(const void *src, int64_t n, int64_t offset);
  static BlockNode *NewBlock(int64_t size);
  static void FreeBlock(BlockNode *node);
  void InsertAfterWriteBlock(BlockNode *node);
  void InsertBeforeWriteBlock(BlockNode *node);
  // Write's wait for n free bytes, growing the ring where it may; entered
  // and left with the lock held. False after Abort.
  bool WaitForSpace(uint32_t n);
  // Passes n written bytes (ending at block, offset) on; takes the lock.
  void Publish(uint32_t n, BlockNode *block, int64_t offset);

  // The wait predicates; wakers test the very same ones.
  bool WriterMustWait() const;
  bool ReaderMustWait() const;
  bool EnlargeMustWait() const;
  void WakeWriterIfReady();  // called with the lock held; unlocks
  void Unlock();
  void Lock();
  void FailTransfer();

  BlockNode *pFirstBlock;
  int64_t i64TotalBufferSize;
  int64_t i64FreeSize;
  int64_t i64DataSize;
  int64_t i64RequestedMinimum;
  int64_t i64MaximumAllocateSize;
  int64_t i64MinimizeAllocateSize;
  int64_t i64UsageMinimum;  // rounded minimum before disk mode raises it
  int64_t i64BlockSize;
  uint32_t dwMemoryUsageDivider;
  int64_t i64DiskModeHardLimit;
  BlockNode *pReadBlock;
  int64_t i64ReadOffset;
  BlockNode *pWriteBlock;
  int64_t i64WriteOffset;
  cond_Info condDataReady;
  cond_Info condFreeReady;
  int64_t i64ReadWaitSize;
  int64_t i64WriteWaitSize;
  mutex_Info mutexPipe;
  int iFile;  // disk mode file descriptor, -1 when none
  uint8_t blDiskMode;
  crit_Info csFile;
  int64_t i64Threshold;
  uint32_t dwMaximumPageCount;
  uint32_t dwPageCount;
  uint32_t dwEarlyDecrease;  // decreases that came before their increase
  uint32_t dwWaitPage;
  uint8_t blWaitPage;     // a writer waits on the page count as well
  uint8_t blEnlargeWait;  // EnlargeBuffer waits for a reader's copy in flight to end
  uint8_t blReaderCopying;  // the reader copies outside the lock
  uint8_t blAborted;
  int64_t i64Reserved;  // bytes of the writer's open reservation
};

}  // namespace kz

#endif
