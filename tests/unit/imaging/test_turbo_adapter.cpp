// The libjpeg-turbo adapter: quality byte, checks, strip calls, channel
// orders, damaged input and the release of every slot it takes.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "JPGCommon.h"
#include "JPGJpeg.h"
#include "JPGJpegLib.h"
// After jpeglib.h: the message numbers depend on its configuration.
#include <jerror.h>
#include "JPGMemory.h"

using namespace pictova;

namespace {

// Interleaved gradient; bpp counts bytes per pixel here, not bits. The step of 60 between channels
// makes a swapped channel order visible: pixel (1, 2) is 13, 73, 133. Values wrap at 256.
std::vector<uint8_t> Picture(int w, int h, int bpp) {
  std::vector<uint8_t> img(size_t(w) * h * bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < bpp; ++c) img[(size_t(y) * w + x) * bpp + c] = uint8_t(x * 3 + y * 5 + c * 60);
  return img;
}

// Encodes through the adapter; empty on failure.
std::vector<uint8_t> Encode(const std::vector<uint8_t> &img, int w, int h, int bits, long seq, long quality,
                            long lines = -1, int64_t *finishStatus = nullptr) {
  // 0 asks for a new coder. Initialize stores the coder's id here, and the later calls find it by
  // that id.
  uint8_t id = 0;
  int64_t status = 0;
  if (jpgLibJPEGEncoderInitialize(&id, quality, seq, bits, w, h, 300, 300, &status) != 0) return {};
  long stride = w * bits / 8;
  // lines below 0 means the full height; a smaller count leaves the image unfinished on purpose.
  if (jpgLibJPEGEncoderWriteStrip(&id, img.data(), lines < 0 ? h : lines, stride, &status) != 0) return {};
  uint8_t *jpeg = nullptr;
  uint64_t size = 0;
  if (jpgLibJPEGEncoderFinish(&id, &jpeg, &size, &status) != 0) return {};
  // Finish ends the coder and clears the id, so it cannot be used again.
  EXPECT_EQ(id, 0);
  if (finishStatus) *finishStatus = status;
  // The result buffer belongs to the caller, so it is copied and then released with the library's
  // own function.
  std::vector<uint8_t> out(jpeg, jpeg + size);
  FreeMemoryPublic(jpeg);
  return out;
}

// Result of Decode(). msg is the return value of the last call that decided the outcome, and
// pixels stays empty if the header or the strip call failed.
struct Decoded {
  int64_t msg = 0, status = 0, bits = 0, width = 0, height = 0, xres = 0, yres = 0;
  std::vector<uint8_t> pixels;
};

// Runs initialise, read and finish, stopping at the first failure. The lines are packed without
// padding, so index arithmetic in the tests needs only the width and bits.
Decoded Decode(const std::vector<uint8_t> &jpeg, long seq) {
  Decoded d;
  uint8_t id = 0;
  d.msg = jpgLibJPEGDecoderInitialize(&id, jpeg.data(), jpeg.size(), seq, &d.bits, &d.width, &d.height, &d.xres,
                                      &d.yres, &d.status);
  if (d.msg != 0) return d;
  long bpl = long(d.width * d.bits / 8);
  uint8_t *raw = nullptr;
  // Called with 0 as line argument, after which raw holds all d.height lines.
  d.msg = jpgLibJPEGDecoderReadStrip(&id, &raw, 0, bpl, &d.status);
  if (d.msg == 0) {
    d.pixels.assign(raw, raw + size_t(bpl) * d.height);
    int64_t fs = 0;
    d.msg = jpgLibJPEGDecoderFinish(&id, &fs);
    // The status of Finish replaces the one from reading only on failure, so a status set by a
    // successful read stays visible to the test.
    if (d.msg != 0) d.status = fs;
  }
  // Reached after both success and failure of the strip call; raw starts as nullptr for the case
  // that nothing was allocated.
  FreeMemoryPublic(raw);
  EXPECT_EQ(id, 0);
  return d;
}

// Runs every test from a reset state and checks afterwards that no context or coder slot is still
// taken. Tests that end in an error therefore also prove the release, without checking it
// themselves.
class TurboAdapter : public ::testing::Test {
 protected:
  void SetUp() override { jpgReset(nullptr, 1); }
  void TearDown() override {
    // Every path released what it took.
    EXPECT_EQ(jpgContextsInUse(), 0);
    for (int i = 1; i <= 64; ++i) EXPECT_EQ(jpgLibJPEGCoderType(i), kCoderFree) << i;
  }
};

// The SOF factors byte of component 0.
int FactorsOfFirstComponent(const std::vector<uint8_t> &jpeg) {
  // From the 0xFF of the SOF0 marker, byte 9 is the component count, byte 10 the first component's
  // id and byte 11 its factors, horizontal in the high four bits. The search starts behind SOI and
  // gives -1 when there is no baseline frame header.
  for (size_t i = 2; i + 11 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return jpeg[i + 11];
  return -1;
}
int FrameHeight(const std::vector<uint8_t> &jpeg) {
  // The height is the big-endian pair at bytes 5 and 6 from the marker.
  for (size_t i = 2; i + 7 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return (jpeg[i + 5] << 8) | jpeg[i + 6];
  return -1;
}

// Bits 4 and 5 of the quality byte select the sampling while the low four bits stay the same. 0x21
// means luma doubled horizontally only, 0x12 vertically only.
TEST_F(TurboAdapter, QualityByteChoosesSampling) {
  std::vector<uint8_t> img = Picture(32, 32, 3);
  const struct {
    long quality;
    int factors;
  } rows[] = {{0x05, 0x21}, {0x15, 0x11}, {0x25, 0x12}, {0x35, 0x22}};
  for (const auto &r : rows) {
    std::vector<uint8_t> jpeg = Encode(img, 32, 32, 24, kSeqRGB, r.quality);
    ASSERT_FALSE(jpeg.empty()) << r.quality;
    EXPECT_EQ(FactorsOfFirstComponent(jpeg), r.factors) << r.quality;
  }
}

// One refused call: arguments, the id passed in, and the expected return value and status.
struct InitCase {
  const char *name;
  long quality, seq, bits, width, height;
  uint8_t id;
  int64_t msg, status;
};

TEST_F(TurboAdapter, EncoderInitializeChecks) {
  const InitCase rows[] = {
      {"bits 4-6 above 3", 0x45, kSeqRGB, 24, 10, 10, 0, -4003, -1007},
      {"order above 5", 0x05, 6, 24, 10, 10, 0, -4003, -1007},
      {"8 bits with order 1", 0x05, kSeqRGB, 8, 10, 10, 0, -4002, -1006},
      {"24 bits read as 4 bytes", 0x05, kSeqRGBX, 24, 10, 10, 0, -4002, -1006},
      {"16 bits", 0x05, kSeqRGB, 16, 10, 10, 0, -4002, -1006},
      {"width 0", 0x05, kSeqRGB, 24, 0, 10, 0, -4003, -1007},
      {"id 33", 0x05, kSeqRGB, 24, 10, 10, 33, -4000, -1015},
  };
  for (const InitCase &r : rows) {
    uint8_t id = r.id;
    int64_t status = 0;
    EXPECT_EQ(jpgLibJPEGEncoderInitialize(&id, r.quality, r.seq, r.bits, r.width, r.height, 300, 300, &status), r.msg)
        << r.name;
    EXPECT_EQ(status, r.status) << r.name;
    // A failed call leaves 0 in the id, even where the caller passed the nonzero 33.
    EXPECT_EQ(id, 0) << r.name;
  }
  int64_t status = 0;
  // Without an id pointer there is nowhere to store the coder, and the call is refused before it
  // takes a slot.
  EXPECT_EQ(jpgLibJPEGEncoderInitialize(nullptr, 0x05, kSeqRGB, 24, 10, 10, 300, 300, &status), -4000);
}

TEST_F(TurboAdapter, ExtraLinesAreIgnoredAndShortImagesStayWhole) {
  std::vector<uint8_t> img = Picture(40, 120, 1);
  // Starts at a nonzero value, so the 0 expected after Finish must have been written by the calls.
  int64_t status = 7;
  // 120 lines into an image of 100.
  uint8_t id = 0;
  ASSERT_EQ(jpgLibJPEGEncoderInitialize(&id, 0x1A, kSeqGray, 8, 40, 100, 300, 300, &status), 0);
  ASSERT_EQ(jpgLibJPEGEncoderWriteStrip(&id, img.data(), 120, 40, &status), 0);
  uint8_t *jpeg = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(jpgLibJPEGEncoderFinish(&id, &jpeg, &size, &status), 0);
  EXPECT_EQ(status, 0);
  std::vector<uint8_t> full(jpeg, jpeg + size);
  FreeMemoryPublic(jpeg);
  EXPECT_EQ(FrameHeight(full), 100);

  // Finished after 60 of 100 lines: a warning, and a whole 60-line image.
  for (long quality : {0x1A, 0x3A}) {
    // The two quality bytes choose sampling 1x1 and 2x2, with MCU rows of 8 and 16 lines. 60 is a
    // multiple of neither, so in both cases the last MCU row is only partly filled when the coder
    // finishes.
    std::vector<uint8_t> rgb = Picture(40, 100, 3);
    std::vector<uint8_t> part = Encode(rgb, 40, 100, 24, kSeqRGB, quality, 60, &status);
    ASSERT_FALSE(part.empty());
    EXPECT_EQ(status, -1007);
    // The frame header must state the lines really written, not the 100 given at initialisation; a
    // decoder would otherwise expect data that never comes.
    EXPECT_EQ(FrameHeight(part), 60);
    Decoded d = Decode(part, kSeqRGB);
    EXPECT_EQ(d.msg, 0);
    EXPECT_EQ(d.status, 0);  // no warning: the stream is complete
    EXPECT_EQ(d.height, 60);
  }
}

TEST_F(TurboAdapter, StripCallsOutOfOrder) {
  std::vector<uint8_t> img = Picture(16, 16, 1);
  int64_t status = 0;
  uint8_t id = 0;
  // Writing with no encoder open.
  EXPECT_EQ(jpgLibJPEGEncoderWriteStrip(&id, img.data(), 16, 16, &status), -4005);
  EXPECT_EQ(status, -1015);
  // A stride below the pixels of a line releases the coder.
  ASSERT_EQ(jpgLibJPEGEncoderInitialize(&id, 0x1A, kSeqGray, 8, 16, 16, 300, 300, &status), 0);
  // A line has 16 bytes and the stride is 15, one short.
  EXPECT_EQ(jpgLibJPEGEncoderWriteStrip(&id, img.data(), 16, 15, &status), -4003);
  EXPECT_EQ(id, 0);
  // No lines: the coder ends without output.
  ASSERT_EQ(jpgLibJPEGEncoderInitialize(&id, 0x1A, kSeqGray, 8, 16, 16, 300, 300, &status), 0);
  // This counts as success, yet the id is cleared: a caller that writes zero lines must not go on
  // to Finish with it.
  EXPECT_EQ(jpgLibJPEGEncoderWriteStrip(&id, img.data(), 0, 16, &status), 0);
  EXPECT_EQ(id, 0);
  // Finishing before any line.
  ASSERT_EQ(jpgLibJPEGEncoderInitialize(&id, 0x1A, kSeqGray, 8, 16, 16, 300, 300, &status), 0);
  uint8_t *jpeg = nullptr;
  uint64_t size = 0;
  // No line was written, so Finish fails and leaves the output pointer at nullptr; there is
  // nothing to free.
  EXPECT_EQ(jpgLibJPEGEncoderFinish(&id, &jpeg, &size, &status), -4003);
  EXPECT_EQ(status, -1007);
  EXPECT_EQ(jpeg, nullptr);
  // A decoder id given to the encoder's calls.
  std::vector<uint8_t> stream = Encode(img, 16, 16, 8, kSeqGray, 0x1A);
  int64_t bits, w, h;
  ASSERT_EQ(jpgLibJPEGDecoderInitialize(&id, stream.data(), stream.size(), 0, &bits, &w, &h, nullptr, nullptr,
                                        &status),
            0);
  // The slot is taken, but by a decoder. The encoder call refuses it and still releases it, so the
  // decoder is gone afterwards.
  EXPECT_EQ(jpgLibJPEGEncoderWriteStrip(&id, img.data(), 16, 16, &status), -4005);
  EXPECT_EQ(id, 0);
  // Id 33 at every call.
  id = 33;
  uint8_t *raw = nullptr;
  EXPECT_EQ(jpgLibJPEGDecoderReadStrip(&id, &raw, 16, 16, &status), -4005);
  EXPECT_EQ(id, 0);
  // Set again because the failed call before has cleared it.
  id = 33;
  EXPECT_EQ(jpgLibJPEGDecoderFinish(&id, &status), -4000);
  EXPECT_EQ(id, 0);
}

// Decoded layouts for every order; pad bytes are 0.
TEST_F(TurboAdapter, DecodeChannelOrders) {
  std::vector<uint8_t> img = Picture(24, 16, 3);
  std::vector<uint8_t> jpeg = Encode(img, 24, 16, 24, kSeqRGB, 0x1F);
  // The reference is a decode of the same stream, not the source picture. Coding losses are then
  // equal on both sides and the bytes can be compared exactly.
  Decoded rgb = Decode(jpeg, kSeqRGB);
  ASSERT_EQ(rgb.msg, 0);
  // For each order, the byte offsets of red, green, blue and the pad byte within a pixel; -1 means
  // no pad byte. A colour stream asked for in gray order comes out as 24-bit R, G, B.
  const struct {
    long seq;
    int bits;
    int r, g, b, pad;
  } rows[] = {{kSeqGray, 24, 0, 1, 2, -1}, {kSeqRGBX, 32, 0, 1, 2, 3}, {kSeqBGR, 24, 2, 1, 0, -1},
              {kSeqBGRX, 32, 2, 1, 0, 3}, {kSeqXRGB, 32, 1, 2, 3, 0}};
  for (const auto &r : rows) {
    Decoded d = Decode(jpeg, r.seq);
    ASSERT_EQ(d.msg, 0) << r.seq;
    EXPECT_EQ(d.bits, r.bits) << r.seq;
    int bpp = r.bits / 8;
    for (int i = 0; i < 24 * 16; ++i) {
      const uint8_t *p = &d.pixels[size_t(i) * bpp];
      const uint8_t *q = &rgb.pixels[size_t(i) * 3];
      ASSERT_EQ(p[r.r], q[0]) << r.seq << " " << i;
      ASSERT_EQ(p[r.g], q[1]) << r.seq << " " << i;
      ASSERT_EQ(p[r.b], q[2]) << r.seq << " " << i;
      if (r.pad >= 0) {
        ASSERT_EQ(p[r.pad], 0) << r.seq << " " << i;
      }
    }
  }
  // A gray image asked in a colour order stays gray.
  std::vector<uint8_t> gray = Encode(Picture(24, 16, 1), 24, 16, 8, kSeqGray, 0x1F);
  // The stream has one component, so the result keeps 8 bits and gets no pad bytes.
  Decoded g = Decode(gray, kSeqXRGB);
  EXPECT_EQ(g.msg, 0);
  EXPECT_EQ(g.bits, 8);
  EXPECT_EQ(g.pixels.size(), 24u * 16u);
}

TEST_F(TurboAdapter, ReadStripChecksStride) {
  std::vector<uint8_t> jpeg = Encode(Picture(100, 20, 3), 100, 20, 24, kSeqRGB, 0x1A);
  uint8_t id = 0;
  int64_t status = 0, bits, w, h;
  ASSERT_EQ(jpgLibJPEGDecoderInitialize(&id, jpeg.data(), jpeg.size(), kSeqRGB, &bits, &w, &h, nullptr, nullptr,
                                        &status),
            0);
  uint8_t *raw = nullptr;
  // 100 pixels of 3 bytes need 300; 299 is the largest stride that must fail. The decoder is
  // released and no buffer is handed out, so neither Finish nor a free follows.
  EXPECT_EQ(jpgLibJPEGDecoderReadStrip(&id, &raw, 16, 299, &status), -4003);
  EXPECT_EQ(status, -1007);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(raw, nullptr);
}

TEST_F(TurboAdapter, DotsPerCentimetreBecomeDotsPerInch) {
  std::vector<uint8_t> jpeg = Encode(Picture(8, 8, 1), 8, 8, 8, kSeqGray, 0x1A);
  // JFIF APP0 right after SOI: units at offset 13, densities at 14 and 16.
  ASSERT_EQ(jpeg[2], 0xFF);
  ASSERT_EQ(jpeg[3], 0xE0);
  // Unit 2 is dots per centimetre. 118 * 2.54 is 299.72, so the expected 300 needs both the
  // conversion and rounding to nearest; truncation would give 299.
  jpeg[13] = 2;
  jpeg[14] = 0, jpeg[15] = 118, jpeg[16] = 0, jpeg[17] = 118;
  Decoded d = Decode(jpeg, kSeqGray);
  EXPECT_EQ(d.msg, 0);
  EXPECT_EQ(d.xres, 300);
  EXPECT_EQ(d.yres, 300);
}

// libjpeg-turbo warnings of damaged data fail the call; the slot is released.
TEST_F(TurboAdapter, DamagedStreamsFail) {
  std::vector<uint8_t> jpeg = Encode(Picture(64, 64, 3), 64, 64, 24, kSeqRGB, 0x1F);
  // The cut removes the end of the entropy-coded data and the EOI marker. libjpeg-turbo itself
  // only warns and fills in the rest, so the failure has to come from the adapter.
  std::vector<uint8_t> truncated(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
  Decoded t = Decode(truncated, kSeqRGB);
  EXPECT_EQ(t.msg, -4005);
  EXPECT_EQ(t.status, -1007);

  // Garbage in the entropy-coded data: a marker where data should be.
  std::vector<uint8_t> corrupt = jpeg;
  // Keeps the last match. Inside the entropy-coded data 0xFF is followed by a stuffed 0, so 0xDA
  // after it can only be the real marker.
  size_t sos = 0;
  for (size_t i = 2; i + 1 < corrupt.size(); ++i)
    if (corrupt[i] == 0xFF && corrupt[i + 1] == 0xDA) sos = i;
  ASSERT_GT(sos, 0u);
  // Halfway between SOS and the end, well inside the coded data.
  size_t mid = sos + (corrupt.size() - sos) / 2;
  corrupt[mid] = 0xFF;
  corrupt[mid + 1] = 0xD5;  // a restart marker that does not belong there
  Decoded c = Decode(corrupt, kSeqRGB);
  EXPECT_NE(c.msg, 0);
  EXPECT_EQ(c.status, -1007);

  // Not a JPEG at all.
  std::vector<uint8_t> junk(100, 0x42);
  Decoded j = Decode(junk, kSeqRGB);
  EXPECT_NE(j.msg, 0);

  // A header with four components is refused before any line is read.
  std::vector<uint8_t> header = jpeg;
  for (size_t i = 2; i + 9 < header.size(); ++i)
    if (header[i] == 0xFF && header[i + 1] == 0xC0) {
      // Only the count changes; the segment length still fits three components, so the header
      // contradicts itself.
      header[i + 9] = 4;
      break;
    }
  Decoded f = Decode(header, kSeqRGB);
  EXPECT_NE(f.msg, 0);
}

// Errors and some warnings give a nonzero message that fails the call. JWRN_BOGUS_ICC keeps
// message 0 and is seen only in the status, and JWRN_ADOBE_XFORM leaves no trace in either.
TEST_F(TurboAdapter, MessageMapping) {
  const struct {
    int code;
    int64_t msg, status;
  } rows[] = {{JERR_ARITH_NOTIMPL, -4002, -1014}, {JERR_BAD_STATE, -4005, -1015},
              {JERR_BAD_COMPONENT_ID, -4003, -1015}, {JERR_BAD_LENGTH, -4003, -1015},
              {JERR_BAD_STRUCT_SIZE, -4004, -1015},  {JWRN_JPEG_EOF, -4005, -1007},
              {JWRN_HUFF_BAD_CODE, -4005, -1007},    {JWRN_BOGUS_ICC, 0, -1007},
              {JWRN_ADOBE_XFORM, 0, 0}};
  for (const auto &r : rows) {
    // Both start at 1, so an expected 0 shows that the mapping wrote it.
    int64_t msg = 1, status = 1;
    jpgLibJPEGMapMessage(r.code, false, &msg, &status);
    EXPECT_EQ(msg, r.msg) << r.code;
    EXPECT_EQ(status, r.status) << r.code;
  }
}

TEST_F(TurboAdapter, HeaderQuery) {
  std::vector<uint8_t> jpeg = Encode(Picture(30, 20, 3), 30, 20, 24, kSeqRGB, 0x1A);
  uint8_t id = 0;
  int64_t status = 0, bits = 0, w = 0, h = 0, xr = 0, yr = 0;
  // One call does the whole query: the id is 0 afterwards, and no Finish is needed to give the
  // slot back.
  EXPECT_EQ(jpgLibJPEGDecoderGetImageInfo(&id, jpeg.data(), jpeg.size(), &bits, &w, &h, &xr, &yr, &status), 0);
  EXPECT_EQ(bits, 24);  // a colour image asked with order 0 comes as R G B
  EXPECT_EQ(w, 30);
  EXPECT_EQ(h, 20);
  EXPECT_EQ(xr, 300);
  EXPECT_EQ(id, 0);
}

// A result larger than the first output buffer grows inside libjpeg-turbo;
// the stream is complete and every buffer is released once.
TEST_F(TurboAdapter, OutputGrowsPastTheFirstBuffer) {
  const int w = 1200, h = 1200;
  std::vector<uint8_t> noise(size_t(w) * h * 3);
  uint32_t x = 12345;
  for (uint8_t &b : noise) {
    // Unsigned arithmetic wraps at 2^32. The low bits of such a generator repeat after short
    // periods, so the top byte is used; noise hardly compresses.
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 24);
  }
  std::vector<uint8_t> jpeg = Encode(noise, w, h, 24, kSeqRGB, 0x1F);
  // Makes sure the case is really reached: the raw picture has 4320000 bytes, and a stream that
  // came out small would not test the growth.
  ASSERT_GT(jpeg.size(), 4000000u);
  Decoded d = Decode(jpeg, kSeqRGB);
  // Decoding without a warning shows that no part was lost when the buffer was replaced.
  EXPECT_EQ(d.msg, 0);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.height, h);
}

}  // namespace
