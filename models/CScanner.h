// Scanner model base class of the KZ driver: what the driver knows about one
// device and its job (inquiry, NVM blocks, application and device-side scan
// parameters, on-device processing, stage lists) and the model-dependent
// answers the engine asks for (features, transfer size, pixel and line units,
// image stages, window descriptor). Model classes override where their
// device differs.
#ifndef KZ_CSCANNER_H
#define KZ_CSCANNER_H

#include <stddef.h>
#include <stdint.h>

#include "device/KzStatus.h"
#include "engine/CImageProcessRecords.h"
#include "engine/KZ_InquiryData.h"
#include "kzlld.h"
#include "models/ModelFeatures.h"

namespace kz {

// A feature number (1 to 71); a model's list of them ends with 0.
// Duplex transfer mode (0 to 7) read by the job start.
typedef uint32_t DeviceDuplexMode;
// Multi-feed handling style in duplex scans.
typedef uint32_t DeviceDuplexMultiFeedStyle;

constexpr unsigned KZ_FEATURE_BYTES = 9;         // features 0 to 71
constexpr unsigned KZ_FEATURE_MAX = 71;
constexpr unsigned KZ_STAGE_LIST_MAX = 8;        // entries per stage list
constexpr unsigned KZ_STAGE_STORE_SIZE = 3488;   // parameter blocks of the lists
constexpr unsigned KZ_NVM_DATA1_SIZE = 132;
constexpr unsigned KZ_NVM_DATA2_SIZE = 261;
constexpr uint32_t KZ_TRANSFER_SIZE_BASE = 0x10000;
constexpr uint32_t KZ_TRANSFER_SIZE_MODEL = 0x40000;

#pragma pack(push, 1)
// Window descriptor sent with the set-window command; multi-byte values are
// big-endian; bytes not named are 0.
struct KZ_WindowDataSet_VER2 {
  uint8_t CtrlID[2];          // 0  controller id
  uint8_t Version;            // 2  2
  uint8_t DescLength[2];      // 3  96
  uint8_t BaseResolution[2];  // 5  300
  uint8_t Left[4];            // 7
  uint8_t Top[4];             // 11
  uint8_t Width[4];           // 15
  uint8_t Length[4];          // 19
  uint8_t XRes[2];            // 23
  uint8_t YRes[2];            // 25
  uint8_t PixelNum[4];        // 27
  uint8_t LineNum[4];         // 31
  uint8_t BytesPerLine[4];    // 35
  uint8_t ImageKind[4];       // 39  one bit per image kind
  uint8_t ScanMethod[2];      // 43
  uint8_t CompressionKind;    // 45
  uint8_t CompressionSubKind; // 46
  uint8_t CompressionArg;     // 47
  uint8_t Reserved48[2];      // 48
  uint8_t Contrast;           // 50  Contrast - 128
  uint8_t Brightness;         // 51  Brightness - 128
  uint8_t DitherIndex;        // 52
  uint8_t Highlight;          // 53
  uint8_t Shadow;             // 54
  uint8_t SpeedFilterInvert;  // 55
  uint8_t Threshold;          // 56
  uint8_t PageCount[2];       // 57
  uint8_t BackgroundLines;    // 59
  uint8_t FeedLengthDelta[2]; // 60  DetectFeedLength - Length
  uint8_t Flags62;            // 62  skew, multi-feed, continuous
  uint8_t Flags63;            // 63  eject direction and paper handling
  uint8_t Flags64;            // 64
  uint8_t ExtByte85;          // 65  scan parameter byte 85 x 32
  uint8_t ExtWord[2];         // 66  scan parameter word at 82-83
  uint8_t ExtByte84;          // 68  scan parameter byte 84
  uint8_t Reserved69;         // 69
  uint8_t DynamicThreshold;   // 70
  uint8_t Reserved71[25];     // 71
};
#pragma pack(pop)
static_assert(sizeof(KZ_WindowDataSet_VER2) == 96, "KZ_WindowDataSet_VER2 size");
static_assert(offsetof(KZ_WindowDataSet_VER2, Version) == 2, "Version");
static_assert(offsetof(KZ_WindowDataSet_VER2, DescLength) == 3, "DescLength");
static_assert(offsetof(KZ_WindowDataSet_VER2, BaseResolution) == 5, "BaseResolution");
static_assert(offsetof(KZ_WindowDataSet_VER2, Left) == 7, "Left");
static_assert(offsetof(KZ_WindowDataSet_VER2, Top) == 11, "Top");
static_assert(offsetof(KZ_WindowDataSet_VER2, Width) == 15, "Width");
static_assert(offsetof(KZ_WindowDataSet_VER2, Length) == 19, "Length");
static_assert(offsetof(KZ_WindowDataSet_VER2, XRes) == 23, "XRes");
static_assert(offsetof(KZ_WindowDataSet_VER2, YRes) == 25, "YRes");
static_assert(offsetof(KZ_WindowDataSet_VER2, PixelNum) == 27, "PixelNum");
static_assert(offsetof(KZ_WindowDataSet_VER2, LineNum) == 31, "LineNum");
static_assert(offsetof(KZ_WindowDataSet_VER2, BytesPerLine) == 35, "BytesPerLine");
static_assert(offsetof(KZ_WindowDataSet_VER2, ImageKind) == 39, "ImageKind");
static_assert(offsetof(KZ_WindowDataSet_VER2, ScanMethod) == 43, "ScanMethod");
static_assert(offsetof(KZ_WindowDataSet_VER2, CompressionKind) == 45, "CompressionKind");
static_assert(offsetof(KZ_WindowDataSet_VER2, CompressionSubKind) == 46, "CompressionSubKind");
static_assert(offsetof(KZ_WindowDataSet_VER2, CompressionArg) == 47, "CompressionArg");
static_assert(offsetof(KZ_WindowDataSet_VER2, Contrast) == 50, "Contrast");
static_assert(offsetof(KZ_WindowDataSet_VER2, Brightness) == 51, "Brightness");
static_assert(offsetof(KZ_WindowDataSet_VER2, DitherIndex) == 52, "DitherIndex");
static_assert(offsetof(KZ_WindowDataSet_VER2, Highlight) == 53, "Highlight");
static_assert(offsetof(KZ_WindowDataSet_VER2, Shadow) == 54, "Shadow");
static_assert(offsetof(KZ_WindowDataSet_VER2, SpeedFilterInvert) == 55, "SpeedFilterInvert");
static_assert(offsetof(KZ_WindowDataSet_VER2, Threshold) == 56, "Threshold");
static_assert(offsetof(KZ_WindowDataSet_VER2, PageCount) == 57, "PageCount");
static_assert(offsetof(KZ_WindowDataSet_VER2, BackgroundLines) == 59, "BackgroundLines");
static_assert(offsetof(KZ_WindowDataSet_VER2, FeedLengthDelta) == 60, "FeedLengthDelta");
static_assert(offsetof(KZ_WindowDataSet_VER2, Flags62) == 62, "Flags62");
static_assert(offsetof(KZ_WindowDataSet_VER2, Flags63) == 63, "Flags63");
static_assert(offsetof(KZ_WindowDataSet_VER2, Flags64) == 64, "Flags64");
static_assert(offsetof(KZ_WindowDataSet_VER2, ExtByte85) == 65, "ExtByte85");
static_assert(offsetof(KZ_WindowDataSet_VER2, ExtWord) == 66, "ExtWord");
static_assert(offsetof(KZ_WindowDataSet_VER2, ExtByte84) == 68, "ExtByte84");
static_assert(offsetof(KZ_WindowDataSet_VER2, DynamicThreshold) == 70, "DynamicThreshold");
static_assert(offsetof(KZ_WindowDataSet_VER2, Reserved71) == 71, "Reserved71");

// One stage list: count, then up to eight entries.
struct CScannerStageList {
  uint32_t dwCount;
  CImageProcess_InitializeParameter Entry[KZ_STAGE_LIST_MAX];
};

class CScanner : public KZObj {
 public:
  CScanner();
  explicit CScanner(const Device_Features *features);
  virtual ~CScanner();
  CScanner(const CScanner &) = delete;
  CScanner &operator=(const CScanner &) = delete;

