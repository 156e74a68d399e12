// Classic job and page control: the job start (plan, sizes, pipes, threads),
// the page start and end, the job end, the lamp check and the exported
// job calls.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "CScanner.h"
#include "ClassicEngine.h"
#include "ClassicJpegDecode.h"
#include "IoObject.h"
#include "TransferCut.h"
#include "dbg.h"
#include "engine/CExtPipe.h"
#include "engine/CImageProcess.h"

namespace classic {

namespace {

// Raised inside the job start: a refusal with the status words set.
struct JobStartFailure {};
// A memory failure with its description.
struct JobMemoryFailure {
  // The throw sites pass string literals, so the pointer is still good after the stack has unwound
  // to StartJob, which logs it.
  const char *szText;
};

// One THREAD_ bit for each thread that was really created. EndJob reads it to choose which threads
// to send an end packet and which handles to wait for, then sets it back to 0.
uint32_t gStartedThreads = 0;
// Set once IoLockStart has succeeded. EndJob pairs it with IoLockEnd and FinishReadImage, so a
// start refused before the lock does not unlock a device it never held.
bool gJobLocked = false;
// The driver stops: a job ends at once, without reading out its stream.
bool gShuttingDown = false;
// Counted per thread: a call made from inside the callback sees a depth above 0, while another
// thread calling at the same moment sees its own 0.
thread_local int tCallbackDepth = 0;

constexpr uint16_t kExtContinueInMultiFeed = 0x0400;
constexpr uint16_t kExtTwoSides = 0x0800;
constexpr uint16_t kExtContinuous = 0x2000;
// Tested against ExtScanParam2; the three above are bits of ExtScanParam.
constexpr uint32_t kExt2ContinueInSkew = 0x08000000;

// The job flags are plain bytes shared between threads. The acquire load pairs with the release
// store in StoreFlag, so whoever sees a flag change also sees what was written before it.
uint8_t LoadFlag(const uint8_t &f) { return __atomic_load_n(&f, __ATOMIC_ACQUIRE); }
void StoreFlag(uint8_t &f, uint8_t v) { __atomic_store_n(&f, v, __ATOMIC_RELEASE); }

// Gives the address of the global pointer that belongs to a slot, so the caller can set it as well
// as read it. The table is indexed by the enum value: its order must follow PipeSlot exactly, and
// the index is not range-checked.
kz::CExtPipe **SlotPointer(PipeSlot slot) {
  static kz::CExtPipe **const kSlots[SLOT_COUNT] = {
      &pIOPipe,          &pDeDuplexOutputPipe,     &pJPEGDecodeInputPipe, &pJPEGDecodeOutputPipe,
      &pImageInputPipe,  &pImageOutputPipe,        &pImage2InputPipe,     &pImage2OutputPipe,
      &pReadPipe,        &pIOPipeRear,             &pDeDuplexOutputPipeRear, &pImageInputPipeRear,
      &pImageOutputPipeRear, &pImage2InputPipeRear, &pImage2OutputPipeRear, &pReadPipeRear,
  };
  return kSlots[slot];
}

// Clears names, not objects. Several slots can point at one pipe through aliases, so deletion goes
// through PipeCreated, which holds each pipe once.
void ClearPipePointers() {
  for (unsigned s = 0; s < SLOT_COUNT; ++s) *SlotPointer(PipeSlot(s)) = nullptr;
}

// Does not return. The words are set before the throw because the JobStartFailure handler in
// StartJob only logs them.
void Refuse(uint32_t shortCode, uint32_t longCode) {
  SetStatusWords(shortCode, longCode);
  throw JobStartFailure{};
}

// The same exit as Refuse, with the status words taken over by CarryDeviceStatus instead of given
// by the caller.
void FailWithDeviceStatus() {
  CarryDeviceStatus();
  throw JobStartFailure{};
}

void LogParameter(const tagScanParameter &p) {
  DbgPrintf(1, "IO.ScanParameter.Left = %i", p.Left);
  DbgPrintf(1, "IO.ScanParameter.Top = %i", p.Top);
  DbgPrintf(1, "IO.ScanParameter.Width = %i", p.Width);
  DbgPrintf(1, "IO.ScanParameter.Length = %i", p.Length);
  DbgPrintf(1, "IO.ScanParameter.PixelNum = %i", p.PixelNum);
  DbgPrintf(1, "IO.ScanParameter.LineNum = %i", p.LineNum);
  DbgPrintf(1, "IO.ScanParameter.ScanMode = %i", p.ScanMode);
  DbgPrintf(1, "IO.ScanParameter.ScanMethod = %i", p.ScanMethod);
  DbgPrintf(1, "IO.ScanParameter.BitPerPixel = %i", p.BitPerPixel);
  DbgPrintf(1, "IO.ScanParameter.ExtScanParam = 0x%X", p.ExtScanParam);
  DbgPrintf(1, "IO.ScanParameter.XRes = %i", p.XRes);
  DbgPrintf(1, "IO.ScanParameter.YRes = %i", p.YRes);
  DbgPrintf(1, "IO.ScanParameter.byBackgroundLines = %i", p.byBackgroundLines);
  DbgPrintf(1, "IO.ScanParameter.byPagesThisJob = %i", p.byPagesThisJob);
  DbgPrintf(1, "IO.ScanParameter.EnableBatchScan = %i", p.EnableBatchScan);
}

// The bit is recorded after the creation succeeded, so EndJob does not wait on a handle that was
// never filled. On failure the status words are set and the caller has to throw.
bool StartThread(uint32_t bit, KzThreadHandle *h, uint32_t *id, KzThreadRoutine routine) {
  if (!CreateKzThread(h, routine, nullptr, id)) {
    SetStatusWords(KZ_S_SYSTEM, KZ_L_SYSTEM);
    return false;
  }
  gStartedThreads |= bit;
  return true;
}

// Writes a bare header with dwSize 0 that carries the end-of-job mark, the packet on which a
// thread's packet loop returns. A slot the plan left empty is skipped.
void WriteEndPacket(kz::CExtPipe *pipe) {
  if (!pipe) return;
  ClassicPipePacket p = {};
  p.type = PACKET_END_OF_PAGE_HANDLING;
  p.blEndOfJob = 1;
  pipe->Write(kPacketHeaderSize, &p);
}

// Makes the pipes of the plan and hangs them on the global names. The plan's log text is used as
// the format string, so each one must take exactly two long long values.
void CreatePipes(const PlanLayout &layout, const PipeSizes &sizes) {
  for (unsigned i = 0; i < layout.pipeCount; ++i) {
    const PlanPipe &pp = layout.pipes[i];
    int64_t lower = 0, upper = 0;
    PipeSizePair(sizes, pp.size, &lower, &upper);
    DbgPrintf(1, pp.szLogText, (long long)lower, (long long)upper);
    kz::CExtPipe *pipe = new kz::CExtPipe(dwPipeMemoryUsageDivider, i64PipeDiskModeHardLimit, lower, upper);
    // Entered in the owner list before the next pipe is made: if a later allocation throws, EndJob
    // still finds and deletes the ones that exist.
    PipeCreated[i] = pipe;
    *SlotPointer(pp.slot) = pipe;
  }
  // Done after the loop above so that the source slots are filled. An alias shares the pipe and
  // adds no entry to PipeCreated, which keeps the deletion single.
  for (unsigned i = 0; i < layout.aliasCount; ++i)
    *SlotPointer(layout.aliases[i].slot) = *SlotPointer(layout.aliases[i].from);
}

// Looks at the bDQT_Y table alone; a single byte other than zero there counts as tables being
// present.
bool JpegTablesUnset() {
  for (uint8_t v : bDQT_Y)
    if (v) return false;
  return true;
}

// The quantisation tables of a device JPEG job, by its resolution, colour
// and sampling.
void JobJpegTables(const tagScanParameter &n) {
  const uint16_t x = n.XRes;
  // The bounds are inclusive: an XRes of 300 gives 3, 301 to 500 gives 5, 600 gives 8. Anything
  // above 600 falls back to 2, the same value as for 100 and below.
  const int q = x <= 100 ? 2 : x <= 300 ? 3 : x <= 500 ? 5 : x <= 600 ? 8 : 2;
  // 8 bits per pixel gives one component, 24 gives three.
  const int comps = n.BitPerPixel < 16 ? 1 : 3;
  const int kind = n.ScanMode == 7 ? 3 : n.ScanMode == 8 ? 1 : 0;
  const int r = kz::KZJFIFGetQuantTb(q, comps, kind, n.PixelNum, int32_t(LineCount(n)), bDQT_Y, bDQT_C);
  if (r != kz::kJfifOk) {
    DbgPrintf(1, "KZJFIF Get Quantization Table return = %i", r);
    Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
  }
}

// Runs the whole start in one pass and leaves by exception at the first failure. It undoes nothing
// itself: StartScan calls EndJob, which copes with any half-built state. Checks and the device
// lock come first, then the plan, then memory and pipes, and the threads last, because they use
// everything set up before them.
void StartJobBody() {
  // A cut request still standing from an earlier cancel must not reach this job's transfers.
  ClearTransferCut();
  if (!JobParameterAccepted()) Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
  if (!pIo->PrepareReadImage()) FailWithDeviceStatus();
  if (!pIo->IoLockStart()) FailWithDeviceStatus();
  gJobLocked = true;
  if (pScanner->GetFeature(30)) {
    NVMDATA nvm;
    if (!ReadNVMDataInternal(&nvm)) FailWithDeviceStatus();
    pScanner->SetNvmData(&nvm);
  }
  // Tests the method the application asked for, since the normalised record is made further down.
  // Bit 0 of the ADF status has to be set, otherwise the job is refused for lack of paper.
  if (IsFeederMethod(gSaveScanParameter.ScanMethod)) {
    if (!pIo->MediaCheck(0, 1, &bLastADFStatus)) FailWithDeviceStatus();
    if (!(bLastADFStatus & 0x01)) Refuse(KZObj::GetShortStatusFromLong(KZ_L_NO_PAPER), KZ_L_NO_PAPER);
  }
  // Thrown without Refuse, so the status words stay as the check left them.
  if (!DoLightCheck()) throw JobStartFailure{};
  // From here two records are in use: gNewScanParameter describes what the device sends,
  // gSaveScanParameter what the application receives. Sizes are worked out from both.
  JobNormaliseParameter();
  const tagScanParameter &n = gNewScanParameter;
  LogParameter(n);
  // Both conditions are needed: the model's feature and bit 3 of inquiry byte 129.
  const bool deviceJpeg = pScanner->GetFeature(66) && (InquiryData[129] & 0x08);
  // A JPEG job of a model that delivers JPEG files sends the driver's
  // tables too: when none were ever made or stored, they are made here
  // the same way, never sent as zeros.
  if (deviceJpeg || (IsJpegMode(n.ScanMode) && n.CompressionArgument == 0x80 && JpegTablesUnset())) JobJpegTables(n);
  // Job flags.
  blContinueScanInMultiFeed = (n.ExtScanParam & kExtContinueInMultiFeed) ? 1 : 0;
  blContinueScanInSkewError = (n.ExtScanParam2 & kExt2ContinueInSkew) ? 1 : 0;
  blContinuousScan = (n.ExtScanParam & kExtContinuous) ? 1 : 0;
  // Both halves must be 0xFFFF; a LineNum of 0xFFFF alone does not make the length unlimited.
  blUnlimitScanLength = n.LineNum == 0xFFFF && n.HiWordLineNum == 0xFFFF;
  blScanJpegModes = IsJpegMode(n.ScanMode);
  // A first value from the model; duplex modes 2 and 3 below override it.
  blR2EOPStyleEnabled = pScanner->IsR2EOPStyle();
  // DoCancel reads the page number from other threads without the state lock, hence the critical
  // section. While the page is 0 it ignores a cancel.
  EnterKzCriticalSection(&csScanningStatus);
  dwScanningPage = 0;
  dwAPEndingPage = 0;
  LeaveKzCriticalSection(&csScanningStatus);
  dwStatus = dwStatusLong = dwMessageStatus = dwMessageStatusLong = 0;
  bDuplexNextADFStatus = 0;
  // Duplex.
  blDuplex = blDeMuxDuplex = 0;
  DuplexModeThisJob = 0;
  // Methods 4 and 13 are the two-sided ones; for any other method all the duplex flags stay 0.
  if (n.ScanMethod == 4 || n.ScanMethod == 13) {
    DuplexModeThisJob = pScanner->GetDuplexMode(&n);
    if (blScanJpegModes && blContinuousScan) Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
    // Mode 0 keeps the sides on separate pipes from the start, while 1 to 3 need the
    // demultiplexing thread, with 2 and 3 also forcing the end-of-page style. An unlisted mode
    // leaves blDuplex at 0 and is refused only for a continuous scan.
    switch (DuplexModeThisJob) {
      case 0: blDuplex = 1; break;
      case 1: blDuplex = blDeMuxDuplex = 1; break;
      case 2: blDuplex = blDeMuxDuplex = 1, blR2EOPStyleEnabled = 1; break;
      case 3: blDuplex = blDeMuxDuplex = 1, blR2EOPStyleEnabled = 0; break;
      default:
        if (blContinuousScan) Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
        break;
    }
  }
  // Both sides are handed over together in a continuous scan or when the application sets the bit,
  // unless the model has feature 45. Otherwise the front page is delivered first and the rear page
  // can follow from memory as a page of its own.
  blTransferDuplexTwoSide = (n.ScanMethod == 4 || n.ScanMethod == 13) &&
                            (blContinuousScan || (n.ExtScanParam & kExtTwoSides)) && !pScanner->GetFeature(45);
  // The application asked for method 5 or 12 and the normalised record holds the two-sided 4 or 13
  // in its place.
  blScanRearByDuplex = (n.ScanMethod == 4 && gSaveScanParameter.ScanMethod == 5) ||
                       (n.ScanMethod == 13 && gSaveScanParameter.ScanMethod == 12);
  dwNewBytesPerLine = BytesPerLine(n);
  dwBytesPerLine = BytesPerLine(gSaveScanParameter);
  // Refused here, before the sizes below are derived from these two values.
  if (!dwNewBytesPerLine || !dwBytesPerLine) Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
  if (blDeMuxDuplex) {
    uint8_t inLines = 0;
    pScanner->GetDeMuxDuplexInformation(&inLines, &dwDeDuplexInterlaceSize);
    // An inLines of 1 means the interlace size came in lines and is turned into bytes: 8 lines of
    // 2550 bytes become 20400. This needs dwNewBytesPerLine, so it has to follow its assignment.
    if (inLines == 1) dwDeDuplexInterlaceSize *= dwNewBytesPerLine;
  }
  // Plan, before anything is made.
  uint32_t count = 0;
  CImageProcess_InitializeParameter *stages = nullptr;
  pScanner->GetImageProcessVariable(0, &count, &stages);
  // Only a page the device compresses is decoded: raw pages of such a
  // model pass as they are.
  const bool jpegDecode = deviceJpeg && blScanJpegModes;
  // The plan is a bit set that fixes which stages the data passes. The pipes, the decode buffer
  // and the threads below are all chosen from it, so they agree with each other.
  const uint32_t plan = PipePlan(count != 0, blDeMuxDuplex, blDuplex, blTransferDuplexTwoSide, jpegDecode,
                                 blScanJpegModes && pScanner->GetFeature(67));
  DbgPrintf(1, "Pipe plan = %d", int(plan));
  PlanLayout layout;
  // An unknown plan leaves through the memory failure and is reported as no memory; a known plan
  // that is not supported is refused as a bad parameter.
  if (!LookupPlanLayout(plan, &layout)) throw JobMemoryFailure{"no pipe plan"};
  if (!PipePlanSupported(plan)) Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
  if (count) {
    DbgPrintf(1, "Front Page Image Process Count = %i", int(count));
    kz::DumpImageProcessVariables(1, count, stages);
    // On failure the pipeline's own status pair comes back in s and l and is passed on unchanged.
    uint32_t s = 0, l = 0;
    pImageProcessObj = NewJobImageProcess(count, stages, &s, &l);
    if (!pImageProcessObj) Refuse(s, l);
  }
  // The plan was picked from the front side's count, so a rear pipeline is built only when the
  // front has stages too. Its own list may differ from the front's.
  if (blDuplex && count) {
    uint32_t rearCount = 0;
    CImageProcess_InitializeParameter *rearStages = nullptr;
    pScanner->GetImageProcessVariable(1, &rearCount, &rearStages);
    DbgPrintf(1, "Rear Page Image Process Count = %i", int(rearCount));
    kz::DumpImageProcessVariables(1, rearCount, rearStages);
    uint32_t s = 0, l = 0;
    pImageProcessRearObj = NewJobImageProcess(rearCount, rearStages, &s, &l);
    if (!pImageProcessRearObj) Refuse(s, l);
  }
  // Pipe limits.
  uint32_t refPages = 0, maxCachePage = 0, maxCacheSize = 0;
  // The values lie in a byte record at offsets 0, 4 and 8; copying them out avoids any demand on
  // its alignment.
  memcpy(&refPages, gBatchScanParameter + 0, 4);
  memcpy(&maxCachePage, gBatchScanParameter + 4, 4);
  memcpy(&maxCacheSize, gBatchScanParameter + 8, 4);
  const PipeLimits limits = ComputePipeLimits(maxCacheSize, refPages, blDuplex);
  // CreatePipes reads this divider and the hard limit below from the globals, so they must be
  // stored before it runs.
  dwPipeMemoryUsageDivider = limits.dwPipeMemoryUsageDivider;
  i64PipeDiskModeHardLimit = limits.i64PipeDiskModeHardLimit;
  dwBatchScanCachePageLow = limits.dwBatchScanCachePageLow;
  dwBatchScanCachePageHigh = limits.dwBatchScanCachePageHigh;
  i64BatchScanDisableThreshold = limits.i64BatchScanDisableThreshold;
  DbgPrintf(1, " BatchScan - PipeMemoryUsageDivider = %d", int(dwPipeMemoryUsageDivider));
  DbgPrintf(1, " BatchScan - PipeDiskModeHardLimit = %d", int(i64PipeDiskModeHardLimit));
  DbgPrintf(1, " BatchScan - BatchScanPageRange = %d ~ %d ", int(dwBatchScanCachePageLow),
            int(dwBatchScanCachePageHigh));
  DbgPrintf(1, " BatchScan - BatchScanDisableThreshold = %d", int(i64BatchScanDisableThreshold));
  // Sizes.
  int64_t deviceSize = 0, appSize = 0;
  // Gives two sizes: the device's from the normalised line length and count, the application's
  // from the saved ones. The first describes the incoming image, the second is held against the
  // cap further down.
  if (!ComputeImageSizes(blUnlimitScanLength, blContinuousScan, dwNewBytesPerLine, n.YRes, LineCount(n),
                         dwBytesPerLine, LineCount(gSaveScanParameter), &deviceSize, &appSize))
    throw JobMemoryFailure{"image size"};
  i64FullImageSize = deviceSize;
  TransferInput ti = {};
  ti.dwModelTransferSize = JobModelTransferSize();
  ti.dwLineBoundary = pScanner->GetLineBoundary();
  // A device that reports 0 is treated as having a granularity of one line.
  ti.dwLineGranularity = InquiryData[150] ? InquiryData[150] : 1;
  ti.dwNewBytesPerLine = dwNewBytesPerLine;
  ti.bScanMode = n.ScanMode;
  ti.blJpegModes = blScanJpegModes;
  ti.blDeMuxDuplex = blDeMuxDuplex;
  ti.dwDeDuplexInterlaceSize = dwDeDuplexInterlaceSize;
  ti.blDuplexMode3 = (n.ScanMethod == 4 || n.ScanMethod == 13) && DuplexModeThisJob == 3;
  ti.blFeature50 = pScanner->GetFeature(50);
  TransferSizes ts;
  if (!ComputeTransferSizes(ti, &ts)) throw JobMemoryFailure{"transfer size"};
  dwScanBufferSize = ts.dwScanBufferSize;
  dwMinTransferSize = ts.dwMinTransferSize;
  dwDefaultIOSize = ts.dwDefaultIOSize;
  uint64_t bufferSize = 0;
  if (!JobBufferSize(dwScanBufferSize, &bufferSize)) throw JobMemoryFailure{"job buffer"};
  DbgPrintf(1, "Allocate buffer size=%d", int(bufferSize));
  pAllocBuffer = static_cast<uint8_t *>(malloc(bufferSize));
  if (!pAllocBuffer) throw JobMemoryFailure{"job buffer"};
  // The block is divided in units of dwScanBufferSize: the I/O buffers start at 0 and 4, the image
  // area at 8. With a unit of 65536 bytes these are offsets 0, 262144 and 524288. The products are
  // taken in 64 bits so a large unit cannot wrap.
  pIOBuffer[0] = pAllocBuffer;
  pIOBuffer[1] = pAllocBuffer + uint64_t(dwScanBufferSize) * 4;
  // All eight work pointers name the same area at first. The image thread uses 8 units of it in a
  // one-sided job and 4 units per side in duplex, so these offsets and the sizes given to that
  // thread must change together.
  for (unsigned i = 0; i < 4; ++i) pImageBuffer[i] = pImage2Buffer[i] = pAllocBuffer + uint64_t(dwScanBufferSize) * 8;
  // Two sides share the image area: the rear work buffer is its second half.
  if (blDuplex) pImageBuffer[1] = pAllocBuffer + uint64_t(dwScanBufferSize) * 12;
  DbgPrintf(1, "Alloc Buffer @ =%x ", unsigned(reinterpret_cast<uintptr_t>(pAllocBuffer)));
  // A continuous scan is exempt from the cap, and so is one of unlimited length, unless it is a
  // duplex job whose sides are not transferred together.
  if (!blContinuousScan && ((blDuplex && !blTransferDuplexTwoSide) || !blUnlimitScanLength) &&
      appSize > kImageSizeCap)
    throw JobMemoryFailure{"image size above the cap"};
  PipeSizes sizes;
  if (!ComputePipeSizes(deviceSize, appSize, dwScanBufferSize,
                        gSaveScanParameter.EnableBatchScan && !blUnlimitScanLength, blDeMuxDuplex, limits, &sizes))
    throw JobMemoryFailure{"pipe size"};
  if (gSaveScanParameter.EnableBatchScan && !blUnlimitScanLength)
    DbgPrintf(1, " BatchScan - BatchScanCachePage = %d", int(dwBatchScanCachePageHigh));
  CreatePipes(layout, sizes);
  // A value of 0 means no limit was given, and the pipe keeps its own.
  if (maxCachePage) pIOPipe->SetMaximumPageCount(maxCachePage);
  // The buffer exists only for plans with the decode bit; in other jobs the pointer stays null,
  // which EndJob can free as it is.
  if (plan & PLAN_JPEG_DECODE) {
    if (!JpegDecodeBufferSize(deviceSize, dwNewBytesPerLine, dwScanBufferSize, &dwJpegDecodeBufferSize))
      throw JobMemoryFailure{"JPEG decode buffer"};
    pJPEGDecodeBuffer = static_cast<uint8_t *>(malloc(dwJpegDecodeBufferSize));
    if (!pJPEGDecodeBuffer) throw JobMemoryFailure{"JPEG decode buffer"};
  }
  // StartPage returns at once in a continuous scan, so the reading state that it resets for each
  // ordinary page is reset here, once for the job. The packet types start as end of page here,
  // where StartPage starts them as image.
  if (blContinuousScan) {
    DbgPrintf(1, "Continuous scan reset variables");
    GetBufferStatusRecord &b = BufferStatus();
    memset(&b, 0, sizeof b);
    b.dwState = READ_STATE_CONTINUOUS_NEXT;
    ReadScanStatusRecord &r = ReadStatus();
    r.dwPending = 0;
    r.bADFStatus = bLastADFStatus;
    r.blEndOfPage = 0;
    r.dwPreviousType = r.dwLastType = PACKET_END_OF_PAGE;
    r.pFrontPipe = pReadPipe;
    r.pRearPipe = pReadPipeRear;
    r.blMessage = 0;
    r.dwMessage = r.dwMessageLong = 0;
  }
  DbgPrintf(1, "Reset background event");
  LockKzMutex(&mutexBackgroundVars);
  blIsBackgroundComplete = 0;
  blAPWaitingBackground = 0;
  UnlockKzMutex(&mutexBackgroundVars);
  // Cleared before any thread exists, because the threads ask for it through CancelAsked.
  EnterKzCriticalSection(&csScanningStatus);
  blCancelFlag = 0;
  LeaveKzCriticalSection(&csScanningStatus);
  // The threads are started from the application's end of the chain towards the device. Each
  // consumer is ready before its producer, and no data flows until the I/O thread starts.
  const uint32_t threads = PlanThreads(plan);
  if (threads & THREAD_IMAGE2) {
    DbgPrintf(1, "Create ImageProcess2 thread");
    if (!StartThread(THREAD_IMAGE2, &threadImageProcess2, &threadImageProcess2Id, ImageProcess2Thread))
      throw JobStartFailure{};
  }
  if (threads & THREAD_IMAGE) {
    DbgPrintf(1, "Create ImageProcess thread");
    if (!StartThread(THREAD_IMAGE, &threadImageProcess, &threadImageProcessId, ImageProcesingThread))
      throw JobStartFailure{};
  }
  if (threads & THREAD_JPEG_DECODE) {
    DbgPrintf(1, "Create JPEGDecode thread");
    if (!StartThread(THREAD_JPEG_DECODE, &threadJPEGDec, &threadJPEGDecId, JPEGDecodeThread)) throw JobStartFailure{};
  }
  if (threads & THREAD_DEMUX) {
    DbgPrintf(1, "Create DeMux thread");
    if (!StartThread(THREAD_DEMUX, &threadDeMux, &threadDeMuxId, DeDuplexThread)) throw JobStartFailure{};
  }
  DbgPrintf(1, "Create IO thread");
  // Kept last: if an earlier start fails, the missing THREAD_IO bit tells EndJob that nobody will
  // send a closing packet and that it must write them itself.
  if (!StartThread(THREAD_IO, &threadIO, &threadIOId, IOThread)) throw JobStartFailure{};
}

}  // namespace

bool InScanCallback() { return tCallbackDepth > 0; }

// The destructor lowers the depth however the scope is left. A count, unlike a flag, also survives
// one callback inside another.
struct ScanCallbackScope {
  ScanCallbackScope() { ++tCallbackDepth; }
  ~ScanCallbackScope() { --tCallbackDepth; }
};

// While fn runs, the exported job calls made on this thread are refused as busy, so the callback
// cannot end the job it is being called from. fn is called unchecked and must not be null.
void CallScanCallback(void (*fn)(uint32_t), uint32_t delivered) {
  ScanCallbackScope scope;
  fn(delivered);
}

// The two flags part company: the application's side can be finished while the threads still scan,
// so either one is enough. EndScanJob asks without holding the state lock, which is why atomic
// loads are used.
bool JobHoldsDevice() { return LoadFlag(blAPJobWorking) || LoadFlag(blThreadScanning); }

// Sets the busy words itself when it returns true; the caller just leaves with its failure value.
bool RefuseInCallback() {
  if (!InScanCallback()) return false;
  SetStatusWords(KZ_S_DRIVER_BUSY, KZ_L_DRIVER_BUSY);
  return true;
}

bool RefuseWhileJobHoldsDevice() {
  if (!InScanCallback() && !JobHoldsDevice()) return false;
  SetStatusWords(KZ_S_DRIVER_BUSY, KZ_L_DRIVER_BUSY);
  return true;
}

// Turns the exceptions of StartJobBody into a return value and status words. A false return leaves
// buffers, pipes, threads or the device lock possibly in place, and the caller must run EndJob.
bool StartJob() {
  DbgPrintf(1, "=>StartJob()");
  // The threads of the running job are still delivering sheets, so the next page joins that job:
  // only the application's flag is raised and nothing is built again.
  if (LoadFlag(blThreadScanning)) {
    StoreFlag(blAPJobWorking, 1);
    DbgPrintf(1, "<=StartJob() ret=%d", 1);
    return true;
  }
  bool ok = false;
  try {
    StartJobBody();
    ok = true;
  } catch (const JobStartFailure &) {
    DbgPrintf(1, "Get error code=%d", int(dwStatus));
  } catch (const JobMemoryFailure &f) {
    DbgPrintf(1, "memory allocation failed : %s", f.szText);
    SetStatusWords(KZObj::GetShortStatusFromLong(KZ_L_NO_MEMORY), KZ_L_NO_MEMORY);
  } catch (const std::bad_alloc &e) {
    DbgPrintf(1, "memory allocation failed : %s", e.what());
    // Compares the first nine characters, so more text may follow. Such an exception is reported
    // as 186 instead of no memory.
    if (strncmp(e.what(), "DISK_FULL", 9) == 0) {
      DbgPrintf(1, "Maybe Disk full for allocation");
      SetStatusWords(186, 186);
    } else {
      SetStatusWords(KZObj::GetShortStatusFromLong(KZ_L_NO_MEMORY), KZ_L_NO_MEMORY);
    }
  }
  // Both flags take the same value: set after a complete start, cleared after any failure.
  StoreFlag(blThreadScanning, ok);
  StoreFlag(blAPJobWorking, ok);
  DbgPrintf(1, "<=StartJob() ret=%d", ok ? 1 : 0);
  return ok;
}

// Ends a finished, an abandoned or a half-started job alike, since each step copes with what was
// never made. The order matters: stop the threads, wait for them, and only then free the buffers,
// pipes and pipelines they work on. The device lock is given back last.
bool EndJob() {
  DbgPrintf(1, "=>EndJob() ");
  bool ok = true;
  if (blContinuousScan && (gStartedThreads & THREAD_IO) && LoadFlag(blThreadScanning) && pReadPipe &&
      !gShuttingDown) {
    // The sheets still in the stream are read out to the threads' last
    // packet; a cancel first, so the device stops feeding.
    DbgPrintf(1, "  EndJob continuous scan withdraw image data in pipe.");
    ReadScanWithdrawBuffer();
    EnterKzCriticalSection(&csScanningStatus);
    blCancelFlag = 1;
    LeaveKzCriticalSection(&csScanningStatus);
    for (;;) {
      ClassicPipePacket p;
      // A failed read means the pipe gives no more packets, and the drain simply stops.
      if (!pReadPipe->Read(kPacketHeaderSize, &p)) break;
      // Reading into a null pointer takes the payload off the pipe and drops it, which leaves the
      // next header in front.
      if (p.dwSize && !pReadPipe->Read(p.dwSize, nullptr)) break;
      // The rear pipe carries bytes without headers, so the front header's dwSize tells how much
      // to take from it as well.
      if (p.type == PACKET_IMAGE && p.dwSize && blTransferDuplexTwoSide && pReadPipeRear &&
          !pReadPipeRear->Read(p.dwSize, nullptr))
        break;
      // The last packet carries the job's result, which becomes the status words and the return
      // value.
      if (p.type == PACKET_END_OF_PAGE_HANDLING && p.blEndOfJob) {
        if (p.dwStatusLong) SetStatusWords(p.dwStatus, p.dwStatusLong);
        ok = p.dwStatusLong == 0;
        break;
      }
    }
    StoreFlag(blThreadScanning, 0);
  }
  // Without the I/O thread no closing packet will ever come down the chain, so each thread that
  // did start gets one on its own input pipe.
  if (!(gStartedThreads & THREAD_IO)) {
    if (gStartedThreads & THREAD_IMAGE2) WriteEndPacket(pImage2InputPipe);
    if (gStartedThreads & THREAD_IMAGE) WriteEndPacket(pImageInputPipe);
    if (gStartedThreads & THREAD_JPEG_DECODE) WriteEndPacket(pJPEGDecodeInputPipe);
    if (gStartedThreads & THREAD_DEMUX) WriteEndPacket(pIOPipe);
  }
  // Whatever state the threads are in, none may stay blocked on a pipe or
  // keep the device feeding: ask them to stop and release every waiter.
  EnterKzCriticalSection(&csScanningStatus);
  // Raised only when there are threads to stop; otherwise the flag keeps its value.
  blCancelFlag = gStartedThreads ? 1 : blCancelFlag;
  LeaveKzCriticalSection(&csScanningStatus);
  // A thread still running (the job closed before its last page, or the
  // start failed half-way) finds its pipes aborted and ends at once; the
  // device read thread then releases the unit.
  for (kz::CExtPipe *p : PipeCreated)
    if (p) p->Abort();
  // Listed from the device towards the application, the reverse of the order in which they were
  // started.
  struct {
    uint32_t bit;
    KzThreadHandle *h;
  } const joins[] = {{THREAD_IO, &threadIO},
                     {THREAD_DEMUX, &threadDeMux},
                     {THREAD_JPEG_DECODE, &threadJPEGDec},
                     {THREAD_IMAGE, &threadImageProcess},
                     {THREAD_IMAGE2, &threadImageProcess2}};
  for (const auto &j : joins) {
    if (gStartedThreads & j.bit) {
      // Must come after the aborts above, or a thread blocked on a pipe would keep this wait from
      // ending.
      WaitKzThread(j.h);
      *j.h = 0;
    }
  }
  gStartedThreads = 0;
  free(pAllocBuffer);
  pAllocBuffer = nullptr;
  free(pJPEGDecodeBuffer);
  pJPEGDecodeBuffer = nullptr;
  StoreFlag(blThreadScanning, 0);
  EnterKzCriticalSection(&csScanningStatus);
  blScanFromMemory = 0;
  dwScanningPage = 0;
  blCancelFlag = 0;
  LeaveKzCriticalSection(&csScanningStatus);
  // These pointed into the block just freed.
  pIOBuffer[0] = pIOBuffer[1] = nullptr;
  for (unsigned i = 0; i < 4; ++i) pImageBuffer[i] = pImage2Buffer[i] = nullptr;
  ReadStatus().pFrontPipe = ReadStatus().pRearPipe = nullptr;
  // Taken by reference so each entry is cleared as well as deleted. A second EndJob then finds
  // nulls, and deleting those does nothing.
  for (kz::CExtPipe *&p : PipeCreated) {
    delete p;
    p = nullptr;
  }
  ClearPipePointers();
  delete pImageProcessObj;
  pImageProcessObj = nullptr;
  delete pImageProcessRearObj;
  pImageProcessRearObj = nullptr;
  StoreFlag(blAPJobWorking, 0);
  if (gJobLocked && pIo) {
    pIo->IoLockEnd();
    // Cleared before FinishReadImage, so a failure there is not followed by a second unlock in a
    // later EndJob.
    gJobLocked = false;
    if (!pIo->FinishReadImage()) {
      // This can replace the status that ended the job. StartScan and StopScan therefore save the
      // words before the call and put them back when there was an error.
      CarryDeviceStatus();
      ok = false;
    }
  }
  // The job's threads are gone: a cut that a cancel asked for ends here.
  ClearTransferCut();
  DbgPrintf(1, "<=EndJob() ret=%d", ok ? 1 : 0);
  return ok;
}

// The flag makes EndJob skip the read-out of a continuous stream. Any one of the three leftovers
// is enough to call it: a job flag, a running thread or a held device lock.
void EndJobForShutdown() {
  gShuttingDown = true;
  if (JobHoldsDevice() || gStartedThreads || gJobLocked) EndJob();
  gShuttingDown = false;
}

// Prepares the reading state for the next page, in one of three ways: nothing for a continuous
// scan, a light reset for a rear page from memory, a full reset for a page from the device.
bool StartPage() {
  DbgPrintf(1, "=>StartPage() ");
  if (blContinuousScan) {
    DbgPrintf(1, "Start Page Do nothing in continous mode");
    DbgPrintf(1, "<=StartPage() ret=%d", 1);
    return true;
  }
  if (blScanFromMemory) {
    DbgPrintf(1, "StartPage rear page do nothing");
    // The record is not wiped here, because dwRearPageBytes was added up while the front page was
    // drained and must survive for this page.
    GetBufferStatusRecord &b = BufferStatus();
    b.dwState = READ_STATE_REAR_FROM_MEMORY;
    b.dwLastSize = 0;
    ReadScanStatusRecord &r = ReadStatus();
    r.bADFStatus = bLastADFStatus;
    r.blEndOfPage = 0;
    r.blMessage = 0;
    r.dwMessage = r.dwMessageLong = 0;
    DbgPrintf(1, "<=StartPage() ret=%d", 1);
    return true;
  }
  DbgPrintf(1, " StartPage (1) Reset variable");
  GetBufferStatusRecord &b = BufferStatus();
  // A new front page starts from zero, including the count of rear bytes kept for a page from
  // memory.
  memset(&b, 0, sizeof b);
  ReadScanStatusRecord &r = ReadStatus();
  r.dwPending = 0;
  r.bADFStatus = bLastADFStatus;
  r.blEndOfPage = 0;
  r.blMessage = 0;
  r.dwMessage = r.dwMessageLong = 0;
  r.dwPreviousType = r.dwLastType = PACKET_IMAGE;
  r.pFrontPipe = pReadPipe;
  r.pRearPipe = pReadPipeRear;
  blStopScanForwardDuplexCode = 0;
  // A message belongs to the page that had it.
  dwMessageStatus = dwMessageStatusLong = 0;
  EnterKzCriticalSection(&csScanningStatus);
  blCancelFlag = 0;
  const uint32_t page = dwScanningPage;
  LeaveKzCriticalSection(&csScanningStatus);
  if (kz::gdwDebugLevel >= 3) {
    // StartScan raises the page counter after this call, so 1 is added: the first page finds 0 and
    // names its file APRawFront001.raw.
    snprintf(szAPRawFileNameFront, sizeof szAPRawFileNameFront, "APRawFront%03d.raw", int(page + 1));
    snprintf(szAPRawFileNameRear, sizeof szAPRawFileNameRear, "APRawRear%03d.raw", int(page + 1));
    kz::DeleteDebugRawFile(szAPRawFileNameFront);
    if (blTransferDuplexTwoSide) kz::DeleteDebugRawFile(szAPRawFileNameRear);
  }
  DbgPrintf(1, "<=StartPage() ret=%d", 1);
  return true;
}

// The answer is a snapshot and may be out of date as soon as the section is left; code that needs
// one answer throughout keeps it in a local.
bool CancelAsked() {
  EnterKzCriticalSection(&csScanningStatus);
  const bool c = blCancelFlag != 0;
  LeaveKzCriticalSection(&csScanningStatus);
  return c;
}

namespace {

void LogPacket(const ClassicPipePacket &p) {
  DbgPrintf(1, " Get Packet type=%d ", int(p.type));
  DbgPrintf(1, " Get Packet dwSize=%d ", int(p.dwSize));
  DbgPrintf(1, " Get Packet bADFStatus=%d ", p.bADFStatus);
  DbgPrintf(1, " Get Packet dwStatusLong=%d ", int(p.dwStatusLong));
  DbgPrintf(1, " Get Packet dwMessageStatusLong=%d ", int(p.dwMessageStatusLong));
}

// The MICR record and text a MICR packet left, 16 text bytes a line in hex
// and as characters (letters and digits as they are, others '.').
void LogMicr() {
  uint32_t recordNo = 0, fontType = 0;
  memcpy(&recordNo, PageMicrData, 4);
  memcpy(&fontType, PageMicrData + 8, 4);
  DbgPrintf(1, "AP get micr data ");
  DbgPrintf(1, "RecordNo=%d", int(recordNo));
  DbgPrintf(1, "FontType=%d", int(fontType));
  if (kz::gdwDebugLevel < 1) return;
  DbgPrintf(1, "Dump micr data");
  // The inner loops read 16 bytes without testing the end, so the buffer's size has to be a
  // multiple of 16.
  for (unsigned at = 0; at < sizeof bMicrDataBuffer; at += 16) {
    // Room for 48 hex characters, 16 plain ones and the terminator. Each snprintf puts its own
    // terminator where the next group begins, and k moves by 3, so the plain characters start at
    // index 48.
    char line[16 * 3 + 16 + 1];
    unsigned k = 0;
    for (unsigned i = 0; i < 16; ++i, k += 3) snprintf(line + k, 4, "%02X ", bMicrDataBuffer[at + i]);
    for (unsigned i = 0; i < 16; ++i) {
      const uint8_t c = bMicrDataBuffer[at + i];
      line[k++] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? char(c) : '.';
    }
    line[k] = 0;
    DbgPrintf(1, "%s", line);
  }
}

// Drains the read pipe to the page's closing packet. False when the pipe
// was aborted first. The rear pipe keeps in step when both sides are
// transferred or the job is cancelled; a rear page still to be served
// from memory grows by the image bytes the front page had left.
bool DrainToClosingPacket(bool *result, ClassicPipePacket *last) {
  // Asked once, so a cancel that arrives during the drain changes neither the rear handling nor
  // the closing packet waited for.
  const bool cancelled = CancelAsked();
  const bool dropRear = pReadPipeRear && blDuplex && (cancelled || blTransferDuplexTwoSide);
  for (;;) {
    ClassicPipePacket p;
    if (!pReadPipe->Read(kPacketHeaderSize, &p)) return false;
    LogPacket(p);
    if (p.type == PACKET_END_OF_PAGE_HANDLING) {
      if (PacketHasFailure(p)) {
        SetStatusWords(p.dwStatus, p.dwStatusLong);
        DbgPrintf(1, "  EndPage release unit packet get status %d.", int(p.dwStatusLong));
        *result = false;
      } else if (PacketHasMessage(p)) {
        dwMessageStatus = p.dwMessageStatus;
        dwMessageStatusLong = p.dwMessageStatusLong;
        DbgPrintf(1, "  EndPage release unit packet get status %d.", int(p.dwMessageStatusLong));
      }
      *last = p;
      // Normally the first closing packet ends the page. After a cancel the loop goes on through
      // the sheets still under way until the one marked as end of job.
      if (!cancelled || p.blEndOfJob) return true;
      continue;
    }
    if (p.type == PACKET_IMAGE && PacketHasFailure(p)) {
      SetStatusWords(p.dwStatus, p.dwStatusLong);
      DbgPrintf(1, "  EndPage ImagePacket before ReleaseUnit packet get status %d.", int(p.dwStatusLong));
      *result = false;
    } else if (p.type == PACKET_IMAGE && PacketHasMessage(p)) {
      dwMessageStatus = p.dwMessageStatus;
      dwMessageStatusLong = p.dwMessageStatusLong;
      DbgPrintf(1, "  EndPage: ImagePacket before ReleaseUnit packet get message %d.", int(p.dwMessageStatusLong));
    }
    // ReadMicrPacket takes the payload off the pipe itself, so the general read below must be
    // skipped. A shorter packet falls through and is dropped there.
    if (p.type == PACKET_MICR && p.dwSize >= kMicrPacketSize) {
      if (!ReadMicrPacket(pReadPipe, p)) return false;
      continue;
    }
    if (p.type == PACKET_END_OF_PAGE) pReadPipe->DecreasePageCount();
    // Image bytes the application left unread on the front still count for the rear page: two
    // packets of 65536 bytes add 131072.
    if (p.type == PACKET_IMAGE && RearPageFromMemory() && !cancelled) BufferStatus().dwRearPageBytes += p.dwSize;
    if (p.dwSize && !pReadPipe->Read(p.dwSize, nullptr)) return false;
    if (p.type == PACKET_IMAGE && p.dwSize && dropRear && !pReadPipeRear->Read(p.dwSize, nullptr)) return false;
  }
}

// A cancel during a rear page: the sheets the threads still scan are
// drained on both pipes to the end of the job.
bool DrainCancelledJob() {
  // Everything is thrown away, closing packets of single sheets included, until the one with the
  // end-of-job mark. A false return means a pipe gave out first.
  for (;;) {
    ClassicPipePacket p;
    if (!pReadPipe->Read(kPacketHeaderSize, &p)) return false;
    if (p.type == PACKET_END_OF_PAGE) pReadPipe->DecreasePageCount();
    if (p.dwSize && !pReadPipe->Read(p.dwSize, nullptr)) return false;
    if (p.type == PACKET_IMAGE && p.dwSize && pReadPipeRear && !pReadPipeRear->Read(p.dwSize, nullptr)) return false;
    if (p.type == PACKET_END_OF_PAGE_HANDLING && p.blEndOfJob) return true;
  }
}

// Keeps a status or message of the front page for the rear one. EndRearPage uses it and clears the
// flag; StartPage clears it for a new front page.
void Forward(bool message, uint32_t s, uint32_t l) {
  blStopScanForwardDuplexCode = 1;
  blStopScanForwardDuplexMessage = message ? 1 : 0;
  dwStopScanForwardDupelxCode = s;
  dwStopScanForwardDuplexCodeLong = l;
}

// The rear page of a sheet, served from memory: its end, and what the
// front page forwarded to it.
bool EndRearPage() {
  bool r = true;
  DbgPrintf(1, "  EndPage rear page.");
  DbgPrintf(1, "  EndPage withdraw rear image data in pipe.");
  ReadScanWithdrawBuffer();
  blScanFromMemory = 0;
  // The ADF status that closed the sheet was set aside by FrontPageHandsOn and takes effect now,
  // once both sides are served.
  bLastADFStatus = bDuplexNextADFStatus;
  const bool cancelled = CancelAsked();
  if (!cancelled && blStopScanForwardDuplexCode) {
    if (!blStopScanForwardDuplexMessage) {
      DbgPrintf(1, "  forward satatus(%d) in rear Page.", int(dwStopScanForwardDuplexCodeLong));
      SetStatusWords(dwStopScanForwardDupelxCode, dwStopScanForwardDuplexCodeLong);
      r = false;
    } else {
      DbgPrintf(1, "  forward message(%d) in rear Page.", int(dwStopScanForwardDuplexCodeLong));
      dwMessageStatus = dwStopScanForwardDupelxCode;
      dwMessageStatusLong = dwStopScanForwardDuplexCodeLong;
      blStopScanHasMessage = 1;
    }
  } else if (cancelled) {
    // Waits for the end of the job only when more can still come: paper was left, no failure was
    // forwarded, and the threads are running.
    if ((bDuplexNextADFStatus & 0x01) && !(blStopScanForwardDuplexCode && !blStopScanForwardDuplexMessage) &&
        LoadFlag(blThreadScanning) && pReadPipe) {
      DbgPrintf(1, "  Cancel in rear Page wait release unit.");
      DrainCancelledJob();
    }
    // A cancelled page ends without an error, so whatever the status and message words held is
    // wiped.
    dwStatus = dwStatusLong = dwMessageStatus = dwMessageStatusLong = 0;
    StoreFlag(blThreadScanning, 0);
  }
  blStopScanForwardDuplexCode = 0;
  // The job goes on only with paper left (bit 0), no cancel and no error status.
  if (!(bLastADFStatus & 0x01) || cancelled || dwStatus) StoreFlag(blAPJobWorking, 0);
  return r;
}

// The front page of a sheet whose rear page follows from memory: the rear
// page comes next, with what the model's multi-feed style forwards.
bool FrontPageHandsOn(const ClassicPipePacket &last, bool r) {
  const uint32_t style = pScanner->GetDuplexMultiFeedStyle();
  if (dwStatusLong == KZ_L_MULTIFEED) {
    // With style 1 the error moves to the rear page and the front one succeeds; with style 2 both
    // pages report it. Any other style ends the job here without a rear page.
    if (style == 1 || style == 2) {
      blScanFromMemory = 1;
      bDuplexNextADFStatus = last.bADFStatus;
      DbgPrintf(1, "  duplex multi-feed: forward to rear page. (status)");
      // Comes before the reset below, as it is given the very words that style 1 then clears.
      Forward(false, dwStatus, dwStatusLong);
      if (style == 1) {
        dwStatus = dwStatusLong = 0;
        r = true;
      }
    } else {
      StoreFlag(blAPJobWorking, 0);
    }
  } else if (dwStatusLong) {
    StoreFlag(blAPJobWorking, 0);
    r = false;
  } else if (dwMessageStatusLong == KZ_L_MULTIFEED) {
    // As a message, a multi-feed does not stop the rear page. Style 0 reports it on the front
    // only, style 2 on both pages, and the remaining styles on the rear only.
    bDuplexNextADFStatus = last.bADFStatus;
    blScanFromMemory = 1;
    if (style == 0) {
      blStopScanHasMessage = 1;
    } else if (style == 2) {
      DbgPrintf(1, "  duplex multi-feed: forward to rear page. (message)");
      blStopScanHasMessage = 1;
      Forward(true, dwMessageStatus, dwMessageStatusLong);
    } else {
      DbgPrintf(1, "  duplex multi-feed: forward to rear page. (message) Reset front page message.");
      blStopScanHasMessage = 0;
      Forward(true, dwMessageStatus, dwMessageStatusLong);
    }
  } else if (dwMessageStatusLong == KZ_L_SKEW) {
    // A skew message moves to the rear page whatever the style.
    bDuplexNextADFStatus = last.bADFStatus;
    blStopScanHasMessage = 0;
    blScanFromMemory = 1;
    DbgPrintf(1, "  duplex skew: forward to rear page. (message) Reset front page message.");
    Forward(true, dwMessageStatus, dwMessageStatusLong);
  } else {
    bDuplexNextADFStatus = last.bADFStatus;
    blScanFromMemory = 1;
  }
  return r;
}

}  // namespace

// On true the pipe stands at the next header, whatever the payload's size: a short one is dropped
// whole and the surplus of a long one is skipped. kMicrPacketSize must equal the sizes of the two
// arrays together, or the pipe loses step.
bool ReadMicrPacket(kz::CExtPipe *pipe, const ClassicPipePacket &p) {
  if (p.dwSize < kMicrPacketSize) return p.dwSize == 0 || pipe->Read(p.dwSize, nullptr);
  if (!pipe->Read(sizeof PageMicrData, PageMicrData) || !pipe->Read(sizeof bMicrDataBuffer, bMicrDataBuffer) ||
      (p.dwSize > kMicrPacketSize && !pipe->Read(p.dwSize - kMicrPacketSize, nullptr)))
    return false;
  LogMicr();
  return true;
}

// Closes the current page and decides whether the job goes on, by leaving or clearing
// blAPJobWorking. It frees nothing: StopScan looks at the flag afterwards and calls EndJob.
bool EndPage() {
  DbgPrintf(1, "=>EndPage");
  bool r = true;
  EnterKzCriticalSection(&csScanningStatus);
  const uint32_t page = dwScanningPage;
  LeaveKzCriticalSection(&csScanningStatus);
  if (blContinuousScan) {
    if (!(bLastADFStatus & 0x01) || CancelAsked() || dwStatus) StoreFlag(blAPJobWorking, 0);
    DbgPrintf(1, "<=EndPage Ret=%d", 1);
    return true;
  }
  if (blScanFromMemory) {
    r = EndRearPage();
  } else if (LoadFlag(blThreadScanning) && pReadPipe) {
    DbgPrintf(1, "  EndPage withdraw image data in pipe.");
    ReadScanWithdrawBuffer();
    DbgPrintf(1, "  EndPage wait release unit packet.");
    EnterKzCriticalSection(&csScanningStatus);
    dwAPEndingPage = dwScanningPage;
    LeaveKzCriticalSection(&csScanningStatus);
    ClassicPipePacket last = {};
    if (!DrainToClosingPacket(&r, &last)) {
      // The pipes were aborted: the threads are gone.
      StoreFlag(blThreadScanning, 0);
      StoreFlag(blAPJobWorking, 0);
      // An error already recorded tells more than the aborted pipe, so it is kept.
      if (!dwStatusLong) SetStatusWords(KZ_S_SYSTEM, KZ_L_SYSTEM);
      r = false;
    } else {
      // Without the end-of-job mark the threads carry on with the next sheet, and the next
      // StartScan joins the running job.
      StoreFlag(blThreadScanning, !last.blEndOfJob);
      // One-sided jobs only; in duplex FrontPageHandsOn decides which page reports the message.
      if (dwMessageStatusLong == KZ_L_MULTIFEED && !blDuplex) {
        blStopScanHasMessage = 1;
        DbgPrintf(1, "  simplex multi-feed (status)");
      }
      if (dwMessageStatusLong == KZ_L_SKEW && !blDuplex) {
        blStopScanHasMessage = 1;
        DbgPrintf(1, "  simplex skew (status)");
      }
      if (RearPageFromMemory() && !CancelAsked())
        r = FrontPageHandsOn(last, r);
      else if (!(last.bADFStatus & 0x01) || CancelAsked() || dwStatus)
        StoreFlag(blAPJobWorking, 0);
    }
  } else {
    // The threads ended the job already.
    StoreFlag(blAPJobWorking, 0);
  }
  if (LoadFlag(blAPJobWorking)) {
    const uint32_t n = page;
    // Either record's limit ends the job. The counter is at least 1 by now, so a limit of 0 does
    // not match.
    if (n == gSaveScanParameter.byPagesThisJob || n == gNewScanParameter.byPagesThisJob) {
      StoreFlag(blAPJobWorking, 0);
    } else if (gSaveScanParameter.EnableBatchScan == 0) {
      // Without batch scanning a job is one sheet. Method 4 delivers it as two pages, front and
      // rear, so it ends after page 2, other methods after page 1.
      if (n == (gSaveScanParameter.ScanMethod == 4 ? 2u : 1u)) StoreFlag(blAPJobWorking, 0);
    }
  }
  DbgPrintf(1, "<=EndPage Ret=%d", r ? 1 : 0);
  return r;
}

// Despite its name it takes the state lock itself; the caller must not rely on holding it.
int EndScanJobLocked();

extern "C" {

// Starts no scan; it resets what is kept from job to job. While a job still holds the device that
// state is left alone and the call still returns 1.
KZ_EXPORT int StartScanJob() {
  StateLock lock;
  DbgPrintf(1, "=>StartScanJob");
  int ret = 1;
  if (RefuseInCallback()) {
    ret = 0;
  } else if (!JobHoldsDevice()) {
    memset(bSkewAngle, 0xFF, sizeof bSkewAngle);
    memset(&gFirmwareScanParameter, 0, sizeof gFirmwareScanParameter);
    blHadSendScanParameter = 0;
    blHadSendGammaTable = 0;
  }
  DbgPrintf(1, "<=StartScanJob out = %i", ret);
  return ret;
}

// Serves both the first page and the following ones: StartJob runs only when no job is working,
// then each call prepares and counts one page.
KZ_EXPORT int StartScan() {
  StateLock lock;
  DbgPrintf(1, "=> StartScan");
  DbgPrintf(1, "Thread Scanning=%d APjobWorking=%d", LoadFlag(blThreadScanning), LoadFlag(blAPJobWorking));
  int ret = 0;
  // Left empty on purpose: the check has set the busy words and ret is already 0.
  if (RefuseInCallback()) {
  } else if (!pIo || !pScanner) {
    SetStatusWords(KZ_S_NO_SCANNER, KZ_L_NO_SCANNER);
  } else if (!LoadFlag(blAPJobWorking) && !StartJob()) {
    // Saved because EndJob may put the device's closing status over the reason the start failed.
    const uint32_t s = dwStatus, l = dwStatusLong;
    EndJob();
    if (l) SetStatusWords(s, l);
    EnterKzCriticalSection(&csScanningStatus);
    dwScanningPage = 0;
    LeaveKzCriticalSection(&csScanningStatus);
  } else {
    StartPage();
    EnterKzCriticalSection(&csScanningStatus);
    // Counted once the page is prepared. From the first page on, DoCancel sees a number other than
    // 0 and takes effect.
    const uint32_t page = ++dwScanningPage;
    LeaveKzCriticalSection(&csScanningStatus);
    DbgPrintf(1, " Start scan pge %d", int(page));
    ret = 1;
  }
  DbgPrintf(1, "<= StartScan ret=%d", ret);
  return ret;
}

KZ_EXPORT int StopScan() {
  StateLock lock;
  DbgPrintf(1, "=> StopScan");
  if (RefuseInCallback()) {
    DbgPrintf(1, "<= StopScan ret=%d", 0);
    return 0;
  }
  blStopScanHasMessage = 0;
  bool r = true;
  if (LoadFlag(blAPJobWorking)) {
    r = EndPage();
    DbgPrintf(1, "  %d page end", int(dwScanningPage));
    if (!LoadFlag(blAPJobWorking)) {
      DbgPrintf(1, "Do End Job ");
      const uint32_t s = dwStatus, l = dwStatusLong;
      const bool e = EndJob();
      // EndJob was called on its own beforehand; inside this expression a failed page would skip
      // it and leave the job open.
      r = r && e;
      if (l) SetStatusWords(s, l);
    }
  } else {
    DbgPrintf(1, " not in scanning state do nothing");
  }
  // A multi-feed or skew message also returns 0, even though the page itself succeeded, so the
  // caller has a reason to look at the message words.
  const int ret = blStopScanHasMessage ? 0 : (r ? 1 : 0);
  DbgPrintf(1, "<= StopScan ret=%d", ret);
  return ret;
}

// Takes no state lock, so it can act while another thread sits in a call that holds it. It only
// raises the flag and asks for the cut; the threads and the page end do the stopping.
KZ_EXPORT void DoCancel() {
  DbgPrintf(1, "=> DoCancel");
  if (IsValidKzCriticalSection(&csScanningStatus)) {
    EnterKzCriticalSection(&csScanningStatus);
    // Page 0 means no page has been started, so there is nothing to cancel.
    if (dwScanningPage != 0) {
      blCancelFlag = 1;
      // A device that does not answer the cancel has its transfers cut.
      RequestTransferCut();
    }
    LeaveKzCriticalSection(&csScanningStatus);
  }
  DbgPrintf(1, "<= DoCancel ");
}

KZ_EXPORT int EndScanJob() {
  // Asked before the lock, which a call waiting on a silent device holds.
  const bool cut = !InScanCallback() && JobHoldsDevice();
  // Lets a call that is waiting on the device come back and give up the lock needed next.
  if (cut) RequestTransferCut();
  const int ret = EndScanJobLocked();
  // Cleared here too, as the call may return without having gone through EndJob.
  if (cut) ClearTransferCut();
  return ret;
}

}  // extern "C"

int EndScanJobLocked() {
  StateLock lock;
  DbgPrintf(1, "=>EndScanJob");
  int ret = 1;
  if (RefuseInCallback()) {
    ret = 0;
  } else if (LoadFlag(blAPJobWorking)) {
    DbgPrintf(1, "EndScanJob have job stop");
    // With an error already recorded the page ends on that error; a cancel would wipe it in a rear
    // page.
    if (dwStatusLong == 0) DoCancel();
    // StopScan takes the state lock a second time on this thread, so the lock has to be recursive.
    ret = StopScan();
    if (LoadFlag(blAPJobWorking)) {
      // A cancelled page closes the job; anything else still open ends here.
      EndJob();
    }
  }
  DbgPrintf(1, "<=EndScanJob out = %i", ret);
  return ret;
}

}  // namespace classic
