// The classic JPEG decode thread: collects each page's device JPEG strips,
// and at the page's end decodes them with the page's JPEG information into
// lines for the software stages and the application. Other packets pass on.
//
// A page that cannot be decoded (a strip the writer refuses, a payload
// larger than the decode buffer, a stream whose geometry is not the job's,
// a decoder failure or warning) gets one error packet (250/2023) before
// its end-of-page packet; the thread goes on draining to the end of the
// job, so no reader and no writer of its pipes waits for ever.
#include <string.h>

#include "CPictova.h"
#include "ClassicEngine.h"
#include "ClassicJpegDecode.h"
#include "dbg.h"
#include "engine/CExtPipe.h"

namespace classic {

namespace {

int64_t BridgeDecoder(uint8_t *src, uint8_t **dst, NIDATA *ni, uint64_t *size, int64_t *status) {
  if (!pPictova) return PVMSG_FAILED;
  return pPictova->Pictova_JpegDecoder(src, dst, ni, size, status);
}

CJpegPageDecoder::Page PageOf(const tagScanParameter &p) {
  CJpegPageDecoder::Page page;
  page.dwPixels = p.PixelNum;
  page.qwLineNum = LineCount(p);
  page.bScanMode = p.ScanMode;
  page.bBitsPerPixel = p.BitPerPixel;
  page.wXRes = p.XRes;
  page.wYRes = p.YRes;
  return page;
}

class CJpegDecodeThread {
 public:
  CJpegDecodeThread(kz::CExtPipe *in, kz::CExtPipe *out, const tagScanParameter &p, uint8_t *buffer,
                    uint32_t bufferSize, uint32_t transfer, CJpegPageDecoder::DecodeFunction decode)
      : in_(in), out_(out), decoder_(PageOf(p), buffer, bufferSize, decode), buffer_(buffer),
        bufferSize_(bufferSize) {
    const uint32_t bpl = decoder_.BytesPerLine();
    linesPerPacket_ = bpl && transfer / bpl ? transfer / bpl : 1;
  }
  void Run();

 private:
  bool Forward(const ClassicPipePacket &p);
  bool Image(const ClassicPipePacket &p);
  bool Information(const ClassicPipePacket &p);
  bool EndOfPage(const ClassicPipePacket &p);
  bool WriteLines(const uint8_t *lines, uint32_t count);
  static bool Sink(void *self, const uint8_t *lines, uint32_t count) {
    return static_cast<CJpegDecodeThread *>(self)->WriteLines(lines, count);
  }
  void Take(const ClassicPipePacket &p);
  // The release of a page that could not be decoded reports the failure,
  // so the page's StopScan does.
  bool FailClosing(ClassicPipePacket p) {
    p.dwStatus = KZ_S_SYSTEM;
    p.dwStatusLong = KZ_L_SYSTEM;
    return Forward(p);
  }

