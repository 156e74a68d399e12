/*
 * Turns a page's device JPEG strips into decoded lines. AddStrip feeds each strip to the JFIF
 * writer's state in jfif_; Decode then completes that stream from the information packet, asks the
 * decoder for its geometry, compares it with the job and decodes into one caller-owned buffer,
 * handing each strip to the sink. Reset must come between pages, since Decode leaves the finished
 * stream in place. The free functions size that buffer and carry other packets from pipe to pipe.
 */
#include "ClassicJpegDecode.h"

#include <string.h>

#include "dbg.h"
#include "engine/CExtPipe.h"
#include "engine/JpegDecodePage.h"

namespace classic {

namespace {
constexpr int64_t kDecodeBufferPageCap = 0x2400000;
constexpr uint32_t kLineGroup = 16;
}  // namespace

// The payload crosses in pieces of at most workSize: 100 bytes through a 40-byte buffer go as 40,
// 40 and 20. workSize must not be 0 when there is a payload, or left would never fall.
bool ForwardPacket(kz::CExtPipe *in, kz::CExtPipe *out, const ClassicPipePacket &p, uint8_t *work,
                   uint32_t workSize) {
  if (!out->Write(kPacketHeaderSize, &p)) return false;
  for (uint32_t left = p.dwSize; left;) {
    const uint32_t k = left < workSize ? left : workSize;
    if (!in->Read(k, work) || !out->Write(k, work)) return false;
    left -= k;
  }
  return true;
}

int CompleteJfif(kz::_JFIF *j, const JpegInformation &info, uint32_t height, uint8_t bitsPerPixel, uint16_t xRes,
                 uint16_t yRes, uint8_t scanMode) {
  j->nBitPerPixel = bitsPerPixel;
  j->nWidth = int32_t(info.dwWidth > 0x7FFFFFFF ? 0x7FFFFFFF : info.dwWidth);
  j->nHeight = int32_t(height > 0x7FFFFFFF ? 0x7FFFFFFF : height);
  j->nResolutionX = xRes;
  j->nResolutionY = yRes;
  j->nSampling = JpegSamplingOfScanMode(scanMode);
  // The writer's struct only points at the tables, so info has to outlive its use of them; Decode
  // passes its member copy info_.
  j->pLumaTable = const_cast<uint8_t *>(info.bLuma);
  j->pChromaTable = const_cast<uint8_t *>(info.bChroma);
  const int rc = kz::KZJFIFWrite(j, nullptr, 0, 1);
  // Success without a stream becomes an error, so a caller that sees kJfifOk can use pJFIF and
  // nJFIFSize.
  if (rc == kz::kJfifOk && (!j->pJFIF || j->nJFIFSize <= 0)) return kz::kJfifNoRoom;
  return rc;
}

int32_t JpegSamplingOfScanMode(uint8_t scanMode) {
  switch (scanMode) {
    case 7: return 3;
    case 8: return 1;
    default: return 0;
  }
}

bool JpegDecodeBufferSize(int64_t deviceSize, uint32_t bytesPerLine, uint32_t transfer, uint32_t *size) {
  if (!bytesPerLine || deviceSize < 0) return false;
  const int64_t capped = deviceSize < kDecodeBufferPageCap ? deviceSize : kDecodeBufferPageCap;
  const uint64_t lines = uint64_t(capped) / bytesPerLine;
  // One group more than the whole groups: 3300 lines of 7650 bytes give 206 + 1 groups, which is
  // 3312 lines or 25336800 bytes. An exact multiple of 16 gets a spare group too.
  uint64_t n = uint64_t(bytesPerLine) * kLineGroup * (lines / kLineGroup + 1);
  if (n < transfer) n = transfer;
  if (n > UINT32_MAX) return false;
  *size = uint32_t(n);
  return true;
}

CJpegPageDecoder::CJpegPageDecoder(const Page &page, uint8_t *buffer, uint32_t bufferSize, DecodeFunction decode)
    : page_(page), buffer_(buffer), bufferSize_(bufferSize), decode_(decode),
      bpl_(uint32_t(uint64_t(page.dwPixels) * page.bBitsPerPixel / 8)) {
  memset(&jfif_, 0, sizeof jfif_);
  memset(&ni_, 0, sizeof ni_);
  memset(&info_, 0, sizeof info_);
}

CJpegPageDecoder::~CJpegPageDecoder() { Reset(); }

bool CJpegPageDecoder::AddStrip(const uint8_t *data, uint32_t length) {
  if (!length) return true;
  if (length > uint32_t(INT32_MAX)) return false;
  return kz::KZJFIFWrite(&jfif_, data, int32_t(length), 0) == kz::kJfifOk;
}

void CJpegPageDecoder::ResetContext() {
  if (!ni_.PVJPGImageId || !decode_) return;
  NIDATA reset;
  memset(&reset, 0, sizeof reset);
  reset.PVJPGImageId = ni_.PVJPGImageId;
  int64_t status = 0;
  decode_(nullptr, nullptr, &reset, nullptr, &status);
  ni_.PVJPGImageId = 0;
}

void CJpegPageDecoder::Reset() {
  // Runs first because it needs the image id that the memset below wipes.
  ResetContext();
  kz::KZJFIFFree(&jfif_);
  memset(&ni_, 0, sizeof ni_);
  memset(&info_, 0, sizeof info_);
}

CJpegPageDecoder::Result CJpegPageDecoder::Decode(const JpegInformation &info, StripSink sink, void *context) {
  decoded_ = 0;
  info_ = info;
  const uint64_t height64 = info.dwHeight < page_.qwLineNum ? info.dwHeight : page_.qwLineNum;
  DbgPrintf(1, "JPEGDecThread: Width = %d)", int(info.dwWidth));
  DbgPrintf(1, "JPEGDecThread: Height = %d)", int(info.dwHeight));
  DbgPrintf(1, "JPEGDecThread: Size = %d)", int(info.dwSize));
  if (height64 == 0) return DECODED;  // nothing of the page to decode
  // Positions and line counts go to the decoder as 16-bit fields, so a taller page would wrap.
  if (!Started() || !decode_ || !bpl_ || height64 > 0xFFFF || info.dwWidth > 0xFFFF) return FAILED;
  const uint32_t height = uint32_t(height64);
  const int rc = CompleteJfif(&jfif_, info_, height, page_.bBitsPerPixel, page_.wXRes, page_.wYRes,
                              page_.bScanMode);
  if (rc != kz::kJfifOk) {
    DbgPrintf(1, "JPEGDecThread: KZJFIF error=%d", rc);
    return FAILED;
  }
  uint8_t *stream = jfif_.pJFIF;
  const uint64_t streamSize = uint64_t(jfif_.nJFIFSize);
  // The geometry is the stream's own, and it must be the job's line.
  memset(&ni_, 0, sizeof ni_);
  uint64_t size = streamSize;
  int64_t status = 0;
  // This call passes no destination; it is made for the InImage geometry checked next.
  if (decode_(stream, nullptr, &ni_, &size, &status) != 0) {
    DbgPrintf(1, "JPEGDecThread: error lout=%ld , lStatus=%ld", long(-1), long(status));
    return FAILED;
  }
  if (kz::JpegCheckDecodedGeometry(ni_.InImage.Pixel, ni_.InImage.Line, ni_.InImage.SamplePerPixel, page_.dwPixels,
                                   bpl_, height) != 0 ||
      uint64_t(ni_.InImage.SamplePerPixel) * 8 != page_.bBitsPerPixel) {
    DbgPrintf(1, "JPEGDecThread: stream %ux%u x%u against the page %ux%u", unsigned(ni_.InImage.Pixel),
              unsigned(ni_.InImage.Line), unsigned(ni_.InImage.SamplePerPixel), unsigned(page_.dwPixels),
              unsigned(height));
    return FAILED;
  }
  const bool colour = ni_.InImage.SamplePerPixel == 3;
  uint32_t strip = kz::JpegDecodeStripHeight(bufferSize_, bpl_);
  if (strip > kMaxDecodeStripLines) strip = kMaxDecodeStripLines;
  if (strip == 0) return FAILED;  // not one 16-line group fits the buffer
  memset(&ni_, 0, sizeof ni_);
  if (colour) ni_.OutImage.OutMode = PVSCANMODE_RGB;
  // 3300 lines with strip 3312 take one call with JPEGDecodeLines 0; with strip 1600 they take
  // calls at 0, 1600 and 3200, and the last hands on only 100 lines though it still asks for 1600.
  const bool oneCall = height < strip;
  DbgPrintf(1, "JPEGDecThread: Start decode , lines=%d", int(oneCall ? 0 : strip));
  while (decoded_ < height) {
    const uint32_t lines = oneCall ? height : (height - decoded_ < strip ? height - decoded_ : strip);
    ni_.Jpeg.JPEGDecodePosY = uint16_t(decoded_);
    ni_.Jpeg.JPEGDecodeLines = uint16_t(oneCall ? 0 : strip);
    uint8_t *out = buffer_;
    size = streamSize;
    status = 0;
    const int64_t ret = decode_(stream, &out, &ni_, &size, &status);
    // A warning on a device's stream is damaged data too.
    if (ret != 0 || status != 0 || out != buffer_) {
      DbgPrintf(1, "JPEGDecThread: error lout=%ld , lStatus=%ld", long(ret), long(status));
      ResetContext();
      return FAILED;
    }
    // The next strip overwrites buffer_, so the sink has to finish with the lines before it
    // returns. A refused strip is not counted in decoded_.
    if (!sink(context, buffer_, lines)) {
      ResetContext();
      return STOPPED;
    }
    decoded_ += lines;
  }
  ResetContext();
  return DECODED;
}

}  // namespace classic
