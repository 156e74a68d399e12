// Codec slots and dispatch: result-code translation, the quality byte, the
// own codec's one-shot encoder and strip decoder wrappers, EXIF wrappers and
// the release of ids.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "Interface.h"
#include "JPGCommon.h"
#include "JPGJpeg.h"
#include "JPGJpegLib.h"
#include "JPGMemory.h"

using namespace pictova;

namespace {

// Rows are packed without padding, so callers pass w * bpp as the stride. Values wrap at 256 and
// differ between neighbouring pixels, lines and channels, so a shifted or swapped result shows:
// pixel (1, 1), channel 2 holds 2 + 3 + 80 = 85.
std::vector<uint8_t> Picture(int w, int h, int bpp) {
  std::vector<uint8_t> img(size_t(w) * h * bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < bpp; ++c) img[(size_t(y) * w + x) * bpp + c] = uint8_t((x * 2 + y * 3 + c * 40) & 0xFF);
  return img;
}

// Each test starts with all slots released and must end with none in use. A test that opens an id
// therefore has to finish or reset it itself, or the check in TearDown fails.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { jpgReset(nullptr, 1); }
  void TearDown() override { EXPECT_EQ(jpgContextsInUse(), 0); }
};

// Zero and positive codes mean success and clear the status. -301 is the odd one: the message is 0
// but the status is still -1007, so a caller who looks only at the message misses it. The unlisted
// -77 gets the same pair as -8. Status starts at 99 so that a row which leaves it unwritten fails.
TEST(DispatchCodes, OwnCodecResultCodes) {
  const struct {
    int64_t code, msg, status;
  } rows[] = {{1, 0, 0},         {-2, -4003, -1007},   {-3, -4004, -1015}, {-4, -4002, -1007},
              {-6, -4005, -1015}, {-8, -4000, -1007},   {-9, -4001, -1012}, {-10, -4003, -1013},
              {-301, 0, -1007},   {-302, -4005, -1007}, {-77, -4000, -1007}, {0, 0, 0},
              {5, 0, 0}};
  for (const auto &r : rows) {
    int64_t status = 99;
    EXPECT_EQ(jpgGetPVMessage(r.code, &status), r.msg) << r.code;
    EXPECT_EQ(status, r.status) << r.code;
  }
  EXPECT_EQ(jpgGetPVMessage(-2, nullptr), -4003);
}

// The high digit picks the sampling and the low digit the quality. The digits do not map in order:
// 0, 1, 2 and 3 give 0x20, 0x00, 0x10 and 0x30, and 4 is invalid yet still has a quality. The
// qualities here fit 20 + 5.2 per step: 0x35 has low digit 5, so 20 + 26 = 46.
TEST(DispatchCodes, QualityByte) {
  const struct {
    long byte, sampling, quality;
  } rows[] = {{0x0F, 0x20, 98}, {0x1C, 0x00, 82}, {0x20, 0x10, 20}, {0x3F, 0x30, 98}, {0x4F, kSamplingInvalid, 98},
              {0x35, 0x30, 46}};
  for (const auto &r : rows) {
    EXPECT_EQ(jpgQualitySampling(r.byte), r.sampling) << r.byte;
    EXPECT_EQ(jpgQualityValue(r.byte), r.quality) << r.byte;
  }
}

TEST_F(Dispatch, EncoderChecks) {
  std::vector<uint8_t> img = Picture(100, 16, 3);
  struct Row {
    const char *name;
    long quality, bits, seq, width, height, stride;
    bool withImage;
    int64_t msg, status;
  };
  // Each refused row differs from the accepted last row in one value, so its codes belong to that
  // value alone. Stride 299 is one byte short of 100 pixels of 3 bytes.
  const Row rows[] = {
      {"invalid sampling", 0x4F, 24, 1, 100, 16, 300, true, -4003, -1007},
      {"stride 299", 0x1A, 24, 1, 100, 16, 299, true, -4003, -1007},
      {"order 6", 0x1A, 24, 6, 100, 16, 300, true, -4002, -1006},
      {"16 bits", 0x1A, 16, 1, 100, 16, 300, true, -4002, -1006},
      {"height 0", 0x1A, 24, 1, 100, 0, 300, true, -4003, -1007},
      {"no image", 0x1A, 24, 1, 100, 16, 300, false, -4003, -1013},
      {"stride 300", 0x1A, 24, 1, 100, 16, 300, true, 0, 0},
  };
  for (const Row &r : rows) {
    uint8_t *jpeg = nullptr;
    // Size starts at 7 so that the check below proves a refused call sets it to 0.
    uint64_t size = 7;
    int64_t status = 99;
    EXPECT_EQ(jpgEncoder(r.withImage ? img.data() : nullptr, &jpeg, 0, r.quality, r.bits, r.seq, r.width, r.height,
                         r.stride, 300, 300, &size, &status),
              r.msg)
        << r.name;
    EXPECT_EQ(status, r.status) << r.name;
    EXPECT_EQ(size > 0, r.msg == 0) << r.name << " size " << size;
    if (r.msg == 0) {
      ASSERT_NE(jpeg, nullptr);
      // The library's buffer has 4 MiB of room behind the stream.
      memset(jpeg + size, 0, kJFIFSpare);
    } else {
      EXPECT_EQ(jpeg, nullptr) << r.name;
    }
    FreeMemoryPublic(jpeg);
  }
  int64_t status = 0;
  uint8_t *jpeg = nullptr;
  // Without a place for the size the call is refused, although every other argument is valid.
  EXPECT_EQ(jpgEncoder(img.data(), &jpeg, 0, 0x1A, 24, 1, 100, 16, 300, 300, 300, nullptr, &status), -4003);
}

