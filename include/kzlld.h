/* Records of the KZ driver API (libkzlld.so), usable from C and C++.
 *
 * Every record is packed and in host byte order. A versioned record begins
 * with a uint16 version (200) and a uint16 size. */
#ifndef KZLLD_H
#define KZLLD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KZLLD_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define KZLLD_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define KZ_RECORD_VERSION_200 200

#pragma pack(push, 1)

/* ---- Scan parameter (version 200, 116 bytes) --------------------------- */
typedef struct SCANPARAMETER_UNION {
  uint16_t Version;          /* 200 */
  uint16_t Size;             /* size as filled by the application */
  uint16_t BaseRes;          /* unit of Left/Top/Width/Length, dpi */
  uint8_t Reserved6[2];
  int32_t Left;
  int32_t Top;
  int32_t Width;
  uint32_t Length;
  uint16_t XRes;             /* dpi */
  uint16_t YRes;             /* dpi */
  uint32_t PixelNum;         /* pixels per line */
  uint32_t LineNum;          /* lines per page; KZ_LINENUM_OPEN_LENGTH */
  uint32_t BytesPerLine;
  uint32_t ScanMode;         /* KZ_SCANMODE_* kind | variant << 24 */
  uint16_t ScanMethod;       /* 0 to 5 */
  uint16_t Compression;
  uint8_t BitsPerPixel;
  uint8_t SpeedMode;
  uint8_t Contrast;
  uint8_t Brightness;
  uint8_t DitherIndex;
  uint8_t Highlight;
  uint8_t Shadow;
  uint8_t ColorFilter;
  uint8_t Invert;
  uint16_t CtrlMode;         /* unaligned; KZ_CTRLMODE_* bits */
  uint8_t CacheMode;         /* 0: CacheSize in bytes, 1: in pages */
  uint32_t CacheSize;
  uint32_t JobPages;
  uint32_t DetectFeedLength;
  uint8_t byBackgroundLines;
  uint8_t Threshold;
  uint16_t TuneScanLengthBottom;
  uint16_t TuneScanLengthTop;
  uint16_t TuneScanLengthLeft;
  uint16_t TuneScanLengthRight;
  uint16_t WindowExtWord;    /* window extension, copied to the window */
  uint8_t WindowExtByte0;    /* byte 84, copied to the window */
  uint8_t WindowExtByte1;    /* byte 85, copied to the window */
  uint8_t Reserved86[10];
  uint32_t ExtParam0;        /* KZ_EXTPARAM0_* fields */
  uint32_t ExtParam1;
  uint32_t ExtParam2;
  uint32_t ExtParam3;
  uint32_t ExtParam4;
} SCANPARAMETER_UNION;

/* ---- On-device image processing of one side (version 200, 132 bytes) --- */
typedef struct HWIMAGEPROCPARAMETER_UNION {
  uint16_t Version;          /* 200 */
  uint16_t Size;
  uint8_t AutoColor;
  uint8_t BlurLevel;
  uint8_t SharpenLevel;
  uint8_t RemoveBG;
  uint8_t BlankDetect;
  uint8_t Hori_MagSwitch;
  uint8_t Ver_MagSwitch;
  uint8_t WatermarkSwitch;
  uint8_t ImageMode;
  uint8_t AutoOrientation;
  uint8_t CropDeskew;
  uint16_t CropDeskewMarginBottom; /* unaligned */
  uint16_t CropDeskewMarginRight;
  uint16_t CropDeskewMarginTop;
  uint16_t CropDeskewMarginLeft;
  uint8_t Rotate;
  uint32_t ImageWidthResize;
  uint32_t ImageHeightResize;
  uint8_t CropBgPaddingR;
  uint8_t CropBgPaddingG;
  uint8_t CropBgPaddingB;
  uint8_t EraseVerticalLine;
  uint8_t Descreen;
  uint8_t ColorMatrix;
  uint8_t CropCarrierSheetMode;
  uint8_t Reserved39[93];
} HWIMAGEPROCPARAMETER_UNION;

/* ---- Driver settings (version 200, 282 bytes) --------------------------- */
typedef struct DRIVERSETTING_VER200 {
  uint16_t Version;          /* 200 */
  uint16_t Size;             /* at least 282 */
  char *SavePath;            /* folder for the log and dumps */
  char *CachePath;           /* folder for cached data */
  uint32_t GrantDevCount;    /* entries of GrantDevFd */
  int *GrantDevFd;           /* device descriptors granted by the host */
  uint8_t Reserved[250];
} DRIVERSETTING_VER200;

#pragma pack(pop)

/* ScanMode: the low byte is the image kind, bits 24 to 31 the variant. */
#define KZ_SCANMODE_KIND(mode) ((uint32_t)(mode) & 0xFFu)
#define KZ_SCANMODE_VARIANT(mode) (((uint32_t)(mode) >> 24) & 0xFFu)
#define KZ_SCANMODE(variant, kind) ((((uint32_t)(variant) & 0xFFu) << 24) | ((uint32_t)(kind) & 0xFFu))

#define KZ_SCANMODE_LINEART 0          /* threshold */
#define KZ_SCANMODE_HALFTONE 1
#define KZ_SCANMODE_GRAY 2
#define KZ_SCANMODE_LINEART_DYNAMIC 3  /* dynamic threshold */
#define KZ_SCANMODE_COLOR 4
#define KZ_SCANMODE_ERROR_DIFFUSION 5
#define KZ_SCANMODE_IR 6
#define KZ_SCANMODE_UV 7

