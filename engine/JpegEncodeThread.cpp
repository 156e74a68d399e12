/*
 * Turns each page's raw lines into one JPEG stream as packets move from an input pipe to an output
 * pipe. The loop in PageEncoder::Run reads a header and hands it to a handler, which must take
 * exactly the announced payload off the pipe, or the next header would be read from the middle of
 * data. Image packets feed the imaging bridge without fetching output, the page-info packet
 * collects and sends the stream, and the release unit ends the page and picks the next page's
 * pipes. The descriptor ni_ carries the bridge's slot between these calls, while error_ makes the
 * rest of a failed page drain away.
 */
#include "JpegEncodeThread.h"

#include <stdio.h>
#include <string.h>

#include "engine/CExtPipe.h"
#include "engine/CPictova.h"
#include "engine/IOThread.h"
#include "engine/PipePacket.h"
#include "engine/ScanJobState.h"
#include "kzlld.h"
#include "log/DbgPrint.h"
#include "models/CScanner.h"
#include "models/CScannerManagerScannerItem.h"
#include "platform/KzPlatform.h"

namespace kz {

// The scan mode picks colour or gray together with the JPEG quality: 0x03000004, 0x04000004 and
// 0x05000004 are RGB with quality 0x3A, 0x1A and 0x0A, and 0x06000002 is gray with 0x0A. An
// unlisted mode is not reported; it leaves the input mode at 0 and the output at plain
// COMPACTMODE.
void JpegEncodeSetup(uint32_t scanMode, uint32_t bitsPerPixel, uint32_t pixels, uint32_t bytesPerLine, uint16_t xRes,
                     uint16_t yRes, NIDATA *ni) {
  memset(ni, 0, sizeof(*ni));
  uint8_t mode = 0, quality = 0x0A;
  uint16_t out = COMPACTMODE;
  switch (scanMode) {
    case 0x03000004u: mode = PVSCANMODE_RGB, out = COMPACTMODE | PVSCANMODE_RGB, quality = 0x3A; break;
    case 0x04000004u: mode = PVSCANMODE_RGB, out = COMPACTMODE | PVSCANMODE_RGB, quality = 0x1A; break;
    case 0x05000004u: mode = PVSCANMODE_RGB, out = COMPACTMODE | PVSCANMODE_RGB, quality = 0x0A; break;
    case 0x06000002u: mode = PVSCANMODE_GRAY, out = COMPACTMODE | PVSCANMODE_GRAY, quality = 0x0A; break;
    default: break;
  }
  ni->InImage.ScanType = 1;
  ni->InImage.ScanMode = mode;
  ni->InImage.BitsPerPixel = uint8_t(bitsPerPixel);
  // 8 bits per pixel give one sample, 24 give three.
  ni->InImage.SamplePerPixel = bitsPerPixel >= 8 && bitsPerPixel <= 15 ? 1 : 3;
  ni->InImage.Pixel = pixels;
  ni->InImage.XRes = xRes;
  ni->InImage.YRes = yRes;
  ni->InImage.BytesPerLine = bytesPerLine;
  ni->OutImage.OutMode = out;
  ni->OutImage.Gray.Compression = ni->OutImage.Color.Compression = PVCOMPRESSION_JPEG;
  ni->OutImage.Gray.JPEGQuality = ni->OutImage.Color.JPEGQuality = quality;
}

namespace {

constexpr int32_t kEncodeFailure = KZ_UNKNOWN_ERROR;

// Lives for one job and is reset from page to page. The pipes and the encode buffer come from the
// job and are not freed here; the bridge slot named in ni_ is held by this object, so the
// destructor gives it back if the loop ends in mid-page.
class PageEncoder {
 public:
  explicit PageEncoder(CScannerManagerScannerItem *item);
  ~PageEncoder() { ReleaseSlot(); }
  void Run();

 private:
  // The handlers return false when a pipe read or write did not succeed, which ends Run. An
  // encoding failure is no such case: FailPage reports it downstream and the loop goes on.
  bool Image(const PIPEPACKET_HEADER &h);
  bool PageInfo(const PIPEPACKET_HEADER &h);
  bool Forward(const PIPEPACKET_HEADER &h);
  bool FailPage(int32_t status);
  void ReleaseSlot();
  bool Cancelled() { return IsCancelRequested(item_); }
  // Duplex jobs: odd pages are front pages, even ones rear pages, each side
  // with its own pipes.
  void SelectSide();
  bool RearPage() const { return job_->blDuplexScan && page_ % 2 == 0; }

