// The classic model base: the feature set of a model, its scan parameter
// copies and stage lists, and the per-model constants of the scan engine.
// One subclass per model class; objects are made by the factory of the
// model's device table row and deleted through a CScanner pointer.
#ifndef CLASSIC_CSCANNER_H
#define CLASSIC_CSCANNER_H

#include <stdint.h>

#include "ClassicImageProcess.h"
#include "KzDrvStatus.h"
#include "engine/CImageProcessRecords.h"
#include "kzdrv.h"

namespace classic {

// A zero-terminated list of feature numbers (1 to 71).
typedef uint32_t Device_Features;
constexpr unsigned kFeatureBytes = 9;
constexpr uint32_t kMaxFeature = kFeatureBytes * 8 - 1;
constexpr unsigned kMaxStages = 8;

using kz::CImageProcess_InitializeParameter;

// The SET WINDOW descriptor: a scanner window descriptor (bytes 0 to 39)
// and the vendor bytes 40 to 70, numbers big-endian, lengths in 1/1200
// inch. Byte 71 is never sent.
struct KZ_WindowDescription {
  uint8_t bytes[72];
};
static_assert(sizeof(KZ_WindowDescription) == 72, "window descriptor is 72 bytes");
// SET WINDOW data: an 8-byte header whose bytes 6 and 7 hold the
// descriptor length, then descriptor bytes 0 to 70.
constexpr unsigned kWindowDescriptorLength = 71;
constexpr unsigned kWindowHeaderLength = 8;
constexpr unsigned kWindowDataLength = kWindowHeaderLength + kWindowDescriptorLength;
// The SET WINDOW data of a descriptor.
void WindowData(const KZ_WindowDescription &d, uint8_t out[kWindowDataLength]);

// The parameter records of one set of stage lists (kept in the model
// object; the lists point into it).
struct StageRecords {
  kz::CImageProcess_Parameter_Pixel Pack;
  kz::CImageProcess_Parameter_Pixel Unpack;
  kz::CImageProcess_Parameter_Pixel Diffusion;
  kz::CImageProcess_Parameter_SWGamma Gamma;
  kz::CImageProcess_Parameter_CutImage Cut;
  CImageProcess_Parameter_Scale Scale;
  kz::CImageProcess_Parameter_YCCToC24 YCC;
  kz::CImageProcess_Parameter_ColorToGray Gray;
  kz::CImageProcess_Parameter_C24ToR2YCC ToYCC;
  kz::CImageProcess_Parameter_G8ToLineart Lineart;
  kz::CImageProcess_Parameter_G8ToHalftone Halftone;
};

// A stage list being filled: at most kMaxStages entries.
struct StageList {
  uint32_t *count;
  CImageProcess_InitializeParameter *entries;
  void Add(uint32_t kind, void *record) const;
};

// Luma weights of ITU-R BT.601 (red, green, blue) and the grey weights.
extern const double fYCCComponents[3];
extern const double kGreyWeights[3];

// How the conversion chain of a stage list reads the records.
struct ConversionRules {
  bool deviceJpeg = false;      // N modes 7-9 (24 bits) are colour, 10-11 (8 bits) grey
  bool sideListForm = false;    // the feeder family's YCC stop and halftone rule
  uint8_t appMode = 0, appBits = 0;  // S as compared (after any mode mapping)
  uint8_t devMode = 0, devBits = 0;  // N as compared
};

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
  // The window descriptor of NewScanParameter, and of any record (with the
  // selected device's features and quality mode).
  void GetWindowDescriptor(KZ_WindowDescription *window);
  static void GetWindowDescriptor(KZ_WindowDescription *window, const tagScanParameter *r);

  // What the normaliser left for the job start and the stages.
  uint32_t NewLineNum() const { return dwNewLineNum; }
  uint32_t NewLength() const { return dwNewLength; }
  bool ScaleImage() const { return blScaleImage != 0; }
  int32_t PaddingLines() const { return dwPaddingLines; }
  uint32_t CutLeft() const { return dwCutLeft; }
  uint32_t CutRight() const { return dwCutRight; }
  uint32_t CutTopLines() const { return dwCutTopLines; }
  bool LineartFromGray() const { return blLineartFromGray != 0; }
  // False when the record's geometry gave a size beyond 32 bits; the job
  // start refuses such a record with 151/2005.
  bool GeometryValid() const { return !blImpossibleGeometry; }

