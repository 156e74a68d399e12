// The blocking byte pipe between worker threads (memory ring or disk file).
#include "engine/CExtPipe.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "log/DbgPrint.h"

namespace kz {

namespace {

// Largest pipe size accepted; larger sizes cannot be real and are refused as
// an allocation failure instead of wrapping.
constexpr int64_t kMaxPipeSize = int64_t(1) << 50;

// Only the low 32 bits of the address are kept, because the log prints the id with %x; it tells
// pipes apart in a log and can't be turned back into a pointer.
unsigned PipeId(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

long long LL(int64_t v) { return static_cast<long long>(v); }

// Rounds up to the next multiple of the block size strictly above the value.
int64_t RoundPipeSize(int64_t v) {
  // A negative size counts as zero. An exact multiple still gains a block: 0 gives one block, one
  // block gives two, and one and a half blocks also give two.
  if (v < 0) v = 0;
  if (v > kMaxPipeSize) throw CExtPipeAllocationError("pipe size too large");
  return (v + CExtPipe::BLOCK_SIZE) / CExtPipe::BLOCK_SIZE * CExtPipe::BLOCK_SIZE;
}

}  // namespace

// Uses this, so it works only inside member functions. The ## drops the comma when a message has
// no arguments.
#define PIPE_LOG(fmt, ...) DbgPrintf(2, "Pipe=%x " fmt, PipeId(this), ##__VA_ARGS__)

CExtPipe::CExtPipe(uint32_t divider, int64_t hardLimit, int64_t minimum, int64_t maximum)
    : blNoWait(0),
      pFirstBlock(nullptr),
      i64TotalBufferSize(0),
      i64FreeSize(0),
      i64DataSize(0),
      i64RequestedMinimum(0),
      i64MaximumAllocateSize(0),
      i64MinimizeAllocateSize(0),
      i64UsageMinimum(0),
      i64BlockSize(BLOCK_SIZE),
      dwMemoryUsageDivider(divider),
      i64DiskModeHardLimit(hardLimit),
      pReadBlock(nullptr),
      i64ReadOffset(0),
      pWriteBlock(nullptr),
      i64WriteOffset(0),
      i64ReadWaitSize(0),
      i64WriteWaitSize(0),
      iFile(-1),
      blDiskMode(0),
      i64Threshold(0),
      dwMaximumPageCount(0),
      dwPageCount(0),
      dwEarlyDecrease(0),
      dwWaitPage(0),
      blWaitPage(0),
      blEnlargeWait(0),
      blReaderCopying(0),
      blAborted(0),
      i64Reserved(0) {
  // Must run before Reset, which compares the threshold with the minimum size to choose between
  // memory and disk.
  InitialThresholdValues();
  // All four locks are marked invalid before any is created, so the failure branch can pass each
  // of them to its destroy call, whichever creation failed.
  InitialInvalidKzMutex(&mutexPipe);
  InitialInvalidKzCondition(&condDataReady);
  InitialInvalidKzCondition(&condFreeReady);
  InitialInvalidKzCriticalSection(&csFile);
  if (!CreateKzMutex(&mutexPipe) || !CreateKzCondition(&condDataReady) ||
      !CreateKzCondition(&condFreeReady) || !CreateKzCriticalSection(&csFile)) {
    DestroyKzCriticalSection(&csFile);
    DestroyKzCondition(&condFreeReady);
    DestroyKzCondition(&condDataReady);
    DestroyKzMutex(&mutexPipe);
    throw CExtPipeAllocationError("pipe locks");
  }
  try {
    // Reset can throw, and the destructor does not run for an object whose constructor threw, so
    // the handler releases the store and the locks itself before passing the exception on.
    Reset(minimum, maximum);
  } catch (...) {
    DeleteBuffer();
    DestroyKzMutex(&mutexPipe);
    DestroyKzCondition(&condDataReady);
    DestroyKzCondition(&condFreeReady);
    DestroyKzCriticalSection(&csFile);
    throw;
  }
}

// Takes no lock: every thread that reads, writes or waits on the pipe must have left it before it
// is destroyed.
CExtPipe::~CExtPipe() {
  DeleteBuffer();
  DestroyKzMutex(&mutexPipe);
  DestroyKzCondition(&condDataReady);
  DestroyKzCondition(&condFreeReady);
  DestroyKzCriticalSection(&csFile);
}

void CExtPipe::Lock() { LockKzMutex(&mutexPipe); }
void CExtPipe::Unlock() { UnlockKzMutex(&mutexPipe); }

// ---- memory probe ------------------------------------------------------------

bool CExtPipe::GetMemAvailable(uint64_t &bytes, const char *path) {
  // Parses lines of the form "Name: value", with the value in units of 1024 bytes. The result
  // stays 0 and the call returns false if the file can't be opened or lacks the needed entries.
  bytes = 0;
  FILE *f = fopen(path, "r");
  if (!f) return false;
  char line[1024];
  bool haveAvail = false, haveFree = false, haveBuffers = false, haveCached = false;
  uint64_t avail = 0, memFree = 0, buffers = 0, cached = 0;
  while (fgets(line, sizeof line, f)) {
    char *colon = strchr(line, ':');
    // Overwriting the colon with a terminator leaves the bare name in line, while rest points at
    // the value behind it.
    if (!colon) continue;
    *colon = 0;
    const char *rest = colon + 1;
    while (*rest == ' ' || *rest == '\t') ++rest;
    if (*rest == 0 || *rest == '\n') continue;
    uint64_t value = strtoull(rest, nullptr, 10);
    if (strcasecmp(line, "MemAvailable") == 0) {
      avail = value;
      haveAvail = true;
    } else if (strcasecmp(line, "MemFree") == 0) {
      memFree = value;
      haveFree = true;
    } else if (strcasecmp(line, "Buffers") == 0) {
      buffers = value;
      haveBuffers = true;
    } else if (strcasecmp(line, "Cached") == 0) {
      cached = value;
      haveCached = true;
    }
  }
  fclose(f);
  if (haveAvail) {
    bytes = avail * 1024;
    return true;
  }
  // Without a MemAvailable entry, the sum of free, buffer and cache memory stands in for it, but
  // only when all three were found.
  if (haveFree && haveBuffers && haveCached) {
    bytes = (memFree + buffers + cached) * 1024;
    return true;
  }
  return false;
}

// The threshold is the memory this pipe may use: the available memory divided by the divider,
// capped at the hard limit. With 8 GiB available, a divider of 4 and a limit of 1 GiB, it is 1
// GiB. A divider of 0 counts as 1, and if the probe fails the hard limit alone applies.
void CExtPipe::InitialThresholdValues() {
  uint64_t avail = 0;
  if (GetMemAvailable(avail)) {
    uint64_t divider = dwMemoryUsageDivider ? dwMemoryUsageDivider : 1;
    uint64_t t = std::min(avail / divider, static_cast<uint64_t>(i64DiskModeHardLimit));
    i64Threshold = static_cast<int64_t>(std::min<uint64_t>(t, INT64_MAX));
  } else {
    i64Threshold = i64DiskModeHardLimit;
  }
}

// ---- store -------------------------------------------------------------------

CExtPipe::BlockNode *CExtPipe::NewBlock(int64_t size) {
  // Allocation failure is reported as null instead of an exception, since WaitForSpace can carry
  // on without a new block. Both parts are allocated or neither is.
  BlockNode *node = new (std::nothrow) BlockNode{nullptr, nullptr};
  if (!node) return nullptr;
  node->pData = static_cast<uint8_t *>(malloc(static_cast<size_t>(size)));
  if (!node->pData) {
    delete node;
    return nullptr;
  }
  return node;
}

void CExtPipe::FreeBlock(BlockNode *node) {
  free(node->pData);
  delete node;
}

// Runs under the lock once the pipe is in use. The new block is empty, so total and free size grow
// equally and the data size stays as it is. The caller must have ruled out unread data wrapping
// into the write block, as the new block would land in the middle of it.
void CExtPipe::InsertAfterWriteBlock(BlockNode *node) {
  node->pNext = pWriteBlock->pNext;
  pWriteBlock->pNext = node;
  i64TotalBufferSize += i64BlockSize;
  i64FreeSize += i64BlockSize;
}

bool CExtPipe::Reset(int64_t minimum, int64_t maximum) {
  i64RequestedMinimum = minimum;
  // The maximum is raised to the minimum if it comes out smaller. A size that is too large throws
  // here, before the existing store is touched.
  int64_t mx = RoundPipeSize(maximum);
  int64_t mn = RoundPipeSize(minimum);
  if (mx < mn) mx = mn;
  i64MaximumAllocateSize = mx;
  i64MinimizeAllocateSize = mn;
  // A second copy of the minimum is kept for the usage checks, because Reset() overwrites
  // i64MinimizeAllocateSize with the maximum in disk mode.
  i64UsageMinimum = mn;
  PIPE_LOG("Allocate size = %lld ~ %lld", LL(mn), LL(mx));
  return Reset();
}

// Drops all data and clears the abort state without taking the lock, so no other thread may be
// using the pipe. It can throw after the old store is gone, which leaves the pipe with no store.
bool CExtPipe::Reset() {
  dwPageCount = 0;
  dwEarlyDecrease = 0;
  dwWaitPage = 0;
  blWaitPage = 0;
  blEnlargeWait = 0;
  blReaderCopying = 0;
  blAborted = 0;
  i64Reserved = 0;
  DeleteBuffer();
  // Disk mode is chosen when not even the minimum fits under the threshold: with a threshold of 64
  // MiB, a minimum of 100 MiB goes to disk, while a minimum of 32 MiB stays in memory with its
  // maximum capped at 64 MiB.
  if (i64Threshold < i64MinimizeAllocateSize) {
    i64MinimizeAllocateSize = i64MaximumAllocateSize;
    DbgPrintf(2, "  !!! disk mode");
    // The whole file acts as one block, so the transfer loops wrap to offset 0 at its end without
    // following any links. The block pointers stay null in this mode.
    i64BlockSize = i64MaximumAllocateSize;
    if (!CreateMappingFile(i64MaximumAllocateSize)) throw CExtPipeAllocationError("DISK_FULL");
    i64TotalBufferSize = i64FreeSize = i64MaximumAllocateSize;
    i64DataSize = 0;
  } else {
    if (i64Threshold < i64MaximumAllocateSize) i64MaximumAllocateSize = i64Threshold;
    DbgPrintf(2, "  !!! memory mode");
    i64BlockSize = BLOCK_SIZE;
    BlockNode *first = NewBlock(i64BlockSize);
    BlockNode *second = first ? NewBlock(i64BlockSize) : nullptr;
    if (!second) {
      // The blocks are not yet reachable through pFirstBlock, so DeleteBuffer would not find them
      // and the first one is freed by hand.
      if (first) FreeBlock(first);
      throw CExtPipeAllocationError("pipe block");
    }
    first->pNext = second;
    second->pNext = first;
    pFirstBlock = first;
    // The ring starts with two blocks even if the maximum is only one block, so the total can
    // exceed the maximum. That is why the size checks in Write, Reserve and Read use the larger of
    // the two.
    int64_t total = 2 * i64BlockSize;
    while (total < i64MinimizeAllocateSize) {
      BlockNode *node = NewBlock(i64BlockSize);
      if (!node) {
        DeleteBuffer();
        throw CExtPipeAllocationError("pipe block");
      }
      node->pNext = first->pNext;
      first->pNext = node;
      total += i64BlockSize;
    }
    i64TotalBufferSize = i64FreeSize = total;
    i64DataSize = 0;
  }
  pReadBlock = pWriteBlock = pFirstBlock;
  i64ReadOffset = i64WriteOffset = 0;
  i64ReadWaitSize = i64WriteWaitSize = 0;
  PIPE_LOG("Reset Total=%lld Free=%lld Data=%lld", LL(i64TotalBufferSize), LL(i64FreeSize),
           LL(i64DataSize));
  return true;
}

void CExtPipe::DeleteBuffer() {
  // The walk starts at the second block and stops on coming back to the first, which is freed last
  // because its address marks the end of the ring.
  if (pFirstBlock) {
    BlockNode *node = pFirstBlock->pNext;
    while (node && node != pFirstBlock) {
      BlockNode *next = node->pNext;
      FreeBlock(node);
      node = next;
    }
    FreeBlock(pFirstBlock);
    pFirstBlock = nullptr;
  }
  pReadBlock = pWriteBlock = nullptr;
  if (blDiskMode) CloseMappingFile();
  i64TotalBufferSize = i64FreeSize = i64DataSize = 0;
}

// ---- disk mode file ---------------------------------------------------------------

bool CExtPipe::CreateMappingFile(int64_t size) {
  (void)size;  // the file grows as it is written
  const char *dir = getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  int fd = -1;
#ifdef O_TMPFILE
  // O_TMPFILE creates a file without a name, and O_EXCL keeps it from being linked to one later.
  // The system frees its space when the descriptor is closed.
  fd = open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    char path[4096];
    int len = snprintf(path, sizeof path, "%s/kzpipeXXXXXX", dir);
    // snprintf returns the length it needed, so a value of at least the buffer size means the path
    // was cut off.
    if (len <= 0 || len >= static_cast<int>(sizeof path)) return false;
    fd = mkstemp(path);
    if (fd < 0) return false;
    // Removing the name at once gives the fallback the same behaviour: the data lives only as long
    // as the descriptor.
    unlink(path);
    fchmod(fd, 0600);
  }
  iFile = fd;
  blDiskMode = 1;
  return true;
}

void CExtPipe::CloseMappingFile() {
  if (iFile >= 0) close(iFile);
  iFile = -1;
  blDiskMode = 0;
}

bool CExtPipe::ReadMappingFile(void *dst, int64_t n, int64_t offset) {
  EnterKzCriticalSection(&csFile);
  uint8_t *p = static_cast<uint8_t *>(dst);
  bool ok = true;
  while (n > 0) {
    // pread and pwrite take an explicit offset, so reader and writer share the descriptor without
    // disturbing a common file position. A short transfer continues with the remainder, and an
    // interrupted one is repeated.
    ssize_t r = pread(iFile, p, static_cast<size_t>(n), offset);
    if (r < 0 && errno == EINTR) continue;
    // Zero means the end of the file, so the requested bytes were not stored there; this counts as
    // a failure just like an error.
    if (r <= 0) {
      ok = false;
      break;
    }
    p += r;
    n -= r;
    offset += r;
  }
  LeaveKzCriticalSection(&csFile);
  return ok;
}

bool CExtPipe::WriteMappingFile(const void *src, int64_t n, int64_t offset) {
  EnterKzCriticalSection(&csFile);
  const uint8_t *p = static_cast<const uint8_t *>(src);
  bool ok = true;
  while (n > 0) {
    // The file was not given its full size in advance, so a full disk shows up here, in the middle
    // of a stream, and not in Reset.
    ssize_t r = pwrite(iFile, p, static_cast<size_t>(n), offset);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ok = false;
      break;
    }
    p += r;
    n -= r;
    offset += r;
  }
  LeaveKzCriticalSection(&csFile);
  return ok;
}

