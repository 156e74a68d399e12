/* Pictova imaging library: the exported C API of the JPEG library inside the
 * driver libraries.
 *
 * Every operation returns Msg (a signed 64-bit value) and writes Status
 * through its status pointer when that pointer is given. Msg 0 is success;
 * a negative Status with Msg 0 is a warning. Buffers that the library
 * allocates (an output pointer that is null on entry) are released with
 * FreeMemory. A JPEG result allocated by the library carries 4 MiB of spare
 * room behind the data, so EXIF texts can be inserted in place.
 *
 * Output buffers: a non-null *ppDes on entry is used as it is and must be
 * large enough for the whole result (the interface carries no size for it):
 * for a decode, BytesPerLine x lines of the strip; for an encode, the JPEG
 * size (allow at least the raw size plus 64 KiB); for an EXIF insertion in
 * place, the JPEG plus 600 bytes.
 *
 * Call order: InitializeLib (usually followed by SetDebugMode) before any
 * other call, TerminateLib once per InitializeLib. A strip decode is a run
 * of JpegDecoder calls on one descriptor: PVJPGImageId holds the context
 * between the calls; a call with neither source nor destination resets it.
 *
 * Crop calls (JpegCrop, JpegCropEx, JpegCropCont, JpegCropContEx): a page
 * arrives whole in one call, or as strips (raw lines, or small JPEG
 * streams) in calls without ppDes; the call with ppDes (and usually no
 * input) returns the first output strip, and while Status is
 * PVSTATUS_MORE_STRIPS (-1036) the caller calls again with no input for the
 * next. PVJPGImageId holds the crop slot between the calls; after the last
 * strip (Status 0) or any failure the slot is released and the id is 0; a
 * call with neither source nor destination releases it too. Later strips
 * must have the first strip's width and pixel format. With COMPACTMODE and
 * JPEG output, raw strips are coded to JPEG as they arrive and come out as
 * one restart-marked JFIF stream per 65408 lines. A raw page reaching 32
 * inches is coded to JPEG on the fly as well (quality byte 30 when the
 * output is raw), so a long raw page comes back through JPEG, not byte for
 * byte. AutoCrop keeps only FIXEDSIZECROP for the call; Rotate and
 * EdgeCleanup are ignored; all three are given back unchanged.
 *
 * Crop output into a caller's buffer (a non-null *ppDes): raw output needs
 * the strip's lines x the output bytes per line; JPEG output needs the
 * larger of the strip's raw size and 4 MiB. A result that would not fit is
 * refused with PVMSG_ILLEGAL_BUFFER / PVSTATUS_ILLEGAL_BUFFER, never
 * written past that size.
 */
#ifndef PICTOVA_H
#define PICTOVA_H

#include <stddef.h>
#include <stdint.h>

#include "kzexport.h"

/* ---- result codes ------------------------------------------------------- */
#define PVMSG_OK 0
#define PVMSG_FAILED (-4000)          /* illegal context id, empty result */
#define PVMSG_LOW_MEMORY (-4001)
#define PVMSG_UNSUPPORTED (-4002)     /* unsupported image or request */
#define PVMSG_BAD_PARAMETER (-4003)
#define PVMSG_CODEC_EXCEPTION (-4004) /* libjpeg-turbo switched off; memory self-test */
#define PVMSG_DAMAGED (-4005)         /* damaged data, wrong format or calling sequence */
#define PVMSG_ILLEGAL_BUFFER (-4007)

#define PVSTATUS_OK 0
#define PVSTATUS_UNSUPPORTED_VALUE (-1006)
#define PVSTATUS_BAD_VALUE (-1007)       /* argument, size, position, damaged data */
#define PVSTATUS_CROP_UNSUPPORTED (-1008)
#define PVSTATUS_NOT_READY PVSTATUS_CROP_UNSUPPORTED
#define PVSTATUS_CROP_INPUT (-1009)
#define PVSTATUS_SELF_TEST (-1011)
#define PVSTATUS_LOW_MEMORY (-1012)
#define PVSTATUS_NULL_POINTER (-1013)
#define PVSTATUS_UNSUPPORTED_IMAGE (-1014)
#define PVSTATUS_WRONG_SEQUENCE (-1015)  /* wrong id, sequence, size or damage */
#define PVSTATUS_ILLEGAL_BUFFER (-1018)
#define PVSTATUS_MORE_STRIPS (-1036)

