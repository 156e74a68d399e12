// The classic driver's process-wide state: one selected scanner and one
// scan job. Every global is exported under its unmangled name, so an
// application may read it; the job globals get their users with the job
// control.
#ifndef CLASSIC_KZDRVSTATE_H
#define CLASSIC_KZDRVSTATE_H

#include <stdint.h>

#include "kzdrv.h"
#include "kzexport.h"
#include "platform/KzPlatform.h"

namespace kz {
// A forward declaration is enough as only pointers to this type appear below. Types held by value,
// such as NVMDATA, need their full definition from the headers.
class CExtPipe;
}  // namespace kz

namespace classic {

class CScannerManager;
class IoObject;
class CScanner;
class CPictova;
class CImageProcess;

// Fits the one-byte length of IoObject::Inquiry, which refuses more than 255. It is also the
// exported size of InquiryData, so a change here alters what applications see.
constexpr unsigned kInquirySize = 166;
constexpr unsigned kInquiryShortSize = 165;
constexpr unsigned kEndorserInquirySize = 96;

extern "C" {
// Selected device.
extern KZ_EXPORT CScannerManager *pManager;
// C linkage ignores the namespace: another extern "C" variable with this name anywhere in the
// program would denote the same object.
extern KZ_EXPORT IoObject *pIo;
extern KZ_EXPORT CScanner *pScanner;
// Leaves room for 255 characters and the terminator, the same width as szDisplayName in the device
// record.
extern KZ_EXPORT char szTargetDeviceName[256];
extern KZ_EXPORT CPictova *pPictova;
// Device data read at selection.
extern KZ_EXPORT uint8_t InquiryData[kInquirySize];
extern KZ_EXPORT uint8_t bAccessoriyState[8];
extern KZ_EXPORT NVMDATA NvmScanner;
extern KZ_EXPORT uint8_t NvmEndorser[128];
extern KZ_EXPORT uint8_t EndorserInquiryData[kEndorserInquirySize];
extern KZ_EXPORT uint8_t bImprinterStatus;
extern KZ_EXPORT uint8_t bEndorserStatus;
extern KZ_EXPORT uint16_t wImprinterVersion;
extern KZ_EXPORT uint8_t bUltraSonicSensorCount;
// The declaration gives neither the element type nor the number of elements, so both have to be
// agreed between the code that fills it and the code that reads it.
extern KZ_EXPORT void **ppUltraSonicConcernAreaParameterArray;
// Application settings kept between calls.
extern KZ_EXPORT tagScanParameter gSaveScanParameter;
extern KZ_EXPORT tagScanParameter gNewScanParameter;
extern KZ_EXPORT tagScanParameter gFirmwareScanParameter;
// The flags here are uint8_t and not bool, which fixes their size at one byte for applications
// that read them.
extern KZ_EXPORT uint8_t blHadSendScanParameter;
extern KZ_EXPORT uint8_t blHadSendGammaTable;
extern KZ_EXPORT uint8_t gBatchScanParameter[32];
// Eight tables with one entry for each 8-bit value, stored back to back: entry [2][10] lies at
// byte 522 of 2048.
extern KZ_EXPORT uint8_t bGammaTable[8][256];
extern KZ_EXPORT uint8_t blGammaTableChanged;
extern KZ_EXPORT uint8_t bSkewAngle[200];
extern KZ_EXPORT uint8_t bD2ASICSend2DConvolutionData[13];
extern KZ_EXPORT uint16_t wStripColor;
extern KZ_EXPORT uint16_t wTuneScanLength[4];
extern KZ_EXPORT uint16_t wTuneScanDirection[4];
extern KZ_EXPORT uint8_t DriverParameterImprinter_Enable[32];
// The same 24 bytes as T_MICR_DATA.
extern KZ_EXPORT uint8_t PageMicrData[24];
extern KZ_EXPORT uint8_t bMicrDataBuffer[80];
extern KZ_EXPORT uint8_t bPaddingValues[6];
// Status words.
extern KZ_EXPORT uint32_t dwStatus;
// Forms a pair with dwStatus. SetStatusWords sets both, and going through it keeps the two from
// describing different events.
extern KZ_EXPORT uint32_t dwStatusLong;
extern KZ_EXPORT uint32_t dwMessageStatus;
extern KZ_EXPORT uint32_t dwMessageStatusLong;
extern KZ_EXPORT uint8_t gblCalibration_AlreadySendCmdToFW;
extern KZ_EXPORT uint8_t gblCalibration_Success;
// Job and page state.
extern KZ_EXPORT uint8_t blAPJobWorking;
extern KZ_EXPORT uint8_t blThreadScanning;
// A plain byte and not an atomic, so ordering between threads has to come from a lock.
extern KZ_EXPORT uint8_t blCancelFlag;
extern KZ_EXPORT uint32_t dwScanningPage;
extern KZ_EXPORT uint32_t dwAPEndingPage;
extern KZ_EXPORT uint8_t blContinuousScan;
extern KZ_EXPORT uint8_t blUnlimitScanLength;
extern KZ_EXPORT uint8_t blScanJpegModes;
extern KZ_EXPORT uint8_t blDuplex;
extern KZ_EXPORT uint8_t blDeMuxDuplex;
extern KZ_EXPORT uint8_t blTransferDuplexTwoSide;
extern KZ_EXPORT uint8_t blScanRearByDuplex;
extern KZ_EXPORT uint8_t blR2EOPStyleEnabled;
extern KZ_EXPORT uint32_t DuplexModeThisJob;
extern KZ_EXPORT uint8_t blContinueScanInMultiFeed;
extern KZ_EXPORT uint8_t blContinueScanInSkewError;
extern KZ_EXPORT uint8_t bLastADFStatus;
extern KZ_EXPORT uint8_t bDuplexNextADFStatus;
extern KZ_EXPORT uint8_t blScanFromMemory;
extern KZ_EXPORT uint8_t blStopScanHasMessage;
extern KZ_EXPORT uint8_t blStopScanForwardDuplexCode;
extern KZ_EXPORT uint8_t blStopScanForwardDuplexMessage;
// The spelling differs from the long word that follows, but it is part of the exported interface,
// so correcting it would break applications that look the name up.
extern KZ_EXPORT uint32_t dwStopScanForwardDupelxCode;
extern KZ_EXPORT uint32_t dwStopScanForwardDuplexCodeLong;
extern KZ_EXPORT uint8_t ReadScanStatus[48];
extern KZ_EXPORT uint8_t GetBufferStatus[32];
extern KZ_EXPORT uint32_t dwJPEGWidth;
extern KZ_EXPORT uint32_t dwJPEGHeight;
extern KZ_EXPORT uint32_t dwJPEGSize;
extern KZ_EXPORT uint8_t bDQT_Y[64];
extern KZ_EXPORT uint8_t bDQT_C[64];
extern KZ_EXPORT char szAPRawFileNameFront[256];
extern KZ_EXPORT char szAPRawFileNameRear[256];
// Engine resources of one job.
extern KZ_EXPORT kz::CExtPipe *pIOPipe, *pDeDuplexOutputPipe, *pJPEGDecodeInputPipe, *pJPEGDecodeOutputPipe,
    *pImageInputPipe, *pImageOutputPipe, *pImage2InputPipe, *pImage2OutputPipe, *pReadPipe;
// Rear counterparts of the front pipes, except for the two JPEG decode pipes, which have none.
extern KZ_EXPORT kz::CExtPipe *pIOPipeRear, *pDeDuplexOutputPipeRear, *pImageInputPipeRear, *pImageOutputPipeRear,
    *pImage2InputPipeRear, *pImage2OutputPipeRear, *pReadPipeRear;
// Five slots against sixteen named pipe pointers above, so the array cannot hold an entry for each
// name.
extern KZ_EXPORT kz::CExtPipe *PipeCreated[5];
extern KZ_EXPORT KzThreadHandle threadIO, threadDeMux, threadJPEGDec, threadImageProcess, threadImageProcess2;
// Lists the same five threads in the same order as the handles; a new thread needs an entry in
// both lines.
extern KZ_EXPORT uint32_t threadIOId, threadDeMuxId, threadJPEGDecId, threadImageProcessId, threadImageProcess2Id;
extern KZ_EXPORT uint8_t *pAllocBuffer;
extern KZ_EXPORT uint8_t *pIOBuffer[2];
extern KZ_EXPORT uint8_t *pImageBuffer[4];
extern KZ_EXPORT uint8_t *pImage2Buffer[4];
extern KZ_EXPORT uint8_t *pJPEGDecodeBuffer;
extern KZ_EXPORT uint32_t dwScanBufferSize, dwDefaultIOSize, dwMinTransferSize, dwJpegDecodeBufferSize,
    dwBytesPerLine, dwNewBytesPerLine, dwDeDuplexInterlaceSize;
// 64 bits wide, as a long page can exceed a 32-bit count: 100000 lines of 50000 bytes make
// 5000000000, above the limit of 4294967295.
extern KZ_EXPORT int64_t i64FullImageSize;
extern KZ_EXPORT CImageProcess *pImageProcessObj;
extern KZ_EXPORT CImageProcess *pImageProcessRearObj;
extern KZ_EXPORT uint32_t dwPipeMemoryUsageDivider;
extern KZ_EXPORT int64_t i64PipeDiskModeHardLimit;
extern KZ_EXPORT uint32_t dwBatchScanCachePageLow;
extern KZ_EXPORT uint32_t dwBatchScanCachePageHigh;
extern KZ_EXPORT int64_t i64BatchScanDisableThreshold;
// Locks.
extern KZ_EXPORT crit_Info csScanningStatus;
extern KZ_EXPORT mutex_Info mutexBackgroundVars;
extern KZ_EXPORT cond_Info condBackgroundComplete;
extern KZ_EXPORT uint8_t blIsBackgroundComplete;
extern KZ_EXPORT uint8_t blAPWaitingBackground;
}

// Device status carry-over: the status words from the selected transport.
void CarryDeviceStatus();
// Sets both status words.
void SetStatusWords(uint32_t shortCode, uint32_t longCode);
// The state lock of driver start and stop and of every export that uses
// the selected device (recursive: exports call each other).
void LockState();
// Must match LockState call for call. As the lock is recursive, another thread can enter only
// after the outermost holder has released it.
void UnlockState();
// Holds the state lock for a scope, so early returns release it too. The object needs a name: an
// unnamed StateLock() would be destroyed, and the lock released, at the end of its own statement.
struct StateLock {
  StateLock() { LockState(); }
  ~StateLock() { UnlockState(); }
  // A copy would call UnlockState a second time for a single LockState.
  StateLock(const StateLock &) = delete;
  StateLock &operator=(const StateLock &) = delete;
};

// Internal steps of the exports.
bool InternalInitializeScanner();
bool FindScanner();
bool ReadNVMDataInternal(NVMDATA *nvm);
// The code pointers follow the short-then-long order of SetStatusWords; both are uint32_t, so the
// compiler would not notice a swap.
int Internal_GetLightStatus(uint8_t *buffer, uint32_t *shortCode, uint32_t *longCode);
int Internal_DoCalibrationData(uint8_t *progress, bool firstStep, uint32_t *shortCode, uint32_t *longCode);
// The local time as the 9-byte date and time record.
void DateTimeRecord(uint8_t out[9]);

}  // namespace classic

#endif