// A failed file transfer leaves the stream broken: both ends fail from now on
// rather than pass on bytes that were never stored.
void CExtPipe::FailTransfer() {
  // Must be called without the pipe lock, because Abort takes it.
  DbgPrintf(2, "Pipe=%x file transfer failed (errno %d)", PipeId(this), errno);
  Abort();
}

// ---- predicates -------------------------------------------------------------------

bool CExtPipe::WriterMustWait() const {
  // Enough free space ends either kind of wait. A page wait also ends once the page count has
  // dropped to the awaited value: with dwWaitPage 1 and three pages in the pipe, the writer goes
  // on when one is left.
  if (i64FreeSize >= i64WriteWaitSize) return false;
  if (blWaitPage) return dwWaitPage < dwPageCount;
  return true;
}

bool CExtPipe::ReaderMustWait() const { return i64DataSize < i64ReadWaitSize; }

// A block cannot go after the write block while unread data wraps around
// into it from ahead of the write offset.
bool CExtPipe::EnlargeMustWait() const {
  // Equal offsets in the same block mean either an empty or a full ring; the data size tells them
  // apart. If the read offset is behind the write offset, the data lies in one piece and a block
  // can follow it.
  return i64DataSize > 0 && pReadBlock == pWriteBlock && i64ReadOffset >= i64WriteOffset;
}

