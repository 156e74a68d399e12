// Common part of the CKestobi-line feeders whose colour sensor reads the
// red, green and blue rows a few lines apart: colour duplex scans grow by
// the row gap and each side starts with a line-difference stage.
#ifndef CLASSIC_CLINEDIFFERENCEMODEL_H
#define CLASSIC_CLINEDIFFERENCEMODEL_H

#include "CKestobi.h"

namespace classic {

// Per-class constants: the channel delays of each side in units of the row
// gap, the grey filter offsets (1/600 inch) for filters 0 to 3 and above,
// and the scale kind rule.
struct LineDifferenceRules {
  uint8_t bFrontDelay[3];
  uint8_t bRearDelay[3];
  int32_t iFilterOffset[5];
  bool blCheckScaleSizes;       // nearest scaling when the image grows
  bool blCheckScaleResolution;  // nearest scaling when the Y rate enlarges
  bool blNoSideEdges;           // only the leading edges count
};

class CLineDifferenceModel : public CKestobi {
 public:
  CLineDifferenceModel(const Device_Features *features, EdgeResolutionMap map, const LineDifferenceRules &rules);

  // The row gap, in lines at 600 dpi.
  static constexpr uint32_t dwDefaultLineDifference600DPI = 12;

  void InitializeImageVariables() override;

 protected:
  bool ScanGreyAsColour() const override { return true; }
  void AdjustLeadingEdge() override;
  void AddRowGap() override;
  bool NearestScale() override;
  bool SideEdgesCount() const override { return !Rules.blNoSideEdges; }

  const LineDifferenceRules &Rules;
  kz::CImageProcess_Parameter_LineDifference FrontLineDifferenceParameter = {};
  kz::CImageProcess_Parameter_LineDifference RearLineDifferenceParameter = {};
  uint32_t dwLineDifference = 0;
};

}  // namespace classic

#endif
