#include "ImageProcessThread.h"

#include <stdio.h>
#include <string.h>

#include "engine/CExtPipe.h"
#include "engine/CImageProcess.h"
#include "engine/IOThread.h"
#include "engine/PipePacket.h"
#include "engine/ScanJobState.h"
#include "kzlld.h"
#include "log/DbgPrint.h"
#include "models/CScanner.h"
#include "models/CScannerManagerScannerItem.h"
#include "platform/KzPlatform.h"

namespace kz {

uint32_t ImageKindCode(uint32_t scanMode, uint32_t bitsPerPixel, uint32_t received) {
  switch (KZ_SCANMODE_KIND(scanMode)) {
    case KZ_SCANMODE_LINEART:
    case KZ_SCANMODE_LINEART_DYNAMIC: return PIPEIMAGE_LINEART;
    case KZ_SCANMODE_HALFTONE: return PIPEIMAGE_HALFTONE;
    case KZ_SCANMODE_ERROR_DIFFUSION: return PIPEIMAGE_ERROR_DIFFUSION;
    case KZ_SCANMODE_GRAY:
      switch (bitsPerPixel) {
        case 4: return PIPEIMAGE_GRAY4;
        case 8: return PIPEIMAGE_GRAY8;
        case 16: return PIPEIMAGE_GRAY16;
        default: return received;
      }
    case KZ_SCANMODE_COLOR:
      switch (bitsPerPixel) {
        case 8: return PIPEIMAGE_COLOR8;
        case 24: return PIPEIMAGE_COLOR24;
        case 32: return PIPEIMAGE_COLOR32;
        case 48: return PIPEIMAGE_COLOR48;
        default: return received;
      }
    case KZ_SCANMODE_IR: return PIPEIMAGE_INFRARED;
    case KZ_SCANMODE_UV: return PIPEIMAGE_ULTRAVIOLET;
    default: return 0;
  }
}

namespace {

// The single-sided loop: the front pipeline between the device input pipe
// and the front read pipe.
class SimplexImageProcessor {
 public:
  explicit SimplexImageProcessor(CScannerManagerScannerItem *item)
      : item_(item), job_(Job(item)), in_(job_->pPipeFrontIO), out_(job_->pPipeFrontRead),
        pipeline_(job_->pImageProcessFront), buffer_(job_->pImageBufferFront),
        capacity_(4ull * job_->dwTransferSize) {
    item->pScanner->GetAPScanParameter(&a_);
    SanitizeFileNameText(item->DeviceInformation.szSerialNumber, serial_, sizeof(serial_));
  }

  void Run();

 private:
  bool Image(PIPEPACKET_HEADER &h);
  bool Forward(PIPEPACKET_HEADER &h);
  bool CopyPayload(uint32_t size);
  bool Drop(uint32_t size) { return in_->Read(size, nullptr); }
  bool Fail(PIPEPACKET_HEADER &h, int32_t status);
  void PageStart();
  void DumpName(uint32_t stage, char *name, size_t size) const {
    snprintf(name, size, "%s-IPRaw%02u-%03u.raw", serial_, stage, page_);
  }
  bool CancelRequested() {
    EnterKzCriticalSection(&item_->csJobState);
    const bool c = job_->blCancelFlag != 0;
    LeaveKzCriticalSection(&item_->csJobState);
    return c;
  }

