// The records of the software image pipeline that the model classes fill:
// the stage kinds, a side's stage list entry and each kind's parameter
// block. Records only: the model classes read this header, so it includes
// nothing of the engine.
#ifndef KZ_CIMAGEPROCESSRECORDS_H
#define KZ_CIMAGEPROCESSRECORDS_H

#include <stddef.h>
#include <stdint.h>

namespace kz {

// ---- stage kinds -------------------------------------------------------------
// Kinds 0x01-0x03, 0x07-0x0B, 0x18, 0x19 and 0x1B are named only: they have no
// row in the function table and a pipeline cannot contain them.
enum CImageProcess_Kind : uint32_t {
  IMAGEPROCESS_C48ToC24 = 0x01,
  IMAGEPROCESS_C48ToG16 = 0x02,
  IMAGEPROCESS_C48ToG8 = 0x03,
  IMAGEPROCESS_C24ToC48 = 0x04,
  IMAGEPROCESS_C24ToG16 = 0x05,
  IMAGEPROCESS_C24ToG8 = 0x06,
  IMAGEPROCESS_G16ToC48 = 0x07,
  IMAGEPROCESS_G16ToC24 = 0x08,
  IMAGEPROCESS_G16ToG8 = 0x09,
  IMAGEPROCESS_G8ToC48 = 0x0A,
  IMAGEPROCESS_G8ToC24 = 0x0B,
  IMAGEPROCESS_G8ToG16 = 0x0C,
  IMAGEPROCESS_G8ToLineart = 0x0D,
  IMAGEPROCESS_G8ToHalftone = 0x0E,
  IMAGEPROCESS_G8ToErrorDiffusion = 0x0F,
  IMAGEPROCESS_R2YCCToC24 = 0x10,
  IMAGEPROCESS_C24ToR2YCC = 0x11,
  IMAGEPROCESS_VexmoorColorPack = 0x12,
  IMAGEPROCESS_BiLinearScale = 0x13,
  IMAGEPROCESS_NearestScale = 0x14,
  IMAGEPROCESS_HighQualityScaleUp = 0x15,
  IMAGEPROCESS_CutImage = 0x16,
  IMAGEPROCESS_LineDifference = 0x17,
  IMAGEPROCESS_KestobiDuplexToFaceDown = 0x18,
  IMAGEPROCESS_KestobiDuplexToFaceUp = 0x19,
  IMAGEPROCESS_BackgroundColorUnpack = 0x1A,
  IMAGEPROCESS_R2ShiftBug = 0x1B,
  IMAGEPROCESS_SWGamma = 0x1C,
  IMAGEPROCESS_PevrelYCC422ToC24 = 0x1D,
  IMAGEPROCESS_PevrelYCC422ToTrueGray = 0x1E,
  IMAGEPROCESS_PevrelCisPack = 0x1F,
  IMAGEPROCESS_WendrakeRgbCisPack = 0x20,
  IMAGEPROCESS_HorizontalMirror = 0x21,
  IMAGEPROCESS_LeftRightPadding = 0x22,
  IMAGEPROCESS_ModifyWidth = 0x23,
  IMAGEPROCESS_NoProcessing = 0xFFFE,
  IMAGEPROCESS_TableEnd = 0xFFFF,
};

// Most stages a side's list holds.
enum : uint32_t { IMAGEPROCESS_MAX_STAGES = 8 };

// One entry of a side's stage list. The pipeline copies the parameter block
// at Initialize and does not own it.
struct CImageProcess_InitializeParameter {
  uint32_t dwImageProcessType;  // stage kind
  void *pParameter;             // the kind's parameter block
};
static_assert(offsetof(CImageProcess_InitializeParameter, dwImageProcessType) == 0, "layout");
static_assert(offsetof(CImageProcess_InitializeParameter, pParameter) == sizeof(void *), "layout");

// ---- parameter blocks -----------------------------------------------------------
// Byte-exact blocks as the model classes fill them; each block's size is the
// parameter length of its function-table row.
#pragma pack(push, 1)

// Kinds 0x04, 0x0C, 0x0F, 0x12, 0x1A, 0xFFFE.
struct CImageProcess_Parameter_Pixel {
  uint32_t Pixel;
};
static_assert(sizeof(CImageProcess_Parameter_Pixel) == 4, "size");

// Kinds 0x05, 0x06. ColorFilter: 0 weighted sum, 1/2/3 red/green/blue only.
struct CImageProcess_Parameter_ColorToGray {
  uint32_t Pixel;
  uint8_t bReserved0[4];
  double CofficientR;
  double CofficientG;
  double CofficientB;
  uint8_t ColorFilter;
  uint8_t bReserved1[7];
};
static_assert(sizeof(CImageProcess_Parameter_ColorToGray) == 40, "size");
static_assert(offsetof(CImageProcess_Parameter_ColorToGray, CofficientR) == 8, "offset");
static_assert(offsetof(CImageProcess_Parameter_ColorToGray, CofficientG) == 16, "offset");
static_assert(offsetof(CImageProcess_Parameter_ColorToGray, CofficientB) == 24, "offset");
static_assert(offsetof(CImageProcess_Parameter_ColorToGray, ColorFilter) == 32, "offset");

// Kind 0x0D.
struct CImageProcess_Parameter_G8ToLineart {
  uint32_t Pixel;
  uint8_t bThreshold;
  uint8_t bReserved[3];
};
static_assert(sizeof(CImageProcess_Parameter_G8ToLineart) == 8, "size");
static_assert(offsetof(CImageProcess_Parameter_G8ToLineart, bThreshold) == 4, "offset");

// Kind 0x0E. bCustomHalftoneTable: 8 x 8 thresholds, row by row (row = line).
struct CImageProcess_Parameter_G8ToHalftone {
  uint32_t Pixel;
  uint8_t blCustomHalftoneTable;
  uint8_t bTableIndex;
  uint8_t bCustomHalftoneTable[64];
  uint8_t bReserved[2];
};
static_assert(sizeof(CImageProcess_Parameter_G8ToHalftone) == 72, "size");
static_assert(offsetof(CImageProcess_Parameter_G8ToHalftone, blCustomHalftoneTable) == 4, "offset");
static_assert(offsetof(CImageProcess_Parameter_G8ToHalftone, bTableIndex) == 5, "offset");
static_assert(offsetof(CImageProcess_Parameter_G8ToHalftone, bCustomHalftoneTable) == 6, "offset");

// Kinds 0x10, 0x1D. fYCC*Part: the luma weights Kr, Kg, Kb.
struct CImageProcess_Parameter_YCCToC24 {
  uint32_t Pixel;
  uint8_t bReserved0[4];
  double fYCCRPart;
  double fYCCGPart;
  double fYCCBPart;
  uint8_t blApplyGamma;
  uint8_t bReserved1[256];
  uint8_t bGammaR[256];
  uint8_t bGammaG[256];
  uint8_t bGammaB[256];
  uint8_t bReserved2[7];
};
static_assert(sizeof(CImageProcess_Parameter_YCCToC24) == 1064, "size");
static_assert(offsetof(CImageProcess_Parameter_YCCToC24, fYCCRPart) == 8, "offset");
static_assert(offsetof(CImageProcess_Parameter_YCCToC24, fYCCGPart) == 16, "offset");
static_assert(offsetof(CImageProcess_Parameter_YCCToC24, fYCCBPart) == 24, "offset");
static_assert(offsetof(CImageProcess_Parameter_YCCToC24, blApplyGamma) == 32, "offset");
static_assert(offsetof(CImageProcess_Parameter_YCCToC24, bGammaR) == 289, "offset");
static_assert(offsetof(CImageProcess_Parameter_YCCToC24, bGammaG) == 545, "offset");
static_assert(offsetof(CImageProcess_Parameter_YCCToC24, bGammaB) == 801, "offset");

// Kind 0x11.
struct CImageProcess_Parameter_C24ToR2YCC {
  uint32_t Pixel;
  uint8_t bReserved0[4];
  double fYCCRPart;
  double fYCCGPart;
  double fYCCBPart;
};
static_assert(sizeof(CImageProcess_Parameter_C24ToR2YCC) == 32, "size");
static_assert(offsetof(CImageProcess_Parameter_C24ToR2YCC, fYCCRPart) == 8, "offset");
static_assert(offsetof(CImageProcess_Parameter_C24ToR2YCC, fYCCGPart) == 16, "offset");
static_assert(offsetof(CImageProcess_Parameter_C24ToR2YCC, fYCCBPart) == 24, "offset");

// Kinds 0x13, 0x14, 0x15. Widths in pixels, lengths in lines of the whole
// page; dwYRateFraction = {numerator, denominator} (output lines per input
// lines), used when blYRateFraction is 1, else the lengths give the rate.
struct CImageProcess_Parameter_Scale {
  uint32_t dwSrcWidth;
  uint32_t dwSrcLength;
  uint32_t dwDestWidth;
  uint32_t dwDestLength;
  uint32_t dwYRateFraction[2];
  uint32_t dwBitsPerPixel;  // 1, 8 or 24
  uint8_t blYRateFraction;
  uint8_t bReserved[3];
};
static_assert(sizeof(CImageProcess_Parameter_Scale) == 32, "size");
static_assert(offsetof(CImageProcess_Parameter_Scale, dwSrcLength) == 4, "offset");
static_assert(offsetof(CImageProcess_Parameter_Scale, dwDestWidth) == 8, "offset");
static_assert(offsetof(CImageProcess_Parameter_Scale, dwDestLength) == 12, "offset");
static_assert(offsetof(CImageProcess_Parameter_Scale, dwYRateFraction) == 16, "offset");
static_assert(offsetof(CImageProcess_Parameter_Scale, dwBitsPerPixel) == 24, "offset");
static_assert(offsetof(CImageProcess_Parameter_Scale, blYRateFraction) == 28, "offset");

// Kind 0x16.
struct CImageProcess_Parameter_CutImage {
  uint8_t blColor;
  uint8_t blDelayCutTop;
  uint8_t bReserved[2];
  uint32_t Pixel;
  uint32_t dwCutLeft;
  uint32_t dwCutRight;
  uint32_t dwCutTop;
};
static_assert(sizeof(CImageProcess_Parameter_CutImage) == 20, "size");
static_assert(offsetof(CImageProcess_Parameter_CutImage, blDelayCutTop) == 1, "offset");
static_assert(offsetof(CImageProcess_Parameter_CutImage, Pixel) == 4, "offset");
static_assert(offsetof(CImageProcess_Parameter_CutImage, dwCutLeft) == 8, "offset");
static_assert(offsetof(CImageProcess_Parameter_CutImage, dwCutRight) == 12, "offset");
static_assert(offsetof(CImageProcess_Parameter_CutImage, dwCutTop) == 16, "offset");

// Kind 0x17. dwSkipLines: red, green, blue.
struct CImageProcess_Parameter_LineDifference {
  uint32_t Pixel;
  uint32_t dwSkipLines[3];
};
static_assert(sizeof(CImageProcess_Parameter_LineDifference) == 16, "size");
static_assert(offsetof(CImageProcess_Parameter_LineDifference, dwSkipLines) == 4, "offset");

// Kind 0x1C. One 256-byte table per channel.
struct CImageProcess_Parameter_SWGamma {
  uint32_t dwBytesPerPixel;  // 1 to 3
  uint32_t dwPixels;
  uint8_t bGammaTable[3][256];
};
static_assert(sizeof(CImageProcess_Parameter_SWGamma) == 776, "size");
static_assert(offsetof(CImageProcess_Parameter_SWGamma, dwPixels) == 4, "offset");
static_assert(offsetof(CImageProcess_Parameter_SWGamma, bGammaTable) == 8, "offset");

// Kind 0x1E.
struct CImageProcess_Parameter_PevrelYCC422ToTrueGray {
  uint32_t Pixel;
  uint8_t blApplyGamma;
  uint8_t bGammaTable[256];
  uint8_t bReserved[3];
};
static_assert(sizeof(CImageProcess_Parameter_PevrelYCC422ToTrueGray) == 264, "size");
static_assert(offsetof(CImageProcess_Parameter_PevrelYCC422ToTrueGray, blApplyGamma) == 4, "offset");
static_assert(offsetof(CImageProcess_Parameter_PevrelYCC422ToTrueGray, bGammaTable) == 5, "offset");

// Kind 0x1F. dwResolution 600 selects the 600-dpi sensor, else 300 dpi.
struct CImageProcess_Parameter_PevrelCisPack {
  uint32_t dwResolution;
  uint32_t dwPixelSize;
  uint32_t dwLeft;
  uint32_t dwPixels;
  uint8_t blReverse;
  uint8_t bReserved[11];
};
static_assert(sizeof(CImageProcess_Parameter_PevrelCisPack) == 28, "size");
static_assert(offsetof(CImageProcess_Parameter_PevrelCisPack, dwPixelSize) == 4, "offset");
static_assert(offsetof(CImageProcess_Parameter_PevrelCisPack, dwLeft) == 8, "offset");
static_assert(offsetof(CImageProcess_Parameter_PevrelCisPack, dwPixels) == 12, "offset");
static_assert(offsetof(CImageProcess_Parameter_PevrelCisPack, blReverse) == 16, "offset");

// Kind 0x20.
struct CImageProcess_Parameter_WendrakeRgbCisPack {
  uint32_t dwPixelsPerSection;
  uint32_t dwBytesPerPixel;
  uint32_t dwLeft;
  uint32_t dwPixels;
  uint8_t blReverse;
  uint8_t blNotReorderSection;
  uint8_t blNotCutUnUsedPixels;
  uint8_t bCutSection0Left;
  uint8_t bCutSection0Right;
  uint8_t bCutSection1Left;
  uint8_t bCutSection1Right;
  uint8_t bCutSection2Left;
  uint8_t bCutSection2Right;
  uint8_t bCutSection3Left;
  uint8_t bCutSection3Right;
  uint8_t bSectionOrder[4];
  uint8_t bReserved[1];
};
static_assert(sizeof(CImageProcess_Parameter_WendrakeRgbCisPack) == 32, "size");
static_assert(offsetof(CImageProcess_Parameter_WendrakeRgbCisPack, dwBytesPerPixel) == 4, "offset");
static_assert(offsetof(CImageProcess_Parameter_WendrakeRgbCisPack, dwLeft) == 8, "offset");
static_assert(offsetof(CImageProcess_Parameter_WendrakeRgbCisPack, dwPixels) == 12, "offset");
static_assert(offsetof(CImageProcess_Parameter_WendrakeRgbCisPack, blReverse) == 16, "offset");
static_assert(offsetof(CImageProcess_Parameter_WendrakeRgbCisPack, blNotReorderSection) == 17, "offset");
static_assert(offsetof(CImageProcess_Parameter_WendrakeRgbCisPack, blNotCutUnUsedPixels) == 18, "offset");
static_assert(offsetof(CImageProcess_Parameter_WendrakeRgbCisPack, bCutSection0Left) == 19, "offset");
static_assert(offsetof(CImageProcess_Parameter_WendrakeRgbCisPack, bCutSection3Right) == 26, "offset");
static_assert(offsetof(CImageProcess_Parameter_WendrakeRgbCisPack, bSectionOrder) == 27, "offset");

// Kind 0x21.
struct CImageProcess_Parameter_HorizontalMirror {
  uint32_t dwPixelPerLine;
  uint32_t dwBytePerPixel;
};
static_assert(sizeof(CImageProcess_Parameter_HorizontalMirror) == 8, "size");
static_assert(offsetof(CImageProcess_Parameter_HorizontalMirror, dwBytePerPixel) == 4, "offset");

// Kind 0x22.
struct CImageProcess_Parameter_LeftRightPadding {
  uint32_t dwSourceBytesPerLine;
  uint32_t dwLeftPaddingBytes;
  uint32_t dwRightPaddingBytes;
  uint8_t bPaddingValue;
  uint8_t bReserved[3];
};
static_assert(sizeof(CImageProcess_Parameter_LeftRightPadding) == 16, "size");
static_assert(offsetof(CImageProcess_Parameter_LeftRightPadding, dwLeftPaddingBytes) == 4, "offset");
static_assert(offsetof(CImageProcess_Parameter_LeftRightPadding, dwRightPaddingBytes) == 8, "offset");
static_assert(offsetof(CImageProcess_Parameter_LeftRightPadding, bPaddingValue) == 12, "offset");

// Kind 0x23.
struct CImageProcess_Parameter_ModifyWidth {
  uint32_t dwSrcBytesPerLine;
  uint32_t dwDstBytesPerLine;
  uint8_t bPaddingValue;
  uint8_t bReserved[3];
};
static_assert(sizeof(CImageProcess_Parameter_ModifyWidth) == 12, "size");
static_assert(offsetof(CImageProcess_Parameter_ModifyWidth, dwDstBytesPerLine) == 4, "offset");
static_assert(offsetof(CImageProcess_Parameter_ModifyWidth, bPaddingValue) == 8, "offset");

#pragma pack(pop)

}  // namespace kz

#endif
