// The background raster: lines of the backing plate the device keeps after
// its calibration scan, read once per job before the first page, kept in
// the application's image form, handed out by GetBackgroundRaster and used
// for the fill values of a page's end.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "CScanner.h"
#include "ClassicEngine.h"
#include "IoObject.h"
#include "dbg.h"
#include "engine/CImageProcess.h"

namespace classic {

extern "C" {
uint8_t *pBackgroundFront;
uint8_t *pBackgroundRear;
uint32_t dwBackgroundSizeOneSide;
uint32_t dwBackgroundPixels;
int32_t dwBackgroundResolution = -1, dwBackgroundMode = -1, dwBackgroundMethod = -1, dwBackgroundLines = -1;
uint8_t blBackgroundHaveError;
}

namespace {

constexpr uint8_t DT_BACKGROUND = 0x9B;
constexpr uint8_t kGammaSample = 220;
// The scan options a plate scan keeps of the page's.
constexpr uint16_t kPlateExtScanParamMask = 0x9638;

// Sides of dwBackgroundSizeOneSide bytes the raster holds (the read form
// captures the front side only).
unsigned gRasterSides = 0;

void FreeRaster() {
  free(pBackgroundFront);
  pBackgroundFront = pBackgroundRear = nullptr;
  gRasterSides = 0;
}

}  // namespace

void SignalBackgroundComplete() {
  LockKzMutex(&mutexBackgroundVars);
  blIsBackgroundComplete = 1;
  if (blAPWaitingBackground) {
    blAPWaitingBackground = 0;
    BroadcastKzCondition(&condBackgroundComplete);
  }
  UnlockKzMutex(&mutexBackgroundVars);
}

namespace {

// How the two sides of a capture arrive: one side, two transfers of R
// bytes (front then rear), or one transfer of 2R bytes in alternate blocks.
struct BackgroundPlan {
  bool twoSides = false;
  bool interleaved = false;
  uint64_t block = 0;  // bytes of one interleave block
};

// The read form asks the model with the colour form of a JPEG mode on
// models that keep their background uncompressed; the scanned form asks
// with the parameter itself.
BackgroundPlan PlanBackground(const tagScanParameter &n, uint64_t deviceLine, uint64_t sideBytes, bool scanned) {
  BackgroundPlan plan;
  if (n.ScanMethod != 4) return plan;
  tagScanParameter asked = n;
  if (!scanned && pScanner->GetFeature(66) && (InquiryData[129] & 0x08)) {
    if (asked.ScanMode >= 7 && asked.ScanMode <= 9) asked.ScanMode = 4;
    if (asked.ScanMode == 10 || asked.ScanMode == 11) asked.ScanMode = 2;
  }
  const uint32_t mode = pScanner->GetDuplexMode(&asked);
  plan.twoSides = true;
  if (mode == 1) {
    uint8_t inLines = 0;
    uint32_t size = 0;
    pScanner->GetDeMuxDuplexInformation(&inLines, &size);
    plan.interleaved = true;
    plan.block = inLines == 1 ? uint64_t(size) * deviceLine : size;
  } else if (mode == 2 || mode == 3 || mode == 5) {
    plan.interleaved = true;
    plan.block = sideBytes;
  }
  if (plan.interleaved && plan.block == 0) plan.block = sideBytes;
  return plan;
}

// Alternate blocks of `block` bytes (front, rear, ...) of a 2R transfer
// into the front and rear halves.
void SeparateSides(const uint8_t *in, uint64_t total, uint64_t block, uint8_t *front, uint8_t *rear) {
  uint64_t f = 0, r = 0;
  for (uint64_t at = 0, k = 0; at < total; at += block, ++k) {
    const uint64_t n = total - at < block ? total - at : block;
    if (k % 2 == 0) {
      memcpy(front + f, in + at, n);
      f += n;
    } else {
      memcpy(rear + r, in + at, n);
      r += n;
    }
  }
}

// The scan of the plate for the scanned form: a one-page window of the
// plate's lines over the whole sensor, the downloads the model needs for
// it, RESERVE UNIT and SCAN. *reserved tells the caller to release the
// unit, also after a failure.
bool StartPlateScan(const tagScanParameter &n, uint32_t devicePixels, uint32_t lines, bool *reserved) {
  const uint8_t *inq = InquiryData;
  if (devicePixels > 0xFFFF || lines > 0xFFFF) return false;  // no window holds the plate
  tagScanParameter c = n;
  c.Left = 0;
  c.Width = GetBE16(inq + 85);
  c.PixelNum = uint16_t(devicePixels);
  c.LineNum = uint16_t(lines);
  c.HiWordLineNum = 0;  // the plate's lines are the whole count
  c.byBackgroundLines = 0;
  c.byPagesThisJob = 1;
  c.EnableBatchScan = 0;
  c.ExtScanParam &= kPlateExtScanParamMask;
  if (c.ScanMethod == 4)
    c.ScanMethod = 13;
  else if (c.ScanMethod == 5)
    c.ScanMethod = 12;
  else if (c.ScanMethod == 1)
    c.ScanMethod = 11;
  if (kz::gdwDebugLevel >= 3) {
    char text[64];
    const int k = snprintf(text, sizeof text, "Width=%d Height=%d Bits=%d", int(devicePixels), int(lines),
                           int(c.BitPerPixel));
    kz::AppendDebugRawFile("ScanBackgroundDebug.txt", reinterpret_cast<const uint8_t *>(text), unsigned(k));
  }
  if (!blHadSendScanParameter || memcmp(&c, &gFirmwareScanParameter, sizeof c) != 0 || !(inq[50] & 0x02)) {
    KZ_WindowDescription d;
    CScanner::GetWindowDescriptor(&d, &c);
    uint8_t window[kWindowDataLength];
    WindowData(d, window);
    DbgPrintf(1, "Dump Window Descriptor");
    DbgDump(1, window, kWindowDataLength);
    DbgPrintf(1, "Scan Background:Set Window");
    if (!pIo->SetWindow(window, kWindowDataLength)) return false;
    gFirmwareScanParameter = c;
    blHadSendScanParameter = 1;
  }
  if (pScanner->GetFeature(11) && !DoCalibration(&c)) return false;
  if ((c.ScanMode == 6 || pScanner->GetFeature(17)) && !DoSendYCCMatrix()) return false;
  if (!blHadSendGammaTable || blGammaTableChanged || !(inq[50] & 0x04)) {
    DbgPrintf(1, "Scan background:Send Gamma");
    if (!DoSendGammaTable()) return false;
    blHadSendGammaTable = 1;
  }
  DbgPrintf(1, "Scan background: Reserve Unit");
  if (!pIo->ReserveUnit()) return false;
  *reserved = true;
  DbgPrintf(1, "Scan Background: Start Scan");
  return pIo->StartScan(true, false);
}

// Both forms of the capture. The device's transfer goes into a work
// buffer of its own size; at most one side of the raster is taken from it
// into each raster side, so device geometry never writes past a raster
// sized by the application. A duplex job of the application has a rear
// raster after the front one. The read form takes what the device kept
// after its calibration (READ 0x9B); the scanned form scans the plate.
bool CaptureBackground(bool scanned) {
  const tagScanParameter &n = gNewScanParameter;
  const tagScanParameter &a = gSaveScanParameter;
  const uint32_t boundary = CScanner::GetPixelBoundaryFWSide(&n);
  const uint32_t lines = n.byBackgroundLines;
  const uint32_t appPixels = a.PixelNum;
  uint32_t devicePixels = 0;
  if (boundary) {
    if (!scanned && pScanner->GetFeature(20))
      devicePixels = n.PixelNum / boundary * boundary;
    else
      devicePixels = uint32_t(GetBE16(InquiryData + 85)) * n.XRes / 300 / boundary * boundary;
  }
  const uint64_t side = uint64_t((uint64_t(a.BitPerPixel) * appPixels) >> 3) * lines;
  const uint64_t deviceLine = (uint64_t(devicePixels) * n.BitPerPixel) >> 3;
  const uint64_t transfer = deviceLine * lines;  // R
  const bool appDuplex = a.ScanMethod == 4;
  const unsigned rasterSides = appDuplex ? 2 : 1;
  const uint8_t bilevelTest = scanned ? n.ScanMode : a.ScanMode;
  LockKzMutex(&mutexBackgroundVars);
  const bool cached = pBackgroundFront && dwBackgroundResolution == a.XRes && dwBackgroundMode == a.ScanMode &&
                      dwBackgroundMethod == a.ScanMethod && dwBackgroundLines == int32_t(a.byBackgroundLines) &&
                      dwBackgroundPixels == appPixels && !blGammaTableChanged && !blBackgroundHaveError &&
                      dwBackgroundSizeOneSide == side;
  UnlockKzMutex(&mutexBackgroundVars);
  CImageProcess *pipeline = nullptr, *rearPipeline = nullptr;
  uint8_t *work = nullptr;
  bool failed = false;
  if (!cached && side && side <= UINT32_MAX && bilevelTest >= 2) {
    LockKzMutex(&mutexBackgroundVars);
    dwBackgroundSizeOneSide = uint32_t(side);
    dwBackgroundPixels = appPixels;
    FreeRaster();
    pBackgroundFront = static_cast<uint8_t *>(calloc(rasterSides, side));
    pBackgroundRear = pBackgroundFront && appDuplex ? pBackgroundFront + side : nullptr;
    const bool haveRaster = pBackgroundFront != nullptr;
    gRasterSides = haveRaster ? rasterSides : 0;
    if (!haveRaster) dwBackgroundSizeOneSide = 0;
    UnlockKzMutex(&mutexBackgroundVars);
    if (haveRaster) {
      const BackgroundPlan plan = PlanBackground(n, deviceLine, transfer, scanned);
      auto makePipeline = [&](uint32_t list, const char *text, CImageProcess **out) {
        uint32_t count = 0;
        CImageProcess_InitializeParameter *stages = nullptr;
        pScanner->GetImageProcessVariable(list, &count, &stages);
        if (!count) return;
        DbgPrintf(1, text, int(count));
        kz::DumpImageProcessVariables(1, count, stages);
        uint32_t s = 0, l = 0;
        *out = NewJobImageProcess(count, stages, &s, &l);
        if (!*out) failed = true;
      };
      makePipeline(2, "Background Front Page Image Process Count = %i", &pipeline);
      if (appDuplex) makePipeline(3, "Background Rear Page Image Process Count = %i", &rearPipeline);
      const uint64_t total = plan.twoSides ? 2 * transfer : transfer;
      if (!failed && (transfer == 0 || (plan.interleaved ? total : transfer) > kMaxTransfer)) failed = true;
      // The transfer, then (interleaved) the two separated halves.
      if (!failed) work = static_cast<uint8_t *>(malloc(plan.interleaved ? 2 * total : total));
      if (!failed && !work) failed = true;
      if (!failed && scanned) {
        bool reserved = false;
        failed = !StartPlateScan(n, devicePixels, lines, &reserved);
        if (!failed) {
          uint32_t got = 0;
          uint8_t *front = work, *rear = nullptr;
          uint32_t length = uint32_t(plan.interleaved ? total : transfer);
          if (plan.twoSides && !plan.interleaved)
            rear = work + transfer;
          else if (!plan.twoSides && n.ScanMethod == 5)
            front = nullptr, rear = work;  // the rear side of the sheet, as the plate's one side
          failed = !pIo->ReadImage(front, rear, length, 0, &got);
          if (!failed && kz::gdwDebugLevel >= 3) {
            if (front) kz::AppendDebugRawFile("ScanBackgroundFront.raw", front, length);
            if (rear) kz::AppendDebugRawFile("ScanBackgroundRear.raw", rear, length);
          }
        }
        if (failed) DbgPrintf(1, "ScanBackground: failed %d", int(pIo->GetLongStatus()));
        // The unit is released after the plate, and before a failure is reported.
        if (reserved && !pIo->ReleaseUnit(0)) failed = true;
      } else if (!failed) {
        failed = !pIo->Read(work, uint32_t(plan.interleaved ? total : transfer), DT_BACKGROUND, 0);
        if (!failed && plan.twoSides && !plan.interleaved)
          failed = !pIo->Read(work + transfer, uint32_t(transfer), DT_BACKGROUND, 0);
        if (failed) DbgPrintf(1, "ReadBackground: READ failed %d", int(pIo->GetLongStatus()));
      }
      const uint8_t *frontIn = work, *rearIn = plan.twoSides && work ? work + transfer : nullptr;
      if (!failed && plan.interleaved) {
        SeparateSides(work, total, plan.block, work + total, work + total + transfer);
        frontIn = work + total;
        rearIn = work + total + transfer;
      }
      // Rear only asked for from a device that scans both: the rear side is the raster.
      if (!failed && rearIn && a.ScanMethod == 5) frontIn = rearIn, rearIn = nullptr;
      const uint8_t *frontOut = frontIn, *rearOut = rearIn;
      uint32_t frontLength = uint32_t(transfer), rearLength = uint32_t(transfer);
      uint32_t s = 0, l = 0;
      if (!failed && pipeline) failed = !RunJobImageProcess(pipeline, frontIn, uint32_t(transfer), &frontOut, &frontLength, &s, &l);
      if (!failed && rearPipeline && rearIn)
        failed = !RunJobImageProcess(rearPipeline, rearIn, uint32_t(transfer), &rearOut, &rearLength, &s, &l);
      LockKzMutex(&mutexBackgroundVars);
      if (failed) {
        memset(pBackgroundFront, 0, uint64_t(dwBackgroundSizeOneSide) * rasterSides);
        blBackgroundHaveError = 1;
      } else {
        const uint32_t k = frontLength < dwBackgroundSizeOneSide ? frontLength : dwBackgroundSizeOneSide;
        memcpy(pBackgroundFront, frontOut, k);
        if (pBackgroundRear && rearOut) {
          const uint32_t kr = rearLength < dwBackgroundSizeOneSide ? rearLength : dwBackgroundSizeOneSide;
          memcpy(pBackgroundRear, rearOut, kr);
        }
        blBackgroundHaveError = 0;
      }
      UnlockKzMutex(&mutexBackgroundVars);
    }
  } else if (!cached) {
    LockKzMutex(&mutexBackgroundVars);
    dwBackgroundPixels = appPixels;
    UnlockKzMutex(&mutexBackgroundVars);
  }
  LockKzMutex(&mutexBackgroundVars);
  dwBackgroundMode = a.ScanMode;
  dwBackgroundResolution = a.XRes;
  dwBackgroundMethod = a.ScanMethod;
  dwBackgroundLines = a.byBackgroundLines;
  blGammaTableChanged = 0;
  UnlockKzMutex(&mutexBackgroundVars);
  free(work);
  delete pipeline;
  delete rearPipeline;
  SignalBackgroundComplete();
  return true;
}

}  // namespace

bool GetBackgroundToBuffer() { return CaptureBackground(false); }

bool ScanBackgroundToBuffer() { return CaptureBackground(true); }

bool CountingPaddingValues() {
  const uint8_t mode = gSaveScanParameter.ScanMode;
  LockKzMutex(&mutexBackgroundVars);
  const bool raster = pBackgroundFront && !blBackgroundHaveError && dwBackgroundSizeOneSide;
  if (mode >= 2 && !(mode >= 6 && mode <= 12) && raster) {
    const uint32_t pixels = dwBackgroundPixels;
    const uint32_t from = pixels >> 2, to = pixels - (pixels >> 2), divisor = pixels >> 1;
    const unsigned sides = gSaveScanParameter.ScanMethod == 4 && pBackgroundRear ? 2 : 1;
    const unsigned channels = mode == 2 ? 1 : 3;
    for (unsigned s = 0; s < sides; ++s) {
      // A side the raster does not hold takes the front side's values.
      if (s >= gRasterSides) {
        memcpy(bPaddingValues + s * 3, bPaddingValues, 3);
        continue;
      }
      const uint8_t *base = pBackgroundFront + uint64_t(s) * dwBackgroundSizeOneSide;
      for (unsigned c = 0; c < channels; ++c) {
        uint64_t sum = 0;
        for (uint64_t i = uint64_t(c) * pixels + from; i < uint64_t(c) * pixels + to && i < dwBackgroundSizeOneSide;
             ++i)
          sum += base[i];
        bPaddingValues[s * 3 + c] = uint8_t(from < to && divisor ? sum / divisor : 0);
      }
    }
    if (gNewScanParameter.ScanMethod == 4 && gSaveScanParameter.ScanMethod == 5) memcpy(bPaddingValues + 3, bPaddingValues, 3);
    UnlockKzMutex(&mutexBackgroundVars);
    return true;
  }
  UnlockKzMutex(&mutexBackgroundVars);
  const uint8_t filter = gSaveScanParameter.ColorFilter;
  uint32_t front, rear;
  if (filter == 0 || filter > 3) {
    front = (bGammaTable[1][kGammaSample] + 3 * bGammaTable[2][kGammaSample] + 2 * bGammaTable[3][kGammaSample]) / 6;
    rear = (bGammaTable[5][kGammaSample] + 3 * bGammaTable[6][kGammaSample] + 2 * bGammaTable[7][kGammaSample]) / 6;
  } else {
    front = bGammaTable[filter][kGammaSample];
    rear = bGammaTable[filter + 4][kGammaSample];
  }
  switch (mode) {
    case 0:
    case 1: {
      bPaddingValues[0] = front <= 128 ? 0xFF : 0;
      bPaddingValues[3] = rear <= 128 ? 0xFF : 0;
      bool invert = pScanner->GetFeature(61);
      if (!(InquiryData[154] & 0x08)) {
        if (invert) bPaddingValues[0] ^= 0xFF, bPaddingValues[3] ^= 0xFF;
      } else if (invert) {
        bPaddingValues[0] ^= 0xFF, bPaddingValues[3] ^= 0xFF;
      } else {
        bPaddingValues[0] = bPaddingValues[3] = (InquiryData[154] & 0x01) ? 0 : 0xFF;
      }
      break;
    }
    case 2:
      bPaddingValues[0] = uint8_t(front);
      bPaddingValues[3] = uint8_t(rear);
      break;
    case 3:
    case 4:
      for (unsigned c = 0; c < 3; ++c) {
        bPaddingValues[c] = bGammaTable[1 + c][kGammaSample];
        bPaddingValues[3 + c] = bGammaTable[5 + c][kGammaSample];
      }
      break;
    case 6: {
      const uint8_t v[6] = {uint8_t(front), 0x80, 0x80, uint8_t(rear), 0x80, 0x80};
      memcpy(bPaddingValues, v, 6);
      break;
    }
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
      memset(bPaddingValues, 0, 6);
      break;
    default:
      memcpy(bPaddingValues + 3, bPaddingValues, 3);
      break;
  }
  return true;
}

bool DoClearBackground() {
  if (IsValidKzMutex(&mutexBackgroundVars)) LockKzMutex(&mutexBackgroundVars);
  FreeRaster();
  dwBackgroundResolution = dwBackgroundMode = dwBackgroundMethod = dwBackgroundLines = -1;
  dwBackgroundSizeOneSide = 0;
  // The fill values the raster gave go with it.
  memset(bPaddingValues, 0xDC, sizeof bPaddingValues);
  blGammaTableChanged = 1;
  if (IsValidKzMutex(&mutexBackgroundVars)) UnlockKzMutex(&mutexBackgroundVars);
  return true;
}

extern "C" {

KZ_EXPORT int GetBackgroundRaster(uint8_t *buffer, uint32_t size) {
  StateLock lock;
  DbgPrintf(1, "=> GetBackgroundRaster");
  int ret = 1;
  if (RefuseInCallback()) {
    ret = 0;
  } else if (!buffer && size) {
    SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
    ret = 0;
  } else if (!JobHoldsDevice()) {
    if (!pIo || !pScanner) {
      SetStatusWords(KZ_S_NO_SCANNER, KZ_L_NO_SCANNER);
      ret = 0;
    } else if (!StartJob()) {
      const uint32_t s = dwStatus, l = dwStatusLong;
      EndJob();
      SetStatusWords(s, l);
      ret = 0;
    } else {
      LockKzMutex(&mutexBackgroundVars);
      if (!blIsBackgroundComplete) DbgPrintf(1, "wait Background");
      while (!blIsBackgroundComplete) {
        blAPWaitingBackground = 1;
        WaitKzCondition(&condBackgroundComplete, &mutexBackgroundVars);
      }
      UnlockKzMutex(&mutexBackgroundVars);
    }
  }
  if (ret) {
    LockKzMutex(&mutexBackgroundVars);
    const uint8_t *source = blScanFromMemory ? pBackgroundRear : pBackgroundFront;
    uint64_t have = dwBackgroundSizeOneSide;
    if (!blScanFromMemory && gSaveScanParameter.ScanMethod == 4 && pBackgroundRear) have *= 2;
    if (source && buffer) memcpy(buffer, source, have < size ? have : size);
    UnlockKzMutex(&mutexBackgroundVars);
  }
  DbgPrintf(1, "<= GetBackgroundRaster Ret=%d", ret);
  return ret;
}

}  // extern "C"

}  // namespace classic
