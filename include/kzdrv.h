/* Records of the classic driver API (libkzdrv.so, and the compact driver
 * libkzscan.so), usable from C and C++.
 *
 * Every record is packed and in host byte order. */
#ifndef KZDRV_H
#define KZDRV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KZDRV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define KZDRV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#pragma pack(push, 1)

/* ---- Scan parameter (69 bytes) ------------------------------------------ */
/* Lengths in 1/300 inch (1/2400 inch with ExtScanParam bit 6). */
typedef struct tagScanParameter {
  uint16_t Left;
  uint16_t Top;
  uint16_t Width;
  uint16_t Length;           /* low 16 bits; HiWordLength holds the rest */
  uint16_t PixelNum;
  uint16_t LineNum;          /* low 16 bits; HiWordLineNum holds the rest */
  uint8_t ScanMode;          /* KZDRV_SCANMODE_* */
  uint8_t ScanMethod;        /* 0..5; 4 duplex, 5 rear side only */
  uint8_t BitPerPixel;
  uint8_t ScanSpeed;
  uint8_t Contrast;
  uint8_t Brightness;
  uint8_t HTPatternNo;
  uint8_t Highlight;
  uint8_t Shadow;
  uint8_t ColorFilter;
  uint8_t Invert;
  uint8_t IntelligentMultiFeedStyle;
  uint16_t ExtScanParam;
  uint16_t RExposure;
  uint16_t GExposure;
  uint16_t BExposure;
  uint16_t XRes;
  uint16_t YRes;
  uint16_t RGain;
  uint16_t GGain;
  uint16_t BGain;
  int16_t lensPosition;
  uint8_t byBackgroundLines;
  uint8_t byPagesThisJob;
  uint8_t CompressionArgument;
  uint16_t HiWordLength;
  uint16_t HiWordLineNum;
  uint8_t UltraSonicIntension;
  uint32_t ExtScanParam2;
  uint8_t Reserved56[6];
  uint8_t EnableBatchScan;
  uint16_t wPaperLength;
  uint16_t ExtIndex;
  uint16_t ExtSize;
} tagScanParameter;
KZDRV_STATIC_ASSERT(sizeof(tagScanParameter) == 69, "tagScanParameter is 69 bytes");
KZDRV_STATIC_ASSERT(offsetof(tagScanParameter, ScanMode) == 12, "ScanMode at 12");
KZDRV_STATIC_ASSERT(offsetof(tagScanParameter, ExtScanParam) == 24, "ExtScanParam at 24");
KZDRV_STATIC_ASSERT(offsetof(tagScanParameter, XRes) == 32, "XRes at 32");
KZDRV_STATIC_ASSERT(offsetof(tagScanParameter, lensPosition) == 42, "lensPosition at 42");
KZDRV_STATIC_ASSERT(offsetof(tagScanParameter, HiWordLength) == 47, "HiWordLength at 47");
KZDRV_STATIC_ASSERT(offsetof(tagScanParameter, ExtScanParam2) == 52, "ExtScanParam2 at 52");
KZDRV_STATIC_ASSERT(offsetof(tagScanParameter, EnableBatchScan) == 62, "EnableBatchScan at 62");
KZDRV_STATIC_ASSERT(offsetof(tagScanParameter, ExtSize) == 67, "ExtSize at 67");

/* ---- Capability records ------------------------------------------------- */
typedef struct tagScannerAbility {
  char szModel[8];           /* inquiry product text or the NVM formal name */
  char szRevision[4];
  uint16_t wInquiry89;
  uint16_t wMaxXResolution;
  uint16_t wMaxYResolution;
  uint8_t bDepthFlags;       /* 0x88, 0x89 with the bit-depth table */
  uint8_t bOne;              /* 1 */
  uint8_t bKindFlags;
  uint8_t bAccessory;        /* inquiry byte 62 after the accessory rule */
  uint16_t wArea[4];         /* inquiry words 81, 83, 85, 87 */
  uint8_t bReserved30;
  uint8_t bHalftonePatterns; /* inquiry byte 63 */
  uint8_t bSetA;             /* 1 when inquiry 50 bit 3 is clear */
  uint8_t bSetB;
  uint16_t wInquiry77;
  uint16_t wInquiry79;
  uint8_t bReserved38[6];
} tagScannerAbility;
KZDRV_STATIC_ASSERT(sizeof(tagScannerAbility) == 44, "tagScannerAbility is 44 bytes");
KZDRV_STATIC_ASSERT(offsetof(tagScannerAbility, wMaxXResolution) == 14, "max X at 14");
KZDRV_STATIC_ASSERT(offsetof(tagScannerAbility, bAccessory) == 21, "accessory at 21");
KZDRV_STATIC_ASSERT(offsetof(tagScannerAbility, wArea) == 22, "area at 22");
KZDRV_STATIC_ASSERT(offsetof(tagScannerAbility, bSetA) == 32, "byte 32");
KZDRV_STATIC_ASSERT(offsetof(tagScannerAbility, wInquiry79) == 36, "word at 36");

