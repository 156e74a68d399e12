// The imaging API of libkzlld.so end to end: the library is loaded with
// dlopen and only its exported functions are called. libturbojpeg serves as
// the independent reference decoder of what the library writes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "KzlldApi.h"
#include "pictova.h"

// Draws synthetic pictures, describes them in an NIDATA record, encodes them through the loaded
// library, and compares the results with libturbojpeg's decode or with another decode of the same
// stream. The tests share one lazily loaded table of entry points. ImagingE2E puts one start and
// one stop around each of its tests, while the life cycle tests use plain TEST because they set
// the start count and the debug mode themselves. A decode in strips keeps its state between calls
// under the id in PVJPGImageId, so the same descriptor has to be passed from strip to strip.
// Buffers the library returns go back through its own Free.
extern "C" int pv_c_header_sizes(void);

namespace {

// The inherited members are the entry points the tests call, as in Lib().Encoder(...). The Library
// object sits beside them so that it lives as long as the table that was bound from it.
struct Api : kzdl::KzlldImaging {
  kzdl::Library library;
  void *lib = nullptr;  // the open library, or null
};

// The function-local static loads the library once, on the first call. A failed load is recorded
// as a test failure and leaves lib null, which the fixture and the life cycle tests assert on
// before they call through the table.
const Api &Lib() {
  static Api api = [] {
    Api a;
    if (kzdl::Load(a.library, a, kzdl::BuiltLibrary())) a.lib = a.library.Handle();
    else ADD_FAILURE() << a.library.Error();
    return a;
  }();
  return api;
}

class ImagingE2E : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no body runs with entry points
  // that were never bound.
  void SetUp() override {
    ASSERT_NE(Lib().lib, nullptr) << Lib().library.Error();
    Lib().Initialize(nullptr);
  }
  // Balances the start in SetUp. The library counts its starts, so without this the count would
  // grow with each test and a stop would no longer be the last one.
  void TearDown() override { Lib().Terminate(); }
};

// A smooth test picture with some detail, bpp bytes per pixel.
std::vector<uint8_t> Picture(int w, int h, int bpp, int stride) {
  // Bytes between w * bpp and stride keep the value 0xEE. The callers here pass a stride of
  // exactly w * bpp, so their rows have no such gap.
  std::vector<uint8_t> img(size_t(stride) * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *p = &img[size_t(y) * stride + size_t(x) * bpp];
      // Red rises from left to right, green from top to bottom, blue along the diagonal. At w =
      // 100, x = 99 gives 99 * 255 / 99 = 255. The tests for w > 1 and h > 1 avoid a division by
      // zero in the 1x1 picture.
      int r = (x * 255) / (w > 1 ? w - 1 : 1), g = (y * 255) / (h > 1 ? h - 1 : 1), b = ((x + y) * 255) / (w + h);
      // With four bytes per pixel the last one is 0x55, not zero, so a decoder that returns 0 in
      // the filler byte cannot merely have passed the source through. Read as XRGB, the same bytes
      // mean filler r and the colour g, b, 0x55.
      if (bpp == 1) p[0] = uint8_t((r + g) / 2);
      else if (bpp == 3) p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b);
      else p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b), p[3] = 0x55;
    }
  return img;
}

// Describes a tightly packed raw image that starts at the origin: 100 pixels at 24 bits give 3
// samples and 300 bytes per line. Tests that need padding, an origin or a wrong field change the
// returned copy.
NIDATA RawDescriptor(int w, int h, int bits, uint8_t mode, uint8_t quality) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = mode;
  ni.InImage.BitsPerPixel = uint8_t(bits);
  ni.InImage.SamplePerPixel = uint8_t(bits / 8);
  ni.InImage.Pixel = uint32_t(w);
  ni.InImage.Line = uint32_t(h);
  // The two resolutions differ, so a swap of XRes and YRes on the way through the JPEG header
  // would show in the decode tests.
  ni.InImage.XRes = 300;
  ni.InImage.YRes = 200;
  ni.InImage.BytesPerLine = uint32_t(w * bits / 8);
  // Both the gray and the colour output settings are filled, so one helper serves 8-bit and colour
  // sources alike.
  ni.OutImage.Gray.Compression = PVCOMPRESSION_JPEG;
  ni.OutImage.Color.Compression = PVCOMPRESSION_JPEG;
  ni.OutImage.Gray.JPEGQuality = quality;
  ni.OutImage.Color.JPEGQuality = quality;
  return ni;
}