#define KZ_SCANVARIANT_PLAIN 0x00
#define KZ_SCANVARIANT_YCC422 0x01
#define KZ_SCANVARIANT_YCC420 0x02
#define KZ_SCANVARIANT_JPEG_COLOR_3 0x03
#define KZ_SCANVARIANT_JPEG_COLOR_4 0x04
#define KZ_SCANVARIANT_JPEG_COLOR_5 0x05
#define KZ_SCANVARIANT_JPEG_GRAY 0x06
#define KZ_SCANVARIANT_JBIG 0x07
#define KZ_SCANVARIANT_WITH_IR 0x08
#define KZ_SCANVARIANT_WITH_UV 0x09
#define KZ_SCANVARIANT_WITH_IR_UV 0x0A
#define KZ_SCANVARIANT_CCITT_G3_B 0x0B
#define KZ_SCANVARIANT_CCITT_G3_C 0x0C
#define KZ_SCANVARIANT_CCITT_G4 0x0D

#define KZ_LINENUM_OPEN_LENGTH 0xFFFFFFFFu

/* CtrlMode bits */
#define KZ_CTRLMODE_PAGE_MODE 0x0001u    /* 0 batch, 1 page mode */
#define KZ_CTRLMODE_FIXED_LENGTH 0x0002u /* 0 to the end-of-page mark */
#define KZ_CTRLMODE_CONTINUOUS 0x0004u

/* ExtParam0 fields */
#define KZ_EXTPARAM0_EJECT_DIRECTION(p) ((uint32_t)(p) & 0x7u)
#define KZ_EXTPARAM0_MULTIFEED(p) (((uint32_t)(p) >> 4) & 0x3u)
#define KZ_EXTPARAM0_SKEW(p) (((uint32_t)(p) >> 6) & 0x7u)
#define KZ_EXTPARAM0_IMPRINTER_HEAD 0x4000u

/* ---- layout checks ------------------------------------------------------ */
KZLLD_STATIC_ASSERT(sizeof(SCANPARAMETER_UNION) == 116, "SCANPARAMETER_UNION size");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, Size) == 2, "Size");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, BaseRes) == 4, "BaseRes");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, Left) == 8, "Left");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, Top) == 12, "Top");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, Width) == 16, "Width");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, Length) == 20, "Length");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, XRes) == 24, "XRes");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, YRes) == 26, "YRes");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, PixelNum) == 28, "PixelNum");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, LineNum) == 32, "LineNum");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, BytesPerLine) == 36, "BytesPerLine");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, ScanMode) == 40, "ScanMode");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, ScanMethod) == 44, "ScanMethod");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, Compression) == 46, "Compression");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, BitsPerPixel) == 48, "BitsPerPixel");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, SpeedMode) == 49, "SpeedMode");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, Contrast) == 50, "Contrast");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, Brightness) == 51, "Brightness");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, DitherIndex) == 52, "DitherIndex");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, Highlight) == 53, "Highlight");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, Shadow) == 54, "Shadow");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, ColorFilter) == 55, "ColorFilter");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, Invert) == 56, "Invert");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, CtrlMode) == 57, "CtrlMode");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, CacheMode) == 59, "CacheMode");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, CacheSize) == 60, "CacheSize");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, JobPages) == 64, "JobPages");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, DetectFeedLength) == 68, "DetectFeedLength");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, byBackgroundLines) == 72, "byBackgroundLines");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, Threshold) == 73, "Threshold");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, TuneScanLengthBottom) == 74, "TuneScanLengthBottom");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, TuneScanLengthTop) == 76, "TuneScanLengthTop");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, TuneScanLengthLeft) == 78, "TuneScanLengthLeft");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, TuneScanLengthRight) == 80, "TuneScanLengthRight");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, WindowExtWord) == 82, "WindowExtWord");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, WindowExtByte0) == 84, "WindowExtByte0");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, WindowExtByte1) == 85, "WindowExtByte1");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, Reserved86) == 86, "Reserved86");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, ExtParam0) == 96, "ExtParam0");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, ExtParam1) == 100, "ExtParam1");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, ExtParam2) == 104, "ExtParam2");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, ExtParam3) == 108, "ExtParam3");
KZLLD_STATIC_ASSERT(offsetof(SCANPARAMETER_UNION, ExtParam4) == 112, "ExtParam4");

KZLLD_STATIC_ASSERT(sizeof(HWIMAGEPROCPARAMETER_UNION) == 132, "HWIMAGEPROCPARAMETER_UNION size");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, Size) == 2, "Size");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, AutoColor) == 4, "AutoColor");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, BlurLevel) == 5, "BlurLevel");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, SharpenLevel) == 6, "SharpenLevel");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, RemoveBG) == 7, "RemoveBG");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, BlankDetect) == 8, "BlankDetect");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, Hori_MagSwitch) == 9, "Hori_MagSwitch");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, Ver_MagSwitch) == 10, "Ver_MagSwitch");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, WatermarkSwitch) == 11, "WatermarkSwitch");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, ImageMode) == 12, "ImageMode");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, AutoOrientation) == 13, "AutoOrientation");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, CropDeskew) == 14, "CropDeskew");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, CropDeskewMarginBottom) == 15, "CropDeskewMarginBottom");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, CropDeskewMarginRight) == 17, "CropDeskewMarginRight");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, CropDeskewMarginTop) == 19, "CropDeskewMarginTop");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, CropDeskewMarginLeft) == 21, "CropDeskewMarginLeft");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, Rotate) == 23, "Rotate");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, ImageWidthResize) == 24, "ImageWidthResize");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, ImageHeightResize) == 28, "ImageHeightResize");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, CropBgPaddingR) == 32, "CropBgPaddingR");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, CropBgPaddingG) == 33, "CropBgPaddingG");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, CropBgPaddingB) == 34, "CropBgPaddingB");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, EraseVerticalLine) == 35, "EraseVerticalLine");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, Descreen) == 36, "Descreen");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, ColorMatrix) == 37, "ColorMatrix");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, CropCarrierSheetMode) == 38, "CropCarrierSheetMode");
KZLLD_STATIC_ASSERT(offsetof(HWIMAGEPROCPARAMETER_UNION, Reserved39) == 39, "Reserved39");

