#include "APReadThread.h"

#include <string.h>

#include "device/KzStatus.h"
#include "engine/APReadJfif.h"
#include "engine/CExtPipe.h"
#include "engine/DeIRUVThread.h"
#include "engine/PipePacket.h"
#include "engine/ScanJobState.h"
#include "log/DbgPrint.h"
#include "models/CScanner.h"
#include "models/CScannerManagerScannerItem.h"
#include "platform/KzPlatform.h"

namespace kz {

namespace {

bool IsAdf(uint32_t method) { return method == 1 || method == 4 || method == 5; }

// Kind bit of the page information for the application's mode and depth.
uint32_t KindBit(uint32_t mode, uint32_t bits) {
  switch (KZ_SCANMODE_KIND(mode)) {
    case 0:
    case 3: return PIPEIMAGE_LINEART;
    case 1: return PIPEIMAGE_HALFTONE;
    case 2: return bits == 4 ? PIPEIMAGE_GRAY4 : bits == 16 ? PIPEIMAGE_GRAY16 : PIPEIMAGE_GRAY8;
    case 4: return bits == 8 ? PIPEIMAGE_COLOR8 : bits == 32 ? PIPEIMAGE_COLOR32 : bits == 48 ? PIPEIMAGE_COLOR48 : PIPEIMAGE_COLOR24;
    case 5: return PIPEIMAGE_ERROR_DIFFUSION;
    case 6: return PIPEIMAGE_INFRARED;
    case 7: return PIPEIMAGE_ULTRAVIOLET;
    default: return 0;
  }
}

// The application's parameter of the page being read: an IR and UV scan
// delivers normal, IR and UV pages of their own forms.
SCANPARAMETER_UNION PageParameter(CScannerManagerScannerItem *item) {
  SCANPARAMETER_UNION a;
  item->pScanner->GetAPScanParameter(&a);
  const ScanJob *job = Job(item);
  return job && job->blIRUVScan ? IrUvPageParameter(a, item->dwPageCount) : a;
}

void LogHeader(const PIPEPACKET_HEADER &h) {
  DbgPrintf(3, "(Front) Get Packet type=%d", int(h.dwPacketType));
  DbgPrintf(3, "(Front) Get Packet dwSize=%d", int(h.dwSize));
  DbgPrintf(3, "(Front) Get Packet bADFStatus=%d", int(h.bADFStatus));
  DbgPrintf(3, "(Front) Get Packet lStatusLong=%d", int(h.lStatusLong));
  DbgPrintf(3, "(Front) Get Packet lMessageStatusLong=%d", int(h.lMessageStatusLong));
}

}  // namespace

void EOPPaddingForMode(uint32_t scanMode, uint8_t bits, uint8_t *buffer, uint32_t size, const uint8_t *colour) {
  const uint32_t kind = KZ_SCANMODE_KIND(scanMode);
  if (kind == 2 && bits == 16) {
    // 16-bit samples carry the colour scaled to the 16-bit range.
    const uint16_t v = uint16_t(colour[0] * 257u);
    for (uint32_t i = 0; i + 2 <= size; i += 2) memcpy(buffer + i, &v, 2);
  } else if (kind == 4 && bits == 24) {
    for (uint32_t i = 0; i + 3 <= size; i += 3) {
      buffer[i] = colour[0];
      buffer[i + 1] = colour[1];
      buffer[i + 2] = colour[2];
    }
  } else if (kind == 4 && bits == 48) {
    const uint16_t v[3] = {uint16_t(colour[0] * 257u), uint16_t(colour[1] * 257u), uint16_t(colour[2] * 257u)};
    for (uint32_t i = 0; i + 6 <= size; i += 6) memcpy(buffer + i, v, 6);
  } else {
    memset(buffer, colour[0], size);
  }
}

void EOPPadding(CScannerManagerScannerItem *item, uint8_t *buffer, uint32_t size, const uint8_t *colour) {
  const SCANPARAMETER_UNION a = PageParameter(item);
  EOPPaddingForMode(a.ScanMode, a.BitsPerPixel, buffer, size, colour);
}

void ReadScanWithdrawBuffer(CScannerManagerScannerItem *item) {
  ScanJob *job = Job(item);
  DbgPrintf(3, "=>ReadScanWithdrawBuffer");
  if (job->dwPacketRemain > 0 && job->pReadPipeFront) {
    DbgPrintf(3, "Skip pipe : Front=%d Rear=%d Size=%d", 1, 0, int(job->dwPacketRemain));
    job->pReadPipeFront->Read(job->dwPacketRemain, nullptr);
  }
  job->dwPacketRemain = 0;
  DbgPrintf(3, "<=ReadScanWithdrawBuffer");
}

unsigned GetImageToBufferPageScan(CScannerManagerScannerItem *item) {
  ScanJob *job = Job(item);
  DbgPrintf(3, "=>GetImageToBufferPageScan");
  job->dwPrevPacketType = job->dwLastPacketType;
  unsigned ret = 1;
  if (job->dwReadStage == 1) {
    job->dwPacketRemain = 0;
    job->dwPrevPacketType = 0;
    job->dwLastPacketType = PIPEPACKET_EOP;
    job->blEOPPadding = 1;
    job->dwReadStage = 0;
    DbgPrintf(3, "<=GetImageToBufferPageScan Ret=%d", 1);
    return 1;
  }
  const bool separateSides = job->blEOFDuplexMode || job->blVX614DuplexMode;
  if (job->dwReadStage == 4 && separateSides) {
    // Rear side of modes 6 and 7: the rear read pipe has the side's own
    // packets, read like the front's.
    job->pReadPipeFront = job->pPipeRearRead;
    job->pReadPipeRear = nullptr;
    job->dwFrontPageBytes = 0;
    job->dwReadStage = 0;
  }
  if (job->dwReadStage == 4) {
    // Rear side: the rear read pipe holds the rear bytes paired with the
    // front page's data, as many as the front page had.
    job->pReadPipeFront = job->pPipeRearRead;
    job->pReadPipeRear = nullptr;
    job->dwPacketRemain = job->pReadPipeFront ? job->dwFrontPageBytes : 0;
    job->dwFrontPageBytes = 0;
    job->dwLastPacketType = PIPEPACKET_DATA;
    job->dwReadStage = 5;
    DbgPrintf(3, "<=GetImageToBufferPageScan Ret=%d", 1);
    return 1;
  }
  if (job->dwReadStage == 5) {
    // The rear side has ended: the same as an end marker after data.
    job->dwPacketRemain = 0;
    job->dwPrevPacketType = PIPEPACKET_DATA;
    job->dwLastPacketType = PIPEPACKET_EOP;
    job->dwReadStage = 1;
    DbgPrintf(3, "<=GetImageToBufferPageScan Ret=%d", 1);
    return 1;
  }
  CExtPipe *pipe = job->pReadPipeFront;
  const bool wait = item->dwAPBlockSize != 0 || job->blReadInternalEntered;
  job->blReadInternalEntered = 0;
  PIPEPACKET_HEADER h;
  if (!wait) pipe->blNoWait = 1;
  bool ok = pipe->Read(sizeof(h), &h);
  pipe->blNoWait = 0;
  if (!ok) {
    if (pipe->IsAborted()) {
      item->dwStatusLong = KZ_READ_ABORT;
    } else {
      job->blNotEnoughData = 1;
    }
    DbgPrintf(3, "<=GetImageToBufferPageScan Ret=%d", 0);
    return 0;
  }
  LogHeader(h);
  job->dwLastPacketSize = h.dwSize;
  if (h.lMessageStatusLong) {
    job->blHaveMessage = 1;
    job->dwPendingMessage = uint32_t(h.lMessageStatusLong);
  }
  if (h.dwPacketType == PIPEPACKET_PAGE_INFO) {
    PIPEPAGEINFO pi;
    memset(&pi, 0, sizeof(pi));
    const uint32_t n = h.dwSize < sizeof(pi) ? h.dwSize : uint32_t(sizeof(pi));
    pipe->Read(n, &pi);
    if (h.dwSize > n) pipe->Read(h.dwSize - n, nullptr);
    SetItemImageInfo(item, pi.dwImageWidth, pi.dwImageHeight, pi.dwImageSize, pi.dwImageBytesPerLine,
                     pi.dwImageScanMode, pi.wImageJPEGDRI);
    memcpy(item->byDQT_Y, pi.bLuminanceTable, sizeof(item->byDQT_Y));
    memcpy(item->byDQT_C, pi.bChrominanceTable, sizeof(item->byDQT_C));
    job->dwPacketRemain = 0;
    job->byReadMediaStatus = h.bADFStatus;
    job->dwLastPacketType = job->dwPrevPacketType;
  } else if (h.dwPacketType == PIPEPACKET_RELEASE_UNIT) {
    // The end of the sheet belongs to the page end: keep it for EndPage.
    HoldReleaseUnit(item, h);
    job->dwLastPacketType = PIPEPACKET_EOP;
    job->dwReadStage = 1;
    job->byReadMediaStatus = h.bADFStatus;
  } else if (h.dwPacketType == PIPEPACKET_MICR) {
    if (h.dwSize) pipe->Read(h.dwSize, nullptr);
    job->dwPacketRemain = 0;
  } else {
    job->dwLastPacketType = h.dwPacketType;
    job->dwPacketRemain = h.dwSize;
    job->byReadMediaStatus = h.bADFStatus;
    if (h.dwPacketType == PIPEPACKET_DATA && job->blDuplexScan && !job->blContinuousDuplex && !separateSides)
      job->dwFrontPageBytes += h.dwSize;
    if (IsPipeEndMarker(h)) {
      job->dwReadStage = 1;
      pipe->DecreasePageCount();
    }
  }
  if (h.lStatusLong) {
    item->dwStatusLong = h.lStatusLong;
    ret = 0;
  }
  DbgPrintf(3, "<=GetImageToBufferPageScan Ret=%d", int(ret));
  return ret;
}

// A continuous scan: the device pages run on as one image. Data packets
// are delivered, page information is kept, an end marker counts the device
// page; the release unit ends the stream (the marker before it already
// followed the page information, so it sets no end of its own).
unsigned GetImageToBufferContinuousScan(CScannerManagerScannerItem *item) {
  ScanJob *job = Job(item);
  DbgPrintf(3, "=>GetImageToBufferContinuousScan");
  job->dwPrevPacketType = job->dwLastPacketType;
  job->blEOPPadding = 0;
  if (job->blContinuousEnded) {
    job->dwPacketRemain = 0;
    job->dwLastPacketType = PIPEPACKET_EOS;
    DbgPrintf(3, "<=GetImageToBufferContinuousScan Ret=%d", 1);
    return 1;
  }
  CExtPipe *pipe = job->pReadPipeFront;
  PIPEPACKET_HEADER h;
  if (!pipe || !pipe->Read(sizeof(h), &h)) {
    item->dwStatusLong = KZ_READ_ABORT;
    DbgPrintf(3, "<=GetImageToBufferContinuousScan Ret=%d", 0);
    return 0;
  }
  LogHeader(h);
  job->dwLastPacketSize = h.dwSize;
  job->dwPacketRemain = 0;
  job->byReadMediaStatus = h.bADFStatus;
  if (h.lMessageStatusLong) {
    job->blHaveMessage = 1;
    job->dwPendingMessage = uint32_t(h.lMessageStatusLong);
  }
  switch (h.dwPacketType) {
    case PIPEPACKET_DATA:
      job->dwLastPacketType = PIPEPACKET_DATA;
      job->dwPacketRemain = h.dwSize;
      break;
    case PIPEPACKET_PAGE_INFO: {
      PIPEPAGEINFO pi;
      memset(&pi, 0, sizeof(pi));
      const uint32_t n = h.dwSize < sizeof(pi) ? h.dwSize : uint32_t(sizeof(pi));
      pipe->Read(n, &pi);
      if (h.dwSize > n) pipe->Read(h.dwSize - n, nullptr);
      SetItemImageInfo(item, pi.dwImageWidth, pi.dwImageHeight, pi.dwImageSize, pi.dwImageBytesPerLine,
                       pi.dwImageScanMode, pi.wImageJPEGDRI);
      job->dwLastPacketType = PIPEPACKET_PAGE_INFO;
      break;
    }
    case PIPEPACKET_EOP:
    case PIPEPACKET_EOS:
    case PIPEPACKET_EOF:
      if (h.dwSize) pipe->Read(h.dwSize, nullptr);
      SetMediaStatus(item, h.bADFStatus);
      pipe->DecreasePageCount();
      job->dwLastPacketType = h.dwPacketType;
      break;
    case PIPEPACKET_MICR:
      if (h.dwSize >= sizeof(item->MicrRecord) + sizeof(item->MicrText)) {
        pipe->Read(sizeof(item->MicrRecord), item->MicrRecord);
        pipe->Read(sizeof(item->MicrText), item->MicrText);
        if (h.dwSize > 104) pipe->Read(h.dwSize - 104, nullptr);
        DbgPrintf(1, "AP get micr data ");
      } else if (h.dwSize) {
        pipe->Read(h.dwSize, nullptr);
      }
      break;
    case PIPEPACKET_RELEASE_UNIT:
      // The page end and the job end take it.
      HoldReleaseUnit(item, h);
      job->blContinuousEnded = 1;
      job->dwLastPacketType = PIPEPACKET_EOS;
      break;
    default:
      DbgPrintf(1, "  [Error] Continous image to %d Packet Type", int(h.dwPacketType));
      if (h.dwSize) pipe->Read(h.dwSize, nullptr);
      break;
  }
  unsigned ret = 1;
  if (h.lStatusLong) {
    item->dwStatusLong = h.lStatusLong;
    ret = 0;
  }
  DbgPrintf(3, "<=GetImageToBufferContinuousScan Ret=%d", int(ret));
  return ret;
}

// The rear page of a continuous duplex scan: the rear bytes paired with
// what the front page before it delivered, from the rear read pipe; the
// rear stream ends where the front one did.
static unsigned ReadContinuousRearPage(CScannerManagerScannerItem *item, READSCAN_PARAM *param) {
  ScanJob *job = Job(item);
  if (item->dwStatusLong != 0) return 0;
  const uint32_t size = param->dwBufferSize;
  const uint32_t n = size < job->dwFrontPageBytes ? size : job->dwFrontPageBytes;
  DbgPrintf(3, "ReadScanInternal : Copy from rear pipe to AP buffer size = %d", int(n));
  if (n && (!job->pPipeRearRead || !job->pPipeRearRead->Read(n, param->pBuffer))) {
    item->dwStatusLong = KZ_READ_ABORT;
    return 0;
  }
  job->dwFrontPageBytes -= n;
  param->dwEffectiveSize = n;
  if (n < size) {
    memset(param->pBuffer + n, 0, size - n);
    if (job->blContinuousEnded) param->blEOS = 1;
  }
  return 1;
}

unsigned ReadScanInternal(CScannerManagerScannerItem *item, READSCAN_PARAM *param) {
  ScanJob *job = Job(item);
  DbgPrintf(3, "=> ReadScanInternal");
  DbgPrintf(3, "ReadScanInternal: ->dwBufferSize=%d", int(param->dwBufferSize));
  const SCANPARAMETER_UNION a = PageParameter(item);
  param->dwEffectiveSize = 0;
  param->blEOP = param->blEOF = param->blEOS = 0;
  param->lStatusLong = param->lMessageLong = 0;
  job->blReadInternalEntered = 1;
  if (job->blContinuousDuplex && item->blRearPageNext) return ReadContinuousRearPage(item, param);
  uint8_t *buf = param->pBuffer;
  const uint32_t size = param->dwBufferSize;
  bool zeroFill = false;
  if (IsAdf(a.ScanMethod) && !(job->byReadMediaStatus & 1)) {
    DbgPrintf(3, "ReadScanInternal : Do useless data padding to AP buffer size = %d", int(size));
    memset(buf, 0, size);
    zeroFill = true;
  }
  if (item->dwStatusLong != 0) return 0;
  if (size == 0) return 1;
  uint32_t filled = 0;
  unsigned ret = 1;
  while (filled < size) {
    if (job->blEOPPadding) {
      DbgPrintf(3, "ReadScanInternal : EOP padding to AP buffer size = %d", int(size - filled));
      EOPPaddingForMode(a.ScanMode, a.BitsPerPixel, buf + filled, size - filled,
                        item->blRearPageNext ? item->byPaddingColorRear : item->byPaddingColorFront);
      filled = size;
      break;
    }
    if (zeroFill) {
      memset(buf + filled, 0, size - filled);
      filled = size;
      break;
    }
    if (job->dwPacketRemain > 0) {
      const uint32_t n = size - filled < job->dwPacketRemain ? size - filled : job->dwPacketRemain;
      DbgPrintf(3, "ReadScanInternal : Copy from pipe to AP buffer size = %d", int(n));
      if (!job->pReadPipeFront->Read(n, buf + filled)) {
        item->dwStatusLong = KZ_READ_ABORT;
        ret = 0;
        break;
      }
      filled += n;
      param->dwEffectiveSize += n;
      job->dwPacketRemain -= n;
      // A continuous duplex scan's rear page takes as many paired bytes.
      if (job->blContinuousDuplex) job->dwFrontPageBytes += n;
      continue;
    }
    DbgPrintf(3, "=>GetImageToBuffer");
    const unsigned r = job->blContinuousScan ? GetImageToBufferContinuousScan(item) : GetImageToBufferPageScan(item);
    DbgPrintf(3, "<=GetImageToBuffer Ret=%d", int(r));
    if (job->blContinuousScan) {
      // One image: only the end of the stream ends it.
      if (job->blContinuousEnded) {
        param->blEOS = 1;
        zeroFill = true;
      }
    } else if (job->dwPrevPacketType == PIPEPACKET_DATA &&
        (job->dwLastPacketType == PIPEPACKET_EOP || job->dwLastPacketType == PIPEPACKET_EOF ||
         job->dwLastPacketType == PIPEPACKET_EOS) &&
        job->dwReadStage == 1) {
      if (job->dwLastPacketType == PIPEPACKET_EOP) param->blEOP = 1;
      if (job->dwLastPacketType == PIPEPACKET_EOF) param->blEOF = 1;
      if (job->dwLastPacketType == PIPEPACKET_EOS) param->blEOS = 1;
      if (!job->blContinuousScan && !item->blNoEOPPadding)
        job->blEOPPadding = 1;
      else
        zeroFill = true;
    }
    if (!r) {
      if (job->blNotEnoughData) {
        DbgPrintf(3, "Not enought data!!");
        job->blNotEnoughData = 0;
      } else {
        ret = 0;
      }
      break;
    }
  }
  if (filled < size) {
    DbgPrintf(3, "ReadScanInternal : Do useless data padding to AP buffer size = %d", int(size - filled));
    memset(buf + filled, 0, size - filled);
  }
  if (job->blHaveMessage) {
    DbgPrintf(3, "ReadScanInternal : Have Message = %d", int(int32_t(job->dwPendingMessage)));
    item->dwMessageLong = int32_t(job->dwPendingMessage);
    param->lMessageLong = int32_t(job->dwPendingMessage);
    job->blHaveMessage = 0;
    ret = 0;
  }
  DbgPrintf(3, "ReadScanInternal : ->dwEffectiveSize = %d", int(param->dwEffectiveSize));
  DbgPrintf(3, "<= ReadScanInternal ret=%d", int(ret));
  return ret;
}

void AnalyzeStatusToList(int64_t status, int64_t message, uint32_t eop, uint32_t eof, uint32_t eos, STATUSLIST *list) {
  memset(list, 0, sizeof(*list));
  list->Version = 200;
  list->Size = sizeof(STATUSLIST);
  unsigned n = 0;
  int64_t parts[6];
  if (status != 0) {
    if (status > -60000) {
      list->Codes[n++] = status;
    } else {
      unsigned k = KzExpandStatus(status, parts, 6);
      if (k == 1 && parts[0] == status) k = 0;  // a combined code the table lacks
      for (unsigned i = 0; i < k && n < 10; ++i) list->Codes[n++] = parts[i];
    }
  }
  if (n <= 5 && message != 0) {
    if (message > -60000) {
      list->Codes[n++] = message;
    } else {
      unsigned k = KzExpandStatus(message, parts, 6);
      if (!(k == 1 && parts[0] == message)) {
        unsigned at = n < 6 - k ? n : 6 - k;
        for (unsigned i = 0; i < k; ++i) list->Codes[at + i] = parts[i];
        n = at + k;
      }
    }
  }
  if (n <= 5 && eos) list->Codes[n++] = KZ_END_OF_SCAN;
  if (n <= 5 && eof) list->Codes[n++] = KZ_END_OF_FILE;
  if (n <= 5 && eop) list->Codes[n++] = KZ_END_OF_PAGE;
}

int64_t AnalyzeKZJFIFWriterErr(int64_t code) {
  switch (code) {
    case -8: return int64_t(KZ_PARAMETER_ERROR);
    case -7: return int64_t(KZ_UNKNOWN_ERROR);
    case -6: return int64_t(KZ_NO_MEMORY);
    case -5: return int64_t(KZ_NO_MEMORY);
    case -4: return int64_t(KZ_UNKNOWN_ERROR);
    case -3: return int64_t(KZ_PARAMETER_ERROR);
    case -2: return int64_t(KZ_UNKNOWN_ERROR);
    case -1: return int64_t(KZ_PARAMETER_ERROR);
    default: return 0;
  }
}

void PaddingLines(uint8_t *buffer, uint32_t size, BGPADDINGTYPE kind, const KZ_InquiryData_UNION *inquiry,
                  uint32_t scanMode) {
  const size_t at = 103 + 3 * (kind > 2 ? 0u : unsigned(kind));
  const uint8_t r = inquiry->U8(at), g = inquiry->U8(at + 1), b = inquiry->U8(at + 2);
  const uint32_t mode = scanMode & 0xFFFFFFu;
  if (mode == 2) {
    memset(buffer, (r + g + b) / 3, size);
  } else if (mode == 4) {
    for (uint32_t i = 0; i + 3 <= size; i += 3) {
      buffer[i] = r;
      buffer[i + 1] = g;
      buffer[i + 2] = b;
    }
  }
}

bool CallApplication(CScannerManagerScannerItem *item, uint8_t *data, uint32_t size, int64_t lines, int64_t pixels,
                     int64_t status, int64_t message, uint32_t eop, uint32_t eof, uint32_t eos, bool dump) {
  ScanJob *job = Job(item);
  AnalyzeStatusToList(status, message, eop, eof, eos, &job->StatusList);
  if (dump && gdwDebugLevel >= 3 && data && size && size != 0xFFFFFFFFu)
    AppendDebugRawFile(job->szRawFileFront, data, size);
  DbgPrintf(2, " *** CallBack --> dwReceivedSize=%d, lReceivedLines=%ld, lReceivedPixels=%ld", int(size),
            long(lines), long(pixels));
  DbgPrintf(2, " *** CallBack --> lStatus=%d, lMessage=%ld, blEOP=%d, blEOF=%d, blEOS=%d", int(status),
            long(message), int(eop), int(eof), int(eos));
  SetCallbackThread(item, GetCurrentKzThreadId());
  SetInScanCallback(true);
  int32_t r = item->pCallback(item->dwCallbackContext, item->pdwDeviceHandle, data, size, lines, pixels,
                              &job->StatusList);
  SetInScanCallback(false);
  SetCallbackThread(item, 0);
  DbgPrintf(2, " *** AP return --> lAPRet=%ld", long(r));
  if (r == 2) {
    if (!eop) job->blAPPageCancelled = true;
    DoCancel(item);
  }
  return r == 0;
}

namespace {

class PageDelivery {
 public:
  explicit PageDelivery(CScannerManagerScannerItem *item) : item_(item), job_(Job(item)) {}
  void Run();