  // ---- virtual operations, in slot order ----
  virtual bool SetInquiryData(const unsigned char *inquiry, const unsigned char *eat);
  virtual void GetImageProcessVariable(unsigned int kind, unsigned int *count,
                                       CImageProcess_InitializeParameter **list);
  virtual void GetIRUVImageProcessVariable(unsigned int *count, CImageProcess_InitializeParameter **list);
  virtual void SetQualityMode(bool mode);
  virtual unsigned int GetJPEGSizeBoundary();
  virtual uint32_t GetTransferSize();
  virtual bool GetFeature(Device_Features n);
  virtual uint8_t GetQualityMode();
  virtual bool IsR2EOPStyle();
  virtual uint32_t GetLineBoundary();
  virtual DeviceDuplexMultiFeedStyle GetDuplexMultiFeedStyle();
  virtual void SetDuplexMultiFeedStyle(DeviceDuplexMultiFeedStyle style);
  virtual void SetDeMuxDuplex(unsigned short size);
  virtual void GetDeMuxDuplexInformation(unsigned char *flag, unsigned int *size);
  virtual void SetDuplexMode(DeviceDuplexMode mode);
  virtual DeviceDuplexMode GetDuplexMode();
  virtual unsigned int GetFlashRAMCCDType();
  // Adjusts a gamma table of length bytes before it goes to the device;
  // writes only within those bytes.
  virtual void AdjustSendingGammaTable(unsigned char *table, unsigned char channel, unsigned int length,
                                       SCANPARAMETER_UNION *parameter);
  virtual void InitializeNewScanParameter();
  virtual void InitializeImageVariables(void *item);
  virtual void InitializeBackgroundVariables(void *item);