  CScannerManagerScannerItem *item_;
  ScanJob *job_;
  CExtPipe *in_;
  CExtPipe *out_;
  CImageProcess *pipeline_;
  uint8_t *buffer_;
  uint64_t capacity_;  // bytes behind buffer_
  SCANPARAMETER_UNION a_;
  char serial_[64];
  bool previousImage_ = false;  // the last packet was an image packet
  uint32_t page_ = 1;
  uint64_t pageSum_ = 0;  // output bytes of the current page
  bool error_ = false;
  bool skip_ = false;
};

void SimplexImageProcessor::PageStart() {
  if (gdwDebugLevel > 2) {
    char name[128];
    for (uint32_t i = 0; i < pipeline_->GetStageCount(); ++i) {
      DumpName(i, name, sizeof(name));
      DeleteDebugRawFile(name);
    }
  }
  pipeline_->Reset();
}

bool SimplexImageProcessor::Fail(PIPEPACKET_HEADER &h, int32_t status) {
  h.dwSize = h.dwEffectiveSize = 0;
  h.lStatusLong = status;
  error_ = true;
  DbgPrintf(1, "ImageProcessThread : Process fail (%d)", int(status));
  return WritePipePacket(out_, h, nullptr);
}

bool SimplexImageProcessor::Image(PIPEPACKET_HEADER &h) {
  DbgPrintf(3, "ImageProcessThread : Get Image Packet size=%d", int(h.dwSize));
  if (!previousImage_) PageStart();
  if (error_ || skip_) return Drop(h.dwSize);
  // The payload must fit the buffer it is read into.
  if (h.dwSize > capacity_) return Drop(h.dwSize) && Fail(h, KZ_SYSTEM_ERROR);
  if (!in_->Read(h.dwSize, buffer_)) return false;
  DbgPrintf(3, "ImageProcessThread : Process start");
  const uint8_t *out = nullptr;
  uint32_t length = 0;
  const bool ok = pipeline_->Process(buffer_, h.dwSize, out, length);
  DbgPrintf(3, "ImageProcessThread : Process end");
  if (!ok) return Fail(h, pipeline_->GetLastError() ? pipeline_->GetLastError() : KZ_SYSTEM_ERROR);
  if (gdwDebugLevel > 2) {
    char name[128];
    for (uint32_t i = 0; i < pipeline_->GetStageCount(); ++i) {
      uint32_t n = 0;
      const uint8_t *data = nullptr;
      if (!pipeline_->GetStageResult(i, n, data) || !n) continue;
      DumpName(i, name, sizeof(name));
      AppendDebugRawFile(name, data, n);
    }
  }
  pageSum_ += length;
  h.dwSize = h.dwEffectiveSize = length;
  return WritePipePacket(out_, h, out);
}

bool SimplexImageProcessor::CopyPayload(uint32_t size) {
  while (size) {
    const uint32_t n = size < capacity_ ? size : uint32_t(capacity_);
    if (!in_->Read(n, buffer_) || !out_->Write(n, buffer_)) return false;
    size -= n;
  }
  return true;
}

bool SimplexImageProcessor::Forward(PIPEPACKET_HEADER &h) {
  DbgPrintf(3, "ImageProcessThread: Forward Packet (Type=%d)", int(h.dwPacketType));
  if (h.dwPacketType == PIPEPACKET_PAGE_INFO && h.dwSize == sizeof(PIPEPAGEINFO)) {
    PIPEPAGEINFO pi;
    if (!in_->Read(sizeof(pi), &pi)) return false;
    pi.dwImageWidth = a_.PixelNum;
    pi.dwImageHeight = a_.BytesPerLine ? uint32_t(pageSum_ / a_.BytesPerLine) : 0;
    pi.dwImageSize = uint32_t(pageSum_);
    pi.dwImageBytesPerLine = a_.BytesPerLine;
    pi.dwImageScanMode = ImageKindCode(a_.ScanMode, a_.BitsPerPixel, pi.dwImageScanMode);
    pageSum_ = 0;
    return WritePipePacket(out_, h, &pi);
  }
  if (!out_->Write(sizeof(h), &h) || !CopyPayload(h.dwSize)) return false;
  if (IsPipeEndMarker(h)) {
    // The device read thread counted a page into its pipe at this marker.
    in_->DecreasePageCount();
    out_->IncreasePageCount();
    ++page_;
  }
  if (h.dwPacketType == PIPEPACKET_RELEASE_UNIT) skip_ = CancelRequested();
  return true;
}

void SimplexImageProcessor::Run() {
  for (;;) {
    PIPEPACKET_HEADER h;
    if (!in_->Read(sizeof(h), &h)) return;  // the job is being torn down
    const bool image = IsPipeImageData(h);
    if (!(image ? Image(h) : Forward(h))) return;
    previousImage_ = image;
    if (h.dwPacketType == PIPEPACKET_RELEASE_UNIT && h.blJobFinished) return;
  }
}

}  // namespace

void *ImageProcesingThread(void *arg) {
  CScannerManagerScannerItem *item = static_cast<CScannerManagerScannerItem *>(arg);
  DbgNewThread(GetCurrentKzThreadId());
  try {
    SimplexImageProcessor processor(item);
    processor.Run();
  } catch (...) {
    // Nothing may leave the thread; the job end joins it.
  }
  DbgDelThread(GetCurrentKzThreadId());
  SetImageProcessThreadDone(item, true);
  return nullptr;
}

}  // namespace kz