/* The record holds 64-bit pointers: the driver is a 64-bit library. */
KZLLD_STATIC_ASSERT(sizeof(void *) == 8, "64-bit build");
KZLLD_STATIC_ASSERT(sizeof(DRIVERSETTING_VER200) == 282, "DRIVERSETTING_VER200 size");
KZLLD_STATIC_ASSERT(offsetof(DRIVERSETTING_VER200, Size) == 2, "Size");
KZLLD_STATIC_ASSERT(offsetof(DRIVERSETTING_VER200, SavePath) == 4, "SavePath");
KZLLD_STATIC_ASSERT(offsetof(DRIVERSETTING_VER200, CachePath) == 12, "CachePath");
KZLLD_STATIC_ASSERT(offsetof(DRIVERSETTING_VER200, GrantDevCount) == 20, "GrantDevCount");
KZLLD_STATIC_ASSERT(offsetof(DRIVERSETTING_VER200, GrantDevFd) == 24, "GrantDevFd");
KZLLD_STATIC_ASSERT(offsetof(DRIVERSETTING_VER200, Reserved) == 32, "Reserved");

/* ---- Scan callback and its status list (scan job calls) ------------------ */
#pragma pack(push, 1)
/* Codes of one delivered block: the status, the message, then -2045 (end of
 * scan), -2038 (end of file) and -2022 (end of page) as they apply; unused
 * entries are 0. */
typedef struct STATUSLIST {
  uint16_t Version;          /* 200 */
  uint16_t Size;             /* 88 */
  uint8_t Reserved4[4];
  int64_t Codes[10];
} STATUSLIST;
#pragma pack(pop)
KZLLD_STATIC_ASSERT(sizeof(STATUSLIST) == 88, "STATUSLIST size");
KZLLD_STATIC_ASSERT(offsetof(STATUSLIST, Size) == 2, "Size");
KZLLD_STATIC_ASSERT(offsetof(STATUSLIST, Codes) == 8, "Codes");

/* Called by the driver's read thread with each block of a page: context
 * and handle pointer as given to KZStartScan, the bytes (null when none),
 * their count (0xFFFFFFFF when none), lines and pixels (-1 when they cannot
 * be told) and the block's status list. Returns 0 to go on, 1 to stop, 2 to
 * cancel the scan; any other value stops after the block. */
typedef int32_t (*KZSCANCALLBACK)(uint32_t context, uint32_t *phDevice, uint8_t *buffer,
                                  uint32_t dwReceivedSize, int64_t lReceivedLines,
                                  int64_t lReceivedPixels, STATUSLIST *statusList);

/* Job and scan control. KZStartScan's block size 0 delivers the whole page
 * in one block. KZStopScan's control 1 cancels the scan.
 *
 * Threads. Every call may be made from any thread. The calls that start,
 * stop, end or query a device's job run one at a time per device:
 *  - KZStartScan while a page of the device runs (started and not yet
 *    stopped with KZStopScan) or another start runs returns -2001 and
 *    changes nothing; so does KZStartJob while a job runs.
 *  - A stop (KZStopScan, KZStopJob) that finds another stop running waits
 *    for it; when that one ended the page (the job), it returns its result.
 *  - A cancel (KZStopScan with control 1, KZStopJob) and KZTerminateDriver
 *    return within about a second whatever the device does: a device that
 *    does not answer has its transfers cut; the page and the job end with
 *    -2010, and the next job works or reports the device as gone. A device
 *    that is merely slow keeps the transfer time-out.
 *
 * From inside a scan callback, the calls that would stop, end or tear down
 * what the callback runs on return -2000 at once, before they take any
 * lock: KZStartJob, KZStartScan, KZStopScan, KZStopJob, KZTerminateDevice,
 * KZInitializeDriver, KZInitializeDriverEx and KZTerminateDriver (a stop
 * waits for the callback to return); every other call is served, except
 * while KZTerminateDriver runs, when it returns -2000 as well. The device
 * operations outside a scan (KZReadNVMData, KZWriteNVMData, TestNVM,
 * InitializeNVM, KZGeneralOperation, KZSendRawDataControl,
 * SendControlRawData, ReadRawData, KZReadUltraSonicRawData,
 * ShadingCalibration, ReadFlashRAMInfo, ReadFlashRAMData,
 * KZDoCalibrationData, KZResetCalibrationData, KZIOLock, KZIOUnlock,
 * KZSCSICommand, KZUSBBypass, KZGetImprinterAbility,
 * KZSetImprinterParameter and KZReleasePaper) talk to the device under the lock that a
 * running job holds until its end: called from inside that job's callback
 * they return -2001 at once instead of waiting for the callback itself.
 * No callback comes after a stop of the page has returned. */