// The write block is split: its written head moves into the new block,
// which goes before it in the ring and becomes the write block; the old
// block's head is free from then on. Under the lock, with no reader copy
// in flight (a reader copies along the links outside the lock).
void CExtPipe::InsertBeforeWriteBlock(BlockNode *node) {
  // With blocks of 100 bytes, write offset 20 and read offset 60, 40 bytes are free. The 20 newest
  // bytes move to the new block, leaving 80 free there and 60 at the head of the old one: 140 in
  // all, one block more. The reader's position stays valid, as its bytes do not move.
  if (i64WriteOffset > 0) memcpy(node->pData, pWriteBlock->pData, static_cast<size_t>(i64WriteOffset));
  BlockNode *before = pWriteBlock;
  while (before->pNext != pWriteBlock) before = before->pNext;
  before->pNext = node;
  node->pNext = pWriteBlock;
  if (pFirstBlock == pWriteBlock) pFirstBlock = node;
  pWriteBlock = node;
  i64TotalBufferSize += i64BlockSize;
  i64FreeSize += i64BlockSize;
}

void CExtPipe::WakeWriterIfReady() {
  // Entered with the lock held and left with it released on every path. A pending EnlargeBuffer
  // goes first, but only after the reader's copy is over. Writers share this condition, so each
  // waiter tests its own condition again after a broadcast.
  if (blEnlargeWait && !blReaderCopying) {
    blEnlargeWait = 0;
    Unlock();
    BroadcastKzCondition(&condFreeReady);
    return;
  }
  if (i64WriteWaitSize != 0 || blWaitPage) {
    PIPE_LOG("wait size=%lld wait page=%d  FreeSize=%lld PageCount=%d", LL(i64WriteWaitSize),
             static_cast<int>(dwWaitPage), LL(i64FreeSize), static_cast<int>(dwPageCount));
    if (!WriterMustWait()) {
      // The wait record is cleared before the broadcast, so later reads do not signal again for a
      // wait already served; a waiter that still has to wait sets it anew.
      i64WriteWaitSize = 0;
      dwWaitPage = 0;
      blWaitPage = 0;
      Unlock();
      PIPE_LOG("Set write data ready");
      BroadcastKzCondition(&condFreeReady);
      return;
    }
  }
  Unlock();
}

