// The classic device read thread: for the whole job the only user of the
// device. It prepares the device, then per page reserves the unit, starts
// the scan, reads the image in blocks, finds the end of the page, releases
// the unit, checks the media and decides whether the job goes on. What it
// learns goes into the first pipe as packets.
#include <string.h>

#include "CScanner.h"
#include "ClassicEngine.h"
#include "ClassicJpegDecode.h"
#include "ClassicPageEnds.h"
#include "IoObject.h"
#include "dbg.h"
#include "engine/CExtPipe.h"

namespace classic {

extern "C" {
// Bit 0x01 means there is paper left. MediaCheck updates it, Header copies it into each packet,
// and the thread decides by it whether another sheet follows.
uint8_t bIOThreadADFStatus;
// This pair is a pending notice that does not stop the job, such as a tolerated multi feed. The
// next image or closing packet that calls TakeMessage carries it and clears it.
uint32_t dwIoThreadMessage;
uint32_t dwIoThreadMessageLong;
uint8_t bEnableMicr;
}

namespace {

// A failed step of the thread, by where it failed.
enum class IOThreadStage : int { Prepare = 0, PageSetUp = 1, Reading = 2, Released = 3 };
// The pipes were aborted: the job is over and nobody reads.
struct PipeAborted {};

constexpr uint8_t DT_TUNE_FRONT = 0x95;
constexpr uint8_t DT_TUNE_REAR = 0x96;
constexpr uint8_t DT_JPEG_TABLES = 0x8B;
constexpr uint8_t DT_STRIP_COLOUR = 0x97;
constexpr uint8_t DT_CONVOLUTION = 0xC3;
constexpr uint8_t DT_CONCERN_AREA = 0x8C;
constexpr uint8_t DT_MULTIPLE_EOP = 0x42;
constexpr uint8_t DT_SKEW_ANGLE = 0xAD;
constexpr uint16_t kSkewQualifier = 4;
constexpr uint32_t kWindowSize = 79;
// The length of a compressed page is not known in advance. ReadPage does not count this down for
// JPEG modes; it only keeps the remainder above zero until the device reports the end of the page.
constexpr uint32_t kJpegPageBytes = 1234567;
constexpr unsigned kSkewSlots = sizeof bSkewAngle / 2;
constexpr uint16_t kExtUltraSonic = 0x0010;
constexpr uint16_t kExtPreview = 0x4000;
constexpr uint16_t kJpegTablesQualifier = 0x0D0A;
// With this CompressionArgument Prepare sends the driver's own quantisation tables; with another
// value it reads the tables the device will use.
constexpr uint8_t kDriverJpegTables = 0x80;

uint32_t ShortOf(uint32_t longCode) { return KZObj::GetShortStatusFromLong(longCode); }

// Runs one job: Prepare once, then SetUpPage, ReadPage and EndPageAndDecide for each page until
// the last returns true. Errors while reading image blocks become packets and flags, so the page
// is still closed in order. A failed command elsewhere mostly throws the current stage_, and
// ExceptionPath then closes the job with an error. PipeAborted leaves without more packets,
// because nobody reads them.
class CIOThread {
 public:
  void Run();

 private:
  // Packets.
  void Write(const ClassicPipePacket &p, const uint8_t *payload = nullptr);
  ClassicPipePacket Header(uint32_t type);
  void TakeMessage(ClassicPipePacket &p);
  // An image packet of `size` bytes from `offset` of the block; with two
  // pipes the rear payload of the same size and offset follows on the rear
  // pipe.
  void WriteImage(uint32_t offset, uint32_t size, uint32_t effective, bool last);
  void WriteError(uint32_t s, uint32_t l);
  void WriteEndOfPage();
  void WriteMicr();
  void WriteJpegInformation();
  // There is room for one notice only; a second one before the next TakeMessage replaces the
  // first.
  void SetMessage(uint32_t s, uint32_t l) { dwIoThreadMessage = s, dwIoThreadMessageLong = l; }

  void Prepare();
  void SendWindow();
  void SetUpPage();
  void ReserveAndScan();
  void WriteCarry();
  void ReadPage();
  bool EndOfBlockChecks();
  void EndOfPageInBlock(uint32_t size);
  void ContinuousNextSheet(uint32_t restAt);
  void MultipleEndOfPage(uint32_t status, uint32_t n);
  void ReadError(uint32_t s, uint32_t l);
  void ListPageClosed();
  bool EndPageAndDecide();
  void ReadSkewAngle();
  void HandleReleaseOrMediaFailure(const char *skewLog);
  void ExceptionPath();
  // Jobs that scan only the rear side (readIntoRear_) take their blocks from the second buffer,
  // and everything that reads a block must go through here.
  uint8_t *Block() { return readIntoRear_ ? pIOBuffer[1] : pIOBuffer[0]; }
  // Even pages of duplex modes 4 and 5 are the rear of the sheet before.
  bool RearOfPair() const { return (duplexMode_ == 4 || duplexMode_ == 5) && page_ % 2 == 0; }
  // Converts a page number counted in sides to sheets when page_ counts sheets: side 5 is on sheet
  // 3.
  uint32_t ApEndingPage() const { return countSheets_ ? (dwAPEndingPage + 1) / 2 : dwAPEndingPage; }