int KZStartJob(uint32_t context, uint32_t *phDevice);
int KZStartScan(uint32_t context, uint32_t *phDevice, KZSCANCALLBACK callback, uint32_t blockSize);
int KZStopScan(uint32_t context, uint32_t *phDevice, uint32_t control);
int KZStopJob(uint32_t context, uint32_t *phDevice);

/* Host image send path: an image of the application's own goes to a device
 * with an image-processing unit and comes back processed as a page.
 * KZSendImageInfo describes it (version 200, ImageMode 0 to 5, else
 * -2005), KZStartSend, KZSendImageData (one or more) and KZStopSend collect
 * its bytes in the driver (-2006 when they do not fit in memory; the bytes
 * collected before stay), KZStartRead starts the job and the page that
 * sends it and reads the result (as KZStartScan; a null callback leaves the
 * result to the device), KZStopRead ends the page as KZStopScan. */
#pragma pack(push, 1)
typedef struct SENDIMAGEINFORMATION_UNION {
  uint16_t Version;      /* 200 */
  uint16_t Size;
  uint32_t ImageMode;    /* 0 to 5 */
  uint32_t ImageWidth;   /* pixels per line */
  uint32_t ImageHeight;  /* lines */
  uint8_t BitsPerPixel;
  uint8_t Reserved17[19];
} SENDIMAGEINFORMATION_UNION;
#pragma pack(pop)
KZLLD_STATIC_ASSERT(sizeof(SENDIMAGEINFORMATION_UNION) == 36, "SENDIMAGEINFORMATION_UNION size");
KZLLD_STATIC_ASSERT(offsetof(SENDIMAGEINFORMATION_UNION, ImageMode) == 4, "ImageMode");
KZLLD_STATIC_ASSERT(offsetof(SENDIMAGEINFORMATION_UNION, ImageWidth) == 8, "ImageWidth");
KZLLD_STATIC_ASSERT(offsetof(SENDIMAGEINFORMATION_UNION, ImageHeight) == 12, "ImageHeight");
KZLLD_STATIC_ASSERT(offsetof(SENDIMAGEINFORMATION_UNION, BitsPerPixel) == 16, "BitsPerPixel");

int KZSendImageInfo(uint32_t context, uint32_t *phDevice, SENDIMAGEINFORMATION_UNION *info);
int KZStartSend(uint32_t context, uint32_t *phDevice);
int KZSendImageData(uint32_t context, uint32_t *phDevice, uint8_t *data, uint32_t size);
int KZStopSend(uint32_t context, uint32_t *phDevice);
int KZStartRead(uint32_t context, uint32_t *phDevice, KZSCANCALLBACK callback, uint32_t blockSize);
int KZStopRead(uint32_t context, uint32_t *phDevice);

/* ---- Exported functions ------------------------------------------------- */

/* Gives a record that the driver handed out back to it. The first argument
 * is not used. Returns 0. */
int KZMemFree(uint32_t context, void *block);


/* ---- Device list (KZGetDeviceList) -------------------------------------- */
#pragma pack(push, 1)
/* One listed device; the records of a list form one array, linked in order. */
typedef struct DEVLISTDEVICE {
  char *DeviceName;          /* 256-byte block: the name KZInitializeDevice takes */
  char *VendorName;          /* 64-byte block */
  char *ModelName;           /* 64-byte block */
  char *SerialNumber;        /* 128-byte block */
  char *Interface;           /* 10-byte block: "usb", "scsi", "dualusb", "tcpip", "virtual" or "???" */
  uint32_t VID;
  uint32_t PID;
  char *Address;             /* always null */
  struct DEVLISTDEVICE *pNext;
} DEVLISTDEVICE;

typedef struct DEVLIST {
  uint16_t Version;          /* 200 */
  DEVLISTDEVICE *pDevice;    /* first device, null when there is none */
} DEVLIST;

/* ---- Device ability (KZGetDeviceAbility, version 200, 242 bytes) -------- */
typedef struct DEVICEABILITY {
  uint16_t Version;          /* 200 */
  uint16_t Size;             /* 242 */
  char *AbilityText1;
  char *ProductName;
  char *AbilityText3;
  char *InterfaceName1;
  char *InterfaceName2;
  uint16_t AreaResolution;
  uint32_t MaxAreaValue[6];
  uint16_t AbilityWords[6];
  uint8_t Reserved82[2];
  uint8_t ListByte0;
  uint8_t Reserved85[3];
  uint32_t ImageCompositionBits;
  uint32_t ScanMethodBits;
  uint32_t LightSourceBits;
  uint16_t MaxXResolution;
  uint16_t MaxYResolution;
  uint16_t MaxYResolutionMethod0;
  uint8_t Reserved106;
  uint8_t List1Count;
  uint8_t List1[8];
  uint8_t List2Count;
  uint8_t List2[8];
  uint8_t PixelUnits[6];     /* line art, grey, colour, halftone, error diffusion, 4-bit grey */
  uint8_t AbilityByte76;
  uint8_t AbilityByte77;
  uint8_t GrayUnitAlt;
  uint8_t ColorUnitAlt;
  uint8_t FeatureByte93;
  uint16_t MinResolution;
  uint8_t BackgroundColors[9];
  uint8_t ImprinterFlag;
  uint8_t Reserved148[10];
  uint32_t ASICFunctionFlags;
  uint32_t FeatureFlags;
  uint32_t ExtendedFlags;
  uint32_t TableFlags;
  uint8_t Reserved174[4];
  uint16_t AbilityWord121;
  uint16_t AbilityWord123;
  uint16_t ExtTableResolution;
  uint8_t Reserved184;
  uint8_t StorageFlags;      /* extended ability table byte 7 (newest generation) */
  uint8_t ExtAbilityBytes[8]; /* extended ability table bytes 9 to 16 (newest generation) */
  uint8_t Reserved194[48];
} DEVICEABILITY;