/* ---- descriptor flags ------------------------------------------------------ */
#define PVSCANMODE_JPEG 0x80      /* InImage.ScanMode bit 7: the input is JPEG */
#define PVSCANMODE_LINEART 1
#define PVSCANMODE_GRAY 2
#define PVSCANMODE_RGB 4          /* 3 bytes R G B */
#define PVSCANMODE_RGBX 8         /* 4 bytes R G B pad */
#define PVSCANMODE_XRGB 0x10      /* 4 bytes pad R G B */
#define JPEGACCESS 0x80           /* OutImage.OutMode: the output stays JPEG */
#define COMPACTMODE 0x2000        /* OutImage.OutMode: compact JPEG coding */
#define FIXEDSIZECROP 0x04        /* AutoCrop */
#define PVCOMPRESSION_JPEG 2

/* The JPEG quality byte: bits 0-3 a level L (quality L*78/15+20, 20..98),
 * bits 4-5 the sampling of the first component, bit 6 set: invalid. */
#define PVQUALITY_SAMPLING_2X1 0x00
#define PVQUALITY_SAMPLING_1X1 0x10
#define PVQUALITY_SAMPLING_1X2 0x20
#define PVQUALITY_SAMPLING_2X2 0x30
#define PVQUALITY_INVALID 0x40
#define PVQUALITY_BYTE(level, sampling) ((uint8_t)(((level) & 0x0F) | ((sampling) & 0x30)))

/* ---- records ----------------------------------------------------------------- */
#pragma pack(push, 1)

/* The image descriptor: 269 bytes, packed, multi-byte fields little-endian.
 * Callers clear it to zero and fill the input fields; the library writes the
 * output fields back. Reserved bytes are carried through unchanged. */
typedef struct NIDATA {
  uint8_t Reserved0[28];
  struct {
    int8_t ScanType;          /* 28: 1 front, 3 rear, 2 duplex (odd CurPages: front) */
    uint8_t ScanMode;         /* 29: PVSCANMODE_* */
    uint8_t BitsPerPixel;     /* 30: 1, 8, 24, 32 */
    uint8_t SamplePerPixel;   /* 31: 1, 3, 4 */
    uint16_t x;               /* 32: left origin of the part to encode */
    uint16_t y;               /* 34: top origin */
    uint32_t Pixel;           /* 36: width */
    uint32_t Line;            /* 40: height (of this strip) */
    uint16_t CurPages;        /* 44: page counter */
    uint16_t Reserved46;      /* 46 */
    uint16_t XRes;            /* 48: dpi */
    uint16_t YRes;            /* 50: dpi */
    uint32_t BytesPerLine;    /* 52: stride */
    uint8_t Reserved56;       /* 56 */
    uint8_t BackgroundColor;  /* 57 */
    uint8_t Reserved58[6];    /* 58 */
  } InImage;
  union {
    struct {
      uint16_t OutMode;         /* 64: output mode, JPEGACCESS, COMPACTMODE */
      uint8_t Reserved66[9];    /* 66 */
      uint8_t Reserved75;       /* 75 */
      uint8_t Reserved76[34];   /* 76 */
      uint8_t GrayPadValue;     /* 110 */
      struct {
        uint8_t Compression;    /* 111: 2 = JPEG */
        uint8_t Reserved112[9]; /* 112 */
        uint8_t JPEGQuality;    /* 121: quality byte */
      } Gray;
      uint8_t Reserved122[17];  /* 122 */
      uint8_t ColorPadRGB[3];   /* 139 */
      uint8_t Reserved142[35];  /* 142 */
      struct {
        uint8_t Compression;    /* 177: 2 = JPEG */
        uint8_t JPEGQuality;    /* 178: quality byte */
      } Color;
      uint8_t Reserved179[2];   /* 179 */
      uint8_t Reserved181;      /* 181 */
      uint8_t Reserved182;      /* 182 */
      uint8_t AutoCropRotate[2]; /* 183, 184: AutoCrop and Rotate below */
      int32_t ImageWidth;       /* 185 */
      int32_t ImageHeight;      /* 189 */
    } OutImage;
    struct {
      uint8_t ReservedOut[119];
      uint8_t AutoCrop;         /* 183: FIXEDSIZECROP; bits 0, 7 auto crop and deskew */
      uint8_t Rotate;           /* 184 */
    };
  };
  uint8_t Reserved193[7];       /* 193 */
  uint8_t PVJPGImageId;         /* 200: context id; 0 = none */
  uint8_t Reserved201[3];       /* 201 */
  uint8_t EdgeCleanup;          /* 204 */
  int16_t EdgeCleanupMargins[4]; /* 205 */
  uint8_t Reserved213[20];      /* 213 */
  struct {
    uint16_t JPEGDecodePosY;    /* 233: first line of the strip */
    uint16_t JPEGDecodeLines;   /* 235: lines per strip, multiple of 16; 0 = whole */
  } Jpeg;
  uint8_t Reserved237[3];       /* 237 */
  uint8_t Reserved240;          /* 240 */
  uint8_t Reserved241[28];      /* 241 */
} NIDATA;

