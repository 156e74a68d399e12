#include "ImageProcessThread.h"

#include <stdio.h>
#include <string.h>

#include "engine/CExtPipe.h"
#include "engine/CImageProcess.h"
#include "engine/DeIRUVThread.h"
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

// What both loops share: the job, the application's scan parameter, the
// packet rules (page start, failure, forwarding, page counts).
// The front side's output: the JPEG encode thread's input where it codes
// the processed lines, else the front read pipe.
CExtPipe *FrontOutput(const ScanJob *job) {
  return job->pPipeImageProcessOutFront ? job->pPipeImageProcessOutFront : job->pPipeFrontRead;
}

CExtPipe *RearOutput(const ScanJob *job) {
  return job->pPipeImageProcessOutRear ? job->pPipeImageProcessOutRear : job->pPipeRearRead;
}

class ImageProcessorBase {
 protected:
  explicit ImageProcessorBase(CScannerManagerScannerItem *item)
      : item_(item), job_(Job(item)), in_(job_->pPipeImageProcessIn), out_(FrontOutput(job_)),
        pipeline_(job_->pImageProcessFront), buffer_(job_->pImageBufferFront),
        capacity_(4ull * job_->dwTransferSize) {
    item->pScanner->GetAPScanParameter(&a_);
    SanitizeFileNameText(item->DeviceInformation.szSerialNumber, serial_, sizeof(serial_));
  }

  bool Drop(CExtPipe *pipe, uint32_t size) { return pipe->Read(size, nullptr); }
  bool Fail(PIPEPACKET_HEADER &h, int32_t status);
  // Runs one payload of `size` bytes from `pipe` through a pipeline (none:
  // the bytes pass unchanged); false with `status` set on a failure, false
  // with status 0 when the pipe was aborted.
  bool Convert(CExtPipe *pipe, CImageProcess *pipeline, uint8_t *buffer, uint32_t size, const char *dumpSide,
               const uint8_t *&out, uint32_t &length, int32_t &status);
  void ResetPipeline(CImageProcess *pipeline, const char *dumpSide);
  bool CopyPayload(CExtPipe *from, CExtPipe *to, uint32_t size);
  // Forwards a packet from `in_` to `out_`; `sum` is the page's output
  // bytes the page information describes (-1: written as 0).
  bool Forward(PIPEPACKET_HEADER &h, int64_t sum);
  bool WriteZeros(CExtPipe *pipe, uint64_t count);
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
  uint64_t capacity_;  // bytes behind each image buffer
  SCANPARAMETER_UNION a_;
  char serial_[64];
  bool previousImage_ = false;  // the last packet was an image packet
  uint32_t page_ = 1;
  bool error_ = false;
  bool skip_ = false;
};

void ImageProcessorBase::ResetPipeline(CImageProcess *pipeline, const char *dumpSide) {
  if (!pipeline) return;
  if (gdwDebugLevel > 2) {
    char name[160];
    for (uint32_t i = 0; i < pipeline->GetStageCount(); ++i) {
      snprintf(name, sizeof(name), "%s-IPRaw%s%02u-%03u.raw", serial_, dumpSide, i, page_);
      DeleteDebugRawFile(name);
    }
  }
  pipeline->Reset();
}

bool ImageProcessorBase::Fail(PIPEPACKET_HEADER &h, int32_t status) {
  h.dwSize = h.dwEffectiveSize = 0;
  h.lStatusLong = status;
  error_ = true;
  DbgPrintf(1, "ImageProcessThread : Process fail (%d)", int(status));
  return WritePipePacket(out_, h, nullptr);
}

