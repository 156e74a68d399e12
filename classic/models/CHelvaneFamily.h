// The feeder models with separate side lists: sheet feeders that scan at
// fixed optical resolutions, send both sides of a duplex page interleaved
// line by line and can compress on the device. The three classes share
// everything but the resolution rules of the normaliser; each keeps one
// page-image list per side, each with its own cut.
#ifndef CLASSIC_CHELVANEFAMILY_H
#define CLASSIC_CHELVANEFAMILY_H

#include "CScanner.h"

namespace classic {

// The resolution rule of the 200/300/600-dpi models: other resolutions
// become the next of the three (scaled back); true when the mode counts as
// changed.
bool FixedResolutionRule(tagScanParameter &n, uint8_t &scale, bool canCompress);

class CHelvaneFamily : public CScanner {
 public:
  explicit CHelvaneFamily(const Device_Features *features);

  void GetImageProcessVariable(uint32_t index, uint32_t *count, CImageProcess_InitializeParameter **list) override;
  uint32_t GetLineBoundary() override;
  void GetDeMuxDuplexInformation(uint8_t *inLines, uint32_t *interlaceSize) override;
  uint32_t GetDuplexMode(const tagScanParameter *parameter) override;
  void InitializeNewScanParameter() override;
  void InitializeImageVariables() override;
  void InitializeBackgroundVariables() override;

  // Left, right, top and a fourth value kept 0.
  const uint32_t *FrontCut() const { return FrontCutValues; }
  const uint32_t *RearCut() const { return RearCutValues; }

 protected:
  // The model's resolution rule on N (modes 0 to 4): sets blScaleImage and
  // reports whether the mode counts as changed.
  virtual bool ApplyResolutionRule(bool canCompress) = 0;
  // Whether a Width that is a multiple of the alignment still gets one
  // more alignment unit of pixels.
  virtual bool RoundsUpAlways() const { return false; }
  // Whether the surplus pixels are cut on the left instead of the right.
  virtual bool SurplusOnLeft() const { return false; }
  // The device compresses: feature 66 and inquiry byte 129 bit 3.
  bool CanCompress();
  void InitializeVariables();

  kz::CImageProcess_Parameter_CutImage FrontCutParameter;
  kz::CImageProcess_Parameter_CutImage RearCutParameter;
  uint32_t FrontCutValues[4];
  uint32_t RearCutValues[4];
  uint32_t dwFrontImageStageCount = 0;
  CImageProcess_InitializeParameter FrontImageStages[kMaxStages];
  uint32_t dwRearImageStageCount = 0;
  CImageProcess_InitializeParameter RearImageStages[kMaxStages];
};

}  // namespace classic

#endif
