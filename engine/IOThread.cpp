#include "IOThread.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <new>

#include "device/IoObject.h"
#include "engine/CExtPipe.h"
#include "engine/DeIRUVThread.h"
#include "engine/IOReadStatus.h"
#include "engine/KZ_InquiryData.h"
#include "engine/ScanCalibration.h"
#include "engine/ScanJobState.h"
#include "log/DbgPrint.h"
#include "models/CScanner.h"
#include "models/CScannerManagerScannerItem.h"

namespace kz {

PIPEPACKET_HEADER MakePipePacket(uint32_t type, int32_t status, int32_t message, uint8_t jobFinished) {
  PIPEPACKET_HEADER h;
  memset(&h, 0, sizeof(h));
  h.dwPacketType = type;
  h.lStatusLong = status;
  h.lMessageStatusLong = message;
  h.blJobFinished = jobFinished;
  return h;
}

bool WritePipePacket(CExtPipe *pipe, const PIPEPACKET_HEADER &header, const void *payload) {
  if (!pipe) return false;
  if (!pipe->Write(sizeof(header), &header)) return false;
  if (header.dwSize == 0) return true;
  return pipe->Write(header.dwSize, payload);
}

namespace {

bool IsAdf(uint32_t method) { return method == 1 || method == 4 || method == 5; }

// The thread's failure path is entered with the stage it failed in.
struct IOThreadStage {
  int stage;
};

class DeviceReader {
 public:
  explicit DeviceReader(CScannerManagerScannerItem *item)
      : item_(item), job_(Job(item)), io_(item->pIoObject), model_(item->pScanner), pipe_(job_->pPipeFrontIO),
        rearPipe_(job_->pPipeRearIO) {}
  ~DeviceReader() { DropSlot(); }

  void Run();

 private:
  // What one sheet's steps share.
  struct SheetState {
    int32_t status = 0;  // the last image read's transport status
    bool readFailed = false;
    bool sideEnded = false;
    bool eos = false;
    bool multiFeedMarked = false;
    bool jobEnds = false;
    // A continuous scan's page end waits for the media check between
    // pages: its marker type and message.
    uint32_t pendingEndType = 0;
    int32_t pendingEndMessage = 0;
  };

  void Prepare();
  bool Sheet();  // one sheet; false when the job ends
  // The sheet's steps, in order.
  ReadPolicy Policy() const;
  void PendingMediaCheck();
  bool SetUpPage();  // false: the pipe was aborted
  bool ReadLoop(SheetState &s);
  bool ReadBlock(SheetState &s, uint8_t *buffer, uint32_t block, int64_t *expected);
  // A continuous scan between two device pages: false when the scan stops.
  bool ContinuousNextPage(SheetState &s);
  bool JobEndsAfterRead(const SheetState &s);
  void ReleaseSheetUnit(SheetState &s);
  void CheckMediaAfterSheet(SheetState &s);
  bool WriteSheetEnd(const SheetState &s);
  bool WaitPageStart();  // false: the job ends
  void SendTuningRecords();
  void SendWindow();
  void QuantisationTables();
  void Failure(int stage);

  // `size` payload bytes of which `count` are image (they differ only for
  // the last packet of an interleaved side in modes 2 and 3).
  bool WriteData(const uint8_t *data, uint32_t count, bool last, uint32_t size);
  bool WriteData(const uint8_t *data, uint32_t count, bool last) { return WriteData(data, count, last, count); }
  bool WritePageEnd(uint32_t type, int32_t message);
  // Modes 6 and 7: each side has its own packet stream in its own pipe.
  bool RearBlock() const { return vx614_ ? sideRear_ : eofDuplex_ && (eofCount_ & 1) != 0; }
  CExtPipe *SidePipe() const { return separate_ && RearBlock() ? rearPipe_ : pipe_; }
  bool SidesDone() const { return frontEnded_ && rearEnded_; }
  // The side just read has ended (its end packets are out).
  void EndSide(bool rear);
  // Both pipes of modes 6 and 7, else the front one.
  template <class F>
  bool ForEachPipe(F f) {
    if (!f(pipe_)) return false;
    return !separate_ || !rearPipe_ || f(rearPipe_);
  }
  bool Write(const PIPEPACKET_HEADER &h, const void *payload = nullptr, CExtPipe *to = nullptr) {
    DropSlot();
    if (to == rearPipe_) RearRoom(uint32_t(sizeof(h)) + h.dwSize);
    if (!WritePipePacket(to ? to : pipe_, h, payload)) {
      aborted_ = true;
      return false;
    }
    return true;
  }
  bool CancelRequested() {
    EnterKzCriticalSection(&item_->csJobState);
    bool c = job_->blCancelFlag != 0;
    LeaveKzCriticalSection(&item_->csJobState);
    return c;
  }
  // A rear side of open length (or the rear page of a continuous duplex
  // scan) is held while the application reads the front page: its pipe
  // grows instead of making this thread wait for a reader that first waits
  // for the front page's end. When it cannot grow the job ends with -2006.
  void RearRoom(uint64_t n) {
    if (!growRear_ || !rearPipe_ || rearFull_) return;
    if (n <= UINT32_MAX && rearPipe_->GrowToFit(uint32_t(n))) return;
    DbgPrintf(1, "IOThread: the rear side cannot grow");
    rearFull_ = true;
    failStatus_ = KZ_NO_MEMORY;
    reason_ = "Rear side cannot grow";
    throw IOThreadStage{1};
  }
  void MakeDumpNames();
  // A block is read straight into the pipe its packet goes to when the
  // packet (header and block) lies whole within one of the pipe's blocks:
  // the place for the block there, else the thread's own buffer.
  uint8_t *PlaceBlock(uint8_t *own, uint32_t block);
  // The packet place is given back unused.
  void DropSlot() {
    if (slot_) slotPipe_->CancelReserve();
    slot_ = nullptr;
  }

