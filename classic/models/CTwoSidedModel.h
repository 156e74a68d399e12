// Common part of the duplex feeders that deliver both sides interleaved
// line by line and keep a page-image list per side, each with its own cut.
#ifndef CLASSIC_CTWOSIDEDMODEL_H
#define CLASSIC_CTWOSIDEDMODEL_H

#include "CScanner.h"

namespace classic {

// Indexes of the per-side cut values.
enum CutValueIndex { kCutLeft = 0, kCutRight = 1, kCutTop = 2, kCutValues = 4 };

class CTwoSidedModel : public CScanner {
 public:
  explicit CTwoSidedModel(const Device_Features *features);

  // 0: front list, 1: rear list, 2 and 3: the background list.
  void GetImageProcessVariable(uint32_t index, uint32_t *count, CImageProcess_InitializeParameter **list) override;
  void GetDeMuxDuplexInformation(uint8_t *inLines, uint32_t *interlaceSize) override;

  const uint32_t *FrontCut() const { return FrontCutValues; }
  const uint32_t *RearCut() const { return RearCutValues; }

 protected:
  // The two lists from the per-side cut values: a cut stage per side (the
  // front holding its lines back when it cuts a top), one scaling record
  // for both (bilinear unless nearest), then the conversions on both.
  // Stages already in the lists stay in front.
  void AddTwoSidedStages(bool nearest) { AddTwoSidedStages(nearest, NewScanParameter.ScanMode == 4, false); }
  // The same with the colour of the cut and scaling records given, and the
  // conversions of a device that codes JPEG itself (deviceJpeg).
  void AddTwoSidedStages(bool nearest, bool colour, bool deviceJpeg);
  // The scaling record both lists would get, for the models whose choice
  // of the scaling kind looks at it.
  void FillSharedScale() { FillSharedScale(NewScanParameter.ScanMode == 4); }
  void FillSharedScale(bool colour);
  kz::CImageProcess_Parameter_CutImage FrontCutParameter = {};
  kz::CImageProcess_Parameter_CutImage RearCutParameter = {};
  uint32_t FrontCutValues[kCutValues] = {};
  uint32_t RearCutValues[kCutValues] = {};
  uint32_t dwFrontImageStageCount = 0;
  CImageProcess_InitializeParameter FrontImageStages[kMaxStages] = {};
  uint32_t dwRearImageStageCount = 0;
  CImageProcess_InitializeParameter RearImageStages[kMaxStages] = {};
};

}  // namespace classic

#endif