// ---- transfers -------------------------------------------------------------------

bool CExtPipe::WaitForSpace(uint32_t n) {
  // Called and left with the lock held. The pipe first tries to grow and waits for the reader only
  // if that is not enough. In disk mode the total already equals the maximum, so the loop, which
  // needs block pointers, is skipped.
  bool skipWait = false;
  while (i64TotalBufferSize < i64MaximumAllocateSize) {
    // Unread data wrapping round into the write block from ahead of the
    // write offset: a new block there would land inside that data.
    if (EnlargeMustWait() && i64ReadOffset - i64WriteOffset < static_cast<int64_t>(n)) {
      PIPE_LOG("write & read in same block %x, Write offset %lld Read offset %lld data size %lld",
               PipeId(pWriteBlock), LL(i64WriteOffset), LL(i64ReadOffset), LL(i64DataSize));
      DbgPrintf(2, "graw size skipped (Need wait), write & read in same block and may overran existed data");
      break;
    }
    if (pWriteBlock->pNext == pReadBlock && pWriteBlock != pReadBlock) {
      // The next block is the one being read. A transfer that ends before the end of the write
      // block needs no growth; otherwise a block is put between writer and reader, and the
      // following passes go by the free size.
      if (static_cast<int64_t>(n) < i64BlockSize - i64WriteOffset) break;
    } else if (static_cast<int64_t>(n) <= i64FreeSize) {
      // This also covers wrapped data: the free size is then exactly the gap up to the read
      // offset, which is known to hold n bytes, so no block is inserted into the data.
      skipWait = true;
      break;
    }
    BlockNode *node = NewBlock(i64BlockSize);
    // Running out of memory is not an error here: the writer falls back to waiting for the reader
    // to free space.
    if (!node) break;
    InsertAfterWriteBlock(node);
    PIPE_LOG("Write graw size Total=%lld Free=%lld Data=%lld", LL(i64TotalBufferSize),
             LL(i64FreeSize), LL(i64DataSize));
  }
  if (!skipWait) {
    while (i64FreeSize < static_cast<int64_t>(n) && !blAborted) {
      // Set again on each pass because the waking side clears it. Callers have checked that n can
      // fit at all, so the wait can end by reading or by Abort.
      i64WriteWaitSize = n;
      blWaitPage = 0;
      PIPE_LOG("Need to wait free for size=%lld", LL(n));
      WaitKzCondition(&condFreeReady, &mutexPipe);
    }
    if (blAborted) {
      i64WriteWaitSize = 0;
      return false;
    }
  }
  return true;
}

