#include "ScanInitial.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <initializer_list>
#include <new>

#include "JobDeviceSteps.h"
#include "device/IoObject.h"
#include "engine/APReadThread.h"
#include "engine/CExtPipe.h"
#include "engine/CImageProcess.h"
#include "engine/DeDuplexThread.h"
#include "engine/DeIRUVThread.h"
#include "engine/IOThread.h"
#include "engine/ImageProcessThread.h"
#include "engine/JobPlan.h"
#include "engine/JpegDecodeThread.h"
#include "engine/JpegEncodeThread.h"
#include "engine/KZJFIFWriter.h"
#include "engine/KZ_InquiryData.h"
#include "engine/ScanJobState.h"
#include "log/DbgPrint.h"
#include "models/CScanner.h"
#include "models/CScannerManagerScannerItem.h"

namespace kz {

namespace {

bool IsAdf(uint32_t method) { return method == 1 || method == 4 || method == 5; }

void SleepMs(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

}  // namespace

// ---- lamp check ---------------------------------------------------------

bool DoLightCheck(CScannerManagerScannerItem *item) {
  IoObject *io = item->pIoObject;
  uint8_t reply[5] = {};
  if (!io->Read(reply, sizeof(reply), KZ_DT_LAMP)) {
    item->dwStatusLong = io->lLastStatus ? io->lLastStatus : KZ_SYSTEM_ERROR;
    return false;
  }
  if (reply[4] == 1) return true;
  if (reply[4] != 0) {
    item->dwStatusLong = KZ_WARM_UP;
    return false;
  }
  KZ_InquiryData_UNION inq;
  item->pScanner->GetInquiryData(&inq);
  if (inq.U8(InquiryOffset::FeatureByte88) & 0x20) {
    uint8_t on[5] = {0, 0, 1, 5, 1};
    if (!io->Send(on, sizeof(on), KZ_DT_LAMP)) {
      item->dwStatusLong = io->lLastStatus ? io->lLastStatus : KZ_SYSTEM_ERROR;
      return false;
    }
  }
  item->dwStatusLong = KZ_LAMP_CHECK;
  return false;
}

// ---- job start ----------------------------------------------------------------------

namespace {

void LogDeviceParameter(const SCANPARAMETER_UNION &d) {
  DbgPrintf(1, "IO.ScanParameter.Size    = %i", int(d.Size));
  DbgPrintf(1, "IO.ScanParameter.XRes    = %i", int(d.XRes));
  DbgPrintf(1, "IO.ScanParameter.YRes    = %i", int(d.YRes));
  DbgPrintf(1, "IO.ScanParameter.PixelNum    = %i", int(d.PixelNum));
  DbgPrintf(1, "IO.ScanParameter.LineNum    = %i", int(d.LineNum));
  DbgPrintf(1, "IO.ScanParameter.BytesPerLine    = %i", int(d.BytesPerLine));
  DbgPrintf(1, "IO.ScanParameter.ScanMode    = %i", int(d.ScanMode));
  DbgPrintf(1, "IO.ScanParameter.ScanMethod    = %i", int(d.ScanMethod));
  DbgPrintf(1, "IO.ScanParameter.BitsPerPixel    = %i", int(d.BitsPerPixel));
  DbgPrintf(1, "IO.ScanParameter.CtrlMode     = %i", int(d.CtrlMode));
  DbgPrintf(1, "IO.ScanParameter.JobPages    = %i", int(d.JobPages));
}

// A failure of the job start: the code goes into the item, then false.
struct JobStartFailure {
  int32_t code;
};

[[noreturn]] void FailWith(CScannerManagerScannerItem *item, int32_t code) {
  item->dwStatusLong = code;
  DbgPrintf(1, "Get error code=%d", int(code));
  throw JobStartFailure{code};
}

[[noreturn]] void FailIo(CScannerManagerScannerItem *item) {
  DbgPrintf(1, "IO error!");
  int32_t st = item->pIoObject->lLastStatus;
  FailWith(item, st ? st : KZ_SYSTEM_ERROR);
}

[[noreturn]] void FailRefused(CScannerManagerScannerItem *item, const char *why) {
  DbgPrintf(1, "StartJob: job refused: %s", why);
  FailWith(item, KZ_JOB_PLAN_NOT_SUPPORTED);
}

// One side's hardware-processing block (data type 0x98).
void SendHardwareProcessingSide(CScannerManagerScannerItem *item, const HWIMAGEPROCPARAMETER_UNION &r, uint8_t side) {
  uint8_t b[68] = {};
  b[2] = 100;
  b[3] = 68;
  b[4] = side;
  memcpy(b + 6, reinterpret_cast<const uint8_t *>(&r) + 4, 11);
  PutBE16(b + 17, r.CropDeskewMarginBottom);
  PutBE16(b + 19, r.CropDeskewMarginRight);
  PutBE16(b + 21, r.CropDeskewMarginTop);
  PutBE16(b + 23, r.CropDeskewMarginLeft);
  b[25] = r.Rotate;
  PutBE32(b + 26, r.ImageWidthResize);
  PutBE32(b + 30, r.ImageHeightResize);
  b[34] = r.CropBgPaddingR;
  b[35] = r.CropBgPaddingG;
  b[36] = r.CropBgPaddingB;
  b[37] = r.EraseVerticalLine;
  b[38] = r.Descreen;
  b[39] = r.ColorMatrix;
  if (!item->pIoObject->Send(b, sizeof(b), KZ_DT_HW_IMAGE_PROCESS)) FailIo(item);
}

// The rear side alone sends the rear record as side 1; a duplex scan adds
// it as side 1 when it differs from the front record.
void SendHardwareProcessing(CScannerManagerScannerItem *item, uint32_t method) {
  CScanner *model = item->pScanner;
  if (!model->blHWProcessSet) return;
  HWIMAGEPROCPARAMETER_UNION front, rear;
  model->GetAPHWImageProcParm(&front, 0);
  model->GetAPHWImageProcParm(&rear, 1);
  if (method == 5) {
    SendHardwareProcessingSide(item, rear, 1);
    return;
  }
  SendHardwareProcessingSide(item, front, 0);
  if (method == 4 && memcmp(&front, &rear, sizeof(front)) != 0) SendHardwareProcessingSide(item, rear, 1);
}

// The read-back of a host image: its description, then its bytes.
void SendHostImage(CScannerManagerScannerItem *item) {
  if (!item->blReadStarted || !item->pSendImage || item->qwSendImageSize == 0) return;
  IoObject *io = item->pIoObject;
  if (item->qwSendImageSize > 0xFFFFFFFFull) FailWith(item, KZ_PARAMETER_ERROR);
  if (!io->Send(item->SendImageInformation, item->SendImageInformation[3], KZ_DT_RAW_IMAGE)) FailIo(item);
  if (!io->Send(item->pSendImage, uint32_t(item->qwSendImageSize), KZ_DT_IMAGE)) FailIo(item);
  free(item->pSendImage);
  item->pSendImage = nullptr;
  item->qwSendImageSize = 0;
}

// The job's device: the read preparation, the device lock, the unit, the
// paper of a feeder scan and the lamp.
void ClaimDevice(CScannerManagerScannerItem *item, ScanJob *job, const SCANPARAMETER_UNION &a) {
  IoObject *io = item->pIoObject;
  io->PrepareReadImage();
  if (!io->IoLockStart()) FailIo(item);
  job->blLockTaken = true;
  if (item->DeviceInformation.dwInterfaceKind == KZ_IF_VIRTUAL_USB) io->SetIOTimeout(180);
  const bool reserved = io->ReserveUnit(2);
  io->SetIOTimeout(0);
  if (!reserved) FailIo(item);
  job->blUnitReserved = true;
  SendHostImage(item);
  if (!JobStartReadNVM(item)) FailWith(item, item->dwStatusLong ? item->dwStatusLong : KZ_SYSTEM_ERROR);

  if (!item->blReadStarted && IsAdf(a.ScanMethod)) {
    uint8_t media[5] = {};
    if (!io->MediaCheck(media, sizeof(media), 0)) FailIo(item);
    SetMediaStatus(item, media[4]);
    if (!(media[4] & 1)) FailWith(item, KZ_NO_PAPER);
  } else {
    SetMediaStatus(item, 1);
  }
  if (!DoLightCheck(item)) FailWith(item, item->dwStatusLong ? item->dwStatusLong : KZ_WARM_UP);
}

// The device-side parameters and the job's message flags from them.
void ConfigureJob(CScannerManagerScannerItem *item, ScanJob *job, SCANPARAMETER_UNION *d) {
  CScanner *model = item->pScanner;
  model->TransformScanParameter(item);
  model->GetNewScanParameter(d);
  LogDeviceParameter(*d);
  job->blMultiFeedAsMessage = KZ_EXTPARAM0_MULTIFEED(d->ExtParam0) == 0;
  job->blSkewAsMessage = KZ_EXTPARAM0_SKEW(d->ExtParam0) == 1;
  if (KZ_EXTPARAM0_MULTIFEED(d->ExtParam0) == 1) {
    DbgPrintf(1, " Multiple feed detection, stop scan and eject current scan page => set multi-feed both side");
    model->SetDuplexMultiFeedStyle(2);
  }
  job->blR2EOPStyle = model->IsR2EOPStyle();
}

// The quantisation tables the device compresses with, for the job's
// resolution and page size.
void JpegTables(CScannerManagerScannerItem *item, const SCANPARAMETER_UNION &d) {
  const uint32_t variant = KZ_SCANMODE_VARIANT(d.ScanMode);
  if (variant < 3 || variant > 6) return;
  const int32_t size = d.XRes <= 100 ? 2 : d.XRes <= 300 ? 3 : d.XRes <= 500 ? 5 : 8;
  int32_t channels = 3, sampling = 0;
  switch (d.ScanMode) {
    case 0x06000002u: channels = 1; break;
    case 0x03000004u: sampling = 3; break;
    case 0x04000004u:
    case 0x05000004u: sampling = 1; break;
    default: break;
  }
  const int ret = KZJFIFGetQuantTb(size, channels, sampling, int32_t(d.PixelNum), int32_t(d.LineNum), item->byDQT_Y,
                                   item->byDQT_C);
  if (ret != 1) {
    DbgPrintf(1, "KZJFIF Get Quantization Table return = %i", ret);
    FailWith(item, KZ_PARAMETER_ERROR);
  }
}

// The job's plan from the model, both scan parameters and what the device
// told of its duplex transfer.
JobPlan PlanOf(CScannerManagerScannerItem *item, const SCANPARAMETER_UNION &a, const SCANPARAMETER_UNION &d,
               const JobDuplexInfo &duplex) {
  CScanner *model = item->pScanner;
  JobPlanInput in;
  in.app = a;
  in.dev = d;
  in.duplex = duplex;
  in.apBlockSize = item->dwAPBlockSize;
  JobModelFacts &m = in.model;
  m.transferSize = model->GetTransferSize();
  m.lineBoundary = model->GetLineBoundary();
  m.jpegSizeBoundary = model->GetJPEGSizeBoundary();
  m.deMuxReadSize = model->GetFeature(KZ_FEATURE_DEMUX_READ_SIZE);
  m.continuousDuplexPages = model->GetFeature(KZ_FEATURE_CONTINUOUS_DUPLEX_PAGES);
  m.softwareJpeg = model->GetFeature(KZ_FEATURE_SOFTWARE_JPEG);
  m.deviceJpeg = model->GetFeature(KZ_FEATURE_DEVICE_JPEG);
  m.irUvChannels = model->GetFeature(KZ_FEATURE_MARK_INFRARED);
  m.multiFeedStyle = model->GetDuplexMultiFeedStyle();
  CImageProcess_InitializeParameter *list = nullptr;
  model->GetImageProcessVariable(0, &m.frontStages, &list);
  model->GetImageProcessVariable(1, &m.rearStages, &list);
  return PlanJob(in);
}

// A plan the job cannot run fails the start: a refusal names its reason;
// a refused rear stage list is dumped.
void CheckPlan(CScannerManagerScannerItem *item, const JobPlan &plan) {
  if (plan.status == 0) return;
  if (plan.refusal) {
    if (strcmp(plan.refusal, "software image stages") == 0) {
      uint32_t count = 0;
      CImageProcess_InitializeParameter *rear = nullptr;
      item->pScanner->GetImageProcessVariable(1, &count, &rear);
      if (count) {
        DbgPrintf(1, "Rear Page Image Process Count = %i", int(count));
        DumpImageProcessVariables(1, count, rear);
      }
    }
    FailRefused(item, plan.refusal);
  }
  if (plan.status == KZ_NO_MEMORY) DbgPrintf(1, "memory allocation failed : %s", "page size");
  FailWith(item, plan.status);
}

// The flags of the plan go into the job.
void ApplyPlanFlags(ScanJob *job, const JobPlan &plan) {
  job->blContinuousScan = plan.continuous;
  job->blOpenLength = plan.openLength;
  job->blJpegMode = plan.jpegMode;
  job->blDeviceJpeg = plan.deviceJpeg;
  job->blIRUVScan = plan.irUv;
  job->blDuplexScan = plan.duplexScan;
  job->blDeMuxDuplex = plan.deMuxDuplex;
  job->blEOFDuplexMode = plan.eofDuplexMode;
  job->blVX614DuplexMode = plan.vx614DuplexMode;
  job->blContinuousDuplex = plan.continuousDuplex;
  job->blRearSideOnly = plan.rearSideOnly;
  if (plan.r2EopStyle >= 0) job->blR2EOPStyle = uint32_t(plan.r2EopStyle);
  job->dwDeMuxInformationSize = plan.deMuxInformationSize;
  job->blJpegEncode = plan.jpegEncode;
}

// The JPEG encode thread runs: JPEG that the application asked for is
// decoded and coded again (not for device JPEG, which goes out raw).
bool EncodesJpeg(const ScanJob *job) {
  return (job->blJpegImageProcess || job->blJpegEncode) && !job->blDeviceJpeg;
}

// One side's image pipeline from the model's stage list (null without
// stages).
CImageProcess *BuildPipeline(CScannerManagerScannerItem *item, ScanJob *job, unsigned side, const char *what) {
  uint32_t count = 0;
  CImageProcess_InitializeParameter *list = nullptr;
  item->pScanner->GetImageProcessVariable(side, &count, &list);
  if (count == 0) return nullptr;
  DbgPrintf(1, "%s Page Image Process Count = %i", what, int(count));
  DumpImageProcessVariables(1, count, list);
  CImageProcess *pipeline = new CImageProcess();
  (side ? job->pImageProcessRear : job->pImageProcessFront) = pipeline;
  if (!pipeline->Initialize(count, list)) {
    const int32_t st = pipeline->GetLastError();
    FailWith(item, st ? st : KZ_SYSTEM_ERROR);
  }
  if (job->blJpegMode) job->blJpegImageProcess = 1;
  return pipeline;
}

// The pipeline of the IR and UV pages (null without stages).
void BuildIrUvPipeline(CScannerManagerScannerItem *item, ScanJob *job) {
  uint32_t count = 0;
  CImageProcess_InitializeParameter *list = nullptr;
  item->pScanner->GetIRUVImageProcessVariable(&count, &list);
  if (count == 0) return;
  DbgPrintf(1, "IR & UV Image Process Count = %i", int(count));
  DumpImageProcessVariables(1, count, list);
  job->pImageProcessIRUV = new CImageProcess();
  if (!job->pImageProcessIRUV->Initialize(count, list)) {
    const int32_t st = job->pImageProcessIRUV->GetLastError();
    FailWith(item, st ? st : KZ_SYSTEM_ERROR);
  }
}

// The front pipeline, the rear one of a duplex scan, the IR and UV one.
void BuildPipelines(CScannerManagerScannerItem *item, ScanJob *job) {
  BuildPipeline(item, job, 0, "Front");
  if (job->blDuplexScan) BuildPipeline(item, job, 1, "Rear");
  if (job->blIRUVScan) BuildIrUvPipeline(item, job);
}

// The window and the hardware processing go to the device; for a duplex
// scan the device tells how it delivers the two sides.
JobDuplexInfo SendJobWindow(CScannerManagerScannerItem *item, ScanJob *job, const SCANPARAMETER_UNION &d) {
  IoObject *io = item->pIoObject;
  CScanner *model = item->pScanner;
  KZ_WindowDataSet_VER2 window;
  memset(&window, 0, sizeof(window));
  model->GetWindowDescriptor(item, &window);
  if (model->GetFeature(KZ_FEATURE_MARK_INFRARED)) MarkInfraredChannels(&window, KZ_SCANMODE_VARIANT(d.ScanMode));
  DbgPrintf(2, "Dump Window Descriptor");
  DbgDump(2, &window, sizeof(window));
  DbgPrintf(1, "IOThread:Set Window");
  if (!io->SetWindow(reinterpret_cast<uint8_t *>(&window), sizeof(window))) FailIo(item);
  item->LastScanParameter = d;
  SendHardwareProcessing(item, d.ScanMethod);
  if (!JobStartImprinter(item, d.ScanMethod)) FailWith(item, item->dwStatusLong ? item->dwStatusLong : KZ_SYSTEM_ERROR);
  JobDuplexInfo duplex;
  if (d.ScanMethod != 4) return duplex;
  uint8_t info[7] = {};
  if (!io->Read(info, sizeof(info), KZ_DT_DUPLEX_INFO)) FailIo(item);
  model->SetDuplexMode(info[4]);
  model->SetDeMuxDuplex(uint16_t(uint16_t(info[5]) << 8 | info[6]));
  job->dwDuplexTransferMode = model->GetDuplexMode();
  DbgPrintf(1, " - Get duplex transfer mode = %d", int(job->dwDuplexTransferMode));
  duplex.known = true;
  duplex.mode = job->dwDuplexTransferMode;
  unsigned int lines = 0;
  model->GetDeMuxDuplexInformation(&duplex.deMuxFlag, &lines);
  duplex.deMuxLines = lines;
  return duplex;
}

// The batch-scan limits and the read sizes of the plan.
void SizeJob(ScanJob *job, const JobPlan &plan, const SCANPARAMETER_UNION &d) {
  DbgPrintf(1, " - Thread plan number = %d", int(plan.plan));
  job->dwPipeMemoryUsageDivider = plan.pipeMemoryUsageDivider;
  job->i64PipeDiskModeHardLimit = plan.hardLimit;
  job->dwBatchScanPageRangeLow = plan.pageRangeLow;
  job->dwBatchScanPageRangeHigh = plan.pageRangeHigh;
  job->i64BatchScanDisableThreshold = plan.disableThreshold;
  DbgPrintf(1, " BatchScan - PipeMemoryUsageDivider = %d", int(job->dwPipeMemoryUsageDivider));
  DbgPrintf(1, " BatchScan - PipeDiskModeHardLimit = %d", int(job->i64PipeDiskModeHardLimit));
  DbgPrintf(1, " BatchScan - BatchScanPageRange = %d ~ %d ", int(job->dwBatchScanPageRangeLow),
            int(job->dwBatchScanPageRangeHigh));
  DbgPrintf(1, " BatchScan - BatchScanDisableThreshold = %d", int(job->i64BatchScanDisableThreshold));
  job->i64DeviceImageSize = plan.deviceImageSize;
  DbgPrintf(1, "AP buffer size=%lld", (long long)plan.applicationImage);
  job->dwAPReadUnit = plan.apReadUnit;
  job->dwTransferSize = plan.transferSize;
  job->dwReadBlockSize = plan.readBlockSize;
  job->dwJpegDecodeBufferSize = plan.jpegDecodeBufferSize;
  if (plan.jpegDecodeBufferSize) DbgPrintf(1, "Jpeg decode buffer size=%d", int(plan.jpegDecodeBufferSize));
  if (!(d.CtrlMode & KZ_CTRLMODE_PAGE_MODE) && !plan.openLength) DbgPrintf(1, " BatchScan - BatchScanCachePage = %d", 4);
}

CExtPipe *NewPipe(CScannerManagerScannerItem *item, const ScanJob *job, const char *name, int64_t minimum,
                  int64_t maximum) {
  DbgPrintf(1, "  Allocate %s pipe (size: %lld-%lld) ", name, (long long)minimum, (long long)maximum);
  try {
    return new CExtPipe(job, minimum, maximum);
  } catch (const std::bad_alloc &e) {
    DbgPrintf(1, "memory allocation failed : %s", e.what());
    if (strncmp(e.what(), "DISK_FULL", 9) == 0) DbgPrintf(1, "Maybe Disk full for allocation");
    FailWith(item, KZ_NO_MEMORY);
  }
}

// The device-side buffers, the application buffer and the pipes of the
// plan.
void AllocateJob(CScannerManagerScannerItem *item, ScanJob *job, const SCANPARAMETER_UNION &a, const JobPlan &plan) {
  const uint64_t transfer = plan.transferSize;
  DbgPrintf(1, "Allocate buffer size=%d", int(plan.ioBlockSize));
  job->pAllocBuffer = static_cast<uint8_t *>(malloc(size_t(plan.ioBlockSize)));
  if (!job->pAllocBuffer) FailWith(item, KZ_NO_MEMORY);
  job->pIOBufferFront = job->pAllocBuffer;
  job->pIOBufferRear = job->pAllocBuffer + 4 * transfer;
  job->pImageBufferFront = job->pAllocBuffer + 8 * transfer;
  job->pImageBufferRear = job->pAllocBuffer + 12 * transfer;

  if (plan.apBlockSizeLocked) {
    DbgPrintf(1, "AP buffer size more than 50MB , need adjust.");
    item->dwAPBlockSize = plan.apBlockSize;
    DbgPrintf(1, "Reallocate AP buffer size=%lld", (long long)item->dwAPBlockSize);
    item->blAPBlockSizeLocked = 1;
  }
  uint64_t apSize = plan.apBufferSize;
  job->pAPBuffer = static_cast<uint8_t *>(malloc(size_t(apSize)));
  if (!job->pAPBuffer) {
    DbgPrintf(1, "Allocate AP buffer fail!! , adjust AP read size = %d", int(plan.apFallbackBlockSize));
    item->dwAPBlockSize = plan.apFallbackBlockSize;
    apSize = plan.apFallbackBlockSize;
    DbgPrintf(1, "AP buffer size=%d", int(apSize));
    job->pAPBuffer = static_cast<uint8_t *>(malloc(size_t(apSize)));
    if (!job->pAPBuffer) FailWith(item, KZ_NO_MEMORY);
    item->blAPBlockSizeLocked = 1;
  }
  job->qwAPBufferCapacity = apSize;
  if (job->dwJpegDecodeBufferSize) {
    job->pJpegDecodeBuffer = static_cast<uint8_t *>(malloc(job->dwJpegDecodeBufferSize));
    if (!job->pJpegDecodeBuffer) FailWith(item, KZ_NO_MEMORY);
  }
  if (plan.irUvBufferSize) {
    job->pIRUVBuffer = static_cast<uint8_t *>(malloc(size_t(plan.irUvBufferSize)));
    if (!job->pIRUVBuffer) FailWith(item, KZ_NO_MEMORY);
    job->pIRUVInLine = job->pIRUVBuffer;
    job->pIRLine = job->pIRUVBuffer + transfer;
    job->pUVLine = job->pIRUVBuffer + 2 * transfer;
  }
  if (EncodesJpeg(job)) {
    job->dwJpegEncodeBufferSize = 2 * job->dwJpegDecodeBufferSize;
    job->pJpegEncodeBuffer = static_cast<uint8_t *>(malloc(job->dwJpegEncodeBufferSize));
    if (!job->pJpegEncodeBuffer) FailWith(item, KZ_NO_MEMORY);
  }

  CExtPipe *irUvToImageProcess = nullptr;
  for (unsigned i = 0; i < plan.pipeCount; ++i) {
    const JobPipeEntry &entry = plan.pipes[i];
    CExtPipe *pipe = NewPipe(item, job, entry.name, entry.minimum, entry.maximum);
    job->ppPipeList[i] = pipe;
    switch (entry.role) {
      case KZ_PIPE_FRONT_IO: job->pPipeFrontIO = pipe; break;
      case KZ_PIPE_REAR_IO: job->pPipeRearIO = pipe; break;
      case KZ_PIPE_FRONT_READ: job->pPipeFrontRead = pipe; break;
      case KZ_PIPE_REAR_READ: job->pPipeRearRead = pipe; break;
      case KZ_PIPE_FRONT_DE_DUPLEX: job->pPipeFrontDeDuplexOut = pipe; break;
      case KZ_PIPE_REAR_DE_DUPLEX: job->pPipeRearDeDuplexOut = pipe; break;
      case KZ_PIPE_FRONT_JPEG_DECODE_OUT: job->pPipeFrontJpegDecodeOut = pipe; break;
      case KZ_PIPE_FRONT_JPEG_ENCODE_IN: job->pPipeFrontJpegEncodeIn = pipe; break;
      case KZ_PIPE_REAR_JPEG_DECODE_OUT: job->pPipeRearJpegDecodeOut = pipe; break;
      case KZ_PIPE_REAR_JPEG_ENCODE_IN: job->pPipeRearJpegEncodeIn = pipe; break;
      case KZ_PIPE_IR_OUT: job->pPipeIROut = pipe; break;
      case KZ_PIPE_UV_OUT: job->pPipeUVOut = pipe; break;
      case KZ_PIPE_IMAGE_PROCESS_IN: irUvToImageProcess = pipe; break;
    }
  }
  // The encode thread reads the processed lines, or the decoded ones where
  // no stage sits between.
  if (EncodesJpeg(job)) {
    if (job->pPipeFrontJpegEncodeIn)
      job->pPipeImageProcessOutFront = job->pPipeFrontJpegEncodeIn;
    else
      job->pPipeFrontJpegEncodeIn = job->pPipeFrontJpegDecodeOut;
    if (!job->pPipeFrontJpegEncodeIn) FailRefused(item, "JPEG coding without a pipe to the encoder");
    if (job->pPipeRearJpegEncodeIn)
      job->pPipeImageProcessOutRear = job->pPipeRearJpegEncodeIn;
    else
      job->pPipeRearJpegEncodeIn = job->pPipeRearJpegDecodeOut;
    if (job->blDuplexScan && !job->pPipeRearJpegEncodeIn)
      FailRefused(item, "JPEG coding without a pipe to the encoder");
  }
  // The de-duplex outputs are the reads where no stage sits between them.
  if (job->blDeMuxDuplex && !job->pPipeFrontDeDuplexOut) {
    job->pPipeFrontDeDuplexOut = job->pPipeFrontRead;
    job->pPipeRearDeDuplexOut = job->pPipeRearRead;
  }
  job->pPipeImageProcessIn = job->pPipeFrontDeDuplexOut    ? job->pPipeFrontDeDuplexOut
                             : job->pPipeFrontJpegDecodeOut ? job->pPipeFrontJpegDecodeOut
                                                            : job->pPipeFrontIO;
  job->pPipeImageProcessInRear = job->pPipeRearDeDuplexOut     ? job->pPipeRearDeDuplexOut
                                 : job->pPipeRearJpegDecodeOut ? job->pPipeRearJpegDecodeOut
                                                               : job->pPipeRearIO;
  // The split thread's sheet stream goes to the image-processing thread
  // where the plan has stages, else to the application side.
  if (irUvToImageProcess) job->pPipeImageProcessIn = irUvToImageProcess;
  if (job->blIRUVScan) job->pPipeNormalOut = irUvToImageProcess ? irUvToImageProcess : job->pPipeFrontRead;
  // Where the plan has no read pipe of a side, the side is read from its IO pipe.
  if (!job->pPipeFrontRead) job->pPipeFrontRead = job->pPipeFrontIO;
  if (!job->pPipeImageProcessOutFront) job->pPipeImageProcessOutFront = job->pPipeFrontRead;
  if (!job->pPipeRearRead) job->pPipeRearRead = job->pPipeRearIO;
  if (a.CacheMode == 1) job->pPipeFrontIO->SetMaximumPageCount(a.CacheSize);
  if (job->blContinuousScan) {
    // The read state of the whole job: a continuous scan is one image.
    DbgPrintf(1, "Continuous scan reset variables");
    job->dwReadStage = 0;
    job->dwLastPacketType = job->dwPrevPacketType = PIPEPACKET_EOP;
    job->dwLastPacketSize = job->dwFrontPageBytes = job->dwPacketRemain = 0;
    job->blForwardPending = job->dwForwardRaised = job->blEOPPadding = 0;
    job->blHaveMessage = job->dwPendingMessage = job->blNotEnoughData = 0;
    job->blContinuousEnded = 0;
    job->byReadMediaStatus = item->byMediaStatus;
    job->pReadPipeFront = job->pPipeFrontRead;
    job->pReadPipeRear = job->pPipeRearRead;
  }
}

// The background event back to unset, then the device read thread.
void LaunchJob(CScannerManagerScannerItem *item, ScanJob *job) {
  DbgPrintf(1, "Reset background event");
  LockKzMutex(&item->mtxBackground);
  item->blBackgroundEventSet = item->blBackgroundEventWait = 0;
  UnlockKzMutex(&item->mtxBackground);

  if (EncodesJpeg(job)) {
    job->blJEDone = false;
    if (!CreateKzThread(&job->thrJpegEncode.hThread, JpegEncodeThread, item, nullptr)) {
      job->blJEDone = true;
      job->thrJpegEncode.hThread = 0;
      FailWith(item, KZ_SYSTEM_ERROR);
    }
  }
  if (job->pImageProcessFront) {
    job->blIPDone = false;
    if (!CreateKzThread(&job->thrImageProcess.hThread, ImageProcesingThread, item, nullptr)) {
      job->blIPDone = true;
      job->thrImageProcess.hThread = 0;
      FailWith(item, KZ_SYSTEM_ERROR);
    }
  }
  if (job->blJpegImageProcess || job->blJpegEncode || job->blDeviceJpeg) {
    job->blJDDone = false;
    if (!CreateKzThread(&job->thrJpegDecode.hThread, JpegDecodeThread, item, nullptr)) {
      job->blJDDone = true;
      job->thrJpegDecode.hThread = 0;
      FailWith(item, KZ_SYSTEM_ERROR);
    }
  }
  if (job->blIRUVScan) {
    job->blIRUVDone = false;
    if (!CreateKzThread(&job->thrDeIRUV.hThread, DeIRUVThread, item, nullptr)) {
      job->blIRUVDone = true;
      job->thrDeIRUV.hThread = 0;
      FailWith(item, KZ_SYSTEM_ERROR);
    }
  }
  if (job->blDeMuxDuplex) {
    DbgPrintf(1, "Create DeMux thread");
    job->blDDDone = false;
    if (!CreateKzThread(&job->thrDeDuplex.hThread, DeDuplexThread, item, nullptr)) {
      job->blDDDone = true;
      job->thrDeDuplex.hThread = 0;
      FailWith(item, KZ_SYSTEM_ERROR);
    }
  }
  DbgPrintf(1, "Create IO thread");
  job->blIODone = false;
  if (!CreateKzThread(&job->thrIO.hThread, IOThread, item, nullptr)) {
    job->blIODone = true;
    job->thrIO.hThread = 0;
    FailWith(item, KZ_SYSTEM_ERROR);
  }
  job->blThreadsStarted = 1;
  item->blJobRunning = 1;
}

bool StartJobBody(CScannerManagerScannerItem *item) {
  ScanJob *job = Job(item);
  SCANPARAMETER_UNION a, d;
  item->pScanner->GetAPScanParameter(&a);
  ClaimDevice(item, job, a);
  ConfigureJob(item, job, &d);
  // A job this engine cannot run is refused before the window goes out.
  JobPlan plan = PlanOf(item, a, d, JobDuplexInfo{});
  CheckPlan(item, plan);
  ApplyPlanFlags(job, plan);
  JpegTables(item, d);
  const JobDuplexInfo duplex = SendJobWindow(item, job, d);
  if (duplex.known) {
    plan = PlanOf(item, a, d, duplex);
    CheckPlan(item, plan);
    if (plan.eofModeForMultiFeed) {
      DbgPrintf(1, " duplex multi-feed: set both page(status), reset duplex transfer mode = %d", 6);
      item->pScanner->SetDuplexMode(6);
    }
    ApplyPlanFlags(job, plan);
  }
  BuildPipelines(item, job);
  SizeJob(job, plan, d);
  AllocateJob(item, job, a, plan);
  LaunchJob(item, job);
  return true;
}

}  // namespace

bool StartJob(CScannerManagerScannerItem *item) {
  DbgPrintf(1, "=>StartJob()");
  ScanJob *running = Job(item);
  if (running && running->blThreadsStarted) {
    item->blJobRunning = 1;
    DbgPrintf(1, "<=StartJob() ret=%d", 1);
    return true;
  }
  ScanJob *job = nullptr;
  try {
    job = &NewJob(item);
  } catch (const std::bad_alloc &) {
    item->dwStatusLong = KZ_NO_MEMORY;
    item->blJobRunning = 0;
    DbgPrintf(1, "<=StartJob() ret=%d", 0);
    return false;
  }
  item->dwStatusLong = 0;
  item->dwMessageLong = 0;
  item->blEOF = 0;
  item->dwEOFPageCount = 0;
  item->blRearPageNext = 0;
  item->dwAPPendingLines = 0;
  bool ok = false;
  try {
    ok = StartJobBody(item);
  } catch (const JobStartFailure &) {
    ok = false;
  } catch (const std::bad_alloc &) {
    item->dwStatusLong = KZ_NO_MEMORY;
    ok = false;
  }
  if (!ok) job->blThreadsStarted = item->blJobRunning = 0;
  DbgPrintf(1, "<=StartJob() ret=%d", ok ? 1 : 0);
  return ok;
}

// ---- page start and end ----------------------------------------------------------------

bool StartPage(CScannerManagerScannerItem *item) {
  DbgPrintf(1, "=>StartPage()");
  ScanJob *job = Job(item);
  if (job->blContinuousScan) {
    // The job start prepared the read state once: the pages of a
    // continuous scan read on in the one image.
    DbgPrintf(1, "Start Page Do nothing in continous mode");
    item->dwStatusLong = 0;
    item->dwMessageLong = 0;
    job->blAPReadStop = false;
    job->blAPPageCancelled = false;
    DbgPrintf(1, "<=StartPage() ret=%d", 1);
    return true;
  }
  if (item->blRearPageNext) {
    // The rear side of the sheet just ended: its bytes wait in the rear
    // read pipe, as many as the front page had.
    DbgPrintf(1, "StartPage rear page do nothing");
    job->dwLastPacketSize = 0;
    job->dwReadStage = 4;
    job->blEOPPadding = 0;
    job->dwPacketRemain = 0;
    job->byReadMediaStatus = item->byMediaStatus;
    job->blHaveMessage = 0;
    job->dwPendingMessage = 0;
    job->blNotEnoughData = 0;
    item->dwStatusLong = 0;
    item->dwMessageLong = 0;
    job->blAPReadStop = false;
    job->blAPPageCancelled = false;
    DbgPrintf(1, "<=StartPage() ret=%d", 1);
    return true;
  }
  DbgPrintf(1, " StartPage (1) Reset variable");
  job->dwReadStage = 0;
  job->dwLastPacketSize = 0;
  job->dwFrontPageBytes = 0;
  job->blForwardPending = 0;
  job->dwForwardRaised = 0;
  job->blEOPPadding = 0;
  job->dwPacketRemain = 0;
  job->blHaveMessage = 0;
  job->dwPendingMessage = 0;
  job->blNotEnoughData = 0;
  job->blForwardToRear = 0;
  job->dwPrevPacketType = PIPEPACKET_EOP;
  job->dwLastPacketType = PIPEPACKET_EOP;
  job->byReadMediaStatus = item->byMediaStatus;
  job->pReadPipeFront = job->pPipeFrontRead;
  job->pReadPipeRear = job->pPipeRearRead;
  item->dwStatusLong = 0;
  item->dwMessageLong = 0;
  job->blAPReadStop = false;
  job->blAPPageCancelled = false;
  if (gdwDebugLevel >= 3) {
    char serial[64];
    SanitizeFileNameText(item->DeviceInformation.szSerialNumber, serial, sizeof(serial));
    snprintf(job->szRawFileFront, sizeof(job->szRawFileFront), "%s-APRawFront%03u.raw", serial,
             item->dwPageCount + 1);
    snprintf(job->szRawFileRear, sizeof(job->szRawFileRear), "%s-APRawRear%03u.raw", serial, item->dwPageCount + 1);
    DeleteDebugRawFile(job->szRawFileFront);
  }
  DbgPrintf(1, "<=StartPage() ret=%d", 1);
  return true;
}

namespace {

// The next packet header of a read pipe (the front one by default) for the
// page end: the release unit the read path kept of that pipe, else the
// pipe's next header. False when none can come any more (the device read
// thread is gone and the pipe is empty, or the pipe was aborted).
bool NextEndPageHeader(CScannerManagerScannerItem *item, PIPEPACKET_HEADER *h, CExtPipe *pipe = nullptr) {
  ScanJob *job = Job(item);
  if (!pipe) pipe = job->pPipeFrontRead;
  if (job->blHeldReleaseUnit && pipe == job->pReadPipeFront) {
    *h = job->HeldReleaseUnit;
    job->blHeldReleaseUnit = false;
    return true;
  }
  if (!pipe) return false;
  for (;;) {
    if (pipe->IsAborted()) return false;
    if (pipe->GetDataSize() >= int64_t(sizeof(*h))) return pipe->Read(sizeof(*h), h);
    if (AreReadPipeWritersDone(item) && pipe->GetDataSize() < int64_t(sizeof(*h))) return false;
    SleepMs(2);
  }
}

}  // namespace

namespace {

// A front data packet of a duplex page that the page end dropped: without a
// cancel its rear bytes are the rear page's; after a cancel they are
// dropped from the rear read pipe too.
void DuplexFrontBytes(CScannerManagerScannerItem *item, uint32_t size, bool cancel) {
  if (size == 0) return;
  ScanJob *job = Job(item);
  if (!cancel) {
    job->dwFrontPageBytes += size;
  } else if (job->pPipeRearRead) {
    job->pPipeRearRead->Read(size, nullptr);
  }
}

bool SeparateSideStreams(const ScanJob *job) { return job->blEOFDuplexMode || job->blVX614DuplexMode; }

// A multi-feed that ended a duplex front page: style 1 hands the status to
// the rear page alone, style 2 reports it on both (the front as a message,
// so that the rear page is still read); a multi-feed message goes on to
// the rear page unless the style is 0. True when a status was forwarded.
bool ForwardMultiFeed(CScannerManagerScannerItem *item, bool separate) {
  ScanJob *job = Job(item);
  const uint32_t style = item->pScanner->GetDuplexMultiFeedStyle();
  if (item->dwStatusLong == KZ_MULTIFEED && (style == 1 || style == 2)) {
    job->blForwardPending = 1;
    job->blForwardAsMessage = 0;
    job->lForwardCode = KZ_MULTIFEED;
    item->dwStatusLong = 0;
    if (style == 1) {
      DbgPrintf(1, "  duplex multi-feed: forward to rear page. (status)");
      if (separate) {
        DbgPrintf(1, "  EOF/VX614 duplex mode, reset status.");
        item->dwMessageLong = KZ_MULTIFEED;
      }
    } else {
      DbgPrintf(1, "  duplex multi-feed: set both page. (status)");
      DbgPrintf(1, "  set front page error as message. (status)");
      item->dwMessageLong = KZ_MULTIFEED;
      item->blReportRearStatus = 1;
      // Stop and eject: the device's part of the job is over (its read
      // thread has ended the job); the sheet's rear page comes from the
      // pipes. The unit and the device lock go back at once.
      SCANPARAMETER_UNION d;
      item->pScanner->GetNewScanParameter(&d);
      if (KZ_EXTPARAM0_MULTIFEED(d.ExtParam0) == 1 && !job->blThreadsStarted) {
        if (job->blUnitReserved) {
          item->pIoObject->ReleaseUnit(2);
          job->blUnitReserved = false;
        }
        if (job->blLockTaken) {
          item->pIoObject->IoLockEnd();
          job->blLockTaken = false;
        }
      }
    }
    job->blThreadsStarted = 1;
    return true;
  }
  if (item->dwStatusLong == 0 && item->dwMessageLong == KZ_MULTIFEED && style != 0) {
    job->blForwardPending = 1;
    job->blForwardAsMessage = 1;
    job->lForwardCode = KZ_MULTIFEED;
    if (style == 2) {
      DbgPrintf(1, "  duplex multi-feed: forward to rear page. (message)");
    } else {
      DbgPrintf(1, "  duplex multi-feed: forward to rear page. (message) Reset front page message.");
      item->blReportRearStatus = 0;
    }
  }
  return false;
}

// Reads a read pipe up to its release unit (after a cancel: the one that
// finishes the job) and drops the payloads. Unless `drain`, data packets'
// codes go into the item (a status fails the page) and MICR data into its
// record; with `countFront` the data bytes of a duplex front page are
// counted for the rear page (its bytes wait in the paired rear stream).
// False when no release unit came.
bool PacketsToReleaseUnit(CScannerManagerScannerItem *item, CExtPipe *pipe, bool cancel, bool drain, bool countFront,
                          const char *side, PIPEPACKET_HEADER *ru, bool *result) {
  PIPEPACKET_HEADER h;
  while (NextEndPageHeader(item, &h, pipe)) {
    DbgPrintf(2, "%s Get Packet type=%d ", side, int(h.dwPacketType));
    DbgPrintf(2, "%s Get Packet dwSize=%d ", side, int(h.dwSize));
    DbgPrintf(2, "%s Get Packet bADFStatus=%d ", side, int(h.bADFStatus));
    DbgPrintf(2, "%s Get Packet lStatusLong=%d ", side, int(h.lStatusLong));
    DbgPrintf(2, "%s Get Packet lMessageStatusLong=%d ", side, int(h.lMessageStatusLong));
    DbgPrintf(2, "%s Get Packet blJobFinished=%d ", side, int(h.blJobFinished));
    if (h.dwPacketType == PIPEPACKET_RELEASE_UNIT) {
      if (cancel && !h.blJobFinished) continue;
      *ru = h;
      return true;
    }
    if (!drain && h.dwPacketType == PIPEPACKET_MICR && h.dwSize >= sizeof(item->MicrRecord) + sizeof(item->MicrText)) {
      pipe->Read(sizeof(item->MicrRecord), item->MicrRecord);
      pipe->Read(sizeof(item->MicrText), item->MicrText);
      if (h.dwSize > 104) pipe->Read(h.dwSize - 104, nullptr);
      DbgPrintf(1, "AP get micr data ");
      continue;
    }
    if (h.dwSize) pipe->Read(h.dwSize, nullptr);
    if (countFront && h.dwPacketType == PIPEPACKET_DATA) DuplexFrontBytes(item, h.dwSize, cancel);
    if (!drain && h.dwPacketType == PIPEPACKET_DATA && h.lStatusLong) {
      item->dwStatusLong = h.lStatusLong;
      DbgPrintf(1, "  EndPage ImagePacket before ReleaseUnit packet get status %d.", int(h.lStatusLong));
      *result = false;
    }
    if (!drain && h.dwPacketType == PIPEPACKET_DATA && h.lMessageStatusLong) {
      item->dwMessageLong = h.lMessageStatusLong;
      DbgPrintf(1, "  EndPage: ImagePacket before ReleaseUnit packet get message %d.", int(h.lMessageStatusLong));
    }
    if (IsPipeEndMarker(h)) pipe->DecreasePageCount();
  }
  return false;
}

// The rear page of modes 6 and 7: the rear read pipe has the side's own
// packets and release unit.
bool EndSeparateRearPage(CScannerManagerScannerItem *item, bool cancel) {
  ScanJob *job = Job(item);
  bool result = true;
  if (job->blEOFDuplexMode) ++item->dwEOFPageCount;
  if (job->blThreadsStarted) {
    DbgPrintf(1, "  (EOF/VX614 duplex mode) EndPage wait release unit packet.");
    const bool eofFlow = item->blEOF || job->blEOFDuplexMode;
    EnterKzCriticalSection(&item->csJobState);
    const uint32_t endPage = eofFlow ? item->dwEOFPageCount : item->dwPageCount;
    DbgPrintf(1, "  (EOF/VX614 duplex mode) Ending page (%d)", int(endPage));
    job->dwAPEndPage = endPage;
    LeaveKzCriticalSection(&item->csJobState);
    PIPEPACKET_HEADER ru{};
    const bool got = PacketsToReleaseUnit(item, job->pPipeRearRead, cancel, false, false, " (Rear)", &ru, &result);
    if (cancel && got && (ru.bADFStatus & 1)) {
      DbgPrintf(1, "  Cancel in (rear) Page.");
      DbgPrintf(1, "  Has next Page.");
      DbgPrintf(1, "  VX614 duplex mode clear front pipe data to prevent dead lock.");
      PIPEPACKET_HEADER front{};
      PacketsToReleaseUnit(item, job->pPipeFrontRead, true, true, false, "", &front, &result);
    }
    if (got) {
      if (ru.lStatusLong) {
        item->dwStatusLong = ru.lStatusLong;
        DbgPrintf(1, "  EndPage release unit packet get status %d.", int(ru.lStatusLong));
      }
      if (ru.lMessageStatusLong) {
        item->dwMessageLong = ru.lMessageStatusLong;
        DbgPrintf(1, "  EndPage release unit packet get message %d.", int(ru.lMessageStatusLong));
      }
      job->blThreadsStarted = ru.blJobFinished ? 0 : 1;
    } else {
      job->blThreadsStarted = 0;
      if (item->dwStatusLong == 0 && cancel) item->dwStatusLong = KZ_READ_ABORT;
    }
    if (item->dwMessageLong == KZ_MULTIFEED) {
      DbgPrintf(1, "  simplex multi-feed (message)");
      item->blReportRearStatus = 1;
    }
  }
  if (item->dwStatusLong != 0) result = false;
  return result;
}

// A page of a continuous scan ends at once; the job ends with the stream
// (its release unit), a cancel, a status or no paper.
bool EndContinuousPage(CScannerManagerScannerItem *item, bool cancel) {
  ScanJob *job = Job(item);
  const bool rearPage = job->blContinuousDuplex && item->blRearPageNext;
  if (rearPage) {
    // What the rear page did not deliver of the front page's bytes.
    DbgPrintf(1, "  EndPage continuous duplex rear page.");
    if (job->dwFrontPageBytes && job->pPipeRearRead) job->pPipeRearRead->Read(job->dwFrontPageBytes, nullptr);
    job->dwFrontPageBytes = 0;
    item->blRearPageNext = 0;
  }
  if (job->blHeldReleaseUnit) {
    const PIPEPACKET_HEADER &ru = job->HeldReleaseUnit;
    if (ru.lStatusLong && item->dwStatusLong == 0) item->dwStatusLong = ru.lStatusLong;
    if (ru.lMessageStatusLong && item->dwMessageLong == 0) item->dwMessageLong = ru.lMessageStatusLong;
    if (ru.blJobFinished) {
      job->blThreadsStarted = 0;
      item->blJobRunning = 0;
    }
  }
  if (const int32_t failure = job->lWorkerFailure.load()) item->dwStatusLong = failure;
  if (job->blContinuousDuplex && !rearPage && !cancel && item->dwStatusLong == 0) {
    // The rear page of the same lines follows, also after the stream's end.
    DbgPrintf(1, "  EndPage continuous duplex front page: the rear page follows.");
    item->blRearPageNext = 1;
    item->blJobRunning = 1;
    DbgPrintf(1, "<=EndPage Ret=%d", 1);
    return true;
  }
  if (!(item->byMediaStatus & 1) || cancel || item->dwStatusLong != 0) item->blJobRunning = 0;
  DbgPrintf(1, "<=EndPage Ret=%d", 1);
  return true;
}

// The page end of a duplex sheet's rear page.
bool EndRearPage(CScannerManagerScannerItem *item, bool cancel) {
  ScanJob *job = Job(item);
  SCANPARAMETER_UNION a;
  item->pScanner->GetAPScanParameter(&a);
  DbgPrintf(1, "  EndPage rear page.");
  DbgPrintf(1, "  EndPage withdraw rear image data in pipe.");
  ReadScanWithdrawBuffer(item);
  // What the rear page did not deliver of the front page's count.
  if (job->dwReadStage == 4 && job->dwFrontPageBytes && job->pPipeRearRead)
    job->pPipeRearRead->Read(job->dwFrontPageBytes, nullptr);
  job->dwFrontPageBytes = 0;
  item->blRearPageNext = 0;
  SetMediaStatus(item, job->byMediaStatusNext);
  bool result = true;
  if (SeparateSideStreams(job)) {
    result = EndSeparateRearPage(item, cancel);
  } else if (cancel && job->blThreadsStarted) {
    DbgPrintf(1, "  Cancel in (rear) Page wait release unit.");
    PIPEPACKET_HEADER h;
    while (NextEndPageHeader(item, &h)) {
      if (h.dwPacketType == PIPEPACKET_RELEASE_UNIT) {
        if (h.blJobFinished) break;
        continue;
      }
      if (h.dwSize) job->pPipeFrontRead->Read(h.dwSize, nullptr);
      if (h.dwPacketType == PIPEPACKET_DATA) DuplexFrontBytes(item, h.dwSize, true);
      if (IsPipeEndMarker(h)) job->pPipeFrontRead->DecreasePageCount();
    }
    item->dwStatusLong = 0;
    item->dwMessageLong = 0;
    job->blThreadsStarted = 0;
  }
  if (job->blForwardPending && !cancel) {
    // What the front page handed on.
    if (job->blForwardAsMessage) {
      DbgPrintf(1, "  forward message(%d) in rear Page.", int(job->lForwardCode));
      item->dwMessageLong = job->lForwardCode;
      item->blReportRearStatus = 1;
    } else {
      DbgPrintf(1, "  forward status(%d) in rear Page.", int(job->lForwardCode));
      item->dwStatusLong = job->lForwardCode;
    }
  }
  job->blForwardPending = 0;
  if (const int32_t failure = job->lWorkerFailure.load()) item->dwStatusLong = failure;
  if (item->dwStatusLong != 0) result = false;
  if (!(item->byMediaStatus & 1) || cancel || item->dwStatusLong != 0 || !job->blThreadsStarted)
    item->blJobRunning = 0;
  const uint32_t ended = job->blEOFDuplexMode ? item->dwEOFPageCount : item->dwPageCount;
  if (a.JobPages != 0 && ended >= a.JobPages) item->blJobRunning = 0;
  DbgPrintf(1, "<=EndPage Ret=%d", result ? 1 : 0);
  return result;
}

}  // namespace

bool EndPage(CScannerManagerScannerItem *item) {
  DbgPrintf(1, "=>EndPage");
  ScanJob *job = Job(item);
  if (!job) {
    // No job object: nothing was started that could end.
    item->blJobRunning = 0;
    DbgPrintf(1, "<=EndPage Ret=%d", 1);
    return true;
  }
  bool result = true;
  SCANPARAMETER_UNION a, d;
  item->pScanner->GetAPScanParameter(&a);
  item->pScanner->GetNewScanParameter(&d);
  EnterKzCriticalSection(&item->csJobState);
  const bool cancel = job->blCancelFlag != 0;
  LeaveKzCriticalSection(&item->csJobState);
  item->blEOF = job->blIOEndOfFile ? 1 : 0;

  if (job->blContinuousScan) return EndContinuousPage(item, cancel);
  if (item->blRearPageNext) return EndRearPage(item, cancel);
  const bool duplexPages = job->blDuplexScan && !job->blContinuousDuplex;
  const bool separate = SeparateSideStreams(job);
  bool rearDrained = false;

  if (item->dwAPPendingLines && !cancel && item->dwStatusLong == 0) {
    if (!(item->byMediaStatus & 1) || cancel || item->dwStatusLong) item->blJobRunning = 0;
    DbgPrintf(1, "<=EndPage Ret=%d", 1);
    return true;
  }
  const bool eofFlow = item->blEOF || job->blEOFDuplexMode;
  if (eofFlow) ++item->dwEOFPageCount;

  if (job->blThreadsStarted) {
    DbgPrintf(1, "  EndPage withdraw image data in pipe.");
    ReadScanWithdrawBuffer(item);
    DbgPrintf(1, "  EndPage wait release unit packet.");
    EnterKzCriticalSection(&item->csJobState);
    if (eofFlow) {
      job->dwAPEndPage = item->dwEOFPageCount;
      DbgPrintf(1, "  In EOF flow ending page (%d)", int(item->dwEOFPageCount));
    } else {
      job->dwAPEndPage = item->dwPageCount;
    }
    LeaveKzCriticalSection(&item->csJobState);
    PIPEPACKET_HEADER h{};
    const bool gotRelease = PacketsToReleaseUnit(item, job->pPipeFrontRead, cancel, false, duplexPages && !separate,
                                                 "", &h, &result);
    // Modes 6 and 7: when the job ends with this page the rear read pipe is
    // emptied, so that the device read thread never waits on it.
    if (separate) {
      const uint32_t ended = job->blEOFDuplexMode ? item->dwEOFPageCount : item->dwPageCount;
      const bool tillMax = a.JobPages != 0 && ended >= a.JobPages;
      if (cancel) DbgPrintf(1, "  Cancel in (front) Page.");
      if (item->dwStatusLong) DbgPrintf(1, "  Error in (front) Page.");
      if (tillMax) DbgPrintf(1, "  Till max scan count (%i) in (front) Page.", int(a.JobPages));
      const uint32_t style = item->pScanner->GetDuplexMultiFeedStyle();
      const bool forward = gotRelease && h.lStatusLong == KZ_MULTIFEED && (style == 1 || style == 2);
      if (forward) {
        DbgPrintf(1, "  EOF duplex mode + forward multi-feed to rear, don't clear rear pipe.");
      } else if (cancel || item->dwStatusLong || (gotRelease && h.lStatusLong) || tillMax) {
        DbgPrintf(1, "  EOF/VX614 duplex mode clear rear pipe data to prevent dead lock.");
        PIPEPACKET_HEADER rear{};
        bool ignored = true;
        PacketsToReleaseUnit(item, job->pPipeRearRead, cancel, true, false, " (Rear)", &rear, &ignored);
        rearDrained = true;
      }
    }
    if (gotRelease) {
      if (h.lStatusLong) {
        item->dwStatusLong = h.lStatusLong;
        DbgPrintf(1, "  EndPage release unit packet get status %d.", int(h.lStatusLong));
        result = false;
      }
      if (h.lMessageStatusLong) {
        item->dwMessageLong = h.lMessageStatusLong;
        DbgPrintf(1, "  EndPage release unit packet get message %d.", int(h.lMessageStatusLong));
      }
      job->blThreadsStarted = h.blJobFinished ? 0 : 1;
      // Modes 6 and 7 send a release unit per side: the rear side's still
      // comes.
      if (separate && !cancel && result && item->dwStatusLong == 0) job->blThreadsStarted = 1;
      if (item->dwMessageLong == KZ_MULTIFEED) {
        DbgPrintf(1, "  simplex multi-feed (message)");
        item->blReportRearStatus = 1;
      }
      // A multi-feed of a duplex sheet goes on to its rear page by the
      // model's style; the front page's status becomes a message.
      if (duplexPages && !cancel && ForwardMultiFeed(item, separate)) result = item->dwStatusLong == 0;
      if (duplexPages && !rearDrained && !cancel && item->dwStatusLong == 0) {
        // The rear side of this sheet follows as the next page.
        item->blRearPageNext = 1;
        job->byMediaStatusNext = h.bADFStatus;
      } else {
        SetMediaStatus(item, h.bADFStatus);
      }
    } else {
      // The device read thread ended without a release unit (the job is
      // being torn down): the job is over.
      job->blThreadsStarted = 0;
      if (item->dwStatusLong == 0 && cancel) item->dwStatusLong = KZ_READ_ABORT;
      if (item->dwStatusLong) result = false;
      if (item->dwMessageLong == KZ_MULTIFEED) {
        DbgPrintf(1, "  simplex multi-feed (message)");
        item->blReportRearStatus = 1;
      }
    }
  }
  // A status the read path met before the release unit (the device read
  // thread's failure path reports it in an error packet only) fails the
  // page as well; so does a worker's failure that stopped the device.
  if (const int32_t failure = job->lWorkerFailure.load()) item->dwStatusLong = failure;
  if (item->dwStatusLong != 0) result = false;
  item->blEOF = job->blIOEndOfFile ? 1 : 0;
  const uint32_t ended = item->blEOF ? item->dwEOFPageCount : item->dwPageCount;
  if (item->blRearPageNext && item->dwStatusLong == 0) {
    // The job goes on for the sheet's rear page.
  } else if (!(item->byMediaStatus & 1) || cancel || item->dwStatusLong != 0 || !job->blThreadsStarted) {
    item->blJobRunning = 0;
  }
  if ((a.JobPages != 0 && ended >= a.JobPages) || (d.JobPages != 0 && ended >= d.JobPages)) item->blJobRunning = 0;
  DbgPrintf(1, "<=EndPage Ret=%d", result ? 1 : 0);
  return result;
}

namespace {

// The job's workers: the device read thread is told to stop, woken from a
// page-mode wait and from a full pipe, then joined; then the application
// read thread.
void JoinWorkers(CScannerManagerScannerItem *item, ScanJob *job) {
  if (IsValidKzThread(&job->thrIO.hThread)) {
    if (!IsIOThreadDone(item)) {
      EnterKzCriticalSection(&item->csJobState);
      job->blCancelFlag = 1;
      LeaveKzCriticalSection(&item->csJobState);
      PageModeRequestCancel(item);
      // Up to two seconds for it to see that; what it writes meanwhile is
      // dropped (no reader is left).
      const bool reader = IsValidKzThread(&job->thrAPRead.hThread);
      for (int i = 0; i < 1000 && !IsIOThreadDone(item); ++i) {
        // The end of the chain: the image-processing thread reads the IO pipe.
        for (CExtPipe *pipe : {job->pPipeFrontRead, job->pPipeRearRead})
          if (!reader && pipe && pipe->GetDataSize() > 0) pipe->Read(uint32_t(pipe->GetDataSize()), nullptr);
        SleepMs(2);
      }
      if (!IsIOThreadDone(item))
        for (CExtPipe *p : job->ppPipeList)
          if (p) p->Abort();
    }
    WaitKzThread(&job->thrIO.hThread);
    DestroyKzThread(&job->thrIO.hThread);
  }
  job->blIODone = true;
  // Then the workers behind it, in the chain's order; one still waiting on
  // a pipe (its input has no more writer) is released.
  const auto join = [job](KzThreadPair &thread, std::atomic<bool> &done) {
    if (IsValidKzThread(&thread.hThread)) {
      if (!done)
        for (CExtPipe *p : job->ppPipeList)
          if (p) p->Abort();
      WaitKzThread(&thread.hThread);
      DestroyKzThread(&thread.hThread);
    }
    done = true;
  };
  join(job->thrDeIRUV, job->blIRUVDone);
  join(job->thrDeDuplex, job->blDDDone);
  join(job->thrJpegDecode, job->blJDDone);
  join(job->thrJpegEncode, job->blJEDone);
  join(job->thrImageProcess, job->blIPDone);
  if (IsValidKzThread(&job->thrAPRead.hThread)) {
    for (CExtPipe *p : job->ppPipeList)
      if (p) p->Abort();
    WaitKzThread(&job->thrAPRead.hThread);
    DestroyKzThread(&job->thrAPRead.hThread);
  }
}

}  // namespace

bool EndJob(CScannerManagerScannerItem *item) {
  DbgPrintf(1, "=>EndJob()");
  bool result = true;
  ScanJob *job = Job(item);
  if (job) JoinWorkers(item, job);
  // A continuous scan ends with its final status.
  if (job && job->blContinuousScan && item->dwStatusLong != 0) result = false;
  item->blRearPageNext = 0;
  item->dwPageCount = 0;
  item->dwEOFPageCount = 0;
  item->blAPBlockSizeLocked = 0;
  item->blJobRunning = 0;
  if (job && job->blUnitReserved) item->pIoObject->ReleaseUnit(2);
  if (job && job->blLockTaken) item->pIoObject->IoLockEnd();
  // The job's pipes, buffers and pipelines go with it.
  FreeJob(item);
  item->pIoObject->FinishReadImage();
  DbgPrintf(1, "<=EndJob() ret=%d", result ? 1 : 0);
  return result;
}

// ---- application read thread ---------------------------------------------------------

bool StartAPReadThread(CScannerManagerScannerItem *item) {
  ScanJob *job = Job(item);
  if (!job) return false;
  job->blAPReadStop = false;
  if (!CreateKzThread(&job->thrAPRead.hThread, APReadThread, item, nullptr)) {
    job->thrAPRead.hThread = 0;
    return false;
  }
  return true;
}

void StopAPReadThread(CScannerManagerScannerItem *item) {
  ScanJob *job = Job(item);
  if (!job) return;
  job->blAPReadStop = true;
  if (IsValidKzThread(&job->thrAPRead.hThread)) {
    WaitKzThread(&job->thrAPRead.hThread);
    DestroyKzThread(&job->thrAPRead.hThread);
  }
}

}  // namespace kz