typedef struct SCANNERABILITYEX {
  char szVendor[8];
  uint8_t bReserved8[4];
  char szProduct[16];
  uint8_t bReserved28[4];
  char szRevision[4];
  uint8_t bReserved36[4];
  char szLink[8];            /* link text of the transport */
  uint8_t bReserved48[4];
  char szInterface[8];       /* interface text of the transport */
  uint8_t bInquiry65[8];     /* inquiry 65..72 or feature values */
  uint32_t dwCapability1;
  uint32_t dwCapability2;
  uint8_t bReserved76[4];
  uint16_t wArea[4];         /* inquiry words 81, 83, 85, 87 */
  uint16_t wInquiry89;
  uint16_t wResolution[4];
  uint16_t wKindFlags;
  uint16_t wAccessory;
  uint8_t bReserved102[2];
  uint8_t bInquiry60;
  uint8_t bInquiry61;
  uint8_t bHalftonePatterns;
  uint8_t bHalftonePattern;
  uint8_t bAlignment[6];
  uint32_t dwCapability3;
  uint32_t dwCapability4;
  uint16_t wInquiry77;
  uint16_t wInquiry79;
  uint16_t wInquiry75;
  uint8_t bButtons;
  uint8_t bReserved129[2];
  uint8_t bInquiry129;
  uint8_t bUltraSonicSensorCount;
  uint32_t dwCapability5;    /* not aligned */
  uint8_t bInquiry153;
  uint8_t bInquiry154;
  uint8_t bReserved139[3];
} SCANNERABILITYEX;
KZDRV_STATIC_ASSERT(sizeof(SCANNERABILITYEX) == 142, "SCANNERABILITYEX is 142 bytes");
KZDRV_STATIC_ASSERT(offsetof(SCANNERABILITYEX, szProduct) == 12, "product at 12");
KZDRV_STATIC_ASSERT(offsetof(SCANNERABILITYEX, szLink) == 40, "link at 40");
KZDRV_STATIC_ASSERT(offsetof(SCANNERABILITYEX, szInterface) == 52, "interface at 52");
KZDRV_STATIC_ASSERT(offsetof(SCANNERABILITYEX, dwCapability1) == 68, "word 1 at 68");
KZDRV_STATIC_ASSERT(offsetof(SCANNERABILITYEX, wArea) == 80, "area at 80");
KZDRV_STATIC_ASSERT(offsetof(SCANNERABILITYEX, wResolution) == 90, "resolutions at 90");
KZDRV_STATIC_ASSERT(offsetof(SCANNERABILITYEX, wAccessory) == 100, "accessory at 100");
KZDRV_STATIC_ASSERT(offsetof(SCANNERABILITYEX, bInquiry60) == 104, "byte 104");
KZDRV_STATIC_ASSERT(offsetof(SCANNERABILITYEX, bAlignment) == 108, "alignments at 108");
KZDRV_STATIC_ASSERT(offsetof(SCANNERABILITYEX, dwCapability3) == 114, "word 3 at 114");
KZDRV_STATIC_ASSERT(offsetof(SCANNERABILITYEX, wInquiry75) == 126, "word at 126");
KZDRV_STATIC_ASSERT(offsetof(SCANNERABILITYEX, bInquiry129) == 131, "byte 131");
KZDRV_STATIC_ASSERT(offsetof(SCANNERABILITYEX, dwCapability5) == 133, "word 5 at 133");
KZDRV_STATIC_ASSERT(offsetof(SCANNERABILITYEX, bInquiry153) == 137, "byte 137");

/* ---- Device list entry (1024 bytes) ------------------------------------- */
#define KZDRV_IF_NONE 0x0u
#define KZDRV_IF_USB 0x1u
#define KZDRV_IF_SCSI 0x2u
#define KZDRV_IF_FIREWIRE 0x3u
#define KZDRV_IF_DUALUSB 0x101u
#define KZDRV_IF_TCPIP 0x201u
#define KZDRV_IF_VIRTUAL 0xF01u

