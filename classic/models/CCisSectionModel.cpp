/*
 * Makes the device scan the full sensor line and prepares the software stages that reassemble it
 * and cut out the application's window. InitializeNewScanParameter runs first: it settles the
 * mirror, reorder and cut flags, snaps the resolution and stores the side edges in device pixels.
 * InitializeImageVariables then turns these into a section record through FillCisPack and
 * WindowLeft, and BuildPageLists appends the section, cut, scale and conversion stages. The design
 * given to the constructor decides which flags, settings and tuning apply.
 */
#include "CCisSectionModel.h"

#include <string.h>

#include "CisGeometry.h"
#include "KzDrvState.h"
#include "ModelConstants.h"
#include "ModelSettings.h"

namespace classic {

namespace {

bool InRange(int32_t v, int32_t limit) { return v >= -limit && v <= limit; }

// Edges are in 1/600 inch: an edge of 30 gives 15 pixels at 300 dpi and 30 at 600.
int32_t EdgePixels(int32_t edge, uint16_t xres) { return int32_t(int64_t(xres) * edge / 600); }

}  // namespace

CCisSectionModel::CCisSectionModel(const Device_Features *features, CisDesign design)
    : CBrovenka(features), eDesign(design) {
  InitializeVariables();
}

// Runs after the CBrovenka constructor, so quality mode 1 replaces the 0 set there.
void CCisSectionModel::InitializeVariables() {
  bQualityMode = 1;
  dwTransferSize = 0x40000;
  dwDuplexMode = model::kDuplexBlocks;
}

void CCisSectionModel::InitializeNewScanParameter() {
  tagScanParameter &n = NewScanParameter;
  const uint8_t *inq = InquiryData;
  NormaliseStart(kDuplexRules);

  const CisSensorWidths widths = ReadCisSensorWidths();
  wCISPixels300 = widths.wPixels300;
  wCISPixels600 = widths.wPixels600;
  const uint8_t flags = inq[kInqCisFlags];
  const bool device = DeviceGivesCisSections();
  // The device's flag bits count only when it supplies section data; otherwise fixed defaults
  // apply. The settings are read last, on top of either.
  blCISReorderSection = device ? (flags >> 1) & 1 : 1;
  blCISCutSection = device ? (flags >> 2) & 1 : 1;
  if (eDesign == CisDesign::Wendrake) {
    blCISReverse = device ? flags & 1 : 1;
    ReadModelSwitch("WendrakeCISReverse", &blCISReverse);
    ReadModelSwitch("WendrakeCISReorderSection", &blCISReorderSection);
    ReadModelSwitch("WendrakeCISCutSection", &blCISCutSection);
  } else {
    blCISReverseFlatbed = device ? flags & 1 : 1;
    blCISReverseUADFUpward = device ? (flags >> 3) & 1 : 0;
    blCISReverseUADFDownward = device ? (flags >> 4) & 1 : 0;
    ReadModelSwitch("CaspenarCISReverseFlatbed", &blCISReverseFlatbed);
    ReadModelSwitch("CaspenarCISReverseUADFUpward", &blCISReverseUADFUpward);
    ReadModelSwitch("CaspenarCISReverseUADFDownward", &blCISReverseUADFDownward);
    ReadModelSwitch("CaspenarCISReorderSection", &blCISReorderSection);
    ReadModelSwitch("CaspenarCISCutSection", &blCISCutSection);
  }

  // One implausible feeder edge discards the whole NVM record, so the flatbed edge read below
  // becomes 0 as well.
  const bool plausible = InRange(int16_t(NvmData.LeadingEdgeADFRearPage), model::kMaxLeadingEdge) &&
                         InRange(int16_t(NvmData.LeadingEgdeADFFrontPage), model::kMaxLeadingEdge) &&
                         InRange(int16_t(NvmData.SideEdgeADFRearPage), model::kMaxSideEdge) &&
                         InRange(int16_t(NvmData.SideEdgeADFFrontPage), model::kMaxSideEdge);
  if (!plausible) memset(&NvmData, 0, sizeof NvmData);
  iFlatbedSideEdge = int16_t(NvmData.SideEdgeFletbed);
  iFrontSideEdge = int16_t(NvmData.SideEdgeADFFrontPage);
  iRearSideEdge = eDesign == CisDesign::Caspenar ? int16_t(NvmData.SideEdgeADFRearPage) : 0;

  bool changed = false;
  // For example 200 dpi becomes 300 and 400 becomes 600, in both directions; the image is then
  // scaled back in software.
  if (n.XRes != 300 && n.XRes != 600) {
    n.XRes = n.YRes = n.XRes < 300 ? 300 : 600;
    blScaleImage = 1;
    changed = true;
  }
  if (n.ScanMode < model::kGray) {
    SetGreyScan(false);
    changed = true;
  }
  ApplyPixelCount(changed, kDuplexRules);
  // Replaces the count from ApplyPixelCount with the full sensor line, so this must come after it.
  // Width is in 1/300 inch, hence the halving of the 600 dpi pixel count.
  if (n.ScanMode == model::kGray || n.ScanMode == model::kColor) {
    n.Left = 0;
    n.PixelNum = n.XRes == 300 ? wCISPixels300 : wCISPixels600;
    n.Width = n.XRes == 300 ? wCISPixels300 : uint16_t(wCISPixels600 / 2);
  }
  iCISLeftFront = iCISLeftRear = 0;
  if (n.ScanMethod == model::kFlatbed) {
    iCISLeftFront = EdgePixels(iFlatbedSideEdge, n.XRes);
  } else if (model::IsFeederMethod(n.ScanMethod)) {
    iCISLeftFront = EdgePixels(iFrontSideEdge, n.XRes);
    iCISLeftRear = EdgePixels(iRearSideEdge, n.XRes);
  }
  ApplyYcc420Rule();
  ApplyContinuousRule();
  ApplyLineBoundary();
  ApplyEvenYccCounts(true);
  WriteBackLengths();
}

// With Left 150 at 600 dpi the edge is 300. A tuning of 10, a nonzero direction and r of 200 give
// t = 15, which takes off 30 pixels and leaves 270; direction 0 gives 330 instead. An r of zero
// switches the tuning off and avoids the division.
int64_t CCisSectionModel::WindowLeft() {
  const tagScanParameter &s = SaveScanParameter;
  const tagScanParameter &n = NewScanParameter;
  int64_t left = int64_t(s.Left) * n.XRes / 300;
  if (eDesign == CisDesign::Caspenar) {
    iCISTune = wTuneScanLength[2];
    if (wTuneScanDirection[2] == 0) iCISTune = -iCISTune;
    const uint16_t r = uint16_t(InquiryData[89] << 8 | InquiryData[90]);
    const int64_t t = r ? int64_t(iCISTune) * 300 / r : 0;
    left -= int64_t(n.XRes) * t / 300;
  }
  return left;
}

void CCisSectionModel::FillCisPack(kz::CImageProcess_Parameter_WendrakeRgbCisPack &r, int32_t sideLeft,
                                   uint8_t reverse) {
  const tagScanParameter &s = SaveScanParameter;
  const tagScanParameter &n = NewScanParameter;
  memset(&r, 0, sizeof r);
  r.dwPixelsPerSection = (n.XRes == 300 ? wCISPixels300 : wCISPixels600) / kCisSections;
  r.dwBytesPerPixel = n.BitPerPixel / 8u;
  // The application's width converted to device resolution: 1700 pixels at 200 dpi are 2550 at
  // 300.
  r.dwPixels = s.XRes ? uint32_t(uint64_t(n.XRes) * s.PixelNum / s.XRes) : 0;
  const int64_t left = sideLeft + WindowLeft();
  // The field is unsigned, so a window starting left of the sensor is clamped to 0.
  r.dwLeft = left > 0 ? uint32_t(left) : 0;
  r.blReverse = reverse;
  r.blNotReorderSection = !blCISReorderSection;
  r.blNotCutUnUsedPixels = !blCISCutSection;
  const CisSections sections = ReadCisSections(n.XRes, r.dwPixelsPerSection);
  memcpy(r.bSectionOrder, sections.bSectionOrder, sizeof r.bSectionOrder);
  // Copies all cuts in one go from the first cut field onwards, so the cut fields must stay
  // adjacent and in the order of bCuts.
  uint8_t *cuts = &r.bCutSection0Left;
  memcpy(cuts, sections.bCuts, sizeof sections.bCuts);
}

void CCisSectionModel::BuildPageLists(const StageList *lists, kz::CImageProcess_Parameter_WendrakeRgbCisPack *const *packs,
                                      unsigned listCount) {
  const tagScanParameter &n = NewScanParameter;
  StageRecords &r = ImageRecords;
  uint32_t pixels = n.PixelNum;
  if ((n.ScanMode == model::kGray && n.BitPerPixel == 8) || (n.ScanMode == model::kColor && n.BitPerPixel == 24)) {
    for (unsigned i = 0; i < listCount; ++i) lists[i].Add(kz::IMAGEPROCESS_WendrakeRgbCisPack, packs[i]);
    // The section stage outputs only the window, so later stages must work with its width and not
    // with the full sensor line in PixelNum.
    pixels = packs[0]->dwPixels;
    // The section stage cuts the application's window out exactly: the
    // surplus pixels of the pixel count are not cut a second time.
    dwCutLeft = dwCutRight = 0;
  }
  AddPageCutStage(lists, listCount, r, pixels);
  // Nearest scaling is forced for modes below grey, whose pixels cannot be blended; other modes
  // get it by request or in quality mode 0.
  const bool nearest = (n.ExtScanParam & model::kExtNearestScale) || bQualityMode == 0 || n.ScanMode < model::kGray;
  AddPageScaleStage(lists, listCount, r, pixels, true,
                    nearest ? kz::IMAGEPROCESS_NearestScale : kz::IMAGEPROCESS_BiLinearScale);
  AddPageConversions(lists, listCount, r);
}

// Fills a single list from the front edge; CCaspenor overrides this to add a rear one.
void CCisSectionModel::InitializeImageVariables() {
  const tagScanParameter &n = NewScanParameter;
  dwImageStageCount = 0;
  const StageList list{&dwImageStageCount, ImageStages};
  AddPackedColourStage(list, ImageRecords);
  AddSoftwareGammaStage(list, ImageRecords.Gamma, 0);
  uint8_t reverse = blCISReverse;
  if (eDesign == CisDesign::Caspenar)
    reverse = n.ScanMethod == model::kFeeder ? blCISReverseUADFUpward : blCISReverseFlatbed;
  FillCisPack(CISPackParameter, iCISLeftFront, reverse);
  kz::CImageProcess_Parameter_WendrakeRgbCisPack *packs[] = {&CISPackParameter};
  BuildPageLists(&list, packs, 1);
}

}  // namespace classic