/* ---- Image information of the last page (KZRequestImageInfo, 64 bytes) -- */
typedef struct IMAGEINFORMATION {
  uint16_t Version;          /* 200 */
  uint16_t Size;             /* 64 */
  uint32_t Width;
  uint32_t Height;
  uint32_t ImageSize;
  uint32_t BytesPerLine;
  uint32_t ScanMode;
  uint16_t JPEGDRI;
  uint8_t Reserved26[38];
} IMAGEINFORMATION;
#pragma pack(pop)

KZLLD_STATIC_ASSERT(sizeof(DEVLISTDEVICE) == 64, "DEVLISTDEVICE size");
KZLLD_STATIC_ASSERT(offsetof(DEVLISTDEVICE, VendorName) == 8, "VendorName");
KZLLD_STATIC_ASSERT(offsetof(DEVLISTDEVICE, ModelName) == 16, "ModelName");
KZLLD_STATIC_ASSERT(offsetof(DEVLISTDEVICE, SerialNumber) == 24, "SerialNumber");
KZLLD_STATIC_ASSERT(offsetof(DEVLISTDEVICE, Interface) == 32, "Interface");
KZLLD_STATIC_ASSERT(offsetof(DEVLISTDEVICE, VID) == 40, "VID");
KZLLD_STATIC_ASSERT(offsetof(DEVLISTDEVICE, PID) == 44, "PID");
KZLLD_STATIC_ASSERT(offsetof(DEVLISTDEVICE, Address) == 48, "Address");
KZLLD_STATIC_ASSERT(offsetof(DEVLISTDEVICE, pNext) == 56, "pNext");
KZLLD_STATIC_ASSERT(sizeof(DEVLIST) == 10, "DEVLIST size");
KZLLD_STATIC_ASSERT(offsetof(DEVLIST, pDevice) == 2, "pDevice");

KZLLD_STATIC_ASSERT(sizeof(DEVICEABILITY) == 242, "DEVICEABILITY size");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, AbilityText1) == 4, "AbilityText1");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, ProductName) == 12, "ProductName");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, AbilityText3) == 20, "AbilityText3");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, InterfaceName1) == 28, "InterfaceName1");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, InterfaceName2) == 36, "InterfaceName2");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, AreaResolution) == 44, "AreaResolution");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, MaxAreaValue) == 46, "MaxAreaValue");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, AbilityWords) == 70, "AbilityWords");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, Reserved82) == 82, "Reserved82");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, ListByte0) == 84, "ListByte0");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, ImageCompositionBits) == 88, "ImageCompositionBits");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, ScanMethodBits) == 92, "ScanMethodBits");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, LightSourceBits) == 96, "LightSourceBits");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, MaxXResolution) == 100, "MaxXResolution");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, MaxYResolution) == 102, "MaxYResolution");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, MaxYResolutionMethod0) == 104, "MaxYResolutionMethod0");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, List1Count) == 107, "List1Count");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, List1) == 108, "List1");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, List2Count) == 116, "List2Count");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, List2) == 117, "List2");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, PixelUnits) == 125, "PixelUnits");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, AbilityByte76) == 131, "AbilityByte76");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, GrayUnitAlt) == 133, "GrayUnitAlt");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, ColorUnitAlt) == 134, "ColorUnitAlt");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, FeatureByte93) == 135, "FeatureByte93");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, MinResolution) == 136, "MinResolution");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, BackgroundColors) == 138, "BackgroundColors");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, ImprinterFlag) == 147, "ImprinterFlag");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, ASICFunctionFlags) == 158, "ASICFunctionFlags");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, FeatureFlags) == 162, "FeatureFlags");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, ExtendedFlags) == 166, "ExtendedFlags");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, TableFlags) == 170, "TableFlags");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, AbilityWord121) == 178, "AbilityWord121");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, AbilityWord123) == 180, "AbilityWord123");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, ExtTableResolution) == 182, "ExtTableResolution");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, Reserved184) == 184, "Reserved184");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, StorageFlags) == 185, "StorageFlags");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, ExtAbilityBytes) == 186, "ExtAbilityBytes");
KZLLD_STATIC_ASSERT(offsetof(DEVICEABILITY, Reserved194) == 194, "Reserved194");

KZLLD_STATIC_ASSERT(sizeof(IMAGEINFORMATION) == 64, "IMAGEINFORMATION size");
KZLLD_STATIC_ASSERT(offsetof(IMAGEINFORMATION, Width) == 4, "Width");
KZLLD_STATIC_ASSERT(offsetof(IMAGEINFORMATION, Height) == 8, "Height");
KZLLD_STATIC_ASSERT(offsetof(IMAGEINFORMATION, ImageSize) == 12, "ImageSize");
KZLLD_STATIC_ASSERT(offsetof(IMAGEINFORMATION, BytesPerLine) == 16, "BytesPerLine");
KZLLD_STATIC_ASSERT(offsetof(IMAGEINFORMATION, ScanMode) == 20, "ScanMode");
KZLLD_STATIC_ASSERT(offsetof(IMAGEINFORMATION, JPEGDRI) == 24, "JPEGDRI");