/* EXIF texts of JpegEncoderEXIF and JpegDecoderEXIF: each zero-terminated or
 * filling its 256 bytes. */
typedef struct EXIFImageInfo {
  char Software[256];
  char Artist[256];
} EXIFImageInfo;

#pragma pack(pop)

#ifdef __cplusplus
#define PV_STATIC_ASSERT static_assert
#else
#define PV_STATIC_ASSERT _Static_assert
#endif
PV_STATIC_ASSERT(sizeof(NIDATA) == 269, "NIDATA is 269 bytes");
PV_STATIC_ASSERT(offsetof(NIDATA, InImage.ScanType) == 28, "ScanType");
PV_STATIC_ASSERT(offsetof(NIDATA, InImage.ScanMode) == 29, "ScanMode");
PV_STATIC_ASSERT(offsetof(NIDATA, InImage.BitsPerPixel) == 30, "BitsPerPixel");
PV_STATIC_ASSERT(offsetof(NIDATA, InImage.SamplePerPixel) == 31, "SamplePerPixel");
PV_STATIC_ASSERT(offsetof(NIDATA, InImage.x) == 32, "x");
PV_STATIC_ASSERT(offsetof(NIDATA, InImage.y) == 34, "y");
PV_STATIC_ASSERT(offsetof(NIDATA, InImage.Pixel) == 36, "Pixel");
PV_STATIC_ASSERT(offsetof(NIDATA, InImage.Line) == 40, "Line");
PV_STATIC_ASSERT(offsetof(NIDATA, InImage.CurPages) == 44, "CurPages");
PV_STATIC_ASSERT(offsetof(NIDATA, InImage.Reserved46) == 46, "Reserved46");
PV_STATIC_ASSERT(offsetof(NIDATA, InImage.XRes) == 48, "XRes");
PV_STATIC_ASSERT(offsetof(NIDATA, InImage.YRes) == 50, "YRes");
PV_STATIC_ASSERT(offsetof(NIDATA, InImage.BytesPerLine) == 52, "BytesPerLine");
PV_STATIC_ASSERT(offsetof(NIDATA, InImage.BackgroundColor) == 57, "BackgroundColor");
PV_STATIC_ASSERT(offsetof(NIDATA, OutImage.OutMode) == 64, "OutMode");
PV_STATIC_ASSERT(offsetof(NIDATA, OutImage.Reserved75) == 75, "Reserved75");
PV_STATIC_ASSERT(offsetof(NIDATA, OutImage.GrayPadValue) == 110, "GrayPadValue");
PV_STATIC_ASSERT(offsetof(NIDATA, OutImage.Gray.Compression) == 111, "Gray.Compression");
PV_STATIC_ASSERT(offsetof(NIDATA, OutImage.Gray.JPEGQuality) == 121, "Gray.JPEGQuality");
PV_STATIC_ASSERT(offsetof(NIDATA, OutImage.ColorPadRGB) == 139, "ColorPadRGB");
PV_STATIC_ASSERT(offsetof(NIDATA, OutImage.Color.Compression) == 177, "Color.Compression");
PV_STATIC_ASSERT(offsetof(NIDATA, OutImage.Color.JPEGQuality) == 178, "Color.JPEGQuality");
PV_STATIC_ASSERT(offsetof(NIDATA, OutImage.Reserved181) == 181, "Reserved181");
PV_STATIC_ASSERT(offsetof(NIDATA, AutoCrop) == 183, "AutoCrop");
PV_STATIC_ASSERT(offsetof(NIDATA, Rotate) == 184, "Rotate");
PV_STATIC_ASSERT(offsetof(NIDATA, OutImage.ImageWidth) == 185, "ImageWidth");
PV_STATIC_ASSERT(offsetof(NIDATA, OutImage.ImageHeight) == 189, "ImageHeight");
PV_STATIC_ASSERT(offsetof(NIDATA, PVJPGImageId) == 200, "PVJPGImageId");
PV_STATIC_ASSERT(offsetof(NIDATA, EdgeCleanup) == 204, "EdgeCleanup");
PV_STATIC_ASSERT(offsetof(NIDATA, EdgeCleanupMargins) == 205, "EdgeCleanupMargins");
PV_STATIC_ASSERT(offsetof(NIDATA, Jpeg.JPEGDecodePosY) == 233, "JPEGDecodePosY");
PV_STATIC_ASSERT(offsetof(NIDATA, Jpeg.JPEGDecodeLines) == 235, "JPEGDecodeLines");
PV_STATIC_ASSERT(offsetof(NIDATA, Reserved240) == 240, "Reserved240");
PV_STATIC_ASSERT(sizeof(EXIFImageInfo) == 512, "EXIFImageInfo is 512 bytes");
PV_STATIC_ASSERT(offsetof(EXIFImageInfo, Artist) == 256, "Artist");

