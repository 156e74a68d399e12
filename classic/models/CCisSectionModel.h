// Common part of the duplex models whose contact image sensor has four
// sections read in parallel: they scan the full sensor line at 300 or 600
// dpi and reassemble it in software (section order, surplus pixels,
// mirror), cutting the application's window out with the NVM side edge.
// CWendrake has one mirror flag for every path, CCaspenar one for the
// flatbed and one per feeder direction, and the scan-length tuning.
#ifndef CLASSIC_CCISSECTIONMODEL_H
#define CLASSIC_CCISSECTIONMODEL_H

#include "CBrovenka.h"

namespace classic {

enum class CisDesign { Wendrake, Caspenar };

class CCisSectionModel : public CBrovenka {
 public:
  CCisSectionModel(const Device_Features *features, CisDesign design);

  void InitializeNewScanParameter() override;
  void InitializeImageVariables() override;

  const kz::CImageProcess_Parameter_WendrakeRgbCisPack &CisPack() const { return CISPackParameter; }

 protected:
  void InitializeVariables();
  // The section stage record of the front (or only) side.
  void FillCisPack(kz::CImageProcess_Parameter_WendrakeRgbCisPack &r, int32_t sideLeft, uint8_t reverse);
  // The window's left edge at the device resolution without the side
  // edge: the application's left edge less the scan-length tuning.
  int64_t WindowLeft();
  // Steps 2 to 4 of the page list for the given lists; the CIS stage of
  // each list from its record.
  void BuildPageLists(const StageList *lists, kz::CImageProcess_Parameter_WendrakeRgbCisPack *const *packs,
                      unsigned listCount);

  CisDesign eDesign;
  kz::CImageProcess_Parameter_WendrakeRgbCisPack CISPackParameter = {};
  uint16_t wCISPixels300 = 0, wCISPixels600 = 0;
  uint8_t blCISReverse = 1;
  uint8_t blCISReorderSection = 1;
  uint8_t blCISCutSection = 1;
  uint8_t blCISReverseFlatbed = 1;
  uint8_t blCISReverseUADFUpward = 0;
  uint8_t blCISReverseUADFDownward = 0;
  int32_t iFlatbedSideEdge = 0, iFrontSideEdge = 0, iRearSideEdge = 0;
  int32_t iCISLeftFront = 0, iCISLeftRear = 0;
  int32_t iCISTune = 0;
};

}  // namespace classic

#endif