void CExtPipe::Publish(uint32_t n, BlockNode *block, int64_t offset) {
  // Takes the lock itself, so callers must have released it. The counts change only after the
  // bytes are in place, which keeps a reader from taking bytes that are still being copied.
  Lock();
  i64DataSize += n;
  i64FreeSize -= n;
  pWriteBlock = block;
  i64WriteOffset = offset;
  PIPE_LOG("Write after write free space Total=%lld Free=%lld Data=%lld", LL(i64TotalBufferSize),
           LL(i64FreeSize), LL(i64DataSize));
  PIPE_LOG("Write read wait size=%lld", LL(i64ReadWaitSize));
  // The reader is woken only when its whole request is covered: if it waits for 100 bytes, a write
  // that brings the data to 60 leaves it asleep.
  if (i64ReadWaitSize != 0 && !ReaderMustWait()) {
    i64ReadWaitSize = 0;
    Unlock();
    PIPE_LOG("Set read data ready");
    BroadcastKzCondition(&condDataReady);
  } else {
    Unlock();
  }
}

bool CExtPipe::Write(uint32_t n, const void *src) {
  Lock();
  if (blAborted) {
    Unlock();
    return false;
  }
  // A transfer that can never fit would wait for ever.
  if (static_cast<int64_t>(n) > std::max(i64TotalBufferSize, i64MaximumAllocateSize)) {
    Unlock();
    PIPE_LOG("Write size=%u exceeds the pipe size %lld", n, LL(i64MaximumAllocateSize));
    return false;
  }
  if (!WaitForSpace(n)) {
    Unlock();
    return false;
  }
  // The position is copied out and the transfer runs without the lock, so the reader can work
  // meanwhile. This relies on there being one writer at a time: a second one would start at the
  // same place.
  BlockNode *block = pWriteBlock;
  int64_t offset = i64WriteOffset;
  const bool disk = blDiskMode;
  Unlock();

  PIPE_LOG("start to write data");
  const uint8_t *s = static_cast<const uint8_t *>(src);
  int64_t left = n;
  while (left > 0) {
    // Cuts the transfer at block ends: with blocks of 100 bytes and offset 70, 50 bytes go as 30
    // into this block and 20 into the next.
    int64_t piece = std::min(left, i64BlockSize - offset);
    if (disk) {
      PIPE_LOG("file Write to offset %lld size=%lld", LL(offset), LL(piece));
      // A null src stores nothing but still advances the position, so the n bytes are counted as
      // data.
      if (s && !WriteMappingFile(s, piece, offset)) {
        FailTransfer();
        return false;
      }
    } else {
      PIPE_LOG("Memory Write Copy to %x+%lld size=%lld", PipeId(block->pData), LL(offset),
               LL(piece));
      if (s) memcpy(block->pData + offset, s, static_cast<size_t>(piece));
    }
    if (s) s += piece;
    left -= piece;
    offset += piece;
    if (offset == i64BlockSize) {
      offset = 0;
      if (!disk) block = block->pNext;
    }
  }

  Publish(n, block, offset);
  PIPE_LOG("Write<==");
  return true;
}

