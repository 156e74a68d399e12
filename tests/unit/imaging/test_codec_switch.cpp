// libjpeg-turbo failures and the one-way switch to the own codec, through
// the library's functions. The switch is process-wide, so the steps run in
// order in one test.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "Interface.h"
#include "JPGCommon.h"
#include "JPGJpeg.h"
#include "JPGJpegLib.h"
#include "JPGMemory.h"
// After jpeglib.h: the message numbers depend on its configuration.
#include <jerror.h>

using namespace pictova;

namespace {

std::vector<uint8_t> Picture(int w, int h) {
  std::vector<uint8_t> img(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) img[(size_t(y) * w + x) * 3 + c] = uint8_t(x * 2 + y + c * 40);
  return img;
}

NIDATA Raw(int w, int h) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = PVSCANMODE_RGB;
  ni.InImage.BitsPerPixel = 24;
  ni.InImage.Pixel = uint32_t(w);
  ni.InImage.Line = uint32_t(h);
  ni.InImage.BytesPerLine = uint32_t(w * 3);
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.OutImage.Color.Compression = PVCOMPRESSION_JPEG;
  ni.OutImage.Color.JPEGQuality = 0x3A;
  return ni;
}

NIDATA StripDescriptor(uint16_t pos) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.OutImage.OutMode = PVSCANMODE_RGB;
  ni.Jpeg.JPEGDecodeLines = 16;
  ni.Jpeg.JPEGDecodePosY = pos;
  return ni;
}

int64_t DecodeStrip(std::vector<uint8_t> &jpeg, NIDATA &ni, std::vector<uint8_t> *out, int64_t *status) {
  uint8_t *raw = nullptr;
  uint64_t size = jpeg.size();
  int64_t msg = JpegDecoder(jpeg.data(), &raw, &ni, &size, status);
  if (msg == 0 && raw && out) {
    long lines = long(ni.InImage.Line) - ni.Jpeg.JPEGDecodePosY;
    if (lines > 16) lines = 16;
    out->insert(out->end(), raw, raw + size_t(lines) * ni.InImage.BytesPerLine);
  }
  FreeMemory(raw);
  return msg;
}

// A binding whose line reads fail as libjpeg-turbo does on a binding-level
// fault (wrong state size).
JDIMENSION FailingRead(j_decompress_ptr state, JSAMPARRAY, JDIMENSION) {
  state->err->msg_code = JERR_BAD_STRUCT_SIZE;
  state->err->error_exit(reinterpret_cast<j_common_ptr>(state));
  return 0;
}