/* ---- Driver and device life cycle ---------------------------------------- */
/* The controller id is the low 16 bits of id, or the high 16 bits when the
 * low half is 0. settings: null, or a DRIVERSETTING_VER200 record that the
 * driver copies (its SavePath becomes the log folder unless the debug
 * configuration names one); a record of another version or a smaller size
 * gives -2005, no memory for the copy -2006. */
int KZInitializeDriverEx(uint32_t id, void *settings);
int KZInitializeDriver(uint32_t id);
int KZTerminateDriver(void);
/* Opens the listed device of that name (letter case does not matter) and
 * writes its handle (1 to 127). */
int KZInitializeDevice(uint32_t context, const char *targetId, uint32_t *phDevice);
int KZTerminateDevice(uint32_t context, uint32_t *phDevice);
/* The listed devices and their count; works before the driver starts.
 * *ppList null: a new list; else a list from an earlier call is refilled
 * (-2005 when it has fewer records than there are devices). Every block is
 * given back with KZMemFree. */
int KZGetDeviceList(uint32_t context, DEVLIST **ppList, uint64_t *pCount);

/* ---- Ability and status ---------------------------------------------------- */
/* *ppAbility null: a new record; else a record of an earlier call for the
 * same device is filled again. */
int KZGetDeviceAbility(uint32_t context, uint32_t *phDevice, DEVICEABILITY **ppAbility);
int KZDeviceStatus(uint32_t context, uint32_t *phDevice);

/* ---- Scan parameters and queries ------------------------------------------- */
/* While a job runs, KZSetParameter, KZSetHWProcess and KZSetGamma keep the
 * job's records: a record equal to the one in force answers 0, another one
 * -2001 and is not taken. */
int KZSetParameter(uint32_t context, uint32_t *phDevice, SCANPARAMETER_UNION *parameter);
/* side 0 both, 1 front, 2 rear */
int KZSetHWProcess(uint32_t context, uint32_t *phDevice, HWIMAGEPROCPARAMETER_UNION *record, uint32_t side);
/* size: the device's table length, or 256 one-byte values (widened to 16-bit
 * entries on devices with 512-byte tables); filter 0 to 3; head 0 both, 1
 * front, 2 rear. bits is only logged. */
int KZSetGamma(uint32_t context, uint32_t *phDevice, uint8_t *data, uint32_t size, uint32_t bits,
               uint32_t filter, uint32_t head);
int KZRequestImageInfo(uint32_t context, uint32_t *phDevice, IMAGEINFORMATION **ppInfo);
/* sensor 0 paper present (item type 0 bit 0, 1 whole byte), 1 request sense,
 * 2 selection number */
int KZSensorStatus(uint32_t context, uint32_t *phDevice, int64_t *pSensor, uint8_t *pStatus, uint32_t itemType);
/* extra bit 0: catch the paper after eject. pages is only logged. */
int KZReleasePaper(uint32_t context, uint32_t *phDevice, uint32_t direction, uint32_t pages, uint32_t extra);

/* ---- Device operations ------------------------------------------------------ */

#pragma pack(push, 1)

/* NVM factory record of KZInitializeNVM (version 200). */
typedef struct KZ_NVM_FACTORY_RECORD {
  uint16_t Version;          /* 200; another version: the values are not used */
  uint8_t Reserved2[2];
  char SN[24];               /* serial number text */
  uint8_t Reserved28[19];
  uint8_t CCDType;           /* byte 47 */
  uint8_t Reserved48[6];
  uint8_t FunctionIndex;     /* byte 54 */
  uint8_t Reserved55[9];
} KZ_NVM_FACTORY_RECORD;

/* Push-button report (version 200, 20 bytes). */
typedef struct KZ_BUTTON_STATUS {
  uint16_t Version;
  uint16_t Size;             /* 20 */
  uint8_t PressStatus;
  uint8_t ButtonIndex[5];
  uint8_t FuncNum;
  uint8_t Rest11[9];         /* byte 11 as reported; 12..19 zero */
} KZ_BUTTON_STATUS;

/* Flash-RAM information (version 200, 44 bytes). */
typedef struct KZ_FLASHRAM_INFO {
  uint16_t Version;          /* 200 */
  uint16_t Size;             /* 44 */
  uint8_t Kind;              /* 1 */
  uint8_t Unit;              /* 4 */
  uint8_t Reserved6[4];
  uint8_t Signature[4];      /* CC BB AA 00 */
  uint32_t DataSize;
  uint8_t Reserved18[26];
} KZ_FLASHRAM_INFO;

/* Pass-through command of KZSCSICommand (45 bytes). Transfer types:
 * 2 control (the command phase), 3 bulk in, 4 bulk out, 5 interrupt in. */
typedef struct KZ_SCSI_COMMAND {
  uint8_t *pCommand;
  uint8_t CommandLength;
  uint32_t CommandIoType;
  uint8_t *pData;
  uint32_t DataLength;
  uint32_t DataIoType;
  uint8_t *pStatus;
  uint32_t StatusLength;
  uint32_t StatusIoType;
} KZ_SCSI_COMMAND;