uint8_t *CExtPipe::Reserve(uint32_t n) {
  Lock();
  // The writer's block and offset change only by its own calls: whether the
  // bytes lie whole in the block is known before any wait.
  if (blAborted || blDiskMode || i64Reserved != 0 || n == 0 ||
      static_cast<int64_t>(n) > i64BlockSize - i64WriteOffset ||
      static_cast<int64_t>(n) > std::max(i64TotalBufferSize, i64MaximumAllocateSize) || !WaitForSpace(n)) {
    // Null means that nothing is reserved. This includes disk mode, a reservation still open, and
    // a range that would cross the end of the block, since the caller gets one contiguous piece of
    // memory.
    Unlock();
    return nullptr;
  }
  // The open reservation makes EnlargeBuffer refuse to work, as splitting the write block would
  // leave the returned pointer in the wrong block. Commit or CancelReserve must end it.
  i64Reserved = n;
  uint8_t *at = pWriteBlock->pData + i64WriteOffset;
  Unlock();
  return at;
}

bool CExtPipe::Commit(uint32_t m) {
  Lock();
  const bool ok = !blAborted && i64Reserved != 0 && static_cast<int64_t>(m) <= i64Reserved;
  // The reservation ends whatever the outcome, even if m is too large. Fewer bytes than reserved
  // are fine: after Reserve(100), Commit(60) publishes 60 and the next write starts right behind
  // them.
  i64Reserved = 0;
  if (!ok || m == 0) {
    Unlock();
    return ok;
  }
  BlockNode *block = pWriteBlock;
  int64_t offset = i64WriteOffset + m;
  if (offset == i64BlockSize) {
    offset = 0;
    block = block->pNext;
  }
  // Released first because Publish takes the lock itself; the writer's position cannot move in
  // between, as only the writer's own calls change it.
  Unlock();
  Publish(m, block, offset);
  return true;
}

void CExtPipe::CancelReserve() {
  Lock();
  i64Reserved = 0;
  Unlock();
}

bool CExtPipe::Read(uint32_t n, void *dst) {
  for (;;) {
    Lock();
    PIPE_LOG("Read Total=%lld Free=%lld Data=%lld", LL(i64TotalBufferSize), LL(i64FreeSize),
             LL(i64DataSize));
    // Tested before the data size, so data still in the pipe is no longer handed out after an
    // abort.
    if (blAborted) {
      i64ReadWaitSize = 0;
      Unlock();
      return false;
    }
    // Leaves the loop with the lock still held. The request is served whole or not at all, so a
    // failed check consumes nothing.
    if (i64DataSize >= static_cast<int64_t>(n)) break;
    // With blNoWait set, too little data gives false at once. The caller tells this from an abort
    // through IsAborted.
    if (blNoWait) {
      Unlock();
      DbgPrintf(2, "Not enough data for read package header!!");
      return false;
    }
    if (static_cast<int64_t>(n) > std::max(i64TotalBufferSize, i64MaximumAllocateSize)) {
      Unlock();
      PIPE_LOG("Read size=%u exceeds the pipe size %lld", n, LL(i64MaximumAllocateSize));
      return false;
    }
    i64ReadWaitSize = n;
    WaitKzCondition(&condDataReady, &mutexPipe);
    Unlock();
  }
  BlockNode *block = pReadBlock;
  int64_t offset = i64ReadOffset;
  const bool disk = blDiskMode;
  // Tells EnlargeBuffer that a copy is following the links, so the write block must not be split
  // now.
  blReaderCopying = 1;
  Unlock();

  uint8_t *d = static_cast<uint8_t *>(dst);
  int64_t left = n;
  while (left > 0) {
    int64_t piece = std::min(left, i64BlockSize - offset);
    if (disk) {
      PIPE_LOG("Read file from offset %lld size=%lld", LL(offset), LL(piece));
      // A null dst discards the bytes: the position advances and their space is freed without any
      // copying.
      if (d && !ReadMappingFile(d, piece, offset)) {
        Lock();
        // Cleared before the abort wakes other threads. The read position and the counts stay as
        // they were.
        blReaderCopying = 0;
        Unlock();
        FailTransfer();
        return false;
      }
    } else {
      PIPE_LOG("Read Copy from %x+%lld size=%lld", PipeId(block->pData), LL(offset), LL(piece));
      if (d) memcpy(d, block->pData + offset, static_cast<size_t>(piece));
    }
    if (d) d += piece;
    left -= piece;
    offset += piece;
    if (offset == i64BlockSize) {
      offset = 0;
      if (!disk) block = block->pNext;
    }
  }

  Lock();
  // Has to be cleared before WakeWriterIfReady, which holds back a waiting EnlargeBuffer while the
  // flag is set. The space is freed only now, after the copy, so a writer could not overwrite
  // bytes still being read.
  blReaderCopying = 0;
  i64FreeSize += n;
  i64DataSize -= n;
  pReadBlock = block;
  i64ReadOffset = offset;
  PIPE_LOG("Read after read free space Total=%lld Free=%lld Data=%lld", LL(i64TotalBufferSize),
           LL(i64FreeSize), LL(i64DataSize));
  PIPE_LOG("Read write wait size=%lld", LL(i64WriteWaitSize));
  // Also releases the lock.
  WakeWriterIfReady();
  return true;
}

// ---- waits -------------------------------------------------------------------------