  tagScanParameter p_ = {};
  // The divisor used to cut a page to whole lines; in modes below 5, and in 6 and 12, it must not
  // be zero.
  uint32_t bpl_ = 0;
  bool adf_ = false;
  bool jpeg_ = false;
  // A multi feed seen while reading is not reported at once but remembered in multiFeed_ and
  // reported in the closing packet.
  bool forwardMultiFeed_ = false;
  bool readIntoRear_ = false;
  // Duplex: the mode (-1 for a simplex job), the rear block on its own
  // pipe (mode 0), sheets counted instead of sides (modes 0 to 3), the
  // rest of a block after an end of page dropped (modes 2, 3).
  int duplexMode_ = -1;
  bool twoPipes_ = false;
  bool countSheets_ = false;
  bool dropRest_ = false;
  // Bytes asked for in the current block; shift_ and all page ends inside the block are limited by
  // it.
  uint32_t blockN_ = 0;
  // Raw bytes read for the page before. In duplex modes 4 and 5 this is the expected length of the
  // rear side, which is not announced by a command of its own.
  int64_t previousPageBytes_ = 0;
  // Counts sheets in duplex modes 0 to 3 and single sides otherwise. It starts at 1 with the first
  // SetUpPage.
  uint32_t page_ = 0;
  // In the same unit as page_; zero means no limit.
  uint32_t pageLimit_ = 0;
  // Image bytes of this page still to request. Zero marks the last packet of the page and ends the
  // block loop.
  int64_t remaining_ = 0;
  int64_t pageRead_ = 0;
  // During a block, the offset where the current page starts in it. Between pages, together with
  // carry_, it marks the bytes that WriteCarry hands to the next page.
  uint32_t shift_ = 0;
  uint32_t carry_ = 0;
  // Thrown when a command fails, so it has to be set before the commands of a new step are issued.
  IOThreadStage stage_ = IOThreadStage::Prepare;
  // Flags of the current page.
  bool pageEnded_ = false;
  // Keeps EndPageAndDecide from writing a second end-of-page packet for a page that was closed
  // inside the block loop.
  bool eopWritten_ = false;
  bool multiFeed_ = false;
  bool skewError_ = false;
  bool userCancel_ = false;
  bool ioErrorCancel_ = false;
  bool readFailed_ = false;
  bool pageFailed_ = false;
  // The status pair of the failure that ended the page, repeated in the closing packet when the
  // failure is neither a multi feed nor a skew.
  uint32_t failShort_ = 0, failLong_ = 0;
  // The page's quantisation tables (JPEG modes): luminance, chrominance.
  uint8_t jpegTables_[128] = {};
};

// The payload must be valid whenever dwSize is not zero. A failed write means the pipe was
// aborted, and the exception then unwinds to Run from whatever depth.
void CIOThread::Write(const ClassicPipePacket &p, const uint8_t *payload) {
  if (!pIOPipe->Write(kPacketHeaderSize, &p)) throw PipeAborted{};
  if (p.dwSize && !pIOPipe->Write(p.dwSize, payload)) throw PipeAborted{};
}

// Starts from zeros, so a packet carries no status, message or end-of-job mark unless its caller
// sets one.
ClassicPipePacket CIOThread::Header(uint32_t type) {
  ClassicPipePacket p = {};
  p.type = type;
  p.bADFStatus = bIOThreadADFStatus;
  return p;
}

// Moves the notice instead of copying it, so the reader gets it once.
void CIOThread::TakeMessage(ClassicPipePacket &p) {
  p.dwMessageStatus = dwIoThreadMessage;
  p.dwMessageStatusLong = dwIoThreadMessageLong;
  dwIoThreadMessage = dwIoThreadMessageLong = 0;
}

void CIOThread::WriteImage(uint32_t offset, uint32_t size, uint32_t effective, bool last) {
  ClassicPipePacket p = Header(PACKET_IMAGE);
  p.dwSize = size;
  p.dwEffectiveSize = effective;
  p.blLastImagePacket = last;
  TakeMessage(p);
  const uint8_t *data = Block() + offset;
  const uint8_t *rear = pIOBuffer[1] + offset;
  if (kz::gdwDebugLevel >= 3) {
    char name[64];
    snprintf(name, sizeof name, "IORawFront%03d.raw", int(page_));
    kz::AppendDebugRawFile(name, data, size);
    if (twoPipes_) {
      snprintf(name, sizeof name, "IORawRear%03d.raw", int(page_));
      kz::AppendDebugRawFile(name, rear, size);
    }
  }
  Write(p, data);
  // The rear bytes carry no header of their own: the front header's dwSize describes both, so the
  // two outputs must always get the same count.
  if (twoPipes_ && size && !pIOPipeRear->Write(size, rear)) throw PipeAborted{};
}

// An image packet without data whose status pair is the failure. A pending notice is left for a
// later packet.
void CIOThread::WriteError(uint32_t s, uint32_t l) {
  ClassicPipePacket p = Header(PACKET_IMAGE);
  p.dwStatus = s;
  p.dwStatusLong = l;
  Write(p);
}

void CIOThread::WriteEndOfPage() {
  Write(Header(PACKET_END_OF_PAGE));
  pIOPipe->IncreasePageCount();
  eopWritten_ = true;
}

// The MICR line of the page, when the application enabled MICR and the
// transport reads it: the 24-byte record (its text pointer cleared, no
// pointer crosses a pipe) and the 80-byte text.
void CIOThread::WriteMicr() {
  // A page without MICR data gets no packet, and a failed read below is only logged; neither ends
  // the job.
  if (!bEnableMicr || !pIo->IsMicrOK() || !pIo->IsMicrReady()) return;
  char text[kMicrTextSize] = {};
  T_MICR_DATA record;
  memset(&record, 0, sizeof record);
  // The record carries the address of the local text buffer while GetMicrData runs. Only the bytes
  // before that pointer are copied into the payload, and the text follows the record by value.
  char *to = text;
  memcpy(record.raw + kMicrTextPointerOffset, &to, sizeof to);
  if (!pIo->GetMicrData(&record)) {
    DbgPrintf(1, "IOThread: get MICR data failed");
    return;
  }
  uint8_t payload[kMicrPacketSize] = {};
  memcpy(payload, record.raw, kMicrTextPointerOffset);
  memcpy(payload + sizeof record.raw, text, sizeof text);
  ClassicPipePacket p = Header(PACKET_MICR);
  p.dwSize = p.dwEffectiveSize = kMicrPacketSize;
  Write(p, payload);
}

// The device's report of the compressed page and the job's tables.
void CIOThread::WriteJpegInformation() {
  JpegInformation info;
  info.dwWidth = pIo->ImageWidth();
  info.dwHeight = pIo->ImageHeight();
  info.dwSize = pIo->ImageByteCount();
  // The tables come from Prepare, which fills them once per job, so this must not be called before
  // it.
  memcpy(info.bLuma, jpegTables_, 64);
  memcpy(info.bChroma, jpegTables_ + 64, 64);
  ClassicPipePacket p = Header(PACKET_JPEG_INFORMATION);
  p.dwSize = p.dwEffectiveSize = kJpegInformationSize;
  Write(p, reinterpret_cast<const uint8_t *>(&info));
}

void CIOThread::SendWindow() {
  uint8_t window[kWindowSize] = {};
  JobWindowData(window);
  DbgPrintf(1, "Dump Window Descriptor");
  DbgDump(1, window, kWindowSize);
  DbgPrintf(1, "IOThread:Set Window");
  // Throws whatever stage_ the caller has set, as this runs during the preparation as well as
  // between pages.
  if (!pIo->SetWindow(window, kWindowSize)) throw stage_;
}

// Sends what holds for the whole job. Most failures throw and end the job before any sheet is fed;
// the results of the two background calls and of CountingPaddingValues are not used, so these do
// not stop it.
void CIOThread::Prepare() {
  stage_ = IOThreadStage::Prepare;
  const uint8_t *inq = InquiryData;
  if (adf_ && pScanner->GetFeature(14) && p_.byBackgroundLines) {
    DbgPrintf(1, "IOThread: ScanBackground");
    ScanBackgroundToBuffer();
  }
  // The window is left out only if the last one sent came from an identical record, the inquiry
  // data has bit 0x02 in byte 50 and the model lacks feature 16. The comparison covers every byte
  // of the record.
  const bool sameWindow = blHadSendScanParameter && memcmp(&p_, &gFirmwareScanParameter, sizeof p_) == 0 &&
                          (inq[50] & 0x02) && !pScanner->GetFeature(16);
  if (!sameWindow) {
    SendWindow();
    gFirmwareScanParameter = p_;
    // A new window makes the gamma tables due again, so the test further down sends them even if
    // they did not change.
    blHadSendGammaTable = 0;
    blHadSendScanParameter = 1;
  }
  if (adf_ && (inq[94] & 0x04)) {
    for (unsigned i = 0; i < 2; ++i) {
      // Pairs entry 0 with 3 and entry 1 with 2.
      const unsigned j = i == 0 ? 3 : 2;
      uint8_t record[4];
      PutBE16(record, wTuneScanLength[i]);
      PutBE16(record + 2, wTuneScanLength[j]);
      uint16_t q = wTuneScanDirection[i] & 1;
      uint32_t length = 2;
      if (inq[128] & 0x10) {
        length = 4;
        // Bit 1 tells whether the partner entry runs in the other direction: directions 1 and 0
        // give qualifier 3, directions 1 and 1 give 1.
        q |= uint16_t(((wTuneScanDirection[j] ^ wTuneScanDirection[i]) & 1) << 1);
      }
      if (!pIo->Send(record, length, i == 0 ? DT_TUNE_FRONT : DT_TUNE_REAR, q)) throw stage_;
    }
  }
  if (jpeg_) {
    if (p_.CompressionArgument == kDriverJpegTables) {
      memcpy(jpegTables_, bDQT_Y, 64);
      memcpy(jpegTables_ + 64, bDQT_C, 64);
      if (!pIo->Send(jpegTables_, sizeof jpegTables_, DT_JPEG_TABLES, kJpegTablesQualifier)) throw stage_;
    } else if (!pIo->Read(jpegTables_, sizeof jpegTables_, DT_JPEG_TABLES, 0)) {
      throw stage_;
    }
  }
  if (!pScanner->GetFeature(43) && !DoCalibration(&p_)) throw stage_;
  if ((p_.ScanMode == 6 || pScanner->GetFeature(17)) && !DoSendYCCMatrix()) throw stage_;
  // The tables are skipped only if they were sent since the last window, have not changed and the
  // inquiry data has bit 0x04 in byte 50.
  if (!blHadSendGammaTable || blGammaTableChanged || !(inq[50] & 0x04)) {
    DbgPrintf(1, "IOThread:Send Gamma");
    if (!DoSendGammaTable()) throw stage_;
    blHadSendGammaTable = 1;
  }
  if (adf_ && (inq[94] & 0x02)) {
    // The data is a dummy zero byte; the colour itself travels in the qualifier.
    uint8_t zero = 0;
    if (!pIo->Send(&zero, 1, DT_STRIP_COLOUR, wStripColor)) throw stage_;
  }
  if (bD2ASICSend2DConvolutionData[0] &&
      !pIo->Send(bD2ASICSend2DConvolutionData + 1, 12, DT_CONVOLUTION, 0))
    throw stage_;
  if (adf_ && (p_.ExtScanParam & kExtUltraSonic) && (inq[133] & 0x04)) {
    for (unsigned i = 0; i < bUltraSonicSensorCount; ++i) {
      uint8_t *area = ppUltraSonicConcernAreaParameterArray
                          ? static_cast<uint8_t *>(ppUltraSonicConcernAreaParameterArray[i])
                          : nullptr;
      uint8_t none[4] = {0, uint8_t(i), 0, 0};
      if (area) {
        // A record is a 4-byte head with a big-endian count at offset 2, then 8 bytes per area, so
        // two areas make 20 bytes. A sensor without a record gets the 4-byte head with its index
        // and a count of zero.
        const uint32_t count = GetBE16(area + 2);
        if (!pIo->Send(area, 4 + 8 * count, DT_CONCERN_AREA, 0)) throw stage_;
      } else if (!pIo->Send(none, sizeof none, DT_CONCERN_AREA, 0)) {
        throw stage_;
      }
    }
  }
  if (adf_ && !pScanner->GetFeature(14) && p_.byBackgroundLines) {
    DbgPrintf(1, "IOThread: ReadBackground");
    GetBackgroundToBuffer();
  }
  if (adf_) {
    DbgPrintf(1, "IOThread: Counting Padding Values");
    CountingPaddingValues();
    // Exchanges the two three-byte halves. This is the same inquiry bit by which the de-duplex
    // thread takes the rear chunk first.
    if ((inq[158] & 0x01) && p_.ScanMethod == 4) {
      uint8_t t[3];
      memcpy(t, bPaddingValues, 3);
      memcpy(bPaddingValues, bPaddingValues + 3, 3);
      memcpy(bPaddingValues + 3, t, 3);
    }
  }
}

void CIOThread::SetUpPage() {
  ++page_;
  if (kz::gdwDebugLevel >= 3) {
    char name[64];
    snprintf(name, sizeof name, "IORawFront%03d.raw", int(page_));
    kz::DeleteDebugRawFile(name);
    if (twoPipes_) {
      snprintf(name, sizeof name, "IORawRear%03d.raw", int(page_));
      kz::DeleteDebugRawFile(name);
    }
  }
  DbgPrintf(1, "IOThread: Wait Pipe");
  // Waits before any command for the page, so no further sheet is started while the reader is far
  // behind.
  if (pIOPipe->IsHighUsage() && !pIOPipe->WaitToLowUsage()) throw PipeAborted{};
  stage_ = IOThreadStage::PageSetUp;
  if (RearOfPair()) {
    // The rear of the sheet comes without a command, as long as its front.
    remaining_ = jpeg_ ? kJpegPageBytes : previousPageBytes_;
  } else {
    // These models need the window again for each page; the first page already has it from
    // Prepare.
    if (pScanner->GetFeature(16) && page_ > 1) {
      SendWindow();
      if (pScanner->GetFeature(11) && !pScanner->GetFeature(43) && !DoCalibration(&p_)) throw stage_;
    }
    if (pScanner->GetFeature(16) && (p_.ScanMode == 6 || pScanner->GetFeature(17)) && page_ > 1 &&
        !DoSendYCCMatrix())
      throw stage_;
    ReserveAndScan();
    // In duplex modes 1 to 3 both sides arrive in one stream, so a side of 10000000 bytes makes
    // 20000000 to read. Mode 0 delivers the rear into its own buffer, so one side is counted.
    remaining_ = jpeg_ ? kJpegPageBytes : (duplexMode_ >= 1 && duplexMode_ <= 3 ? 2 * i64FullImageSize : i64FullImageSize);
  }
  pageRead_ = 0;
  pageEnded_ = eopWritten_ = multiFeed_ = skewError_ = false;
  userCancel_ = ioErrorCancel_ = readFailed_ = pageFailed_ = false;
  failShort_ = failLong_ = 0;
  stage_ = IOThreadStage::Reading;
  // Must come after the resets, because it adds the carried bytes to pageRead_ and takes them off
  // remaining_.
  WriteCarry();
}

void CIOThread::ReserveAndScan() {
  DbgPrintf(1, "IOThread: Reserve Unit");
  if (!pIo->ReserveUnit()) throw stage_;
  DbgPrintf(1, "IOThread: Start Scan");
  // The second argument is true on models with feature 25 when the job is a single page or has a
  // page limit; in the other cases it follows the preview bit.
  const bool second = pScanner->GetFeature(25) && (p_.EnableBatchScan == 0 || pageLimit_ != 0)
                          ? true
                          : (p_.ExtScanParam & kExtPreview) != 0;
  if (!pIo->StartScan(pScanner->GetQualityMode() != 0, second)) throw stage_;
}

// The R2 end-of-page style: the part of the block after the page end
// starts the next page.
void CIOThread::WriteCarry() {
  if (blR2EOPStyleEnabled && carry_) {
    // The bytes still lie in the block buffer from the page before, so they have to be written
    // before the next ReadImage overwrites them.
    remaining_ -= carry_;
    if (remaining_ < 0) remaining_ = 0;
    DbgPrintf(1, "IOThread: R2 EOP Mark=> put last result in first block , from shift %d size %d", int(shift_),
              int(carry_));
    DbgPrintf(1, "IOThread: Remain %lld bytes", (long long)remaining_);
    pageRead_ += carry_;
    WriteImage(shift_, carry_, carry_, false);
  }
  shift_ = carry_ = 0;
}

// Does not throw: it sends the error and leaves it to EndOfBlockChecks to end the loop. Once a
// multi feed is noted, it replaces whatever status the caller passes.
void CIOThread::ReadError(uint32_t s, uint32_t l) {
  if (multiFeed_) s = ShortOf(KZ_L_MULTIFEED), l = KZ_L_MULTIFEED;
  WriteError(s, l);
  DbgPrintf(1, "IOThread: get error %d (Endorser error=%d)", int(s), pIo->IsEndorserError());
  readFailed_ = true;
  failShort_ = s;
  failLong_ = l;
}

// Closes the page at `size` bytes after shift_. The raw count goes to pageRead_ first; then the
// size is cut to whole lines in modes below 5 and to pairs of lines in modes 6 and 12. With 1000
// bytes per line, 2500 becomes 2000 in the first case and 5500 becomes 4000 in the second.
void CIOThread::EndOfPageInBlock(uint32_t size) {
  const uint32_t n = blockN_;
  if (size > n - shift_) size = n - shift_;  // never past the block
  pageRead_ += size;
  DbgPrintf(1, "IOThread: Get EOP size=%d", int(size));
  if (p_.ScanMode == 6 || p_.ScanMode == 12)
    size = size / (2 * bpl_) * (2 * bpl_);
  else if (p_.ScanMode < 5)
    size = size / bpl_ * bpl_;
  // In modes 2 and 3 the packet holds the rest of the block and dwEffectiveSize gives the page.
  // The de-duplex thread needs this in mode 3: with chunks of 1000 and 4600 effective bytes, the
  // short rear chunk lies at 5000 to 5300, past the effective size.
  WriteImage(shift_, dropRest_ ? n - shift_ : size, size, true);
  if (jpeg_) WriteJpegInformation();
  if (blContinuousScan) {
    ContinuousNextSheet(shift_ + size);
    return;
  }
  WriteEndOfPage();
  remaining_ = 0;
  pageEnded_ = true;
  if (blR2EOPStyleEnabled) {
    // The rest of the block is the start of the next page.
    const uint32_t at = shift_ + size;
    DbgPrintf(1, "IOThread: R2 EOP Mark=> Shift from %d size %d", int(at), int(n - at));
    // Only noted here; WriteCarry sends these bytes once the next page has been set up.
    shift_ = at;
    carry_ = n - at;
  }
}

// A continuous job: the sheet ended inside the block loop. The unit is
// released where the model wants it, the media checked, the sheet closed,
// and with paper left the next sheet starts in the same loop with the rest
// of the block.
void CIOThread::ContinuousNextSheet(uint32_t restAt) {
  // Only models with feature 12 or 21 release and reserve the unit around each sheet; on others
  // the scan simply runs on.
  const bool releaseEach = pScanner->GetFeature(12) || pScanner->GetFeature(21);
  if (releaseEach) {
    stage_ = IOThreadStage::Released;
    DbgPrintf(1, "IOThread: Release unit Control link = %d", 0);
    if (!pIo->ReleaseUnit(0)) throw stage_;
  }
  DbgPrintf(1, "IOThread: Continuous scan media check ");
  // Refreshes the ADF status that decides below whether another sheet follows. A tolerated multi
  // feed or skew is turned into a notice; anything else ends the job.
  if (!pIo->MediaCheck(0, 1, &bIOThreadADFStatus)) {
    const uint32_t l = pIo->GetLongStatus();
    if (l == KZ_L_MULTIFEED && blContinueScanInMultiFeed) {
      pIo->SetStatus(KZ_L_OK);
      DbgPrintf(1, "IOThread: Continuous scan get multi feed and continue");
      SetMessage(ShortOf(KZ_L_MULTIFEED), KZ_L_MULTIFEED);
    } else if (l == KZ_L_SKEW && blContinueScanInSkewError) {
      pIo->SetStatus(KZ_L_OK);
      DbgPrintf(1, "IOThread: Continuous scan get skew error and continue");
      SetMessage(ShortOf(KZ_L_SKEW), KZ_L_SKEW);
    } else {
      throw stage_;
    }
  }
  if (InquiryData[157] & 0x08) {
    EnterKzCriticalSection(&csScanningStatus);
    DbgPrintf(1, "IOThread: Continuous scan Get skew angle");
    unsigned slot = 0;
    while (slot < kSkewSlots && bSkewAngle[2 * slot] != 0xFF) ++slot;
    uint8_t angle[2];
    const bool ok = pIo->Read(angle, sizeof angle, DT_SKEW_ANGLE, kSkewQualifier, 0);
    if (ok && slot < kSkewSlots) memcpy(bSkewAngle + 2 * slot, angle, 2);
    LeaveKzCriticalSection(&csScanningStatus);
    // Thrown only after the lock is released. Here a failed angle read ends the job, whereas
    // ReadSkewAngle merely logs it.
    if (!ok) throw stage_;
  }
  WriteMicr();
  WriteEndOfPage();
  // WriteEndOfPage has just set this for the finished sheet; the sheet that now starts in the same
  // loop is still open.
  eopWritten_ = false;
  const bool paper = (bIOThreadADFStatus & 0x01) != 0;
  // The rest of the block starts the next sheet; after the last sheet
  // there is none, and the rest is not image.
  if (paper && !dropRest_ && !pScanner->GetFeature(38) && restAt < blockN_)
    WriteImage(restAt, blockN_ - restAt, blockN_ - restAt, false);
  if (!paper) {
    // With no further sheet there is nothing left to close, so EndPageAndDecide must not write
    // another end of page.
    eopWritten_ = true;
    return;  // the end-of-block checks end the job
  }
  DbgPrintf(1, "IOThread: Continuous scan in EOP Wait Pipe");
  if (pIOPipe->IsHighUsage() && !pIOPipe->WaitToLowUsage()) throw PipeAborted{};
  ++page_;
  if (kz::gdwDebugLevel >= 3) {
    char name[64];
    snprintf(name, sizeof name, "IORawFront%03d.raw", int(page_));
    kz::DeleteDebugRawFile(name);
  }
  if (releaseEach) {
    stage_ = IOThreadStage::PageSetUp;
    if (pScanner->GetFeature(16)) {
      DbgPrintf(1, "IOThread: continuous scan simulate Set Window");
      SendWindow();
      if (pScanner->GetFeature(11) && !DoCalibration(&p_)) throw stage_;
      if ((p_.ScanMode == 6 || pScanner->GetFeature(17)) && !DoSendYCCMatrix()) throw stage_;
    }
    // The unit was released above, so the next sheet needs its own reservation and start command.
    ReserveAndScan();
  }
  stage_ = IOThreadStage::Reading;
  pageRead_ = 0;
  multiFeed_ = false;
}

// A page of a multiple end-of-page list closed inside the block. In a
// simplex batch the application reads it as a page of its own: a closing
// packet (the unit stays reserved, the job goes on) ends it for the read
// side, which would otherwise drain the block's later pages with it, and
// the page counts as one of the job's pages.
void CIOThread::ListPageClosed() {
  if (!p_.EnableBatchScan || duplexMode_ >= 0) return;
  ClassicPipePacket t = Header(PACKET_END_OF_PAGE_HANDLING);
  // Without the end-of-job mark, and without taking a pending notice, which stays for a later
  // packet.
  Write(t);
  ++page_;
}

// Several page boundaries in one block (CPageEndList says where each page
// of the block lies).
void CIOThread::MultipleEndOfPage(uint32_t status, uint32_t n) {
  DbgPrintf(1, "IOThread: Get Multiple EOP");
  // Cleared before the list is read, so a failure found below comes from that read.
  pIo->SetStatus(KZ_L_OK);
  CPageEndList list(status == KZ_L_MULTIPLE_SOP_EOP, n, bpl_, shift_);
  for (;;) {
    uint8_t raw[4];
    if (!pIo->Read(raw, sizeof raw, DT_MULTIPLE_EOP, 0)) {
      ReadError(pIo->GetStatus(), pIo->GetLongStatus());
      return;
    }
    uint32_t from = 0, to = 0;
    const CPageEndList::Step step = list.Add(GetBE32(raw), &from, &to);
    if (step == CPageEndList::STEP_END) break;
    if (step == CPageEndList::STEP_BROKEN) {
      DbgPrintf(1, "IOThread: multiple EOP list out of the block");
      ReadError(KZ_S_SYSTEM, KZ_L_SYSTEM);
      return;
    }
    if (step == CPageEndList::STEP_MULTI_FEED) {
      DbgPrintf(1, "IOThread: Multiple EOP Get multi feed in read image");
      if (blContinueScanInMultiFeed) {
        if (forwardMultiFeed_) {
          DbgPrintf(1, "IOThread: Foward multifeed to release uit");
          multiFeed_ = true;
        } else {
          DbgPrintf(1, "IOThread: set multi feed message");
          SetMessage(ShortOf(KZ_L_MULTIFEED), KZ_L_MULTIFEED);
        }
        // The entry is no page boundary; the page stays open and the next entry is read.
        continue;
      }
      multiFeed_ = true;
      if (!forwardMultiFeed_) {
        ReadError(ShortOf(KZ_L_MULTIFEED), KZ_L_MULTIFEED);
        return;
      }
      DbgPrintf(1, "IOThread: Foward multifeed status and virtual set EOP");
      break;
    }
    if (step == CPageEndList::STEP_CLOSE_PAGE) {
      // The list gives a finished page as the range from `from` up to but not including `to`: 3000
      // and 8000 make a packet of 5000 bytes.
      WriteImage(from, to - from, to - from, true);
      pageRead_ += to - from;
      ClassicPipePacket eop = Header(PACKET_END_OF_PAGE);
      if (multiFeed_ && blContinueScanInMultiFeed) {
        eop.dwMessageStatus = ShortOf(KZ_L_MULTIFEED);
        eop.dwMessageStatusLong = KZ_L_MULTIFEED;
      }
      Write(eop);
      pIOPipe->IncreasePageCount();
      ListPageClosed();
    }
  }
  uint32_t from = 0, to = 0;
  const bool ends = list.Finish(&from, &to);
  // EndOfPageInBlock measures from shift_, so it must point at the start of the last page before
  // that call.
  shift_ = from;
  if (ends) {
    EndOfPageInBlock(to - from);
  } else {
    // The list ended on a start: that page goes on in the next block.
    WriteImage(from, to - from, to - from, false);
    pageRead_ += to - from;
    shift_ = 0;
  }
}

// Reads block after block until EndOfBlockChecks says stop. Each result becomes packets first and
// is judged afterwards, so data that arrived with a tolerated error is passed on.
void CIOThread::ReadPage() {
  for (;;) {
    uint32_t n = dwDefaultIOSize;
    if (!blContinuousScan && !blUnlimitScanLength && !jpeg_) {
      if (remaining_ < int64_t(n)) n = uint32_t(remaining_);
      // Taken off before the read, so that zero already marks the last packet. With blocks of
      // 65536 and 100000 bytes left, the reads are 65536 and 34464. Continuous, unlimited and JPEG
      // jobs do not count down and rely on the device's page end.
      remaining_ -= n;
    }
    DbgPrintf(1, "IOThread: Read image %d Bytes remain %lld bytes", int(n), (long long)remaining_);
    uint32_t got = 0;
    uint8_t *block = Block();
    shift_ = 0;
    blockN_ = n;
    // A page with nothing left issues no command and still passes through the checks, which end
    // it.
    const bool ok = n == 0 || pIo->ReadImage(readIntoRear_ ? nullptr : block,
                                             readIntoRear_ ? block : (twoPipes_ ? pIOBuffer[1] : nullptr), n, 0, &got);
    if (ok) {
      if (n) WriteImage(0, n, n, remaining_ == 0);
      pageRead_ += n;
      DbgPrintf(1, "IOThread: get image OK");
    } else {
      const uint32_t status = pIo->GetLongStatus();
      switch (status) {
        case KZ_L_MULTIFEED:
          DbgPrintf(1, "IOThread: Get multi feed in read image");
          if (blContinueScanInMultiFeed) {
            pIo->SetStatus(KZ_L_OK);
            if (forwardMultiFeed_) {
              DbgPrintf(1, "IOThread: Foward multifeed to release uit");
              multiFeed_ = true;
            } else {
              SetMessage(ShortOf(KZ_L_MULTIFEED), KZ_L_MULTIFEED);
              DbgPrintf(1, "IOThread: set multi feed message");
            }
            WriteImage(0, n, n, remaining_ == 0);
            pageRead_ += n;
          } else if (forwardMultiFeed_) {
            multiFeed_ = true;
            DbgPrintf(1, "IOThread: Foward multifeed status and virtual set EOP");
            // Closes the page with an empty last packet instead of an error; EndPageAndDecide
            // later reports the multi feed in the closing packet.
            EndOfPageInBlock(0);
          } else {
            multiFeed_ = true;
            ReadError(pIo->GetStatus(), status);
          }
          break;
        case KZ_L_EOP_MULTIFEED:
          DbgPrintf(1, "IOThread: Get EOP with multi feed in read image");
          if (blContinueScanInMultiFeed) {
            pIo->SetStatus(KZ_L_OK);
            if (forwardMultiFeed_)
              multiFeed_ = true;
            else
              SetMessage(ShortOf(KZ_L_MULTIFEED), KZ_L_MULTIFEED);
            EndOfPageInBlock(n);
          } else {
            multiFeed_ = true;
            if (forwardMultiFeed_) {
              DbgPrintf(1, "IOThread: Foward multifeed status and virtual set EOP");
              EndOfPageInBlock(got);
            } else {
              ReadError(pIo->GetStatus(), status);
            }
          }
          break;
        case KZ_L_SKEW:
          DbgPrintf(1, "IOThread: Get skew error in read image");
          if (blContinueScanInSkewError) {
            pIo->SetStatus(KZ_L_OK);
            SetMessage(ShortOf(KZ_L_SKEW), KZ_L_SKEW);
            DbgPrintf(1, "IOThread: set skew error message");
            WriteImage(0, n, n, remaining_ == 0);
            pageRead_ += n;
          } else {
            skewError_ = true;
            ReadError(pIo->GetStatus(), status);
          }
          break;
        case KZ_L_END_OF_PAGE:
          DbgPrintf(1, "IOThread: Set EOP for get EOP");
          pIo->SetStatus(KZ_L_OK);
          EndOfPageInBlock(got);
          break;
        case KZ_L_START_OF_PAGE:
          DbgPrintf(1, "IOThread: Get SOP");
          pIo->SetStatus(KZ_L_OK);
          // The start of another page also ends the current one, with `got` bytes belonging to it.
          EndOfPageInBlock(got);
          break;
        case KZ_L_MULTIPLE_SOP_EOP:
        case KZ_L_MULTIPLE_EOP:
          MultipleEndOfPage(status, n);
          break;
        default:
          ReadError(pIo->GetStatus(), status);
          break;
      }
    }
    if (EndOfBlockChecks()) return;
  }
}

// True when the page ends after this block.
bool CIOThread::EndOfBlockChecks() {
  EnterKzCriticalSection(&csScanningStatus);
  bool end = false;
  // While the endorser is active on such models, a cancel waits until the whole page has been
  // read.
  const bool endorser = pScanner->GetFeature(47) && bEndorserStatus == 1;
  if (blContinuousScan && !(bIOThreadADFStatus & 0x01)) {
    DbgPrintf(1, "IOThread: Continuous scan no paper");
    end = true;
  } else if (blCancelFlag && (!endorser || remaining_ == 0)) {
    DbgPrintf(1, "IOThread: Remaining size=%lld *User Cancel", (long long)remaining_);
    userCancel_ = true;
    end = true;
  } else if (pageEnded_ || remaining_ == 0) {
    DbgPrintf(1, "IOThread: Remaining size=0");
    // A read that fails on the last block also ends here; EndPageAndDecide still finds readFailed_
    // and fails the page.
    end = true;
  } else if (readFailed_) {
    if (failLong_ == KZ_L_READ_ABORT && endorser) {
      DbgPrintf(1, "IOThread: *user press HW cancel and need read full image size");
      // Turns the abort at the device into a cancel request and reads on. The cancel branch above
      // then ends the page when remaining_ reaches zero.
      blCancelFlag = 1;
      readFailed_ = false;
      pIo->SetStatus(KZ_L_OK);
    } else {
      if (failLong_ == KZ_L_READ_ABORT) {
        DbgPrintf(1, "IOThread: *user press HW cancel");
        userCancel_ = true;
      } else {
        DbgPrintf(1, "IOThread: *IoErrorCancel");
        ioErrorCancel_ = true;
      }
      DbgPrintf(1, "IOThread: Remaining size=%lld *IoErrorCancel", (long long)remaining_);
      end = true;
    }
  } else if (dwAPEndingPage != 0) {
    if (page_ == ApEndingPage()) {
      DbgPrintf(1, "IOThread: AP end current scanning page (page %d)", int(page_));
      end = true;
      // The request is used up, so it does not stop a later page as well.
      dwAPEndingPage = 0;
    }
  }
  LeaveKzCriticalSection(&csScanningStatus);
  return end;
}

// Multi feed and skew become a notice when the job is set to go on after them, and otherwise fail
// the page. Any other status fails the page with the device's own codes.
void CIOThread::HandleReleaseOrMediaFailure(const char *skewLog) {
  const uint32_t status = pIo->GetLongStatus();
  if (status == KZ_L_MULTIFEED) {
    if (blContinueScanInMultiFeed) {
      DbgPrintf(1, "IOThread: set multi feed message");
      SetMessage(ShortOf(KZ_L_MULTIFEED), KZ_L_MULTIFEED);
    } else {
      DbgPrintf(1, "IOThread: treat multi feed as error");
      multiFeed_ = true;
      pageFailed_ = true;
      failShort_ = ShortOf(KZ_L_MULTIFEED), failLong_ = KZ_L_MULTIFEED;
    }
  } else if (status == KZ_L_SKEW) {
    DbgPrintf(1, "%s", skewLog);
    if (blContinueScanInSkewError) {
      DbgPrintf(1, "IOThread: set skew message");
      SetMessage(ShortOf(KZ_L_SKEW), KZ_L_SKEW);
    } else {
      DbgPrintf(1, "IOThread: treat skew as error");
      skewError_ = true;
      pageFailed_ = true;
      failShort_ = ShortOf(KZ_L_SKEW), failLong_ = KZ_L_SKEW;
    }
  } else {
    pageFailed_ = true;
    failShort_ = pIo->GetStatus(), failLong_ = status;
  }
}

// The skew queue: 100 two-byte slots, a free one starts with 0xFF. A new
// angle when every slot is taken is dropped.
void CIOThread::ReadSkewAngle() {
  EnterKzCriticalSection(&csScanningStatus);
  DbgPrintf(1, "IOThread: Get skew angle");
  unsigned slot = 0;
  while (slot < kSkewSlots && bSkewAngle[2 * slot] != 0xFF) ++slot;
  uint8_t angle[2];
  if (!pIo->Read(angle, sizeof angle, DT_SKEW_ANGLE, kSkewQualifier, 0)) {
    // The angle is simply missing then; the page and the job go on.
    DbgPrintf(1, "IOThread: read skew angle error");
  } else if (slot == kSkewSlots) {
    DbgPrintf(1, "IOThread: skew angle queue full, angle dropped");
  } else {
    memcpy(bSkewAngle + 2 * slot, angle, 2);
  }
  LeaveKzCriticalSection(&csScanningStatus);
}

// After the block loop: the reason to end, the release, the media check,
// the skew angle and the closing packets. True when the job ends.
bool CIOThread::EndPageAndDecide() {
  // Stays null while nothing speaks for ending the job; every reason set below leads to the
  // end-of-job mark.
  const char *reason = nullptr;
  const uint32_t mode = DuplexModeThisJob;
  const bool evenPage = page_ % 2 == 0;
  const bool preview = (p_.ExtScanParam & kExtPreview) != 0;
  const bool failedRead = readFailed_;
  if (!adf_) {
    reason = "Not ADF mode";
  } else if (multiFeed_ && !blContinueScanInMultiFeed) {
    reason = "Stop for Multi feed";
    pageFailed_ = true;
  } else if (readFailed_) {
    reason = "Have Error";
  } else if (userCancel_ || ioErrorCancel_) {
    reason = "(User/IoError) Cancel";
  } else if (p_.EnableBatchScan == 0 && (!(mode == 4 || mode == 5) || page_ == 2)) {
    // In duplex modes 4 and 5 a single page means both sides of the sheet, so the job ends only
    // after page 2.
    reason = "single page mode";
  } else if (preview && ((p_.ScanMethod != 13 && p_.ScanMethod != 4) || evenPage)) {
    reason = "preview mode";
  } else if (pageLimit_ && page_ >= pageLimit_) {
    reason = "till max scan count";
  } else if (blContinuousScan) {
    reason = "Continuous scan end job";
  }
  if (readFailed_) pageFailed_ = true;
  const bool oddOfPair = (mode == 4 || mode == 5) && !evenPage;
  // In mode 5 the unit stays reserved after a front side, because the rear side follows without a
  // new command. A reason to end the job releases it all the same.
  if (!(mode == 5 && !evenPage && !reason)) {
    uint8_t control;
    if (pScanner->GetFeature(41)) {
      // The level for ReleaseUnit: 0 lets the paper run on and is fixed for models with feature
      // 41; an endorser error uses the model's own level; a user cancel gives 1, or 3 with an
      // active endorser and feature 48; a preview gives 1.
      control = 0;
    } else if (failedRead && pIo->IsEndorserError()) {
      control = pScanner->GetEndorserErrorCancelLevel();
      DbgPrintf(1, "get endorser cancel level %d", control);
    } else {
      EnterKzCriticalSection(&csScanningStatus);
      if (userCancel_)
        control = pScanner->GetFeature(48) && bEndorserStatus == 1 ? 3 : 1;
      else
        control = preview ? 1 : 0;
      LeaveKzCriticalSection(&csScanningStatus);
    }
    DbgPrintf(1, "IOThread: Release unit Control link = %d", control);
    if (!pIo->ReleaseUnit(control)) {
      if (pIo->GetLongStatus() == KZ_L_MULTIFEED) DbgPrintf(1, "IOThread: Get multi feed in Release unit");
      HandleReleaseOrMediaFailure("IOThread: Get skew in Release unit");
    }
  }
  // From here only a media check can report paper. After the front side of a pair the old value is
  // kept, as no check is needed to go on to the rear side.
  if (!oddOfPair) bIOThreadADFStatus = 0;
  const bool goesOn = !reason && !pageFailed_;
  // Models with feature 22 are checked even when the job is about to end.
  if (pScanner->GetFeature(22) || (goesOn && !oddOfPair)) {
    if (!pIo->MediaCheck(0, 1, &bIOThreadADFStatus)) {
      DbgPrintf(1, "IOThread: Get error in Media Check");
      bIOThreadADFStatus = 0;
      HandleReleaseOrMediaFailure("IOThread: Get skew in Media Check");
    }
  }
  if (InquiryData[157] & 0x08) ReadSkewAngle();
  bool jobEnds = false;
  // Tested again because the release or the media check may have failed the page after the reason
  // was chosen.
  if (pageFailed_) {
    reason = "Have Error (After Release/MediaCheck)";
    jobEnds = true;
  } else if (reason) {
    jobEnds = true;
  } else if (!(bIOThreadADFStatus & 0x01)) {
    reason = "No paper in ADF";
    jobEnds = true;
  }
  if (jobEnds) DbgPrintf(1, "IOTHREAD: Do End Job , Reason=%s", reason);
  // Closing packets.
  if (userCancel_) {
    // Tells the reader about the cancel with an empty image packet, ahead of the end of the page.
    ClassicPipePacket c = Header(PACKET_IMAGE);
    c.dwStatus = ShortOf(KZ_L_READ_ABORT);
    c.dwStatusLong = KZ_L_READ_ABORT;
    c.blEndOfJob = jobEnds;
    Write(c);
  }
  if (!eopWritten_) WriteEndOfPage();
  if (!pageFailed_ && !userCancel_ && !ioErrorCancel_) WriteMicr();
  ClassicPipePacket t = Header(PACKET_END_OF_PAGE_HANDLING);
  // Collects a notice left by the release or the media check, which no image packet could carry.
  TakeMessage(t);
  t.blEndOfJob = jobEnds;
  if (pageFailed_) {
    // The specific causes come first, then the recorded failure, and the device's present status
    // only if none was recorded.
    if (multiFeed_ && !blContinueScanInMultiFeed) {
      t.dwStatus = ShortOf(KZ_L_MULTIFEED), t.dwStatusLong = KZ_L_MULTIFEED;
    } else if (skewError_ && !blContinueScanInSkewError) {
      t.dwStatus = ShortOf(KZ_L_SKEW), t.dwStatusLong = KZ_L_SKEW;
    } else {
      t.dwStatus = failShort_ ? failShort_ : pIo->GetStatus();
      t.dwStatusLong = failLong_ ? failLong_ : pIo->GetLongStatus();
    }
  } else if (multiFeed_ && blContinueScanInMultiFeed) {
    // A multi feed held back during reading but tolerated is reported here, as a message instead
    // of an error.
    t.dwMessageStatus = ShortOf(KZ_L_MULTIFEED), t.dwMessageStatusLong = KZ_L_MULTIFEED;
  }
  Write(t);
  return jobEnds;
}

void CIOThread::ExceptionPath() {
  DbgPrintf(1, "IOTHREAD: Get Exception stage %d", int(stage_));
  DbgPrintf(1, "IOTHREAD: Get Exception stage Scanning Withdraw paper");
  // Saved before ReleaseUnit, so the reported error belongs to the step that failed and not to the
  // release.
  const uint32_t s = pIo->GetStatus(), l = pIo->GetLongStatus();
  pIo->ReleaseUnit(1);
  EnterKzCriticalSection(&csScanningStatus);
  const bool cancelled = blCancelFlag != 0;
  LeaveKzCriticalSection(&csScanningStatus);
  try {
    // A cancel is reported as a read abort whatever command failed. Without a device status the
    // system error is used, so the packet does not look like a success.
    if (cancelled)
      WriteError(ShortOf(KZ_L_READ_ABORT), KZ_L_READ_ABORT);
    else
      WriteError(l ? s : KZ_S_SYSTEM, l ? l : KZ_L_SYSTEM);
    WriteEndOfPage();
    ClassicPipePacket t = Header(PACKET_END_OF_PAGE_HANDLING);
    // The reader gets an error, an end of page and an end of job, as after an ordinary last page,
    // so it does not wait for more.
    t.blEndOfJob = 1;
    Write(t);
  } catch (const PipeAborted &) {
  }
}

void CIOThread::Run() {
  dwIoThreadMessage = dwIoThreadMessageLong = 0;
  bIOThreadADFStatus = bLastADFStatus;
  // The thread works on its own copy of the record for the whole job.
  p_ = gNewScanParameter;
  bpl_ = BytesPerLine(p_);
  adf_ = IsFeederMethod(p_.ScanMethod);
  jpeg_ = IsJpegMode(p_.ScanMode);
  const bool duplexMethod = p_.ScanMethod == 4 || p_.ScanMethod == 13;
  readIntoRear_ = !duplexMethod && (p_.ScanMethod == 5 || p_.ScanMethod == 12);
  if (duplexMethod) {
    duplexMode_ = int(DuplexModeThisJob);
    twoPipes_ = duplexMode_ == 0;
    countSheets_ = duplexMode_ <= 3;
    dropRest_ = duplexMode_ == 2 || duplexMode_ == 3;
  }
  // A continuous job does not hold a multi feed back, since its sheets are closed inside the block
  // loop.
  forwardMultiFeed_ = !blContinuousScan && pScanner->GetFeature(35);
  // Where sheets are counted, 5 sides become a limit of 3 sheets; 0 stays 0 and means no limit.
  pageLimit_ = countSheets_ ? (p_.byPagesThisJob + 1u) / 2 : p_.byPagesThisJob;
  try {
    try {
      Prepare();
      // No capture runs after the preparation: a waiting raster reader
      // gets what there is.
      SignalBackgroundComplete();
      for (;;) {
        SetUpPage();
        ReadPage();
        // Saved before the next SetUpPage, which takes it as the length of the rear side and then
        // resets pageRead_.
        previousPageBytes_ = pageRead_;
        if (EndPageAndDecide()) break;
      }
    } catch (IOThreadStage) {
      ExceptionPath();
    }
  } catch (const PipeAborted &) {
    DbgPrintf(1, "IOTHREAD: pipe closed, job ended");
    // Nobody reads the pipe any more, so the unit is released without closing packets.
    pIo->ReleaseUnit(1);
  }
}

}  // namespace

void *IOThread(void *) {
  const uint64_t id = GetCurrentKzThreadId();
  kz::DbgNewThread(id);
  {
    CIOThread t;
    t.Run();
  }
  // Covers the jobs that left Prepare by an exception and so missed the signal in Run; without it
  // a waiting raster reader would not be woken.
  SignalBackgroundComplete();
  kz::DbgDelThread(id);
  return nullptr;
}

}  // namespace classic