  uint32_t TransferSizeSetting() const { return dwTransferSize; }
  uint32_t DuplexModeSetting() const { return dwDuplexMode; }
  bool HasFeatureSet() const { return pFeature != nullptr; }

 protected:
  // Steps of the base normaliser that the model normalisers reuse.
  void SetGreyScan(bool keepPattern);
  // The base normaliser in steps that the model normalisers compose:
  // NormaliseStart (copy, background lines, rear page), the lowest
  // resolution and halftone rules, line art as grey (feature 44), the pixel
  // count after a mode change, the margin pixels (feature 33), and
  // NormaliseFinish (YCC 4:2:0, continuous scan, line boundary, the 600-dpi
  // feeder length, even counts, write back). The rules say where a model
  // differs from the base.
  struct NormaliserRules {
    bool backgroundNeedsInquiryBit = true;  // inquiry byte 95 bit 2
    bool backgroundFeederOnly = true;       // scan methods 1, 4 and 5
    bool backgroundYcc422AsYcc420 = false;  // mode 12 gets 2 lines as mode 6
    bool backgroundEveryModeOne = false;    // modes above 6 get 1 line too
    bool pixelsRoundDown = false;           // the multiple of the alignment at or below
    bool pixelsScaleWhenEqual = false;      // an equal count scales too
    bool feederLengthLimit = true;          // the 600-dpi feeder length step
    bool feederLengthTestsFeature55 = true;
    bool evenYcc422 = false;                // even counts for mode 12 as for mode 6
  };
  void NormaliseStart(const NormaliserRules &rules);
  // Below 75 dpi both resolutions become 75 (scaled; line art as grey).
  bool ApplyLowestResolution(bool lineartAsGrey);
  // Halftone the device cannot make becomes grey (feature 31, or with
  // feature 39 inquiry byte 63 giving too few patterns).
  bool ApplyHalftoneRule(bool withFeature39);
  bool ApplyLineartAsGrey();
  void ApplyPixelCount(bool modeChanged, const NormaliserRules &rules);
  void ApplyMarginPixels();
  void NormaliseFinish(const NormaliserRules &rules);
  // Base steps 8 (YCC 4:2:0), 9 (simulated continuous scan), 10 (line
  // boundary; returns the boundary), 12 (even counts) and 13 (write back).
  void ApplyYcc420Rule();
  void ApplyContinuousRule();
  uint32_t ApplyLineBoundary();
  void ApplyEvenYccCounts(bool ycc422Too = false);
  void WriteBackLengths();
  // A line count from a length in 1/300 inch at a resolution.
  uint32_t LinesOf(uint64_t length, uint64_t resolution);
  // Steps 6 and 7 of the page list: the mode and depth conversions from
  // the device's image to the application's, added to every list given.
  void AddConversionChain(StageRecords &r, const ConversionRules &rules, const StageList *lists, unsigned listCount);
  // Steps of the base page list that other page lists reuse: the packed
  // colour stage, the software gamma stage (tables 1 to 3, or the colour
  // filter's, each moved by tableOffset), the cut of dwCutLeft, dwCutRight
  // and dwCutTopLines over a line of pixels, the scaling stage of the given
  // kind (its unlimited-length test on the application's line count or on
  // dwNewLineNum) and the conversions of steps 6 and 7.
  void AddPackedColourStage(const StageList &list, StageRecords &r);
  void AddSoftwareGammaStage(const StageList &list, kz::CImageProcess_Parameter_SWGamma &r, unsigned tableOffset);
  void AddPageCutStage(const StageList *lists, unsigned listCount, StageRecords &r, uint32_t pixels);
  void AddPageScaleStage(const StageList *lists, unsigned listCount, StageRecords &r, uint32_t pixels,
                         bool byApplicationLines, uint32_t kind);
  void AddPageConversions(const StageList *lists, unsigned listCount, StageRecords &r);
  // The background list; models without the packed-colour stage pass
  // false, models whose device compresses count its JPEG modes as the raw
  // modes they decode to.
  void BuildBackgroundList(bool packedColour, bool deviceJpeg);
  // A feature of the selected device's model (this object's without one).
  bool SelectedFeature(uint32_t n);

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
  StageRecords ImageRecords;
  uint32_t dwBackgroundStageCount = 0;
  CImageProcess_InitializeParameter BackgroundStages[kMaxStages];
  StageRecords BackgroundRecords;
  uint8_t blImpossibleGeometry = 0;
  uint8_t *pFeature = nullptr;
};

}  // namespace classic

#endif
