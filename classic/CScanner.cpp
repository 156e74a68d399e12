/*
 * Keeps the settings of a scan job for one scanner model and answers questions about them:
 * transfer size, line and pixel boundaries, features and processing stages. InitObject puts
 * everything into a known state for both constructors. SetScanParameter then stores the request
 * and has the working parameters and stage variables set up. The size and line answers read
 * NewScanParameter, so they are meaningful only after that call.
 */
#include "CScanner.h"

#include <string.h>

#include <new>
#include <numeric>

#include "KzDrvState.h"

namespace classic {

namespace {

// 0 means no constraint, so Lcm(0, 2) is 2. Dividing before multiplying keeps the intermediate
// value small.
uint32_t Lcm(uint32_t a, uint32_t b) { return a && b ? a / std::gcd(a, b) * b : (a ? a : b); }

}  // namespace

CScanner::CScanner() { InitObject(nullptr); }

CScanner::CScanner(const Device_Features *features) { InitObject(features); }

CScanner::~CScanner() { delete[] pFeature; }

// Builds the feature bitmap from a list that ends with 0, which is why feature 0 cannot be
// switched on. Without a list, or when the allocation fails, pFeature stays null and GetFeature
// answers false for every number.
void CScanner::InitObject(const Device_Features *features) {
  memset(&SaveScanParameter, 0, sizeof SaveScanParameter);
  memset(&NewScanParameter, 0, sizeof NewScanParameter);
  memset(&NvmData, 0, sizeof NvmData);
  memset(ImageStages, 0, sizeof ImageStages);
  memset(BackgroundStages, 0, sizeof BackgroundStages);
  memset(&ImageRecords, 0, sizeof ImageRecords);
  memset(&BackgroundRecords, 0, sizeof BackgroundRecords);
  dwBackgroundStageCount = 0;
  dwNewLineNum = dwNewLength = 0;
  blScaleImage = 0;
  blImpossibleGeometry = 0;
  dwTransferSize = 0x10000;
  bQualityMode = 1;
  dwDuplexMode = dwDuplexMultiFeedStyle = 0;
  dwPaddingLines = 0;
  dwCutLeft = dwCutRight = dwCutTopLines = 0;
  dwImageStageCount = 0;
  blLineartFromGray = 0;
  // Frees an earlier bitmap, so pFeature must be null or own its memory on entry.
  delete[] pFeature;
  pFeature = nullptr;
  if (!features) return;
  pFeature = new (std::nothrow) uint8_t[kFeatureBytes];
  if (!pFeature) return;
  memset(pFeature, 0, kFeatureBytes);
  // One bit per feature: number 23 is bit 7 of byte 2. Numbers above kMaxFeature are skipped, as
  // they would fall outside the bitmap.
  for (const Device_Features *f = features; *f; ++f)
    if (*f <= kMaxFeature) pFeature[*f / 8] |= uint8_t(1u << (*f % 8));
}

// Indexes 0 and 1 share the image stages, 2 and 3 the background stages; any other index gives 0
// and null. The list points into this object and must not outlive it.
void CScanner::GetImageProcessVariable(uint32_t index, uint32_t *count, CImageProcess_InitializeParameter **list) {
  uint32_t n = 0;
  CImageProcess_InitializeParameter *l = nullptr;
  if (index == 0 || index == 1) {
    n = dwImageStageCount;
    l = ImageStages;
  } else if (index == 2 || index == 3) {
    n = dwBackgroundStageCount;
    l = BackgroundStages;
  }
  if (count) *count = n;
  if (list) *list = l;
}

void CScanner::SetNvmData(const NVMDATA *nvm) {
  if (nvm) memcpy(&NvmData, nvm, sizeof NvmData);
}

void CScanner::SetQualityMode(bool mode) { bQualityMode = mode ? 1 : 0; }

uint32_t CScanner::GetTransferSize() { return TransferSizeFor(dwTransferSize); }

// Scales a size meant for 24-bit pixels to the job's depth: 65536 bytes become 21845 at 8 bits.
// Modes 7 to 11 keep the given size.
uint32_t CScanner::TransferSizeFor(uint32_t transferSize) {
  const tagScanParameter &n = NewScanParameter;
  if (n.ScanMode >= 7 && n.ScanMode <= 11) return transferSize;
  uint32_t size = uint32_t(uint64_t(transferSize) * n.BitPerPixel / 24);
  const bool feeder = n.ScanMethod == 1 || n.ScanMethod == 4 || n.ScanMethod == 5;
  if (!GetFeature(32) && feeder &&
      (GetFeature(23) || ((n.ExtScanParam & 0x2000) && n.EnableBatchScan && !GetFeature(12)))) {
    // In this case the scaled size is replaced by the bytes of YRes lines, capped at transferSize.
    // With 2550 pixels of 1 bit at 200 lines, 318 * 200 gives 63600, below 65536; at 8 bits the
    // cap applies.
    uint64_t inch = uint64_t(uint32_t(n.PixelNum) * n.BitPerPixel / 8) * n.YRes;
    size = uint32_t(inch < transferSize ? inch : transferSize);
  }
  return size;
}

bool CScanner::GetFeature(Device_Features n) {
  if (!pFeature || n > kMaxFeature) return false;
  return (pFeature[n / 8] >> (n % 8)) & 1;
}

uint8_t CScanner::GetQualityMode() { return bQualityMode; }

bool CScanner::IsR2EOPStyle() { return GetFeature(23); }

uint32_t CScanner::GetLineBoundary() {
  tagScanParameter n = NewScanParameter;
  const uint8_t *inq = InquiryData;
  uint32_t boundary = 1;
  if (inq[91] == 8 && n.ScanMethod == 4 && n.ScanMode <= 4) {
    // Stored high byte first. 0 is turned into 1, so the boundary can always be used as a divisor.
    uint32_t w = uint32_t(inq[142] << 8 | inq[143]);
    boundary = w ? w : 1;
  }
  // Mode 6 in either the saved or the working parameters needs an even count, so a boundary of 15
  // becomes 30 and 12 stays 12.
  if (SaveScanParameter.ScanMode == 6 || n.ScanMode == 6) boundary = Lcm(boundary, 2);
  return boundary;
}

uint32_t CScanner::GetDuplexMultiFeedStyle() { return dwDuplexMultiFeedStyle; }

void CScanner::GetDeMuxDuplexInformation(uint8_t *inLines, uint32_t *interlaceSize) {
  if (inLines) *inLines = 0;
  if (interlaceSize) *interlaceSize = 0;
}

uint32_t CScanner::GetDuplexMode(const tagScanParameter *) { return dwDuplexMode; }
uint32_t CScanner::GetFlashRAMCCDType() { return 0; }
uint8_t CScanner::GetEndorserErrorCancelLevel() { return 1; }
void CScanner::AdjustSendingGammaTable(uint8_t *, uint8_t, const tagScanParameter *) {}

// The request is copied first so that the three steps after it see the new values. Null keeps the
// earlier request and still runs them again.
void CScanner::SetScanParameter(const tagScanParameter *parameter) {
  if (parameter) memcpy(&SaveScanParameter, parameter, sizeof SaveScanParameter);
  InitializeNewScanParameter();
  InitializeImageVariables();
  InitializeBackgroundVariables();
}

void CScanner::GetSaveScanParameter(tagScanParameter *out) const {
  if (out) memcpy(out, &SaveScanParameter, sizeof *out);
}

void CScanner::GetNewScanParameter(tagScanParameter *out) const {
  if (out) memcpy(out, &NewScanParameter, sizeof *out);
}

// Takes the boundary from the scanner's inquiry bytes as they are, so a 0 there is returned as 0.
uint32_t CScanner::GetPixelBoundaryFWSide(const tagScanParameter *r) {
  const uint8_t *inq = InquiryData;
  switch (r->ScanMode) {
    case 0: return inq[57];
    // Two bytes serve this mode; the second applies when the request's halftone pattern equals the
    // one in byte 64.
    case 1: return r->HTPatternNo == inq[64] ? inq[59] : inq[58];
    case 2: return r->BitPerPixel == 4 ? inq[56] : inq[55];
    case 3:
    case 4: return inq[54];
    case 6: return 2;
    default: return 1;
  }
}

uint32_t CScanner::GetPixelBoundaryAPSide(const tagScanParameter *r) {
  // The fixed values below apply only when pScanner has feature 29; otherwise both sides use the
  // same boundary.
  if (!pScanner || !pScanner->GetFeature(29)) return GetPixelBoundaryFWSide(r);
  switch (r->ScanMode) {
    case 0:
    case 1: return 8;
    // Two 4-bit pixels fill one byte.
    case 2: return r->BitPerPixel == 4 ? 2 : 1;
    case 6: return 2;
    default: return 1;
  }
}

}  // namespace classic
