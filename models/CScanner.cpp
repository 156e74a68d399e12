/*
 * Keeps the state of one scanner and turns an application's scan request into a device request
 * plus the software stages that bridge the two. The inquiry reply and the request are stored
 * first; TransformScanParameter then derives NewScanParameter from APScanParameter and builds the
 * image and background stage lists from their differences. GetWindowDescriptor packs the device
 * request into the big-endian window sent to the scanner. Stage blocks live in one store owned by
 * the object, so list entries point into it and their contents change with the next transform.
 */
#include "CScanner.h"

#include <algorithm>
#include <new>
#include <stdlib.h>
#include <string.h>

#include "CScannerManagerScannerItem.h"
#include "device/IoObject.h"
#include "device/KzGeneration.h"
#include "log/DbgPrint.h"
#include "platform/KzPlatform.h"

namespace kz {

namespace {

// A scan mode packs the image kind into its low byte and the compressed variant into its top byte:
// 0x4000004 is variant 4 of kind 4.
uint32_t ModeKind(uint32_t mode) { return mode & 0xFFu; }
uint32_t ModeVariant(uint32_t mode) { return (mode >> 24) & 0xFFu; }
uint32_t ModeLow24(uint32_t mode) { return mode & 0xFFFFFFu; }

// Places of the parameter blocks inside the stage parameter store: one per
// kind (the two scalers and the two colour-to-grey kinds share one, as a list
// never holds both) and per list. The IR/UV list only scales.
struct StoreSlot {
  uint32_t kind;
  uint32_t size;
};
// StageBlock finds a block by walking this table and adding up sizes, so a stage kind without an
// entry here gets no block and never reaches a list.
constexpr StoreSlot kListSlots[] = {
    {IMAGEPROCESS_CutImage, sizeof(CImageProcess_Parameter_CutImage)},
    {IMAGEPROCESS_NearestScale, sizeof(CImageProcess_Parameter_Scale)},
    {IMAGEPROCESS_PevrelYCC422ToC24, sizeof(CImageProcess_Parameter_YCCToC24)},
    {IMAGEPROCESS_C24ToC48, sizeof(CImageProcess_Parameter_Pixel)},
    {IMAGEPROCESS_C24ToG8, sizeof(CImageProcess_Parameter_ColorToGray)},
    {IMAGEPROCESS_C24ToR2YCC, sizeof(CImageProcess_Parameter_C24ToR2YCC)},
    {IMAGEPROCESS_G8ToG16, sizeof(CImageProcess_Parameter_Pixel)},
    {IMAGEPROCESS_G8ToLineart, sizeof(CImageProcess_Parameter_G8ToLineart)},
    {IMAGEPROCESS_G8ToHalftone, sizeof(CImageProcess_Parameter_G8ToHalftone)},
    {IMAGEPROCESS_G8ToErrorDiffusion, sizeof(CImageProcess_Parameter_Pixel)},
    {IMAGEPROCESS_ModifyWidth, sizeof(CImageProcess_Parameter_ModifyWidth)},
    {IMAGEPROCESS_BackgroundColorUnpack, sizeof(CImageProcess_Parameter_Pixel)},
};
constexpr unsigned kSlotCount = sizeof kListSlots / sizeof kListSlots[0];

// Each size is rounded up to a multiple of 8, so 20 counts as 24, which keeps every block aligned
// within the store. StageBlock must step by the same rounding or blocks would overlap.
constexpr uint32_t ListBytes() {
  uint32_t n = 0;
  for (unsigned i = 0; i < kSlotCount; ++i) n += (kListSlots[i].size + 7u) & ~7u;
  return n;
}
// The store holds a full set of blocks for the image list, another for the background list, and
// one scale block for the IR/UV list.
static_assert(2 * ListBytes() + sizeof(CImageProcess_Parameter_Scale) <= KZ_STAGE_STORE_SIZE,
              "stage parameter store too small");

// Both kinds of a pair lead to the same block, so asking for the second one clears what the first
// had filled in.
uint32_t SlotKind(uint32_t kind) {
  switch (kind) {
    case IMAGEPROCESS_BiLinearScale:
      return IMAGEPROCESS_NearestScale;
    case IMAGEPROCESS_C24ToG16:
      return IMAGEPROCESS_C24ToG8;
    default:
      return kind;
  }
}

}  // namespace

// ---- construction ------------------------------------------------------------

CScanner::CScanner() : pStageParameterStore(nullptr), pbyFeatures(nullptr) { InitObject(nullptr); }

// Both pointers must be null before InitObject runs, because it frees the one and tests the other.
CScanner::CScanner(const Device_Features *features) : pStageParameterStore(nullptr), pbyFeatures(nullptr) {
  InitObject(features);
}

CScanner::~CScanner() {
  free(pbyFeatures);
  free(pStageParameterStore);
}

// Puts every field back to its general default and rebuilds the feature bits. Values that a model
// constructor sets afterwards, such as DuplexMode, have to be set again if this is called later.
void CScanner::InitObject(const Device_Features *features) {
  memset(&InquiryData, 0, sizeof InquiryData);
  memset(&InquiryDataEAT, 0, sizeof InquiryDataEAT);
  dwInquiryStored = 0;
  byNVMType = 0;
  memset(NVMData1, 0, sizeof NVMData1);
  memset(NVMData2, 0, sizeof NVMData2);
  memset(&APScanParameter, 0, sizeof APScanParameter);
  memset(&NewScanParameter, 0, sizeof NewScanParameter);
  memset(APHWImageProcParm, 0, sizeof APHWImageProcParm);
  blHWProcessSet = 0;
  blHWImageDeform = 0;
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_BASE;
  dwNewLineNum = 0;
  dwNewLength = 0;
  dwAddedLines = 0;
  blScale = 0;
  blScaleUp = 0;
  DuplexMode = 0;
  wDeMuxDuplex = 0;
  DuplexMultiFeedStyle = 0;
  memset(&ImageStageList, 0, sizeof ImageStageList);
  memset(&BackgroundStageList, 0, sizeof BackgroundStageList);
  memset(&IRUVStageList, 0, sizeof IRUVStageList);
  dwCutLeft = dwCutRight = dwCutTop = 0;
  blCalibrationDataSent = 0;

  // A repeated call clears the store in place and keeps its address. If the allocation fails the
  // pointer stays null, StageBlock returns null, and the stage lists stay empty.
  if (!pStageParameterStore) pStageParameterStore = static_cast<uint8_t *>(calloc(1, KZ_STAGE_STORE_SIZE));
  else memset(pStageParameterStore, 0, KZ_STAGE_STORE_SIZE);

  free(pbyFeatures);
  pbyFeatures = nullptr;
  if (features) {
    pbyFeatures = static_cast<uint8_t *>(calloc(1, KZ_FEATURE_BYTES));
    if (pbyFeatures) {
      // Feature numbers become bits: 19 sets bit 3 of byte 2. The list ends at 0, so 0 can't be a
      // feature, and numbers above KZ_FEATURE_MAX are passed over.
      for (const Device_Features *f = features; *f != 0; ++f) {
        if (*f <= KZ_FEATURE_MAX) pbyFeatures[*f / 8] |= uint8_t(1u << (*f % 8));
      }
    }
  }
}

// ---- inquiry, NVM and records -----------------------------------------------------

bool CScanner::SetInquiryData(const unsigned char *inquiry, const unsigned char *eat) {
  // A null reply or an unsupported version is refused before anything is touched, so the data of
  // an earlier inquiry stays in place.
  if (!inquiry) return false;
  if (inquiry[InquiryOffset::InquiryVersion] != KZ_INQUIRY_VERSION_2) {
    DbgPrintf(1, "Error , not support inquiry version: %d", inquiry[InquiryOffset::InquiryVersion]);
    return false;
  }
  // The reply states its own length, and the caller must supply that many readable bytes up to the
  // cap.
  uint32_t length = GetBE16(inquiry + InquiryOffset::InquiryLength);
  if (length > KZ_INQUIRY_DATA_SIZE) length = KZ_INQUIRY_DATA_SIZE;
  memset(&InquiryData, 0, sizeof InquiryData);
  memcpy(InquiryData.raw, inquiry, length);
  // The stored length is kept because HalftonePatternIndex checks list offsets against it; bytes
  // beyond it are zero.
  dwInquiryStored = length;
  memset(&InquiryDataEAT, 0, sizeof InquiryDataEAT);
  // The copy takes the smaller of the generation's table size and the structure. As the structure
  // was cleared first, a shorter or absent table reads as zeros.
  const size_t kept = std::min<size_t>(CurrentGeneration().wExtendedTableSize, sizeof InquiryDataEAT);
  if (eat) memcpy(&InquiryDataEAT, eat, kept);
  return true;
}

void CScanner::GetInquiryData(KZ_InquiryData_UNION *out) {
  if (out) memcpy(out, &InquiryData, sizeof InquiryData);
}

void CScanner::GetInquiryDataEAT(KZ_InquiryData_VER2_EAT *out) {
  if (out) memcpy(out, &InquiryDataEAT, sizeof *out);
}

void CScanner::GetInquiryDataEAT(KZ_InquiryDataEAT_VER2 *out) {
  if (out) memcpy(out, &InquiryDataEAT, sizeof *out);
}

// The hundreds of the type choose the table: 100 to 199 fill NVMData1 and 200 to 255 fill
// NVMData2. byNVMType changes even when the data is null or the type matches neither, and 0 is
// returned.
int CScanner::SetNVMData(const unsigned char *data, unsigned char type, unsigned short length) {
  byNVMType = uint8_t(type / 100);
  if (!data) return 0;
  if (byNVMType == 1) {
    // Longer data is cut to the table; shorter data leaves the rest of the table as it was.
    memcpy(NVMData1, data, length < sizeof NVMData1 ? length : sizeof NVMData1);
    return 1;
  }
  if (byNVMType == 2) {
    memcpy(NVMData2, data, length < sizeof NVMData2 ? length : sizeof NVMData2);
    return 1;
  }
  return 0;
}

void CScanner::SetAPScanParameter(const SCANPARAMETER_UNION *parameter) {
  if (parameter) memcpy(&APScanParameter, parameter, sizeof APScanParameter);
}
void CScanner::GetAPScanParameter(SCANPARAMETER_UNION *parameter) {
  if (parameter) memcpy(parameter, &APScanParameter, sizeof APScanParameter);
}
void CScanner::GetNewScanParameter(SCANPARAMETER_UNION *parameter) {
  if (parameter) memcpy(parameter, &NewScanParameter, sizeof NewScanParameter);
}

// Side 0 writes both records, side 1 only the first and side 2 only the second; other values
// change nothing.
void CScanner::SetAPHWImageProcParm(const HWIMAGEPROCPARAMETER_UNION *record, int side) {
  if (!record) return;
  if (side == 0 || side == 1) memcpy(&APHWImageProcParm[0], record, sizeof *record);
  if (side == 0 || side == 2) memcpy(&APHWImageProcParm[1], record, sizeof *record);
}

void CScanner::GetAPHWImageProcParm(HWIMAGEPROCPARAMETER_UNION *record, int side) {
  // Here the side is a plain index, 0 or 1, and for other values the caller's record stays
  // untouched.
  if (record && (side == 0 || side == 1)) memcpy(record, &APHWImageProcParm[side], sizeof *record);
}

// ---- simple virtual operations ----------------------------------------------------

void CScanner::GetImageProcessVariable(unsigned int kind, unsigned int *count,
                                       CImageProcess_InitializeParameter **list) {
  // Kinds 0 and 1 share the image list, and 2 and 3 the background list; other kinds report no
  // entries and a null list. The caller gets a pointer to the object's own entries, not a copy.
  CScannerStageList *l = nullptr;
  if (kind == 0 || kind == 1) l = &ImageStageList;
  else if (kind == 2 || kind == 3) l = &BackgroundStageList;
  if (count) *count = l ? l->dwCount : 0;
  if (list) *list = l ? l->Entry : nullptr;
}

void CScanner::GetIRUVImageProcessVariable(unsigned int *count, CImageProcess_InitializeParameter **list) {
  if (count) *count = IRUVStageList.dwCount;
  if (list) *list = IRUVStageList.Entry;
}

void CScanner::SetQualityMode(bool mode) { byQualityMode = mode ? 1 : 0; }
unsigned int CScanner::GetJPEGSizeBoundary() { return 16; }

bool CScanner::GetFeature(Device_Features n) {
  // An object without feature bits, whether none were given or their allocation failed, answers
  // false to every number.
  if (!pbyFeatures || n > KZ_FEATURE_MAX) return false;
  return (pbyFeatures[n / 8] >> (n % 8)) & 1u;
}

uint8_t CScanner::GetQualityMode() { return byQualityMode; }
bool CScanner::IsR2EOPStyle() { return GetFeature(KZ_FEATURE_R2_EOP_STYLE) || (GetFeature(KZ_FEATURE_R2_EOP_STYLE_BY_FLAG) && blR2EOPWithFeature23); }
DeviceDuplexMultiFeedStyle CScanner::GetDuplexMultiFeedStyle() { return DuplexMultiFeedStyle; }
void CScanner::SetDuplexMultiFeedStyle(DeviceDuplexMultiFeedStyle style) { DuplexMultiFeedStyle = style; }
void CScanner::SetDeMuxDuplex(unsigned short size) { wDeMuxDuplex = size; }

void CScanner::GetDeMuxDuplexInformation(unsigned char *flag, unsigned int *size) {
  if (flag) *flag = 0;
  if (size) *size = 0;
}

void CScanner::SetDuplexMode(DeviceDuplexMode mode) { DuplexMode = mode; }
DeviceDuplexMode CScanner::GetDuplexMode() { return DuplexMode; }
unsigned int CScanner::GetFlashRAMCCDType() { return 0; }
void CScanner::AdjustSendingGammaTable(unsigned char *, unsigned char, unsigned int, SCANPARAMETER_UNION *) {}

// ---- units and sizes ----------------------------------------------------------------

bool CScanner::DevicePixelUnit(uint32_t scanMode, uint8_t bitsPerPixel, uint32_t *unit) const {
  size_t off;
  // Modes that carry a variant byte, such as 0x4000004, match no case. The unit is then left
  // unset, so callers must test the result before using it.
  switch (scanMode) {
    case 0:
    case 3:
      off = InquiryOffset::BoundaryLineArt;
      break;
    case 1:
      off = InquiryOffset::BoundaryHalftone;
      break;
    case 2:
    case 6:
    case 7:
      off = bitsPerPixel == 4 ? InquiryOffset::BoundaryGray4 : InquiryOffset::BoundaryGray;
      break;
    case 4:
      off = InquiryOffset::BoundaryColor;
      break;
    case 5:
      off = InquiryOffset::BoundaryErrorDiffusion;
      break;
    default:
      return false;
  }
  uint32_t u = InquiryData.raw[off];
  *unit = u ? u : 1;
  return true;
}

uint32_t CScanner::GetPixelBoundaryFWSide(void *, const SCANPARAMETER_UNION *parameter) {
  uint32_t u;
  // 16 stands in where there is no request or the mode has no unit in the inquiry.
  if (!parameter || !DevicePixelUnit(parameter->ScanMode, parameter->BitsPerPixel, &u)) return 16;
  return u;
}

// Without the fixed units feature the application has to meet the device's own unit. With it, the
// one-bit modes need multiples of 8 pixels and 4-bit grey needs 2, so that a line fills whole
// bytes.
uint32_t CScanner::GetPixelBoundaryAPSide(void *item, const SCANPARAMETER_UNION *parameter) {
  if (!parameter) return 16;
  if (!GetFeature(KZ_FEATURE_FIXED_PIXEL_UNITS)) return GetPixelBoundaryFWSide(item, parameter);
  switch (parameter->ScanMode) {
    case 0:
    case 1:
    case 3:
    case 5:
      return 8;
    case 2:
    case 6:
    case 7:
    case 0x6000002:
      return parameter->BitsPerPixel == 4 ? 2 : 1;
    default:
      return 1;
  }
}

uint32_t CScanner::GetLineBoundary() {
  // The mode is read from NewScanParameter, so a normaliser that changes the mode has to do so
  // before asking for the boundary.
  const SCANPARAMETER_UNION &p = NewScanParameter;
  size_t off;
  switch (p.ScanMode) {
    case 0:
    case 3:
      off = 112;
      break;
    case 1:
      off = 115;
      break;
    case 2:
    case 6:
    case 7:
      if (p.BitsPerPixel == 4) off = 117;
      else if (p.BitsPerPixel == 8) off = 113;
      else return 1;
      break;
    case 4:
      off = 114;
      break;
    case 5:
      off = 116;
      break;
    case 0x3000004:
    case 0x4000004:
    case 0x5000004:
      off = 119;
      break;
    case 0x6000002:
      off = 118;
      break;
    default:
      return 1;
  }
  uint32_t l = InquiryData.raw[off];
  // A zero entry counts as 1, because the caller takes a remainder by this value.
  return l ? l : 1;
}

uint32_t CScanner::GetTransferSize() {
  const SCANPARAMETER_UNION &p = NewScanParameter;
  uint32_t v = ModeVariant(p.ScanMode);
  // These compressed variants get the whole transfer size, whatever their depth, except at 1200
  // dpi, where it is 0x80000.
  if ((v >= 3 && v <= 7) || (v >= 11 && v <= 13)) return p.XRes == 1200 ? 0x80000u : dwTransferSize;
  // dwTransferSize is meant for 24-bit pixels and shrinks with the depth: 8-bit grey gets a third
  // of it. The product is formed in 64 bits so that it can't overflow.
  uint64_t t = uint64_t(p.BitsPerPixel) * dwTransferSize / 24;
  if (!GetFeature(KZ_FEATURE_PLAIN_TRANSFER_SIZE) && (p.ScanMethod == 1 || p.ScanMethod == 4 || p.ScanMethod == 5) &&
      (p.CtrlMode & 5u) == 4u && !GetFeature(KZ_FEATURE_CONTINUOUS_TRANSFER_SIZE)) {
    // This is one inch of the page, as YRes is the number of lines per inch: 2480 pixels of 8 bits
    // at 300 dpi give 744000 bytes, cut to dwTransferSize if that is less.
    t = (uint64_t(p.BitsPerPixel) * p.PixelNum / 8) * p.YRes;
    if (t > dwTransferSize) t = dwTransferSize;
  }
  return uint32_t(t);
}

// ---- normaliser ---------------------------------------------------------------------

void CScanner::ApplyBackgroundLines() {
  if (!GetFeature(KZ_FEATURE_BACKGROUND_LINES)) return;
  SCANPARAMETER_UNION &p = NewScanParameter;
  // A count of zero asks for a default: 2 lines for variants 1 and 2, and 1 line for variant 0 and
  // from 8 up. Variants 3 to 7 keep zero. A count above 100 is cut to 100.
  if (p.byBackgroundLines == 0) {
    uint32_t v = ModeVariant(p.ScanMode);
    uint8_t lines = 0;
    if (v == 1 || v == 2) lines = 2;
    else if (v == 0 || v >= 8) lines = 1;
    if (lines) {
      p.byBackgroundLines = lines;
      DbgPrintf(2, "Reset Background Line to %d", p.byBackgroundLines);
    }
  } else if (p.byBackgroundLines > 100) {
    p.byBackgroundLines = 100;
    DbgPrintf(2, "Reset Background Line to %d", p.byBackgroundLines);
  }
}

void CScanner::ApplyLineBoundaryAndWriteBack() {
  SCANPARAMETER_UNION &p = NewScanParameter;
  // An open length (all ones) has no lines to round up.
  if (dwNewLineNum != KZ_LINENUM_OPEN_LENGTH) {
    uint32_t l = GetLineBoundary();
    if (dwNewLineNum % l != 0) {
      // With a boundary of 16, 3301 lines leave 5 over, so 11 are added to make 3312. The added
      // count is kept so that the scaler can leave the padding out; it is only written here, so it
      // must be zeroed before this method runs.
      dwAddedLines = l - (dwNewLineNum % l);
      dwNewLineNum += dwAddedLines;
    }
  }
  // A request with both its line count and its length open goes to the device as it is; otherwise
  // the adjusted values replace them.
  if (!(p.LineNum == KZ_LINENUM_OPEN_LENGTH && p.Length == KZ_LINENUM_OPEN_LENGTH)) {
    p.LineNum = dwNewLineNum;
    p.Length = dwNewLength;
  }
}

// This is the general normaliser, which models override with rules of their own. It starts from a
// fresh copy of the application's request, so nothing of the previous job's device request carries
// over.
void CScanner::InitializeNewScanParameter() {
  NewScanParameter = APScanParameter;
  SCANPARAMETER_UNION &p = NewScanParameter;
  dwNewLength = p.Length;
  dwNewLineNum = p.LineNum;
  dwAddedLines = dwCutLeft = dwCutRight = 0;
  ApplyBackgroundLines();
  if (GetFeature(KZ_FEATURE_FIXED_PIXEL_UNITS)) {
    uint32_t u;
    if (DevicePixelUnit(p.ScanMode, p.BitsPerPixel, &u) && p.PixelNum % u != 0) {
      // The width is in units of 1/300 inch and is converted to dots before rounding up. With a
      // unit of 16, 200 dpi and a width of 2550, 1700 dots become 1712 pixels.
      int64_t dots = int64_t(p.XRes) * p.Width / 300;
      if (dots < 0) dots = 0;
      p.PixelNum = uint32_t((dots + u - 1) / u * u);
      // The line size has to follow the new pixel count: 1712 pixels of 24 bits take 5136 bytes.
      p.BytesPerLine = uint32_t(uint64_t(p.PixelNum) * p.BitsPerPixel / 8);
    }
  }
  ApplyLineBoundaryAndWriteBack();
}

// ---- stage lists ------------------------------------------------------------------------

void *CScanner::StageBlock(unsigned list, uint32_t kind) {
  // List 0 is the image list, 1 the background list and 2 the IR/UV list. A null result means that
  // there is no store or no place for the kind, and callers then leave the stage out.
  if (!pStageParameterStore || list > 2) return nullptr;
  kind = SlotKind(kind);
  if (list == 2) {
    if (kind != IMAGEPROCESS_NearestScale) return nullptr;
    // The block is cleared each time it is handed out, so callers fill in only the fields they
    // need and the others read as zero.
    memset(pStageParameterStore + 2 * ListBytes(), 0, sizeof(CImageProcess_Parameter_Scale));
    return pStageParameterStore + 2 * ListBytes();
  }
  // The background list's blocks begin after a whole set of image blocks, so the same kind can be
  // in use in both lists at once.
  uint32_t off = list * ListBytes();
  for (unsigned i = 0; i < kSlotCount; ++i) {
    if (kListSlots[i].kind == kind) {
      memset(pStageParameterStore + off, 0, kListSlots[i].size);
      return pStageParameterStore + off;
    }
    off += (kListSlots[i].size + 7u) & ~7u;
  }
  return nullptr;
}

bool CScanner::AddStage(CScannerStageList *list, uint32_t kind, void *block) {
  // A missing block or a full list is refused and leaves the list as it was. On success the list
  // keeps the pointer itself, so the block must stay in the store while the list is in use.
  if (!list || !block || list->dwCount >= KZ_STAGE_LIST_MAX) return false;
  list->Entry[list->dwCount].dwImageProcessType = kind;
  list->Entry[list->dwCount].pParameter = block;
  ++list->dwCount;
  return true;
}

bool CScanner::HalftonePatternIndex(uint8_t ditherIndex, bool checkCount, uint8_t *pattern) const {
  // The driver's own patterns are numbered from 0 while the dither index counts from 1, so index 3
  // gives pattern 2. The cast is needed because GetFeature is not const.
  if (const_cast<CScanner *>(this)->GetFeature(KZ_FEATURE_DRIVER_HALFTONE)) {
    if (checkCount && ditherIndex > 5) return false;
    *pattern = uint8_t(ditherIndex - 1);  // 0 reads as 255: the stage's pattern 0
    return true;
  }
  // The inquiry's first counted list: a count byte, then one byte a pattern;
  // offset and entries must lie within the stored reply.
  uint32_t count = 0;
  uint32_t off = InquiryData.ListOffset1();
  if (off != 0 && off < dwInquiryStored) {
    count = InquiryData.raw[off];
    if (count > 8) count = 8;
    // The count is cut to what was stored: with 100 bytes stored, an offset of 96 and a count of
    // 8, only the 3 bytes at 97 to 99 remain.
    if (off + 1 + count > dwInquiryStored) count = dwInquiryStored - off - 1;
  }
  // Index 0 passes this check and ends up as pattern 0, as no list entry belongs to it.
  if (checkCount && ditherIndex > count) return false;
  uint8_t value = 0;
  // The count byte sits at the offset itself, so the one-based index leads straight to its entry.
  if (ditherIndex >= 1 && ditherIndex <= count) value = InquiryData.raw[off + ditherIndex];
  *pattern = value > 15 ? 0 : value;
  return true;
}

void CScanner::AddColorToGrayStage(unsigned listIndex, CScannerStageList *list, uint32_t kind,
                                   const SCANPARAMETER_UNION &a) {
  auto *b = static_cast<CImageProcess_Parameter_ColorToGray *>(StageBlock(listIndex, kind));
  if (!b) return;
  // The application's pixel count is used because this stage comes after any scaling, when lines
  // already have their final width.
  b->Pixel = a.PixelNum;
  b->CofficientR = KZ_SRGB_RED_WEIGHT;
  b->CofficientG = KZ_SRGB_GREEN_WEIGHT;
  b->CofficientB = KZ_SRGB_BLUE_WEIGHT;
  b->ColorFilter = a.ColorFilter;
  AddStage(list, kind, b);
}

void CScanner::AddR2YCCStage(unsigned listIndex, CScannerStageList *list, const SCANPARAMETER_UNION &a) {
  auto *b = static_cast<CImageProcess_Parameter_C24ToR2YCC *>(StageBlock(listIndex, IMAGEPROCESS_C24ToR2YCC));
  if (!b) return;
  b->Pixel = a.PixelNum;
  b->fYCCRPart = KZ_ITEM_RED_WEIGHT;
  b->fYCCGPart = KZ_ITEM_GREEN_WEIGHT;
  b->fYCCBPart = KZ_ITEM_BLUE_WEIGHT;
  AddStage(list, IMAGEPROCESS_C24ToR2YCC, b);
}

void CScanner::AddWidthStage(CScannerStageList *list, const SCANPARAMETER_UNION &a) {
  // This is the size of a line without padding. For 1001 pixels of 24 bits it is 3003 bytes; if
  // the application asks for 3004, the stage adds one zero byte to each line. When both agree no
  // stage is needed.
  uint32_t product = uint32_t(uint64_t(a.BitsPerPixel) * a.PixelNum / 8);
  if (a.BytesPerLine == product) return;
  auto *b = static_cast<CImageProcess_Parameter_ModifyWidth *>(StageBlock(0, IMAGEPROCESS_ModifyWidth));
  if (!b) return;
  b->dwSrcBytesPerLine = product;
  b->dwDstBytesPerLine = a.BytesPerLine;
  b->bPaddingValue = 0;
  AddStage(list, IMAGEPROCESS_ModifyWidth, b);
}

void CScanner::AddBackgroundWidthStage(void *item) {
  const SCANPARAMETER_UNION &d = NewScanParameter;
  uint32_t u = GetPixelBoundaryFWSide(item, &d);
  uint64_t n;
  // Dividing by the unit and multiplying again below rounds the width down to whole units: 1700
  // pixels with a unit of 16 become 1696. Without the feature the width comes from the device's
  // maximum area instead, converted from 1/300 inch to the scan resolution.
  if (GetFeature(KZ_FEATURE_BACKGROUND_WIDTH_FROM_DEVICE)) n = d.PixelNum / u;
  else n = (uint64_t(InquiryData.MaxAreaValue(2)) * d.XRes / 300) / u;
  uint32_t width = uint32_t(n * u);
  if (width == APScanParameter.PixelNum) return;
  auto *b = static_cast<CImageProcess_Parameter_Scale *>(StageBlock(1, IMAGEPROCESS_NearestScale));
  if (!b) return;
  b->dwSrcWidth = width;
  b->dwDestWidth = APScanParameter.PixelNum;
  // Source and destination have the same number of lines, so only the width is scaled.
  b->dwSrcLength = d.byBackgroundLines;
  b->dwDestLength = d.byBackgroundLines;
  b->dwBitsPerPixel = d.BitsPerPixel;
  AddStage(&BackgroundStageList, IMAGEPROCESS_NearestScale, b);
}

// Takes 8-bit grey on to what the application asked for: 16-bit grey, line art or halftone. Plain
// 8-bit grey is finished already, and a combination that matches none of the branches adds no
// stage.
void CScanner::AddGreyStages(unsigned listIndex, CScannerStageList *list, const SCANPARAMETER_UNION &a,
                             bool checkPatternCount) {
  CScanner *s = this;
  if (a.ScanMode == 2 && a.BitsPerPixel == 8) return;
  uint32_t kind = ModeKind(a.ScanMode);
  if (a.ScanMode == 2 && a.BitsPerPixel == 16) {
    auto *b = static_cast<CImageProcess_Parameter_Pixel *>(s->StageBlock(listIndex, IMAGEPROCESS_G8ToG16));
    if (b) {
      b->Pixel = a.PixelNum;
      s->AddStage(list, IMAGEPROCESS_G8ToG16, b);
    }
  } else if ((kind == 0 || kind == 3) && a.BitsPerPixel == 1 && ModeVariant(a.ScanMode) == 0) {
    auto *b = static_cast<CImageProcess_Parameter_G8ToLineart *>(s->StageBlock(listIndex, IMAGEPROCESS_G8ToLineart));
    if (b) {
      b->Pixel = a.PixelNum;
      b->bThreshold = 0x80;
      s->AddStage(list, IMAGEPROCESS_G8ToLineart, b);
    }
  } else if (a.ScanMode == 1 && a.BitsPerPixel == 1) {
    uint8_t pattern;
    // If the index is beyond the available patterns, the halftone stage is left out.
    if (s->HalftonePatternIndex(a.DitherIndex, checkPatternCount, &pattern)) {
      auto *b =
          static_cast<CImageProcess_Parameter_G8ToHalftone *>(s->StageBlock(listIndex, IMAGEPROCESS_G8ToHalftone));
      if (b) {
        b->Pixel = a.PixelNum;
        b->blCustomHalftoneTable = 0;
        b->bTableIndex = pattern;
        s->AddStage(list, IMAGEPROCESS_G8ToHalftone, b);
      }
    }
  }
}

// Builds the image list in the order cut, scale, convert, pad. Each block describes its input as
// the stages before it leave it, so moving a stage means changing its widths and depths as well.
void CScanner::InitializeImageVariables(void *) {
  const SCANPARAMETER_UNION &d = NewScanParameter;
  const SCANPARAMETER_UNION &a = APScanParameter;
  CScannerStageList *list = &ImageStageList;
  list->dwCount = 0;
  // With this feature the variant is dropped, so a device mode of 0x4000004 compares as 4 and a
  // 24-bit colour request needs no conversion.
  uint32_t m = GetFeature(KZ_FEATURE_DEVICE_JPEG) ? ModeLow24(d.ScanMode) : d.ScanMode;
  uint32_t w = d.PixelNum;

  if (dwCutLeft || dwCutRight || dwCutTop) {
    auto *b = static_cast<CImageProcess_Parameter_CutImage *>(StageBlock(0, IMAGEPROCESS_CutImage));
    if (b) {
      // One-bit data is cut in whole bytes, so the pixel counts are divided by 8: a left margin of
      // 16 pixels becomes 2. Deeper data is counted in pixels.
      uint32_t div = d.BitsPerPixel == 1 ? 8 : 1;
      b->blColor = m == 4;
      b->blDelayCutTop = 0;
      b->Pixel = w / div;
      b->dwCutLeft = dwCutLeft / div;
      b->dwCutRight = dwCutRight / div;
      b->dwCutTop = dwCutTop;
      AddStage(list, IMAGEPROCESS_CutImage, b);
    }
    // The scaler receives lines that have already lost their margins, so its source width shrinks
    // by them.
    w -= dwCutLeft + dwCutRight;
  }

  if (blScale) {
    // Two-level data has no values in between, so modes 0, 1, 3 and 5 take the nearest pixel. The
    // others interpolate unless the quality mode is 0.
    uint32_t kind = (m < 2 || m == 3 || m == 5 || byQualityMode == 0) ? IMAGEPROCESS_NearestScale
                                                                     : IMAGEPROCESS_BiLinearScale;
    auto *b = static_cast<CImageProcess_Parameter_Scale *>(StageBlock(0, kind));
    if (b) {
      b->dwSrcWidth = w;
      b->dwDestWidth = a.PixelNum;
      // The scaler works on the data that reaches it: the device's pixels.
      b->dwBitsPerPixel = d.BitsPerPixel;
      // An open length has no line count to scale from, so the stage gets a ratio instead, such as
      // 200 over 300.
      if (dwNewLineNum == KZ_LINENUM_OPEN_LENGTH) {
        b->dwYRateFraction[0] = a.YRes;
        b->dwYRateFraction[1] = d.YRes;
        b->blYRateFraction = 1;
      } else {
        // The lines added for the device's boundary are not part of the request: of 3312 scanned
        // lines with 11 added, 3301 are scaled.
        b->dwSrcLength = dwNewLineNum - dwAddedLines;
        b->dwDestLength = a.LineNum;
        b->blYRateFraction = 0;
      }
      AddStage(list, kind, b);
    }
  }

  if (a.ScanMode != m || a.BitsPerPixel != d.BitsPerPixel) {
    bool colour24 = (m == 4 && d.BitsPerPixel == 24);
    bool grey8 = (m == 2 && d.BitsPerPixel == 8);
    // YCC data is first unpacked to 24-bit colour and then goes through the colour branch below
    // like any other colour data.
    if (m == 0x1000004 && d.BitsPerPixel == 16) {
      auto *b = static_cast<CImageProcess_Parameter_YCCToC24 *>(StageBlock(0, IMAGEPROCESS_PevrelYCC422ToC24));
      if (b) {
        b->Pixel = a.PixelNum;
        b->fYCCRPart = KZ_ITEM_RED_WEIGHT;
        b->fYCCGPart = KZ_ITEM_GREEN_WEIGHT;
        b->fYCCBPart = KZ_ITEM_BLUE_WEIGHT;
        b->blApplyGamma = 0;
        AddStage(list, IMAGEPROCESS_PevrelYCC422ToC24, b);
      }
      colour24 = true;
    }
    if (colour24) {
      if (a.ScanMode == 4 || a.BitsPerPixel == 24) {
        // colour stays colour
      } else if (a.ScanMode == 2 && a.BitsPerPixel == 16) {
        AddColorToGrayStage(0, list, IMAGEPROCESS_C24ToG16, a);
      } else if (a.Compression == 0x0102 && a.BitsPerPixel == 12) {
        AddR2YCCStage(0, list, a);
      } else {
        // Line art and halftone from colour take two steps: the data becomes 8-bit grey here, and
        // the flag lets the grey stages below finish the work.
        AddColorToGrayStage(0, list, IMAGEPROCESS_C24ToG8, a);
        grey8 = true;
      }
    }
    if (grey8) AddGreyStages(0, list, a, true);
  }

  // Padding comes last because it belongs to the finished line; an earlier stage would take the
  // extra bytes for pixels.
  AddWidthStage(list, a);
}

namespace {

// Device kind for the background list: JPEG, JBIG and CCITT variants count as
// their image kind.
uint32_t BackgroundDeviceKind(uint32_t mode) {
  uint32_t v = ModeVariant(mode);
  // 0x4000004 becomes 4, while 0x1000004 is returned whole so that the YCC test in the background
  // list can still recognise it.
  if ((v >= 3 && v <= 7) || (v >= 11 && v <= 13)) return ModeKind(mode);
  return mode;
}
// Application side: only the JPEG and JBIG variants.
uint32_t BackgroundApplicationKind(uint32_t mode) {
  uint32_t v = ModeVariant(mode);
  if (v >= 3 && v <= 7) return ModeKind(mode);
  return mode;
}

}  // namespace

void CScanner::InitializeBackgroundVariables(void *item) {
  const SCANPARAMETER_UNION &d = NewScanParameter;
  const SCANPARAMETER_UNION &a = APScanParameter;
  CScannerStageList *list = &BackgroundStageList;
  list->dwCount = 0;
  // The width is settled first, so the later stages can count in the application's pixels.
  AddBackgroundWidthStage(item);

  uint32_t dk = BackgroundDeviceKind(d.ScanMode);
  uint32_t ak = BackgroundApplicationKind(a.ScanMode);
  if (ak != dk || a.BitsPerPixel != d.BitsPerPixel) {
    bool colour24 = (dk == 4 && d.BitsPerPixel == 24);
    bool grey8 = (dk == 2 && d.BitsPerPixel == 8);
    if (dk == 0x1000004 && d.BitsPerPixel == 16) {
      auto *b = static_cast<CImageProcess_Parameter_YCCToC24 *>(StageBlock(1, IMAGEPROCESS_PevrelYCC422ToC24));
      if (b) {
        b->Pixel = a.PixelNum;
        b->fYCCRPart = KZ_ITEM_RED_WEIGHT;
        b->fYCCGPart = KZ_ITEM_GREEN_WEIGHT;
        b->fYCCBPart = KZ_ITEM_BLUE_WEIGHT;
        AddStage(list, IMAGEPROCESS_PevrelYCC422ToC24, b);
      }
      colour24 = true;
    }
    if (colour24) {
      if (ak == 4 && a.BitsPerPixel == 48) {
        auto *b = static_cast<CImageProcess_Parameter_Pixel *>(StageBlock(1, IMAGEPROCESS_C24ToC48));
        if (b) {
          b->Pixel = a.PixelNum;
          AddStage(list, IMAGEPROCESS_C24ToC48, b);
        }
      } else if (ak == 4 || a.BitsPerPixel == 24) {
        // colour stays colour
      } else if (ak == 2 && a.BitsPerPixel == 16) {
        AddColorToGrayStage(1, list, IMAGEPROCESS_C24ToG16, a);
      } else if (a.ScanMode == 0x1000004 && a.BitsPerPixel == 12) {
        // The YCC stage is added only for an uncompressed request; with a compression set, the
        // colour data goes on as it is.
        if (a.Compression == 0) {
          AddR2YCCStage(1, list, a);
        }
      } else {
        AddColorToGrayStage(1, list, IMAGEPROCESS_C24ToG8, a);
        grey8 = true;
      }
    }
    if (grey8) {
      // AddGreyStages compares the whole mode, so it gets a copy without the JPEG or JBIG variant:
      // 0x6000002 is passed as 2.
      SCANPARAMETER_UNION ak_param = a;
      ak_param.ScanMode = ak;
      AddGreyStages(1, list, ak_param, true);
    }
  }

  // This stands outside the comparison above, so 24-bit colour is unpacked even when the device
  // and the application agree on the format.
  if (ak == 4 && a.BitsPerPixel == 24) {
    auto *b = static_cast<CImageProcess_Parameter_Pixel *>(StageBlock(1, IMAGEPROCESS_BackgroundColorUnpack));
    if (b) {
      b->Pixel = a.PixelNum;
      AddStage(list, IMAGEPROCESS_BackgroundColorUnpack, b);
    }
  }
}

void CScanner::TransformScanParameter(void *item) {
  // The scale-up request of general-operation tag 0x401B serves one job.
  blScaleUp = 0;
  // Reading the request also clears it, so the next job does not inherit it. Without an item,
  // scaling up stays off.
  if (auto *it = static_cast<CScannerManagerScannerItem *>(item)) {
    blScaleUp = it->dwScaleUpRequest == 1 ? 1 : 0;
    it->dwScaleUpRequest = 0;
  }
  // The normaliser must come first, as both lists are built from the device request, cut margins
  // and added lines it leaves behind. Models override these steps, so the order holds for them
  // too.
  InitializeNewScanParameter();
  InitializeImageVariables(item);
  InitializeBackgroundVariables(item);
}

// ---- window descriptor ------------------------------------------------------------------

void CScanner::GetWindowDescriptor(void *item, KZ_WindowDataSet_VER2 *window) {
  GetWindowDescriptor(item, window, &NewScanParameter);
}

void CScanner::GetWindowDescriptor(void *, KZ_WindowDataSet_VER2 *window, const SCANPARAMETER_UNION *parameter) {
  DbgPrintf(2, "=>CScanner::GetWindowDescriptor");
  if (!window || !parameter) return;
  const SCANPARAMETER_UNION &p = *parameter;
  KZ_WindowDataSet_VER2 &w = *window;
  // Fields not written below go out as zero, so later code can skip those that don't apply.
  memset(&w, 0, sizeof w);
  // The driver-wide controller id taken at driver start.
  PutBE16(w.CtrlID, IoObject::DriverCtrlID());
  w.Version = 2;
  PutBE16(w.DescLength, sizeof w);
  PutBE16(w.BaseResolution, 300);
  PutBE32(w.Left, uint32_t(p.Left));
  PutBE32(w.Top, uint32_t(p.Top));
  PutBE32(w.Width, uint32_t(p.Width));
  PutBE32(w.Length, p.Length);
  PutBE16(w.XRes, p.XRes);
  PutBE16(w.YRes, p.YRes);
  PutBE32(w.PixelNum, p.PixelNum);
  PutBE32(w.LineNum, p.LineNum);
  // The line size is worked out from the pixels and leaves out any padding the application wants;
  // AddWidthStage puts that on afterwards.
  PutBE32(w.BytesPerLine, uint32_t(uint64_t(p.BitsPerPixel) * p.PixelNum / 8));

  uint32_t kind = 0;
  // Each image kind has a bit of its own. The variant is masked off, so a compressed mode reports
  // the same kind as the plain one; an unexpected depth gives 0.
  switch (ModeLow24(p.ScanMode)) {
    case 0:
    case 3:
      kind = 0x1;
      break;
    case 1:
      kind = 0x2;
      break;
    case 2:
      kind = p.BitsPerPixel == 4 ? 0x8 : p.BitsPerPixel == 8 ? 0x10 : p.BitsPerPixel == 16 ? 0x20 : 0;
      break;
    case 4:
      kind = p.BitsPerPixel == 8    ? 0x40
             : p.BitsPerPixel == 24 ? 0x80
             : p.BitsPerPixel == 32 ? 0x100
             : p.BitsPerPixel == 48 ? 0x200
                                    : 0;
      break;
    case 5:
      kind = 0x4;
      break;
    case 6:
      kind = 0x400;
      break;
    case 7:
      kind = 0x800;
      break;
    default:
      break;
  }
  PutBE32(w.ImageKind, kind);
  PutBE16(w.ScanMethod, p.ScanMethod);

  uint32_t v = ModeVariant(p.ScanMode);
  bool fixed = (p.CtrlMode & 2u) != 0;
  // Each compression family has an odd code and, when bit 1 of CtrlMode is set, the even code
  // after it: variant 4 gives 3 or 4.
  if (v == 1 || v == 2) w.CompressionKind = fixed ? 2 : 1;
  else if (v >= 3 && v <= 6) w.CompressionKind = fixed ? 4 : 3;
  else if (v == 7) w.CompressionKind = fixed ? 6 : 5;
  else if (v == 11 || v == 12) w.CompressionKind = fixed ? 8 : 7;
  else if (v == 13) w.CompressionKind = fixed ? 10 : 9;
  switch (p.ScanMode) {
    case 0x1000004:
    case 0x3000004:
      w.CompressionSubKind = 1;
      break;
    case 0x2000004:
    case 0x4000004:
      w.CompressionSubKind = 2;
      break;
    case 0x5000004:
      w.CompressionSubKind = 3;
      break;
    case 0x6000002:
      w.CompressionSubKind = 4;
      break;
    default:
      // For variants 11 and 12 the sub-kind is 1 only for variant 11 with a two-level mode, and 2
      // otherwise.
      if (v == 11 || v == 12) {
        uint32_t low = ModeLow24(p.ScanMode);
        w.CompressionSubKind = (v == 11 && (low == 0 || low == 1 || low == 3 || low == 5)) ? 1 : 2;
      }
      break;
  }
  if (v >= 3 && v <= 6) w.CompressionArg = uint8_t(p.Compression);

  // The application's values centre on 128 and the window's on 0, as signed bytes: 128 becomes 0,
  // and 100 becomes -28, stored as 228.
  w.Contrast = uint8_t(p.Contrast - 128);
  w.Brightness = uint8_t(p.Brightness - 128);
  w.DitherIndex = p.DitherIndex;
  w.Highlight = p.Highlight;
  w.Shadow = p.Shadow;
  // Three settings share the byte: speed in the top three bits, the filter in bits 1 to 4 and
  // inversion in bit 0. Speed 2, filter 3 and inversion give 64 + 6 + 1 = 71.
  w.SpeedFilterInvert = uint8_t(p.SpeedMode * 32 + (p.ColorFilter & 0x0F) * 2 + (p.Invert ? 1 : 0));
  w.Threshold = p.Threshold;
  uint32_t pages = p.JobPages;
  // Scan method 4 counts in pairs and rounds up, so 5 pages become 3. The sum is made in 64 bits
  // so that the largest count doesn't wrap to 0.
  if (p.ScanMethod == 4) pages = p.JobPages == 0 ? 0 : uint32_t((uint64_t(p.JobPages) + 1) / 2);
  PutBE16(w.PageCount, uint16_t(pages));
  w.BackgroundLines = p.byBackgroundLines;
  // Only the difference from the scan length is sent: 4200 against 3300 gives 900. Zero means that
  // no detection length was set, and the field stays 0.
  if (p.DetectFeedLength != 0) PutBE16(w.FeedLengthDelta, uint16_t(p.DetectFeedLength - p.Length));

  uint32_t x = p.ExtParam0;
  uint8_t f62 = 0;
  uint32_t skew = (x >> 6) & 7u;
  // Any setting other than 0 turns on bit 7, and bits 5 and 6 tell the settings apart; values
  // above 3 set bit 7 alone.
  if (skew == 1) f62 |= 0xA0;
  else if (skew == 2) f62 |= 0xE0;
  else if (skew == 3) f62 |= 0xC0;
  else if (skew != 0) f62 |= 0x80;
  uint32_t multi = (x >> 4) & 3u;
  if (multi == 1) f62 |= 0x0C;
  else if (multi == 2) f62 |= 0x08;
  if (x & (1u << 3)) f62 |= 0x10;
  if (x & (1u << 16)) f62 |= 0x02;
  if ((p.CtrlMode & 5u) == 4u) f62 |= 0x01;
  w.Flags62 = f62;

  // The low three bits move to the top of the byte and bit 2 is always set, so 5 gives 0xA4.
  uint8_t f63 = uint8_t((x & 7u) * 32) | 0x04;
  if (x & (1u << 10)) f63 |= 0x10;
  if (x & (1u << 9)) f63 |= 0x08;
  // This bit needs bits 0 and 2 of CtrlMode both clear, while bit 0 of Flags62 needs bit 2 set, so
  // the two are never on together.
  if ((p.CtrlMode & 5u) == 0) f63 |= 0x01;
  w.Flags63 = f63;

  uint8_t f64 = 0;
  if (x & (1u << 17)) f64 |= 0x08;
  if (x & (1u << 11)) f64 |= 0x80;
  if (x & (1u << 12)) f64 |= 0x40;
  if (x & (1u << 13)) f64 |= 0x20;
  if (x & (1u << 15)) f64 |= 0x10;
  w.Flags64 = f64;

  // Multiplying by 32 moves the low three bits to the top of the byte; higher bits are lost in the
  // cast.
  w.ExtByte85 = uint8_t(p.WindowExtByte1 * 32);
  PutBE16(w.ExtWord, p.WindowExtWord);
  w.ExtByte84 = p.WindowExtByte0;
  // Modes 0 and 3 share image kind 1, and this field is what tells them apart.
  if (ModeLow24(p.ScanMode) == 3) w.DynamicThreshold = 1;
  DbgPrintf(2, "<=CScanner::GetWindowDescriptor");
}

}  // namespace kz