 private:
  // A coded page's counts at its end: the page information's, the height
  // capped at LineNum (LineNum itself for a fixed length no stage
  // resizes); the image information keeps them with the bytes delivered.
  void CodedPageCounts(const SCANPARAMETER_UNION &a, uint64_t bytes, int64_t *lines, int64_t *pixels) {
    EnterKzCriticalSection(&item_->csJobState);
    const uint32_t width = item_->ImageInfo[KZ_IMAGEINFO_WIDTH];
    uint32_t height = item_->ImageInfo[KZ_IMAGEINFO_HEIGHT];
    const uint32_t kind = item_->ImageInfo[KZ_IMAGEINFO_KIND], dri = item_->ImageInfo[KZ_IMAGEINFO_JPEG_DRI];
    LeaveKzCriticalSection(&item_->csJobState);
    if (a.LineNum != KZ_LINENUM_OPEN_LENGTH && height > a.LineNum) height = a.LineNum;
    if ((a.CtrlMode & KZ_CTRLMODE_FIXED_LENGTH) && !item_->pScanner->blHWImageDeform &&
        a.LineNum != KZ_LINENUM_OPEN_LENGTH)
      height = a.LineNum;
    *lines = height;
    *pixels = width ? width : a.PixelNum;
    // The device turned the side a quarter round without resizing it.
    if (item_->pScanner->blHWImageDeform) {
      HWIMAGEPROCPARAMETER_UNION hw;
      item_->pScanner->GetAPHWImageProcParm(&hw, item_->blRearPageNext ? 1 : 0);
      if ((hw.Rotate == 1 || hw.Rotate == 3) && hw.ImageWidthResize == 0 && hw.ImageHeightResize == 0) {
        *lines = a.PixelNum;
        *pixels = a.LineNum;
        height = a.PixelNum;
      }
    }
    SetItemImageInfo(item_, uint32_t(*pixels), height, uint32_t(bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : bytes),
                     a.BytesPerLine, kind, dri);
  }