  // ---- non-virtual operations ----
  void InitObject(const Device_Features *features);
  void TransformScanParameter(void *item);
  void GetInquiryData(KZ_InquiryData_UNION *out);
  // The first 7 bytes of the kept table, or all 20.
  void GetInquiryDataEAT(KZ_InquiryData_VER2_EAT *out);
  void GetInquiryDataEAT(KZ_InquiryDataEAT_VER2 *out);
  // Bytes of the inquiry actually stored (offsets read from it are checked
  // against this).
  unsigned int GetInquiryStoredLength() const { return dwInquiryStored; }
  int SetNVMData(const unsigned char *data, unsigned char type, unsigned short length);
  void SetAPScanParameter(const SCANPARAMETER_UNION *parameter);
  void GetAPScanParameter(SCANPARAMETER_UNION *parameter);
  void GetNewScanParameter(SCANPARAMETER_UNION *parameter);
  void SetAPHWImageProcParm(const HWIMAGEPROCPARAMETER_UNION *record, int side);
  void GetAPHWImageProcParm(HWIMAGEPROCPARAMETER_UNION *record, int side);
  void GetWindowDescriptor(void *item, KZ_WindowDataSet_VER2 *window, const SCANPARAMETER_UNION *parameter);
  void GetWindowDescriptor(void *item, KZ_WindowDataSet_VER2 *window);
  uint32_t GetPixelBoundaryFWSide(void *item, const SCANPARAMETER_UNION *parameter);
  uint32_t GetPixelBoundaryAPSide(void *item, const SCANPARAMETER_UNION *parameter);

