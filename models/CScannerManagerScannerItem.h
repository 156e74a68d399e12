// The KZ driver's whole state of one device: its transport and model
// objects, what the transport reported about it, what stays from one job to
// the next (gamma and JPEG tables, imprinter, background, last status), what
// the exported job calls and the scan engine share of a job (page counts,
// locks, callback, block size), and the pointer to the engine's own object
// of the running job. The registry creates one per found device.
#ifndef KZ_CSCANNERMANAGERSCANNERITEM_H
#define KZ_CSCANNERMANAGERSCANNERITEM_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "device/IoObject.h"
#include "imaging/JPGStdTables.h"
#include "kzlld.h"
#include "models/KzJobControl.h"
#include "platform/KzPlatform.h"

namespace kz {

class CScanner;
class CExtPipe;
class CImprinter;
struct ScanJob;

// JPEG example tables of the JPEG standard (Annex K), which the item's
// JFIF tables start from: one copy, shared with the own codec.
inline constexpr const uint8_t (&bDQT_Y)[64] = pictova::kStdLumaQuant;
inline constexpr const uint8_t (&bDQT_C)[64] = pictova::kStdChromaQuant;
inline constexpr const uint8_t (&bDHT_Y_DC_L)[16] = pictova::kStdDCLumaBits;
inline constexpr const uint8_t (&bDHT_Y_DC_V)[12] = pictova::kStdDCValues;
inline constexpr const uint8_t (&bDHT_Y_AC_L)[16] = pictova::kStdACLumaBits;
inline constexpr const uint8_t (&bDHT_Y_AC_V)[162] = pictova::kStdACLumaValues;
inline constexpr const uint8_t (&bDHT_C_DC_L)[16] = pictova::kStdDCChromaBits;
inline constexpr const uint8_t (&bDHT_C_DC_V)[12] = pictova::kStdDCValues;
inline constexpr const uint8_t (&bDHT_C_AC_L)[16] = pictova::kStdACChromaBits;
inline constexpr const uint8_t (&bDHT_C_AC_V)[162] = pictova::kStdACChromaValues;

// One worker thread of a job.
struct KzThreadPair {
  KzThreadHandle hThread;
  uint64_t dwThreadId;
};

constexpr uint32_t KZ_BACKGROUND_STATE_NONE = 0xFFFFFFFFu;

struct CScannerManagerScannerItem {
  // ---- identity and ownership ----
  IoObject *pIoObject;
  CScanner *pScanner;
  CScannerManagerScannerItem *pNext;
  KzDrvDeviceInformation DeviceInformation;
  uint8_t blDeviceInitialized;

  // ---- host-image send path ----
  uint8_t blReadStarted;
  uint8_t blReadStartedExtra;
  uint8_t SendImageInformation[36];  // the block for the device, big-endian
  uint8_t *pSendImage;               // the collected image (malloc)
  uint64_t qwSendImageSize;
  uint32_t dwStartScanContext;

  // ---- device tables kept across jobs ----
  uint8_t *pbyGammaTable;      // eight tables: front four, then rear four
  uint16_t wGammaRearOffset;   // 4 x the table length
  uint32_t blBackgroundCleared;
  uint8_t byPaddingColorFront[3];
  uint8_t byPaddingColorRear[3];
  double dRedWeight;
  double dGreenWeight;
  double dBlueWeight;
  uint8_t byBlockCount;
  uint8_t **ppBlock;
  uint8_t byDQT_Y[64];
  uint8_t byDQT_C[64];
  uint8_t byDHT_Y_AC_L[16];
  uint8_t byDHT_Y_AC_V[256];
  uint8_t byDHT_Y_DC_L[16];
  uint8_t byDHT_Y_DC_V[256];
  uint8_t byDHT_C_AC_L[16];
  uint8_t byDHT_C_AC_V[256];
  uint8_t byDHT_C_DC_L[16];
  uint8_t byDHT_C_DC_V[256];

  uint8_t blASICImageProcess;
  // Calibration run of the service calls: open, steps left, last step done.
  uint32_t blCalibrationDataSet;
  uint32_t dwCalibrationData;
  uint32_t blCalibrationDataFlag;

  // ---- the running job ----
  // The scan engine's object of the running job (its flags, buffers, pipes,
  // threads and read position), null between jobs: made by the job start,
  // freed by the job end, or through pfnFreeJob when the item goes first.
  std::atomic<ScanJob *> pJob;
  void (*pfnFreeJob)(ScanJob *);
  // What the job calls and the status calls read of the job.
  uint32_t blEOF;
  uint32_t dwPageCount;
  uint32_t dwEOFPageCount;
  // Also read by status calls of other application threads.
  std::atomic<uint32_t> blJobRunning;
  uint32_t blNoPaperAfterStop;
  // Scale-up request of general-operation tag 0x401B (1 = enabled), taken
  // and cleared by the next job start.
  std::atomic<uint32_t> dwScaleUpRequest{0};
  int64_t JobMarks[25];
  crit_Info csJobState;
  SCANPARAMETER_UNION LastScanParameter;
  uint32_t dwAPPendingLines;
  uint32_t blRearPageNext;
  uint8_t byMediaStatus;

  // ---- background capture ----
  uint32_t dwBackgroundState[4];
  uint32_t dwBackgroundSize;
  uint32_t dwBackgroundWidth;
  uint8_t *pBackgroundBuffer;
  uint8_t *pBackgroundBufferRear;
  uint32_t blBackgroundFailed;
  uint8_t blBackgroundEventSet;
  uint8_t blBackgroundEventWait;
  mutex_Info mtxBackground;
  cond_Info condBackground;

  // ---- rear-page forwarding ----
  uint32_t blReportRearStatus;

  // The exported job calls of this device, one at a time.
  KzJobControl JobControl;

  // ---- page mode, callback and application block ----
  mutex_Info mtxPageStart;
  cond_Info condPageStart;
  KZSCANCALLBACK pCallback;
  uint32_t dwCallbackContext;
  uint32_t *pdwDeviceHandle;
  uint32_t blNoEOPPadding;
  uint32_t dwAPBlockSize;
  uint8_t blAPBlockSizeLocked;
  // Last page: width, height, bytes, bytes per line, image-kind bit, JPEG
  // restart interval.
  uint32_t ImageInfo[6];

  // ---- imprinter, page information and status ----
  CImprinter *pImprinter;
  uint8_t MicrRecord[24];
  uint8_t MicrText[80];
  int32_t dwStatusLong;
  int32_t dwMessageLong;
  // Raw-data and shading records of the service calls.
  uint8_t RawDataControl[36];
  uint8_t ShadingData[36];
  uint8_t ControlRawDataRecord[20];
  uint8_t RawDataFormat[36];
};

// Indexes of CScannerManagerScannerItem::ImageInfo.
enum : unsigned {
  KZ_IMAGEINFO_WIDTH = 0,
  KZ_IMAGEINFO_HEIGHT = 1,
  KZ_IMAGEINFO_SIZE = 2,
  KZ_IMAGEINFO_BYTES_PER_LINE = 3,
  KZ_IMAGEINFO_KIND = 4,
  KZ_IMAGEINFO_JPEG_DRI = 5,
};

// Frees every block of the item's ppBlock array and the array.
void FreeItemBlocks(CScannerManagerScannerItem *item);
// Frees the item's background buffers and marks the background as cleared.
void ClearItemBackground(CScannerManagerScannerItem *item);

}  // namespace kz

#endif