TEST(CodecSwitch, FailuresFallBackAndStripsStayWithTheirCodec) {
  InitializeLib(nullptr);
  const JPGTurboBinding *linked = jpgLinkedTurboBinding();
  std::vector<uint8_t> img = Picture(48, 64);

  // A JPEG and its whole decode through libjpeg-turbo.
  NIDATA en = Raw(48, 64);
  uint8_t *enc = nullptr;
  uint64_t encSize = 0;
  int64_t status = 0;
  ASSERT_EQ(JpegEncoder(img.data(), &enc, &en, &encSize, &status), 0);
  std::vector<uint8_t> jpeg(enc, enc + encSize);
  FreeMemory(enc);
  std::vector<uint8_t> turboWhole;
  {
    NIDATA whole = StripDescriptor(0);
    whole.Jpeg.JPEGDecodeLines = 0;
    uint8_t *raw = nullptr;
    uint64_t size = jpeg.size();
    ASSERT_EQ(JpegDecoder(jpeg.data(), &raw, &whole, &size, &status), 0);
    turboWhole.assign(raw, raw + 48 * 3 * 64);
    FreeMemory(raw);
  }

  // 1. A binding-level fault in the middle of a libjpeg-turbo strip decode
  // is returned to the caller, ends the context and leaves libjpeg-turbo on.
  JPGTurboBinding failing = *linked;
  failing.read_scanlines = FailingRead;
  {
    NIDATA ni = StripDescriptor(0);
    ASSERT_EQ(DecodeStrip(jpeg, ni, nullptr, &status), 0);
    ASSERT_EQ(jpgLibJPEGCoderType(ni.PVJPGImageId), kCoderDecoder);
    jpgSetTurboBinding(&failing);
    ni.Jpeg.JPEGDecodePosY = 16;
    EXPECT_EQ(DecodeStrip(jpeg, ni, nullptr, &status), -4004);
    EXPECT_EQ(status, -1015);
    EXPECT_EQ(ni.PVJPGImageId, 0);
    EXPECT_EQ(jpgDoRunLibJPEG(0), 1);
    jpgSetTurboBinding(linked);
  }
  EXPECT_EQ(jpgContextsInUse(), 0);

  // 2. A strip decode opened by libjpeg-turbo goes on with it even after the
  // switch goes off.
  NIDATA turboStrips = StripDescriptor(0);
  std::vector<uint8_t> fromTurbo;
  ASSERT_EQ(DecodeStrip(jpeg, turboStrips, &fromTurbo, &status), 0);

  // 3. The same fault at the start of an image switches libjpeg-turbo off;
  // the image is decoded by the own codec.
  jpgSetTurboBinding(&failing);
  {
    NIDATA ni = StripDescriptor(0);
    ni.Jpeg.JPEGDecodeLines = 0;
    ASSERT_EQ(DecodeStrip(jpeg, ni, nullptr, &status), 0);
    EXPECT_EQ(ni.InImage.Line, 64u);
  }
  EXPECT_EQ(jpgDoRunLibJPEG(0), 0);
  jpgSetTurboBinding(linked);

  for (uint16_t pos = 16; pos < 64; pos += 16) {
    turboStrips.Jpeg.JPEGDecodePosY = pos;
    ASSERT_EQ(jpgLibJPEGCoderType(turboStrips.PVJPGImageId), kCoderDecoder) << pos;
    ASSERT_EQ(DecodeStrip(jpeg, turboStrips, &fromTurbo, &status), 0) << pos;
  }
  EXPECT_EQ(turboStrips.PVJPGImageId, 0);
  EXPECT_EQ(fromTurbo, turboWhole);

  // 4. With the switch off, strips are the own codec's from start to end and
  // equal its whole decode.
  std::vector<uint8_t> ownWhole;
  {
    NIDATA whole = StripDescriptor(0);
    whole.Jpeg.JPEGDecodeLines = 0;
    uint8_t *raw = nullptr;
    uint64_t size = jpeg.size();
    ASSERT_EQ(JpegDecoder(jpeg.data(), &raw, &whole, &size, &status), 0);
    ownWhole.assign(raw, raw + 48 * 3 * 64);
    FreeMemory(raw);
  }
  NIDATA ownStrips = StripDescriptor(0);
  std::vector<uint8_t> fromOwn;
  for (uint16_t pos = 0; pos < 64; pos += 16) {
    ownStrips.Jpeg.JPEGDecodePosY = pos;
    ASSERT_EQ(DecodeStrip(jpeg, ownStrips, &fromOwn, &status), 0) << pos;
    if (pos < 48) {
      EXPECT_NE(ownStrips.PVJPGImageId, 0);
      EXPECT_EQ(jpgLibJPEGCoderType(ownStrips.PVJPGImageId), kCoderFree);
    }
  }
  EXPECT_EQ(ownStrips.PVJPGImageId, 0);
  EXPECT_EQ(fromOwn, ownWhole);
  double se = 0;
  for (size_t i = 0; i < ownWhole.size(); ++i) se += double(ownWhole[i] - turboWhole[i]) * (ownWhole[i] - turboWhole[i]);
  EXPECT_LT(se / double(ownWhole.size()), 16.0);  // same picture, other IDCT and upsampling

  // 5. Encoding with the switch off runs the own codec; the stream is read
  // by libjpeg-turbo directly.
  uint8_t *ownJpeg = nullptr;
  uint64_t ownSize = 0;
  NIDATA en2 = Raw(48, 64);
  ASSERT_EQ(JpegEncoder(img.data(), &ownJpeg, &en2, &ownSize, &status), 0);
  std::vector<uint8_t> ownStream(ownJpeg, ownJpeg + ownSize);
  FreeMemory(ownJpeg);
  uint8_t id = 0;
  int64_t bits, w, h;
  EXPECT_EQ(jpgLibJPEGDecoderInitialize(&id, ownStream.data(), ownStream.size(), 1, &bits, &w, &h, nullptr, nullptr,
                                        &status),
            0);
  EXPECT_EQ(w, 48);
  jpgReset(&id, 0);

  EXPECT_EQ(jpgContextsInUse(), 0);
  TerminateLib();
}

// A library of another state size is a binding fault (-4004) at the
// encoder's creation, and the slot it took is released.
TEST(CodecSwitch, EncoderFaultFallsBack) {
  JPGTurboBinding wrongSize = *jpgLinkedTurboBinding();
  wrongSize.compressSize += 8;
  const JPGTurboBinding *old = jpgSetTurboBinding(&wrongSize);
  uint8_t id = 0;
  int64_t status = 0;
  EXPECT_EQ(jpgLibJPEGEncoderInitialize(&id, 0x1A, 1, 24, 16, 16, 300, 300, &status), -4004);
  EXPECT_EQ(status, -1015);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(jpgContextsInUse(), 0);
  jpgSetTurboBinding(old);
}

}  // namespace