typedef struct DeviceInformation {
  char szDeviceName[256];    /* display name, also a valid SelectDevice name */
  char szVendorName[64];
  char szModelName[64];
  char szSerialNumber[128];
  uint8_t Identification[128]; /* ids (16-bit each) or vendor text at 0, product text at 8 */
  uint32_t dwInterfaceKind;  /* KZDRV_IF_* */
  uint8_t bReserved644[380];
} DeviceInformation;
KZDRV_STATIC_ASSERT(sizeof(DeviceInformation) == 1024, "DeviceInformation is 1024 bytes");
KZDRV_STATIC_ASSERT(offsetof(DeviceInformation, szVendorName) == 256, "vendor at 256");
KZDRV_STATIC_ASSERT(offsetof(DeviceInformation, szSerialNumber) == 384, "serial at 384");
KZDRV_STATIC_ASSERT(offsetof(DeviceInformation, Identification) == 512, "ids at 512");
KZDRV_STATIC_ASSERT(offsetof(DeviceInformation, dwInterfaceKind) == 640, "kind at 640");

/* ---- NVM record (128 bytes) --------------------------------------------- */
typedef struct NVMDATA {
  uint32_t PadScanCount;
  uint32_t ADFSingleModeScanCount;
  uint32_t ADFDuplexModeScanCount;
  uint32_t FlatbedScanCount;
  uint16_t LeadingEdgeFletbed;
  uint16_t SideEdgeFletbed;
  uint16_t LeadingEgdeADFFrontPage;
  uint16_t SideEdgeADFFrontPage;
  uint16_t LeadingEdgeADFRearPage;
  uint16_t SideEdgeADFRearPage;
  uint16_t BornMonth;
  uint16_t BornDay;
  uint16_t BornYear;
  uint16_t FirstScanMonth;
  uint16_t FirstScanDay;
  uint16_t FirstScanYear;
  uint16_t VerticalMagnification;
  uint16_t HorizontalMagnification;
  uint8_t CCDType;
  uint8_t ScanSpeed;
  char SN[24];
  uint16_t PowerSavingTime;
  uint8_t AutoFeed;
  uint32_t RollerCount;
  uint32_t MultifeedCount;
  uint32_t JamCount;
  uint8_t ReservedB;
  char IdentifyInfo[16];
  char FormalName[16];
  uint8_t FunctionCode;
  uint8_t PreFeed;
  uint8_t PreFeedTime;
  uint8_t ButtonNumber;
  uint16_t PowerOffTime;
  uint8_t Reserved124[4];
} NVMDATA;
KZDRV_STATIC_ASSERT(sizeof(NVMDATA) == 128, "NVMDATA is 128 bytes");
KZDRV_STATIC_ASSERT(offsetof(NVMDATA, CCDType) == 44, "CCDType at 44");
KZDRV_STATIC_ASSERT(offsetof(NVMDATA, SN) == 46, "SN at 46");
KZDRV_STATIC_ASSERT(offsetof(NVMDATA, PowerSavingTime) == 70, "PowerSavingTime at 70");
KZDRV_STATIC_ASSERT(offsetof(NVMDATA, RollerCount) == 73, "RollerCount at 73");
KZDRV_STATIC_ASSERT(offsetof(NVMDATA, IdentifyInfo) == 86, "IdentifyInfo at 86");
KZDRV_STATIC_ASSERT(offsetof(NVMDATA, FormalName) == 102, "FormalName at 102");
KZDRV_STATIC_ASSERT(offsetof(NVMDATA, PowerOffTime) == 122, "PowerOffTime at 122");

/* ---- Scan-side records -------------------------------------------------- */
/* SetBatchScanParameter: the engine's page cache of a batch scan. */
typedef struct BatchScanParameter {
  uint32_t dwReferencePageCount;   /* pages kept (4 to 32 used) */
  uint32_t dwMaximumCachePage;     /* 0: no limit */
  uint32_t dwMaximumCacheSize;     /* bytes of the disk store (at most 0x20000000) */
  uint32_t dwMaximumCacheSizeHighDWORD;
  uint8_t bReserved16[16];
} BatchScanParameter;
KZDRV_STATIC_ASSERT(sizeof(BatchScanParameter) == 32, "BatchScanParameter is 32 bytes");

