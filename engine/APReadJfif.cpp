/*
 * Turns the JPEG bytes of one scanned page into a JFIF stream and delivers it through the
 * application's callback. Run reads block by block, Append feeds the stream writer, and at an end
 * flag Finish completes the stream and sends it in pieces; nothing of the image reaches the
 * application before that. All steps share the writer state w_. A writer error goes through Fail,
 * which also cancels the scan, while a read error is reported by Run itself.
 */
#include "APReadJfif.h"

#include <string.h>

#include "engine/APReadThread.h"
#include "engine/CExtPipe.h"
#include "engine/KZJFIFWriter.h"
#include "engine/KZ_InquiryData.h"
#include "engine/ScanJobState.h"
#include "log/DbgPrint.h"
#include "models/CScanner.h"
#include "models/CScannerManagerScannerItem.h"

namespace kz {

namespace {

// A head this long goes to the writer as it is (which then judges it).
constexpr size_t kHeadLimit = 64 * 1024;

bool IsJpegVariant(uint32_t scanMode) {
  const uint32_t v = KZ_SCANMODE_VARIANT(scanMode);
  return v >= 3 && v <= 6;
}

int32_t SamplingForApplicationMode(uint32_t scanMode) {
  switch (scanMode) {
    case 0x03000004u: return 3;
    case 0x04000004u: return 1;
    default: return 0;
  }
}

// Holds the state of a single page. The writer's buffer lives until the destructor, so it stays
// valid during the callbacks in Finish. The item must have a job, as job_ is used without a test;
// IsJfifOutputPage answers false when there is none.
class JfifPage {
 public:
  explicit JfifPage(CScannerManagerScannerItem *item) : item_(item), job_(Job(item)) {
    item->pScanner->GetAPScanParameter(&a_);
    memset(&w_, 0, sizeof(w_));
  }
  ~JfifPage() { KZJFIFFree(&w_); }
  void Run();

 private:
  int Append(const uint8_t *data, uint32_t size, bool last);
  bool Fail(int ret);
  void Finish(uint32_t eop, uint32_t eof, uint32_t eos, int64_t message);

