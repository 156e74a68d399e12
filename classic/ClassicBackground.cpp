// The background raster: lines of the backing plate the device keeps after
// its calibration scan, read once per job before the first page, kept in
// the application's image form, handed out by GetBackgroundRaster and used
// for the fill values of a page's end.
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

// The read form for one side. The device's transfer goes into a work
// buffer of its own size; at most one side of the raster is taken from it,
// so device geometry never writes past a raster sized by the application.
bool GetBackgroundToBuffer() {
  const tagScanParameter &n = gNewScanParameter;
  const tagScanParameter &a = gSaveScanParameter;
  const uint32_t boundary = CScanner::GetPixelBoundaryFWSide(&n);
  const uint32_t lines = n.byBackgroundLines;
  const uint32_t appPixels = a.PixelNum;
  uint32_t devicePixels = 0;
  if (boundary) {
    if (pScanner->GetFeature(20))
      devicePixels = n.PixelNum / boundary * boundary;
    else
      devicePixels = uint32_t(GetBE16(InquiryData + 85)) * n.XRes / 300 / boundary * boundary;
  }
  const uint64_t side = uint64_t((uint64_t(a.BitPerPixel) * appPixels) >> 3) * lines;
  const uint64_t transfer = uint64_t((uint64_t(devicePixels) * n.BitPerPixel) >> 3) * lines;
  LockKzMutex(&mutexBackgroundVars);
  const bool cached = pBackgroundFront && dwBackgroundResolution == a.XRes && dwBackgroundMode == a.ScanMode &&
                      dwBackgroundMethod == a.ScanMethod && dwBackgroundLines == int32_t(a.byBackgroundLines) &&
                      dwBackgroundPixels == appPixels && !blGammaTableChanged && !blBackgroundHaveError &&
                      dwBackgroundSizeOneSide == side;
  UnlockKzMutex(&mutexBackgroundVars);
  CImageProcess *pipeline = nullptr;
  uint8_t *work = nullptr;
  bool failed = false;
  if (!cached && side && side <= UINT32_MAX && a.ScanMode >= 2) {
    LockKzMutex(&mutexBackgroundVars);
    dwBackgroundSizeOneSide = uint32_t(side);
    dwBackgroundPixels = appPixels;
    FreeRaster();
    pBackgroundFront = static_cast<uint8_t *>(calloc(1, side));
    const bool haveRaster = pBackgroundFront != nullptr;
    gRasterSides = haveRaster ? 1 : 0;
    if (!haveRaster) dwBackgroundSizeOneSide = 0;
    UnlockKzMutex(&mutexBackgroundVars);
    if (haveRaster) {
      uint32_t count = 0;
      CImageProcess_InitializeParameter *stages = nullptr;
      pScanner->GetImageProcessVariable(2, &count, &stages);
      if (count) {
        DbgPrintf(1, "Background Front Page Image Process Count = %i", int(count));
        kz::DumpImageProcessVariables(1, count, stages);
        uint32_t s = 0, l = 0;
        pipeline = NewJobImageProcess(count, stages, &s, &l);
        failed = !pipeline;
      }
      if (!failed && (transfer == 0 || transfer > kMaxTransfer)) failed = true;
      if (!failed) {
        work = static_cast<uint8_t *>(malloc(transfer));
        failed = !work || !pIo->Read(work, uint32_t(transfer), DT_BACKGROUND, 0);
        if (failed && work) DbgPrintf(1, "ReadBackground: READ failed %d", int(pIo->GetLongStatus()));
      }
      const uint8_t *out = work;
      uint32_t outLength = uint32_t(transfer);
      if (!failed && pipeline) {
        uint32_t s = 0, l = 0;
        failed = !RunJobImageProcess(pipeline, work, uint32_t(transfer), &out, &outLength, &s, &l);
      }
      LockKzMutex(&mutexBackgroundVars);
      if (failed) {
        memset(pBackgroundFront, 0, dwBackgroundSizeOneSide);
        blBackgroundHaveError = 1;
      } else {
        const uint32_t k = outLength < dwBackgroundSizeOneSide ? outLength : dwBackgroundSizeOneSide;
        memcpy(pBackgroundFront, out, k);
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
  SignalBackgroundComplete();
  return true;
}

bool CountingPaddingValues() {
  const uint8_t mode = gSaveScanParameter.ScanMode;
  LockKzMutex(&mutexBackgroundVars);
  const bool raster = pBackgroundFront && !blBackgroundHaveError && dwBackgroundSizeOneSide;
  if (mode >= 2 && !(mode >= 6 && mode <= 12) && raster) {
    const uint32_t pixels = dwBackgroundPixels;
    const uint32_t from = pixels >> 2, to = pixels - (pixels >> 2), divisor = pixels >> 1;
    const unsigned sides = gSaveScanParameter.ScanMethod == 4 ? 2 : 1;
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
