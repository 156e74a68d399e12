// The feeder models with separate side lists: sheet feeders that scan at
// fixed optical resolutions, send both sides of a duplex page interleaved
// line by line and can compress on the device. The three classes share
// everything but the resolution rules of the normaliser; the per-side
// page-image lists, each with its own cut, are the two-sided feeders'.
#ifndef CLASSIC_CHELVANEFAMILY_H
#define CLASSIC_CHELVANEFAMILY_H

#include "CTwoSidedModel.h"

namespace classic {

// The resolution rule of the 200/300/600-dpi models: other resolutions
// become the next of the three (scaled back); true when the mode counts as
// changed.
bool FixedResolutionRule(tagScanParameter &n, uint8_t &scale, bool canCompress);

class CHelvaneFamily : public CTwoSidedModel {
 public:
  explicit CHelvaneFamily(const Device_Features *features);

  uint32_t GetLineBoundary() override;
  uint32_t GetDuplexMode(const tagScanParameter *parameter) override;
  void InitializeNewScanParameter() override;
  void InitializeImageVariables() override;
  void InitializeBackgroundVariables() override;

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
};

}  // namespace classic

#endif
