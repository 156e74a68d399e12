/*
 * Turns JPEG pages from one pipe into strips of raw lines on another. Image packets are gathered
 * into one JFIF stream while the page information and the end marker are held back; the
 * release-unit packet then starts the decode, and the held packets follow the lines. Other packets
 * are forwarded at once. A failed page is still consumed up to its release unit, so that both
 * pipes stay in step. Handlers return false when a pipe call fails, which ends the thread. In
 * duplex jobs each release unit switches to the other side's pipes.
 */
#include "JpegDecodeThread.h"

#include <stdio.h>
#include <string.h>

#include "engine/APReadThread.h"
#include "engine/CExtPipe.h"
#include "engine/CPictova.h"
#include "engine/IOThread.h"
#include "engine/JpegDecodePage.h"
#include "engine/KZJFIFWriter.h"
#include "engine/KZ_InquiryData.h"
#include "engine/PipePacket.h"
#include "engine/ScanJobState.h"
#include "kzlld.h"
#include "log/DbgPrint.h"
#include "models/CScanner.h"
#include "models/CScannerManagerScannerItem.h"
#include "platform/KzPlatform.h"

namespace kz {

namespace {

// What a failed decode or a page the decoder cannot take reports.
constexpr int32_t kDecodeFailure = KZ_UNKNOWN_ERROR;
constexpr uint32_t kPageInfoSize = sizeof(PIPEPAGEINFO);

// Holds the state of one job and of the page in progress. ReleaseUnit clears the page's part, so
// nothing of a page may be needed after its release unit.
class PageDecoder {
 public:
  explicit PageDecoder(CScannerManagerScannerItem *item);
  ~PageDecoder() { KZJFIFFree(&jfif_); }
  void Run();

 private:
  bool Image(const PIPEPACKET_HEADER &h);
  bool PageInfo(const PIPEPACKET_HEADER &h);
  bool Other(const PIPEPACKET_HEADER &h);
  bool ReleaseUnit(PIPEPACKET_HEADER h);
  bool DecodePage();
  bool DecodeStrips(const uint8_t *stream, uint64_t size, uint32_t decodeLines, uint32_t paddingLines);
  bool WriteStrip(uint32_t lines);
  bool FailPage(int32_t status);
  void ResetWriter();
  void CancelDevice();
  // Duplex jobs: odd pages are front pages, even ones rear pages, each side
  // with its own pipes.
  void SelectSide();
  BGPADDINGTYPE PaddingType() const;
  // Moves a payload of any length in pieces no larger than the decode buffer. It overwrites
  // buffer_, which is free between packets because strips are written out before the next read.
  bool Copy(uint32_t size) {
    while (size) {
      const uint32_t n = size < job_->dwJpegDecodeBufferSize ? size : job_->dwJpegDecodeBufferSize;
      if (!in_->Read(n, buffer_) || !out_->Write(n, buffer_)) return false;
      size -= n;
    }
    return true;
  }

  CScannerManagerScannerItem *item_;
  ScanJob *job_;
  CExtPipe *in_;
  CExtPipe *out_;
  // The job's buffer, not owned here. It holds incoming packets while a page is collected and
  // decoded strips afterwards, never both at once.
  uint8_t *buffer_;
  SCANPARAMETER_UNION d_;
  KZ_InquiryData_UNION inq_;
  bool feature64_ = false;
  bool fixedLength_ = false;
  bool writerFromInfo_ = false;  // page information sets the writer state
  char serial_[64];
  char dumpName_[128] = {};