/* USB pass-through of KZUSBBypass (17 bytes). PipeType 0 control: the
 * setup packet, data size and time-out (seconds); 1 bulk, 2 interrupt:
 * direction (non-zero: device to host), data size and time-out. */
typedef struct KZ_USB_BYPASS {
  uint8_t PipeType;
  union {
    struct {
      uint8_t SetupPacket[8];
      uint32_t dwDataSize;
      uint32_t dwTimeOut;
    } control;
    struct {
      uint32_t Direct;
      uint32_t dwDataSize;
      uint32_t dwTimeOut;
      uint8_t Reserved13[4];
    } pipe;
  } u;
} KZ_USB_BYPASS;

/* Imprinter print settings (96 bytes). */
typedef struct KZ_ImprinterParameter {
  uint8_t Reserved0[4];
  uint8_t EnableCounter;
  uint8_t EnablePrintImage;
  uint8_t CounterLength;
  uint8_t DigitNumberDirection;
  uint8_t DigitGlyphCode[10];
  uint8_t DigitGlyphWidth[10];  /* glyph i takes 2 x width bytes of the digit data */
  uint32_t dwCounterStartValue;
  uint32_t dwCounterYPosition;
  uint32_t dwPrintImageYPosition;
  uint32_t dwPrintImageSize;
  uint8_t DateTimeType;         /* 0 none, 1 to 6 the date-time form */
  uint8_t DateTimeSeparateSymbolDirection;
  uint8_t SeparateSymbolCode[6];
  uint8_t SeparateSymbolWidth[6];  /* symbol i takes 2 x width bytes of the symbol data */
  uint32_t dwDateTimeYPosition;
  uint8_t EnableMultiPagesSetting;
  uint32_t dwMultiPagesSettingSize; /* bytes of the per-page list, one a page */
  uint8_t CounterControl;
  uint8_t Reserved68[28];
} KZ_ImprinterParameter;

#define KZ_IMPRINTER_ABILITY_SIZE 121

#pragma pack(pop)

KZLLD_STATIC_ASSERT(sizeof(KZ_NVM_FACTORY_RECORD) == 64, "KZ_NVM_FACTORY_RECORD size");
KZLLD_STATIC_ASSERT(offsetof(KZ_NVM_FACTORY_RECORD, SN) == 4, "SN");
KZLLD_STATIC_ASSERT(offsetof(KZ_NVM_FACTORY_RECORD, CCDType) == 47, "CCDType");
KZLLD_STATIC_ASSERT(offsetof(KZ_NVM_FACTORY_RECORD, FunctionIndex) == 54, "FunctionIndex");
KZLLD_STATIC_ASSERT(sizeof(KZ_BUTTON_STATUS) == 20, "KZ_BUTTON_STATUS size");
KZLLD_STATIC_ASSERT(offsetof(KZ_BUTTON_STATUS, PressStatus) == 4, "PressStatus");
KZLLD_STATIC_ASSERT(offsetof(KZ_BUTTON_STATUS, FuncNum) == 10, "FuncNum");
KZLLD_STATIC_ASSERT(sizeof(KZ_FLASHRAM_INFO) == 44, "KZ_FLASHRAM_INFO size");
KZLLD_STATIC_ASSERT(offsetof(KZ_FLASHRAM_INFO, Signature) == 10, "Signature");
KZLLD_STATIC_ASSERT(offsetof(KZ_FLASHRAM_INFO, DataSize) == 14, "DataSize");
KZLLD_STATIC_ASSERT(sizeof(KZ_SCSI_COMMAND) == 45, "KZ_SCSI_COMMAND size");
KZLLD_STATIC_ASSERT(offsetof(KZ_SCSI_COMMAND, CommandLength) == 8, "CommandLength");
KZLLD_STATIC_ASSERT(offsetof(KZ_SCSI_COMMAND, pData) == 13, "pData");
KZLLD_STATIC_ASSERT(offsetof(KZ_SCSI_COMMAND, pStatus) == 29, "pStatus");
KZLLD_STATIC_ASSERT(offsetof(KZ_SCSI_COMMAND, StatusIoType) == 41, "StatusIoType");
KZLLD_STATIC_ASSERT(sizeof(KZ_USB_BYPASS) == 17, "KZ_USB_BYPASS size");
KZLLD_STATIC_ASSERT(offsetof(KZ_USB_BYPASS, u.control.dwDataSize) == 9, "control dwDataSize");
KZLLD_STATIC_ASSERT(offsetof(KZ_USB_BYPASS, u.control.dwTimeOut) == 13, "control dwTimeOut");
KZLLD_STATIC_ASSERT(offsetof(KZ_USB_BYPASS, u.pipe.dwDataSize) == 5, "pipe dwDataSize");
KZLLD_STATIC_ASSERT(offsetof(KZ_USB_BYPASS, u.pipe.dwTimeOut) == 9, "pipe dwTimeOut");
KZLLD_STATIC_ASSERT(sizeof(KZ_ImprinterParameter) == 96, "KZ_ImprinterParameter size");
KZLLD_STATIC_ASSERT(offsetof(KZ_ImprinterParameter, EnableCounter) == 4, "EnableCounter");
KZLLD_STATIC_ASSERT(offsetof(KZ_ImprinterParameter, DigitGlyphWidth) == 18, "DigitGlyphWidth");
KZLLD_STATIC_ASSERT(offsetof(KZ_ImprinterParameter, dwCounterStartValue) == 28, "dwCounterStartValue");
KZLLD_STATIC_ASSERT(offsetof(KZ_ImprinterParameter, dwPrintImageSize) == 40, "dwPrintImageSize");
KZLLD_STATIC_ASSERT(offsetof(KZ_ImprinterParameter, DateTimeType) == 44, "DateTimeType");
KZLLD_STATIC_ASSERT(offsetof(KZ_ImprinterParameter, SeparateSymbolWidth) == 52, "SeparateSymbolWidth");
KZLLD_STATIC_ASSERT(offsetof(KZ_ImprinterParameter, dwDateTimeYPosition) == 58, "dwDateTimeYPosition");
KZLLD_STATIC_ASSERT(offsetof(KZ_ImprinterParameter, EnableMultiPagesSetting) == 62, "EnableMultiPagesSetting");
KZLLD_STATIC_ASSERT(offsetof(KZ_ImprinterParameter, dwMultiPagesSettingSize) == 63, "dwMultiPagesSettingSize");
KZLLD_STATIC_ASSERT(offsetof(KZ_ImprinterParameter, CounterControl) == 67, "CounterControl");