bool ImageProcessorBase::Convert(CExtPipe *pipe, CImageProcess *pipeline, uint8_t *buffer, uint32_t size,
                                 const char *dumpSide, const uint8_t *&out, uint32_t &length, int32_t &status) {
  status = 0;
  // The payload must fit the buffer it is read into.
  if (size > capacity_) {
    status = Drop(pipe, size) ? KZ_SYSTEM_ERROR : 0;
    return false;
  }
  if (!pipe->Read(size, buffer)) return false;
  if (!pipeline) {
    out = buffer;
    length = size;
    return true;
  }
  DbgPrintf(3, "ImageProcessThread : Process start");
  const bool ok = pipeline->Process(buffer, size, out, length);
  DbgPrintf(3, "ImageProcessThread : Process end");
  if (!ok) {
    status = pipeline->GetLastError() ? pipeline->GetLastError() : KZ_SYSTEM_ERROR;
    return false;
  }
  if (gdwDebugLevel > 2) {
    char name[160];
    for (uint32_t i = 0; i < pipeline->GetStageCount(); ++i) {
      uint32_t n = 0;
      const uint8_t *data = nullptr;
      if (!pipeline->GetStageResult(i, n, data) || !n) continue;
      snprintf(name, sizeof(name), "%s-IPRaw%s%02u-%03u.raw", serial_, dumpSide, i, page_);
      AppendDebugRawFile(name, data, n);
    }
  }
  return true;
}

bool ImageProcessorBase::CopyPayload(CExtPipe *from, CExtPipe *to, uint32_t size) {
  while (size) {
    const uint32_t n = size < capacity_ ? size : uint32_t(capacity_);
    if (!from->Read(n, buffer_) || !to->Write(n, buffer_)) return false;
    size -= n;
  }
  return true;
}

bool ImageProcessorBase::WriteZeros(CExtPipe *pipe, uint64_t count) {
  // In pieces of at most the transfer size, from a cleared buffer.
  const uint32_t piece = job_->dwTransferSize ? job_->dwTransferSize : 1;
  memset(buffer_, 0, piece);
  while (count) {
    const uint32_t n = count < piece ? uint32_t(count) : piece;
    if (!pipe->Write(n, buffer_)) return false;
    count -= n;
  }
  return true;
}

bool ImageProcessorBase::Forward(PIPEPACKET_HEADER &h, int64_t sum) {
  DbgPrintf(3, "ImageProcessThread: Forward Packet (Type=%d)", int(h.dwPacketType));
  if (h.dwPacketType == PIPEPACKET_PAGE_INFO && h.dwSize == sizeof(PIPEPAGEINFO)) {
    PIPEPAGEINFO pi;
    if (!in_->Read(sizeof(pi), &pi)) return false;
    const uint64_t bytes = sum < 0 ? 0 : uint64_t(sum);
    pi.dwImageWidth = a_.PixelNum;
    pi.dwImageHeight = a_.BytesPerLine ? uint32_t(bytes / a_.BytesPerLine) : 0;
    pi.dwImageSize = uint32_t(bytes);
    pi.dwImageBytesPerLine = a_.BytesPerLine;
    pi.dwImageScanMode = ImageKindCode(a_.ScanMode, a_.BitsPerPixel, pi.dwImageScanMode);
    return WritePipePacket(out_, h, &pi);
  }
  if (!out_->Write(sizeof(h), &h) || !CopyPayload(in_, out_, h.dwSize)) return false;
  if (IsPipeEndMarker(h)) {
    // The device read thread counted a page into its pipe at this marker.
    in_->DecreasePageCount();
    out_->IncreasePageCount();
    ++page_;
  }
  if (h.dwPacketType == PIPEPACKET_RELEASE_UNIT) skip_ = CancelRequested();
  return true;
}

// The single-sided loop: the front pipeline between the device input pipe
// and the front read pipe. With `alternate` (duplex modes whose sides come
// as packet streams of their own, each closed by its own release unit) the
// loop takes one side at a time: the front side from the front input to
// the front read pipe, then the rear side from the rear input through the
// rear pipeline to the rear read pipe, sheet after sheet. In an IR and UV
// scan the sheet stream holds a sheet's normal, IR and UV pages in turn:
// the normal page goes through the front pipeline, the IR and UV pages
// through the IR and UV one, and each page's information tells its own
// kind.
class SimplexImageProcessor : ImageProcessorBase {
 public:
  SimplexImageProcessor(CScannerManagerScannerItem *item, bool alternate)
      : ImageProcessorBase(item), alternate_(alternate), irUv_(job_->blIRUVScan != 0), sheetParameter_(a_) {
    if (irUv_) a_ = IrUvPageParameter(sheetParameter_, 1);
  }
  void Run();

