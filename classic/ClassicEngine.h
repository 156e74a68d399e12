// The classic scan engine: job start and end, page control, the worker
// threads and the read path, over the process-wide state of KzDrvState.h.
// Only the application's calls (under the state lock) start and end jobs;
// the worker threads share the job with them through the pipes, the
// atomic-free fields under csScanningStatus and the background pair.
#ifndef CLASSIC_CLASSICENGINE_H
#define CLASSIC_CLASSICENGINE_H

#include <stddef.h>
#include <stdint.h>

#include "CScanner.h"
#include "ClassicDownloads.h"
#include "ClassicImageProcess.h"
#include "ClassicJobPlan.h"
#include "ScanParameter.h"
#include "ClassicPipePacket.h"
#include "KzDrvState.h"

namespace classic {

#pragma pack(push, 1)
// The read-side state the exported ReadScanStatus bytes hold.
struct ReadScanStatusRecord {
  uint32_t dwPending;        // bytes of the current image packet still to copy
  kz::CExtPipe *pFrontPipe;
  kz::CExtPipe *pRearPipe;
  uint8_t bADFStatus;
  uint8_t blEndOfPage;
  uint32_t dwPreviousType;
  uint32_t dwLastType;
  uint8_t blMessage;
  uint32_t dwMessage;
  uint32_t dwMessageLong;
};
// The page state the exported GetBufferStatus bytes hold.
struct GetBufferStatusRecord {
  uint32_t dwState;
  uint32_t dwLastSize;
  uint32_t dwRearPageBytes;
  uint8_t blForward;
  uint8_t blForwardIsMessage;
  uint32_t dwForwardPosition;
  uint32_t dwForwardCode;
  uint32_t dwForwardCodeLong;
  uint32_t dwRaiseCount;
};
#pragma pack(pop)
static_assert(sizeof(ReadScanStatusRecord) <= 48, "read status fits its 48 bytes");
static_assert(offsetof(ReadScanStatusRecord, bADFStatus) == 20, "ADF byte at 20");
static_assert(sizeof(GetBufferStatusRecord) <= 32, "buffer status fits its 32 bytes");
static_assert(offsetof(GetBufferStatusRecord, dwForwardPosition) == 14, "forward position at 14");

ReadScanStatusRecord &ReadStatus();
GetBufferStatusRecord &BufferStatus();

// Page-scan read states.
enum : uint32_t {
  READ_STATE_PACKETS = 0,
  READ_STATE_END_OF_PAGE = 1,
  READ_STATE_CONTINUOUS_AFTER_EOP = 2,
  READ_STATE_CONTINUOUS_NEXT = 3,
  READ_STATE_REAR_FROM_MEMORY = 4,
  READ_STATE_REAR_SERVED = 5,
};

extern "C" {
extern KZ_EXPORT uint8_t bIOThreadADFStatus;
extern KZ_EXPORT uint32_t dwIoThreadMessage;
extern KZ_EXPORT uint32_t dwIoThreadMessageLong;
extern KZ_EXPORT uint8_t bEnableMicr;
// Background raster.
extern KZ_EXPORT uint8_t *pBackgroundFront;
extern KZ_EXPORT uint8_t *pBackgroundRear;
extern KZ_EXPORT uint32_t dwBackgroundSizeOneSide;
extern KZ_EXPORT uint32_t dwBackgroundPixels;
extern KZ_EXPORT int32_t dwBackgroundResolution, dwBackgroundMode, dwBackgroundMethod, dwBackgroundLines;
extern KZ_EXPORT uint8_t blBackgroundHaveError;
}

// Scan methods and modes by meaning.
inline bool IsFeederMethod(uint8_t method) { return method == 1 || method == 4 || method == 5; }
inline bool IsJpegMode(uint8_t mode) { return mode >= 7 && mode <= 11; }
inline uint64_t LineCount(const tagScanParameter &p) { return uint64_t(p.HiWordLineNum) << 16 | p.LineNum; }
inline uint32_t BytesPerLine(const tagScanParameter &p) { return uint32_t(p.PixelNum) * p.BitPerPixel / 8; }

// A duplex job whose rear page is served from memory after its front page.
inline bool RearPageFromMemory() { return blDuplex && !blTransferDuplexTwoSide; }

// Job and page control.
bool StartJob();
bool EndJob();
bool StartPage();
bool EndPage();
// True while a job holds the device (its threads run or it is open).
bool JobHoldsDevice();
// Ends any open job; the driver stop's first step.
void EndJobForShutdown();

// The worker threads.
void *IOThread(void *);
void *ImageProcesingThread(void *);
void *DeDuplexThread(void *);
void *JPEGDecodeThread(void *);
void *ImageProcess2Thread(void *);

// The read path.
void ReadScanWithdrawBuffer();
// Takes a MICR packet's record and text from the pipe (its header read).
bool ReadMicrPacket(kz::CExtPipe *pipe, const ClassicPipePacket &p);
void EOPPadding(uint8_t *buffer, uint32_t length, const uint8_t colour[3]);
bool ReadScanEx2Internal(IOStatus2 *s);

// Background raster.
bool GetBackgroundToBuffer();
// The scanned form for models that scan their plate for it.
bool ScanBackgroundToBuffer();
bool CountingPaddingValues();
bool DoClearBackground();
// Marks the background capture of the running job finished and wakes a
// waiting GetBackgroundRaster.
void SignalBackgroundComplete();

// The scan-side pieces of the parameters and downloads.
bool JobParameterAccepted();
void JobNormaliseParameter();
uint32_t JobModelTransferSize();
// The 79-byte SET WINDOW data of the normalised record.
void JobWindowData(uint8_t window[79]);
// A pipeline over a stage list; null with the status pair of the failure
// when it cannot be built.
CImageProcess *NewJobImageProcess(uint32_t count, CImageProcess_InitializeParameter *stages,
                                      uint32_t *shortCode, uint32_t *longCode);
bool RunJobImageProcess(CImageProcess *p, const uint8_t *in, uint32_t length, const uint8_t **out,
                        uint32_t *outLength, uint32_t *shortCode, uint32_t *longCode);

// Inside a status_func callback of this thread's read.
bool InScanCallback();
// blCancelFlag, read under csScanningStatus.
bool CancelAsked();
// Refuses an export inside a scan callback or while a job holds the
// device: 150/2000 and true.
bool RefuseInCallback();
bool RefuseWhileJobHoldsDevice();

}  // namespace classic

#endif