bool CExtPipe::WaitFree(int64_t size) {
  PIPE_LOG("WaitFree==> size=%lld", LL(size));
  Lock();
  // Size 0 returns without waiting. The size is not checked against the pipe, so a value the free
  // space can't reach waits until Abort.
  while (size != 0 && i64FreeSize < size && !blAborted) {
    PIPE_LOG("need to wait ");
    i64WriteWaitSize = size;
    blWaitPage = 0;
    WaitKzCondition(&condFreeReady, &mutexPipe);
  }
  bool ok = !blAborted;
  Unlock();
  PIPE_LOG("WaitFree<== ");
  return ok;
}

bool CExtPipe::WaitFreeAndPageCount(int64_t size, uint32_t page) {
  PIPE_LOG("WaitFreeAndPageCount==> size=%lld page=%d", LL(size), static_cast<int>(page));
  Lock();
  // Either condition is enough: the wait ends when size bytes are free or when at most page pages
  // are left.
  while (size != 0 && i64FreeSize < size && page < dwPageCount && !blAborted) {
    i64WriteWaitSize = size;
    dwWaitPage = page;
    blWaitPage = 1;
    WaitKzCondition(&condFreeReady, &mutexPipe);
  }
  bool ok = !blAborted;
  Unlock();
  PIPE_LOG("WaitFree<== ");
  return ok;
}

bool CExtPipe::WaitData(int64_t size) {
  PIPE_LOG("WaitData==> size=%lld", LL(size));
  Lock();
  // Consumes nothing; it only waits until size bytes are there. A size of 0 returns at once.
  while (size != 0 && i64DataSize < size && !blAborted) {
    i64ReadWaitSize = size;
    WaitKzCondition(&condDataReady, &mutexPipe);
  }
  bool ok = !blAborted;
  Unlock();
  PIPE_LOG("WaitData<== ");
  return ok;
}

// ---- throttle ------------------------------------------------------------------------

bool CExtPipe::IsHighUsage() {
  Lock();
  PIPE_LOG("==>IsHighUsage");
  PIPE_LOG("Free size (%lld) + MaximumAllocateSize(%lld) - TotalBufferSize(%lld) : MinimizeAllocateSize(%lld)",
           LL(i64FreeSize), LL(i64MaximumAllocateSize), LL(i64TotalBufferSize), LL(i64UsageMinimum));
  PIPE_LOG("MaximumPage Count = %d : Current Page Count= %d", static_cast<int>(dwMaximumPageCount),
           static_cast<int>(dwPageCount));
  bool ret;
  // Free size plus what the ring may still grow equals the maximum less the data. With a maximum
  // of 100, a minimum of 20 and 85 bytes of data, 15 remain and usage is high. A page limit of 0
  // means that pages are not limited.
  if (i64FreeSize + i64MaximumAllocateSize - i64TotalBufferSize < i64UsageMinimum)
    ret = true;
  else if (dwMaximumPageCount != 0)
    ret = dwPageCount >= dwMaximumPageCount;
  else
    ret = false;
  Unlock();
  PIPE_LOG("<==IsHighUsage ret=%d", ret ? 1 : 0);
  return ret;
}

bool CExtPipe::WaitToLowUsage() {
  Lock();
  PIPE_LOG("Allocate size = %lld ~ %lld", LL(i64UsageMinimum), LL(i64MaximumAllocateSize));
  PIPE_LOG("MaximumPage Count = %d : Current Page Count= %d", static_cast<int>(dwMaximumPageCount),
           static_cast<int>(dwPageCount));
  // The target is capped at the current total, since no more than that can become free. With a
  // maximum of 100, a minimum of 20 and a total of 60, the wait lasts until all 60 are free; with
  // a total of 100, until 80 are.
  int64_t low = std::min(i64TotalBufferSize,
                         std::max(i64MaximumAllocateSize - i64UsageMinimum, i64UsageMinimum));
  PIPE_LOG("Low size = %lld ", LL(low));
  bool pageLimited = dwMaximumPageCount != 0 && dwPageCount >= dwMaximumPageCount;
  bool aborted = blAborted;
  Unlock();
  if (aborted) return false;
  if (low == 0) return true;
  // The wait functions take the lock themselves, so it was released above. When the page limit is
  // reached, a page count down to 1 also ends the wait.
  return pageLimited ? WaitFreeAndPageCount(low, 1) : WaitFree(low);
}

bool CExtPipe::IsBufferFull(uint32_t n) {
  PIPE_LOG("==>IsBufferFull");
  Lock();
  bool ret = i64FreeSize < static_cast<int64_t>(n);
  Unlock();
  PIPE_LOG("<==IsBufferFull ret=%d", ret ? 1 : 0);
  return ret;
}