  kz::CExtPipe *in_;
  kz::CExtPipe *out_;
  CJpegPageDecoder decoder_;
  uint8_t *buffer_;
  uint32_t bufferSize_;
  uint32_t linesPerPacket_ = 1;
  ClassicPipePacket pending_ = {};
  ClassicPipePacket infoHeader_ = {};
  JpegInformation info_ = {};
  bool haveInfo_ = false;
  bool failed_ = false;
  bool closeFailed_ = false;  // the page's closing packet carries its failure
  bool cancel_ = false;
  uint32_t page_ = 1;
};

bool CJpegDecodeThread::Forward(const ClassicPipePacket &p) {
  DbgPrintf(2, "JPEGDecThread: Forward Packet (Type=%d)", int(p.type));
  return ForwardPacket(in_, out_, p, buffer_, bufferSize_);
}

// The status and message fields of the page's image packets travel in the
// decoded packets.
void CJpegDecodeThread::Take(const ClassicPipePacket &p) {
  if (p.bADFStatus) pending_.bADFStatus = p.bADFStatus;
  if (p.dwStatus) pending_.dwStatus = p.dwStatus;
  if (p.dwStatusLong) pending_.dwStatusLong = p.dwStatusLong;
  if (p.dwMessageStatus) pending_.dwMessageStatus = p.dwMessageStatus;
  if (p.dwMessageStatusLong) pending_.dwMessageStatusLong = p.dwMessageStatusLong;
}

bool CJpegDecodeThread::Image(const ClassicPipePacket &p) {
  DbgPrintf(2, "JPEGDecThread: Get Image Packet size=%d", int(p.dwSize));
  DbgPrintf(2, "JPEGDecThread: Is Last Image Packet=%d", int(p.blLastImagePacket));
  DbgPrintf(2, "JPEGDecThread: Effective size=%d", int(p.dwEffectiveSize));
  if (cancel_ || failed_ || p.dwSize > bufferSize_) {
    if (!cancel_ && !failed_) {
      DbgPrintf(1, "JPEGDecThread: packet of %d bytes above the decode buffer", int(p.dwSize));
      failed_ = true;
    }
    return in_->Read(p.dwSize, nullptr);
  }
  Take(p);
  if (!in_->Read(p.dwSize, buffer_)) return false;
  const uint32_t n = p.dwEffectiveSize < p.dwSize ? p.dwEffectiveSize : p.dwSize;
  if (!decoder_.AddStrip(buffer_, n)) {
    DbgPrintf(1, "JPEGDecThread: strip refused by the JFIF writer");
    failed_ = true;
  }
  return true;
}

bool CJpegDecodeThread::Information(const ClassicPipePacket &p) {
  DbgPrintf(2, "JPEGDecThread: Get JPEG information Packet (Type=%d)", int(p.type));
  if (p.dwSize != kJpegInformationSize) {
    failed_ = true;
    return in_->Read(p.dwSize, nullptr);
  }
  if (!in_->Read(kJpegInformationSize, &info_)) return false;
  infoHeader_ = p;
  haveInfo_ = true;
  return true;
}

bool CJpegDecodeThread::WriteLines(const uint8_t *lines, uint32_t count) {
  const uint32_t bpl = decoder_.BytesPerLine();
  while (count) {
    const uint32_t n = count < linesPerPacket_ ? count : linesPerPacket_;
    ClassicPipePacket h = pending_;
    h.type = PACKET_IMAGE;
    h.dwSize = h.dwEffectiveSize = n * bpl;
    h.blLastImagePacket = 0;
    h.blEndOfJob = 0;
    if (!out_->Write(kPacketHeaderSize, &h) || !out_->Write(h.dwSize, lines)) return false;
    lines += uint64_t(n) * bpl;
    count -= n;
  }
  return true;
}

bool CJpegDecodeThread::EndOfPage(const ClassicPipePacket &p) {
  if (haveInfo_ && !cancel_ && !failed_) {
    switch (decoder_.Decode(info_, Sink, this)) {
      case CJpegPageDecoder::DECODED: break;
      case CJpegPageDecoder::FAILED: failed_ = true; break;
      case CJpegPageDecoder::STOPPED: return false;
    }
  }
  if (failed_ && !cancel_) {
    // The failure reaches the read side before the page's end.
    ClassicPipePacket e = {};
    e.type = PACKET_IMAGE;
    e.bADFStatus = pending_.bADFStatus ? pending_.bADFStatus : p.bADFStatus;
    e.dwStatus = KZ_S_SYSTEM;
    e.dwStatusLong = KZ_L_SYSTEM;
    if (!out_->Write(kPacketHeaderSize, &e)) return false;
    closeFailed_ = true;
  }
  // The information goes on after the lines: the read side reports the
  // page's height from it.
  if (haveInfo_ && (!out_->Write(kPacketHeaderSize, &infoHeader_) || !out_->Write(kJpegInformationSize, &info_)))
    return false;
  DbgPrintf(2, "JPEGDecThread: Write back Packet (Type=%d)", int(p.type));
  if (!Forward(p)) return false;
  // Every end of page the device side counted moves on, whatever the page
  // held, so a page limit of the first pipe is never left waiting.
  in_->DecreasePageCount();
  out_->IncreasePageCount();
  ++page_;
  decoder_.Reset();
  pending_ = {};
  haveInfo_ = false;
  failed_ = false;
  return true;
}

void CJpegDecodeThread::Run() {
  for (;;) {
    ClassicPipePacket p;
    if (!in_->Read(kPacketHeaderSize, &p)) return;
    bool ok;
    if (p.type == PACKET_IMAGE && p.dwSize != 0)
      ok = Image(p);
    else if (p.type == PACKET_JPEG_INFORMATION)
      ok = Information(p);
    else if (p.type == PACKET_END_OF_PAGE)
      ok = EndOfPage(p);
    else if (p.type == PACKET_END_OF_PAGE_HANDLING && closeFailed_ && !PacketHasFailure(p))
      ok = FailClosing(p);
    else
      ok = Forward(p);
    if (p.type == PACKET_END_OF_PAGE_HANDLING) closeFailed_ = false;
    if (!ok) return;
    if (p.type == PACKET_END_OF_PAGE_HANDLING) {
      cancel_ = CancelAsked();
      if (p.blEndOfJob) return;
    }
  }
}

}  // namespace

void RunJpegDecode(kz::CExtPipe *in, kz::CExtPipe *out, const tagScanParameter &p, uint8_t *buffer,
                   uint32_t bufferSize, uint32_t transfer, CJpegPageDecoder::DecodeFunction decode) {
  CJpegDecodeThread t(in, out, p, buffer, bufferSize, transfer, decode);
  t.Run();
}

void *JPEGDecodeThread(void *) {
  const uint64_t id = GetCurrentKzThreadId();
  kz::DbgNewThread(id);
  RunJpegDecode(pJPEGDecodeInputPipe, pJPEGDecodeOutputPipe, gNewScanParameter, pJPEGDecodeBuffer,
                dwJpegDecodeBufferSize, JobModelTransferSize(), BridgeDecoder);
  kz::DbgDelThread(id);
  return nullptr;
}

}  // namespace classic