  CScannerManagerScannerItem *item_;
  ScanJob *job_;
  CExtPipe *in_;
  CExtPipe *out_;
  uint8_t *buffer_;
  uint32_t bufferSize_;
  uint32_t bpl_;
  // Template for the whole job. ni_ is the working copy and is reset from it, so that no slot id
  // or line count of one page reaches the next.
  NIDATA setup_;
  NIDATA ni_;
  char serial_[64];
  char dumpName_[128] = {};
  // Set by FailPage, cleared at the release unit.
  bool error_ = false;
  // Tells whether the packet before was image data, so that the first packet of a run starts a new
  // dump file and the later ones append to it.
  bool previousImage_ = false;
  uint32_t page_ = 1;
};

PageEncoder::PageEncoder(CScannerManagerScannerItem *item)
    : item_(item), job_(Job(item)), in_(job_->pPipeFrontJpegEncodeIn), out_(job_->pPipeFrontRead),
      buffer_(job_->pJpegEncodeBuffer), bufferSize_(job_->dwJpegEncodeBufferSize) {
  SCANPARAMETER_UNION a;
  item->pScanner->GetAPScanParameter(&a);
  bpl_ = a.BytesPerLine;
  JpegEncodeSetup(a.ScanMode, a.BitsPerPixel, a.PixelNum, a.BytesPerLine, a.XRes, a.YRes, &setup_);
  // Has to come before the log lines below, because it is what fills ni_ from setup_.
  SelectSide();
  SanitizeFileNameText(item->DeviceInformation.szSerialNumber, serial_, sizeof(serial_));
  DbgPrintf(2, "JpegEncodeThread: =====================================");
  DbgPrintf(2, "JpegEncodeThread: Ni.InImage.ScanType = %d", int(ni_.InImage.ScanType));
  DbgPrintf(2, "JpegEncodeThread: Ni.InImage.ScanMode = %d", int(ni_.InImage.ScanMode));
  DbgPrintf(2, "JpegEncodeThread: Ni.InImage.BitsPerPixel = %d", int(ni_.InImage.BitsPerPixel));
  DbgPrintf(2, "JpegEncodeThread: Ni.InImage.SamplePerPixel = %d", int(ni_.InImage.SamplePerPixel));
  DbgPrintf(2, "JpegEncodeThread: Ni.InImage.Pixel = %d", int(ni_.InImage.Pixel));
  DbgPrintf(2, "JpegEncodeThread: Ni.InImage.XRes = %d", int(ni_.InImage.XRes));
  DbgPrintf(2, "JpegEncodeThread: Ni.InImage.YRes = %d", int(ni_.InImage.YRes));
  DbgPrintf(2, "JpegEncodeThread: Ni.InImage.BytesPerLine = %d", int(ni_.InImage.BytesPerLine));
  DbgPrintf(2, "JpegEncodeThread: Ni.OutImage.OutMode = %d", int(ni_.OutImage.OutMode));
  DbgPrintf(2, "JpegEncodeThread: Ni.OutImage.Gray.Compression = %d", int(ni_.OutImage.Gray.Compression));
  DbgPrintf(2, "JpegEncodeThread: Ni.OutImage.Gray.JPEGQuality = %d", int(ni_.OutImage.Gray.JPEGQuality));
  DbgPrintf(2, "JpegEncodeThread: Ni.OutImage.Color.Compression = %d", int(ni_.OutImage.Color.Compression));
  DbgPrintf(2, "JpegEncodeThread: Ni.OutImage.Color.JPEGQuality = %d", int(ni_.OutImage.Color.JPEGQuality));
  DbgPrintf(2, "JpegEncodeThread: =====================================");
}

void PageEncoder::SelectSide() {
  const bool rear = RearPage();
  in_ = rear ? job_->pPipeRearJpegEncodeIn : job_->pPipeFrontJpegEncodeIn;
  out_ = rear ? job_->pPipeRearRead : job_->pPipeFrontRead;
  // The side is written into the template before the copy, so the page's descriptor carries it.
  // The copy overwrites the slot id in ni_, hence a slot still held must be released before this
  // method runs.
  setup_.InImage.ScanType = job_->blDuplexScan ? (rear ? 3 : 1) : 1;
  ni_ = setup_;
}

// The crop slot of the page goes back to the library (a call with neither
// source nor output).
void PageEncoder::ReleaseSlot() {
  // An id of 0 means that no slot is held. The reset below brings the id back to 0, so a second
  // call, or the destructor after a finished page, does not release twice.
  if (pPictova && ni_.PVJPGImageId) {
    uint64_t size = 0;
    int64_t status = 0, height = 0;
    pPictova->Pictova_JpegCrop(nullptr, nullptr, &ni_, &size, &status, 0, &height);
  }
  ni_ = setup_;
}

// The page cannot be delivered: its error packet goes on, the rest of the
// page is dropped up to the release unit and the device stops after it.
bool PageEncoder::FailPage(int32_t status) {
  error_ = true;
  ReleaseSlot();
  EnterKzCriticalSection(&item_->csJobState);
  job_->blCancelFlag = 1;
  LeaveKzCriticalSection(&item_->csJobState);
  PIPEPACKET_HEADER e = MakePipePacket(PIPEPACKET_DATA, status);
  e.bADFStatus = 1;
  // The result is that of the pipe write and not of the page, so Run keeps reading and drains the
  // page up to its release unit.
  return WritePipePacket(out_, e, nullptr);
}

// Every path takes the payload off the pipe before it reports anything, which keeps the next
// header in step. The bridge gets no output pointers here; the finished stream is asked for in
// PageInfo.
bool PageEncoder::Image(const PIPEPACKET_HEADER &h) {
  DbgPrintf(3, "JpegEncodeThread: Get Image Packet size=%d", int(h.dwSize));
  DbgPrintf(3, "JpegEncodeThread: Effective size=%d", int(h.dwEffectiveSize));
  DbgPrintf(3, "JpegEncodeThread: Is Last Image Packet=%d", int(h.blLastImagePacket));
  if (!previousImage_ && gdwDebugLevel > 2) {
    snprintf(dumpName_, sizeof(dumpName_), "%s-JpegEncodeSrc%03u.raw", serial_, page_);
    DeleteDebugRawFile(dumpName_);
  }
  if (error_ || Cancelled()) return in_->Read(h.dwSize, nullptr);
  // Whole lines that fit the encode buffer.
  if (h.dwSize > bufferSize_ || bpl_ == 0 || h.dwSize % bpl_ != 0) {
    if (!in_->Read(h.dwSize, nullptr)) return false;
    DbgPrintf(1, "JpegEncodeThread: packet of %u bytes is no whole number of %u-byte lines", unsigned(h.dwSize),
              unsigned(bpl_));
    return FailPage(kEncodeFailure);
  }
  if (!in_->Read(h.dwSize, buffer_)) return false;
  if (gdwDebugLevel > 2 && dumpName_[0]) AppendDebugRawFile(dumpName_, buffer_, h.dwSize);
  ni_.InImage.Line = h.dwSize / bpl_;
  DbgPrintf(3, "JpegEncodeThread: encode lines = %d", int(ni_.InImage.Line));
  int64_t status = 0;
  const int64_t ret = pPictova ? pPictova->Pictova_JpegCrop(buffer_, nullptr, &ni_, nullptr, &status, 0, nullptr)
                               : int64_t(PVMSG_FAILED);
  if (ret != 0) {
    DbgPrintf(1, "JpegEncodeThread: lLumoraRet error=%d , lLumoraStatus = %d", int(ret), int(status));
    return FailPage(kEncodeFailure);
  }
  return true;
}

// Ends the page. Data packets go out first and the page info last, with the height and byte count
// the bridge returned in place of those that arrived.
bool PageEncoder::PageInfo(const PIPEPACKET_HEADER &hIn) {
  PIPEPACKET_HEADER h = hIn;
  PIPEPAGEINFO info;
  memset(&info, 0, sizeof(info));
  if (h.dwSize != sizeof(info)) return Forward(h);
  if (!in_->Read(sizeof(info), &info)) return false;
  if (error_) return true;  // the page ended with its error packet
  // A page without lines still sends one data packet without payload ahead of its info. No final
  // encode call follows on this path, so the slot is released by hand.
  if (info.dwImageHeight == 0) {
    ReleaseSlot();
    PIPEPACKET_HEADER empty = MakePipePacket(PIPEPACKET_DATA);
    empty.bADFStatus = 1;
    if (!WritePipePacket(out_, empty, nullptr)) return false;
    info.dwImageSize = 0;
    return WritePipePacket(out_, h, &info);
  }
  if (Cancelled()) {
    ReleaseSlot();
    return WritePipePacket(out_, h, &info);
  }
  uint8_t *jpeg = nullptr;
  uint64_t size = 0;
  int64_t status = 0, height = 0;
  const int64_t ret = pPictova ? pPictova->Pictova_JpegCrop(nullptr, &jpeg, &ni_, &size, &status, 0, &height)
                               : int64_t(PVMSG_FAILED);
  // The size must fit in 32 bits because the packet header and the page info store it that way.
  if (ret != 0 || status == PVSTATUS_MORE_STRIPS || !jpeg || size == 0 || size > 0xFFFFFFFFull) {
    // A page of more lines than one stream holds comes back in parts: this
    // engine delivers one stream a page, so such a page fails as well.
    DbgPrintf(1, "JpegEncodeThread: lLumoraRet error=%d , lLumoraStatus = %d", int(ret), int(status));
    if (jpeg && pPictova) pPictova->Pictova_JFreeMemory(jpeg);
    return FailPage(kEncodeFailure);
  }
  if (status) DbgPrintf(1, "JpegDecodeThread: Warning!! has lumora status = %d", int(status));
  DbgPrintf(2, "JpegEncodeThread: encode result , lDesJpegHeight = %d", int(height));
  bool ok = true;
  // A transfer size of 0 sends the stream in one packet. With a transfer size of 65536, a stream
  // of 100000 bytes goes out as 65536 and 34464.
  const uint32_t piece = job_->dwTransferSize ? job_->dwTransferSize : uint32_t(size);
  for (uint64_t at = 0; ok && at < size; at += piece) {
    PIPEPACKET_HEADER d = MakePipePacket(PIPEPACKET_DATA);
    d.bADFStatus = 1;
    d.dwSize = d.dwEffectiveSize = uint32_t(size - at < piece ? size - at : piece);
    ok = WritePipePacket(out_, d, jpeg + at);
  }
  // The bridge allocated the stream, so its own free call takes it back, also when a write stopped
  // the loop above.
  pPictova->Pictova_JFreeMemory(jpeg);
  ni_ = setup_;  // the slot was released with the last strip
  if (!ok) return false;
  info.dwImageHeight = uint32_t(height);
  info.dwImageSize = uint32_t(size);
  return WritePipePacket(out_, h, &info);
}

// Passes a packet on unchanged. The payload moves in pieces of at most the encode buffer, so it
// may be larger than that buffer.
bool PageEncoder::Forward(const PIPEPACKET_HEADER &h) {
  if (!out_->Write(sizeof(h), &h)) return false;
  uint32_t rest = h.dwSize;
  while (rest) {
    const uint32_t n = rest < bufferSize_ ? rest : bufferSize_;
    if (!in_->Read(n, buffer_) || !out_->Write(n, buffer_)) return false;
    rest -= n;
  }
  return true;
}

void PageEncoder::Run() {
  for (;;) {
    PIPEPACKET_HEADER h;
    if (!in_->Read(sizeof(h), &h)) return;  // the job is being torn down
    const bool image = IsPipeImageData(h);
    bool ok = true;
    if (image) {
      ok = Image(h);
    } else if (h.dwPacketType == PIPEPACKET_PAGE_INFO) {
      ok = PageInfo(h);
    } else if (h.dwPacketType == PIPEPACKET_RELEASE_UNIT) {
      ok = WritePipePacket(out_, h, nullptr) && (!h.dwSize || in_->Read(h.dwSize, nullptr));
      ReleaseSlot();
      // Both counts belong to the page just ended and must change before SelectSide swaps the
      // pipes.
      in_->DecreasePageCount();
      out_->IncreasePageCount();
      error_ = false;
      // The job ends with a simplex page or a duplex sheet's rear page.
      const bool last = h.blJobFinished && (!job_->blDuplexScan || RearPage());
      ++page_;
      SelectSide();
      if (ok && last) return;
    } else {
      ok = Forward(h);
    }
    if (!ok) return;
    previousImage_ = image;
  }
}

}  // namespace

void *JpegEncodeThread(void *arg) { return RunPageWorker<PageEncoder>(arg, SetJpegEncodeThreadDone); }

}  // namespace kz
