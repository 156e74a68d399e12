// The crop calls of libkzlld.so end to end (dlopen, exports only): compact
// mode (raw strips in, one restart-marked JFIF stream out) over widths and
// samplings, pages longer than one JPEG node, fixed-size crops of raw and
// JPEG pages, fill colours, pass-through and the refusals of the calls.
// libjpeg-turbo is the independent decoder of what the library writes.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "KzlldApi.h"
#include "pictova.h"
#include "turbo_ref.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Api : kzdl::KzlldImaging {
  kzdl::Library library;
  void *lib = nullptr;
};

const Api &Lib() {
  static Api api = [] {
    Api a;
    if (kzdl::Load(a.library, a, kzdl::BuiltLibrary())) a.lib = a.library.Handle();
    else ADD_FAILURE() << a.library.Error();
    return a;
  }();
  return api;
}

class CropE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Lib().lib, nullptr) << Lib().library.Error();
    Lib().Initialize(nullptr);
  }
  void TearDown() override { Lib().Terminate(); }
};

// Page content: a function of (x, y, channel), cheap to code.
uint8_t Sample(int x, int y, int c) {
  const int v = ((x >> 3) * 7 + (y >> 2) * 5 + c * 60) & 0xFF;
  return uint8_t((x / 97 + y / 89) % 5 == 0 ? 255 - v : v);
}

Bytes Page(int w, int h, int bpp) {
  Bytes img(size_t(w) * h * bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < bpp; ++c) img[(size_t(y) * w + x) * bpp + c] = Sample(x, y, c);
  return img;
}

NIDATA Descriptor(int w, int lines, int bits, uint8_t mode, uint8_t quality, bool jpegOut) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = mode;
  ni.InImage.BitsPerPixel = uint8_t(bits);
  ni.InImage.SamplePerPixel = uint8_t(bits / 8);
  ni.InImage.Pixel = uint32_t(w);
  ni.InImage.Line = uint32_t(lines);
  ni.InImage.XRes = 300;
  ni.InImage.YRes = 300;
  ni.InImage.BytesPerLine = uint32_t(w * bits / 8);
  ni.OutImage.OutMode = mode & 0x7F;
  if (jpegOut) {
    ni.OutImage.Gray.Compression = PVCOMPRESSION_JPEG;
    ni.OutImage.Color.Compression = PVCOMPRESSION_JPEG;
  }
  ni.OutImage.Gray.JPEGQuality = quality;
  ni.OutImage.Color.JPEGQuality = quality;
  return ni;
}

struct Decoded {
  bool ok = false;
  int warnings = 0;
  int width = 0, height = 0, components = 0;
  Bytes pixels;
};

