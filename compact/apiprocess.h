// The compact driver's process-wide state, its device commands, the
// ability mappings, the NVM record conversion, the reader thread with its
// block ring, and the image conversions of the read path.
#ifndef KZ_COMPACT_APIPROCESS_H
#define KZ_COMPACT_APIPROCESS_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "kzdrv.h"
#include "platform/KzPlatform.h"

namespace compact {

constexpr unsigned kInquirySize = 165;
constexpr unsigned kRingSlots = 64;
constexpr uint16_t kReadQualifier = 0x0A0D;
constexpr unsigned kDefaultMaxSizeRead = 0x80000;
constexpr unsigned kWaitLimitMs = 30000;

// Opcodes and data types of the compact command set.
enum : uint8_t {
  KZC_OP_REQUEST_SENSE = 0x03,
  KZC_OP_INQUIRY = 0x12,
  KZC_OP_RESERVE_UNIT = 0x16,
  KZC_OP_RELEASE_UNIT = 0x17,
  KZC_OP_SCAN = 0x1B,
  KZC_OP_SET_WINDOW = 0x24,
  KZC_OP_READ = 0x28,
  KZC_OP_SEND = 0x2A,
};
enum : uint8_t {
  KZC_DT_IMAGE = 0x00,
  KZC_DT_CALIBRATION_INFO = 0x60,
  KZC_DT_CALIBRATION_GRAY = 0x61,
  KZC_DT_CALIBRATION_COLOR = 0x62,
  KZC_DT_NVM = 0x69,
  KZC_DT_GAMMA = 0x81,
  KZC_DT_NVM_WRITE = 0x85,
  KZC_DT_TUNE_LENGTH_A = 0x95,
  KZC_DT_TUNE_LENGTH_B = 0x96,
  KZC_DT_POWER_SAVE = 0xA2,
  KZC_DT_POWER_OFF = 0xA9,
};

// ---- process-wide state -----------------------------------------------------------

// The caller's geometry of the scan.
struct SacDimension {
  uint16_t width, length, pixelNum, lineNum, left, scanMode, bitPerPixel;
  double scale;    // requested / native resolution
  double inverse;  // native / requested
  uint16_t resolution;
};

extern tagScanParameter OldParam;
extern tagScanParameter NewParam;
extern uint8_t InquiryData[kInquirySize];
extern uint8_t MyInquiryData[kInquirySize];
extern uint32_t scannermaxwidth;
extern int32_t OverScanFlag;
extern int32_t wiaflag;
extern uint32_t MaxSizeRead;
extern SacDimension sacdimension;
extern uint32_t Imagesize;
extern uint32_t Imagestore;
extern uint32_t finalsize;
extern uint8_t bitTrueGray, bitOneChanelGray, bitBW, bitHafltone, bitCrop;
extern std::atomic<uint8_t> bitUserCancel;
extern std::atomic<int64_t> lScanFlag;
extern std::atomic<uint8_t> blThread;
extern ::KzThreadHandle threadScanImage;
extern uint32_t threadIdScanImage;
extern uint16_t wTuneScanLength[4];
extern uint16_t wTuneScanDirection[4];
extern uint32_t gModelType, gApplicationType;

// The block ring.
extern uint8_t *pBlock[kRingSlots];
extern std::atomic<int64_t> bLineLeftOfBlock[kRingSlots];
extern uint64_t bRFSThreadControlFlag;
extern uint64_t bBlockReadFlag;
extern uint32_t Buffersize;
extern uint32_t Bufferline;
extern uint32_t dwBytesperline;
extern uint8_t *pBlockbuffer;
extern uint8_t *m_blockbuffer;

// ---- device commands ------------------------------------------------------------------

bool StartLock();
void EndLock();
bool Inquiry(unsigned char *buffer, unsigned length, unsigned char unit);
bool Read(unsigned char *buffer, unsigned size, unsigned char dataType, unsigned short qualifier,
          unsigned char readType);
bool Send(const unsigned char *buffer, unsigned size, unsigned char dataType, unsigned short qualifier);
bool SetWindow(const unsigned char *data, unsigned length);
bool Scan(unsigned char first, unsigned char second);
bool ReserveUnit();
bool ReleaseUnit(unsigned char mode);

// ---- ability -------------------------------------------------------------------------

void InquiryToScannerAbility(const uint8_t *inquiry, tagScannerAbility *record);
// Also sets MaxSizeRead, scannermaxwidth and OverScanFlag (and may clear
// inquiry byte 53).
void InquiryToScannerAbilityEx(uint8_t *inquiry, SCANNERABILITYEX *record);

// ---- NVM record -------------------------------------------------------------------------

// Turns the multi-byte number fields between device and host order.
void ConvertNVMRecord(NVMDATA *record);
bool ReadNVMDataInternal(NVMDATA *record);
bool WriteNVMDataInternal(const NVMDATA *record);
bool WriteNVMDataWithQualifier(const NVMDATA *record, unsigned short qualifier);

// ---- reader thread and ring --------------------------------------------------------

// The waits of the reader and of GetOriginalData count milliseconds on this
// clock (monotonic; tests may replace it and the limit).
extern uint64_t (*RingClockMs)();
extern uint32_t RingWaitLimitMs;

void *ScanImageThread(void *);
bool GetOriginalData(unsigned char *destination);

// ---- conversions ------------------------------------------------------------------------

unsigned ColortoGray(const unsigned char *src, unsigned char *dst, unsigned channels, unsigned lineBytes,
                     unsigned pixels, unsigned lines);
unsigned ColortoOneChannelGray(const unsigned char *src, unsigned char *dst, unsigned channels, unsigned lineBytes,
                               unsigned pixels, unsigned lines, unsigned char channel);
void GrayToLineart(const unsigned char *src, unsigned char *dst, unsigned outBytes, unsigned char threshold,
                   unsigned pixels, unsigned lines);
// firstLine: the page's line number of the first line (the pattern row
// follows the page across blocks).
void TransferGrayToHalftone(const unsigned char *src, unsigned char *dst, unsigned outBytes, unsigned char threshold,
                            unsigned pixels, unsigned lines, int pattern, unsigned firstLine = 0);
extern const uint8_t halftone[6][8][8];

// The streaming resampler; a null source frees its state.
unsigned ScaleProcess(const unsigned char *source, unsigned sourcePixels, unsigned sourceLines,
                      unsigned char *destination, unsigned destinationPixels, double xFactor, double yFactor,
                      unsigned short bitsPerPixel);

// ---- 3x3 filters (null image frees the filter's state) --------------------------------

unsigned short ColorPack_Filter3x3(unsigned char *image, unsigned short pixels, unsigned short imageLines,
                                   unsigned short lines, unsigned char bitsPerPixel, const signed char *weights,
                                   short size);
unsigned short Denoise_Filter_GraySemiGrayPixels_3x3(unsigned char *image, unsigned short pixels,
                                                     unsigned short imageLines, unsigned short lines,
                                                     unsigned char bitsPerPixel, const signed char *weights,
                                                     short size);
unsigned short Filter_SharpenGrayPixels_3x3(unsigned char *image, unsigned short pixels, unsigned short imageLines,
                                            unsigned short lines, unsigned char bitsPerPixel,
                                            const signed char *weights, short size);
unsigned short Filter_ShadowHighlight_3x3(unsigned char *image, unsigned short pixels, unsigned short imageLines,
                                          unsigned short lines, unsigned char bitsPerPixel,
                                          const signed char *weights, short size);

// ---- scan set-up and read path ----------------------------------------------------

bool CheckScanParameter(const tagScanParameter *p, const char **message = nullptr);
void GetWindowDescriptor(uint8_t *window71, const tagScanParameter *r);
// The set-up transform of SetScanParameter steps 4 to 9 (pure over the
// state it names): fills sacdimension, NewParam and the flags from p.
void TransformScanParameter(const tagScanParameter *p);
// Builds the 79-byte SET WINDOW data from NewParam.
void BuildWindowData(uint8_t *data79);

}  // namespace compact

#endif
