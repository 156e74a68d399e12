// The SET WINDOW descriptor and the base stage lists.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "CHelvane.h"
#include "ClassicModelSupport.h"

namespace {

using namespace classic;
using classictest::Colour300;

// A one-element array whose first field is zero. It serves the descriptor rows and the halftone
// row that must end up with kind 0x0F.
const Device_Features kNone[] = {0};

// Reads four big-endian bytes, so 00 00 00 78 gives 120. The cast on the first byte matters:
// without it the byte is promoted to int, and shifting a value of 0x80 or more by 24 runs into the
// sign bit.
uint32_t BE32(const uint8_t *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t BE16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

// A row edits the common Colour300 parameters, or leaves them as they are, and then inspects
// chosen descriptor bytes. Offsets count from the start of the descriptor, not of the block
// WindowData builds around it.
TEST(ClassicWindowDescriptor, EdgeRows) {
  struct Row {
    const char *name;
    std::function<void(tagScanParameter &)> change;
    std::function<void(const uint8_t *)> check;
  } rows[] = {
      {"Left 30 is 120 in 1/1200 inch", [](tagScanParameter &p) { p.Left = 30; },
       [](const uint8_t *w) { EXPECT_EQ(BE32(w + 6), 120u); }},
      {"Left 30 with bit 6 is 15", [](tagScanParameter &p) { p.Left = 30, p.ExtScanParam = 0x40; },
       [](const uint8_t *w) { EXPECT_EQ(BE32(w + 6), 15u); }},
      {"duplex doubles the lines", [](tagScanParameter &p) { p.ScanMethod = 4, p.LineNum = 3000; },
       [](const uint8_t *w) {
         // 3000 lines become 6000, which fits the low word, so the byte holding the next higher
         // part stays 0.
         EXPECT_EQ(BE16(w + 47), 6000);
         EXPECT_EQ(w[60], 0);
       }},
      {"duplex unlimited keeps the lines", [](tagScanParameter &p) { p.ScanMethod = 4, p.LineNum = p.HiWordLineNum = 0xFFFF; },
       [](const uint8_t *w) {
         // All ones in both words stands for no limit and must not be doubled: 0xFFFFFFFF times
         // two would wrap to 0xFFFFFFFE and leave 0xFFFE here.
         EXPECT_EQ(BE16(w + 47), 0xFFFF);
         EXPECT_EQ(w[60], 0xFF);
       }},
      {"duplex 5 pages is 3", [](tagScanParameter &p) { p.ScanMethod = 4, p.byPagesThisJob = 5; },
       [](const uint8_t *w) { EXPECT_EQ(w[62], 3); }},
      {"grey filter 2 on the flatbed", [](tagScanParameter &p) { p.ScanMode = 2, p.BitPerPixel = 8, p.ColorFilter = 2, p.ScanMethod = 0; },
       [](const uint8_t *w) { EXPECT_EQ(w[42], 0x50); }},
      {"grey filter 2 on the feeder", [](tagScanParameter &p) { p.ScanMode = 2, p.BitPerPixel = 8, p.ColorFilter = 2; },
       [](const uint8_t *w) { EXPECT_EQ(w[42], 0xD0); }},
      {"JPEG mode 8 with bit 0", [](tagScanParameter &p) { p.ScanMode = 8, p.ExtScanParam = 1, p.CompressionArgument = 77; },
       [](const uint8_t *w) {
         // Bit 0 turns the compression byte from 2, as in the next row, into 3. The caller's 77
         // goes to byte 65, while byte 33 holds 2.
         EXPECT_EQ(w[32], 3);
         EXPECT_EQ(w[33], 2);
         EXPECT_EQ(w[65], 77);
       }},
      {"JPEG mode 8 without bit 0", [](tagScanParameter &p) { p.ScanMode = 8, p.CompressionArgument = 77; },
       [](const uint8_t *w) { EXPECT_EQ(w[32], 2); }},
      {"fixed bytes", [](tagScanParameter &) {},
       [](const uint8_t *w) {
         // The change function is empty, so these values must come out for the plain Colour300
         // set.
         EXPECT_EQ(w[22], 128);
         EXPECT_EQ(w[29], 3);
         EXPECT_EQ(w[40], 0xFF);
         EXPECT_EQ(w[41], 0x1D);
         EXPECT_EQ(w[43], 0xFF);
         EXPECT_EQ(BE16(w + 51), 100);
         EXPECT_EQ(w[49], 0x10);
       }},
      {"batch continuous feeder", [](tagScanParameter &p) { p.ExtScanParam = 0x2400, p.EnableBatchScan = 1; },
       [](const uint8_t *w) { EXPECT_EQ(w[57], 0x80 | 0x40 | 0x04); }},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    classictest::OpenInquiry();
    CScanner model(kNone);
    // Declared after the model, so it is destroyed first, while the model it was given still
    // exists.
    classictest::Selected selected(&model);
    tagScanParameter p = Colour300();
    r.change(p);
    KZ_WindowDescription w;
    // The fill exposes bytes the builder leaves unwritten: an expected 0, such as byte 60 in the
    // duplex row, cannot then pass by chance.
    memset(&w, 0xEE, sizeof w);
    CScanner::GetWindowDescriptor(&w, &p);
    r.check(w.bytes);
    uint8_t data[kWindowDataLength];
    WindowData(w, data);
    // The data block is an eight-byte header followed by the descriptor. The header's last two
    // bytes hold the descriptor's length, 0x0047 = 71, the same count compared on the next line.
    EXPECT_EQ(BE16(data + 6), 0x0047);
    EXPECT_EQ(memcmp(data + 8, w.bytes, 71), 0);
  }
}

// Mode and bit depth choose the format bytes together: mode 2 at 16 bits differs from mode 2 at 8
// bits in depth and line length, but not in composition.
TEST(ClassicWindowDescriptor, OneRowPerMode) {
  struct Row {
    uint8_t mode, bits;
    uint8_t composition, depth, compression, argument;
    // Not simply pixels times BitPerPixel: 1 bit gives 2400 / 8 = 300 and 48 bits give 2400 * 6 =
    // 14400, but mode 6 with 12 bits still expects three bytes per pixel, 7200.
    uint32_t bytesPerLine;  // 2400 pixels
  } rows[] = {
      {0, 1, 0, 1, 0, 0, 300},    {1, 1, 1, 1, 0, 0, 300},     {2, 8, 2, 8, 0, 0, 2400},   {2, 16, 2, 16, 0, 0, 4800},
      {3, 24, 0, 24, 0, 0, 7200}, {4, 24, 5, 8, 0, 0, 7200},   {4, 48, 5, 16, 0, 0, 14400}, {6, 12, 5, 8, 1, 0, 7200},
      {7, 24, 5, 8, 2, 1, 7200},  {10, 24, 5, 8, 2, 4, 7200},  {11, 8, 2, 8, 2, 4, 2400},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << int(r.mode) << " bits " << int(r.bits));
    classictest::OpenInquiry();
    tagScanParameter p = Colour300();
    p.ScanMode = r.mode, p.BitPerPixel = r.bits;
    KZ_WindowDescription w;
    CScanner::GetWindowDescriptor(&w, &p);
    EXPECT_EQ(w.bytes[25], r.composition);
    EXPECT_EQ(w.bytes[26], r.depth);
    EXPECT_EQ(w.bytes[32], r.compression);
    EXPECT_EQ(w.bytes[33], r.argument);
    // The line length is split: bytes 45 and 46 carry the low 16 bits and byte 59 carries bits 16
    // to 23. The largest row, 14400, fits the low word, so byte 59 has to be 0 throughout.
    EXPECT_EQ(uint32_t(BE16(w.bytes + 45)) | uint32_t(w.bytes[59]) << 16, r.bytesPerLine);
  }
}

// Sets the device record directly to see the stage choice alone.
struct Lists : CScanner {
  // The using-declarations below let the row functions, which are not members, set the fields the
  // stage choice reads.
  explicit Lists(const Device_Features *f) : CScanner(f) {}
  using CScanner::dwCutLeft;
  using CScanner::dwCutRight;
  using CScanner::dwNewLineNum;
  using CScanner::NewScanParameter;
  using CScanner::SaveScanParameter;
  using CScanner::blScaleImage;
  // Returns the stage kinds of one list in processing order. The count starts at 0, so an empty
  // list gives an empty vector.
  std::vector<uint32_t> Kinds(uint32_t index) {
    uint32_t n = 0;
    CImageProcess_InitializeParameter *l = nullptr;
    GetImageProcessVariable(index, &n, &l);
    std::vector<uint32_t> k;
    for (uint32_t i = 0; i < n; ++i) k.push_back(l[i].dwImageProcessType);
    return k;
  }
  // Views the parameter block of one stage in place. The block is reached through an untyped
  // pointer, so T must be the block type of the kind at that position, and the position must lie
  // inside the list.
  template <class T>
  const T &Record(uint32_t index, uint32_t position) {
    uint32_t n = 0;
    CImageProcess_InitializeParameter *l = nullptr;
    GetImageProcessVariable(index, &n, &l);
    return *static_cast<const T *>(l[position].pParameter);
  }
};

// NewScanParameter describes the image the device delivers and SaveScanParameter the image asked
// for; the lists hold the stages that turn the first into the second. Expected kinds are in
// running order.
TEST(ClassicStageLists, Rows) {
  static const Device_Features f20[] = {20, 0}, f31[] = {31, 0}, f44[] = {44, 0};
  using K = std::vector<uint32_t>;
  struct Row {
    const char *name;
    const Device_Features *features;
    // Runs after both parameter sets are equal and before the lists are built. The second argument
    // is InquiryData, which the packed colour row edits.
    std::function<void(Lists &, uint8_t *)> setup;
    // The page list is expected at indexes 0 and 1, the background list at index 2.
    K page, background;
    // May be null, for rows where the kinds alone say enough.
    std::function<void(Lists &)> check;
  } rows[] = {
      {"colour as asked", f20, [](Lists &, uint8_t *) {}, K{}, K{0x1A}, nullptr},
      {"packed colour", f20, [](Lists &, uint8_t *q) { q[94] = 0x40; }, K{0x12}, K{}, nullptr},
      {"halftone pattern 3 from grey", f31,
       [](Lists &m, uint8_t *) {
         // The device delivers 8-bit grey and 1-bit halftone is wanted. Pattern numbers start at 1
         // and table indexes at 0, so pattern 3 must select table 2.
         m.SaveScanParameter.ScanMode = 1, m.SaveScanParameter.BitPerPixel = 1, m.SaveScanParameter.HTPatternNo = 3;
         m.NewScanParameter.ScanMode = 2, m.NewScanParameter.BitPerPixel = 8;
       },
       K{0x0E}, K{0x14, 0x0E},
       [](Lists &m) { EXPECT_EQ(+m.Record<kz::CImageProcess_Parameter_G8ToHalftone>(0, 0).bTableIndex, 2); }},
      {"halftone pattern beyond the device's", kNone,
       [](Lists &m, uint8_t *) {
         // Pattern 7 is not available with the kNone record, so kind 0x0F replaces the table
         // halftone 0x0E in both lists.
         m.SaveScanParameter.ScanMode = 1, m.SaveScanParameter.BitPerPixel = 1, m.SaveScanParameter.HTPatternNo = 7;
         m.NewScanParameter.ScanMode = 2, m.NewScanParameter.BitPerPixel = 8;
       },
       K{0x0F}, K{0x14, 0x0F}, nullptr},
      {"line art from grey", f20,
       [](Lists &m, uint8_t *) {
         m.SaveScanParameter.ScanMode = 0, m.SaveScanParameter.BitPerPixel = 1;
         m.NewScanParameter.ScanMode = 2, m.NewScanParameter.BitPerPixel = 8;
       },
       K{0x0D}, K{0x0D},
       [](Lists &m) { EXPECT_EQ(+m.Record<kz::CImageProcess_Parameter_G8ToLineart>(0, 0).bThreshold, 128); }},
      {"YCC device image to grey", f20,
       [](Lists &m, uint8_t *) {
         // Grey cannot be taken from YCC directly: stage 0x10 first makes 24-bit colour, and 0x06
         // then reduces that to grey. Swapping them would feed each stage the wrong format.
         m.SaveScanParameter.ScanMode = 2, m.SaveScanParameter.BitPerPixel = 8;
         m.NewScanParameter.ScanMode = 6, m.NewScanParameter.BitPerPixel = 12;
       },
       K{0x10, 0x06}, K{0x10, 0x06},
       [](Lists &m) {
         // The unary plus passes a copy of the value, so no reference is bound to the field inside
         // the block. It also widens byte fields to int, which makes a failure print a number and
         // not a character.
         EXPECT_EQ(+m.Record<kz::CImageProcess_Parameter_YCCToC24>(0, 0).Pixel, 2400u);
         EXPECT_EQ(+m.Record<kz::CImageProcess_Parameter_ColorToGray>(0, 1).CofficientG, 0.71516);
       }},
      {"colour to 16-bit grey", f20,
       [](Lists &m, uint8_t *) { m.SaveScanParameter.ScanMode = 2, m.SaveScanParameter.BitPerPixel = 16; }, K{0x05},
       K{0x05}, nullptr},
      {"software gamma, grey filter 2", f44,
       [](Lists &m, uint8_t *) {
         // Filter 2 selects the third gamma table, and a one-byte grey image needs a single table,
         // so the marker 99 must turn up in table 0 of the block.
         m.SaveScanParameter.ScanMode = 2, m.SaveScanParameter.BitPerPixel = 8;
         m.NewScanParameter.ScanMode = 2, m.NewScanParameter.BitPerPixel = 8, m.NewScanParameter.ColorFilter = 2;
         bGammaTable[2][10] = 99;
       },
       K{0x1C}, K{0x14},
       [](Lists &m) {
         const auto &g = m.Record<kz::CImageProcess_Parameter_SWGamma>(0, 0);
         EXPECT_EQ(+g.dwBytesPerPixel, 1u);
         EXPECT_EQ(+g.bGammaTable[0][10], 99);
       }},
      {"1-bit cut in bytes", f20,
       [](Lists &m, uint8_t *) {
         // At one bit per pixel the cut stage counts bytes: 2400 pixels become 300, a left cut of
         // 16 becomes 2 and a right cut of 8 becomes 1.
         m.SaveScanParameter.ScanMode = 0, m.SaveScanParameter.BitPerPixel = 1;
         m.NewScanParameter = m.SaveScanParameter;
         m.dwCutLeft = 16, m.dwCutRight = 8;
       },
       K{0x16}, K{},
       [](Lists &m) {
         const auto &c = m.Record<kz::CImageProcess_Parameter_CutImage>(0, 0);
         EXPECT_EQ(+c.Pixel, 300u);
         EXPECT_EQ(+c.dwCutLeft, 2u);
         EXPECT_EQ(+c.dwCutRight, 1u);
       }},
      {"scaled from 75 dpi, unlimited length", f20,
       [](Lists &m, uint8_t *) {
         // 75 dpi is reduced to 50 dpi. With the line count unlimited there is no final height to
         // scale to, so the vertical step must be given as the rate 50 / 75.
         m.SaveScanParameter.XRes = m.SaveScanParameter.YRes = 50;
         m.NewScanParameter.XRes = m.NewScanParameter.YRes = 75;
         m.blScaleImage = 1, m.dwNewLineNum = 0xFFFFFFFF;
       },
       K{0x13}, K{0x1A},
       [](Lists &m) {
         const auto &s = m.Record<CImageProcess_Parameter_Scale>(0, 0);
         EXPECT_EQ(+s.blYByRate, 1);
         EXPECT_EQ(+s.dwYRateFraction[0], 50u);
         EXPECT_EQ(+s.dwYRateFraction[1], 75u);
         EXPECT_EQ(+s.blColor, 1);
       }},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    classictest::OpenInquiry();
    Lists m(r.features);
    classictest::Selected selected(&m);
    // Both sets start out the same, so a row names just its differences. With no difference, as in
    // the first row, the page list stays empty.
    m.SaveScanParameter = m.NewScanParameter = Colour300();
    r.setup(m, InquiryData);
    // The lists are built from the fields, so the setup has to be complete before these two calls.
    m.InitializeImageVariables();
    m.InitializeBackgroundVariables();
    EXPECT_EQ(m.Kinds(0), r.page);
    EXPECT_EQ(m.Kinds(1), r.page);
    EXPECT_EQ(m.Kinds(2), r.background);
    // List 4 has to stay empty whatever the row asks for.
    EXPECT_EQ(m.Kinds(4), K{});
    if (r.check) r.check(m);
  }
}

}  // namespace