/* NVM. tag 0: the whole record (132 bytes of version 100 or up to 261 of
 * version 200); 1 to 22: one field (16 to 1 bytes; 11 to 22 on version-200
 * devices only). *data null: a new block (given back with KZMemFree); else
 * the result is copied into *data, which must hold 261 bytes for tag 0 and
 * 16 for a tag. valueType of a tag write: 1 one byte, 2 two, 3 four, 4 16,
 * 5 24, 6 six. writeToDevice is only logged. */
int KZReadNVMData(uint32_t context, uint32_t *phDevice, void **data, uint32_t tag);
int KZWriteNVMData(uint32_t context, uint32_t *phDevice, uint32_t tag, uint32_t valueType, void *record,
                   uint32_t writeToDevice);
/* Writes today's date into a copy of the record, reads it back and compares;
 * the original record is written back on every path. 0 or -2999. */
int KZTestNVM(uint32_t context, uint32_t *phDevice);
int KZInitializeNVM(uint32_t context, uint32_t *phDevice, KZ_NVM_FACTORY_RECORD *record);

/* Tagged get (operation 1) and set (2) of device values; dataType codes 2 to
 * 15 (element sizes 1, 2, 4, 8, 1, 2, 4, 1, 1, 2, 4, 8, 4, 8 bytes); data
 * holds count elements. */
long KZGeneralOperation(uint32_t context, uint32_t *phDevice, uint32_t operation, uint32_t tag,
                        uint32_t dataType, uint32_t count, void *data);

/* Service calls. *record of KZReadPushButton null: a new 20-byte block. A
 * record of KZSendRawDataControl is 36 bytes; KZSendControlRawData takes
 * 20 bytes and writes 36 into out. Lengths are the caller's buffer sizes. */
int KZReadPushButton(uint32_t context, uint32_t *phDevice, KZ_BUTTON_STATUS **record);
int KZSendRawDataControl(uint32_t context, uint32_t *phDevice, void *record);
int KZShadingCalibration(uint32_t context, uint32_t *phDevice, int value);
int KZReadFlashRAMInfo(uint32_t context, uint32_t *phDevice, KZ_FLASHRAM_INFO *record);
int KZReadFlashRAMData(uint32_t context, uint32_t *phDevice, uint8_t *buffer, uint32_t length);
int KZSCSICommand(uint32_t context, uint32_t *phDevice, KZ_SCSI_COMMAND *record);
int KZUSBBypass(uint32_t context, uint32_t *phDevice, KZ_USB_BYPASS *record, uint8_t *data);
int KZResetCalibrationData(uint32_t context, uint32_t *phDevice, uint32_t *steps);
int KZDoCalibrationData(uint32_t context, uint32_t *phDevice);
int KZIOLock(uint32_t context, uint32_t *phDevice);
int KZIOUnlock(uint32_t context, uint32_t *phDevice);
int KZSendControlRawData(uint32_t context, uint32_t *phDevice, void *in, void *out);
int KZReadRawData(uint32_t context, uint32_t *phDevice, uint8_t *buffer, uint32_t length);
int KZReadUltraSonicRawData(uint32_t context, uint32_t *phDevice, uint8_t *buffer, uint32_t length);

/* Imprinter. *ppAbility null: a new record of KZ_IMPRINTER_ABILITY_SIZE
 * bytes (given back with KZMemFree); else the caller's record, which must
 * hold that many bytes, is overwritten. KZSetImprinterParameter reads, for
 * each item it enables: digitData, the digit glyphs (sum of 2 x
 * DigitGlyphWidth bytes) when the counter or the date and time is printed;
 * imageData, dwPrintImageSize bytes; symbolData (may be null), the sum of 2
 * x SeparateSymbolWidth bytes; pageData, dwMultiPagesSettingSize bytes. */
int KZGetImprinterAbility(uint32_t context, uint32_t *phDevice, uint8_t **ppAbility);
int KZSetImprinterParameter(uint32_t context, uint32_t *phDevice, KZ_ImprinterParameter *param,
                            uint8_t *digitData, uint8_t *imageData, uint8_t *symbolData, uint8_t *pageData);

#ifdef __cplusplus
}
#endif

#endif