  _JFIF jfif_;
  NIDATA ni_;
  // Page information waits here until the lines are written, and is dropped if the page fails.
  PIPEPACKET_HEADER infoHeader_{};
  PIPEPAGEINFO info_{};
  bool haveInfo_ = false;
  PIPEPACKET_HEADER endHeader_{};
  bool haveEnd_ = false;
  // Type of the packet before the current one; ReleaseUnit needs it to see whether an end marker
  // came directly before.
  uint32_t lastType_ = PIPEPACKET_RELEASE_UNIT;
  bool writerSet_ = false;
  uint32_t stripHeight_ = 0;
  uint32_t pageLines_ = 0;
  // Set for the rest of the page: image data is then read and dropped, and no decode takes place.
  // ReleaseUnit clears it.
  bool error_ = false;
  bool previousImage_ = false;
  // Counts from 1, because its parity picks the side in a duplex job.
  uint32_t page_ = 1;
  BGPADDINGTYPE lastPadding_ = BGPADDING_0;
};

PageDecoder::PageDecoder(CScannerManagerScannerItem *item)
    : item_(item), job_(Job(item)), in_(job_->pPipeFrontIO), out_(job_->pPipeFrontRead),
      buffer_(job_->pJpegDecodeBuffer) {
  CScanner *model = item->pScanner;
  model->GetNewScanParameter(&d_);
  model->GetInquiryData(&inq_);
  feature64_ = model->GetFeature(KZ_FEATURE_SOFTWARE_JPEG);
  fixedLength_ = (d_.CtrlMode & KZ_CTRLMODE_FIXED_LENGTH) != 0;
  // False only without the feature and with both low bits of the byte set: 0x03 gives false, 0x01
  // gives true.
  writerFromInfo_ = model->GetFeature(KZ_FEATURE_JFIF_OUTPUT) ||
                    (inq_.U8(InquiryOffset::FeatureByte96) & 0x03) != 0x03;
  SanitizeFileNameText(item->DeviceInformation.szSerialNumber, serial_, sizeof(serial_));
  memset(&jfif_, 0, sizeof(jfif_));
  memset(&ni_, 0, sizeof(ni_));
  // Must come after the memset, which would wipe the dimensions, and after d_ is filled, where
  // they come from.
  ResetWriter();
  SelectSide();
}

// Uses the decode-out pipe where the job has one, because another worker then takes the lines;
// otherwise they go directly to the read pipe. It must run after each change of page_.
void PageDecoder::SelectSide() {
  const bool rear = job_->blDuplexScan && page_ % 2 == 0;
  CExtPipe *front = job_->pPipeFrontJpegDecodeOut ? job_->pPipeFrontJpegDecodeOut : job_->pPipeFrontRead;
  CExtPipe *back = job_->pPipeRearJpegDecodeOut ? job_->pPipeRearJpegDecodeOut : job_->pPipeRearRead;
  in_ = rear ? job_->pPipeRearIO : job_->pPipeFrontIO;
  out_ = rear ? back : front;
}

// Falls back to the requested page size, which stands until page information brings the real one.
void PageDecoder::ResetWriter() {
  jfif_.nWidth = int32_t(d_.PixelNum);
  jfif_.nHeight = int32_t(d_.LineNum);
  writerSet_ = false;
}

void PageDecoder::CancelDevice() {
  // The page cannot be delivered: the device stops after it.
  EnterKzCriticalSection(&item_->csJobState);
  job_->blCancelFlag = 1;
  LeaveKzCriticalSection(&item_->csJobState);
}

// Reports the failure downstream as a data packet with a status and no payload. True means that
// the packet was written, not that the page is good, so the thread goes on to the next packets.
bool PageDecoder::FailPage(int32_t status) {
  error_ = true;
  CancelDevice();
  PIPEPACKET_HEADER e = MakePipePacket(PIPEPACKET_DATA, status);
  e.bADFStatus = 1;
  return WritePipePacket(out_, e, nullptr);
}

bool PageDecoder::Image(const PIPEPACKET_HEADER &h) {
  DbgPrintf(3, "JpegDecodeThread: Get Image Packet size=%d", int(h.dwSize));
  DbgPrintf(3, "JpegDecodeThread: Effective size=%d", int(h.dwEffectiveSize));
  DbgPrintf(3, "JpegDecodeThread: Is Last Image Packet=%d", int(h.blLastImagePacket));
  // The first image packet of a run names the page's dump file. Run has already deleted the one
  // for page 1.
  if (!previousImage_ && gdwDebugLevel > 2) {
    snprintf(dumpName_, sizeof(dumpName_), "%s-JpegDecodeSrc%03u.jpg", serial_, page_);
    if (page_ > 1) DeleteDebugRawFile(dumpName_);
  }
  // The payload is taken off the pipe even when unusable, or the next header read would start
  // inside it. A page that has already failed sends no second status.
  if (error_ || h.dwSize > job_->dwJpegDecodeBufferSize) {
    if (!in_->Read(h.dwSize, nullptr)) return false;
    return error_ || FailPage(kDecodeFailure);
  }
  if (!in_->Read(h.dwSize, buffer_)) return false;
  // Only the effective bytes join the stream: 65536 read with 60000 effective adds 60000. A larger
  // effective size is cut to what was really read.
  const uint32_t effective = h.dwEffectiveSize < h.dwSize ? h.dwEffectiveSize : h.dwSize;
  const int ret = KZJFIFWrite(&jfif_, buffer_, int32_t(effective), 0);
  if (ret != kJfifOk) {
    DbgPrintf(1, "JpegDecodeThread: KZJFIF error=%d", ret);
    return FailPage(int32_t(AnalyzeKZJFIFWriterErr(ret)));
  }
  return true;
}

bool PageDecoder::PageInfo(const PIPEPACKET_HEADER &h) {
  // A payload of another size would not fit info_, so such a packet is forwarded unchanged.
  if (h.dwSize != kPageInfoSize) return Other(h);
  if (!in_->Read(kPageInfoSize, &info_)) return false;
  infoHeader_ = h;
  haveInfo_ = true;
  stripHeight_ = JpegDecodeStripHeight(job_->dwJpegDecodeBufferSize, info_.dwImageBytesPerLine);
  pageLines_ = info_.dwImageHeight;
  if (!error_ && writerFromInfo_) {
    jfif_.nBitPerPixel = int32_t(d_.BitsPerPixel);
    jfif_.nWidth = int32_t(info_.dwImageWidth);
    // The writer's height is signed, so larger line counts are capped at its maximum.
    jfif_.nHeight = int32_t(pageLines_ > 0x7FFFFFFFu ? 0x7FFFFFFFu : pageLines_);
    jfif_.nResolutionX = int32_t(d_.XRes);
    jfif_.nResolutionY = int32_t(d_.YRes);
    const int32_t sampling = JpegSamplingForScanMode(d_.ScanMode);
    // A scan mode that is no JPEG mode gives -1, which is replaced by 0 here.
    jfif_.nSampling = sampling < 0 ? 0 : sampling;
    // The writer gets pointers into info_, so info_ must stay unchanged until DecodePage has
    // closed the stream.
    jfif_.pLumaTable = info_.bLuminanceTable;
    jfif_.pChromaTable = info_.bChrominanceTable;
    writerSet_ = true;
  }
  return true;
}

// A status in the packet fails the page without FailPage, since the forwarded header already
// carries that status downstream.
bool PageDecoder::Other(const PIPEPACKET_HEADER &h) {
  if (h.lStatusLong) {
    DbgPrintf(1, "JpegDecodeThread: lStatusLong=%d", int(h.lStatusLong));
    error_ = true;
  }
  return out_->Write(sizeof(h), &h) && Copy(h.dwSize);
}

// Duplex pages go by parity: page 1 gets BGPADDING_0, page 2 BGPADDING_1. A simplex scan method
// not listed keeps the previous type.
BGPADDINGTYPE PageDecoder::PaddingType() const {
  if (job_->blDuplexScan) return page_ % 2 ? BGPADDING_0 : BGPADDING_1;
  switch (d_.ScanMethod) {
    case 0: return BGPADDING_2;
    case 1: return BGPADDING_0;
    case 5: return BGPADDING_1;
    default: return lastPadding_;
  }
}

// Sends the first lines of buffer_. Callers pass at most one strip, which DecodePage has checked
// against the buffer size, so the 32-bit product cannot overflow.
bool PageDecoder::WriteStrip(uint32_t lines) {
  PIPEPACKET_HEADER h = MakePipePacket(PIPEPACKET_DATA);
  h.bADFStatus = 1;
  h.dwSize = h.dwEffectiveSize = lines * info_.dwImageBytesPerLine;
  return WritePipePacket(out_, h, buffer_);
}

// Needs a strip height above 0 and a cleared ni_. With strips of 32, 100 lines to decode and 50 to
// pad, it writes three strips of 32, then 4 decoded lines with 28 of padding, then the last 22
// padding lines.
bool PageDecoder::DecodeStrips(const uint8_t *stream, uint64_t size, uint32_t decodeLines, uint32_t paddingLines) {
  const uint32_t bpl = info_.dwImageBytesPerLine;
  const uint32_t strip = stripHeight_;
  lastPadding_ = PaddingType();
  DbgPrintf(1, "JpegDecodeThread: Start decode page (%d) ------->>> Jpeg Decode Lines = %d", int(page_),
            int(decodeLines));
  uint32_t done = 0, stripNo = 0, fill = 0;
  while (done < decodeLines) {
    const uint32_t lines = decodeLines - done < strip ? decodeLines - done : strip;
    DbgPrintf(2, "JpegDecodeThread: ... decoding %d", int(stripNo++));
    ni_.Jpeg.JPEGDecodePosY = uint16_t(done);
    // A whole strip is requested even for a shorter remainder; the buffer has room for it, and the
    // lines beyond the remainder are overwritten by padding or not sent.
    ni_.Jpeg.JPEGDecodeLines = uint16_t(strip);
    // The decoder gets the addresses of these variables, so each round starts from fresh values.
    uint8_t *out = buffer_;
    uint64_t streamSize = size;
    int64_t status = 0;
    const int64_t ret =
        pPictova ? pPictova->Pictova_JpegDecoder(const_cast<uint8_t *>(stream), &out, &ni_, &streamSize, &status)
                 : int64_t(PVMSG_FAILED);
    if (ret != 0) {
      DbgPrintf(1, "JpegDecodeThread: lLumoraRet error=%d , lLumoraStatus = %d", int(ret), int(status));
      // Strips already written stay in the pipe; the status packet follows them.
      return FailPage(kDecodeFailure);
    }
    if (status) DbgPrintf(1, "JpegDecodeThread: Warning!! has lumora status = %d", int(status));
    done += lines;
    if (lines < strip && paddingLines) {
      // The last decoded strip is filled up with padding and goes out whole.
      fill = strip - lines < paddingLines ? strip - lines : paddingLines;
      PaddingLines(buffer_ + uint64_t(lines) * bpl, fill * bpl, lastPadding_, &inq_, d_.ScanMode);
      paddingLines -= fill;
      if (!WriteStrip(lines + fill)) return false;
    } else if (!WriteStrip(lines)) {
      return false;
    }
  }
  while (paddingLines) {
    const uint32_t lines = paddingLines < strip ? paddingLines : strip;
    PaddingLines(buffer_, lines * bpl, lastPadding_, &inq_, d_.ScanMode);
    if (!WriteStrip(lines)) return false;
    paddingLines -= lines;
  }
  DbgPrintf(1, "JpegDecodeThread: End decode <<<-------");
  return true;
}

bool PageDecoder::DecodePage() {
  // The cut comes first because a resulting height of 0 skips closing the stream.
  if (feature64_ && fixedLength_ && pageLines_ > d_.LineNum) pageLines_ = d_.LineNum;
  if (pageLines_ && info_.dwImageWidth) {
    DbgPrintf(2, "JpegDecodeThread: Need Add JpegHeader");
    // This call passes no data and a last argument of 1, unlike the calls in Image: it closes the
    // stream once all packets are in.
    const int ret = KZJFIFWrite(&jfif_, nullptr, 0, 1);
    if (ret != kJfifOk) {
      DbgPrintf(1, "JpegDecodeThread: KZJFIF error=%d", ret);
      return FailPage(int32_t(AnalyzeKZJFIFWriterErr(ret)));
    }
    if (gdwDebugLevel > 2 && dumpName_[0]) AppendDebugRawFile(dumpName_, jfif_.pJFIF, uint32_t(jfif_.nJFIFSize));
  }
  const JpegPageLines lines = JpegDecodePageLines(pageLines_, d_.LineNum, feature64_, fixedLength_);
  DbgPrintf(1, "JpegDecodeThread: Need do padding lines = %d", int(lines.padding));
  // An empty page still sends one data packet, without payload.
  if (lines.decode == 0 && lines.padding == 0) {
    PIPEPACKET_HEADER h = MakePipePacket(PIPEPACKET_DATA);
    h.bADFStatus = 1;
    return WritePipePacket(out_, h, nullptr);
  }
  // A strip must hold at least one 16-line group of the page.
  if (stripHeight_ == 0 || uint64_t(stripHeight_) * info_.dwImageBytesPerLine > job_->dwJpegDecodeBufferSize)
    return FailPage(kDecodeFailure);
  const uint8_t *stream = jfif_.pJFIF;
  const uint64_t size = jfif_.nJFIFSize > 0 ? uint64_t(jfif_.nJFIFSize) : 0;
  if (lines.decode) {
    // The page's geometry is the stream's own, checked against the page
    // information before any line is copied.
    if (!stream || size == 0 || !pPictova) return FailPage(kDecodeFailure);
    memset(&ni_, 0, sizeof(ni_));
    uint64_t headerSize = size;
    int64_t status = 0;
    // Called without an output buffer, the decoder only describes the image in ni_, so a mismatch
    // is found before any strip is written.
    if (pPictova->Pictova_JpegDecoder(const_cast<uint8_t *>(stream), nullptr, &ni_, &headerSize, &status) != 0) {
      DbgPrintf(1, "JpegDecodeThread: lLumoraRet error=%d , lLumoraStatus = %d", int(PVMSG_DAMAGED), int(status));
      return FailPage(kDecodeFailure);
    }
    const int64_t geometry = JpegCheckDecodedGeometry(ni_.InImage.Pixel, ni_.InImage.Line, ni_.InImage.SamplePerPixel,
                                                      info_.dwImageWidth, info_.dwImageBytesPerLine, lines.decode);
    if (geometry) {
      DbgPrintf(1, "JpegDecodeThread: stream %ux%u x%u against page %ux%u (%u bytes per line)",
                unsigned(ni_.InImage.Pixel), unsigned(ni_.InImage.Line), unsigned(ni_.InImage.SamplePerPixel),
                unsigned(info_.dwImageWidth), unsigned(lines.decode), unsigned(info_.dwImageBytesPerLine));
      return FailPage(int32_t(geometry));
    }
    // Read before the memset below, which wipes the header's values.
    const bool colour = ni_.InImage.SamplePerPixel == 3;
    memset(&ni_, 0, sizeof(ni_));
    if (colour) ni_.OutImage.OutMode = PVSCANMODE_RGB;
    if (job_->blDuplexScan) ni_.InImage.ScanType = page_ % 2 ? 1 : 3;
  }
  return DecodeStrips(stream, size, lines.decode, lines.padding);
}

// Finishes the page in a fixed order: lines, page information, end marker, release unit. Decoder
// and writer are reset before the held packets go out, also after a failure.
bool PageDecoder::ReleaseUnit(PIPEPACKET_HEADER h) {
  bool goOn = true;
  if (h.lStatusLong != 0) {
    const bool lastWasEnd = lastType_ >= PIPEPACKET_EOF && lastType_ <= PIPEPACKET_EOP;
    // A multi-feed status is tolerated only if the scan parameter is 1, the writer is in its
    // expected state and an end marker came just before; the page is then decoded as usual.
    if (KZ_EXTPARAM0_MULTIFEED(d_.ExtParam0) == 1 && h.lStatusLong == KZ_MULTIFEED && writerSet_ == writerFromInfo_ &&
        lastWasEnd) {
      DbgPrintf(1, "JpegDecodeThread: ignore multi-feed error");
    } else {
      KZJFIFFree(&jfif_);
      error_ = true;
    }
  }
  if (!error_) goOn = DecodePage();
  // The decoder's context, the descriptor and the stream go with the page.
  if (pPictova) {
    NIDATA reset;
    memset(&reset, 0, sizeof(reset));
    reset.PVJPGImageId = ni_.PVJPGImageId;
    int64_t status = 0;
    pPictova->Pictova_JpegDecoder(nullptr, nullptr, &reset, nullptr, &status);
  }
  memset(&ni_, 0, sizeof(ni_));
  KZJFIFFree(&jfif_);
  ResetWriter();
  if (!goOn) return false;
  if (!error_ && haveInfo_ && !WritePipePacket(out_, infoHeader_, &info_)) return false;
  // The page's end marker reaches the read path also after a failure, so
  // the page ends there with its status.
  if (haveEnd_ && !WritePipePacket(out_, endHeader_, nullptr)) return false;
  if (!WritePipePacket(out_, h, nullptr)) return false;
  // The page counts move once the release unit is written, and before SelectSide, which would
  // otherwise make them hit the other side's pipes.
  in_->DecreasePageCount();
  out_->IncreasePageCount();
  haveInfo_ = haveEnd_ = false;
  error_ = false;
  ++page_;
  SelectSide();
  return true;
}

void PageDecoder::Run() {
  if (gdwDebugLevel > 2) {
    snprintf(dumpName_, sizeof(dumpName_), "%s-JpegDecodeSrc%03u.jpg", serial_, 1u);
    DeleteDebugRawFile(dumpName_);
  }
  for (;;) {
    PIPEPACKET_HEADER h;
    if (!in_->Read(sizeof(h), &h)) return;  // the job is being torn down
    const bool image = IsPipeImageData(h);
    bool ok = true;
    if (image) {
      ok = Image(h);
    } else {
      DbgPrintf(3, "JpegDecodeThread: Forward Packet (Type=%d)", int(h.dwPacketType));
      switch (h.dwPacketType) {
        case PIPEPACKET_PAGE_INFO: ok = PageInfo(h); break;
        case PIPEPACKET_EOF:
        case PIPEPACKET_EOS:
        case PIPEPACKET_EOP:
          if (h.dwSize && !in_->Read(h.dwSize, nullptr)) return;
          // The end marker's payload was dropped, so its size is set to 0 to match the header sent
          // later.
          endHeader_ = h;
          endHeader_.dwSize = 0;
          haveEnd_ = true;
          if (h.lStatusLong) error_ = true;
          break;
        case PIPEPACKET_RELEASE_UNIT: ok = ReleaseUnit(h); break;
        default: ok = Other(h); break;
      }
    }
    if (!ok) return;
    // Updated after the handlers, which therefore still see the values of the packet before.
    previousImage_ = image;
    lastType_ = h.dwPacketType;
    // The job ends with a simplex page or with a duplex sheet's rear page
    // (the side just switched back to the front).
    if (h.dwPacketType == PIPEPACKET_RELEASE_UNIT && h.blJobFinished && (!job_->blDuplexScan || page_ % 2 == 1))
      return;
  }
}

}  // namespace

void *JpegDecodeThread(void *arg) { return RunPageWorker<PageDecoder>(arg, SetJpegDecodeThreadDone); }

}  // namespace kz