/* SetImprinterParameter: at most the first 64 bytes are read. */
typedef struct ImprinterParameter {
  uint32_t dwSize;                 /* bytes of the record (above 64 counts as 64) */
  uint8_t blCounter;
  uint8_t blPrintOut;
  uint8_t bCounterLength;
  uint8_t bDigitFontHeader;
  uint8_t bDigitGlyphCode[10];
  uint8_t bDigitGlyphSize[10];     /* each glyph has size x 2 bytes of data */
  uint32_t dwCounterStart;
  uint32_t dwCounterYPosition;
  uint32_t dwPrintOutYPosition;
  uint32_t dwPrintOutSize;
  uint8_t bDateTimeFormat;         /* 0 none, 1 to 6 */
  uint8_t bDateTimeHeader;
  uint8_t bDateTimeSymbolCode[6];
  uint8_t bDateTimeSymbolSize[6];
  uint32_t dwDateTimeYPosition;
  uint8_t blCheckPageSetting;
  uint8_t bReserved63;
} ImprinterParameter;
KZDRV_STATIC_ASSERT(sizeof(ImprinterParameter) == 64, "ImprinterParameter is 64 bytes");
KZDRV_STATIC_ASSERT(offsetof(ImprinterParameter, dwCounterStart) == 28, "counter start at 28");
KZDRV_STATIC_ASSERT(offsetof(ImprinterParameter, bDateTimeFormat) == 44, "date-time format at 44");
KZDRV_STATIC_ASSERT(offsetof(ImprinterParameter, dwDateTimeYPosition) == 58, "date-time position at 58");
KZDRV_STATIC_ASSERT(offsetof(ImprinterParameter, blCheckPageSetting) == 62, "check at 62");

/* GetMicrData: the last page's MICR record and its text. */
typedef struct T_MICR_DATA {
  uint32_t RecordNo;
  uint8_t bReserved4[4];
  uint32_t FontType;
  uint8_t bReserved12[4];
  char *pMicrText;                 /* 80 bytes of text */
} T_MICR_DATA;
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
KZDRV_STATIC_ASSERT(sizeof(T_MICR_DATA) == 24, "T_MICR_DATA is 24 bytes");
#endif
KZDRV_STATIC_ASSERT(offsetof(T_MICR_DATA, pMicrText) == 16, "text pointer at 16");

/* ---- Read records of the scan --------------------------------------------- */
#define KZDRV_IOSTATUS2_CALLBACK 0x80000000u    /* call status_func */
#define KZDRV_IOSTATUS2_CONT_EOP_ENDS 0x40000000u
#define KZDRV_IOSTATUS2_CONT_NEW_BUFFER 0x20000000u
#define KZDRV_IOSTATUS2_PAGE_MODE 0x10000000u   /* report dwEffectiveSize/Offset */
#define KZDRV_BSTATUS_EVENT 0x80u
#define KZDRV_BSTATUS_PAGE_START 0x04u
#define KZDRV_BSTATUS_PAGE_END 0x02u
#define KZDRV_BSTATUS_MORE 0x01u

typedef struct IOStatus2 {
  uint32_t dwSize;           /* 87; at least 56 */
  uint32_t dwFlags;          /* KZDRV_IOSTATUS2_* */
  uint8_t *pBuffer;
  uint8_t *pBufferRear;      /* rear side when both sides are transferred; when
                                null the rear bytes are read and lost */
  uint32_t dwBufferSize;
  uint32_t dwReturnsize;     /* out: bytes that are not zero fill */
  uint32_t dwEffectiveSize;  /* out, page mode */
  uint32_t dwEffectiveOffset;
  void (*status_func)(uint32_t delivered);
  uint8_t bStatus[4];        /* out: KZDRV_BSTATUS_* in bStatus[0] */
  uint32_t dwJPEGResultLength;
  uint8_t bReserved56[31];
} IOStatus2;
KZDRV_STATIC_ASSERT(sizeof(IOStatus2) == 87, "IOStatus2 is 87 bytes");
KZDRV_STATIC_ASSERT(offsetof(IOStatus2, pBuffer) == 8, "pBuffer at 8");
KZDRV_STATIC_ASSERT(offsetof(IOStatus2, dwBufferSize) == 24, "dwBufferSize at 24");
KZDRV_STATIC_ASSERT(offsetof(IOStatus2, status_func) == 40, "status_func at 40");
KZDRV_STATIC_ASSERT(offsetof(IOStatus2, bStatus) == 48, "bStatus at 48");
KZDRV_STATIC_ASSERT(offsetof(IOStatus2, dwJPEGResultLength) == 52, "dwJPEGResultLength at 52");

typedef struct IOStatus {
  uint8_t *pBuffer;
  uint32_t dwCount;          /* in: bytes wanted */
  uint32_t dwLines;          /* out */
  uint32_t dwBytes;          /* out */
} IOStatus;
KZDRV_STATIC_ASSERT(sizeof(IOStatus) == 20, "IOStatus is 20 bytes");

#pragma pack(pop)

#ifdef __cplusplus
}
#endif

#endif