  // false: stop the thread
  bool Deliver(uint8_t *data, uint32_t size, int64_t lines, int64_t pixels, int64_t status, int64_t message,
               uint32_t eop, uint32_t eof, uint32_t eos);
  CScannerManagerScannerItem *item_;
  ScanJob *job_;
};

bool PageDelivery::Deliver(uint8_t *data, uint32_t size, int64_t lines, int64_t pixels, int64_t status,
                           int64_t message, uint32_t eop, uint32_t eof, uint32_t eos) {
  return CallApplication(item_, data, size, lines, pixels, status, message, eop, eof, eos);
}

void PageDelivery::Run() {
  const SCANPARAMETER_UNION a = PageParameter(item_);
  const uint32_t bpl = a.BytesPerLine;
  const bool fixed = !item_->blNoEOPPadding;
  const bool wholePage = item_->dwAPBlockSize == 0;
  const uint64_t capacity = ApBufferCapacity(item_);
  uint64_t pageBytes = uint64_t(a.LineNum) * bpl;
  uint64_t linesDone = 0;
  if (item_->dwAPPendingLines) {
    const uint64_t sent = job_->dwAPSentLines;
    if (sent > a.LineNum) {
      DbgPrintf(1, " *** EOF Wrong remain lines, EOF offset line = %d", int(sent));
      if (!Deliver(nullptr, 0xFFFFFFFFu, -1, -1, KZ_UNKNOWN_ERROR, 0, 0, 0, 0)) return;
      pageBytes = 0;
    } else {
      pageBytes = (a.LineNum - sent) * bpl;
    }
    if (pageBytes == 0) {
      SetItemImageInfo(item_, a.PixelNum, 0, 0, bpl, KindBit(a.ScanMode, a.BitsPerPixel), 0);
      item_->dwAPPendingLines = job_->dwAPSentLines = job_->dwAPLineIndex = 0;
      DbgPrintf(1, " *** EOF remain lines = 0, set EOP!");
      Deliver(nullptr, 0, 0, a.PixelNum, 0, 0, 1, 0, 0);
      return;
    }
    linesDone = sent;
  }
  // Lines of the page before this part: an end of file records what this
  // part delivered in all, whichever block carried the end.
  const uint64_t partStart = linesDone;
  const uint64_t block = wholePage ? pageBytes : item_->dwAPBlockSize;
  uint64_t delivered = 0;
  bool endSeen = false;
  uint8_t *buffer = job_->pAPBuffer;
  // YCC, JBIG and CCITT pages, and JPEG pages that go out as the device
  // sent them: their lines are known at the page's end.
  const uint32_t variant = KZ_SCANMODE_VARIANT(a.ScanMode);
  // So are the pages the device's own processing may resize.
  const bool coded = !fixed && ((variant >= 1 && variant <= 7) || (variant >= 11 && variant <= 13) ||
                                item_->pScanner->blHWImageDeform);
  bool firstBlock = true;
  while (!job_->blAPReadStop) {
    uint64_t want = block;
    if (fixed && want > pageBytes - delivered) want = pageBytes - delivered;
    if (want > capacity) want = capacity;
    if (want == 0) break;
    READSCAN_PARAM rs;
    memset(&rs, 0, sizeof(rs));
    rs.pBuffer = buffer;
    rs.dwBufferSize = uint32_t(want);
    const unsigned ok = ReadScanInternal(item_, &rs);
    int64_t status = 0, message = 0;
    if (!ok) {
      if (item_->dwStatusLong != 0)
        status = item_->dwStatusLong;
      else
        message = rs.lMessageLong;
    }
    if (status == KZ_READ_ABORT && job_->pReadPipeFront->IsAborted()) return;  // the job is being torn down
    // Only fill from a read path that pads: the device side of this page
    // has ended (an end marker that followed no data, as at the start of a
    // page that continues after an end of file). The page ends here instead
    // of asking for fill again and again.
    if (ok && !rs.blEOP && !rs.blEOF && !rs.blEOS && rs.dwEffectiveSize == 0 && job_->blEOPPadding) rs.blEOP = 1;
    const bool ended = rs.blEOP || rs.blEOF || rs.blEOS;
    endSeen = endSeen || ended;
    uint64_t size;
    if (fixed) {
      // The end of a continuous stream is not filled up to the page.
      const bool streamEnd = job_->blContinuousScan && rs.blEOS;
      if (wholePage || (rs.blEOF && !rs.blEOP) || streamEnd) {
        size = rs.dwEffectiveSize;
        if (ended && !rs.blEOF && !streamEnd && delivered + size < pageBytes && wholePage) {
          // Complete the page with the padding colour behind the image.
          uint64_t rest = pageBytes - delivered - size;
          if (size + rest > capacity) rest = capacity - size;
          DbgPrintf(2, "vvvvvvvvvvvvvvvvvvv Padding raw data...size = %d", int(rest));
          READSCAN_PARAM pad;
          memset(&pad, 0, sizeof(pad));
          pad.pBuffer = buffer + size;
          pad.dwBufferSize = uint32_t(rest);
          ReadScanInternal(item_, &pad);
          size += rest;
        }
      } else {
        size = want;  // fill counts as image
      }
    } else {
      size = rs.dwEffectiveSize;
      if (a.LineNum != KZ_LINENUM_OPEN_LENGTH && rs.blEOF && (linesDone + size / (bpl ? bpl : 1)) >= a.LineNum)
        rs.blEOP = 1;
      // In the end-of-file duplex mode an end of file closes the side.
      if (job_->blEOFDuplexMode && rs.blEOF) rs.blEOP = 1;
    }
    if (status != 0 && size > rs.dwEffectiveSize && !ended) size = rs.dwEffectiveSize;
    // The callback's lines: the whole lines the block's bytes hold, so that
    // lines x bytes per line never exceeds the bytes delivered. The page's
    // own count (the image information, the end-of-file continuation) is
    // of the lines completed so far.
    const uint64_t linesBefore = bpl ? delivered / bpl : 0;
    delivered += size;
    const uint64_t completed = bpl ? delivered / bpl - linesBefore : 0;
    int64_t lines = bpl ? int64_t(size / bpl) : -1;
    int64_t pixels = a.PixelNum;
    linesDone += completed;
    // A coded page's lines are known at its end only; an end of file ends it.
    bool pageDone = fixed ? delivered >= pageBytes : (rs.blEOP || rs.blEOS || (coded && rs.blEOF));
    // The end of a continuous scan's stream ends the page it is in.
    if (job_->blContinuousScan && rs.blEOS) pageDone = true;
    uint32_t eop = 0;
    bool continuation = false;
    if (coded) {
      lines = pixels = -1;
      if (pageDone) {
        eop = rs.blEOP || rs.blEOF ? 1 : 0;
        CodedPageCounts(a, delivered, &lines, &pixels);
        item_->dwAPPendingLines = job_->dwAPSentLines = job_->dwAPLineIndex = 0;
      }
      // The JBIG image header carries the page's height: the count the page
      // reports when the first block ends it, else the fixed page length.
      const bool knownLength = (a.CtrlMode & KZ_CTRLMODE_FIXED_LENGTH) && !item_->pScanner->blHWImageDeform &&
                               a.LineNum != KZ_LINENUM_OPEN_LENGTH;
      if (variant == 7 && firstBlock && size >= 12 && (pageDone || knownLength))
        PutBE32(buffer + 8, pageDone ? uint32_t(lines) : a.LineNum);
      firstBlock = false;
    } else if (pageDone) {
      eop = 1;
      SetItemImageInfo(item_, a.PixelNum, uint32_t(linesDone), uint32_t(linesDone * bpl), bpl,
                       KindBit(a.ScanMode, a.BitsPerPixel), 0);
      item_->dwAPPendingLines = job_->dwAPSentLines = job_->dwAPLineIndex = 0;
    } else if (rs.blEOF) {
      continuation = true;
      item_->dwAPPendingLines = 1;
      job_->dwAPSentLines += uint32_t(linesDone - partStart);
      job_->dwAPLineIndex = uint32_t(linesDone - partStart);
      SetItemImageInfo(item_, a.PixelNum, uint32_t(linesDone), uint32_t(linesDone * bpl), bpl,
                       KindBit(a.ScanMode, a.BitsPerPixel), 0);
    }
    if (size == 0 && !pageDone && !continuation && status == 0 && message == 0 && !ended) continue;
    if (!Deliver(size ? buffer : nullptr, uint32_t(size), lines, pixels, status, message, eop, rs.blEOF,
                 rs.blEOS)) {
      DbgPrintf(1, " AP call exit!!");
      return;
    }
    if (status != 0 || pageDone || continuation) break;
    if (!fixed && endSeen) break;
  }
  if (job_->blAPReadStop) DbgPrintf(1, " AP call exit!!");
}

}  // namespace

void *APReadThread(void *arg) {
  CScannerManagerScannerItem *item = static_cast<CScannerManagerScannerItem *>(arg);
  DbgNewThread(GetCurrentKzThreadId());
  DbgPrintf(1, " *** AP thread start!");
  if (!item->pCallback) {
    DbgPrintf(1, " *** CallBackFunc is NULL!");
  } else {
    try {
      if (IsJfifOutputPage(item))
        DeliverJfifPage(item);
      else
        PageDelivery(item).Run();
    } catch (...) {
      // Nothing leaves the thread; the device side of the job is cancelled
      // so that the scanner does not go on feeding.
      DbgPrintf(1, " *** AP thread failed: cancel the job");
      DoCancel(item);
    }
  }
  DbgPrintf(1, " *** AP thread end!");
  DbgDelThread(GetCurrentKzThreadId());
  return nullptr;
}

}  // namespace kz
