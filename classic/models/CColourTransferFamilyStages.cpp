// The colour-transfer family's page-image lists (front and rear, each with
// its own repack, line-difference, cut and fill stages, one shared scaling
// and conversion) and its background list.
#include <string.h>

#include "CColourTransferFamily.h"
#include "KzDrvState.h"
#include "ModelConstants.h"

namespace classic {

namespace {

constexpr uint32_t kFullWidth300 = 2580, kFullWidth600 = 5160;
// Every resolution other than 300 gets the 600-dpi width, so XRes has to be settled at 300 or 600
// before the lists are built.
uint32_t FullWidthPixels(uint16_t xres) { return xres == 300 ? kFullWidth300 : kFullWidth600; }

void YccRecord(kz::CImageProcess_Parameter_YCCToC24 &r, uint32_t pixels) {
  memset(&r, 0, sizeof r);
  r.Pixel = pixels;
  r.fYCCRPart = fYCCComponents[0];
  r.fYCCGPart = fYCCComponents[1];
  r.fYCCBPart = fYCCComponents[2];
}

// left and pixels count pixels at xres. The callers pass size 3 for 24-bit colour and 1 for 4:2:2
// data.
void PackRecord(kz::CImageProcess_Parameter_PevrelCisPack &r, uint16_t xres, uint32_t size, uint32_t left,
                uint32_t pixels, bool reverse) {
  memset(&r, 0, sizeof r);
  r.dwResolution = xres;
  r.dwPixelSize = size;
  r.dwLeft = left;
  r.dwPixels = pixels;
  r.blReverse = reverse;
}

// The repacked window: the full sensor line less both cuts (none when the
// cuts exceed it).
uint32_t WindowPixels(uint16_t xres, uint32_t left, uint32_t right) {
  // The sum is taken in 64 bits so two large cuts cannot wrap. At 300 dpi cuts of 100 and 80 leave
  // 2400 pixels; cuts of 2000 and 600 exceed 2580 and give 0.
  const uint64_t w = FullWidthPixels(xres), cut = uint64_t(left) + right;
  return cut < w ? uint32_t(w - cut) : 0;
}

uint8_t ComparedMode(uint8_t mode) {
  if (mode >= 7 && mode <= 10) return model::kColor;
  if (mode == 11) return model::kGray;
  return mode;
}

}  // namespace

// Walks one side's data through repack, conversion to colour or grey, line difference, cut and
// fill. The parameters m, b and p come in as the device format and are updated with each stage,
// since the next record is sized from them and the caller builds the shared stages on the final
// values.
void CColourTransferFamily::AddSideStages(SideRecords &r, const StageList &list, const SideWindow &side,
                                          uint8_t &m, uint8_t &b, uint32_t &p) {
  const tagScanParameter &s = SaveScanParameter;
  const tagScanParameter &n = NewScanParameter;
  const int t = Types.ColorInputDataType_Current;
  const bool plainLists = eRules == ColourTransferRules::Ormelin || eRules == ColourTransferRules::Thessik;
  // Under these rules 4:2:2 data becomes 24-bit colour whatever the application asked for; a grey
  // request is then left to the conversion chain.
  const bool alwaysColour = plainLists || eRules == ColourTransferRules::RQPevrel;
  const bool lineDifference = !plainLists;
  // Set when the cut stage has to make the side cuts. It stays false when the repack has already
  // made them, otherwise the edges would be cut twice.
  bool sideCuts = false;
  auto addPack = [&](uint32_t size) {
    PackRecord(r.Pack, n.XRes, size, side.cutLeft, WindowPixels(n.XRes, side.cutLeft, side.cutRight),
               side.reversePack);
    list.Add(kz::IMAGEPROCESS_PevrelCisPack, &r.Pack);
    p = r.Pack.dwPixels;
  };
  auto addDifference = [&](uint32_t pixels) {
    if (!lineDifference) return;
    memset(&r.Difference, 0, sizeof r.Difference);
    r.Difference.Pixel = pixels;
    r.Difference.dwSkipLines[0] = 1;
    list.Add(kz::IMAGEPROCESS_LineDifference, &r.Difference);
  };
  // Applies only to uncompressed 4:2:2 data that the application did not itself request, neither
  // by mode nor by 16-bit depth.
  if (m == model::kYcc422 && b == 16 && n.CompressionArgument == 0 && s.ScanMode != model::kYcc422 &&
      s.BitPerPixel != 16) {
    if (t == 5) addPack(1);
    else if (t == 4) sideCuts = true;
    if (alwaysColour || (s.ScanMode == model::kColor && s.BitPerPixel == 24)) {
      YccRecord(r.Ycc, p);
      list.Add(kz::IMAGEPROCESS_PevrelYCC422ToC24, &r.Ycc);
      m = model::kColor, b = 24;
      addDifference(p);
    } else if (s.ScanMode <= model::kGray) {
      memset(&r.YccGray, 0, sizeof r.YccGray);
      r.YccGray.Pixel = p;
      list.Add(kz::IMAGEPROCESS_PevrelYCC422ToTrueGray, &r.YccGray);
      m = model::kGray, b = 8;
    }
  } else if (m == model::kColor && b == 24) {
    if (t == 3) addPack(3);
    else sideCuts = true;
    addDifference(p);
  } else if (m == model::kGray && b == 8) {
    // Grey device data gets no repack, so both side cuts fall to the cut stage.
    sideCuts = true;
  } else if (m == model::kColor) {
    addDifference(n.PixelNum);
  }
  const uint32_t left = sideCuts ? side.cutLeft : 0, right = sideCuts ? side.cutRight : 0;
  // A top cut alone also needs this stage, even where the repack has handled the sides.
  if (left || right || dwCutTopLines) {
    // For 1-bit data the record counts bytes, so 2480 pixels are entered as 310, while p itself
    // stays in pixels.
    const bool bytes = b == 1;
    memset(&r.Cut, 0, sizeof r.Cut);
    r.Cut.blColor = m == model::kColor;
    r.Cut.blDelayCutTop = side.delayCutTop;
    r.Cut.Pixel = bytes ? p / 8 : p;
    r.Cut.dwCutLeft = bytes ? left / 8 : left;
    r.Cut.dwCutRight = bytes ? right / 8 : right;
    r.Cut.dwCutTop = dwCutTopLines;
    list.Add(kz::IMAGEPROCESS_CutImage, &r.Cut);
    p = left + right < p ? p - left - right : 0;
  }
  // Fills are given in bytes but p counts pixels: at 24 bits, 30 bytes on each side add 60 * 8 /
  // 24 = 20 pixels. The test of b keeps the division from meeting zero.
  if ((side.padLeft || side.padRight) && b) {
    memset(&r.Fill, 0, sizeof r.Fill);
    r.Fill.dwSourceBytesPerLine = p * b / 8;
    r.Fill.dwLeftPaddingBytes = side.padLeft;
    r.Fill.dwRightPaddingBytes = side.padRight;
    list.Add(kz::IMAGEPROCESS_LeftRightPadding, &r.Fill);
    p += (side.padLeft + side.padRight) * 8 / b;
  }
}

// Builds each side's own stages first, then appends scaling and conversion to both lists from
// shared records. The rear's mode and depth are not used afterwards, because AddSideStages derives
// them from settings common to both sides and they end equal to the front's.
void CColourTransferFamily::InitializeImageVariables() {
  const tagScanParameter &s = SaveScanParameter;
  const tagScanParameter &n = NewScanParameter;
  dwImageStageCount = dwRearImageStageCount = 0;
  const StageList front{&dwImageStageCount, ImageStages}, rear{&dwRearImageStageCount, RearImageStages};
  const StageList both[] = {front, rear};
  uint8_t m = n.ScanMode, b = n.BitPerPixel;
  uint8_t mRear = m, bRear = b;
  uint32_t pF = n.PixelNum, pR = n.PixelNum;
  // The front is repacked in reverse unless only the rear is scanned; the rear never is. The sign
  // of fCutTop gives the delayed top cut to exactly one side: the front when negative, otherwise
  // the rear.
  AddSideStages(FrontRecords, front,
                {dwFrontCutLeft, dwFrontCutRight, dwFrontPadLeft, dwFrontPadRight, n.ScanMethod != model::kRearOnly,
                 fCutTop < 0},
                m, b, pF);
  AddSideStages(RearRecords, rear,
                {dwRearCutLeft, dwRearCutRight, dwRearPadLeft, dwRearPadRight, false, fCutTop >= 0}, mRear, bRear,
                pR);
  StageRecords &r = ImageRecords;
  // One scale record serves both lists with the front's width as source, so the rear's cuts and
  // fills must leave that same width.
  if (blScaleImage) {
    memset(&r.Scale, 0, sizeof r.Scale);
    r.Scale.dwSrcWidth = pF;
    r.Scale.dwDestWidth = s.PixelNum;
    r.Scale.blLineart = m < model::kGray;
    r.Scale.blColor = m == model::kColor;
    const uint32_t lines = uint32_t(s.HiWordLineNum) << 16 | s.LineNum;
    // With a line count of all ones or a continuous scan there is no length to scale to, so the
    // ratio of the two YRes values is used, such as 200/300.
    if (lines == UINT32_MAX || (n.ExtScanParam & model::kExtContinuous)) {
      r.Scale.blYByRate = 1;
      r.Scale.dwYRateFraction[0] = s.YRes;
      r.Scale.dwYRateFraction[1] = n.YRes;
    } else {
      // Padding and top-cut lines do not count as scaler input. The 64-bit sum and the comparison
      // give 0 instead of a wrapped length when they exceed the scanned lines.
      const uint64_t removed = uint64_t(uint32_t(dwPaddingLines)) + dwCutTopLines;
      r.Scale.dwSrcLength = dwNewLineNum > removed ? uint32_t(dwNewLineNum - removed) : 0;
      r.Scale.dwDestLength = lines;
    }
    const bool nearest = (n.ExtScanParam & model::kExtNearestScale) || m < model::kGray;
    for (const StageList &l : both) l.Add(nearest ? kz::IMAGEPROCESS_NearestScale : kz::IMAGEPROCESS_BiLinearScale, &r.Scale);
  }
  ConversionRules rules;
  rules.appMode = s.ScanMode;
  rules.appBits = s.BitPerPixel;
  rules.devMode = m;
  rules.devBits = b;
  AddConversionChain(r, rules, both, 2);
  // A duplex scan whose front has stages but whose rear has none gets a pass-through stage, so the
  // rear list is not empty.
  if (dwImageStageCount && !dwRearImageStageCount && n.ScanMethod == model::kDuplex) {
    RearRecords.Pass.Pixel = pF;
    rear.Add(kz::IMAGEPROCESS_NoProcessing, &RearRecords.Pass);
  }
}

// Builds the single background list in the order repack or conversion, scaling, conversion chain
// and unpack. w follows the line width through these steps and decides whether scaling is needed.
void CColourTransferFamily::InitializeBackgroundVariables() {
  const tagScanParameter &s = SaveScanParameter;
  const tagScanParameter &n = NewScanParameter;
  StageRecords &r = BackgroundRecords;
  dwBackgroundStageCount = 0;
  const StageList list{&dwBackgroundStageCount, BackgroundStages};
  const int t = Types.ColorInputDataType_Current;
  uint32_t u = GetPixelBoundaryFWSide(&n);
  // A boundary of 0 counts as 1, as it is a divisor below.
  if (u == 0) u = 1;
  // Without feature 20 the width comes from two inquiry bytes, high byte first, in 1/300 inch. A
  // value of 2580 at 600 dpi gives 5160 pixels, which a boundary of 16 rounds down to 5152.
  uint32_t w = GetFeature(20) ? n.PixelNum / u * u
                              : uint32_t(uint64_t(InquiryData[85] << 8 | InquiryData[86]) * n.XRes / 300) / u * u;
  uint8_t m = ComparedMode(n.ScanMode), b = n.BitPerPixel;
  const uint8_t sm = ComparedMode(s.ScanMode), sb = s.BitPerPixel;
  // Selects where the repacked colour width comes from: the application's window, or the sensor
  // line less the front cuts.
  const bool fromWindow = eRules != ColourTransferRules::Pelgrath && eRules != ColourTransferRules::Yostrel &&
                          eRules != ColourTransferRules::Pelgrune;
  const uint32_t left = uint32_t(uint64_t(s.XRes) * s.Left / 300);
  const uint32_t window = uint32_t(uint64_t(s.Width) * n.XRes / 300);
  if (m == model::kYcc422 && b == 16 && n.CompressionArgument == 0 && s.ScanMode != model::kYcc422 &&
      s.BitPerPixel != 16) {
    if (t == 5) {
      PackRecord(BackgroundCisPack, n.XRes, 1, left, window, n.ScanMethod != model::kRearOnly);
      list.Add(kz::IMAGEPROCESS_PevrelCisPack, &BackgroundCisPack);
      w = window;
    }
    YccRecord(r.YCC, w);
    list.Add(kz::IMAGEPROCESS_PevrelYCC422ToC24, &r.YCC);
    m = model::kColor, b = 24;
  } else if (m == model::kColor && b == 24 && t == 3) {
    const uint32_t pixels = fromWindow ? window : WindowPixels(n.XRes, dwFrontCutLeft, dwFrontCutRight);
    PackRecord(BackgroundCisPack, n.XRes, 3, left, pixels, n.ScanMethod != model::kRearOnly);
    list.Add(kz::IMAGEPROCESS_PevrelCisPack, &BackgroundCisPack);
    w = pixels;
  }
  // Only the width is scaled; source and destination keep the same number of background lines.
  if (w != s.PixelNum) {
    memset(&r.Scale, 0, sizeof r.Scale);
    r.Scale.dwSrcWidth = w;
    r.Scale.dwDestWidth = s.PixelNum;
    r.Scale.dwSrcLength = r.Scale.dwDestLength = n.byBackgroundLines;
    // The data's form after the conversions above, not the device's.
    r.Scale.blLineart = m < model::kGray;
    r.Scale.blColor = m == model::kColor;
    list.Add(kz::IMAGEPROCESS_NearestScale, &r.Scale);
  }
  ConversionRules rules;
  rules.appMode = sm;
  rules.appBits = sb;
  rules.devMode = m;
  rules.devBits = b;
  AddConversionChain(r, rules, &list, 1);
  // Runs last, when the line already has the application's width and format.
  if (sm == model::kColor && sb == 24) {
    r.Unpack.Pixel = s.PixelNum;
    list.Add(kz::IMAGEPROCESS_BackgroundColorUnpack, &r.Unpack);
  }
}

}  // namespace classic