// libjpeg-turbo decode, fancy upsampling off.
Decoded Decode(const uint8_t *jpg, size_t size) {
  Decoded r;
  jpeg_decompress_struct cinfo;
  turboref::TurboErr err;
  cinfo.err = turboref::turboErrorSetup(err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    r.warnings = err.warnings;
    return r;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpg, size);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.do_fancy_upsampling = FALSE;
  cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  r.width = cinfo.output_width;
  r.height = cinfo.output_height;
  r.components = cinfo.output_components;
  const size_t stride = size_t(r.width) * r.components;
  r.pixels.resize(stride * r.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &r.pixels[cinfo.output_scanline * stride];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  r.ok = true;
  r.warnings = err.warnings;
  return r;
}

// Lines per strip that the library codes from raw lines (its documented rule).
int TailStripHeight(int w, int bits, uint8_t quality) {
  int h = 8 * (65535 / ((w + 7) / 8));
  if (h > 65408) h = 65408;
  const int mcu = bits != 8 && ((quality >> 4) & 3) >= 2 ? 16 : 8;
  return h / mcu * mcu;
}

struct CropResult {
  int64_t msg = 0, status = 0, stripHeight = 0;
  uint64_t size = 0;
  uint8_t *out = nullptr;
};

// Feeds a raw page in strips of `strip` lines, then asks for one output.
CropResult FeedAndAsk(const Bytes &img, int w, int h, int bits, uint8_t mode, NIDATA &ni, int strip) {
  CropResult r;
  const int bpl = w * bits / 8;
  for (int y = 0; y < h; y += strip) {
    const int n = h - y < strip ? h - y : strip;
    ni.InImage.Line = uint32_t(n);
    ni.InImage.ScanMode = mode;
    ni.InImage.BitsPerPixel = uint8_t(bits);
    ni.InImage.Pixel = uint32_t(w);
    ni.InImage.BytesPerLine = uint32_t(bpl);
    uint64_t z = 0;
    int64_t sh = 0;
    r.msg = Lib().CropEx(const_cast<uint8_t *>(&img[size_t(y) * bpl]), nullptr, &ni, nullptr, &z, &r.status, 0, &sh);
    if (r.msg != 0) return r;
  }
  r.msg = Lib().CropEx(nullptr, &r.out, &ni, nullptr, &r.size, &r.status, 0, &r.stripHeight);
  return r;
}

// ---- compact mode ------------------------------------------------------------------

struct CompactCase {
  int bits;
  int samplingIndex;
  int width;
  int tails;
};

std::string Name(const CompactCase &c) {
  return std::to_string(c.bits) + " bits, sampling " + std::to_string(c.samplingIndex) + ", width " +
         std::to_string(c.width) + ", " + std::to_string(c.tails) + " tail strips";
}

std::vector<CompactCase> CompactTable() {
  std::vector<CompactCase> rows;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer builds run the two widths whose tail strips are not a
  // multiple of 16 lines before rounding.
  const int widths[] = {2480, 2550};
  const int samplings[] = {1, 3};
  const int tails[] = {2, 3};
#else
  const int widths[] = {2400, 2480, 2550, 4960};
  const int samplings[] = {0, 1, 2, 3};
  const int tails[] = {1, 2, 3};
#endif
  for (int bits : {8, 24})
    for (int s : samplings)
      for (int w : widths)
        for (int t : tails) rows.push_back({bits, s, w, t});
  return rows;
}

// The joined stream of a compact-mode page decodes without warning and
// equals the page's tail strips coded and decoded one by one.
TEST_F(CropE2E, CompactModeJoinedStreamEqualsStripsDecodedOneByOne) {
  for (const CompactCase &c : CompactTable()) {
    SCOPED_TRACE(Name(c));
    const uint8_t quality = uint8_t(0x0A | (c.samplingIndex << 4));
    const int tailH = TailStripHeight(c.width, c.bits, quality);
    const int h = (c.tails - 1) * tailH + tailH * 3 / 4 + 3;
    const int bpp = c.bits / 8;
    const uint8_t mode = c.bits == 8 ? PVSCANMODE_GRAY : PVSCANMODE_RGB;
    const Bytes img = Page(c.width, h, bpp);
    NIDATA ni = Descriptor(c.width, 0, c.bits, mode, quality, true);
    ni.OutImage.OutMode = uint16_t(mode | COMPACTMODE);
    CropResult r = FeedAndAsk(img, c.width, h, c.bits, mode, ni, 1000);
    ASSERT_EQ(r.msg, 0);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.stripHeight, h);
    Decoded joined = Decode(r.out, r.size);
    Lib().Free(r.out);
    ASSERT_TRUE(joined.ok);
    EXPECT_EQ(joined.warnings, 0);
    ASSERT_EQ(joined.width, c.width);
    ASSERT_EQ(joined.height, h);
    // The reference: each tail strip coded alone by the library's encoder.
    Bytes expected;
    for (int y = 0; y < h; y += tailH) {
      const int n = h - y < tailH ? h - y : tailH;
      NIDATA e = Descriptor(c.width, n, c.bits, mode, quality, true);
      uint8_t *jpeg = nullptr;
      uint64_t size = 0;
      int64_t st = 0;
      ASSERT_EQ(Lib().Encoder(const_cast<uint8_t *>(&img[size_t(y) * c.width * bpp]), &jpeg, &e, &size, &st), 0);
      Decoded d = Decode(jpeg, size);
      Lib().Free(jpeg);
      ASSERT_TRUE(d.ok);
      expected.insert(expected.end(), d.pixels.begin(), d.pixels.end());
    }
    EXPECT_TRUE(joined.pixels == expected);
  }
}

