// The base stage lists: the software stages that turn the device's page
// image and background raster into what the application asked for.
#include <string.h>

#include "CScanner.h"
#include "KzDrvState.h"
#include "dbg.h"

namespace classic {

const double fYCCComponents[3] = {0.299, 0.587, 0.114};
// Each set of weights adds up to 1, so a white pixel keeps its full value.
const double kGreyWeights[3] = {0.212671, 0.71516, 0.072169};

// An entry beyond the limit is dropped without a sign to the caller. Only the address of the
// record is stored, so the record must outlive the list and must not be refilled for another stage
// of it.
void StageList::Add(uint32_t kind, void *record) const {
  if (*count >= kMaxStages) return;
  entries[*count].dwImageProcessType = kind;
  entries[*count].pParameter = record;
  ++*count;
}

namespace {

// Every list gets the same record address, so a later change to the record shows in all of them.
void AddAll(const StageList *lists, unsigned n, uint32_t kind, void *record) {
  for (unsigned i = 0; i < n; ++i) lists[i].Add(kind, record);
}

// The records are packed: their doubles are set through the record.
template <class Record>
void SetYccWeights(Record &rec) {
  rec.fYCCRPart = fYCCComponents[0];
  rec.fYCCGPart = fYCCComponents[1];
  rec.fYCCBPart = fYCCComponents[2];
}

// A stage list's mode as compared: the device JPEG modes count as the raw
// modes they decode to.
uint8_t ComparedMode(uint8_t mode, bool deviceJpeg) {
  // The two tables differ at mode 10: it counts as grey when the device compresses, and as colour
  // otherwise.
  if (deviceJpeg) {
    if (mode >= 7 && mode <= 9) return 4;
    if (mode == 10 || mode == 11) return 2;
    return mode;
  }
  if (mode >= 7 && mode <= 10) return 4;
  if (mode == 11) return 2;
  return mode;
}

}  // namespace

// Builds the chain in up to three steps: to 24-bit colour, from there to grey, and from grey to
// one bit. A device image in mode 6 with 12 bits for an application asking for mode 0 with 1 bit
// gets R2YCCToC24, C24ToG8 and G8ToLineart, in that order.
void CScanner::AddConversionChain(StageRecords &r, const ConversionRules &rules, const StageList *lists,
                                  unsigned listCount) {
  const tagScanParameter &s = SaveScanParameter;
  const tagScanParameter &n = NewScanParameter;
  const uint8_t sMode = rules.appMode, sBits = rules.appBits;
  const uint8_t nMode = rules.devMode, nBits = rules.devBits;
  // An equal mode or an equal depth is enough to add nothing, so modes 0 and 1, both with 1 bit,
  // are not converted into each other.
  if (sMode == nMode || sBits == nBits) return;
  enum { Stop, Colour, Grey } next = Stop;
  if (rules.deviceJpeg && nMode >= 7 && nMode <= 9 && nBits == 24) {
    next = Colour;
  } else if (rules.deviceJpeg && (nMode == 10 || nMode == 11) && nBits == 8) {
    next = Grey;
  } else if (nMode == 6 && nBits == 12) {
    // Compressed data leaves the next step at Stop, so no conversion is added at all.
    const bool stop = rules.sideListForm ? (s.CompressionArgument != 0 || sMode == 6 || sBits == 12)
                                         : n.CompressionArgument != 0;
    if (!stop) {
      memset(&r.YCC, 0, sizeof r.YCC);
      // The width is the application's, because cutting and scaling stand earlier in the list and
      // have already brought the line to that size.
      r.YCC.Pixel = s.PixelNum;
      SetYccWeights(r.YCC);
      r.YCC.blApplyGamma = 1;
      // The first 1024 bytes of the gamma store fill the record's table.
      memcpy(r.YCC.bReserved1, bGammaTable, 1024);
      AddAll(lists, listCount, kz::IMAGEPROCESS_R2YCCToC24, &r.YCC);
      next = Colour;
    }
  } else if (!rules.sideListForm && nMode == 12 && nBits == 16) {
    if (n.CompressionArgument == 0) {
      memset(&r.YCC, 0, sizeof r.YCC);
      r.YCC.Pixel = s.PixelNum;
      SetYccWeights(r.YCC);
      AddAll(lists, listCount, kz::IMAGEPROCESS_PevrelYCC422ToC24, &r.YCC);
      next = Colour;
    }
  } else if (nMode == 4 && nBits == 24) {
    next = Colour;
  } else if (nMode == 2 && nBits == 8) {
    next = Grey;
  }
  if (next == Colour) {
    if (sMode == 4 || sBits == 24) return;
    // Grey with 16 bits is made straight from colour and ends the chain, as does YCC 4:2:0 below;
    // other targets go through 8-bit grey.
    if (sMode == 2 && sBits == 16) {
      memset(&r.Gray, 0, sizeof r.Gray);
      r.Gray.Pixel = s.PixelNum;
      r.Gray.CofficientR = kGreyWeights[0];
      r.Gray.CofficientG = kGreyWeights[1];
      r.Gray.CofficientB = kGreyWeights[2];
      r.Gray.ColorFilter = s.ColorFilter;
      AddAll(lists, listCount, kz::IMAGEPROCESS_C24ToG16, &r.Gray);
      return;
    }
    if (sMode == 6 && sBits == 12 && s.CompressionArgument == 0) {
      memset(&r.ToYCC, 0, sizeof r.ToYCC);
      r.ToYCC.Pixel = s.PixelNum;
      SetYccWeights(r.ToYCC);
      AddAll(lists, listCount, kz::IMAGEPROCESS_C24ToR2YCC, &r.ToYCC);
      return;
    }
    memset(&r.Gray, 0, sizeof r.Gray);
    r.Gray.Pixel = s.PixelNum;
    r.Gray.CofficientR = kGreyWeights[0];
    r.Gray.CofficientG = kGreyWeights[1];
    r.Gray.CofficientB = kGreyWeights[2];
    r.Gray.ColorFilter = s.ColorFilter;
    AddAll(lists, listCount, kz::IMAGEPROCESS_C24ToG8, &r.Gray);
    next = Grey;
  }
  // An application that wants grey is served at this point; what remains is one-bit output.
  if (next != Grey || sMode == 2 || sBits == 8) return;
  const uint8_t *inq = InquiryData;
  if (sMode == 0 && sBits == 1) {
    memset(&r.Lineart, 0, sizeof r.Lineart);
    r.Lineart.Pixel = s.PixelNum;
    r.Lineart.bThreshold = 128;
    AddAll(lists, listCount, kz::IMAGEPROCESS_G8ToLineart, &r.Lineart);
  } else if (sMode == 1 && sBits == 1) {
    // The number must come from the application's record, since SetGreyScan may have cleared it in
    // the device's.
    const uint8_t ht = s.HTPatternNo;
    bool pattern;
    uint8_t index;
    if (rules.sideListForm) {
      pattern = ht >= 1 && ht <= inq[63];
      index = ht;
    } else {
      const bool software = pScanner && pScanner->GetFeature(31);
      const unsigned limit = GetFeature(31) ? 5 : inq[63];
      pattern = ht >= 1 && ht <= 9 && ht <= limit;
      // Turns a pattern number counted from 1 into a table index counted from 0: number 3 gives 2
      // in software, otherwise the device's own entry for 3 less one. An entry of 0 wraps to 255
      // and is caught by the next test. Numbers above 9 read entry 0 only to keep the access in
      // range, as they never count as a pattern.
      index = software ? uint8_t(ht - 1) : uint8_t(inq[64 + (ht <= 9 ? ht : 0)] - 1);
      if (index > 15) index = 0;
    }
    memset(&r.Halftone, 0, sizeof r.Halftone);
    r.Halftone.Pixel = s.PixelNum;
    if (pattern) {
      r.Halftone.blCustomHalftoneTable = 0;
      r.Halftone.bTableIndex = index;
      AddAll(lists, listCount, kz::IMAGEPROCESS_G8ToHalftone, &r.Halftone);
    } else {
      // Pattern number 0, or one above the limit, is rendered by error diffusion instead.
      r.Diffusion.Pixel = s.PixelNum;
      AddAll(lists, listCount, kz::IMAGEPROCESS_G8ToErrorDiffusion, &r.Diffusion);
    }
  }
}

void CScanner::AddPackedColourStage(const StageList &list, StageRecords &r) {
  const tagScanParameter &n = NewScanParameter;
  if (!(InquiryData[94] & 0x40) || n.ScanMode != 4 || n.BitPerPixel != 24) return;
  // This stage runs before any cut or scaling, so it needs the device's line width and not the
  // application's.
  r.Pack.Pixel = n.PixelNum;
  list.Add(kz::IMAGEPROCESS_VexmoorColorPack, &r.Pack);
}

void CScanner::AddSoftwareGammaStage(const StageList &list, kz::CImageProcess_Parameter_SWGamma &r,
                                     unsigned tableOffset) {
  const tagScanParameter &n = NewScanParameter;
  if (!GetFeature(44) || (n.ScanMode != 2 && n.ScanMode != 4)) return;
  memset(&r, 0, sizeof r);
  r.dwBytesPerPixel = n.ScanMode == 2 ? 1 : 3;
  r.dwPixels = n.PixelNum;
  // With no offset, colour and unfiltered grey take tables 1, 2 and 3, while grey with filter 2
  // takes table 2 into the first slot. The remainder keeps the table number between 0 and 7 for
  // any offset.
  if (n.ScanMode == 4 || n.ColorFilter == 0) {
    for (unsigned i = 0; i < 3; ++i) memcpy(r.bGammaTable[i], bGammaTable[(1 + i + tableOffset) % 8], 256);
  } else if (n.ColorFilter <= 3) {
    memcpy(r.bGammaTable[0], bGammaTable[(n.ColorFilter + tableOffset) % 8], 256);
  }
  list.Add(kz::IMAGEPROCESS_SWGamma, &r);
}

void CScanner::AddPageCutStage(const StageList *lists, unsigned listCount, StageRecords &r, uint32_t pixels) {
  const tagScanParameter &n = NewScanParameter;
  if (!dwCutLeft && !dwCutRight && !dwCutTopLines) return;
  memset(&r.Cut, 0, sizeof r.Cut);
  r.Cut.blColor = n.ScanMode == 4;
  r.Cut.blDelayCutTop = 0;
  // One-bit lines are cut in whole bytes, so widths and side cuts are divided by 8: 1728 pixels
  // become 216 and a cut of 16 becomes 2. The top cut stays in lines.
  const bool bytes = n.BitPerPixel == 1;
  r.Cut.Pixel = bytes ? pixels / 8u : pixels;
  r.Cut.dwCutLeft = bytes ? dwCutLeft / 8 : dwCutLeft;
  r.Cut.dwCutRight = bytes ? dwCutRight / 8 : dwCutRight;
  r.Cut.dwCutTop = dwCutTopLines;
  AddAll(lists, listCount, kz::IMAGEPROCESS_CutImage, &r.Cut);
}

void CScanner::AddPageScaleStage(const StageList *lists, unsigned listCount, StageRecords &r, uint32_t pixels,
                                 bool byApplicationLines, uint32_t kind) {
  const tagScanParameter &s = SaveScanParameter;
  const tagScanParameter &n = NewScanParameter;
  if (!blScaleImage) return;
  memset(&r.Scale, 0, sizeof r.Scale);
  r.Scale.blLineart = n.ScanMode < 2;
  r.Scale.blColor = n.ScanMode == 4;
  const uint64_t cuts = uint64_t(dwCutLeft) + dwCutRight;
  // The source is what the cut stage leaves, so 1744 pixels with 8 cut on each side give 1728.
  // Cuts wider than the line give 0 instead of wrapping around.
  r.Scale.dwSrcWidth = pixels > cuts ? uint32_t(pixels - cuts) : 0;
  r.Scale.dwDestWidth = s.PixelNum;
  const uint32_t appLines = uint32_t(s.HiWordLineNum) << 16 | s.LineNum;
  const bool unlimited = byApplicationLines ? appLines == UINT32_MAX : dwNewLineNum == UINT32_MAX;
  // Without a known end there is no source length to scale from, so the height follows the ratio
  // of the two vertical resolutions, such as 50 to 75.
  if (unlimited || (n.ExtScanParam & 0x2000)) {
    r.Scale.blYByRate = 1;
    r.Scale.dwYRateFraction[0] = s.YRes;
    r.Scale.dwYRateFraction[1] = n.YRes;
  } else {
    // Lines added only to reach a boundary are not part of the picture: 2208 lines with 7 of
    // padding count as 2201.
    r.Scale.dwSrcLength = dwNewLineNum - uint32_t(dwPaddingLines);
    r.Scale.dwDestLength = appLines;
  }
  AddAll(lists, listCount, kind, &r.Scale);
}

void CScanner::AddPageConversions(const StageList *lists, unsigned listCount, StageRecords &r) {
  ConversionRules rules;
  rules.appMode = SaveScanParameter.ScanMode;
  rules.appBits = SaveScanParameter.BitPerPixel;
  rules.devMode = NewScanParameter.ScanMode;
  rules.devBits = NewScanParameter.BitPerPixel;
  AddConversionChain(r, rules, lists, listCount);
}

// The order of the calls is the order of the stages. Packing and gamma work on the device's full
// line, the scaling source width assumes that the cut has been made, and the conversions expect
// the application's width. The count is cleared first because each stage is appended to it.
void CScanner::InitializeImageVariables() {
  StageRecords &r = ImageRecords;
  dwImageStageCount = 0;
  const StageList list{&dwImageStageCount, ImageStages};
  AddPackedColourStage(list, r);
  AddSoftwareGammaStage(list, r.Gamma, 0);
  AddPageCutStage(&list, 1, r, NewScanParameter.PixelNum);
  AddPageScaleStage(&list, 1, r, NewScanParameter.PixelNum, false, kz::IMAGEPROCESS_BiLinearScale);
  AddPageConversions(&list, 1, r);
}

void CScanner::InitializeBackgroundVariables() { BuildBackgroundList(true, false); }

bool CScanner::SelectedFeature(uint32_t n) { return pScanner ? pScanner->GetFeature(n) : GetFeature(n); }

void CScanner::BuildBackgroundList(bool packedColour, bool deviceJpeg) {
  const tagScanParameter &s = SaveScanParameter;
  const tagScanParameter &n = NewScanParameter;
  StageRecords &r = BackgroundRecords;
  dwBackgroundStageCount = 0;
  const StageList list{&dwBackgroundStageCount, BackgroundStages};
  uint32_t a = GetPixelBoundaryFWSide(&n);
  if (a == 0) a = 1;
  uint64_t width;
  // With feature 20 the background is as wide as the page image, otherwise as wide as inquiry
  // bytes 85 and 86 say. Both are rounded down to the alignment: 2600 at 200 dpi gives 1733
  // pixels, and 1728 with an alignment of 8.
  if (GetFeature(20))
    width = n.PixelNum / a * a;
  else
    width = (uint64_t(InquiryData[85] << 8 | InquiryData[86]) * n.XRes / 300) / a * a;
  const uint32_t w = uint32_t(width);
  if (packedColour && (InquiryData[94] & 0x40) && n.ScanMode == 4 && n.BitPerPixel == 24) {
    r.Pack.Pixel = w;
    list.Add(kz::IMAGEPROCESS_VexmoorColorPack, &r.Pack);
  }
  if (w != s.PixelNum) {
    memset(&r.Scale, 0, sizeof r.Scale);
    r.Scale.blLineart = n.ScanMode < 2;
    r.Scale.blColor = n.ScanMode == 4 || (deviceJpeg && n.ScanMode >= 7 && n.ScanMode <= 9);
    r.Scale.dwSrcWidth = w;
    r.Scale.dwDestWidth = s.PixelNum;
    // Equal lengths mean that only the width is scaled and the number of background lines is kept.
    r.Scale.dwSrcLength = r.Scale.dwDestLength = n.byBackgroundLines;
    list.Add(kz::IMAGEPROCESS_NearestScale, &r.Scale);
  }
  ConversionRules rules;
  rules.appMode = ComparedMode(s.ScanMode, deviceJpeg);
  rules.appBits = s.BitPerPixel;
  rules.devMode = ComparedMode(n.ScanMode, deviceJpeg);
  rules.devBits = n.BitPerPixel;
  AddConversionChain(r, rules, &list, 1);
  // A pack stage with nothing after it is dropped, and no unpack stage is added in that case.
  // Otherwise 24-bit colour output gets the unpack stage last, at the application's width, even if
  // the list was empty so far.
  if (dwBackgroundStageCount == 1 && BackgroundStages[0].dwImageProcessType == kz::IMAGEPROCESS_VexmoorColorPack) {
    dwBackgroundStageCount = 0;
  } else if (rules.appMode == 4 && s.BitPerPixel == 24) {
    r.Unpack.Pixel = s.PixelNum;
    list.Add(kz::IMAGEPROCESS_BackgroundColorUnpack, &r.Unpack);
  }
}

}  // namespace classic