 private:
  bool Image(PIPEPACKET_HEADER &h);
  void SwitchSide();
  void NextIrUvPage();
  uint64_t pageSum_ = 0;  // output bytes of the current page
  bool alternate_;
  bool rear_ = false;  // the side being processed
  bool irUv_;
  uint32_t irUvPage_ = 0;  // 0 normal, 1 IR, 2 UV
  SCANPARAMETER_UNION sheetParameter_;
};

void SimplexImageProcessor::NextIrUvPage() {
  irUvPage_ = (irUvPage_ + 1) % 3;
  DbgPrintf(2, "ImageProcessThread : Set image state=%d", int(irUvPage_));
  a_ = IrUvPageParameter(sheetParameter_, irUvPage_ + 1);
  pipeline_ = irUvPage_ ? job_->pImageProcessIRUV : job_->pImageProcessFront;
  previousImage_ = false;
}

void SimplexImageProcessor::SwitchSide() {
  rear_ = !rear_;
  in_ = rear_ ? job_->pPipeImageProcessInRear : job_->pPipeImageProcessIn;
  out_ = rear_ ? RearOutput(job_) : FrontOutput(job_);
  pipeline_ = rear_ ? job_->pImageProcessRear : job_->pImageProcessFront;
  pageSum_ = 0;
  previousImage_ = false;
}

bool SimplexImageProcessor::Image(PIPEPACKET_HEADER &h) {
  DbgPrintf(3, "ImageProcessThread : Get Image Packet size=%d", int(h.dwSize));
  if (!previousImage_) ResetPipeline(pipeline_, "");
  if (error_ || skip_) return Drop(in_, h.dwSize);
  const uint8_t *out = nullptr;
  uint32_t length = 0;
  int32_t status = 0;
  if (!Convert(in_, pipeline_, buffer_, h.dwSize, "", out, length, status)) return status && Fail(h, status);
  pageSum_ += length;
  h.dwSize = h.dwEffectiveSize = length;
  return WritePipePacket(out_, h, out);
}

void SimplexImageProcessor::Run() {
  uint32_t previousType = PIPEPACKET_RELEASE_UNIT;
  for (;;) {
    PIPEPACKET_HEADER h;
    if (!in_->Read(sizeof(h), &h)) return;  // the job is being torn down
    const bool image = IsPipeImageData(h);
    bool ok;
    if (image) {
      ok = Image(h);
    } else {
      ok = Forward(h, int64_t(pageSum_));
      if (h.dwPacketType == PIPEPACKET_PAGE_INFO) pageSum_ = 0;
    }
    if (!ok) return;
    previousImage_ = image;
    const uint32_t before = previousType;
    previousType = h.dwPacketType;
    if (h.dwPacketType != PIPEPACKET_RELEASE_UNIT) continue;
    // A page of the sheet stream ended: the next kind follows.
    if (irUv_ && before == PIPEPACKET_EOP) NextIrUvPage();
    // The front side's release unit: its rear side follows even when the
    // job ends with this sheet.
    const bool front = alternate_ && !rear_;
    if (h.blJobFinished && !front) return;
    if (alternate_) SwitchSide();
  }
}

// Both sides in step (a front read and a rear read per block): each image
// header comes once, in the front input, with the front payload; the rear
// payload of the same size comes alone in the paired rear input. The rear
// output goes to the rear read pipe as bare bytes, as many in all as the
// front output has: the application side reads the rear page by the front
// page's count.
class DuplexImageProcessor : ImageProcessorBase {
 public:
  explicit DuplexImageProcessor(CScannerManagerScannerItem *item)
      : ImageProcessorBase(item), rearIn_(job_->pPipeImageProcessInRear), rearOut_(RearOutput(job_)),
        rearPipeline_(job_->pImageProcessRear), rearBuffer_(job_->pImageBufferRear) {}
  void Run();

 private:
  bool Image(PIPEPACKET_HEADER &h);
  bool WriteFront(PIPEPACKET_HEADER &h, const uint8_t *out, uint32_t length);

  // A rear side of open length (or a continuous duplex scan's rear page) is
  // held while the front page is read: the rear output grows; when it cannot, the job ends with -2006 and the
  // device is stopped.
  bool RearRoom(uint32_t n) {
    if (!(job_->blOpenLength || job_->blContinuousDuplex) || n == 0 || rearOut_->GrowToFit(n)) return true;
    DbgPrintf(1, "ImageProcessThread : rear output cannot grow");
    FailJobFromWorker(item_, KZ_NO_MEMORY);
    return false;
  }

