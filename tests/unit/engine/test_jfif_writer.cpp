// JFIF stream writer: strips merged into one stream that libjpeg-turbo
// decodes without a warning, the header bytes it writes, and strips whose
// segments do not fit them.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "engine/KZJFIFWriter.h"
#include "imaging/JPGStdTables.h"
#include "tests/unit/imaging/turbo_ref.h"

using namespace kz;

namespace {

struct Image {
  int width = 0, height = 0, comps = 0;
  std::vector<uint8_t> px;
};

Image Pattern(int width, int height, int comps, int seed) {
  Image im{width, height, comps, std::vector<uint8_t>(size_t(width) * height * comps)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < comps; ++c)
        im.px[(size_t(y) * width + x) * comps + c] = uint8_t(128 + 100 * sin((x + 3 * seed) / 40.0 + c) * cos((y + seed) / 30.0));
  return im;
}

// Baseline JPEG by libjpeg-turbo; sampling 0x11 or 0x22 for colour.
std::vector<uint8_t> Encode(const Image &im, int quality, int lumaSampling) {
  jpeg_compress_struct c;
  turboref::TurboErr err;
  c.err = turboref::turboErrorSetup(err);
  unsigned char *out = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    free(out);
    return {};
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(im.width);
  c.image_height = JDIMENSION(im.height);
  c.input_components = im.comps;
  c.in_color_space = im.comps == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (im.comps == 3) {
    c.comp_info[0].h_samp_factor = lumaSampling >> 4;
    c.comp_info[0].v_samp_factor = lumaSampling & 15;
  }
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t *>(&im.px[size_t(c.next_scanline) * im.width * im.comps]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> v(out, out + size);
  free(out);
  return v;
}

// Decodes with libjpeg-turbo; false on an error or any warning.
bool Decode(const uint8_t *p, size_t n, Image *im) {
  jpeg_decompress_struct d;
  turboref::TurboErr err;
  d.err = turboref::turboErrorSetup(err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, p, static_cast<unsigned long>(n));
  jpeg_read_header(&d, TRUE);
  jpeg_start_decompress(&d);
  im->width = int(d.output_width);
  im->height = int(d.output_height);
  im->comps = d.output_components;
  im->px.assign(size_t(im->width) * im->height * im->comps, 0);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &im->px[size_t(d.output_scanline) * im->width * im->comps];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return err.warnings == 0;
}

double Psnr(const Image &a, const Image &b) {
  if (a.px.size() != b.px.size() || a.px.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.px.size(); ++i) se += double(a.px[i] - b.px[i]) * (a.px[i] - b.px[i]);
  return se == 0 ? 99 : 10 * log10(255.0 * 255.0 * double(a.px.size()) / se);
}

size_t Find(const std::vector<uint8_t> &s, std::initializer_list<uint8_t> pat, size_t from = 0) {
  std::vector<uint8_t> p(pat);
  for (size_t i = from; i + p.size() <= s.size(); ++i)
    if (memcmp(&s[i], p.data(), p.size()) == 0) return i;
  return std::string::npos;
}

// The entropy-coded data of a baseline stream: behind the scan header, up to the EOI.
std::vector<uint8_t> EntropyData(const std::vector<uint8_t> &jpg) {
  const size_t sos = Find(jpg, {0xFF, 0xDA});
  const size_t start = sos + 2 + ((jpg[sos + 2] << 8) | jpg[sos + 3]);
  return std::vector<uint8_t>(jpg.begin() + long(start), jpg.end() - 2);
}

std::vector<uint8_t> Stream(const _JFIF &j) { return std::vector<uint8_t>(j.pJFIF, j.pJFIF + j.nJFIFSize); }

}  // namespace

// Three strips that are JPEG streams of their own (colour 4:4:4, 1700 wide,
// 64 lines each) with the interval to be computed: one stream, strips
// separated by RST0 and RST1, DRI 213 x 8, height patched to 192.
TEST(JfifWriter, MarkedStripsJoinWithRestartMarkers) {
  _JFIF j{};
  j.nDRI = -1;
  j.nResolutionX = j.nResolutionY = 200;
  Image page{1700, 192, 3, {}};
  for (int s = 0; s < 3; ++s) {
    const Image strip = Pattern(1700, 64, 3, s * 64);
    page.px.insert(page.px.end(), strip.px.begin(), strip.px.end());
    const std::vector<uint8_t> jpg = Encode(strip, 95, 0x11);
    ASSERT_FALSE(jpg.empty());
    ASSERT_EQ(KZJFIFWrite(&j, jpg.data(), int32_t(jpg.size()), 0), kJfifOk);
  }
  ASSERT_EQ(KZJFIFWrite(&j, nullptr, 0, 1), kJfifOk);
  EXPECT_EQ(j.nDRI, 1704);
  EXPECT_EQ(j.nHeight, 192);
  const std::vector<uint8_t> s = Stream(j);
  ASSERT_GT(s.size(), 100u);
  EXPECT_EQ(s[0], 0xFF);
  EXPECT_EQ(s[1], 0xD8);
  EXPECT_EQ(Find(s, {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 0, 1, 0, 200, 0, 200, 0, 0}), 2u);
  EXPECT_NE(Find(s, {0xFF, 0xDD, 0x00, 0x04, 0x06, 0xA8}), std::string::npos);
  const size_t rst0 = Find(s, {0xFF, 0xD0});
  ASSERT_NE(rst0, std::string::npos);
  EXPECT_NE(Find(s, {0xFF, 0xD1}, rst0), std::string::npos);
  EXPECT_EQ(Find(s, {0xFF, 0xD2}), std::string::npos);
  EXPECT_EQ(Find(s, {0xFF, 0xD9}), s.size() - 2);
  Image out;
  ASSERT_TRUE(Decode(s.data(), s.size(), &out));
  EXPECT_EQ(out.width, 1700);
  EXPECT_EQ(out.height, 192);
  EXPECT_GE(Psnr(out, page), 40.0);
  KZJFIFFree(&j);
  EXPECT_EQ(j.pJFIF, nullptr);
}

// Plain entropy data cut at arbitrary points, no restart interval: the
// writer's own header in front; the pixels equal libjpeg-turbo's decode of
// the same data under its own header (standard tables at quality 50).
struct PlainRow {
  int comps, lumaSampling, jfifSampling;
};

class JfifWriterPlain : public ::testing::TestWithParam<PlainRow> {};

TEST_P(JfifWriterPlain, CutDataMergesIntoOneSegment) {
  const PlainRow r = GetParam();
  const Image im = Pattern(333, 250, r.comps, 7);
  const std::vector<uint8_t> jpg = Encode(im, 50, r.lumaSampling);
  Image want;
  ASSERT_TRUE(Decode(jpg.data(), jpg.size(), &want));
  const std::vector<uint8_t> data = EntropyData(jpg);
  _JFIF j{};
  j.nBitPerPixel = 8 * r.comps;
  j.nWidth = 333;
  j.nHeight = 250;
  j.nSampling = r.jfifSampling;
  uint8_t luma[64], chroma[64];
  memcpy(luma, pictova::kStdLumaQuant, 64);
  memcpy(chroma, pictova::kStdChromaQuant, 64);
  j.pLumaTable = luma;
  j.pChromaTable = chroma;
  const size_t cuts[] = {1, 2, 7, 1000, 3};
  size_t at = 0;
  for (size_t c : cuts) {
    const size_t n = std::min(c, data.size() - at);
    ASSERT_EQ(KZJFIFWrite(&j, data.data() + at, int32_t(n), 0), kJfifOk);
    at += n;
  }
  ASSERT_EQ(KZJFIFWrite(&j, data.data() + at, int32_t(data.size() - at), 1), kJfifOk);
  const std::vector<uint8_t> s = Stream(j);
  EXPECT_EQ(Find(s, {0xFF, 0xD9}), s.size() - 2);
  EXPECT_EQ(Find(s, {0xFF, 0xDD}), std::string::npos);
  Image out;
  ASSERT_TRUE(Decode(s.data(), s.size(), &out));
  EXPECT_EQ(out.width, 333);
  EXPECT_EQ(out.height, 250);
  EXPECT_EQ(out.px, want.px);
  KZJFIFFree(&j);
}

INSTANTIATE_TEST_SUITE_P(Rows, JfifWriterPlain,
                         ::testing::Values(PlainRow{1, 0x11, 0}, PlainRow{3, 0x11, 0}, PlainRow{3, 0x22, 3},
                                           PlainRow{3, 0x21, 1}));

TEST(JfifWriter, CompletingNothingIsRefused) {
  _JFIF j{};
  j.nBitPerPixel = 8;
  EXPECT_EQ(KZJFIFWrite(&j, nullptr, 0, 1), kJfifNoRoom);
  EXPECT_EQ(KZJFIFWrite(nullptr, nullptr, 0, 0), kJfifBadArgument);
  EXPECT_EQ(KZJFIFWrite(&j, nullptr, 0, -1), kJfifBadArgument);
  j.nDRI = 65536;
  const uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(KZJFIFWrite(&j, b, 4, 0), kJfifDriRange);
  KZJFIFFree(&j);
}

// A bi-level page: the 20-byte image header, then the data, no EOI.
TEST(JfifWriter, BiLevelPageGetsJbigHeader) {
  _JFIF j{};
  j.nBitPerPixel = 1;
  j.nWidth = 1728;
  j.nHeight = 70000 - 4465;  // 65535
  const uint8_t data[] = {0x12, 0x34, 0xFF, 0x02, 0x55};
  ASSERT_EQ(KZJFIFWrite(&j, data, sizeof data, 1), kJfifOk);
  const uint8_t want[] = {0, 0, 1, 0, 0, 0, 0x06, 0xC0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 128, 16, 0, 0, 0x40,
                          0x12, 0x34, 0xFF, 0x02, 0x55};
  EXPECT_EQ(Stream(j), std::vector<uint8_t>(want, want + sizeof want));
  KZJFIFFree(&j);
  j.nBitPerPixel = 1;
  j.nDRI = -1;
  EXPECT_EQ(KZJFIFWrite(&j, data, sizeof data, 1), kJfifBiLevelDri);
  KZJFIFFree(&j);
}

TEST(JfifWriter, RestartInterval) {
  struct Row {
    int32_t sampling, bpp, width, strip, rc, dri;
  };
  const Row rows[] = {{3, 24, 1700, 24, kJfifBadArgument, 0}, {0, 24, 1700, 64, kJfifOk, 1704},
                      {3, 24, 1700, 64, kJfifOk, 107 * 4},     {1, 24, 17, 8, kJfifOk, 2},
                      {2, 24, 17, 16, kJfifOk, 3},             {0, 8, 9, 8, kJfifOk, 2},
                      {0, 1, 9, 8, kJfifBiLevelDri, 0},        {0, 16, 9, 8, kJfifBadArgument, 0},
                      {0, 8, 65535, 80, kJfifDriRange, 8192 * 10}};
  for (const Row &r : rows) {
    int32_t dri = -7;
    EXPECT_EQ(KZJFIFGetDRI(r.sampling, r.bpp, r.width, r.strip, &dri), r.rc) << r.sampling << " " << r.strip;
    EXPECT_EQ(dri, r.dri) << r.sampling << " " << r.strip;
  }
  EXPECT_EQ(KZJFIFGetDRI(0, 8, 8, 8, nullptr), kJfifBadArgument);
}

TEST(JfifWriter, QuantTables) {
  uint8_t luma[64], chroma[64];
  memset(luma, 0xAA, 64);
  memset(chroma, 0xAA, 64);
  EXPECT_EQ(KZJFIFGetQuantTb(2, 2, 0, 2480, 3508, luma, chroma), kJfifBadArgument);
  EXPECT_EQ(KZJFIFGetQuantTb(2, 3, 4, 2480, 3508, luma, chroma), kJfifBadArgument);
  EXPECT_EQ(KZJFIFGetQuantTb(2, 3, 0, 2480, 3508, nullptr, chroma), kJfifBadArgument);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(luma[i], 0xAA);
  // A small page at the coarsest size: h = 1215000 / 40000 * 8 / 6 = 40.5, m = 39.
  ASSERT_EQ(KZJFIFGetQuantTb(8, 1, 0, 100, 100, luma, chroma), kJfifOk);
  EXPECT_EQ(luma[0], 4);                                   // (39 + 16) / 40.5 = 1, at least 4
  EXPECT_EQ(chroma[63], 4);                                // (39 + 99) / 40.5 = 3, at least 4
  // A large page at the finest size: h clamps at 1, the standard tables under the caps.
  ASSERT_EQ(KZJFIFGetQuantTb(1, 3, 3, 20000, 20000, luma, chroma), kJfifOk);
  EXPECT_EQ(luma[0], 16);
  EXPECT_EQ(luma[63], 99 > 128 ? 128 : 99);
  EXPECT_EQ(luma[7], 61);
  EXPECT_EQ(luma[56], 72);
  EXPECT_EQ(chroma[63], 99);
  char v[8];
  EXPECT_EQ(KZJFIFGetVersion(8, v), 6);
  EXPECT_STREQ(v, "1.48.0");
  EXPECT_EQ(KZJFIFGetVersion(0, v), 0);
}

// Strips from the device whose segment lengths run past their end, or that
// are shorter than the writer's search windows.
TEST(JfifWriter, StripsWhoseSegmentsDoNotFit) {
  const std::vector<uint8_t> good = Encode(Pattern(64, 16, 3, 1), 80, 0x11);
  struct Row {
    const char *name;
    std::vector<uint8_t> strip;
    int rc;
  };
  std::vector<uint8_t> longSeg = good;
  longSeg[4] = 0x7F;  // APP0 length far past the strip
  std::vector<uint8_t> cut(good.begin(), good.begin() + 30);
  const Row rows[] = {
      {"segment past end", longSeg, kJfifBadArgument},
      {"cut in the tables", cut, kJfifBadArgument},
      {"markers only", {0xFF, 0xD8, 0xFF}, kJfifBadArgument},
      {"length below two", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x01, 0x00}, kJfifBadArgument},
      {"no scan header", {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x02, 0xFF, 0xD9}, kJfifBadArgument},
      {"short plain data", {0xFF, 0xD8}, kJfifOk},
      {"one byte", {0x00}, kJfifOk},
  };
  for (const Row &r : rows) {
    _JFIF j{};
    j.nDRI = -1;
    EXPECT_EQ(KZJFIFWrite(&j, r.strip.data(), int32_t(r.strip.size()), 0), r.rc) << r.name;
    KZJFIFFree(&j);
  }
  // A later strip that does not fit is refused too; the first stays.
  _JFIF j{};
  ASSERT_EQ(KZJFIFWrite(&j, good.data(), int32_t(good.size()), 0), kJfifOk);
  const int32_t size = j.nJFIFSize;
  EXPECT_EQ(KZJFIFWrite(&j, longSeg.data(), int32_t(longSeg.size()), 0), kJfifBadArgument);
  EXPECT_EQ(KZJFIFWrite(&j, cut.data(), int32_t(cut.size()), 0), kJfifBadArgument);
  EXPECT_EQ(j.nJFIFSize, size);
  ASSERT_EQ(KZJFIFWrite(&j, nullptr, 0, 1), kJfifOk);
  Image out;
  const std::vector<uint8_t> s = Stream(j);
  EXPECT_TRUE(Decode(s.data(), s.size(), &out));
  EXPECT_EQ(out.height, 16);
  KZJFIFFree(&j);
}

// A stream in the caller's memory: completed at the buffer's start; a strip
// that would need the memory to grow is refused.
TEST(JfifWriter, CallerSuppliedMemory) {
  const Image im = Pattern(48, 32, 1, 2);
  const std::vector<uint8_t> jpg = Encode(im, 90, 0x11);
  std::vector<uint8_t> mem(4096);
  _JFIF j{};
  j.pJFIF = mem.data();
  j.nJFIFMemSize = int32_t(mem.size());
  ASSERT_EQ(KZJFIFWrite(&j, jpg.data(), int32_t(jpg.size()), 1), kJfifOk);
  EXPECT_EQ(j.pJFIF, mem.data());
  Image out;
  ASSERT_TRUE(Decode(mem.data(), size_t(j.nJFIFSize), &out));
  EXPECT_GE(Psnr(out, im), 35.0);
  _JFIF k{};
  k.pJFIF = mem.data();
  k.nJFIFMemSize = 1100;
  EXPECT_EQ(KZJFIFWrite(&k, jpg.data(), int32_t(jpg.size()), 0), kJfifNoRoom);
}