/* ---- exported functions ---------------------------------------------------- */
#ifdef __cplusplus
extern "C" {
#endif

/* Reference-counted start; the argument is ignored. Always 0. */
KZ_EXPORT int64_t InitializeLib(void *pIgnored);
/* InitializeLib, then *pOut = 0x60000. */
KZ_EXPORT int64_t InitializeLibEx(void *pIgnored, int32_t *pOut);
KZ_EXPORT int64_t InitializeLibEx2(void *pIgnored1, void *pIgnored2, void *pIgnored3, void *pIgnored4,
                                   int32_t *pOut);
/* Reference-counted stop; the last stop releases everything. Always 0. */
KZ_EXPORT int64_t TerminateLib(void);

/* Raw image (pSrc, described by pNi) to JFIF in *ppDes. */
KZ_EXPORT int64_t JpegEncoder(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, uint64_t *pulJFIFSize,
                              int64_t *pStatus);
/* JpegEncoder, then the EXIF texts inserted into the result. */
KZ_EXPORT int64_t JpegEncoderEXIF(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, EXIFImageInfo *pInfo,
                                  uint64_t *pulJFIFSize, int64_t *pStatus);
/* JFIF (pSrc, *pulJpegSize bytes) to raw in *ppDes, whole or by strips
 * (Jpeg.JPEGDecodePosY, Jpeg.JPEGDecodeLines); header only when ppDes is
 * null. */
KZ_EXPORT int64_t JpegDecoder(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, uint64_t *pulJpegSize,
                              int64_t *pStatus);
/* JpegDecoder, then the EXIF texts of the JFIF into pInfo. */
KZ_EXPORT int64_t JpegDecoderEXIF(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, EXIFImageInfo *pInfo,
                                  uint64_t *pulJpegSize, int64_t *pStatus);

/* Crop calls (see the top). */
KZ_EXPORT int64_t JpegCrop(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, uint64_t *pulDesJFIFSize,
                           int64_t *pStatus, uint64_t ulSrcJFIFSize, int64_t *plDesStripHeight);
KZ_EXPORT int64_t JpegCropEx(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, void *pParam,
                             uint64_t *pulDesJFIFSize, int64_t *pStatus, uint64_t ulSrcJFIFSize,
                             int64_t *plDesStripHeight);
KZ_EXPORT int64_t JpegCropCont(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, uint64_t *pulDesJFIFSize,
                               int64_t *pStatus, uint64_t ulSrcJFIFSize, uint8_t *pSrcRequest,
                               uint64_t ulSrcRequestJFIFSize, int64_t lSrcRequestLines,
                               int64_t *plDesStripHeight);
KZ_EXPORT int64_t JpegCropContEx(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, void *pParam,
                                 uint64_t *pulDesJFIFSize, int64_t *pStatus, uint64_t ulSrcJFIFSize,
                                 uint8_t *pSrcRequest, uint64_t ulSrcRequestJFIFSize,
                                 int64_t lSrcRequestLines, int64_t *plDesStripHeight);

/* The version text 1.2.230.0: at most len bytes into dst (no terminator when
 * it fills dst); the number of bytes copied. */
KZ_EXPORT int64_t GetPictovaVersion(int64_t len, char *dst);
/* Debug level and folder of the imaging log "PVJPGDebugLog.Log" and its
 * dumps. The folder must belong to the calling user and must not be writable
 * by group or others; symbolic links are not followed. Always 0. */
KZ_EXPORT int64_t SetDebugMode(uint32_t level, const char *path);
/* Releases a buffer that the library returned; returns a null pointer. */
KZ_EXPORT void *FreeMemory(void *p);
/* Kept for compatibility; they do nothing and return 0. */
KZ_EXPORT int64_t IdentifyProductSetting(void *pSetting);
KZ_EXPORT int64_t SetPictovaINIPath(const char *path);
KZ_EXPORT int64_t SetAndroidAssetManager(void *manager);

#ifdef __cplusplus
}
#endif

#endif
