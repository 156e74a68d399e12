// Device JPEG of the classic engine: the page's JPEG information packet,
// the decode buffer's size, and the page decoder that collects the page's
// strips into one JFIF stream, completes it from the information and
// decodes it to lines in strips that fit the decode buffer.
//
// The device's bytes are never trusted for sizes: every strip goes through
// the JFIF writer's bounded segment walk, the decoded geometry is the
// stream's own header checked against the job's line width, and no strip
// is decoded past the decode buffer.
#ifndef CLASSIC_CLASSICJPEGDECODE_H
#define CLASSIC_CLASSICJPEGDECODE_H

#include <stddef.h>
#include <stdint.h>

#include "ClassicPipePacket.h"
#include "engine/KZJFIFWriter.h"
#include "kzdrv.h"
#include "pictova.h"

namespace kz {
class CExtPipe;
}

namespace classic {

#pragma pack(push, 1)
// Payload of the JPEG information packet (type 4): what the device's end
// of page reported and the page's quantisation tables (natural order).
struct JpegInformation {
  uint32_t dwWidth;
  uint32_t dwHeight;
  uint32_t dwSize;
  uint8_t bLuma[64];
  uint8_t bChroma[64];
};
#pragma pack(pop)
static_assert(sizeof(JpegInformation) == kJpegInformationSize, "JPEG information is 140 bytes");
static_assert(offsetof(JpegInformation, dwSize) == 8, "byte count at 8");
static_assert(offsetof(JpegInformation, bLuma) == 12, "luminance table at 12");
static_assert(offsetof(JpegInformation, bChroma) == 76, "chrominance table at 76");

// The writer's sampling kind for a device JPEG scan mode: 3 (2x2) for 7,
// 1 (2x1) for 8, 0 for 9 to 11.
int32_t JpegSamplingOfScanMode(uint8_t scanMode);

// Completes a page's stream: the image description from the page's
// information (the given height) and the job, then the writer's final
// call. The writer's result (1 when the stream is complete).
int CompleteJfif(kz::_JFIF *j, const JpegInformation &info, uint32_t height, uint8_t bitsPerPixel, uint16_t xRes,
                 uint16_t yRes, uint8_t scanMode);

// The decode buffer: the page's lines (at most 0x2400000 bytes of them)
// rounded up to whole 16-line groups, and never less than one block of the
// transfer size. False when it does not fit 32 bits.
bool JpegDecodeBufferSize(int64_t deviceSize, uint32_t bytesPerLine, uint32_t transfer, uint32_t *size);

// The largest strip the library decodes in one call (its line field is 16
// bits and the lines come in 16-line groups).
constexpr uint32_t kMaxDecodeStripLines = 65520;

class CJpegPageDecoder {
 public:
  using DecodeFunction = int64_t (*)(uint8_t *src, uint8_t **dst, NIDATA *ni, uint64_t *size, int64_t *status);
  // Receives each decoded strip; false stops the page (the output is gone).
  using StripSink = bool (*)(void *context, const uint8_t *lines, uint32_t lineCount);

  struct Page {
    uint32_t dwPixels;      // PixelNum of the job
    uint64_t qwLineNum;     // lines of the job's page
    uint8_t bScanMode;      // 7 to 11
    uint8_t bBitsPerPixel;  // 24 or 8
    uint16_t wXRes, wYRes;
  };
  enum Result { DECODED, FAILED, STOPPED };

  CJpegPageDecoder(const Page &page, uint8_t *buffer, uint32_t bufferSize, DecodeFunction decode);
  ~CJpegPageDecoder();
  CJpegPageDecoder(const CJpegPageDecoder &) = delete;
  CJpegPageDecoder &operator=(const CJpegPageDecoder &) = delete;

  uint32_t BytesPerLine() const { return bpl_; }
  // Appends one strip of the device's data; false when the writer refuses it.
  bool AddStrip(const uint8_t *data, uint32_t length);
  // Completes the stream with the page's information and decodes it. The
  // page's height is the smaller of the information's and the job's.
  Result Decode(const JpegInformation &info, StripSink sink, void *context);
  // Lines the last Decode handed out.
  uint32_t DecodedLines() const { return decoded_; }
  // Forgets the page (after Decode or instead of it).
  void Reset();

 private:
  bool Started() const { return jfif_.pJFIF != nullptr; }
  void ResetContext();

  Page page_;
  uint8_t *buffer_;
  uint32_t bufferSize_;
  DecodeFunction decode_;
  uint32_t bpl_;
  kz::_JFIF jfif_;
  NIDATA ni_;
  JpegInformation info_;
  uint32_t decoded_ = 0;
};

// The JPEG decode thread's loop over its two pipes, until the packet that
// ends the job or the pipes' abort. The job's thread runs it with the
// imaging bridge as decoder.
void RunJpegDecode(kz::CExtPipe *in, kz::CExtPipe *out, const tagScanParameter &p, uint8_t *buffer,
                   uint32_t bufferSize, uint32_t transfer, CJpegPageDecoder::DecodeFunction decode);

// The second image-processing thread's loop: with `wrap` each page's
// strips become one JFIF stream handed on in chunks of ioSize bytes
// rounded down to whole multiples of PixelNum (at least one byte).
void RunImage2(kz::CExtPipe *in, kz::CExtPipe *out, const tagScanParameter &p, bool wrap, uint32_t ioSize,
               uint8_t *work, uint32_t workSize);

// Passes a packet and its payload from one pipe to the other through the
// work buffer; false when a pipe was aborted.
bool ForwardPacket(kz::CExtPipe *in, kz::CExtPipe *out, const ClassicPipePacket &p, uint8_t *work,
                   uint32_t workSize);

}  // namespace classic

#endif