// The own codec's strip schedule on a 100-line image.
TEST_F(Dispatch, OwnStripDecodeSchedule) {
  std::vector<uint8_t> img = Picture(40, 100, 1);
  uint8_t *jpeg = nullptr;
  uint64_t size = 0;
  int64_t status = 0;
  ASSERT_EQ(jpgEncoder(img.data(), &jpeg, 0, 0x1A, 8, 0, 40, 100, 40, 300, 300, &size, &status), 0);
  int64_t bits, w, h, bpl, xr, yr;
  // The lambda writes the shared size and status variables on every call, so they describe the
  // latest strip only. The caller keeps the id, which carries the open decode from one strip to
  // the next.
  auto strip = [&](uint8_t *id, long pos, long lines, uint8_t **out) {
    return jpgDecoder(id, jpeg, out, size, pos, lines, 0, &bits, &w, &h, &bpl, &xr, &yr, &status);
  };
  uint8_t id = 0;
  uint8_t *whole = nullptr;
  // Asking for 0 lines decodes the whole image in one call and leaves no id open. The result is
  // the reference for the strips below.
  ASSERT_EQ(strip(&id, 0, 0, &whole), 0);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(h, 100);
  EXPECT_EQ(bpl, 40);
  for (long pos : {0L, 32L, 64L, 96L}) {
    uint8_t *out = nullptr;
    ASSERT_EQ(strip(&id, pos, 32, &out), 0) << pos;
    // The strip at 96 asks for 32 lines, but only 100 - 96 = 4 are left, so just those are
    // compared.
    long lines = pos == 96 ? 4 : 32;
    EXPECT_EQ(memcmp(out, whole + pos * 40, size_t(lines) * 40), 0) << pos;
    // The id stays set while lines remain and is cleared by the strip that reaches the end. Strips
    // must go from top to bottom with the same id.
    EXPECT_EQ(id == 0, pos == 96) << pos;
    FreeMemoryPublic(out);
  }
  // 20 lines at 0 are refused; the same 20 lines reaching the end are not.
  uint8_t *out = nullptr;
  EXPECT_EQ(strip(&id, 0, 20, &out), -4003);
  EXPECT_EQ(status, -1007);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(strip(&id, 0, 80, &out), 0);  // multiple of 16
  FreeMemoryPublic(out);
  out = nullptr;
  ASSERT_EQ(strip(&id, 80, 20, &out), 0);
  EXPECT_EQ(id, 0);
  FreeMemoryPublic(out);
  FreeMemoryPublic(whole);
  FreeMemoryPublic(jpeg);
}

TEST_F(Dispatch, ResetAndAssign) {
  uint8_t id = 0;
  jpgReset(&id, 0);  // an id of 0 holds nothing
  EXPECT_EQ(id, 0);
  int64_t status = 0;
  ASSERT_EQ(jpgAssign(&id, &status), 0);
  EXPECT_GE(id, 1);
  uint8_t first = id;
  // Getting the same number again shows the release: had the old slot stayed taken, another id
  // would have come back.
  ASSERT_EQ(jpgAssign(&id, &status), 0);  // releases the old id first
  EXPECT_EQ(id, first);
  jpgReset(&id, 0);
  EXPECT_EQ(id, 0);
  id = 200;  // not an id of the library: only cleared
  jpgReset(&id, 0);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(jpgAssign(nullptr, &status), -4003);
  EXPECT_EQ(status, -1013);
  // Encoders left open are all released by the reset of all slots.
  for (int i = 0; i < 40; ++i) {
    // The id is lost at the end of each pass, so only the reset of all slots can free these
    // encoders. Some of the 40 calls fail once the adapter is full, which is why their results are
    // not checked.
    uint8_t open = 0;
    jpgLibJPEGEncoderInitialize(&open, 0x1A, 0, 8, 16, 16, 300, 300, &status);
  }
  EXPECT_GT(jpgContextsInUse(), 0);
  jpgReset(nullptr, 1);
}

