// The own baseline JPEG codec: its interface.
//
// This header is what the codec dispatch, the crop front and the crop
// engines call. The codec keeps up to 64 coding contexts, each named by a
// small id (1..64) that the caller holds in an int and passes by address:
//
//   encoder: PVJPGJpegEncoder, PVJPGWriteStrip (strips in order from line 0,
//            or PVJPGWriteImage once), then PVJPGReadJFIF (ends the context);
//            PVJPGJpegEncoderImage does open + whole image in one call.
//   decoder: PVJPGWriteJFIF (parses the stream and opens the context), then
//            PVJPGJpegDecoderStrip (strips in order from line 0, or
//            PVJPGJpegDecoder once); the strip that reaches the last line or
//            any failure ends the context. PVJPGGetJFIFInfo at any time.
//   PVJPGResetJpeg ends a context at any time (id -1: all of them).
//
// Every failure ends the context and leaves 0 in the caller's id, so an id
// is released on every path. Every entry point returns one of the JPGMsg
// codes below; the dispatch maps them to Msg and Status.
//
// The tables, records and helpers below the entry points are shared by the
// encoder, the decoder and the marker code.
#ifndef PICTOVA_JPGCOMMON_H
#define PICTOVA_JPGCOMMON_H

#include <stddef.h>
#include <stdint.h>