// A compact page of more than 65408 lines comes out in two strips: the
// first node with -1036, the rest with 0.
TEST_F(CropE2E, PageOverOneNodeComesInTwoStrips) {
  const int w = 64, h = 70000;
  const Bytes img = Page(w, h, 1);
  NIDATA ni = Descriptor(w, 0, 8, PVSCANMODE_GRAY, 0x1A, true);
  ni.OutImage.OutMode = PVSCANMODE_GRAY | COMPACTMODE;
  CropResult r = FeedAndAsk(img, w, h, 8, PVSCANMODE_GRAY, ni, 5000);
  ASSERT_EQ(r.msg, 0);
  EXPECT_EQ(r.status, PVSTATUS_MORE_STRIPS);
  EXPECT_EQ(r.stripHeight, 65408);
  Decoded first = Decode(r.out, r.size);
  Lib().Free(r.out);
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.warnings, 0);
  EXPECT_EQ(first.height, 65408);
  uint8_t *out = nullptr;
  uint64_t size = 0;
  int64_t status = 1, sh = 0;
  ASSERT_EQ(Lib().CropEx(nullptr, &out, &ni, nullptr, &size, &status, 0, &sh), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sh, 70000 - 65408);
  Decoded second = Decode(out, size);
  Lib().Free(out);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.height, 70000 - 65408);
  EXPECT_EQ(ni.PVJPGImageId, 0) << "the slot is released after the last strip";
}

// ---- fixed-size crop ------------------------------------------------------------------

struct GeometryCase {
  const char *name;
  int w, h, W, H;
  int expectW, expectH;
};

// Raw to raw: every output byte is the source pixel the rules name, or fill.
TEST_F(CropE2E, FixedSizeGeometryRawToRawByteForByte) {
  const GeometryCase rows[] = {
      {"A4 cut to 2000x3000", 2480, 3508, 2000, 3000, 2000, 3000},
      {"Letter padded to 2000x3000", 1700, 2200, 2000, 3000, 2000, 3000},
      {"odd width difference, padded", 101, 50, 120, 60, 120, 60},
      {"odd width difference, cut", 101, 50, 80, 40, 80, 40},
      {"height 0: the page uncut", 300, 200, 100, 0, 300, 200},
  };
  for (const GeometryCase &g : rows) {
    SCOPED_TRACE(g.name);
    const Bytes img = Page(g.w, g.h, 3);
    NIDATA ni = Descriptor(g.w, g.h, 24, PVSCANMODE_RGB, 0x1A, false);
    ni.OutImage.OutMode = PVSCANMODE_RGB;
    ni.AutoCrop = FIXEDSIZECROP | 0x81;
    ni.Rotate = 1;
    ni.EdgeCleanup = 3;
    ni.OutImage.ImageWidth = g.W;
    ni.OutImage.ImageHeight = g.H;
    ni.OutImage.ColorPadRGB[0] = 10, ni.OutImage.ColorPadRGB[1] = 20, ni.OutImage.ColorPadRGB[2] = 30;
    uint8_t *out = nullptr;
    uint64_t size = 0;
    int64_t status = 1, sh = 0;
    ASSERT_EQ(Lib().CropEx(const_cast<uint8_t *>(img.data()), &out, &ni, nullptr, &size, &status, 0, &sh), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ni.AutoCrop, FIXEDSIZECROP | 0x81);
    EXPECT_EQ(ni.Rotate, 1);
    EXPECT_EQ(ni.EdgeCleanup, 3);
    ASSERT_EQ(int(ni.OutImage.ImageWidth), g.expectW);
    ASSERT_EQ(int(ni.OutImage.ImageHeight), g.expectH);
    EXPECT_EQ(sh, g.expectH);
    const int W = g.expectW, H = g.expectH;
    const int padLeft = g.w < W ? (W - g.w) / 2 : 0, srcLeft = g.w < W ? 0 : (g.w - W) / 2;
    size_t wrong = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int sx = x - padLeft + srcLeft;
        const bool content = y < g.h && sx >= srcLeft && sx < g.w && x >= padLeft && x < padLeft + g.w;
        for (int c = 0; c < 3; ++c) {
          const uint8_t want = content ? img[(size_t(y) * g.w + sx) * 3 + c] : uint8_t(10 * (c + 1));
          if (out[(size_t(y) * W + x) * 3 + c] != want) ++wrong;
        }
      }
    EXPECT_EQ(wrong, 0u);
    Lib().Free(out);
  }
}

