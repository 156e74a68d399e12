/*
 * Builds separate processing lists for the front and rear side, for pages and for background. The
 * page lists are filled side by side through the same helpers, while the rear background list is
 * copied from the finished front one. Sides share most parameter records but keep their own gamma
 * records. GetImageProcessVariable then hands out whichever list is asked for.
 */
#include "CPerwindar.h"

#include <string.h>

#include "KzDrvState.h"
#include "ModelConstants.h"

#include "SpecialGamma.h"

namespace classic {

const Device_Features PerwindarFeatures[] = {9, 10, 11, 13, 16, 17, 31, 20, 37, 38, 50, 51, 53, 44, 61, 0};

CPerwindar::CPerwindar() : CBrovenka(PerwindarFeatures) { bQualityMode = 0; }

CScanner *CPerwindar::Create() { return new CPerwindar; }

void CPerwindar::GetImageProcessVariable(uint32_t index, uint32_t *count, CImageProcess_InitializeParameter **list) {
  // Only the rear lists live in this class; other indexes go to the base. Either output pointer
  // may be null when the caller wants just the other value.
  if (index != 1 && index != 3) return CScanner::GetImageProcessVariable(index, count, list);
  if (count) *count = index == 1 ? dwRearImageStageCount : dwRearBackgroundStageCount;
  if (list) *list = index == 1 ? RearImageStages : RearBackgroundStages;
}

namespace {
// Offset from the front gamma tables to the rear ones: 1 to 3 become 5 to 7.
constexpr unsigned kRearGammaTables = 4;
}

void CPerwindar::InitializeImageVariables() {
  const tagScanParameter &n = NewScanParameter;
  // Both counts restart at 0 because the helpers append; without this a second call would add to
  // the old lists.
  dwImageStageCount = dwRearImageStageCount = 0;
  const StageList lists[] = {{&dwImageStageCount, ImageStages}, {&dwRearImageStageCount, RearImageStages}};
  AddPackedColourStage(lists[0], ImageRecords);
  AddPackedColourStage(lists[1], ImageRecords);
  // Each side needs its own gamma record, as one shared record could not hold two different table
  // sets.
  AddSoftwareGammaStage(lists[0], ImageRecords.Gamma, 0);
  AddSoftwareGammaStage(lists[1], RearGammaParameter, kRearGammaTables);
  AddPageCutStage(lists, 2, ImageRecords, n.PixelNum);
  // The constructor sets bQualityMode to 0, so bilinear scaling needs that changed first, and also
  // a grey or higher mode without the nearest-scale flag.
  const bool nearest = (n.ExtScanParam & model::kExtNearestScale) || bQualityMode == 0 || n.ScanMode < model::kGray;
  AddPageScaleStage(lists, 2, ImageRecords, n.PixelNum, true,
                    nearest ? kz::IMAGEPROCESS_NearestScale : kz::IMAGEPROCESS_BiLinearScale);
  AddPageConversions(lists, 2, ImageRecords);
}

void CPerwindar::InitializeBackgroundVariables() {
  const tagScanParameter &n = NewScanParameter;
  // The base list comes first; the code below only rearranges it.
  BuildBackgroundList(true, false);
  const bool gamma = GetFeature(44) && (n.ScanMode == model::kGray || n.ScanMode == model::kColor);
  const bool packed = (InquiryData[94] & 0x40) && n.ScanMode == model::kColor && n.BitPerPixel == 24;
  if (gamma) {
    // The gamma stage follows the packed-colour stage; a list the base
    // emptied for holding the packed stage alone keeps both.
    CImageProcess_InitializeParameter stages[kMaxStages];
    uint32_t count = 0;
    const StageList list{&count, stages};
    uint32_t from = 0;
    if (dwBackgroundStageCount == 0 && packed) {
      // An empty base list plus packed input means the packed stage has to be put back ahead of
      // gamma.
      list.Add(kz::IMAGEPROCESS_VexmoorColorPack, &BackgroundRecords.Pack);
    } else if (dwBackgroundStageCount && BackgroundStages[0].dwImageProcessType == kz::IMAGEPROCESS_VexmoorColorPack) {
      list.Add(BackgroundStages[0].dwImageProcessType, BackgroundStages[0].pParameter);
      // The packed stage is already copied, so the later loop starts behind it: {Pack, X} gives
      // Pack, gamma, X.
      from = 1;
    }
    AddSoftwareGammaStage(list, FrontBackgroundGammaParameter, 0);
    const bool emptied = dwBackgroundStageCount == 0 && packed;
    for (uint32_t i = from; i < dwBackgroundStageCount; ++i)
      list.Add(BackgroundStages[i].dwImageProcessType, BackgroundStages[i].pParameter);
    const tagScanParameter &s = SaveScanParameter;
    const bool colourApp = (s.ScanMode == model::kColor || (s.ScanMode >= 7 && s.ScanMode <= 10)) && s.BitPerPixel == 24;
    // With the packed stage restored, 24-bit colour output also needs an unpack stage at the end,
    // sized by the saved pixel count.
    if (emptied && colourApp) {
      BackgroundRecords.Unpack.Pixel = s.PixelNum;
      list.Add(kz::IMAGEPROCESS_BackgroundColorUnpack, &BackgroundRecords.Unpack);
    }
    // The list is assembled in a local array because gamma goes in near the front, while the old
    // entries are still being read.
    memcpy(BackgroundStages, stages, sizeof stages);
    dwBackgroundStageCount = count;
  }
  // The rear list: the same stages, its own gamma tables.
  dwRearBackgroundStageCount = dwBackgroundStageCount;
  // The copy also copies the parameter pointers, so until the loop below runs, a rear gamma stage
  // still points at the front tables.
  memcpy(RearBackgroundStages, BackgroundStages, sizeof RearBackgroundStages);
  for (uint32_t i = 0; i < dwRearBackgroundStageCount; ++i) {
    if (RearBackgroundStages[i].dwImageProcessType != kz::IMAGEPROCESS_SWGamma) continue;
    uint32_t one = 0;
    CImageProcess_InitializeParameter entry[1];
    // The one-entry list is thrown away; the call is made to fill RearBackgroundGammaParameter,
    // and the stage keeps its place in the rear list.
    AddSoftwareGammaStage(StageList{&one, entry}, RearBackgroundGammaParameter, kRearGammaTables);
    RearBackgroundStages[i].pParameter = &RearBackgroundGammaParameter;
  }
}

void CPerwindar::AdjustSendingGammaTable(uint8_t *table, uint8_t, const tagScanParameter *application) {
  AdjustSpecialGamma(kPerwindarGamma, table, application);
}

void CPerwindar::InitializeNewScanParameter() { NormaliseDuplex(LowRule::Limits); }

}  // namespace classic
