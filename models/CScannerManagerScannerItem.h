// The KZ driver's whole state of one device: its transport and model
// objects, what the transport reported about it, what stays from one job to
// the next (gamma and JPEG tables, imprinter, last status) and everything a
// running job shares between the exported calls and the worker threads
// (configuration, buffers, pipelines, pipes, threads, locks, callback and
// read position). The registry creates one per found device.
#ifndef KZ_CSCANNERMANAGERSCANNERITEM_H
#define KZ_CSCANNERMANAGERSCANNERITEM_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "device/IoObject.h"
#include "engine/KZJFIFWriter.h"
#include "imaging/JPGStdTables.h"
#include "kzlld.h"
#include "models/KzJobControl.h"
#include "platform/KzPlatform.h"

namespace kz {

class CScanner;
class CExtPipe;
class CImageProcess;
class CImprinter;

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

constexpr unsigned KZ_ITEM_PIPE_LIST = 8;
constexpr uint32_t KZ_BACKGROUND_STATE_NONE = 0xFFFFFFFFu;

struct CScannerManagerScannerItem {
  // ---- identity and ownership ----
  IoObject *pIoObject;
  CScanner *pScanner;
  CScannerManagerScannerItem *pNext;
  KzDrvDeviceInformation DeviceInformation;
  uint8_t blDeviceInitialized;

  // ---- host-image send path ----
  uint8_t SendImageInformation[36];
  uint32_t dwSendImageSize;
  uint8_t *pSendImage;
  uint8_t blReadStarted;
  uint8_t blReadStartedExtra;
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
  _JFIF JFIFWriter;

  // ---- job configuration ----
  uint32_t blContinuousScan;
  uint32_t blOpenLength;
  uint32_t blContinuousDuplex;
  uint32_t blDuplexScan;
  uint32_t blIRUVScan;
  uint32_t blEOF;
  uint32_t blEOFDuplexMode;
  uint32_t blVX614DuplexMode;
  uint32_t blRearSideOnly;
  uint32_t blR2EOPStyle;
  uint32_t blDeMuxDuplex;
  uint32_t blMultiFeedAsMessage;
  uint32_t blSkewAsMessage;
  uint32_t blJpegMode;
  uint32_t blJpegEncode;
  uint32_t blJpegImageProcess;
  uint32_t blDeviceJpeg;
  uint32_t dwDeMuxInformationSize;
  uint32_t dwPipeMemoryUsageDivider;
  int64_t i64PipeDiskModeHardLimit;
  uint32_t dwBatchScanPageRangeLow;
  uint32_t dwBatchScanPageRangeHigh;
  int64_t i64BatchScanDisableThreshold;
  uint8_t blASICImageProcess;
  uint32_t blCalibrationDataSet;
  uint32_t dwCalibrationData;
  uint32_t blCalibrationDataFlag;
  uint32_t dwTransferSize;
  uint32_t dwJpegDecodeBufferSize;
  uint32_t dwDuplexTransferMode;
  uint32_t dwPageCount;
  uint32_t dwEOFPageCount;
  uint32_t dwAPEndPage;
  uint32_t blThreadsStarted;
  // Also read by status calls of other application threads.
  std::atomic<uint32_t> blJobRunning;
  uint32_t blNoPaperAfterStop;
  uint8_t blCancelFlag;
  int64_t JobMarks[25];
  crit_Info csJobState;
  SCANPARAMETER_UNION LastScanParameter;
  char szRawFileFront[256];
  char szRawFileRear[256];
  uint32_t dwAPPendingLines;
  uint32_t dwAPSentLines;
  uint32_t dwAPLineIndex;
  CImageProcess *pImageProcessFront;
  CImageProcess *pImageProcessRear;
  CImageProcess *pImageProcessIRUV;
  uint32_t blRearPageNext;
  uint8_t byMediaStatus;
  uint8_t byMediaStatusNext;

