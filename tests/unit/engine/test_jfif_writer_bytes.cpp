// JFIF stream writer, byte for byte: small fixed strips and the stream the
// writer makes of them, built here from the formats themselves (marker
// segments, the zigzag order, the standard Huffman tables as libjpeg-turbo
// holds them), including the restart cases (an interval computed from the
// strip geometry, an interval given, restart markers between strips) and
// the refusals.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>

#include <algorithm>
#include <vector>

#include "engine/KZJFIFWriter.h"

using namespace kz;

namespace {

using Bytes = std::vector<uint8_t>;

// The zigzag sequence: entry i is the natural-order index of the i-th
// coefficient.
const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                         41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                         30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

void Add(Bytes &b, std::initializer_list<int> v) {
  for (int x : v) b.push_back(uint8_t(x));
}
void Add16(Bytes &b, unsigned v) { Add(b, {int(v >> 8), int(v & 0xFF)}); }

// One DHT segment of a libjpeg-turbo standard table.
void AddDht(Bytes &b, int tableClass, int id, const JHUFF_TBL *t) {
  int n = 0;
  for (int i = 1; i <= 16; ++i) n += t->bits[i];
  Add(b, {0xFF, 0xC4});
  Add16(b, unsigned(2 + 1 + 16 + n));
  Add(b, {tableClass << 4 | id});
  for (int i = 1; i <= 16; ++i) Add(b, {t->bits[i]});
  for (int i = 0; i < n; ++i) Add(b, {t->huffval[i]});
}

// The standard Huffman segments: luminance DC and AC, then (colour)
// chrominance DC and AC.
Bytes StandardDht(bool colour) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  c.in_color_space = JCS_RGB;
  c.input_components = 3;
  jpeg_set_defaults(&c);
  Bytes b;
  AddDht(b, 0, 0, c.dc_huff_tbl_ptrs[0]);
  AddDht(b, 1, 0, c.ac_huff_tbl_ptrs[0]);
  if (colour) {
    AddDht(b, 0, 1, c.dc_huff_tbl_ptrs[1]);
    AddDht(b, 1, 1, c.ac_huff_tbl_ptrs[1]);
  }
  jpeg_destroy_compress(&c);
  return b;
}

void AddDqt(Bytes &b, int id, const uint8_t *natural) {
  Add(b, {0xFF, 0xDB, 0x00, 0x43, id});
  for (int i = 0; i < 64; ++i) Add(b, {natural[kZigzag[i]]});
}

void AddApp0(Bytes &b, unsigned xRes, unsigned yRes) {
  Add(b, {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 0, 1});
  Add16(b, xRes);
  Add16(b, yRes);
  Add(b, {0, 0});
}

Bytes Stream(const _JFIF &j) { return Bytes(j.pJFIF, j.pJFIF + j.nJFIFSize); }

// The stream without its identification comment (FF FE, 68, then the
// writer's own 66-byte text), which must follow the APP segment.
Bytes WithoutComment(const Bytes &s, size_t appEnd) {
  EXPECT_GE(s.size(), appEnd + 70);
  if (s.size() < appEnd + 70) return s;
  EXPECT_EQ(s[appEnd], 0xFF);
  EXPECT_EQ(s[appEnd + 1], 0xFE);
  EXPECT_EQ(s[appEnd + 2], 0x00);
  EXPECT_EQ(s[appEnd + 3], 0x44);
  Bytes out(s.begin(), s.begin() + long(appEnd));
  out.insert(out.end(), s.begin() + long(appEnd + 70), s.end());
  return out;
}

struct Tables {
  uint8_t luma[64], chroma[64];
  Tables() {
    for (int i = 0; i < 64; ++i) {
      luma[i] = uint8_t(i + 1);
      chroma[i] = uint8_t(200 - i);
    }
  }
};

}  // namespace

// A grey strip of plain entropy data: SOI, APP0, comment, DQT 0 in zigzag
// order, the one-component frame header, the luminance Huffman tables, the
// scan header, the data and an EOI.
TEST(JfifWriterBytes, GreyPlainStrip) {
  Tables t;
  _JFIF j{};
  j.nBitPerPixel = 8;
  j.nWidth = 16;
  j.nHeight = 8;
  j.nResolutionX = 300;
  j.nResolutionY = 200;
  j.pLumaTable = t.luma;
  const uint8_t data[] = {0x12, 0x34, 0x56};
  ASSERT_EQ(KZJFIFWrite(&j, data, sizeof data, 0), kJfifOk);
  ASSERT_EQ(KZJFIFWrite(&j, nullptr, 0, 1), kJfifOk);
  Bytes want = {0xFF, 0xD8};
  AddApp0(want, 300, 200);
  AddDqt(want, 0, t.luma);
  Add(want, {0xFF, 0xC0, 0x00, 0x0B, 8, 0, 8, 0, 16, 1, 1, 0x11, 0});
  const Bytes dht = StandardDht(false);
  want.insert(want.end(), dht.begin(), dht.end());
  Add(want, {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 0x3F, 0});
  Add(want, {0x12, 0x34, 0x56, 0xFF, 0xD9});
  EXPECT_EQ(WithoutComment(Stream(j), 20), want);
  KZJFIFFree(&j);
}