// JPEG to JPEG: a fixed-size crop of a JPEG page decodes without warning
// at the wanted size; the padded columns hold the fill.
TEST_F(CropE2E, FixedSizeJpegToJpegDecodesWithoutWarning) {
  const int w = 1700, h = 2200;
  const Bytes img = Page(w, h, 3);
  NIDATA e = Descriptor(w, h, 24, PVSCANMODE_RGB, 0x1C, true);
  uint8_t *jpeg = nullptr;
  uint64_t jsize = 0;
  int64_t st = 0;
  ASSERT_EQ(Lib().Encoder(const_cast<uint8_t *>(img.data()), &jpeg, &e, &jsize, &st), 0);
  NIDATA ni = Descriptor(w, h, 24, PVSCANMODE_JPEG | PVSCANMODE_RGB, 0x1C, true);
  ni.AutoCrop = FIXEDSIZECROP;
  ni.OutImage.ImageWidth = 2000;
  ni.OutImage.ImageHeight = 3000;
  ni.OutImage.ColorPadRGB[0] = 255, ni.OutImage.ColorPadRGB[1] = 255, ni.OutImage.ColorPadRGB[2] = 255;
  uint8_t *out = nullptr;
  uint64_t size = 0;
  int64_t status = 1, sh = 0;
  ASSERT_EQ(Lib().CropEx(jpeg, &out, &ni, nullptr, &size, &status, jsize, &sh), 0);
  Lib().Free(jpeg);
  EXPECT_EQ(status, 0);
  EXPECT_NE(ni.OutImage.OutMode & JPEGACCESS, 0);
  Decoded d = Decode(out, size);
  Lib().Free(out);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.warnings, 0);
  EXPECT_EQ(d.width, 2000);
  EXPECT_EQ(d.height, 3000);
  // Column 10 lies in the left fill, line 2900 in the bottom fill.
  for (int c = 0; c < 3; ++c) {
    EXPECT_GE(d.pixels[(size_t(100) * 2000 + 10) * 3 + c], 250);
    EXPECT_GE(d.pixels[(size_t(2900) * 2000 + 1000) * 3 + c], 250);
  }
}

// The fill colour lands in the output's channel order, the pad byte 0.
TEST_F(CropE2E, FillColourInEveryOutputOrder) {
  struct Row {
    const char *name;
    uint16_t outMode;
    int bpp;
    uint8_t expect[4];
  };
  const Row rows[] = {
      {"RGB", PVSCANMODE_RGB, 3, {11, 22, 33, 0}},
      {"RGBX", PVSCANMODE_RGBX, 4, {11, 22, 33, 0}},
      {"XRGB", PVSCANMODE_XRGB, 4, {0, 11, 22, 33}},
  };
  const Bytes img = Page(40, 20, 3);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    NIDATA ni = Descriptor(40, 20, 24, PVSCANMODE_RGB, 0x1A, false);
    ni.OutImage.OutMode = r.outMode;
    ni.AutoCrop = FIXEDSIZECROP;
    ni.OutImage.ImageWidth = 60;
    ni.OutImage.ImageHeight = 30;
    ni.OutImage.ColorPadRGB[0] = 11, ni.OutImage.ColorPadRGB[1] = 22, ni.OutImage.ColorPadRGB[2] = 33;
    uint8_t *out = nullptr;
    uint64_t size = 0;
    int64_t status = 1, sh = 0;
    ASSERT_EQ(Lib().CropEx(const_cast<uint8_t *>(img.data()), &out, &ni, nullptr, &size, &status, 0, &sh), 0);
    for (int i = 0; i < r.bpp; ++i) {
      EXPECT_EQ(out[i], r.expect[i]) << "left fill byte " << i;
      EXPECT_EQ(out[(size_t(29) * 60 + 30) * r.bpp + i], r.expect[i]) << "bottom fill byte " << i;
    }
    // Content pixel (0, 0) of the page sits at column 10 in the output order.
    const uint8_t *p = out + 10 * r.bpp;
    const int off = r.outMode == PVSCANMODE_XRGB ? 1 : 0;
    EXPECT_EQ(p[off], img[0]);
    EXPECT_EQ(p[off + 1], img[1]);
    EXPECT_EQ(p[off + 2], img[2]);
    Lib().Free(out);
  }
}