  // ---- job buffers ----
  int64_t i64DeviceImageSize;
  uint8_t *pAllocBuffer;
  uint8_t *pIOBufferFront;
  uint8_t *pIOBufferRear;
  uint8_t *pImageBufferFront;
  uint8_t *pImageBufferRear;
  uint8_t *pSpareBuffer0;
  uint8_t *pSpareBuffer1;
  uint8_t *pIRUVBuffer;
  uint8_t *pIRUVInLine;
  uint8_t *pIRLine;
  uint8_t *pUVLine;
  uint8_t *pJpegDecodeBuffer;
  uint8_t *pJpegEncodeBuffer;
  uint8_t *pAPBuffer;
  uint32_t dwAPReadUnit;
  uint32_t dwReadBlockSize;

  // ---- pipes ----
  CExtPipe *pPipeFrontIO;
  CExtPipe *pPipeRearIO;
  CExtPipe *pPipeRouteFront;
  CExtPipe *pPipeRouteRear;
  CExtPipe *pPipeFrontJpegDecodeOut;
  CExtPipe *pPipeRearJpegDecodeOut;
  CExtPipe *pPipeFrontJpegEncodeIn;
  CExtPipe *pPipeRearJpegEncodeIn;
  CExtPipe *pPipeJpegEncodeOutFront;
  CExtPipe *pPipeJpegEncodeOutRear;
  CExtPipe *pPipeFrontDeDuplexOut;
  CExtPipe *pPipeRearDeDuplexOut;
  CExtPipe *pPipeNormalOut;
  CExtPipe *pPipeIROut;
  CExtPipe *pPipeUVOut;
  CExtPipe *pPipeImageProcessIn;
  CExtPipe *pPipeImageProcessInRear;
  CExtPipe *pPipeImageProcessOutFront;
  CExtPipe *pPipeImageProcessOutRear;
  CExtPipe *pPipeFrontRead;
  CExtPipe *pPipeRearRead;
  CExtPipe *ppPipeList[KZ_ITEM_PIPE_LIST];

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
  uint32_t blForwardToRear;
  uint32_t blForwardAsMessage;
  uint32_t dwForwardCode;
  uint32_t blReportRearStatus;

  // ---- threads ----
  KzThreadPair thrIO;
  KzThreadPair thrDeDuplex;
  KzThreadPair thrDeIRUV;
  KzThreadPair thrJpegDecode;
  KzThreadPair thrJpegEncode;
  KzThreadPair thrImageProcess;
  KzThreadPair thrAPRead;
  // The exported job calls of this device, one at a time.
  KzJobControl JobControl;

  // ---- page mode, callback and read path ----
  mutex_Info mtxPageStart;
  cond_Info condPageStart;
  uint8_t blPageModeWait;
  uint8_t blPageModeWaiting;
  uint8_t blPageModeWoken;
  uint8_t blPageModeEnded;
  KZSCANCALLBACK pCallback;
  uint32_t dwCallbackContext;
  uint32_t *pdwDeviceHandle;
  uint8_t blAPReadStop;
  uint8_t byIOMediaStatus;
  char szIORawFileFront[64];
  char szIORawFileRear[64];
  uint32_t dwIOPageState;
  uint32_t dwPageMessage;
  uint32_t dwReadState;
  CExtPipe *pReadPipeFront;
  CExtPipe *pReadPipeRear;
  uint8_t byReadMediaStatus;
  uint32_t dwReadStage;
  uint32_t dwPacketRemain;
  uint32_t dwLastPacketSize;
  uint32_t dwFrontPageBytes;
  uint32_t blForwardPending;
  uint32_t dwForwardRaised;
  uint32_t dwForwardSize;
  uint32_t blEOPPadding;
  uint32_t blHaveMessage;
  uint32_t dwPendingMessage;
  uint32_t blNotEnoughData;
  uint32_t dwPrevPacketType;
  uint32_t dwLastPacketType;
  uint32_t blNoEOPPadding;
  uint32_t dwAPBlockSize;
  uint8_t blReadInternalEntered;
  uint8_t blAPBlockSizeLocked;
  // Last page: width, height, bytes, bytes per line, image-kind bit, JPEG
  // restart interval.
  uint32_t ImageInfo[6];

  // ---- imprinter, page information and status ----
  CImprinter *pImprinter;
  uint8_t MicrRecord[24];
  uint8_t MicrText[80];
  STATUSLIST StatusList;
  int32_t dwStatusLong;
  int32_t dwMessageLong;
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
