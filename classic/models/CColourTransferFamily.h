// Common part of the colour-transfer-type models: duplex CIS feeders whose
// colour scans travel in one of five device formats. Front and rear page
// lists, per-side cuts and fills, the leading-edge top cut, the transfer
// size key and the engine constants; each family base (CPelgrath,
// COrmelin, CThessik, CIlvaro, CRQPevrel) keeps its own colour transfer
// types for the process.
#ifndef CLASSIC_CCOLOURTRANSFERFAMILY_H
#define CLASSIC_CCOLOURTRANSFERFAMILY_H

#include "CScanner.h"

namespace classic {

// The class-wide colour transfer types of one family base: chosen for 300
// and 600 dpi colour scans, and the type of the scan being prepared (0 at
// load).
struct ColourTransferTypes {
  int ColorInputDataType_300DPI;
  int ColorInputDataType_600DPI;
  int ColorInputDataType_Current;
};

// The normaliser rules of the family members (the CPelgrath rules, and
// the differences of the others).
// CIlvaro normalises and lists pages as CPelgrath and takes its background
// width from the application's window.
enum class ColourTransferRules { Pelgrath, Ilvaro, Yostrel, Pelgrune, RQPevrel, Ormelin, Thessik };

class CColourTransferFamily : public CScanner {
 public:
  CColourTransferFamily(const Device_Features *features, ColourTransferTypes &types);

  void GetImageProcessVariable(uint32_t index, uint32_t *count, CImageProcess_InitializeParameter **list) override;
  uint32_t GetTransferSize() override;
  uint32_t GetLineBoundary() override;
  void GetDeMuxDuplexInformation(uint8_t *inLines, uint32_t *interlaceSize) override;
  uint32_t GetDuplexMode(const tagScanParameter *parameter) override;
  uint32_t GetFlashRAMCCDType() override;

  uint32_t TransferSizeSetting() const { return dwVexmoorTransferSize; }

  // Slot 14: the colour-transfer normaliser; slots 15 and 16: the page
  // lists of both sides and the background list.
  void InitializeNewScanParameter() override;
  void InitializeImageVariables() override;
  void InitializeBackgroundVariables() override;

  // Full sensor width in 1/300 inch, and the top cut base value.
  static constexpr uint32_t kSensorWidth = 2580;
  static constexpr double fCutTopDefault = 0.0;
  static constexpr int ColorInputDataType_300DPIDefault = 3;
  static constexpr int ColorInputDataType_600DPIDefault = 1;
  static constexpr int ColorInputDataType_300DPIQualityDefault = 3;
  static constexpr int ColorInputDataType_600DPIQualityDefault = 1;

 protected:
  // Constructor values and the VexmoorTransferSize key.
  void InitializeVariables();
  // The transfer size the scaling rule starts from.
  uint32_t TransferSizeBase() const;

  // Steps of the normaliser.
  void CheckNvmEdges();
  bool SnapResolution(bool *scale);
  void ChooseTransferType();
  void ShiftSideEdges();
  void ShiftSide(int32_t edge, bool limited, uint32_t *left, uint32_t *right, uint32_t *padLeft, uint32_t *padRight);

  // The records of one side's own page stages.
  struct SideRecords {
    kz::CImageProcess_Parameter_PevrelCisPack Pack;
    kz::CImageProcess_Parameter_YCCToC24 Ycc;
    kz::CImageProcess_Parameter_PevrelYCC422ToTrueGray YccGray;
    kz::CImageProcess_Parameter_LineDifference Difference;
    kz::CImageProcess_Parameter_CutImage Cut;
    kz::CImageProcess_Parameter_LeftRightPadding Fill;
    kz::CImageProcess_Parameter_Pixel Pass;
  };
  // What one side cuts and fills.
  struct SideWindow {
    uint32_t cutLeft, cutRight, padLeft, padRight;
    bool reversePack, delayCutTop;
  };
  // Steps 1 to 4 of the page list for one side; mode, bits and pixels
  // follow the data.
  void AddSideStages(SideRecords &r, const StageList &list, const SideWindow &side, uint8_t &mode, uint8_t &bits,
                     uint32_t &pixels);

  ColourTransferTypes &Types;
  SideRecords FrontRecords = {}, RearRecords = {};
  kz::CImageProcess_Parameter_PevrelCisPack BackgroundCisPack = {};
  ColourTransferRules eRules = ColourTransferRules::Pelgrath;
  uint32_t dwRearImageStageCount = 0;
  CImageProcess_InitializeParameter RearImageStages[kMaxStages] = {};
  double fCutTop = 0.0;
  uint32_t dwFrontCutLeft = 0, dwFrontCutRight = 0;
  uint32_t dwRearCutLeft = 0, dwRearCutRight = 0;
  uint32_t dwFrontPadLeft = 0, dwFrontPadRight = 0;
  uint32_t dwRearPadLeft = 0, dwRearPadRight = 0;
  int32_t iFrontSideEdge = 0, iRearSideEdge = 0;
  int32_t iFlatbedSideEdge = 0;
  uint32_t dwVexmoorTransferSize = 0;
};

}  // namespace classic

#endif
