// The classic model base: the feature set of a model, its scan parameter
// copies and stage lists, and the per-model constants of the scan engine.
// One subclass per model class; objects are made by the factory of the
// model's device table row and deleted through a CScanner pointer.
#ifndef CLASSIC_CSCANNER_H
#define CLASSIC_CSCANNER_H

#include <stdint.h>

#include "KzDrvStatus.h"
#include "engine/CImageProcess.h"
#include "kzdrv.h"

namespace classic {

// A zero-terminated list of feature numbers (1 to 71).
typedef uint32_t Device_Features;
constexpr unsigned kFeatureBytes = 9;
constexpr uint32_t kMaxFeature = kFeatureBytes * 8 - 1;
constexpr unsigned kMaxStages = 8;

using kz::CImageProcess_InitializeParameter;

class CScanner : public KZObj {
 public:
  CScanner();
  explicit CScanner(const Device_Features *features);
  virtual ~CScanner();
  CScanner(const CScanner &) = delete;
  CScanner &operator=(const CScanner &) = delete;

  virtual void GetImageProcessVariable(uint32_t index, uint32_t *count, CImageProcess_InitializeParameter **list);
  virtual void SetNvmData(const NVMDATA *nvm);
  virtual void SetQualityMode(bool mode);
  virtual uint32_t GetTransferSize();
  // The rule of the base GetTransferSize for a given 24-bit size.
  uint32_t TransferSizeFor(uint32_t size);
  virtual bool GetFeature(Device_Features n);
  virtual uint8_t GetQualityMode();
  virtual bool IsR2EOPStyle();
  virtual uint32_t GetLineBoundary();
  virtual uint32_t GetDuplexMultiFeedStyle();
  virtual void GetDeMuxDuplexInformation(uint8_t *inLines, uint32_t *interlaceSize);
  virtual uint32_t GetDuplexMode(const tagScanParameter *parameter);
  virtual uint32_t GetFlashRAMCCDType();
  virtual uint8_t GetEndorserErrorCancelLevel();
  virtual void AdjustSendingGammaTable(uint8_t *table, uint8_t tableIndex, const tagScanParameter *application);
  // The normaliser and the stage choices; the base forms come with the
  // scan parameters.
  virtual void InitializeNewScanParameter();
  virtual void InitializeImageVariables();
  virtual void InitializeBackgroundVariables();

  void InitObject(const Device_Features *features);
  void SetScanParameter(const tagScanParameter *parameter);
  void GetSaveScanParameter(tagScanParameter *out) const;
  void GetNewScanParameter(tagScanParameter *out) const;
  static uint32_t GetPixelBoundaryFWSide(const tagScanParameter *r);
  static uint32_t GetPixelBoundaryAPSide(const tagScanParameter *r);

  uint32_t TransferSizeSetting() const { return dwTransferSize; }
  uint32_t DuplexModeSetting() const { return dwDuplexMode; }
  bool HasFeatureSet() const { return pFeature != nullptr; }

 protected:
  tagScanParameter SaveScanParameter;
  tagScanParameter NewScanParameter;
  NVMDATA NvmData;
  uint8_t bQualityMode = 1;
  uint32_t dwTransferSize = 0x10000;
  uint32_t dwDuplexMode = 0;
  uint32_t dwDuplexMultiFeedStyle = 0;
  uint32_t dwNewLineNum = 0;
  uint32_t dwNewLength = 0;
  uint8_t blScaleImage = 0;
  int32_t dwPaddingLines = 0;
  int32_t iLeadingEdgeDifference = 0;
  int32_t iSideEdgeDifference = 0;
  uint8_t blLineartFromGray = 0;
  uint32_t dwCutLeft = 0;
  uint32_t dwCutRight = 0;
  uint32_t dwCutTopLines = 0;
  uint32_t dwImageStageCount = 0;
  CImageProcess_InitializeParameter ImageStages[kMaxStages];
  uint32_t dwBackgroundStageCount = 0;
  CImageProcess_InitializeParameter BackgroundStages[kMaxStages];
  uint8_t *pFeature = nullptr;
};

}  // namespace classic

#endif