namespace pictova {

// ---- result codes -------------------------------------------------------------
enum : int32_t {
  JPGMsg_Ok = 1,             // done
  JPGMsg_BadArg = -2,        // null pointer, value out of range, call order, buffer too small
  JPGMsg_CodecFailure = -3,  // codec exception (not produced by the own codec)
  JPGMsg_Unsupported = -4,   // pixel size, channel order, image size, JPEG process
  JPGMsg_NoContext = -6,     // no such context, or the context holds no data
  JPGMsg_NoFreeId = -8,      // all 64 ids in use
  JPGMsg_NoMemory = -9,      // allocation failure
  JPGMsg_NullPointer = -10,  // null pointer (not produced by the own codec)
  JPGMsg_DamagedECS = -301,  // damaged entropy-coded data met while decoding (data kept)
  JPGMsg_DamagedData = -302, // damaged JPEG data or header
};

constexpr int kJPGMaxId = 64;  // ids 1..64; 0 = none

// Largest image either coder accepts: width x height in pixels. Keeps every
// buffer derived from a header (up to 4 bytes per pixel) below 2 GiB.
constexpr uint64_t kJPGMaxPixels = uint64_t(1) << 29;

// Sampling code of the encoder open: bit 0x20 = component 0 two across,
// 0x10 = component 0 two down (colour only; gray is always 1 x 1).
constexpr long kJPGSamplingH2 = 0x20;
constexpr long kJPGSamplingV2 = 0x10;

// ---- EXIF text record ---------------------------------------------------------
// Same layout as the public EXIFImageInfo: two 256-byte texts, each
// NUL-terminated or filling its field.
struct JPGExifText {
  char Software[256];
  char Artist[256];
};
static_assert(sizeof(JPGExifText) == 512, "EXIF text record layout");

// ---- table records --------------------------------------------------------------
// Quantisation table: 64 quantiser values in natural order, then the
// encoder's divisors or the decoder's multipliers, same order.
struct JPGQuantTb {
  uint8_t byQuant[64];
  int32_t lScaled[64];
  uint32_t ulRecip[64];  // encoder: ceil(2^31 / divisor), for exact fast division
  // Encoder, 16-bit division of magnitudes below 2^15 by the divisor d:
  // with s = ceil(log2 d) and m = ceil(2^(15 + s) / d) (below 2^16),
  // floor(a / d) = floor(floor(a * m / 2^15) / 2^s). wRecip holds m,
  // wShiftMul 2^(16 - s) (0 for d = 1), wKeep 0xFFFF for d = 1, else 0, and
  // sShift -s, so that vector code can shift by a multiply or by lane.
  uint16_t wRecip[64];
  uint16_t wShiftMul[64];
  uint16_t wKeep[64];
  int16_t sShift[64];
};

// Prefix length of the decoder's AC look-up: most AC codes of photos and
// scanned pages fit in it with their additional bits.
constexpr int kJPGFastACBits = 11;

// Huffman table record.
struct JPGHuffTb {
  int32_t lCount;          // number of symbols
  uint8_t byBits[16];      // codes of each length 1..16
  uint8_t byValues[256];   // symbols in code order
  uint16_t wCode[256];     // code of the symbol at each position
  uint8_t bySize[256];     // code length of the symbol at each position
  uint8_t byIndex[256];    // position of each symbol value (inverse of byValues)
  uint8_t byOnesStart[17]; // first position whose code begins with k one bits
  int32_t lShortCount;     // one more than the last position with a code of <= 8 bits
  uint8_t byFast[256];     // 8-bit prefix -> position of its code of <= 8 bits; 255: none
  // Decoder look-up built from the above: for every 9-bit prefix,
  // (code length << 8 | symbol), 0 when the code is longer than 9 bits.
  uint16_t wLook[512];
  // Decoder: largest code of each length (-1: none) and the position of the
  // first code of each length, for codes longer than 9 bits.
  int32_t lMaxCode[18];
  int32_t lValOffset[17];
  // Decoder: for every kJPGFastACBits-bit prefix that holds a whole AC code
  // with its additional bits, (value << 16 | run << 8 | bits used); 0 otherwise.
  int32_t lFastAC[1 << kJPGFastACBits];
  // Encoder: code and length by symbol value (0 length: no code).
  uint16_t wEnCode[256];
  uint8_t byEnSize[256];
  // Encoder: the code already shifted left by the symbol's count of
  // additional bits (its low nibble), with that count plus the code length
  // in the top 5 bits: one load per coefficient.
  uint32_t ulEnPacked[256];
};

// Entropy-coded segment: one restart interval, or the whole scan.
struct JPGECS {
  uint8_t *pData;       // segment bytes (owned unless bBorrowed)
  size_t ulCapacity;    // encoder: allocated size; decoder: data length
  size_t ulPos;         // byte position of the bit writer
  int32_t lBitPos;      // bits already used in the byte at ulPos
  int32_t lMCUDone;     // decoder: MCUs decoded from this segment
  int32_t lBlockCount[4]; // blocks of each component in one MCU
  int32_t lLastDC[4];   // DC predictor per component
  int32_t bBorrowed;    // decoder: pData points into the context's scan buffer
  JPGECS *pNext;
};

// Coding context.
struct JPGImage {
  uint8_t *pJFIF;          // finished JFIF stream (encoder)
  size_t ulJFIFSize;       // its length
  uint32_t lCompactMode;   // encoder: compact-mode flag (0 or 1)
  JPGECS *pECSHead;
  JPGECS *pECSCurrent;
  int32_t lECSCount;       // segment records (the strip count)
  int32_t lECSIndex;       // decoder: index of the current segment (no restart interval)
  int32_t lStripMCUCount;  // MCUs per restart interval (0 = none)
  int32_t lBytesPerPixel;  // caller's pixel size (1, 3 or 4)
  uint32_t lChannelSeq;    // caller's channel order 0..5
  int32_t lComponents;     // 1 or 3
  int32_t lPrecision;      // always 8
  int32_t lWidth, lHeight;
  int32_t lXResolution, lYResolution;
  uint32_t lNoColorTransform;  // 1: samples are R, G, B (Adobe transform 0)
  uint32_t lFrameMarker;       // 0xC0 for baseline
  uint8_t byFactor[16];        // [0..3] H, [4..7] V, [8..11] H replication, [12..15] V replication
  int32_t lMCUWidth, lMCUHeight;
  uint8_t byQuantIndex[4];
  JPGQuantTb *pQuant[4];
  uint8_t byDCIndex[4];
  JPGHuffTb *pDCTable[4];
  uint8_t byACIndex[4];
  JPGHuffTb *pACTable[4];
  uint8_t *pLeadingOnes;       // kept for the record layout; the decoder uses wLook
  // Internal state beyond the record of the format.
  int32_t lNextLine;           // next line a strip must start at
  uint8_t *pScanData;          // decoder: un-stuffed scan bytes of all segments
  size_t ulScanSize;
  int32_t lSeenSOF, lSeenSOS;  // decoder: header bookkeeping
  int32_t lHasJFIF;            // decoder: an APP0 was met
  uint8_t *pRowBuf;            // decoder: one MCU row of component planes
  size_t ulRowBufSize;
};

// ---- context layer (JPGJpegLib) -------------------------------------------------
// Load-time set-up and tear-down of the codec's locks; jpgInitialize returns 1.
int32_t jpgInitialize(int flag);
void jpgTerminate();

// Frees one context (*pnJPGImageId) or, for -1, all; sets *pnJPGImageId to 0.
int32_t PVJPGResetJpeg(int *pnJPGImageId);
// Frees the caller's current context and gives it a new id: 1, -2 or -8.
int32_t jpgAssignImageId(int *pnJPGImageId);
// Number of ids in use (tests and the library's stop check).
int jpgContextsInUse();

// Encoder.
int32_t PVJPGJpegEncoder(int *pnJPGImageId, long lCompactMode, long lJpgSampling, long lQuality,
                         long bitsPerPixel, long channelSeq, long width, long height, long xResolution,
                         long yResolution);
// Encodes lines lPosY .. lPosY + lLinesNum - 1 from pBuffer (its first byte
// is line lPosY; lLinesNum lines of lBytesPerLine bytes). After the strip that
// reaches the last line *pulJFIFSize holds the finished stream's length.
int32_t PVJPGWriteStrip(int *pnJPGImageId, const uint8_t *pBuffer, long lPosY, long lLinesNum,
                        long lBytesPerLine, uint64_t *pulJFIFSize);
int32_t PVJPGWriteImage(int *pnJPGImageId, const uint8_t *pBuffer, long lBytesPerLine, uint64_t *pulJFIFSize);
int32_t PVJPGJpegEncoderImage(int *pnJPGImageId, const uint8_t *pBuffer, long lCompactMode, long lJpgSampling,
                              long lQuality, long bitsPerPixel, long channelSeq, long width, long height,
                              long lBytesPerLine, long xResolution, long yResolution, uint64_t *pulJFIFSize);
// Copies the finished stream into pJFIF (ulJFIFSize bytes of room); always
// ends the context.
int32_t PVJPGReadJFIF(int *pnJPGImageId, uint8_t *pJFIF, uint64_t ulJFIFSize);

// Decoder. Each result pointer may be null.
int32_t PVJPGWriteJFIF(int *pnJPGImageId, const uint8_t *pJFIF, uint64_t ulJFIFSize, int nDoReadInfoOnly,
                       int64_t *bitsPerPixel, int64_t *width, int64_t *height, int64_t *xResolution,
                       int64_t *yResolution, int64_t *lMCUCount, int64_t *lStripCount, int64_t *lStripMCUCount,
                       int64_t *lMCUWidth, int64_t *lMCUHeight);
int32_t PVJPGGetJFIFInfo(const int *pnJPGImageId, int64_t *bitsPerPixel, int64_t *width, int64_t *height,
                         int64_t *xResolution, int64_t *yResolution, int64_t *lMCUCount, int64_t *lStripCount,
                         int64_t *lStripMCUCount, int64_t *lMCUWidth, int64_t *lMCUHeight);
// Decodes lines lPosY .. lPosY + lLinesNum - 1 into pBuffer (its first byte
// receives line lPosY; room for lLinesNum lines, or up to the last line, of
// lBytesPerLine bytes). Pad bytes of 4-byte pixels are written as 0.
int32_t PVJPGJpegDecoderStrip(int *pnJPGImageId, uint8_t *pBuffer, long lImgBitsPerPixel, long lImgChannelSeq,
                              long lPosY, long lLinesNum, long lBytesPerLine);
int32_t PVJPGJpegDecoder(int *pnJPGImageId, uint8_t *pBuffer, long lImgBitsPerPixel, long lImgChannelSeq,
                         long lBytesPerLine);

// EXIF (no context). Insertion copies pJFIFSrc into pJFIFDst (room:
// ulJFIFDstCapacity bytes; kJPGExifMaxBlock more than the source always
// suffices) with a new EXIF APP1 block; source and destination may be the
// same buffer. Returns 1, -2, -9 or -302.
constexpr size_t kJPGExifMaxBlock = 2 + 22 + 2 * (12 + 257);
int32_t PVJPGWriteEXIFImageInfo(const JPGExifText *pEXIFImageInfo, const uint8_t *pJFIFSrc, uint64_t ulJFIFSizeSrc,
                                uint8_t *pJFIFDst, uint64_t ulJFIFDstCapacity, uint64_t *pulJFIFSizeDst);
// Fills the record from the stream's EXIF block: 1, -2 or -302. A stream
// without EXIF data leaves the record unchanged and gives 1.
int32_t PVJPGReadEXIFImageInfo(JPGExifText *pEXIFImageInfo, const uint8_t *pJFIF, uint64_t ulJFIFSize);

// The libjpeg-turbo switch of the dispatch (1 on, 0 off). The header parser
// consults it for frame types that only libjpeg-turbo decodes.
int jpgDoRunLibJPEG(int turnOff);

// ---- shared helpers -------------------------------------------------------------
// Zigzag position -> natural position (T.81 Figure A.6).
extern const uint8_t pZz2Org[64 + 16];
// Byte positions of red, green, blue and the fourth byte for a pixel size
// (1, 3, 4) and channel order (0..5); -2 on a wrong argument.
int32_t jpgGetRGBChannelSequence(long bytesPerPixel, long code, int positions[4]);
// Fills quantiser values of the luminance (0) and chrominance (1) tables.
int32_t jpgInitBaselineDCTQuantTb(JPGQuantTb *tables[2], long lQuality);
// Fills DC and AC records 0 (luminance) and 1 (chrominance) with the standard tables.
int32_t jpgInitBaselineDCTHuffmanTb(JPGHuffTb *dcTables[2], JPGHuffTb *acTables[2]);
// Divisors (shift 11, encoder) or multipliers (shift 12, decoder).
int32_t jpgBuildQuantTb(int flag, JPGQuantTb *record, int shift);
// Builds codes, look-up tables and checks the code space: 1, or -302 for a
// table whose counts over-fill the code space or the record.
int32_t jpgBuildHuffTb(JPGHuffTb *record);
// Releases a context record's contents and puts it into its reset state.
void jpgResetJpeg(JPGImage *image);
void jpgFreeECS(JPGECS *head);
// Allocation through the imaging library's internal allocator.
void *jpgAlloc(size_t size, bool zero);
void jpgFree(void *block);

// Source unit text used in log lines.
extern const char kJPGLogUnit[];

// Encoder and decoder cores (JPGEncoder.cpp, JPGDecoder.cpp) and markers
// (JPGInfoSettings.cpp), called by the context layer.
int32_t jpgEncoderSetup(JPGImage *image, long lJpgSampling, long lQuality);
int32_t jpgEncodeStrip(JPGImage *image, const uint8_t *pBuffer, long lPosY, long lLinesNum, long lBytesPerLine);
int32_t jpgWriteJFIFInfo(JPGImage *image);
// Writes the stream header of an encoder context (SOI up to SOS) at out
// (room: capacity bytes); its size, or 0 when it does not fit.
size_t jpgWriteJFIFHeader(const JPGImage *image, uint8_t *out, size_t capacity);
int32_t jpgReadJFIFInfo(JPGImage *image, const uint8_t *data, size_t length, int infoOnly);
int32_t jpgDecoderSetup(JPGImage *image);
int32_t jpgDecodeStrip(JPGImage *image, uint8_t *pBuffer, long lPosY, long lLinesNum, long lBytesPerLine);
// Marker walker: from *position, the next marker (0xFF then a byte other than
// 0xFF); *position is left after the marker and *segmentLength receives the
// 16-bit length for markers other than SOI and EOI. -1 at the end of data or
// when the length cannot be read.
int jpgReadJpegTagSize(const uint8_t *data, size_t *position, size_t *segmentLength, size_t length);
// Writes the EXIF APP1 block at out (room: capacity bytes); its size, or 0
// when it does not fit.
size_t jpgWriteEXIFAPP1(const JPGExifText *info, uint8_t *out, size_t capacity);

}  // namespace pictova

#endif