  // ---- helpers shared with the model classes ----
  // Device pixel unit of a mode (whole code) from the inquiry; false for a
  // mode outside the table. A unit of 0 counts as 1.
  bool DevicePixelUnit(uint32_t scanMode, uint8_t bitsPerPixel, uint32_t *unit) const;
  // Background-line default and limit (feature 8), on NewScanParameter.
  void ApplyBackgroundLines();
  // Line boundary and write-back of the device line count (last steps of
  // every normaliser).
  void ApplyLineBoundaryAndWriteBack();
  // Halftone pattern index for an application dither index; false when the
  // index exceeds the patterns the model offers. checkCount false skips
  // that test.
  bool HalftonePatternIndex(uint8_t ditherIndex, bool checkCount, uint8_t *pattern) const;
  // Parameter block of the given kind for a list (0 image, 1 background,
  // 2 IR/UV), cleared; null for a kind the lists do not use.
  void *StageBlock(unsigned list, uint32_t kind);
  // Appends a stage; false when the list is full.
  bool AddStage(CScannerStageList *list, uint32_t kind, void *block);
  // Stages from 8-bit grey to the application's request (16-bit grey, line
  // art, halftone).
  void AddGreyStages(unsigned listIndex, CScannerStageList *list, const SCANPARAMETER_UNION &a,
                     bool checkPatternCount);
  // Colour-to-grey stage (0x05 or 0x06) with the sRGB weights.
  void AddColorToGrayStage(unsigned listIndex, CScannerStageList *list, uint32_t kind, const SCANPARAMETER_UNION &a);
  // Width stage when the application's line is wider than its pixels.
  void AddR2YCCStage(unsigned listIndex, CScannerStageList *list, const SCANPARAMETER_UNION &a);
  void AddWidthStage(CScannerStageList *list, const SCANPARAMETER_UNION &a);
  // Scaling of captured background lines to the application's width.
  void AddBackgroundWidthStage(void *item);

  // ---- members ----
  KZ_InquiryData_UNION InquiryData;
  // The extended ability table: as many bytes as the generation keeps
  // (KzGeneration), the rest 0.
  KZ_InquiryDataEAT_VER2 InquiryDataEAT;
  uint8_t byNVMType;
  uint8_t NVMData1[KZ_NVM_DATA1_SIZE];
  uint8_t NVMData2[KZ_NVM_DATA2_SIZE];
  SCANPARAMETER_UNION APScanParameter;
  SCANPARAMETER_UNION NewScanParameter;
  uint8_t blHWProcessSet;
  uint8_t blHWImageDeform;
  HWIMAGEPROCPARAMETER_UNION APHWImageProcParm[2];  // front, rear
  uint8_t byQualityMode;
  uint8_t blR2EOPWithFeature23;
  uint32_t dwTransferSize;
  uint32_t dwNewLineNum;
  uint32_t dwNewLength;
  uint32_t dwAddedLines;
  uint8_t blScale;
  DeviceDuplexMode DuplexMode;
  uint16_t wDeMuxDuplex;
  DeviceDuplexMultiFeedStyle DuplexMultiFeedStyle;
  uint8_t *pStageParameterStore;
  CScannerStageList ImageStageList;
  CScannerStageList BackgroundStageList;
  CScannerStageList IRUVStageList;
  uint32_t dwCutLeft;
  uint32_t dwCutRight;
  uint32_t dwCutTop;
  uint8_t *pbyFeatures;
  uint8_t blCalibrationDataSent;
  // Set at job start from the device item's scale-up request: the
  // dynamic-resolution models then choose a native resolution at or below
  // the request and the software scales up.
  uint8_t blScaleUp;

 protected:
  uint32_t dwInquiryStored;
};

// Weights of the colour-to-grey conversion that every device item uses.
constexpr double KZ_ITEM_RED_WEIGHT = 0.299;
constexpr double KZ_ITEM_GREEN_WEIGHT = 0.587;
constexpr double KZ_ITEM_BLUE_WEIGHT = 0.114;
// sRGB luminance weights of the grey stages.
constexpr double KZ_SRGB_RED_WEIGHT = 0.212671;
constexpr double KZ_SRGB_GREEN_WEIGHT = 0.71516;
constexpr double KZ_SRGB_BLUE_WEIGHT = 0.072169;

}  // namespace kz

#endif