  CScannerManagerScannerItem *item_;
  ScanJob *job_;
  IoObject *io_;
  CScanner *model_;
  CExtPipe *pipe_;
  CExtPipe *rearPipe_;  // duplex: the rear bytes, paired with the front packets
  KZ_InquiryData_UNION inq_;
  SCANPARAMETER_UNION d_;
  uint32_t bpl_ = 0;
  bool adf_ = false;
  bool duplex_ = false;    // both sides, each block a front read and a rear read
  bool rearOnly_ = false;  // the rear side alone, read into the front buffer
  // Both sides interleaved in one stream (modes 1 to 3): read as one side
  // of twice the page size; the de-duplex thread splits it.
  bool interleaved_ = false;
  // The modes that read both sides of a sheet at once: a device page is a
  // sheet, two pages of the application.
  bool sheetHoldsBothSides_ = false;
  // Modes 4 and 5: front and rear come as two device pages, the rear page
  // (even) as long as the front page (odd) was; mode 5 keeps the unit
  // between them.
  bool separatePages_ = false;
  bool keepUnit_ = false;
  uint64_t pageBytes_ = 0;    // image bytes of the current device page
  uint64_t frontBytes_ = 0;   // of the last front page
  bool RearPage() const { return separatePages_ && page_ % 2 == 0; }
  bool vx614_ = false;     // mode 7: blocks alternate front, rear
  bool eofDuplex_ = false; // mode 6: front then rear, each ended by an end of file
  bool separate_ = false;  // either: the rear pipe carries packets
  // The sheet's side state of modes 6 and 7.
  bool sideRear_ = false;
  bool frontEnded_ = false;
  bool rearEnded_ = false;
  uint32_t eofCount_ = 0;
  bool growRear_ = false;  // the rear pipe grows past its maximum (open length, continuous duplex)
  bool rearFull_ = false;  // ... and could not
  bool sizeChanging_ = false;  // device processing may change the size, or the transfer is compressed
  bool pageMode_ = false;
  bool continuous_ = false;
  uint32_t sheetLimit_ = 0;
  uint32_t page_ = 0;
  bool mediaCheckFailed_ = false;
  int32_t mediaCheckStatus_ = 0;
  bool aborted_ = false;   // a pipe was aborted: the job is being torn down
  bool cancelled_ = false; // the thread's cancel mark (user or input/output failure)
  bool userCancel_ = false;
  bool cancelledAtTop_ = false;  // the cancel came before the sheet's reserve
  int32_t failStatus_ = 0;
  const char *reason_ = "";
  // The job's quantisation tables, taken at the thread start: the read path
  // rewrites the item's tables while this thread runs.
  uint8_t dqtY_[64];
  uint8_t dqtC_[64];
  // The reserved packet place of the block being read (PlaceBlock).
  uint8_t *slot_ = nullptr;
  CExtPipe *slotPipe_ = nullptr;
};

uint8_t *DeviceReader::PlaceBlock(uint8_t *own, uint32_t block) {
  DropSlot();
  CExtPipe *to = SidePipe();
  if (!to || block > UINT32_MAX - sizeof(PIPEPACKET_HEADER)) return own;
  if (to == rearPipe_) RearRoom(sizeof(PIPEPACKET_HEADER) + uint64_t(block));
  uint8_t *at = to->Reserve(uint32_t(sizeof(PIPEPACKET_HEADER) + block));
  if (!at) return own;
  slot_ = at;
  slotPipe_ = to;
  return at + sizeof(PIPEPACKET_HEADER);
}

void DeviceReader::MakeDumpNames() {
  if (gdwDebugLevel < 3) return;
  char serial[40];
  SanitizeFileNameText(item_->DeviceInformation.szSerialNumber, serial, sizeof(serial));
  // The IR+UV pages of an IR and UV scan are the even ones.
  const char *kind = job_->blIRUVScan && page_ % 2 == 0 ? "_IRUV" : "";
  snprintf(job_->szIORawFileFront, sizeof(job_->szIORawFileFront), "%s-IORawFront%03u%s.raw", serial, page_, kind);
  snprintf(job_->szIORawFileRear, sizeof(job_->szIORawFileRear), "%s-IORawRear%03u%s.raw", serial, page_, kind);
  DeleteDebugRawFile(job_->szIORawFileFront);
  if (duplex_ || vx614_) DeleteDebugRawFile(job_->szIORawFileRear);
}

bool DeviceReader::WriteData(const uint8_t *data, uint32_t count, bool last, uint32_t size) {
  const uint8_t *rear = job_->pIOBufferRear;
  PIPEPACKET_HEADER h = MakePipePacket(PIPEPACKET_DATA, 0, int32_t(job_->dwPageMessage));
  job_->dwPageMessage = 0;
  h.bADFStatus = job_->byIOMediaStatus;
  h.dwSize = size < count ? count : size;
  h.dwEffectiveSize = count;
  pageBytes_ += count;
  h.blLastImagePacket = last ? 1 : 0;
  const bool rearSide = separate_ && RearBlock();
  if (separate_)
    DbgPrintf(3, vx614_ ? "IOThread: VX614 duplex write data to (%s) pipe." : "IOThread: EOF duplex write data to (%s) pipe.",
              rearSide ? "Rear" : "Front");
  if (gdwDebugLevel >= 3 && count)
    AppendDebugRawFile(rearSide ? job_->szIORawFileRear : job_->szIORawFileFront, data, count);
  // The paired rear bytes need their room before the front packet goes out:
  // a reader never meets a front packet whose rear bytes cannot follow.
  if (duplex_ && count) RearRoom(count);
  if (slot_ && data == slot_ + sizeof(h)) {
    // Read in place: the header goes before the block, and both pass on.
    memcpy(slot_, &h, sizeof(h));
    slot_ = nullptr;
    if (!slotPipe_->Commit(uint32_t(sizeof(h) + h.dwSize))) {
      aborted_ = true;
      return false;
    }
  } else if (!Write(h, data, SidePipe())) {
    return false;
  }
  if (duplex_ && count) {
    if (gdwDebugLevel >= 3) AppendDebugRawFile(job_->szIORawFileRear, rear, count);
    if (!rearPipe_ || !rearPipe_->Write(count, rear)) {
      aborted_ = true;
      return false;
    }
  }
  DbgPrintf(3, "IOThread: get image OK");
  return true;
}

bool DeviceReader::WritePageEnd(uint32_t type, int32_t message) {
  PIPEPACKET_HEADER info = MakePipePacket(PIPEPACKET_PAGE_INFO);
  info.bADFStatus = job_->byIOMediaStatus;
  PIPEPAGEINFO pi;
  memset(&pi, 0, sizeof(pi));
  pi.dwImageWidth = io_->dwImageWidth;
  pi.dwImageHeight = io_->dwImageHeight;
  pi.dwImageSize = io_->dwImageSize;
  pi.wImageJPEGDRI = io_->wImageJPEGDRI;
  pi.dwImageBytesPerLine = io_->dwImageBytesPerLine;
  pi.dwImageScanMode = io_->dwImageScanMode;
  memcpy(pi.bLuminanceTable, dqtY_, sizeof(pi.bLuminanceTable));
  memcpy(pi.bChrominanceTable, dqtC_, sizeof(pi.bChrominanceTable));
  info.dwSize = sizeof(pi);
  CExtPipe *to = SidePipe();
  if (!Write(info, &pi, to)) return false;
  PIPEPACKET_HEADER end = MakePipePacket(type, 0, message);
  end.bADFStatus = job_->byIOMediaStatus;
  if (!Write(end, nullptr, to)) return false;
  to->IncreasePageCount();
  return true;
}

void DeviceReader::EndSide(bool rear) {
  (rear ? rearEnded_ : frontEnded_) = true;
  if (vx614_) sideRear_ = !rearEnded_;
}

void DeviceReader::SendTuningRecords() {
  const uint8_t f91 = inq_.U8(InquiryOffset::FeatureByte91);
  if (!adf_ || !(f91 & 0x03)) return;
  const uint16_t firsts[2] = {d_.TuneScanLengthBottom, d_.TuneScanLengthTop};
  const uint16_t seconds[2] = {d_.TuneScanLengthRight, d_.TuneScanLengthLeft};
  const uint16_t types[2] = {KZ_DT_SCAN_LENGTH_TUNE_1, KZ_DT_SCAN_LENGTH_TUNE_2};
  for (int r = 0; r < 2; ++r) {
    uint8_t rec[10] = {0, 0, 1, 10};
    uint16_t flags = 0;
    if (f91 & 0x01) {
      flags |= (firsts[r] >> 15) & 1u;
      PutBE16(rec + 6, firsts[r] & 0x7FFFu);
    }
    if (f91 & 0x02) {
      if (((firsts[r] ^ seconds[r]) >> 15) & 1u) flags |= 2u;
      PutBE16(rec + 8, seconds[r] & 0x7FFFu);
    }
    PutBE16(rec + 4, flags);
    if (!io_->Send(rec, sizeof(rec), types[r])) throw IOThreadStage{1};
  }
}

// The tables the driver chose go to the device; otherwise the device's own
// are read. Either way they travel with every page information.
void DeviceReader::QuantisationTables() {
  uint8_t block[132] = {};
  if (d_.Compression == 0x84) {
    block[2] = 1;
    block[3] = 0x84;
    memcpy(block + 4, dqtY_, sizeof(dqtY_));
    memcpy(block + 68, dqtC_, sizeof(dqtC_));
    if (!io_->Send(block, sizeof(block), KZ_DT_JPEG_QTABLES)) throw IOThreadStage{0};
    return;
  }
  if (!io_->Read(block, sizeof(block), KZ_DT_JPEG_QTABLES)) throw IOThreadStage{0};
  memcpy(dqtY_, block + 4, sizeof(dqtY_));
  memcpy(dqtC_, block + 68, sizeof(dqtC_));
}

void DeviceReader::SendWindow() {
  KZ_WindowDataSet_VER2 window;
  memset(&window, 0, sizeof(window));
  model_->GetWindowDescriptor(item_, &window);
  if (job_->blIRUVScan && model_->GetFeature(KZ_FEATURE_MARK_INFRARED)) MarkInfraredPage(&window, page_);
  DbgPrintf(2, "Dump Window Descriptor");
  DbgDump(2, &window, sizeof(window));
  DbgPrintf(1, "IOThread:Set Window");
  if (!io_->SetWindow(reinterpret_cast<uint8_t *>(&window), sizeof(window))) throw IOThreadStage{1};
}

void DeviceReader::Prepare() {
  const uint32_t variant = KZ_SCANMODE_VARIANT(d_.ScanMode);
  const bool jpeg = variant >= 3 && variant <= 6;
  const bool ycc = variant == 1 || variant == 2;
  if (adf_ && model_->GetFeature(KZ_FEATURE_BACKGROUND_SCAN_AT_START) && d_.byBackgroundLines > 0 && !(model_->GetFeature(KZ_FEATURE_DEVICE_JPEG) && jpeg)) {
    DbgPrintf(1, "IOThread: ScanBackground");
    if (!ScanBackgroundToBuffer(item_)) throw IOThreadStage{0};
  }
  try {
    SendTuningRecords();
  } catch (IOThreadStage &) {
    throw IOThreadStage{0};
  }
  if (jpeg) QuantisationTables();
  if (!model_->GetFeature(KZ_FEATURE_NO_CALIBRATION) && !DoCalibration(item_, &d_)) {
    failStatus_ = TakeCalibrationStatus();
    throw IOThreadStage{0};
  }
  if ((ycc || model_->GetFeature(KZ_FEATURE_SEND_YCC_MATRIX)) && !DoSendYCCMatrix(item_)) throw IOThreadStage{0};
  DbgPrintf(1, "IOThread:Send Gamma");
  if (!DoSendGammaTable(item_)) throw IOThreadStage{0};
  if (adf_) {
    if (!model_->GetFeature(KZ_FEATURE_BACKGROUND_SCAN_AT_START) && d_.byBackgroundLines > 0 && !(model_->GetFeature(KZ_FEATURE_DEVICE_JPEG) && jpeg)) {
      DbgPrintf(1, "IOThread: ReadBackground");
      GetBackgroundToBuffer(item_);
    }
    DbgPrintf(1, "IOThread: Counting Padding Values");
    CountingPaddingValues(item_);
  }
  if (pageMode_) job_->blPageModeWait = 1;
}

ReadPolicy DeviceReader::Policy() const {
  return ReadPolicy{job_->blMultiFeedAsMessage != 0, job_->blSkewAsMessage != 0, model_->GetFeature(KZ_FEATURE_FORWARD_MULTIFEED)};
}

void DeviceReader::PendingMediaCheck() {
  if (!mediaCheckFailed_) return;
  mediaCheckFailed_ = false;
  DbgPrintf(1, "IOThread: Get error in Media Check");
  const int32_t st = mediaCheckStatus_;
  const ReadStatusDecision d = DecideReadStatus(ReadPoint::PendingMediaCheck, st, Policy());
  if (d.event) DbgPrintf(1, "%s", d.event);
  if (!d.event && !d.note) DbgPrintf(1, "IOThread: error = %ld", long(st));
  if (d.note) DbgPrintf(1, "%s", d.note);
  if (d.message) job_->dwPageMessage = uint32_t(d.message);
  if (d.failed) {
    if (d.reason) reason_ = d.reason;
    failStatus_ = d.failStatus;
    throw IOThreadStage{1};
  }
}

bool DeviceReader::SetUpPage() {
  MakeDumpNames();
  DbgPrintf(2, "IOThread: Wait Pipe");
  if (pipe_->IsHighUsage()) pipe_->WaitToLowUsage();
  if (pipe_->IsAborted()) {
    aborted_ = true;
    return false;
  }
  // A cancel that came while the thread waited here: the sheet is not read.
  if (CancelRequested()) {
    DbgPrintf(1, "IOThread: *User Cancel before the page");
    cancelled_ = userCancel_ = cancelledAtTop_ = true;
    return true;
  }
  const uint8_t f88 = inq_.U8(InquiryOffset::FeatureByte88);
  if (page_ > 1 && !RearPage()) {
    if (!(f88 & 0x08)) {
      SendWindow();
      SendTuningRecords();
    }
    if (!(f88 & 0x10)) {
      DbgPrintf(1, "IOThread:Send Gamma");
      if (!DoSendGammaTable(item_)) throw IOThreadStage{1};
    }
    if (model_->GetFeature(KZ_FEATURE_CALIBRATE_EVERY_PAGE) && !model_->GetFeature(KZ_FEATURE_NO_CALIBRATION) && !(f88 & 0x08) && !DoCalibration(item_, &d_)) {
      failStatus_ = TakeCalibrationStatus();
      throw IOThreadStage{1};
    }
  }
  if (RearPage()) return true;  // the front page's reserve holds
  if (item_->blReadStarted) {
    // The read-back of a host image: without a callback the device keeps
    // the result, and the failure path releases it.
    DbgPrintf(1, "IOThread: Reserve Unit(3)");
    if (item_->blReadStartedExtra) throw IOThreadStage{1};
    if (!io_->ReserveUnit(3)) throw IOThreadStage{3};
    return true;
  }
  DbgPrintf(1, "IOThread: Reserve Unit(0)");
  if (!io_->ReserveUnit(0)) throw IOThreadStage{3};
  return true;
}

bool DeviceReader::ReadBlock(SheetState &s, uint8_t *buffer, uint32_t block, int64_t *expected) {
  uint32_t got = 0;
  const bool rear = separate_ && RearBlock();
  buffer = PlaceBlock(buffer, block);
  const bool ok = duplex_     ? io_->ReadImage(item_, buffer, job_->pIOBufferRear, block, KZ_DT_IMAGE, &got)
                  : rearOnly_ ? io_->ReadImage(item_, nullptr, buffer, block, KZ_DT_IMAGE, &got)
                              : io_->ReadImage(item_, buffer, nullptr, block, KZ_DT_IMAGE, &got);
  if (got > block) got = block;
  s.status = ok ? 0 : io_->lLastStatus;
  const ReadStatusDecision d = ok ? ReadStatusDecision{} : DecideReadStatus(ReadPoint::ReadImage, s.status, Policy());
  if (d.event) DbgPrintf(1, "%s", d.event);
  if (d.note) DbgPrintf(1, "%s", d.note);
  if (d.message) job_->dwPageMessage = uint32_t(d.message);
  if (d.multiFeedMarked) s.multiFeedMarked = true;
  if (d.endOfFeeder && d_.ScanMethod != 4) job_->blIOEndOfFile = true;
  switch (d.data) {
    case BlockData::AsRead: break;
    case BlockData::Whole: got = block; break;
    case BlockData::DataPhase: got = io_->LastDataInLength() < block ? io_->LastDataInLength() : block; break;
    case BlockData::Nothing: got = 0; break;
  }
  if (d.end == BlockEnd::EndOfScan) s.eos = true;

  if (d.failed) {
    s.readFailed = true;
    failStatus_ = d.failStatus;
    PIPEPACKET_HEADER e = MakePipePacket(PIPEPACKET_DATA, failStatus_);
    e.bADFStatus = job_->byIOMediaStatus;
    return Write(e, nullptr, vx614_ ? SidePipe() : pipe_);
  }
  if (d.end == BlockEnd::EndOfPage || d.end == BlockEnd::EndOfScan) {
    DbgPrintf(1, "IOThread: Get EOP/EOS size=%d", int(got));
    if (d_.ScanMode <= 5 && !sizeChanging_ && bpl_) got -= got % bpl_;
    // Modes 2 and 3 keep the read size: the short last chunk pair is laid
    // out within it.
    const uint32_t mode = job_->dwDuplexTransferMode;
    const uint32_t size = interleaved_ && (mode == 2 || mode == 3) && got ? block : got;
    if (!WriteData(buffer, got, true, size)) return false;
    const int32_t message = d.blankPage ? KZ_BLANK_PAGE : 0;
    const uint32_t type = d.end == BlockEnd::EndOfScan ? PIPEPACKET_EOS : PIPEPACKET_EOP;
    if (continuous_) {
      // The marker goes out after the media check between the pages.
      s.sideEnded = true;
      s.pendingEndType = type;
      s.pendingEndMessage = message;
      return true;
    }
    if (!WritePageEnd(type, message)) return false;
    if (!rear) *expected = 0;
    s.sideEnded = true;
    if (vx614_) EndSide(rear);
    // An end of page closes a mode-6 sheet.
    if (eofDuplex_) frontEnded_ = rearEnded_ = true;
    return true;
  }
  if (d.end == BlockEnd::EndOfFile) {
    DbgPrintf(1, rear && eofDuplex_ ? "IOThread: Get EOF(R) size=%d" : "IOThread: Get EOF(F) size=%d", int(got));
    if (d_.ScanMode <= 4 && !sizeChanging_ && bpl_) got -= got % bpl_;
    if (!WriteData(buffer, got, true)) return false;
    if (!WritePageEnd(PIPEPACKET_EOF, 0)) return false;
    if (eofDuplex_) {
      ++eofCount_;
      EndSide(rear);
      if (!rear) *expected = 0;
    } else if (vx614_) {
      EndSide(rear);
      if (!rear) *expected = 0;
    }
    return true;
  }
  if (!WriteData(buffer, got, !rear && *expected == 0)) return false;
  // Mode 7 alternates while both sides are open.
  if (vx614_ && !frontEnded_ && !rearEnded_) sideRear_ = !sideRear_;
  return true;
}

bool DeviceReader::ContinuousNextPage(SheetState &s) {
  const bool eos = s.pendingEndType == PIPEPACKET_EOS;
  if (!eos) {
    DbgPrintf(1, "IOThread: Continuous scan media check ");
    uint8_t reply[5] = {};
    if (io_->MediaCheck(reply, sizeof(reply), 0)) {
      job_->byIOMediaStatus = reply[4];
    } else {
      const int32_t st = io_->lLastStatus;
      if (st == KZ_MULTIFEED && job_->blMultiFeedAsMessage) {
        DbgPrintf(1, "IOThread: Continuous scan get multi feed and continue");
        job_->dwPageMessage = uint32_t(KZ_MULTIFEED);
      } else if (st == KZ_SKEW && job_->blSkewAsMessage) {
        DbgPrintf(1, "IOThread: Continuous scan get skew error and continue");
        job_->dwPageMessage = uint32_t(KZ_SKEW);
      } else {
        failStatus_ = st ? st : KZ_SYSTEM_ERROR;
        throw IOThreadStage{1};
      }
    }
  }
  if (!WritePageEnd(s.pendingEndType, s.pendingEndMessage)) return false;
  s.pendingEndType = 0;
  s.pendingEndMessage = 0;
  if (CancelRequested()) {
    DbgPrintf(1, "IOThread: Remaining size=0 *User Cancel");
    cancelled_ = userCancel_ = true;
    return false;
  }
  if (!(job_->byIOMediaStatus & 1)) {
    DbgPrintf(1, "IOThread: Continuous scan no paper");
    return false;
  }
  if (sheetLimit_ != 0 && page_ >= sheetLimit_) return false;
  DbgPrintf(1, "IOThread: Continuous scan in EOP/EOS Wait Pipe");
  if (pipe_->IsHighUsage()) pipe_->WaitToLowUsage();
  if (pipe_->IsAborted()) {
    aborted_ = true;
    return false;
  }
  ++page_;
  MakeDumpNames();
  s.sideEnded = s.eos = false;
  return true;
}

bool DeviceReader::ReadLoop(SheetState &s) {
  int64_t expected = sizeChanging_ ? 1234567 : job_->i64DeviceImageSize * (interleaved_ ? 2 : 1);
  if (RearPage() && !sizeChanging_) expected = int64_t(frontBytes_);
  // A page of open length is read to the device's end report.
  const bool counted = !sizeChanging_ && !continuous_ && d_.LineNum != KZ_LINENUM_OPEN_LENGTH;
  uint8_t *buffer = job_->pIOBufferFront;
  // Mode 3 lays a short last chunk pair out over a whole chunk and more:
  // its reads stay whole.
  const bool wholeReads = interleaved_ && job_->dwDuplexTransferMode == 3;
  for (;;) {
    uint32_t block = job_->dwReadBlockSize;
    if (separate_ && SidesDone()) break;
    if (counted && !(separate_ && RearBlock())) {
      if (expected == 0) {
        if (!separate_) break;
        // The front side has its bytes without an end report: it ends here.
        if (!frontEnded_) {
          PIPEPACKET_HEADER e = MakePipePacket(PIPEPACKET_EOP);
          e.bADFStatus = job_->byIOMediaStatus;
          if (!Write(e)) return false;
          pipe_->IncreasePageCount();
          if (eofDuplex_) eofCount_ = 1;
          EndSide(false);
        }
        continue;
      }
      const uint32_t take = int64_t(block) > expected ? uint32_t(expected) : block;
      if (!wholeReads) block = take;
      expected -= take;
    }
    if (block == 0) break;
    DbgPrintf(2, "IOThread: Read image %d Bytes remain %lld bytes", int(block), (long long)expected);
    if (!ReadBlock(s, buffer, block, &expected)) return false;
    if (aborted_) return false;
    // A continuous scan reads on into the next page while paper is there.
    if (continuous_ && s.sideEnded) {
      if (!ContinuousNextPage(s)) break;
      continue;
    }

    // Loop end checks.
    const bool sideBytesDone = separate_ ? SidesDone() : expected == 0;
    if (CancelRequested()) {
      DbgPrintf(1, "IOThread: Remaining size=%lld *User Cancel", (long long)expected);
      cancelled_ = userCancel_ = true;
      if (sideBytesDone || model_->GetFeature(KZ_FEATURE_CANCEL_AT_ONCE)) break;
    }
    if (sideBytesDone) {
      DbgPrintf(2, "IOThread: Remaining size=0");
      break;
    }
    if (s.readFailed) {
      if (s.status == KZ_READ_ABORT)
        DbgPrintf(1, "IOThread: *user press HW cancel");
      else
        DbgPrintf(1, "IOThread: *IoErrorCancel");
      DbgPrintf(1, "IOThread: Remaining size=%lld *IoErrorCancel", (long long)expected);
      cancelled_ = true;
      break;
    }
    EnterKzCriticalSection(&item_->csJobState);
    uint32_t endPage = job_->dwAPEndPage;
    job_->dwAPEndPage = 0;
    LeaveKzCriticalSection(&item_->csJobState);
    // The application counts pages, this thread sheets.
    if (sheetHoldsBothSides_) endPage = uint32_t((uint64_t(endPage) + 1) / 2);
    // Three application pages come of a sheet's two device pages.
    if (job_->blIRUVScan) endPage = IrUvDevicePage(endPage);
    // Mode 6 stops only between files, mode 7 once the rear side is closed.
    const bool mayStop = !continuous_ && (!separate_ || (vx614_ ? rearEnded_ : (eofCount_ & 1) == 0));
    if (endPage != 0 && endPage == page_ && mayStop) {
      DbgPrintf(1, "IOThread: AP end current scanning page (page %d)", int(page_));
      break;
    }
  }
  return true;
}

bool DeviceReader::JobEndsAfterRead(const SheetState &s) {
  if (s.eos) {
    reason_ = "EOS scan next without media check";
    return false;
  }
  if (!adf_) {
    reason_ = "Not ADF mode";
  } else if (s.multiFeedMarked && !job_->blMultiFeedAsMessage) {
    reason_ = "Stop for Multi feed";
  } else if (s.readFailed) {
    // the reason text set earlier in the sheet, else empty
  } else if (cancelled_) {
    reason_ = "(User/IoError) Cancel";
  } else if (sheetLimit_ != 0 && page_ >= sheetLimit_) {
    reason_ = "till max scan count";
  } else if (continuous_) {
    reason_ = "Continuous scan end job";
  } else {
    return false;
  }
  return true;
}

void DeviceReader::ReleaseSheetUnit(SheetState &s) {
  if (keepUnit_ && separatePages_ && !RearPage() && !s.jobEnds) return;  // mode 5: the rear page follows
  const uint8_t link = (model_->GetFeature(KZ_FEATURE_CANCEL_AT_ONCE) && (cancelled_ || failStatus_ == KZ_READ_ABORT)) ? 1 : 0;
  DbgPrintf(1, "IOThread: Release unit Control link = %d", int(link));
  if (io_->ReleaseUnit(link)) return;
  const ReadStatusDecision d = DecideReadStatus(ReadPoint::ReleaseUnit, io_->lLastStatus, Policy());
  if (d.event) DbgPrintf(1, "%s", d.event);
  if (d.note) DbgPrintf(1, "%s", d.note);
  if (d.message) job_->dwPageMessage = uint32_t(d.message);
  if (d.multiFeedMarked) s.multiFeedMarked = true;
  if (d.failed) {
    failStatus_ = d.failStatus;
    s.jobEnds = true;
    if (d.reason) reason_ = d.reason;
  }
}

void DeviceReader::CheckMediaAfterSheet(SheetState &s) {
  // The rear page of the sheet follows the front page without a check.
  if (separatePages_ && !RearPage() && !s.jobEnds) return;
  job_->byIOMediaStatus = s.eos ? 1 : 0;
  if (model_->GetFeature(KZ_FEATURE_MEDIA_CHECK_EVERY_SHEET) || (!s.jobEnds && !job_->blContinuousScan && adf_)) {
    uint8_t reply[5] = {};
    if (io_->MediaCheck(reply, sizeof(reply), 0)) {
      job_->byIOMediaStatus = reply[4];
    } else {
      DbgPrintf(1, "IOThread: Get error in Media Check and push error to next page.");
      mediaCheckFailed_ = true;
      mediaCheckStatus_ = io_->lLastStatus;
      job_->byIOMediaStatus = 1;  // the error, not the paper, decides at the next page top
    }
  }
  if (!s.jobEnds && !(job_->byIOMediaStatus & 1)) {
    job_->blPageModeEnded = 1;
    reason_ = "No paper in ADF";
    s.jobEnds = true;
  }
  if (s.jobEnds) DbgPrintf(1, "IOTHREAD: Do End Job , Reason=%s", reason_);
}

bool DeviceReader::WriteSheetEnd(const SheetState &s) {
  if (userCancel_ && !s.readFailed) {
    PIPEPACKET_HEADER e = MakePipePacket(PIPEPACKET_DATA, KZ_READ_ABORT, 0, s.jobEnds ? 1 : 0);
    e.bADFStatus = job_->byIOMediaStatus;
    if (!ForEachPipe([&](CExtPipe *p) { return Write(e, nullptr, p); })) return false;
  }
  if (!ForEachPipe([&](CExtPipe *p) {
        const bool ended = !separate_ ? s.sideEnded : p == pipe_ ? frontEnded_ : rearEnded_;
        if (ended) return true;
        PIPEPACKET_HEADER e = MakePipePacket(PIPEPACKET_EOP);
        e.bADFStatus = job_->byIOMediaStatus;
        if (!Write(e, nullptr, p)) return false;
        p->IncreasePageCount();
        return true;
      }))
    return false;
  PIPEPACKET_HEADER ru = MakePipePacket(PIPEPACKET_RELEASE_UNIT, 0, int32_t(job_->dwPageMessage), s.jobEnds ? 1 : 0);
  job_->dwPageMessage = 0;
  ru.bADFStatus = job_->byIOMediaStatus;
  const bool sheetFailed = s.readFailed || failStatus_ != 0;
  if (sheetFailed) {
    ru.lStatusLong = failStatus_;
  } else if (s.multiFeedMarked && job_->blMultiFeedAsMessage) {
    ru.lMessageStatusLong = KZ_MULTIFEED;
  }
  return ForEachPipe([&](CExtPipe *p) { return Write(ru, nullptr, p); });
}

bool DeviceReader::WaitPageStart() {
  if (!(pageMode_ && job_->blPageModeWait && (d_.ScanMethod == 1 || d_.ScanMethod == 5 || d_.ScanMethod == 4)))
    return true;
  if (separatePages_ && !RearPage()) return true;  // the sheet's rear page comes without a start
  DbgPrintf(1, "IOTHREAD: waiting for StartScan");
  if (PageModeWaitForStart(item_) && !CancelRequested()) return true;
  DbgPrintf(1, "IOTHREAD: Do End Job , Reason=(User/IoError) Cancel");
  job_->blPageModeEnded = 1;
  const PIPEPACKET_HEADER ru = MakePipePacket(PIPEPACKET_RELEASE_UNIT, 0, 0, 1);
  ForEachPipe([&](CExtPipe *p) { return Write(ru, nullptr, p); });
  return false;
}

bool DeviceReader::Sheet() {
  ++page_;
  if (!RearPage()) frontBytes_ = 0;
  pageBytes_ = 0;
  sideRear_ = frontEnded_ = rearEnded_ = false;
  eofCount_ = 0;
  cancelled_ = userCancel_ = cancelledAtTop_ = false;
  failStatus_ = 0;
  reason_ = "";
  SheetState s;
  PendingMediaCheck();
  if (!SetUpPage()) return false;
  if (!cancelledAtTop_ && !ReadLoop(s)) return false;
  if (separatePages_ && !RearPage()) frontBytes_ = pageBytes_;
  // Sheet end: why the job ends, if it does.
  s.jobEnds = JobEndsAfterRead(s);
  if (!cancelledAtTop_) ReleaseSheetUnit(s);
  CheckMediaAfterSheet(s);
  if (!WriteSheetEnd(s)) return false;
  if (s.jobEnds) {
    job_->blPageModeEnded = 1;
    return false;
  }
  return WaitPageStart();
}

void DeviceReader::Failure(int stage) {
  DbgPrintf(1, "IOTHREAD: Get Exception stage %d", stage);
  DbgPrintf(1, "IOTHREAD: Get Exception stage Scanning Withdraw paper");
  const int32_t transportStatus = io_->lLastStatus;
  if (!item_->blReadStarted) {
    io_->ReleaseUnit(0);
  } else {
    io_->ReleaseUnit(3);
    uint8_t info[36] = {};
    if (io_->Read(info, sizeof(info), KZ_DT_IMAGE_INFO)) {
      item_->ImageInfo[KZ_IMAGEINFO_WIDTH] = GetBE32(info + 4);
      item_->ImageInfo[KZ_IMAGEINFO_HEIGHT] = GetBE32(info + 8);
      item_->ImageInfo[KZ_IMAGEINFO_SIZE] = GetBE32(info + 12);
      item_->ImageInfo[KZ_IMAGEINFO_JPEG_DRI] = GetBE16(info + 16);
      item_->ImageInfo[KZ_IMAGEINFO_BYTES_PER_LINE] = GetBE32(info + 18);
      item_->ImageInfo[KZ_IMAGEINFO_KIND] = GetBE32(info + 22);
    }
  }
  int32_t status = failStatus_ ? failStatus_ : transportStatus;
  if (CancelRequested()) status = KZ_READ_ABORT;
  if (status == 0) status = KZ_SYSTEM_ERROR;
  PIPEPACKET_HEADER e = MakePipePacket(PIPEPACKET_DATA, status);
  e.bADFStatus = job_->byIOMediaStatus;
  ForEachPipe([&](CExtPipe *p) {
    if (p == rearPipe_ && (rearFull_ || (growRear_ && !p->GrowToFit(3 * sizeof(PIPEPACKET_HEADER))))) {
      // No room for the side's end: its reader is released instead.
      p->Abort();
      return true;
    }
    if (!Write(e, nullptr, p)) return false;
    PIPEPACKET_HEADER eop = MakePipePacket(PIPEPACKET_EOP);
    if (!Write(eop, nullptr, p)) return false;
    p->IncreasePageCount();
    PIPEPACKET_HEADER ru = MakePipePacket(PIPEPACKET_RELEASE_UNIT, 0, 0, 1);
    return Write(ru, nullptr, p);
  });
  LockKzMutex(&item_->mtxBackground);
  item_->blBackgroundEventSet = 1;
  if (item_->blBackgroundEventWait) {
    item_->blBackgroundEventWait = 0;
    SignalKzCondition(&item_->condBackground);
  }
  UnlockKzMutex(&item_->mtxBackground);
}

void DeviceReader::Run() {
  job_->dwPageMessage = 0;
  job_->dwIOPageState = 0;
  job_->byIOMediaStatus = item_->byMediaStatus;
  model_->GetInquiryData(&inq_);
  model_->GetNewScanParameter(&d_);
  memcpy(dqtY_, item_->byDQT_Y, sizeof(dqtY_));
  memcpy(dqtC_, item_->byDQT_C, sizeof(dqtC_));
  bpl_ = uint32_t(uint64_t(d_.BitsPerPixel) * d_.PixelNum / 8);
  adf_ = IsAdf(d_.ScanMethod);
  const uint32_t variant = KZ_SCANMODE_VARIANT(d_.ScanMode);
  sizeChanging_ = model_->blHWImageDeform != 0 || (variant >= 3 && variant <= 7) || (variant >= 11 && variant <= 13);
  pageMode_ = (d_.CtrlMode & KZ_CTRLMODE_PAGE_MODE) && model_->GetFeature(KZ_FEATURE_PAGE_MODE_WAIT);
  continuous_ = job_->blContinuousScan != 0;
  duplex_ = d_.ScanMethod == 4 && job_->blDuplexScan && job_->dwDuplexTransferMode == 0 && rearPipe_;
  interleaved_ = d_.ScanMethod == 4 && job_->blDeMuxDuplex;
  vx614_ = d_.ScanMethod == 4 && job_->blVX614DuplexMode && rearPipe_;
  eofDuplex_ = d_.ScanMethod == 4 && job_->blEOFDuplexMode && rearPipe_;
  separate_ = vx614_ || eofDuplex_;
  separatePages_ = d_.ScanMethod == 4 && (job_->dwDuplexTransferMode == 4 || job_->dwDuplexTransferMode == 5);
  keepUnit_ = job_->dwDuplexTransferMode == 5;
  growRear_ = (duplex_ || separate_) && (d_.LineNum == KZ_LINENUM_OPEN_LENGTH || job_->blContinuousDuplex);
  rearOnly_ = d_.ScanMethod == 5;
  const uint32_t mode = job_->dwDuplexTransferMode;
  sheetHoldsBothSides_ = d_.ScanMethod == 4 && job_->blDuplexScan && mode != 4 && mode != 5;
  sheetLimit_ = d_.JobPages;
  // Both sides come in one sheet: the limit counts pages of both sides.
  if (sheetHoldsBothSides_) sheetLimit_ = d_.JobPages == 0 ? 0 : uint32_t((uint64_t(d_.JobPages) + 1) / 2);
  // An IR and UV scan: two device pages give a sheet's three pages.
  if (job_->blIRUVScan) sheetLimit_ = IrUvDevicePages(d_.JobPages);
  int stage = 0;
  try {
    Prepare();
    stage = 1;
    while (Sheet()) {
    }
  } catch (IOThreadStage &s) {
    stage = s.stage;
    if (!aborted_) Failure(stage);
  } catch (const std::bad_alloc &) {
    failStatus_ = KZ_NO_MEMORY;
    if (!aborted_) Failure(stage);
  }
  job_->blPageModeEnded = 1;
  (void)stage;
}

}  // namespace

void *IOThread(void *arg) {
  CScannerManagerScannerItem *item = static_cast<CScannerManagerScannerItem *>(arg);
  DbgNewThread(GetCurrentKzThreadId());
  try {
    DeviceReader reader(item);
    reader.Run();
  } catch (...) {
    // Nothing may leave the thread; the job end sees the thread done.
  }
  Job(item)->blPageModeEnded = 1;
  DbgDelThread(GetCurrentKzThreadId());
  SetIOThreadDone(item, true);
  return nullptr;
}

}  // namespace kz