// More coders at once than the adapter serves: the extra ones are refused
// at once (the callers fall back to the own codec) and hold nothing.
TEST_F(Dispatch, AdapterServesThirtyTwoIds) {
  std::vector<uint8_t> ids(40, 0);
  int64_t status = 0;
  int opened = 0;
  for (uint8_t &id : ids) {
    int64_t msg = jpgLibJPEGEncoderInitialize(&id, 0x1A, 0, 8, 16, 16, 300, 300, &status);
    if (msg == 0) {
      ++opened;
      // Ids run from 1 to kLibJPEGMaxId, since 0 means that nothing is held. With 32 served, the
      // last 8 of the 40 requests are refused.
      EXPECT_LE(id, kLibJPEGMaxId);
    } else {
      EXPECT_EQ(msg, -4005);
      EXPECT_EQ(id, 0);
    }
  }
  EXPECT_EQ(opened, kLibJPEGMaxId);
  EXPECT_EQ(jpgContextsInUse(), kLibJPEGMaxId);
  for (uint8_t &id : ids) jpgReset(&id, 0);
}

TEST_F(Dispatch, ExifWrappers) {
  std::vector<uint8_t> img = Picture(16, 16, 3);
  uint8_t *jpeg = nullptr;
  uint64_t size = 0;
  int64_t status = 0;
  ASSERT_EQ(jpgEncoder(img.data(), &jpeg, 0, 0x1A, 24, 1, 16, 16, 48, 300, 300, &size, &status), 0);
  EXIFImageInfo info;
  memset(&info, 0, sizeof info);
  strcpy(info.Software, "0123456789");
  // All 256 bytes are filled and no terminator is left, so the field can only be compared by
  // length, as done below.
  memset(info.Artist, 'B', sizeof info.Artist);
  uint8_t *withExif = nullptr;
  uint64_t exifSize = 0;
  ASSERT_EQ(jpgWriteEXIFImageInfo(jpeg, size, &withExif, 0, &exifSize, &info, &status), 0);
  EXPECT_GT(exifSize, size);
  EXIFImageInfo back;
  // The 0x7F fill makes sure that the zeros found behind the text, at 10 and at 255, were written
  // by the reader.
  memset(&back, 0x7F, sizeof back);
  ASSERT_EQ(jpgReadEXIFImageInfo(withExif, exifSize, &back, &status), 0);
  EXPECT_STREQ(back.Software, "0123456789");
  EXPECT_EQ(back.Software[10], 0);
  EXPECT_EQ(back.Software[255], 0);
  EXPECT_EQ(std::string(back.Artist, 256), std::string(256, 'B'));
  // In place in the library's buffer (which has its spare room).
  uint64_t inPlace = 0;
  uint8_t *same = jpeg;
  // The output pointer already names the source buffer, and the size passed with it covers the
  // stream plus the spare room. The stream grows inside that buffer and must match the separately
  // allocated result byte for byte.
  ASSERT_EQ(jpgWriteEXIFImageInfo(jpeg, size, &same, size + kJFIFSpare, &inPlace, &info, &status), 0);
  EXPECT_EQ(same, jpeg);
  EXPECT_EQ(inPlace, exifSize);
  EXPECT_EQ(memcmp(jpeg, withExif, exifSize), 0);
  // Argument errors.
  EXPECT_EQ(jpgWriteEXIFImageInfo(nullptr, size, &same, 0, &inPlace, &info, &status), -4003);
  EXPECT_EQ(status, -1013);
  EXPECT_EQ(jpgReadEXIFImageInfo(jpeg, 0, &back, &status), -4003);
  EXPECT_EQ(status, -1007);
  FreeMemoryPublic(withExif);
  FreeMemoryPublic(jpeg);
}

// A strip decode on a descriptor whose id names an encoder's slot leaves
// that encoder alone.
TEST_F(Dispatch, StripDecodeRefusesAnEncodersId) {
  std::vector<uint8_t> img = Picture(16, 32, 1);
  uint8_t *jpeg = nullptr;
  uint64_t size = 0;
  int64_t status = 0;
  ASSERT_EQ(jpgEncoder(img.data(), &jpeg, 0, 0x1A, 8, 0, 16, 32, 16, 300, 300, &size, &status), 0);
  uint8_t encoder = 0;
  ASSERT_EQ(jpgLibJPEGEncoderInitialize(&encoder, 0x1A, 0, 8, 16, 16, 300, 300, &status), 0);
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.PVJPGImageId = encoder;
  ni.Jpeg.JPEGDecodePosY = 16;
  ni.Jpeg.JPEGDecodeLines = 16;
  uint8_t *raw = nullptr;
  EXPECT_EQ(JpegDecoder(jpeg, &raw, &ni, &size, &status), -4005);
  EXPECT_EQ(status, -1015);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(jpgLibJPEGCoderType(encoder), kCoderEncoder);
  // The encoder must still take all 16 lines and finish with a stream, not merely keep its type.
  // Finishing also releases the slot, which TearDown relies on because nothing else here resets
  // this id.
  EXPECT_EQ(jpgLibJPEGEncoderWriteStrip(&encoder, img.data(), 16, 16, &status), 0);
  uint8_t *out = nullptr;
  uint64_t outSize = 0;
  EXPECT_EQ(jpgLibJPEGEncoderFinish(&encoder, &out, &outSize, &status), 0);
  EXPECT_GT(outSize, 0u);
  FreeMemoryPublic(out);
  FreeMemoryPublic(jpeg);
}

}  // namespace
