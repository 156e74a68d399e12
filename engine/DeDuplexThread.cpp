#include "DeDuplexThread.h"

#include <string.h>

#include "device/KzStatus.h"
#include "engine/CExtPipe.h"
#include "engine/PipePacket.h"
#include "engine/ScanJobState.h"
#include "log/DbgPrint.h"
#include "models/CScannerManagerScannerItem.h"
#include "platform/KzPlatform.h"

namespace kz {

namespace {

class DeDuplexer {
 public:
  explicit DeDuplexer(CScannerManagerScannerItem *item)
      : item_(item), job_(Job(item)), in_(job_->pPipeFrontIO), front_(job_->pPipeFrontDeDuplexOut),
        rear_(job_->pPipeRearDeDuplexOut), buffer_(job_->pIOBufferRear),
        capacity_(4 * uint64_t(job_->dwTransferSize)), unit_(job_->dwDeMuxInformationSize),
        mode_(job_->dwDuplexTransferMode) {}

  void Run();

 private:
  bool Image(PIPEPACKET_HEADER &h);
  bool Forward(const PIPEPACKET_HEADER &h);
  bool WriteZeros(CExtPipe *pipe, uint32_t count);

  CScannerManagerScannerItem *item_;
  ScanJob *job_;
  CExtPipe *in_;
  CExtPipe *front_;
  CExtPipe *rear_;
  uint8_t *buffer_;
  uint64_t capacity_;
  uint32_t unit_;
  uint32_t mode_;
  bool drop_ = false;
};

bool DeDuplexer::WriteZeros(CExtPipe *pipe, uint32_t count) {
  static const uint8_t kZeros[4096] = {};
  while (count) {
    const uint32_t n = count < sizeof(kZeros) ? count : uint32_t(sizeof(kZeros));
    if (!pipe->Write(n, kZeros)) return false;
    count -= n;
  }
  return true;
}

bool DeDuplexer::Image(PIPEPACKET_HEADER &h) {
  DbgPrintf(3, "DeMuxThread: Get Image Packet size=%d", int(h.dwSize));
  DbgPrintf(3, "DeMuxThread: Is Last Image Packet=%d", int(h.blLastImagePacket));
  DbgPrintf(3, "DeMuxThread: Effective size=%d", int(h.dwEffectiveSize));
  if (drop_) return in_->Read(h.dwSize, nullptr);
  // A payload larger than the work buffer cannot come from the device read
  // thread (its reads are at most one transfer size): the rest is dropped.
  const uint32_t size = h.dwSize;
  const uint32_t kept = uint64_t(size) > capacity_ ? uint32_t(capacity_) : size;
  if (!in_->Read(kept, buffer_)) return false;
  if (kept < size && !in_->Read(size - kept, nullptr)) return false;
  const uint32_t effective = h.dwEffectiveSize < kept ? h.dwEffectiveSize : kept;
  const uint32_t frontBytes = effective / 2;
  const bool last = h.blLastImagePacket != 0;
  // A rear side of open length (or a continuous duplex scan's rear page) is
  // held while the front page is read: the rear output grows. When it cannot, the job ends with -2006 in this
  // front packet, which carries no data (so no reader waits for its rear
  // bytes), and the device is stopped.
  if ((job_->blOpenLength || job_->blContinuousDuplex) && frontBytes && !rear_->GrowToFit(frontBytes)) {
    DbgPrintf(1, "DeMuxThread: rear output cannot grow");
    h.dwSize = h.dwEffectiveSize = 0;
    h.lStatusLong = KZ_NO_MEMORY;
    drop_ = true;
    FailJobFromWorker(item_, KZ_NO_MEMORY);
    return front_->Write(sizeof(h), &h);
  }
  h.dwSize = h.dwEffectiveSize = frontBytes;
  if (!front_->Write(sizeof(h), &h)) return false;
  return DeDuplexSplit(kept, frontBytes, unit_, mode_, last, [&](const DeDuplexChunk &c) {
    CExtPipe *out = c.rear ? rear_ : front_;
    if (c.length && !out->Write(c.length, buffer_ + c.offset)) return false;
    return c.zeros == 0 || WriteZeros(out, c.zeros);
  });
}

bool DeDuplexer::Forward(const PIPEPACKET_HEADER &h) {
  DbgPrintf(3, "DeMuxThread: Forward Packet (Type=%d)", int(h.dwPacketType));
  if (!front_->Write(sizeof(h), &h)) return false;
  uint32_t left = h.dwSize;
  while (left) {
    const uint32_t n = uint64_t(left) > capacity_ ? uint32_t(capacity_) : left;
    if (!in_->Read(n, buffer_) || !front_->Write(n, buffer_)) return false;
    left -= n;
  }
  return true;
}

void DeDuplexer::Run() {
  if (!in_ || !front_ || !rear_ || !buffer_ || unit_ == 0) return;
  for (;;) {
    PIPEPACKET_HEADER h;
    if (!in_->Read(sizeof(h), &h)) return;
    // The device read thread counts a page at every end marker it writes.
    const bool movesPage = IsPipeEndMarker(h);
    if (IsPipeImageData(h)) {
      if (!Image(h)) return;
      continue;
    }
    if (!Forward(h)) return;
    if (movesPage) {
      in_->DecreasePageCount();
      front_->IncreasePageCount();
    }
    if (h.dwPacketType == PIPEPACKET_RELEASE_UNIT) {
      drop_ = IsCancelRequested(item_);
      if (h.blJobFinished) return;
    }
  }
}

}  // namespace

void *DeDuplexThread(void *arg) {
  CScannerManagerScannerItem *item = static_cast<CScannerManagerScannerItem *>(arg);
  DbgNewThread(GetCurrentKzThreadId());
  try {
    DeDuplexer splitter(item);
    splitter.Run();
  } catch (...) {
    // Nothing may leave the thread; the job end joins it.
  }
  DbgDelThread(GetCurrentKzThreadId());
  if (ScanJob *job = Job(item)) job->blDDDone = true;
  return nullptr;
}

}  // namespace kz