  CScannerManagerScannerItem *item_;
  ScanJob *job_;
  SCANPARAMETER_UNION a_;
  _JFIF w_;
  std::vector<uint8_t> head_;
  bool headDone_ = false;
  uint64_t block_ = 0;
};

// Collects bytes until the head is complete, then passes them on in one call; later blocks go
// straight to the writer. If the scan header ends at byte 500 and blocks hold 300, the first is
// kept and the second sends 600. With last set, even an incomplete head is sent, so a very short
// page is not lost.
int JfifPage::Append(const uint8_t *data, uint32_t size, bool last) {
  if (!headDone_) {
    head_.insert(head_.end(), data, data + size);
    if (!last && !JfifHeadComplete(head_)) return kJfifOk;
    headDone_ = true;
    std::vector<uint8_t> head;
    head.swap(head_);
    if (head.empty()) return kJfifOk;
    DbgPrintf(3, " *** Write to KZJFIF size=%d", int(head.size()));
    return KZJFIFWrite(&w_, head.data(), int32_t(head.size()), 0);
  }
  if (size == 0) return kJfifOk;
  DbgPrintf(3, " *** Write to KZJFIF size=%d", int(size));
  return KZJFIFWrite(&w_, data, int32_t(size), 0);
}

bool JfifPage::Fail(int ret) {
  const int64_t status = AnalyzeKZJFIFWriterErr(ret);
  DbgPrintf(1, " ****** KZJFIFRet has error = %d", ret);
  DbgPrintf(2, " *** CallBack --> dwReceivedSize=-1, lReceivedLines=-1, lReceivedPixels=-1");
  DbgPrintf(2, " *** CallBack --> lStatus=%d, lMessage=0, blEOP=0, blEOF=0, blEOS=0", int(status));
  // The rest of the page cannot be delivered: the device stops after it.
  DoCancel(item_);
  // A writer error that maps to status 0 is replaced, or the application would take the failed
  // page for a good one.
  CallApplication(item_, nullptr, 0xFFFFFFFFu, -1, -1, status ? status : int64_t(KZ_UNKNOWN_ERROR), 0, 0, 0, 0, false);
  return false;
}

void JfifPage::Finish(uint32_t eop, uint32_t eof, uint32_t eos, int64_t message) {
  uint32_t width, height;
  EnterKzCriticalSection(&item_->csJobState);
  width = item_->ImageInfo[KZ_IMAGEINFO_WIDTH];
  height = item_->ImageInfo[KZ_IMAGEINFO_HEIGHT];
  LeaveKzCriticalSection(&item_->csJobState);
  w_.nBitPerPixel = int32_t(a_.BitsPerPixel);
  // The page information's geometry where it came; else the stream's own.
  if (width) w_.nWidth = int32_t(width);
  // A JPEG frame header stores the height in 16 bits, so 70000 lines become 65535 in the stream;
  // the line count for the callback is worked out separately below.
  if (height) w_.nHeight = int32_t(height > 0xFFFF ? 0xFFFF : height);
  w_.nResolutionX = int32_t(a_.XRes);
  w_.nResolutionY = int32_t(a_.YRes);
  w_.nSampling = SamplingForApplicationMode(a_.ScanMode);
  w_.pLumaTable = item_->byDQT_Y;
  w_.pChromaTable = item_->byDQT_C;
  // The last argument 1 closes the stream, so geometry, resolution, sampling and tables must all
  // be set in w_ before this call.
  const int ret = KZJFIFWrite(&w_, nullptr, 0, 1);
  if (ret != kJfifOk) {
    Fail(ret);
    return;
  }
  const uint32_t total = uint32_t(w_.nJFIFSize);
  if (gdwDebugLevel >= 3) AppendDebugRawFile(job_->szRawFileFront, w_.pJFIF, total);
  // The callback's counts: the requested length for a fixed-length page
  // that no stage resizes, else what the page information gave.
  uint64_t lines = height ? height : uint64_t(w_.nHeight);
  // With 3000 lines requested, a page of 3200 is reported as 3000 and one of 2800 stays 2800,
  // unless the fixed-length case below raises it to 3000.
  if (a_.LineNum != KZ_LINENUM_OPEN_LENGTH && lines > a_.LineNum) lines = a_.LineNum;
  if ((a_.CtrlMode & KZ_CTRLMODE_FIXED_LENGTH) && !item_->pScanner->blHWImageDeform &&
      a_.LineNum != KZ_LINENUM_OPEN_LENGTH)
    lines = a_.LineNum;
  const int64_t pixels = width ? int64_t(width) : int64_t(w_.nWidth);
  SetItemImageInfo(item_, uint32_t(pixels), uint32_t(lines), total, a_.BytesPerLine,
                   item_->ImageInfo[KZ_IMAGEINFO_KIND], item_->ImageInfo[KZ_IMAGEINFO_JPEG_DRI]);
  // A block size of zero, or one that does not fit the callback's 32-bit size, means delivery in
  // one piece.
  const uint64_t piece = block_ && block_ < 0xFFFFFFFFull ? block_ : total;
  uint8_t *data = w_.pJFIF;
  uint64_t at = 0;
  // Strictly greater, so the remainder is left for the final call, which alone carries counts,
  // message and end flags. A total of 250 with pieces of 100 goes out as 100, 100 and 50; a total
  // of 200 as 100 and 100.
  while (total - at > piece) {
    DbgPrintf(2, " *** CallBack --> dwReceivedSize=%d, lReceivedLines=-1, lReceivedPixels=-1", int(piece));
    DbgPrintf(2, " *** CallBack --> lStatus=0, lMessage=0, blEOP=0, blEOF=0, blEOS=0");
    if (!CallApplication(item_, data + at, uint32_t(piece), -1, -1, 0, 0, 0, 0, 0, false)) return;
    if (job_->blAPReadStop) return;
    at += piece;
  }
  CallApplication(item_, data + at, uint32_t(total - at), int64_t(lines), pixels, 0, message, eop, eof, eos, false);
}

void JfifPage::Run() {
  // Starting geometry from the scan parameters; Finish replaces it where the page information has
  // values.
  w_.nWidth = int32_t(a_.PixelNum);
  w_.nHeight = int32_t(a_.LineNum >= 65536 ? 65535 : a_.LineNum);
  const uint64_t pageBytes = uint64_t(a_.LineNum) * a_.BytesPerLine;
  block_ = item_->dwAPBlockSize ? item_->dwAPBlockSize : pageBytes;
  const uint64_t capacity = ApBufferCapacity(item_);
  uint8_t *buffer = job_->pAPBuffer;
  int64_t keptMessage = 0;
  while (!job_->blAPReadStop) {
    // Limited by the buffer's capacity as well as the block, so one block may take several reads.
    uint64_t want = block_ < capacity ? block_ : capacity;
    if (want > 0xFFFFFFFFull) want = 0xFFFFFFFFull;
    if (want == 0) return;
    READSCAN_PARAM rs;
    memset(&rs, 0, sizeof(rs));
    rs.pBuffer = buffer;
    rs.dwBufferSize = uint32_t(want);
    const unsigned ok = ReadScanInternal(item_, &rs);
    int64_t status = 0;
    // A failed read without a status may only carry a message. It is kept for the closing
    // callback, a later one replacing it, and the bytes of that read are still appended.
    if (!ok) {
      if (item_->dwStatusLong != 0)
        status = item_->dwStatusLong;
      else if (rs.lMessageLong)
        keptMessage = rs.lMessageLong;  // delivered with the stream
    }
    // Silent only when the pipe itself was aborted; an abort status without that is reported below
    // like any other error.
    if (status == KZ_READ_ABORT && job_->pReadPipeFront->IsAborted()) return;  // the job is being torn down
    const bool ended = rs.blEOP || rs.blEOF || rs.blEOS;
    if (status != 0) {
      DbgPrintf(1, " *** CallBack --> Has error lStatus=%ld", long(status));
      CallApplication(item_, nullptr, 0, 0, 0, status, keptMessage, 0, 0, 0, false);
      return;
    }
    const int ret = Append(buffer, rs.dwEffectiveSize, ended);
    DbgPrintf(3, " *** KZJFIFRet=%d", ret);
    if (ret != kJfifOk) {
      Fail(ret);
      return;
    }
    if (ended) {
      // End of page is also reported for an end of file that comes without an end of scan, even if
      // the read did not flag it.
      Finish(rs.blEOP || (rs.blEOF && !rs.blEOS) ? 1 : 0, rs.blEOF, rs.blEOS, keptMessage);
      return;
    }
  }
  DbgPrintf(1, " AP call exit!!");
}

}  // namespace

// Walks the marker segments from offset 2. After FF D8, a segment FF E0 00 10 has length 16, so 20
// bytes are needed before the walk moves on to offset 20. True also covers data that does not
// parse as markers, since waiting for more would not help.
bool JfifHeadComplete(const std::vector<uint8_t> &head) {
  const size_t n = head.size();
  if (n >= kHeadLimit) return true;
  if (n < 3) return false;
  if (!(head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)) return true;  // plain entropy data
  // Segment by segment after the SOI up to a whole scan header.
  size_t pos = 2;
  while (pos + 4 <= n) {
    if (head[pos] != 0xFF) return true;  // not a marker: the writer judges it
    const uint8_t marker = head[pos + 1];
    // Any number of FF fill bytes may precede a marker; they are skipped one at a time.
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    const size_t length = size_t(head[pos + 2]) << 8 | head[pos + 3];
    // The length counts its own two bytes, so a smaller value cannot be a segment.
    if (length < 2) return true;
    if (pos + 2 + length > n) return false;
    // Tested after the size check, so the scan header is known to be there in full.
    if (marker == 0xDA) return true;
    pos += 2 + length;
  }
  return false;
}

bool IsJfifOutputPage(CScannerManagerScannerItem *item) {
  ScanJob *job = Job(item);
  CScanner *model = item->pScanner;
  SCANPARAMETER_UNION a;
  model->GetAPScanParameter(&a);
  if (!job || !IsJpegVariant(a.ScanMode)) return false;
  KZ_InquiryData_UNION inq;
  model->GetInquiryData(&inq);
  const bool inquiryBits = (inq.U8(InquiryOffset::FeatureByte96) & 0x03) == 0x03;
  // A JPEG page normally qualifies. The exception is a model without the JFIF feature whose two
  // inquiry bits are both set while the job processes JPEG images: then it qualifies only if the
  // job does not encode JPEG itself.
  if (!model->GetFeature(KZ_FEATURE_JFIF_OUTPUT) && inquiryBits && job->blJpegImageProcess) return !job->blJpegEncode;
  return true;
}

void DeliverJfifPage(CScannerManagerScannerItem *item) { JfifPage(item).Run(); }

}  // namespace kz
