// The classic driver's process-wide state: every global of the selected
// device, the application's settings, the status words and the job.
#include "KzDrvState.h"

namespace classic {

extern "C" {
CScannerManager *pManager = nullptr;
// DeviceCommand tests pScanner and then uses pIo, while the Internal_ calls test pIo itself. Set
// and clear the two pointers so that a non-null pScanner always comes with a usable pIo.
IoObject *pIo = nullptr;
CScanner *pScanner = nullptr;
char szTargetDeviceName[256];
CPictova *pPictova = nullptr;
// Raw inquiry bytes that the models decode by offset; CCisSectionModel, for instance, takes bytes
// 89 and 90 as one big-endian number.
uint8_t InquiryData[kInquirySize];
uint8_t bAccessoriyState[8];
NVMDATA NvmScanner;
uint8_t NvmEndorser[128];
// Byte 42 is consulted by SendPowerOffTime only while bEndorserStatus is 1.
uint8_t EndorserInquiryData[kEndorserInquirySize];
uint8_t bImprinterStatus;
uint8_t bEndorserStatus;
uint16_t wImprinterVersion;
uint8_t bUltraSonicSensorCount;
void **ppUltraSonicConcernAreaParameterArray;
// Separate from the scanner object's own SaveScanParameter; CColourTransferFamily passes this
// global to GetPixelBoundaryFWSide.
tagScanParameter gSaveScanParameter;
tagScanParameter gNewScanParameter;
tagScanParameter gFirmwareScanParameter;
uint8_t blHadSendScanParameter;
uint8_t blHadSendGammaTable;
uint8_t gBatchScanParameter[32];
uint8_t bGammaTable[8][256];
// Starts set although the table above is still all zero, so the first test of it sees a change.
uint8_t blGammaTableChanged = 1;
uint8_t bSkewAngle[200];
uint8_t bD2ASICSend2DConvolutionData[13];
uint16_t wStripColor;
// Used in pairs with wTuneScanDirection: CCisSectionModel takes element 2 of both, and a direction
// of 0 negates the length.
uint16_t wTuneScanLength[4];
uint16_t wTuneScanDirection[4];
uint8_t DriverParameterImprinter_Enable[32];
uint8_t PageMicrData[24];
uint8_t bMicrDataBuffer[80];
uint8_t bPaddingValues[6] = {0xDC, 0xDC, 0xDC, 0xDC, 0xDC, 0xDC};
uint32_t dwStatus;
uint32_t dwStatusLong;
uint32_t dwMessageStatus;
uint32_t dwMessageStatusLong;
// ResetCalibrationData clears both flags, but DoCalibrationData judges by the success flag alone.
uint8_t gblCalibration_AlreadySendCmdToFW;
uint8_t gblCalibration_Success;
uint8_t blAPJobWorking;
uint8_t blThreadScanning;
uint8_t blCancelFlag;
uint32_t dwScanningPage;
uint32_t dwAPEndingPage;
uint8_t blContinuousScan;
uint8_t blUnlimitScanLength;
uint8_t blScanJpegModes;
uint8_t blDuplex;
uint8_t blDeMuxDuplex;
// One of the few flags that start as 1; those without an initialiser start as 0.
uint8_t blTransferDuplexTwoSide = 1;
uint8_t blScanRearByDuplex;
uint8_t blR2EOPStyleEnabled;
uint32_t DuplexModeThisJob;
uint8_t blContinueScanInMultiFeed;
uint8_t blContinueScanInSkewError;
uint8_t bLastADFStatus;
uint8_t bDuplexNextADFStatus;
uint8_t blScanFromMemory;
uint8_t blStopScanHasMessage;
uint8_t blStopScanForwardDuplexCode;
uint8_t blStopScanForwardDuplexMessage;
uint32_t dwStopScanForwardDupelxCode;
uint32_t dwStopScanForwardDuplexCodeLong;
uint8_t ReadScanStatus[48];
uint8_t GetBufferStatus[32];
uint32_t dwJPEGWidth;
uint32_t dwJPEGHeight;
uint32_t dwJPEGSize;
uint8_t bDQT_Y[64];
uint8_t bDQT_C[64];
char szAPRawFileNameFront[256];
char szAPRawFileNameRear[256];
// Static storage makes these pointers null until a pipe is assigned.
kz::CExtPipe *pIOPipe, *pDeDuplexOutputPipe, *pJPEGDecodeInputPipe, *pJPEGDecodeOutputPipe, *pImageInputPipe,
    *pImageOutputPipe, *pImage2InputPipe, *pImage2OutputPipe, *pReadPipe;
kz::CExtPipe *pIOPipeRear, *pDeDuplexOutputPipeRear, *pImageInputPipeRear, *pImageOutputPipeRear,
    *pImage2InputPipeRear, *pImage2OutputPipeRear, *pReadPipeRear;
kz::CExtPipe *PipeCreated[5];
KzThreadHandle threadIO, threadDeMux, threadJPEGDec, threadImageProcess, threadImageProcess2;
uint32_t threadIOId, threadDeMuxId, threadJPEGDecId, threadImageProcessId, threadImageProcess2Id;
uint8_t *pAllocBuffer;
// Two buffers here, four in each of the image arrays below; code that cycles through them must use
// the matching count.
uint8_t *pIOBuffer[2];
uint8_t *pImageBuffer[4];
uint8_t *pImage2Buffer[4];
uint8_t *pJPEGDecodeBuffer;
uint32_t dwScanBufferSize, dwDefaultIOSize, dwMinTransferSize, dwJpegDecodeBufferSize, dwBytesPerLine,
    dwNewBytesPerLine, dwDeDuplexInterlaceSize;
int64_t i64FullImageSize;
CImageProcess *pImageProcessObj;
CImageProcess *pImageProcessRearObj;
uint32_t dwPipeMemoryUsageDivider;
int64_t i64PipeDiskModeHardLimit;
uint32_t dwBatchScanCachePageLow;
uint32_t dwBatchScanCachePageHigh;
int64_t i64BatchScanDisableThreshold;
crit_Info csScanningStatus;
mutex_Info mutexBackgroundVars;
cond_Info condBackgroundComplete;
uint8_t blIsBackgroundComplete;
uint8_t blAPWaitingBackground;
}

}  // namespace classic