// A 70000-line target over a page held in one node of 60000 lines: 65408
// lines (60000 content, 5408 fill) with -1036, then 4592 fill lines with 0.
TEST_F(CropE2E, TallTargetOverOneNode) {
  const int w = 48, h = 60000;
  const Bytes img = Page(w, h, 1);
  NIDATA ni = Descriptor(w, 0, 8, PVSCANMODE_GRAY, 0x1A, true);
  ni.OutImage.OutMode = PVSCANMODE_GRAY | COMPACTMODE;
  ni.OutImage.GrayPadValue = 200;
  for (int y = 0; y < h; y += 6000) {
    ni.InImage.Line = 6000;
    uint64_t z = 0;
    int64_t st = 0, sh = 0;
    ASSERT_EQ(Lib().CropEx(const_cast<uint8_t *>(&img[size_t(y) * w]), nullptr, &ni, nullptr, &z, &st, 0, &sh), 0);
  }
  ni.AutoCrop = FIXEDSIZECROP;
  ni.OutImage.ImageWidth = w;
  ni.OutImage.ImageHeight = 70000;
  const int64_t expectLines[2] = {65408, 4592};
  const int64_t expectStatus[2] = {PVSTATUS_MORE_STRIPS, 0};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    uint8_t *out = nullptr;
    uint64_t size = 0;
    int64_t status = 1, sh = 0;
    ASSERT_EQ(Lib().CropEx(nullptr, &out, &ni, nullptr, &size, &status, 0, &sh), 0);
    EXPECT_EQ(status, expectStatus[k]);
    EXPECT_EQ(sh, expectLines[k]);
    Decoded d = Decode(out, size);
    Lib().Free(out);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.height, expectLines[k]);
    const int fillLine = k == 0 ? 62000 : 100;
    EXPECT_NEAR(d.pixels[size_t(fillLine) * w + 5], 200, 2);
  }
  EXPECT_EQ(ni.PVJPGImageId, 0);
}

// 24-bit input with 4-byte output, fixed size wider than the page, raw and
// JPEG: no write outside the buffers (checked under AddressSanitizer).
TEST_F(CropE2E, FourByteOutputWiderThanThePage) {
  const Bytes img = Page(100, 64, 3);
  for (bool jpegOut : {false, true}) {
    SCOPED_TRACE(jpegOut ? "JPEG" : "raw");
    NIDATA ni = Descriptor(100, 64, 24, PVSCANMODE_RGB, 0x1A, jpegOut);
    ni.OutImage.OutMode = PVSCANMODE_RGBX;
    ni.AutoCrop = FIXEDSIZECROP;
    ni.OutImage.ImageWidth = 333;
    ni.OutImage.ImageHeight = 70;
    uint8_t *out = nullptr;
    uint64_t size = 0;
    int64_t status = 1, sh = 0;
    ASSERT_EQ(Lib().CropEx(const_cast<uint8_t *>(img.data()), &out, &ni, nullptr, &size, &status, 0, &sh), 0);
    EXPECT_EQ(int(ni.OutImage.ImageWidth), 333);
    if (jpegOut) {
      Decoded d = Decode(out, size);
      EXPECT_TRUE(d.ok);
      EXPECT_EQ(d.width, 333);
    }
    Lib().Free(out);
  }
}

// ---- pass-through and conversations ----------------------------------------------------------