  CExtPipe *rearIn_;
  CExtPipe *rearOut_;
  CImageProcess *rearPipeline_;
  uint8_t *rearBuffer_;
  uint64_t frontSum_ = 0;
  uint64_t rearSum_ = 0;
};

bool DuplexImageProcessor::Image(PIPEPACKET_HEADER &h) {
  DbgPrintf(3, "ImageProcessThread : Get Image Packet size=%d", int(h.dwSize));
  if (!previousImage_) {
    ResetPipeline(pipeline_, "Front");
    ResetPipeline(rearPipeline_, "Rear");
  }
  if (error_ || skip_) return Drop(rearIn_, h.dwSize) && Drop(in_, h.dwSize);
  const uint8_t *out = nullptr;
  uint32_t length = 0;
  int32_t status = 0;
  if (!Convert(rearIn_, rearPipeline_, rearBuffer_, h.dwSize, "Rear", out, length, status)) {
    // The front input stays at a packet boundary.
    return status && Drop(in_, h.dwSize) && Fail(h, status);
  }
  rearSum_ += length;
  if (!RearRoom(length)) return Drop(in_, h.dwSize) && Fail(h, KZ_NO_MEMORY);
  if (length && !rearOut_->Write(length, out)) return false;
  if (!Convert(in_, pipeline_, buffer_, h.dwSize, "Front", out, length, status)) return status && Fail(h, status);
  frontSum_ += length;
  return WriteFront(h, out, length);
}

bool DuplexImageProcessor::WriteFront(PIPEPACKET_HEADER &h, const uint8_t *out, uint32_t length) {
  h.dwSize = h.dwEffectiveSize = length;
  if (!h.blLastImagePacket || frontSum_ == rearSum_) return WritePipePacket(out_, h, out);
  // The side's last packet: the shorter side is made up with zero bytes.
  if (frontSum_ > rearSum_) {
    const uint64_t diff = frontSum_ - rearSum_;
    rearSum_ = frontSum_;
    if (diff > UINT32_MAX || !RearRoom(uint32_t(diff))) return Fail(h, KZ_NO_MEMORY);
    return WritePipePacket(out_, h, out) && WriteZeros(rearOut_, diff);
  }
  const uint64_t diff = rearSum_ - frontSum_;
  if (uint64_t(length) + diff > UINT32_MAX) return Fail(h, KZ_SYSTEM_ERROR);
  frontSum_ = rearSum_;
  h.dwSize = h.dwEffectiveSize = uint32_t(length + diff);
  if (!out_->Write(sizeof(h), &h) || (length && !out_->Write(length, out))) return false;
  return WriteZeros(out_, diff);
}

void DuplexImageProcessor::Run() {
  for (;;) {
    PIPEPACKET_HEADER h;
    if (!in_->Read(sizeof(h), &h)) return;  // the job is being torn down
    const bool image = IsPipeImageData(h);
    bool ok;
    if (image) {
      ok = Image(h);
    } else {
      ok = Forward(h, -1);
      if (h.dwPacketType == PIPEPACKET_EOP) frontSum_ = rearSum_ = 0;
    }
    if (!ok) return;
    previousImage_ = image;
    if (h.dwPacketType == PIPEPACKET_RELEASE_UNIT && h.blJobFinished) return;
  }
}

}  // namespace

void *ImageProcesingThread(void *arg) {
  CScannerManagerScannerItem *item = static_cast<CScannerManagerScannerItem *>(arg);
  DbgNewThread(GetCurrentKzThreadId());
  try {
    ScanJob *job = Job(item);
    const bool separateSides = job->blEOFDuplexMode || job->blVX614DuplexMode;
    if (job->blDuplexScan && !separateSides) {
      DuplexImageProcessor processor(item);
      processor.Run();
    } else {
      SimplexImageProcessor processor(item, job->blDuplexScan && separateSides);
      processor.Run();
    }
  } catch (...) {
    // Nothing may leave the thread; the job end joins it.
  }
  DbgDelThread(GetCurrentKzThreadId());
  SetImageProcessThreadDone(item, true);
  return nullptr;
}

}  // namespace kz