// Takes the descriptor by value, so whatever the encoder writes into it is lost to the caller; a
// test that checks those fields calls Encoder directly. The result is a copy made before the
// library's buffer is freed, and it is empty when the call failed. EXPECT is used because ASSERT
// cannot return from a function that has a return value.
std::vector<uint8_t> Encode(const std::vector<uint8_t> &img, NIDATA ni) {
  uint8_t *jpeg = nullptr;
  uint64_t size = 0;
  // A preset that is not a success code: the check for 0 below passes only if the library really
  // wrote the status.
  int64_t status = 77;
  int64_t msg = Lib().Encoder(const_cast<uint8_t *>(img.data()), &jpeg, &ni, &size, &status);
  EXPECT_EQ(msg, 0);
  EXPECT_EQ(status, 0);
  std::vector<uint8_t> out;
  if (msg == 0 && jpeg) out.assign(jpeg, jpeg + size);
  EXPECT_EQ(Lib().Free(jpeg), nullptr);
  return out;
}

// libturbojpeg's decode of a stream (RGB or gray), with its header values.
struct Reference {
  int width = 0, height = 0, subsamp = -1;
  std::vector<uint8_t> pixels;
};
// Reports failure through its result: pixels stays empty when the header cannot be read or the
// decode gives an error or warning, so callers test pixels.empty() before they compare.
Reference TurboDecode(const std::vector<uint8_t> &jpeg, bool gray) {
  Reference r;
  tjhandle h = tjInitDecompress();
  int cs = 0;
  if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &r.width, &r.height, &r.subsamp, &cs) == 0) {
    // Rows are packed without padding, which is what the pitch of 0 below means to libturbojpeg. A
    // 17x33 RGB picture needs 17 * 33 * 3 = 1683 bytes.
    r.pixels.resize(size_t(r.width) * r.height * (gray ? 1 : 3));
    // Any warning of libturbojpeg fails the decode.
    if (tjDecompress2(h, jpeg.data(), jpeg.size(), r.pixels.data(), r.width, 0, r.height,
                      gray ? TJPF_GRAY : TJPF_RGB, TJFLAG_STOPONWARNING) != 0)
      r.pixels.clear();
  }
  tjDestroy(h);
  return r;
}