// Colour strips of plain data with the interval left to the writer (DRI
// -1): the interval is the MCUs of one strip, 213 x 8 = 1704 for 1700
// pixels and 64-line strips at 4:4:4, and the strips are separated by RST0
// and RST1; Adobe APP14 in place of APP0 when asked.
TEST(JfifWriterBytes, ColourStripsWithComputedInterval) {
  Tables t;
  _JFIF j{};
  j.nBitPerPixel = 24;
  j.nWidth = 1700;
  j.nHeight = 192;
  j.nHeightStrip = 64;
  j.nSampling = 0;
  j.nDRI = -1;
  j.nResolutionX = j.nResolutionY = 300;
  j.nEncoderColorTransform = 1;
  j.pLumaTable = t.luma;
  j.pChromaTable = t.chroma;
  const uint8_t a[] = {0xA1, 0xA2}, b[] = {0xB1}, c[] = {0xC1, 0xC2, 0xC3};
  ASSERT_EQ(KZJFIFWrite(&j, a, sizeof a, 0), kJfifOk);
  ASSERT_EQ(KZJFIFWrite(&j, b, sizeof b, 0), kJfifOk);
  ASSERT_EQ(KZJFIFWrite(&j, c, sizeof c, 0), kJfifOk);
  ASSERT_EQ(KZJFIFWrite(&j, nullptr, 0, 1), kJfifOk);
  Bytes want = {0xFF, 0xD8};
  Add(want, {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0, 0, 0, 0, 0, 0, 0});
  AddDqt(want, 0, t.luma);
  AddDqt(want, 1, t.chroma);
  Add(want, {0xFF, 0xC0, 0x00, 0x11, 8, 0, 192, 0x06, 0xA4, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1});
  const Bytes dht = StandardDht(true);
  want.insert(want.end(), dht.begin(), dht.end());
  Add(want, {0xFF, 0xDD, 0x00, 0x04, 0x06, 0xA8});
  Add(want, {0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 0x3F, 0});
  Add(want, {0xA1, 0xA2, 0xFF, 0xD0, 0xB1, 0xFF, 0xD1, 0xC1, 0xC2, 0xC3, 0xFF, 0xD9});
  EXPECT_EQ(WithoutComment(Stream(j), 18), want);
  KZJFIFFree(&j);
}

// An interval given by the caller is written as it is.
TEST(JfifWriterBytes, GivenIntervalWrittenAsItIs) {
  Tables t;
  _JFIF j{};
  j.nBitPerPixel = 8;
  j.nWidth = 64;
  j.nHeight = 16;
  j.nDRI = 3;
  j.pLumaTable = t.luma;
  const uint8_t a[] = {0x01}, b[] = {0x02};
  ASSERT_EQ(KZJFIFWrite(&j, a, 1, 0), kJfifOk);
  ASSERT_EQ(KZJFIFWrite(&j, b, 1, 0), kJfifOk);
  ASSERT_EQ(KZJFIFWrite(&j, nullptr, 0, 1), kJfifOk);
  const Bytes s = Stream(j);
  const Bytes tail = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x03, 0xFF, 0xDA};
  EXPECT_NE(std::search(s.begin(), s.end(), tail.begin(), tail.end()), s.end());
  const Bytes data = {0x01, 0xFF, 0xD0, 0x02, 0xFF, 0xD9};
  ASSERT_GE(s.size(), data.size());
  EXPECT_EQ(Bytes(s.end() - long(data.size()), s.end()), data);
  KZJFIFFree(&j);
}

// The refusals: each leaves nothing behind that KZJFIFFree does not take.
TEST(JfifWriterBytes, Refusals) {
  Tables t;
  const uint8_t d[] = {0x11, 0x22};
  struct Row {
    const char *name;
    int32_t bits, width, height, dri;
    bool luma;
    int strips;  // strips appended before completing
    int want;
  };
  const Row rows[] = {
      {"complete_with_nothing_appended", 8, 16, 8, 0, true, 0, kJfifNoRoom},
      {"missing_luminance_table", 8, 16, 8, 0, false, 1, kJfifBadArgument},
      {"width_above_65535", 8, 65536, 8, 0, true, 1, kJfifBadArgument},
      {"height_above_65535", 8, 16, 65536, 0, true, 1, kJfifBadArgument},
      {"unsupported_bits_per_pixel", 16, 16, 8, 0, true, 1, kJfifBadArgument},
      {"interval_above_65535", 8, 16, 8, 65535 + 1, true, 1, kJfifDriRange},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    _JFIF j{};
    j.nBitPerPixel = r.bits;
    j.nWidth = r.width;
    j.nHeight = r.height;
    j.nDRI = r.dri;
    j.pLumaTable = r.luma ? t.luma : nullptr;
    int ret = kJfifOk;
    for (int i = 0; i < r.strips && ret == kJfifOk; ++i) ret = KZJFIFWrite(&j, d, sizeof d, 0);
    if (ret == kJfifOk) ret = KZJFIFWrite(&j, nullptr, 0, 1);
    EXPECT_EQ(ret, r.want);
    KZJFIFFree(&j);
    EXPECT_EQ(j.pJFIF, nullptr);
  }
}

// Marker strips whose segment lengths do not fit the strip are refused
// before anything of them is copied; a later strip goes on the stream as
// data.
TEST(JfifWriterBytes, BadSegmentLengths) {
  struct Row {
    const char *name;
    Bytes strip;
  };
  const Row rows[] = {
      {"length_past_the_strip", {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00, 1, 2, 3, 0xFF, 0xD9}},
      {"length_zero", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x00, 0xFF, 0xDA, 0x00, 0x02, 0x11, 0xFF, 0xD9}},
      {"frame_header_cut", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 8, 0, 16}},
      {"scan_header_past_the_strip", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x0C, 1, 1}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    _JFIF j{};
    j.nBitPerPixel = 8;
    EXPECT_EQ(KZJFIFWrite(&j, r.strip.data(), int32_t(r.strip.size()), 0), kJfifBadArgument);
    KZJFIFFree(&j);
  }
}