// A JPEG page in one call with JPEG output and compact mode comes back byte
// for byte; a raw page strip by strip with raw output comes back per node.
TEST_F(CropE2E, PassThroughAndStripHandOut) {
  const Bytes img = Page(64, 48, 3);
  NIDATA e = Descriptor(64, 48, 24, PVSCANMODE_RGB, 0x1A, true);
  uint8_t *jpeg = nullptr;
  uint64_t jsize = 0;
  int64_t st = 0;
  ASSERT_EQ(Lib().Encoder(const_cast<uint8_t *>(img.data()), &jpeg, &e, &jsize, &st), 0);
  NIDATA ni = Descriptor(64, 48, 24, PVSCANMODE_JPEG | PVSCANMODE_RGB, 0x1A, true);
  ni.OutImage.OutMode = PVSCANMODE_RGB | COMPACTMODE;
  uint8_t *out = nullptr;
  uint64_t size = 0;
  int64_t status = 1, sh = 0;
  ASSERT_EQ(Lib().CropEx(jpeg, &out, &ni, nullptr, &size, &status, jsize, &sh), 0);
  ASSERT_EQ(size, jsize);
  EXPECT_EQ(memcmp(out, jpeg, jsize), 0);
  EXPECT_NE(ni.OutImage.OutMode & JPEGACCESS, 0);
  EXPECT_EQ(sh, 48);
  Lib().Free(out);
  Lib().Free(jpeg);

  // Raw RGBX strips, raw RGB out: one page, converted per pixel.
  Bytes rgbx(size_t(64) * 48 * 4);
  for (size_t i = 0; i < size_t(64) * 48; ++i)
    for (int c = 0; c < 4; ++c) rgbx[i * 4 + c] = c == 3 ? 0x77 : img[i * 3 + c];
  NIDATA r = Descriptor(64, 0, 32, PVSCANMODE_RGBX, 0x1A, false);
  r.OutImage.OutMode = PVSCANMODE_RGB | JPEGACCESS;
  CropResult cr = FeedAndAsk(rgbx, 64, 48, 32, PVSCANMODE_RGBX, r, 16);
  ASSERT_EQ(cr.msg, 0);
  EXPECT_EQ(cr.status, 0);
  EXPECT_EQ(cr.stripHeight, 48);
  EXPECT_EQ(r.OutImage.OutMode & JPEGACCESS, 0) << "raw output clears JPEGACCESS";
  EXPECT_EQ(memcmp(cr.out, img.data(), img.size()), 0);
  Lib().Free(cr.out);
}