// Peak signal to noise ratio in dB over n bytes; higher means closer. The 28 dB limit used below
// allows a mean squared error of about 103, roughly 10 levels per byte, and 35 dB about 20.6, or
// 4.5 levels. Equal buffers have no error to divide by and get 99.
double Psnr(const uint8_t *a, const uint8_t *b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) se += double(a[i] - b[i]) * (a[i] - b[i]);
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// A file that cannot be opened yields an empty string, so the searches in a missing log fail as
// ordinary expectations.
std::string ReadFile(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(ImagingHeader, CompilesAsC) { EXPECT_EQ(pv_c_header_sizes(), 269 + 512); }

// Start and stop are counted; the log of the library records the count.
TEST(ImagingLifeCycle, ReferenceCountedStartAndStop) {
  ASSERT_NE(Lib().lib, nullptr) << Lib().library.Error();
  // Logging goes on before the first start so that the whole sequence is recorded, and off again
  // before the file is read. The test expects a count of 0 on entry, since the first start must
  // log 1 and the second 2.
  ASSERT_EQ(Lib().DebugMode(2, "/tmp/pvlog"), 0);
  int32_t out = 0;
  EXPECT_EQ(Lib().InitializeEx(nullptr, &out), 0);
  EXPECT_EQ(out, 0x60000);
  // Cleared so that the next 0x60000 has to come from InitializeEx2 and cannot be left over from
  // the call before.
  out = 0;
  EXPECT_EQ(Lib().InitializeEx2(nullptr, nullptr, nullptr, nullptr, &out), 0);
  EXPECT_EQ(out, 0x60000);
  EXPECT_EQ(Lib().Terminate(), 0);
  EXPECT_EQ(Lib().Terminate(), 0);
  EXPECT_EQ(Lib().Terminate(), 0);  // one too many: repaired with a warning
  // After the surplus stop a normal start and stop must still succeed, so the extra call may not
  // leave the library unusable.
  EXPECT_EQ(Lib().Initialize(nullptr), 0);
  EXPECT_EQ(Lib().Terminate(), 0);
  ASSERT_EQ(Lib().DebugMode(0, "/tmp/pvlog"), 0);

  std::string log = ReadFile("/tmp/pvlog/PVJPGDebugLog.Log");
  EXPECT_NE(log.find("Start time:\t"), std::string::npos);
  EXPECT_NE(log.find("[./Interface:"), std::string::npos);
  EXPECT_NE(log.find("Out: Success, nPVInitializeCount = 1"), std::string::npos);
  EXPECT_NE(log.find("Out: Success, nPVInitializeCount = 2"), std::string::npos);
  EXPECT_NE(log.find("Out: TerminateLib, nPVInitializeCount = 1"), std::string::npos);
  EXPECT_NE(log.find("Warning!!Calling in the wrong order, nPVInitializeCount=0"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat("/tmp/pvlog/PVJPGDebugLog.Log", &st), 0);
  // The file must have exactly the owner's read and write bits. For the folder only the bits of
  // group and others are tested, so the owner's bits are left open.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat("/tmp/pvlog", &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

// A folder that others may write into gets no log.
TEST(ImagingLifeCycle, SharedFolderGetsNoLog) {
  ASSERT_NE(Lib().lib, nullptr);
  // The test needs a /tmp without these names, because mkdir and symlink fail on an entry that
  // exists.
  ASSERT_EQ(mkdir("/tmp/shared", 0777), 0);
  // mkdir's mode is reduced by the umask, for example to 0755 with 022. Only chmod makes the
  // folder writable for others whatever the umask is.
  ASSERT_EQ(chmod("/tmp/shared", 0777), 0);
  // The second name leads to the same folder, so the library has to judge the target as well as
  // the direct path. One stat after the loop covers both, as either way the log would land in
  // /tmp/shared.
  ASSERT_EQ(symlink("/tmp/shared", "/tmp/link"), 0);
  for (const char *folder : {"/tmp/shared", "/tmp/link"}) {
    Lib().DebugMode(2, folder);
    Lib().Initialize(nullptr);
    Lib().Terminate();
    Lib().DebugMode(0, folder);
  }
  struct stat st;
  EXPECT_NE(stat("/tmp/shared/PVJPGDebugLog.Log", &st), 0);
}

// Raw dumps are written only with their bit, privately, under fixed names.
TEST(ImagingLifeCycle, DumpsOfEncodedImages) {
  ASSERT_NE(Lib().lib, nullptr);
  std::vector<uint8_t> img(16 * 16, 0x80);
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = PVSCANMODE_GRAY;
  ni.InImage.BitsPerPixel = 8;
  ni.InImage.Pixel = 16;
  ni.InImage.Line = 16;
  ni.InImage.BytesPerLine = 16;
  // The page number becomes part of the dump's name: 7 appears as 0007 in the path checked below.
  ni.InImage.CurPages = 7;
  ni.OutImage.Gray.Compression = PVCOMPRESSION_JPEG;
  ni.OutImage.Gray.JPEGQuality = 0x1A;
  uint8_t *jpeg = nullptr;
  uint64_t size = 0;
  int64_t status = 0;
  // First round, with mode 1 alone: the encode succeeds but must leave no dump. The second round
  // adds the bit 0x40000000 and must write one.
  Lib().DebugMode(1, "/tmp/pvdump");
  ASSERT_EQ(Lib().Encoder(img.data(), &jpeg, &ni, &size, &status), 0);
  Lib().Free(jpeg);
  jpeg = nullptr;
  struct stat st;
  EXPECT_NE(stat("/tmp/pvdump/JPGJpegEn_0007_pDes.jpg", &st), 0);
  Lib().DebugMode(0x40000001, "/tmp/pvdump");
  ASSERT_EQ(Lib().Encoder(img.data(), &jpeg, &ni, &size, &status), 0);
  // Dumping is switched off, but the second JPEG buffer is kept until the file has been compared
  // with it byte for byte.
  Lib().DebugMode(0, "/tmp/pvdump");
  ASSERT_EQ(stat("/tmp/pvdump/JPGJpegEn_0007_pDes.jpg", &st), 0);
  EXPECT_EQ(uint64_t(st.st_size), size);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The temporary string from ReadFile lives until the end of the full expression, so its data
  // stays valid during memcmp.
  EXPECT_EQ(memcmp(ReadFile("/tmp/pvdump/JPGJpegEn_0007_pDes.jpg").data(), jpeg, size), 0);
  Lib().Free(jpeg);
}

TEST_F(ImagingE2E, VersionText) {
  char dst[64];
  // The fill shows which bytes the call touched. With a limit of 4 the text is cut to "1.2."
  // without a terminator, so the fifth byte is still x.
  memset(dst, 'x', sizeof dst);
  EXPECT_EQ(Lib().Version(4, dst), 4);
  EXPECT_EQ(std::string(dst, 5), "1.2.x");
  memset(dst, 'x', sizeof dst);
  EXPECT_EQ(Lib().Version(64, dst), 9);
  EXPECT_STREQ(dst, "1.2.230.0");
  EXPECT_EQ(dst[63], 0);
  EXPECT_EQ(Lib().Version(0, dst), 0);
  EXPECT_EQ(Lib().Identify(nullptr), 0);
  EXPECT_EQ(Lib().IniPath("/nowhere"), 0);
  EXPECT_EQ(Lib().AssetManager(nullptr), 0);
  EXPECT_EQ(Lib().Free(nullptr), nullptr);
}

// One row of the round trip. The mode goes to the encoder as ScanMode and comes back to the
// decoder as OutMode; the name only labels failures.
struct Format {
  const char *name;
  int bits;
  uint8_t mode;
};

// Encode every pixel format and sampling, decode with libturbojpeg and with
// the library; the library's decode equals libturbojpeg's.
TEST_F(ImagingE2E, EncodeDecodeRoundTrip) {
  const Format formats[] = {{"gray", 8, PVSCANMODE_GRAY},
                            {"rgb", 24, PVSCANMODE_RGB},
                            {"rgbx", 32, PVSCANMODE_RGBX},
                            {"xrgb", 32, PVSCANMODE_XRGB}};
  const uint8_t samplings[] = {PVQUALITY_SAMPLING_2X1, PVQUALITY_SAMPLING_1X1, PVQUALITY_SAMPLING_1X2,
                               PVQUALITY_SAMPLING_2X2};
  // Sizes that do not fill whole JPEG blocks: with 2x2 sampling a coding unit covers 16x16 pixels,
  // so 17x33 needs 2 by 3 units with a single column and row used in the last ones. With four
  // formats and four samplings this makes 48 cases.
  const int sizes[][2] = {{100, 100}, {17, 33}, {1, 1}};
  for (const Format &f : formats)
    for (uint8_t s : samplings)
      for (const auto &sz : sizes) {
        int w = sz[0], h = sz[1], bpp = f.bits / 8;
        SCOPED_TRACE(std::string(f.name) + " sampling " + std::to_string(s) + " " + std::to_string(w) + "x" +
                     std::to_string(h));
        std::vector<uint8_t> img = Picture(w, h, bpp, w * bpp);
        NIDATA ni = RawDescriptor(w, h, f.bits, f.mode, PVQUALITY_BYTE(12, s));
        std::vector<uint8_t> jpeg = Encode(img, ni);
        ASSERT_FALSE(jpeg.empty());
        bool gray = f.bits == 8;
        Reference ref = TurboDecode(jpeg, gray);
        ASSERT_EQ(ref.width, w);
        ASSERT_EQ(ref.height, h);
        ASSERT_FALSE(ref.pixels.empty());
        // Source as gray or R G B for the comparison.
        int channels = gray ? 1 : 3, offset = f.mode == PVSCANMODE_XRGB ? 1 : 0;
        // For XRGB the offset of 1 skips the leading filler, so pixel i is taken from bytes 4i + 1
        // to 4i + 3 of the source.
        std::vector<uint8_t> rgb(size_t(w) * h * channels);
        for (int i = 0; i < w * h; ++i)
          for (int c = 0; c < channels; ++c) rgb[size_t(i) * channels + c] = img[size_t(i) * bpp + offset + c];
        // The 1x1 picture is left out of the quality limit, since one pixel says little about it;
        // 17x33 and 100x100 are measured.
        if (w * h > 16) {
          EXPECT_GT(Psnr(rgb.data(), ref.pixels.data(), rgb.size()), 28.0);
        }

        NIDATA dn;
        memset(&dn, 0, sizeof dn);
        dn.OutImage.OutMode = gray ? PVSCANMODE_GRAY : f.mode;
        uint8_t *raw = nullptr;
        uint64_t size = jpeg.size();
        int64_t status = 77;
        ASSERT_EQ(Lib().Decoder(jpeg.data(), &raw, &dn, &size, &status), 0);
        EXPECT_EQ(status, 0);
        // The unary plus hands over a temporary value instead of the field itself, because
        // EXPECT_EQ binds its arguments by reference.
        EXPECT_EQ(+dn.InImage.Pixel, uint32_t(w));
        EXPECT_EQ(+dn.InImage.Line, uint32_t(h));
        EXPECT_EQ(dn.InImage.BitsPerPixel, f.bits);
        EXPECT_EQ(+dn.InImage.BytesPerLine, uint32_t(w * bpp));
        EXPECT_EQ(+dn.InImage.XRes, 300);
        EXPECT_EQ(+dn.InImage.YRes, 200);
        // A whole decode finishes in one call and must leave no context open, which an id of 0
        // shows.
        EXPECT_EQ(dn.PVJPGImageId, 0);
        ASSERT_NE(raw, nullptr);
        // Compared exactly, not by PSNR: both decoders read the same stream and must agree in each
        // colour byte. The filler byte must be 0, whichever end of the pixel it is on.
        for (int i = 0; i < w * h; ++i) {
          const uint8_t *p = raw + size_t(i) * bpp;
          const uint8_t *r = &ref.pixels[size_t(i) * (gray ? 1 : 3)];
          if (gray) {
            ASSERT_EQ(p[0], r[0]) << i;
          } else if (f.mode == PVSCANMODE_XRGB) {
            ASSERT_EQ(p[0], 0) << i;
            ASSERT_EQ(memcmp(p + 1, r, 3), 0) << i;
          } else {
            ASSERT_EQ(memcmp(p, r, 3), 0) << i;
            if (bpp == 4) {
              ASSERT_EQ(p[3], 0) << i;
            }
          }
        }
        Lib().Free(raw);
        // The encoder reported its output in the descriptor.
        NIDATA en = RawDescriptor(w, h, f.bits, f.mode, PVQUALITY_BYTE(12, s));
        uint8_t *out = nullptr;
        uint64_t outSize = 0;
        // Called directly, not through Encode, because that helper passes a copy and the fields
        // written by the encoder would be lost.
        ASSERT_EQ(Lib().Encoder(img.data(), &out, &en, &outSize, &status), 0);
        EXPECT_EQ(+en.OutImage.ImageWidth, w);
        EXPECT_EQ(+en.OutImage.ImageHeight, h);
        EXPECT_EQ(+en.OutImage.OutMode, f.mode | JPEGACCESS);
        Lib().Free(out);
      }
}

// An origin inside the source encodes the part that starts there.
TEST_F(ImagingE2E, EncodeFromOrigin) {
  std::vector<uint8_t> img = Picture(64, 40, 1, 64);
  NIDATA ni = RawDescriptor(48, 30, 8, PVSCANMODE_GRAY, PVQUALITY_BYTE(15, PVQUALITY_SAMPLING_1X1));
  // The distance between source rows stays 64 although only 48 pixels are encoded; the helper had
  // set 48. The part fits: 8 + 48 = 56 of 64 columns and 2 + 30 = 32 of 40 rows.
  ni.InImage.BytesPerLine = 64;
  ni.InImage.x = 8;
  ni.InImage.y = 2;
  std::vector<uint8_t> jpeg = Encode(img, ni);
  Reference ref = TurboDecode(jpeg, true);
  ASSERT_EQ(ref.width, 48);
  ASSERT_EQ(ref.height, 30);
  std::vector<uint8_t> part(48 * 30);
  // Cuts out the expected part by hand; its first row starts at byte 2 * 64 + 8 = 136 of the
  // source.
  for (int y = 0; y < 30; ++y) memcpy(&part[size_t(y) * 48], &img[size_t(y + 2) * 64 + 8], 48);
  // An encoder that ignored the origin would be about 23 gray levels off, near 21 dB, and fail
  // this limit clearly.
  EXPECT_GT(Psnr(part.data(), ref.pixels.data(), part.size()), 35.0);
}

// A 100-line image in 32-line strips: 32, 32, 32 and 4 lines; the last strip
// ends the context. The strips equal the whole decode.
TEST_F(ImagingE2E, StripDecodeEqualsWholeDecode) {
  for (int bits : {8, 24}) {
    SCOPED_TRACE(bits);
    int bpp = bits / 8;
    std::vector<uint8_t> img = Picture(70, 100, bpp, 70 * bpp);
    std::vector<uint8_t> jpeg =
        Encode(img, RawDescriptor(70, 100, bits, bits == 8 ? PVSCANMODE_GRAY : PVSCANMODE_RGB,
                                  PVQUALITY_BYTE(10, PVQUALITY_SAMPLING_2X2)));
    ASSERT_FALSE(jpeg.empty());
    NIDATA whole;
    memset(&whole, 0, sizeof whole);
    whole.OutImage.OutMode = bits == 8 ? PVSCANMODE_GRAY : PVSCANMODE_RGB;
    uint8_t *all = nullptr;
    uint64_t size = jpeg.size();
    int64_t status = 0;
    ASSERT_EQ(Lib().Decoder(jpeg.data(), &all, &whole, &size, &status), 0);

    NIDATA ni;
    memset(&ni, 0, sizeof ni);
    // One descriptor serves all four strips, since the id the first call stores in it links the
    // later calls to the open context. It is therefore cleared only here, before the loop.
    ni.OutImage.OutMode = whole.OutImage.OutMode;
    ni.Jpeg.JPEGDecodeLines = 32;
    const int expectLines[] = {32, 32, 32, 4};
    for (int strip = 0; strip < 4; ++strip) {
      ni.Jpeg.JPEGDecodePosY = uint16_t(strip * 32);
      uint8_t *raw = nullptr;
      ASSERT_EQ(Lib().Decoder(jpeg.data(), &raw, &ni, &size, &status), 0) << strip;
      EXPECT_EQ(status, 0);
      ASSERT_NE(raw, nullptr);
      // Strip 3 in 24 bits starts at 3 * 32 * 70 * 3 = 20160 and has 4 * 70 * 3 = 840 bytes, which
      // ends exactly at the 21000 bytes of the whole image.
      EXPECT_EQ(memcmp(raw, all + size_t(strip) * 32 * 70 * bpp, size_t(expectLines[strip]) * 70 * bpp), 0);
      // The id is nonzero while lines remain and goes back to 0 with the last strip, without a
      // closing call.
      if (strip < 3) {
        EXPECT_NE(ni.PVJPGImageId, 0);
      } else {
        EXPECT_EQ(ni.PVJPGImageId, 0);
      }
      Lib().Free(raw);
    }
    Lib().Free(all);
  }
}

// A strip decode refuses a strip that is not the next one and ends its
// context; an abandoned decode is reset with the reset form.
TEST_F(ImagingE2E, StripDecodeOrderAndReset) {
  std::vector<uint8_t> img = Picture(40, 80, 1, 40);
  std::vector<uint8_t> jpeg = Encode(img, RawDescriptor(40, 80, 8, PVSCANMODE_GRAY, 0x1A));
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.OutImage.OutMode = PVSCANMODE_GRAY;
  ni.Jpeg.JPEGDecodeLines = 16;
  uint64_t size = jpeg.size();
  int64_t status = 0;
  uint8_t *raw = nullptr;
  ASSERT_EQ(Lib().Decoder(jpeg.data(), &raw, &ni, &size, &status), 0);
  Lib().Free(raw);
  raw = nullptr;
  ni.Jpeg.JPEGDecodePosY = 48;  // skips 16 and 32
  EXPECT_EQ(Lib().Decoder(jpeg.data(), &raw, &ni, &size, &status), -4003);
  EXPECT_EQ(status, -1007);
  EXPECT_EQ(ni.PVJPGImageId, 0);
  EXPECT_EQ(raw, nullptr);
  // A continuation without a context.
  ni.Jpeg.JPEGDecodePosY = 16;
  // Position 16 would have been the right next strip, but the refused call has already ended the
  // context, so this has its own pair of codes.
  EXPECT_EQ(Lib().Decoder(jpeg.data(), &raw, &ni, &size, &status), -4005);
  EXPECT_EQ(status, -1015);
  // Open, then reset with neither source nor destination.
  ni.Jpeg.JPEGDecodePosY = 0;
  ASSERT_EQ(Lib().Decoder(jpeg.data(), &raw, &ni, &size, &status), 0);
  Lib().Free(raw);
  raw = nullptr;
  EXPECT_NE(ni.PVJPGImageId, 0);
  // Null for both source and destination is the reset form: it closes the context named by the
  // descriptor and sets the id to 0.
  EXPECT_EQ(Lib().Decoder(nullptr, nullptr, &ni, &size, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ni.PVJPGImageId, 0);
}

// Many calls in one process, with abandoned, failed and finished decodes,
// never run out of context ids.
TEST_F(ImagingE2E, LongRunKeepsIds) {
  std::vector<uint8_t> img = Picture(32, 64, 3, 96);
  std::vector<uint8_t> jpeg = Encode(img, RawDescriptor(32, 64, 24, PVSCANMODE_RGB, 0x3A));
  uint64_t size = jpeg.size();
  int64_t status = 0;
  // Each round opens a context with the first 16 of 64 lines, then ends it in one of three ways,
  // 100 rounds for each. An ending that kept its id would use up one more with each turn.
  for (int i = 0; i < 300; ++i) {
    NIDATA ni;
    memset(&ni, 0, sizeof ni);
    ni.OutImage.OutMode = PVSCANMODE_RGB;
    ni.Jpeg.JPEGDecodeLines = 16;
    uint8_t *raw = nullptr;
    ASSERT_EQ(Lib().Decoder(jpeg.data(), &raw, &ni, &size, &status), 0) << i;
    Lib().Free(raw);
    raw = nullptr;
    switch (i % 3) {
      case 0:  // abandoned by the reset form
        Lib().Decoder(nullptr, nullptr, &ni, &size, &status);
        break;
      case 1:  // a failing strip ends it
        // The next strip would be 16, so 48 is refused and the context closed.
        ni.Jpeg.JPEGDecodePosY = 48;
        EXPECT_NE(Lib().Decoder(jpeg.data(), &raw, &ni, &size, &status), 0);
        break;
      default:  // a new image on the same descriptor replaces it
        // A line count of 0 asks for the whole image. The descriptor still carries the id of the
        // open strip decode, which this call has to release.
        ni.Jpeg.JPEGDecodePosY = 0;
        ni.Jpeg.JPEGDecodeLines = 0;
        ASSERT_EQ(Lib().Decoder(jpeg.data(), &raw, &ni, &size, &status), 0);
        Lib().Free(raw);
        break;
    }
    EXPECT_EQ(ni.PVJPGImageId, 0) << i;
  }
}

TEST_F(ImagingE2E, HeaderOnlyDecode) {
  std::vector<uint8_t> img = Picture(50, 20, 3, 150);
  std::vector<uint8_t> jpeg = Encode(img, RawDescriptor(50, 20, 24, PVSCANMODE_RGB, 0x0A));
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  uint64_t size = jpeg.size();
  int64_t status = 77;
  // A source with a null destination reads the header only: the InImage fields are filled and no
  // pixels are returned. OutMode is still 0 here, so the 24 bits reported come from the stream.
  ASSERT_EQ(Lib().Decoder(jpeg.data(), nullptr, &ni, &size, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(+ni.InImage.Pixel, 50u);
  EXPECT_EQ(+ni.InImage.Line, 20u);
  EXPECT_EQ(ni.InImage.BitsPerPixel, 24);
  EXPECT_EQ(ni.InImage.SamplePerPixel, 3);
  EXPECT_EQ(+ni.InImage.BytesPerLine, 150u);
  EXPECT_EQ(+ni.InImage.XRes, 300);
  EXPECT_EQ(+ni.InImage.YRes, 200);
}

TEST_F(ImagingE2E, ExifInsertAndRead) {
  std::vector<uint8_t> img = Picture(40, 30, 3, 120);
  NIDATA ni = RawDescriptor(40, 30, 24, PVSCANMODE_RGB, 0x1A);
  EXIFImageInfo info;
  memset(&info, 0, sizeof info);
  strcpy(info.Software, "abc");
  // The decoded Artist is therefore compared with an explicit length of 256; a C string comparison
  // would run past the field.
  memset(info.Artist, 'A', sizeof info.Artist);  // fills its field: no terminator
  uint8_t *jpeg = nullptr;
  uint64_t size = 0;
  int64_t status = 77;
  ASSERT_EQ(Lib().EncoderEXIF(img.data(), &jpeg, &ni, &info, &size, &status), 0);
  EXPECT_EQ(status, 0);
  ASSERT_NE(jpeg, nullptr);
  std::vector<uint8_t> stream(jpeg, jpeg + size);
  Lib().Free(jpeg);
  // An APP1 Exif segment follows the opening segments.
  std::string text(stream.begin(), stream.end());
  // The length 6 is given because the marker contains two zero bytes, at which a plain C string
  // would end.
  EXPECT_NE(text.find(std::string("Exif\0\0", 6)), std::string::npos);
  Reference ref = TurboDecode(stream, false);
  EXPECT_EQ(ref.width, 40);
  EXPECT_FALSE(ref.pixels.empty());

  NIDATA dn;
  memset(&dn, 0, sizeof dn);
  dn.OutImage.OutMode = PVSCANMODE_RGB;
  EXIFImageInfo back;
  // A nonzero fill, so that the zero expected in the last byte of Software must have been written
  // by the decoder.
  memset(&back, 0x11, sizeof back);
  uint8_t *raw = nullptr;
  ASSERT_EQ(Lib().DecoderEXIF(stream.data(), &raw, &dn, &back, &size, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(back.Software, "abc");
  EXPECT_EQ(back.Software[255], 0);
  EXPECT_EQ(std::string(back.Artist, 256), std::string(256, 'A'));
  Lib().Free(raw);
}

// A damaged stream is never reported as a clean success.
TEST_F(ImagingE2E, TruncatedStreamIsNotSuccess) {
  std::vector<uint8_t> img = Picture(64, 64, 3, 192);
  std::vector<uint8_t> jpeg = Encode(img, RawDescriptor(64, 64, 24, PVSCANMODE_RGB, 0x1F));
  // Makes sure that a stream of some length is left after halving.
  ASSERT_GT(jpeg.size(), 400u);
  jpeg.resize(jpeg.size() / 2);
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.OutImage.OutMode = PVSCANMODE_RGB;
  uint8_t *raw = nullptr;
  uint64_t size = jpeg.size();
  int64_t status = 0;
  int64_t msg = Lib().Decoder(jpeg.data(), &raw, &ni, &size, &status);
  // The damage may show in either code. If only the status is nonzero, a picture may still come
  // back, whereas a nonzero result must leave raw null. Free is called in both cases.
  EXPECT_TRUE(msg != 0 || status != 0) << msg << " " << status;
  EXPECT_EQ(ni.PVJPGImageId, 0);
  if (msg != 0) {
    EXPECT_EQ(raw, nullptr);
  }
  Lib().Free(raw);
}

struct ErrorCase {
  const char *name;
  int64_t msg, status;
};

// The result codes of argument errors.
TEST_F(ImagingE2E, StatusMapping) {
  std::vector<uint8_t> img = Picture(16, 16, 3, 48);
  std::vector<uint8_t> jpeg = Encode(img, RawDescriptor(16, 16, 24, PVSCANMODE_RGB, 0x1A));
  // The descriptor is passed by value, so a call cannot change the one that other rows use.
  // Leaving out both source and destination gives the reset form, which succeeds.
  auto encode = [&](NIDATA ni, bool withDest, bool withSrc, int64_t *status) {
    uint8_t *out = nullptr;
    uint64_t size = 0;
    int64_t m = Lib().Encoder(withSrc ? img.data() : nullptr, withDest ? &out : nullptr, &ni, &size, status);
    Lib().Free(out);
    return m;
  };
  auto decode = [&](NIDATA ni, uint8_t *src, uint64_t size, int64_t *status) {
    uint8_t *out = nullptr;
    int64_t m = Lib().Decoder(src, &out, &ni, &size, status);
    Lib().Free(out);
    return m;
  };
  NIDATA rgb = RawDescriptor(16, 16, 24, PVSCANMODE_RGB, 0x1A);
  // From here each descriptor differs from a valid one in the field under test, so the expected
  // codes can be traced to that field.
  NIDATA lineArt = rgb;
  lineArt.InImage.ScanMode = PVSCANMODE_LINEART;
  NIDATA grayRaw = RawDescriptor(16, 16, 8, PVSCANMODE_GRAY, 0x1A);
  grayRaw.OutImage.Gray.Compression = 0;
  NIDATA deep = rgb;
  deep.InImage.BitsPerPixel = 16;
  NIDATA badQuality = rgb;
  badQuality.OutImage.Color.JPEGQuality = 0x4F;
  NIDATA lines20;
  memset(&lines20, 0, sizeof lines20);
  lines20.Jpeg.JPEGDecodeLines = 20;
  NIDATA pos16 = lines20;
  pos16.Jpeg.JPEGDecodeLines = 0;
  pos16.Jpeg.JPEGDecodePosY = 16;
  NIDATA foreignId = lines20;
  foreignId.Jpeg.JPEGDecodeLines = 16;
  foreignId.Jpeg.JPEGDecodePosY = 16;
  // An id that no decode in this test has handed out. With an id but no such context the result is
  // -4000, while a continuation with id 0 gives -4005 in the strip order test; the status is -1015
  // in both.
  foreignId.PVJPGImageId = 200;
  NIDATA plain;
  memset(&plain, 0, sizeof plain);

  // The call returns the result code and writes the status through its pointer. The lambdas
  // capture the locals above by reference, so the rows must run inside this test.
  struct Row {
    const char *name;
    std::function<int64_t(int64_t *)> call;
    int64_t msg, status;
  };
  uint64_t jsize = jpeg.size();
  const Row rows[] = {
      {"encode null descriptor",
       [&](int64_t *s) {
         uint8_t *o = nullptr;
         uint64_t z = 0;
         return Lib().Encoder(img.data(), &o, nullptr, &z, s);
       },
       -4003, -1013},
      {"encode without destination", [&](int64_t *s) { return encode(rgb, false, true, s); }, -4007, -1018},
      {"encode without source", [&](int64_t *s) { return encode(rgb, true, false, s); }, -4007, -1018},
      {"encode line art", [&](int64_t *s) { return encode(lineArt, true, true, s); }, -4003, -1006},
      {"encode gray without JPEG", [&](int64_t *s) { return encode(grayRaw, true, true, s); }, -4003, -1006},
      {"encode 16 bits", [&](int64_t *s) { return encode(deep, true, true, s); }, -4002, -1014},
      {"encode invalid quality byte", [&](int64_t *s) { return encode(badQuality, true, true, s); }, -4003, -1007},
      {"encode reset form", [&](int64_t *s) { return encode(rgb, false, false, s); }, 0, 0},
      {"decode null descriptor",
       [&](int64_t *s) {
         uint8_t *o = nullptr;
         return Lib().Decoder(jpeg.data(), &o, nullptr, &jsize, s);
       },
       -4003, -1013},
      {"decode 20 lines", [&](int64_t *s) { return decode(lines20, jpeg.data(), jsize, s); }, -4003, -1007},
      {"decode at 16 whole", [&](int64_t *s) { return decode(pos16, jpeg.data(), jsize, s); }, -4003, -1007},
      {"decode without source", [&](int64_t *s) { return decode(plain, nullptr, jsize, s); }, -4007, -1018},
      {"decode empty source", [&](int64_t *s) { return decode(plain, jpeg.data(), 0, s); }, -4007, -1018},
      {"decode foreign id", [&](int64_t *s) { return decode(foreignId, jpeg.data(), jsize, s); }, -4000, -1015},
      {"crop with a left origin",
       [&](int64_t *s) {
         NIDATA ni = rgb;
         ni.InImage.x = 8;
         uint8_t *o = nullptr;
         uint64_t z = 0;
         int64_t h = 0;
         return Lib().Crop(img.data(), &o, &ni, &z, s, 0, &h);
       },
       -4002, -1007},
      {"crop ex with a top origin",
       [&](int64_t *s) {
         NIDATA ni = rgb;
         ni.InImage.y = 2;
         uint8_t *o = nullptr;
         uint64_t z = 0;
         int64_t h = 0;
         return Lib().CropEx(img.data(), &o, &ni, nullptr, &z, s, 0, &h);
       },
       -4002, -1007},
      {"crop cont output without any input",
       [&](int64_t *s) {
         NIDATA ni = rgb;
         uint8_t *o = nullptr;
         uint64_t z = 0;
         int64_t h = 0;
         return Lib().CropCont(nullptr, &o, &ni, &z, s, 0, nullptr, 0, 0, &h);
       },
       -4003, -1007},
      {"crop cont ex of line art",
       [&](int64_t *s) {
         NIDATA ni = lineArt;
         uint8_t *o = nullptr;
         uint64_t z = 0;
         int64_t h = 0;
         return Lib().CropContEx(img.data(), &o, &ni, nullptr, &z, s, 0, nullptr, 0, 0, &h);
       },
       -4002, -1014},
  };
  for (const Row &r : rows) {
    // Preset to a value no row expects, so an early refusal must also write its status.
    int64_t status = 12345;
    EXPECT_EQ(r.call(&status), r.msg) << r.name;
    EXPECT_EQ(status, r.status) << r.name;
  }
  // A crop call without a descriptor is a no-op.
  EXPECT_EQ(Lib().CropEx(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr), 0);
}

}  // namespace