// Never waits for the reader to move on: while unread data wraps round into
// the write block from ahead of the write offset, the block is split instead
// of growing behind it (a writer whose reader waits for another pipe would
// wait for ever). Only a reader's copy in flight is waited for: it follows
// the ring's links outside the lock.
bool CExtPipe::EnlargeBuffer(uint32_t n) {
  (void)n;
  PIPE_LOG(" ==>Enlarge buffer");
  bool ret = false;
  Lock();
  if (blDiskMode) {
    // The file is a fixed ring: nothing to add.
    PIPE_LOG("no enlarge in disk mode");
  } else if (i64Reserved != 0) {
    // The writer holds a place in the write block: the block stays.
    PIPE_LOG("no enlarge with an open reservation");
  } else {
    // The flag is set on every pass, because the waking side clears it before its broadcast.
    while (EnlargeMustWait() && blReaderCopying && !blAborted) {
      blEnlargeWait = 1;
      WaitKzCondition(&condFreeReady, &mutexPipe);
    }
    blEnlargeWait = 0;
    if (!blAborted) {
      // One block is added per call, whatever n is, and the maximum size is not consulted: this
      // may take the pipe beyond it.
      BlockNode *node = NewBlock(i64BlockSize);
      if (node) {
        if (EnlargeMustWait())
          InsertBeforeWriteBlock(node);
        else
          InsertAfterWriteBlock(node);
        PIPE_LOG("Graw size Total=%lld Free=%lld Data=%lld", LL(i64TotalBufferSize),
                 LL(i64FreeSize), LL(i64DataSize));
        ret = true;
      }
    }
  }
  Unlock();
  PIPE_LOG(" <==Enlarge buffer ret=%d", ret ? 1 : 0);
  return ret;
}

bool CExtPipe::GrowToFit(uint32_t n) {
  // Repeats because each call adds a single block. It gives up in disk mode, with an open
  // reservation, after an abort or when memory runs out.
  while (IsBufferFull(n))
    if (!EnlargeBuffer(n)) return false;
  return true;
}

// ---- pages ----------------------------------------------------------------------------

void CExtPipe::SetMaximumPageCount(uint32_t count) {
  Lock();
  dwMaximumPageCount = count;
  Unlock();
  PIPE_LOG("SetMaximumPageCount=%d", static_cast<int>(count));
}

// A writer counts a page after its end marker is in the pipe, so the reader
// may take the marker and count it out first; such an early decrease is kept
// and cancels the increase that follows instead of being lost.
void CExtPipe::IncreasePageCount() {
  Lock();
  // If the reader was faster, the count stayed at 0 and one early decrease was noted; this call
  // uses that up and leaves the count at 0.
  if (dwEarlyDecrease > 0)
    --dwEarlyDecrease;
  else
    ++dwPageCount;
  uint32_t after = dwPageCount;
  Unlock();
  PIPE_LOG("IncreasePageCount after=%d", static_cast<int>(after));
}

void CExtPipe::DecreasePageCount() {
  Lock();
  if (dwPageCount > 0)
    --dwPageCount;
  else
    ++dwEarlyDecrease;
  PIPE_LOG("DecreasePageCount after=%d", static_cast<int>(dwPageCount));
  // A lower page count can end a page wait even though no space was freed. The call also releases
  // the lock.
  WakeWriterIfReady();
}

// ---- abort -------------------------------------------------------------------------

void CExtPipe::Abort() {
  Lock();
  // The state lasts until Reset(). Both conditions are signalled because reader and writer sleep
  // on different ones, and each waiting loop tests this flag when it wakes.
  blAborted = 1;
  i64ReadWaitSize = i64WriteWaitSize = 0;
  dwWaitPage = 0;
  blWaitPage = 0;
  blEnlargeWait = 0;
  Unlock();
  PIPE_LOG("Abort");
  BroadcastKzCondition(&condDataReady);
  BroadcastKzCondition(&condFreeReady);
}

bool CExtPipe::IsAborted() {
  CKzMutexLock lock(&mutexPipe);
  return blAborted != 0;
}

// ---- observers --------------------------------------------------------------------------

int64_t CExtPipe::GetTotalSize() {
  // The value is only a snapshot: the other side may change it as soon as the lock is released.
  CKzMutexLock lock(&mutexPipe);
  return i64TotalBufferSize;
}
int64_t CExtPipe::GetFreeSize() {
  CKzMutexLock lock(&mutexPipe);
  return i64FreeSize;
}
int64_t CExtPipe::GetDataSize() {
  CKzMutexLock lock(&mutexPipe);
  return i64DataSize;
}
uint32_t CExtPipe::GetPageCount() {
  CKzMutexLock lock(&mutexPipe);
  return dwPageCount;
}
bool CExtPipe::IsDiskMode() {
  CKzMutexLock lock(&mutexPipe);
  return blDiskMode != 0;
}
int64_t CExtPipe::GetMaximumSize() {
  CKzMutexLock lock(&mutexPipe);
  // After Reset() in memory mode this is the maximum as capped by the threshold, not necessarily
  // the rounded size that was asked for.
  return i64MaximumAllocateSize;
}
int64_t CExtPipe::GetMinimumSize() {
  CKzMutexLock lock(&mutexPipe);
  // In disk mode this equals the maximum, because Reset() overwrites the minimum there.
  return i64MinimizeAllocateSize;
}

}  // namespace kz