// The refusals of the crop calls; each leaves the descriptor without a slot.
TEST_F(CropE2E, Refusals) {
  const Bytes img = Page(32, 16, 3);
  uint8_t small[300];
  memset(small, 0, sizeof small);
  small[0] = 0xFF, small[1] = 0xD8;
  struct Row {
    const char *name;
    std::function<int64_t(NIDATA &, int64_t *)> call;
    int64_t msg, status;
  };
  uint64_t z = 0;
  int64_t sh = 0;
  auto strip = [&](NIDATA &ni, int64_t *s) {
    return Lib().CropEx(const_cast<uint8_t *>(img.data()), nullptr, &ni, nullptr, &z, s, 0, &sh);
  };
  const Row rows[] = {
      {"output before any input",
       [&](NIDATA &ni, int64_t *s) {
         uint8_t *o = nullptr;
         return Lib().CropEx(nullptr, &o, &ni, nullptr, &z, s, 0, &sh);
       },
       PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE},
      {"a later strip of another width",
       [&](NIDATA &ni, int64_t *s) {
         if (strip(ni, s) != 0) return int64_t(1);
         ni.InImage.Pixel = 30;
         return strip(ni, s);
       },
       PVMSG_BAD_PARAMETER, PVSTATUS_CROP_INPUT},
      {"a later strip of another depth",
       [&](NIDATA &ni, int64_t *s) {
         if (strip(ni, s) != 0) return int64_t(1);
         ni.InImage.BitsPerPixel = 8;
         ni.InImage.ScanMode = PVSCANMODE_GRAY;
         return strip(ni, s);
       },
       PVMSG_BAD_PARAMETER, PVSTATUS_CROP_INPUT},
      {"a JPEG strip under 256 bytes",
       [&](NIDATA &ni, int64_t *s) {
         ni.InImage.ScanMode = PVSCANMODE_JPEG | PVSCANMODE_RGB;
         return Lib().CropEx(small, nullptr, &ni, nullptr, &z, s, 255, &sh);
       },
       PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE},
      {"a damaged JPEG strip",
       [&](NIDATA &ni, int64_t *s) {
         ni.InImage.ScanMode = PVSCANMODE_JPEG | PVSCANMODE_RGB;
         small[2] = 0xFF, small[3] = 0xDB, small[4] = 0xFF, small[5] = 0xFF;  // a length past the end
         return Lib().CropEx(small, nullptr, &ni, nullptr, &z, s, sizeof small, &sh);
       },
       PVMSG_DAMAGED, PVSTATUS_BAD_VALUE},
      {"16 bits per pixel",
       [&](NIDATA &ni, int64_t *s) {
         ni.InImage.BitsPerPixel = 16;
         return strip(ni, s);
       },
       PVMSG_UNSUPPORTED, PVSTATUS_UNSUPPORTED_IMAGE},
      {"a stride below the line",
       [&](NIDATA &ni, int64_t *s) {
         ni.InImage.BytesPerLine = 10;
         return strip(ni, s);
       },
       PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    NIDATA ni = Descriptor(32, 16, 24, PVSCANMODE_RGB, 0x1A, false);
    ni.PVJPGImageId = 200;  // not an id of this library: a new conversation
    int64_t status = 0;
    EXPECT_EQ(r.call(ni, &status), r.msg);
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(ni.PVJPGImageId, 0);
  }
}

// A long run of abandoned and finished conversations never runs out of
// slots: the reset form and the stop release them.
TEST_F(CropE2E, SlotsAreReleasedOnEveryPath) {
  const Bytes img = Page(32, 16, 1);
  for (int round = 0; round < 100; ++round) {
    NIDATA ni = Descriptor(32, 16, 8, PVSCANMODE_GRAY, 0x1A, false);
    uint64_t z = 0;
    int64_t st = 0, sh = 0;
    ASSERT_EQ(Lib().CropEx(const_cast<uint8_t *>(img.data()), nullptr, &ni, nullptr, &z, &st, 0, &sh), 0) << round;
    ASSERT_NE(ni.PVJPGImageId, 0);
    if (round % 2) {
      ASSERT_EQ(Lib().CropEx(nullptr, nullptr, &ni, nullptr, &z, &st, 0, &sh), 0);  // abandoned: reset form
    } else {
      uint8_t *out = nullptr;
      ASSERT_EQ(Lib().CropEx(nullptr, &out, &ni, nullptr, &z, &st, 0, &sh), 0);
      Lib().Free(out);
    }
    EXPECT_EQ(ni.PVJPGImageId, 0);
  }
  // Conversations open at the stop are released by it.
  NIDATA open[40];
  for (int i = 0; i < 32; ++i) {
    open[i] = Descriptor(32, 16, 8, PVSCANMODE_GRAY, 0x1A, false);
    uint64_t z = 0;
    int64_t st = 0, sh = 0;
    ASSERT_EQ(Lib().CropEx(const_cast<uint8_t *>(img.data()), nullptr, &open[i], nullptr, &z, &st, 0, &sh), 0);
  }
  Lib().Terminate();
  Lib().Initialize(nullptr);
  NIDATA ni = Descriptor(32, 16, 8, PVSCANMODE_GRAY, 0x1A, false);
  uint8_t *out = nullptr;
  uint64_t z = 0;
  int64_t st = 1, sh = 0;
  EXPECT_EQ(Lib().CropEx(const_cast<uint8_t *>(img.data()), &out, &ni, nullptr, &z, &st, 0, &sh), 0);
  EXPECT_EQ(st, 0);
  Lib().Free(out);
  // A descriptor of a released conversation starts anew rather than write
  // into a slot it no longer owns.
  uint8_t *out2 = nullptr;
  EXPECT_EQ(Lib().CropEx(nullptr, &out2, &open[0], nullptr, &z, &st, 0, &sh), PVMSG_BAD_PARAMETER);
  EXPECT_EQ(open[0].PVJPGImageId, 0);
}

}  // namespace
