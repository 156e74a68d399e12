// The crop front and engines from the inside: how JPEG strips are joined
// (DRI, restart markers and their wrap, SOF height, new nodes for other
// tables), the tail-strip height, strip hand-out in every channel order,
// the engines' fill colour in the orders the exports cannot ask for,
// content position detection and the pass-through substitutes.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "Interface.h"
#include "JPGCommon.h"
#include "JPGMemory.h"
#include "JPGPVJpegCrop.h"
#include "Public.h"
#include "own_codec_util.h"

using namespace pictova;
using owntest::Bytes;

namespace {

class CropFront : public ::testing::Test {
 protected:
  void SetUp() override { InitializeLib(nullptr); }
  void TearDown() override {
    jpgPVReset(nullptr, 1);
    TerminateLib();
  }
};

Bytes GrayStrip(int w, int h, int seed) { return owntest::makeImage(w, h, 8, uint32_t(seed)); }

// Own-codec JPEG of a gray image.
Bytes OwnJpeg(const Bytes &pix, int w, int h, long quality = 80) {
  return owntest::ownEncode(pix, w, h, 8, 0, 0, quality);
}

int64_t AddJpeg(uint8_t *id, const Bytes &jpg, int64_t *status) {
  return jpgPVSetInput(id, 0, 1, 0, 1, 1, 0x1A, jpg.data(), jpg.size(), 8, 0, 0, 0, 0, 300, 300, status);
}

// Equal JPEG strips join into one node: DRI = MCUs per strip, RST0..RST7
// then RST0 again between strips, SOF height = the node's lines, and the
// stream decodes as the strips one after the other.
TEST_F(CropFront, JpegStripsJoinWithRestartMarkersThatWrap) {
  const int w = 64, h = 16, strips = 10;
  uint8_t id = 0;
  ASSERT_EQ(jpgPVAssignedImageId(&id, nullptr), 0);
  Bytes expected;
  for (int i = 0; i < strips; ++i) {
    const Bytes pix = GrayStrip(w, h, i + 1);
    const Bytes jpg = OwnJpeg(pix, w, h);
    ASSERT_FALSE(jpg.empty());
    int64_t status = 1;
    ASSERT_EQ(AddJpeg(&id, jpg, &status), 0) << i;
    const owntest::TurboDecoded d = owntest::turboDecode(jpg, false);
    expected.insert(expected.end(), d.pixels.begin(), d.pixels.end());
  }
  const JPGCrop *c = jpgPVSlot(id);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->nImageStripNum, 1);
  EXPECT_EQ(c->nImageHeight, strips * h);
  const JPGCropImage *n = c->pFirst;
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->nStripCount, strips);
  const Bytes node(n->pMemory, n->pMemory + n->nImageSize);
  // DRI value: 8 x 2 blocks per strip.
  const size_t dri = owntest::findMarker(node, 0xDD);
  ASSERT_NE(dri, std::string::npos);
  EXPECT_EQ(node[dri + 4] << 8 | node[dri + 5], (w / 8) * (h / 8));
  // SOF height.
  const size_t sof = owntest::findMarker(node, 0xC0);
  EXPECT_EQ(node[sof + 5] << 8 | node[sof + 6], strips * h);
  // Restart markers in order, wrapping after RST7.
  std::vector<int> rst;
  for (size_t i = owntest::findMarker(node, 0xDA); i + 1 < node.size(); ++i)
    if (node[i] == 0xFF && node[i + 1] >= 0xD0 && node[i + 1] <= 0xD7) rst.push_back(node[i + 1] - 0xD0);
  const std::vector<int> want = {0, 1, 2, 3, 4, 5, 6, 7, 0};
  EXPECT_EQ(rst, want);
  const owntest::TurboDecoded joined = owntest::turboDecode(node, false);
  ASSERT_TRUE(joined.ok);
  EXPECT_EQ(joined.warnings, 0);
  EXPECT_EQ(joined.pixels, expected);
}

// Node choice: a strip with other tables (another quality or codec), a
// taller strip, or one past the node's line limit starts a new node; a
// shorter strip closes its node.
TEST_F(CropFront, NodeChoice) {
  const int w = 64;
  struct Row {
    const char *name;
    std::vector<std::pair<int, long>> strips;  // height, own quality (0: libjpeg-turbo)
    int nodes;
  };
  const Row rows[] = {
      {"equal strips", {{16, 80}, {16, 80}, {16, 80}}, 1},
      {"other quantisation tables", {{16, 80}, {16, 60}}, 2},
      {"another codec's strip", {{16, 80}, {16, 0}}, 2},
      {"a taller strip", {{16, 80}, {32, 80}}, 2},
      {"a shorter strip closes the node", {{32, 80}, {16, 80}, {16, 80}}, 2},
      {"not whole MCU rows closes the node", {{12, 80}, {12, 80}}, 2},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    uint8_t id = 0;
    ASSERT_EQ(jpgPVAssignedImageId(&id, nullptr), 0);
    int seed = 1;
    for (auto [h, q] : r.strips) {
      const Bytes pix = GrayStrip(w, h, seed++);
      owntest::TurboEncodeOptions o;
      o.components = 1;
      o.h0 = o.v0 = 1;
      const Bytes jpg = q ? OwnJpeg(pix, w, h, q) : owntest::turboEncode(pix, w, h, o);
      int64_t status = 0;
      ASSERT_EQ(AddJpeg(&id, jpg, &status), 0);
    }
    EXPECT_EQ(jpgPVSlot(id)->nImageStripNum, r.nodes);
    jpgPVReset(&id, 0);
  }
}

// The DRI would not fit 16 bits: the strip is stored without one, in a
// node of its own that nothing joins.
TEST_F(CropFront, StripOfMoreMCUsThanAnIntervalHoldsStandsAlone) {
  const int w = 4096, h = 136;  // 512 x 17 = 8704 blocks per strip ... twice over 65535 below
  (void)h;
  const int tall = 1032;        // 512 x 129 = 66048 blocks
  const Bytes pix = GrayStrip(w, tall, 3);
  const Bytes jpg = OwnJpeg(pix, w, tall);
  uint8_t id = 0;
  ASSERT_EQ(jpgPVAssignedImageId(&id, nullptr), 0);
  int64_t status = 0;
  ASSERT_EQ(AddJpeg(&id, jpg, &status), 0);
  ASSERT_EQ(AddJpeg(&id, jpg, &status), 0);
  const JPGCrop *c = jpgPVSlot(id);
  EXPECT_EQ(c->nImageStripNum, 2);
  const Bytes node(c->pFirst->pMemory, c->pFirst->pMemory + c->pFirst->nImageSize);
  EXPECT_EQ(owntest::findMarker(node, 0xDD), std::string::npos);
  const owntest::TurboDecoded d = owntest::turboDecode(node, false);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.warnings, 0);
}

// A strip with restart intervals of its own keeps all of them, the last
// one included: the node decodes as the strip does.
TEST_F(CropFront, StripWithItsOwnRestartsKeepsItsLastInterval) {
  const int w = 80, h = 48;
  const Bytes pix = GrayStrip(w, h, 9);
  owntest::TurboEncodeOptions o;
  o.components = 1;
  o.h0 = o.v0 = 1;
  o.restartInterval = 7;  // 60 MCUs: the last interval holds 4
  const Bytes jpg = owntest::turboEncode(pix, w, h, o);
  uint8_t id = 0;
  ASSERT_EQ(jpgPVAssignedImageId(&id, nullptr), 0);
  int64_t status = 0;
  ASSERT_EQ(AddJpeg(&id, jpg, &status), 0);
  const JPGCropImage *n = jpgPVSlot(id)->pFirst;
  EXPECT_EQ(n->nIsClosed, 1);
  const Bytes node(n->pMemory, n->pMemory + n->nImageSize);
  const owntest::TurboDecoded a = owntest::turboDecode(node, false), b = owntest::turboDecode(jpg, false);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.warnings, 0);
  EXPECT_EQ(a.pixels, b.pixels);
}

// Raw to raw in place, 4-byte pixels to 3: converted forwards, every pixel
// read before it is overwritten.
TEST_F(CropFront, InPlaceFourToThreeBytesRunsForwards) {
  const int w = 33, h = 5;
  Bytes buf(size_t(w) * h * 4);
  for (size_t i = 0; i < size_t(w) * h; ++i)
    for (int c = 0; c < 4; ++c) buf[i * 4 + c] = c == 3 ? 0xEE : uint8_t(i * 3 + c);
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = PVSCANMODE_RGBX;
  ni.InImage.BitsPerPixel = 32;
  ni.InImage.Pixel = w;
  ni.InImage.Line = h;
  ni.InImage.BytesPerLine = w * 4;
  ni.OutImage.OutMode = PVSCANMODE_RGB;
  uint8_t *out = buf.data();
  uint64_t size = 0;
  int64_t status = 1;
  ASSERT_EQ(jpgPVJpegCrop(1, 0, 0, buf.data(), 0, nullptr, 0, 0, &out, &size, &ni, nullptr, &status), 0);
  ASSERT_EQ(out, buf.data());
  for (size_t i = 0; i < size_t(w) * h * 3; ++i) ASSERT_EQ(buf[i], uint8_t((i / 3) * 3 + i % 3)) << i;
}

// Tail strips are whole MCU rows and hold at most 65535 blocks.
TEST(CropTail, TailStripHeightIsWholeMCURows) {
  for (int w : {1, 7, 8, 1700, 2400, 2480, 2550, 4960, 5100, 65535})
    for (int bits : {8, 24})
      for (int s = 0; s < 4; ++s) {
        const uint8_t q = uint8_t(0x0A | s << 4);
        const int32_t h = jpgPVTailStripHeight(w, bits, q);
        SCOPED_TRACE(testing::Message() << "width " << w << ", bits " << bits << ", sampling " << s);
        const int mcu = bits == 24 && s >= 2 ? 16 : 8;
        EXPECT_EQ(h % mcu, 0);
        EXPECT_GT(h, 0);
        EXPECT_LE(int64_t((w + 7) / 8) * (h / 8), 65535);
        EXPECT_LE(h, 65408);
      }
}

// A damaged or odd JPEG strip is refused with a clear status, the slot
// released.
TEST_F(CropFront, StripAnatomyRefusals) {
  const Bytes good = OwnJpeg(GrayStrip(64, 16, 1), 64, 16);
  struct Row {
    const char *name;
    Bytes data;
    int64_t msg;
  };
  Bytes longLength = good;
  const size_t dqt = owntest::findMarker(longLength, 0xDB);
  longLength[dqt + 2] = 0xFF;  // the table runs past the strip
  Bytes noScan(good.begin(), good.begin() + long(owntest::findMarker(good, 0xDA)));
  noScan.resize(400, 0);
  Bytes notJpeg(400, 0x11);
  const Row rows[] = {
      {"a length past the end", longLength, PVMSG_DAMAGED},
      {"no scan", noScan, PVMSG_DAMAGED},
      {"not a JPEG", notJpeg, PVMSG_DAMAGED},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    uint8_t id = 0;
    ASSERT_EQ(jpgPVAssignedImageId(&id, nullptr), 0);
    int64_t status = 0;
    EXPECT_EQ(AddJpeg(&id, r.data, &status), r.msg);
    EXPECT_EQ(id, 0);
  }
  EXPECT_EQ(jpgPVSlotsInUse(), 0);
}

// Raw pages: stored raw below 32 inches, coded on the fly from there on.
TEST_F(CropFront, LongRawPageTurnsToJpeg) {
  const int w = 200, strip = 1000;
  const Bytes pix = GrayStrip(w, strip, 5);
  uint8_t id = 0;
  ASSERT_EQ(jpgPVAssignedImageId(&id, nullptr), 0);
  for (int i = 0; i < 10; ++i) {
    int64_t status = 0;
    ASSERT_EQ(jpgPVSetInput(&id, 0, 0, 0, 0, 0, 0, pix.data(), 0, 8, 0, w, strip, w, 300, 300, &status), 0);
    EXPECT_EQ(jpgPVSlot(id)->nIsJpeg, i < 9 ? 0 : 1) << i;
  }
  int64_t status = 0;
  ASSERT_EQ(jpgPVFinishInput(&id, 0, 0, 0, &status), 0);
  EXPECT_EQ(jpgPVSlot(id)->nImageHeight, 10 * strip);
}

// Strip hand-out honours the stored channel order: RGBX and XRGB strips
// come out as R, G, B.
TEST_F(CropFront, StripHandOutHonoursTheStoredOrder) {
  const int w = 16, h = 8;
  for (long seq : {long(kSeqRGBX), long(kSeqXRGB)}) {
    SCOPED_TRACE(seq);
    Bytes pix(size_t(w) * h * 4);
    int pos[4];
    jpgGetRGBChannelSequence(4, seq, pos);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      pix[i * 4 + pos[0]] = uint8_t(i), pix[i * 4 + pos[1]] = uint8_t(i + 1), pix[i * 4 + pos[2]] = uint8_t(i + 2);
      pix[i * 4 + pos[3]] = 0xEE;
    }
    NIDATA ni;
    memset(&ni, 0, sizeof ni);
    uint8_t &id = ni.PVJPGImageId;
    ASSERT_EQ(jpgPVAssignedImageId(&id, nullptr), 0);
    int64_t status = 0;
    ASSERT_EQ(jpgPVSetInput(&id, 0, 0, 0, 0, 0, 0, pix.data(), 0, 32, seq, w, h, w * 4, 300, 300, &status), 0);
    ASSERT_EQ(jpgPVSetInput(&id, 0, 0, 0, 0, 0, 0, pix.data(), 0, 32, seq, w, h, w * 4, 300, 300, &status), 0);
    jpgPVSlot(id)->pFirst->nIsClosed = 1;
    ni.OutImage.OutMode = PVSCANMODE_RGB;
    uint8_t *out = nullptr;
    uint64_t size = 0;
    int64_t lines = 0;
    ASSERT_EQ(jpgPVJpegCropStrip(1, 0, nullptr, 0, 0, &out, &size, &lines, &ni, nullptr, &status), 0);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      ASSERT_EQ(out[i * 3], uint8_t(i));
      ASSERT_EQ(out[i * 3 + 1], uint8_t(i + 1));
      ASSERT_EQ(out[i * 3 + 2], uint8_t(i + 2));
    }
    FreeMemoryPublic(out);
    jpgPVReset(&id, 0);
  }
}

// The engines write the fill colour in every output order, the pad byte 0.
TEST(CropEngine, FillColourInEveryOrder) {
  const Bytes pix(4 * 4 * 3, 0x80);
  const int64_t pad[3] = {11, 22, 33};
  struct Row {
    long seq;
    int bpp;
    uint8_t fill[4];
  };
  const Row rows[] = {{kSeqRGB, 3, {11, 22, 33, 0}},  {kSeqRGBX, 4, {11, 22, 33, 0}}, {kSeqBGR, 3, {33, 22, 11, 0}},
                      {kSeqBGRX, 4, {33, 22, 11, 0}}, {kSeqXRGB, 4, {0, 11, 22, 33}}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.seq);
    uint8_t *out = nullptr;
    uint64_t size = 0;
    int64_t W = 8, H = 6, bpl = 8 * r.bpp, status = 0;
    ASSERT_EQ(JPGKZJpegCrop(1, 0, 1, 0, pix.data(), 0, 24, kSeqRGB, 4, 4, 12, 300, 300, 0, 0, &out, &size, r.seq, pad,
                            &W, &H, &bpl, &status),
              0);
    ASSERT_EQ(bpl, 8 * r.bpp);
    for (int i = 0; i < r.bpp; ++i) {
      EXPECT_EQ(out[i], r.fill[i]);                          // left fill
      EXPECT_EQ(out[5 * bpl + 4 * r.bpp + i], r.fill[i]);    // bottom fill
    }
    FreeMemoryPublic(out);
  }
}

// ---- content position detection -------------------------------------------------------

// A white page with a dark box: the column and line counts put the box
// within the detection window of its true edges.
TEST(ContentPosition, FindsTheContentBox) {
  const int w = 1200, h = 1500, res = 300;
  struct Box {
    int left, top, right, bottom;
  };
  const Box boxes[] = {{300, 400, 900, 1100}, {250, 200, 1000, 1400}};
  for (const Box &b : boxes) {
    Bytes page(size_t(w) * h, 230);
    for (int y = b.top; y < b.bottom; ++y)
      for (int x = b.left; x < b.right; ++x) page[size_t(y) * w + x] = uint8_t(((x / 6 + y / 9) % 3) ? 40 : 150);
    std::vector<int32_t> cols(w, 0), lines(h, 0), bg(w, 0);
    for (int y = 0; y < h; y += 128) {
      const int n = h - y < 128 ? (h - y + 15) / 16 * 16 : 128;
      ASSERT_EQ(jpgPositionHistogram(&page[size_t(y) * w], 8, 1, 0, w, h, w, res, res, y, n, 4, cols.data(),
                                     lines.data(), bg.data()),
                1);
    }
    long x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    ASSERT_EQ(jpgGetPosition(cols.data(), w, 4, 40, res, &x0, &x1), 1);
    ASSERT_EQ(jpgGetPosition(lines.data(), h, 4, 40, res, &y0, &y1), 1);
    // Tolerance: the window half-width k, and for the top edge also the
    // edge test's distance (lines above the box see it below them).
    EXPECT_NEAR(x0, b.left, 4);
    EXPECT_NEAR(x1, b.right, 4);
    EXPECT_GE(y0, b.top - 8);
    EXPECT_LE(y0, b.top);
    EXPECT_NEAR(y1, b.bottom, 4);
  }
}

TEST(ContentPosition, BackgroundLevelAndColumns) {
  // 300 dpi: 15 learning lines; columns 0..99 darker than the level 200.
  const int w = 2480, h = 64;
  Bytes page(size_t(w) * h, 200);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 100; ++x) page[size_t(y) * w + x] = 150;
  page[size_t(30) * w + 500] = 160;  // |200 - 160| >= 40: content
  page[size_t(63) * w + 600] = 170;  // 30: not content against the background
  std::vector<int32_t> cols(w, 0), lines(h, 0), bg(w, 0);
  ASSERT_EQ(jpgPositionHistogram(page.data(), 8, 1, 0, w, h, w, 300, 300, 0, h, 8, cols.data(), lines.data(),
                                 bg.data()),
            1);
  EXPECT_EQ(bg[0], -1);
  EXPECT_EQ(bg[99], -1);
  EXPECT_EQ(bg[100], 200);
  // Column 500: its own line counts, and the edge test counts the line
  // `distance` above it too.
  EXPECT_EQ(cols[500], 2);
  EXPECT_EQ(lines[30], 1);
  // Column 600 on the last line (no edge test there): not content against
  // the background; the line `distance` above sees it as an edge.
  EXPECT_EQ(cols[600], 1);
  EXPECT_EQ(lines[63], 0);
  EXPECT_EQ(lines[55], 1);
}

TEST(ContentPosition, Cases) {
  const int32_t five[5] = {0, 0, 5, 0, 0};
  long a = -1, b = -1;
  EXPECT_EQ(jpgGetPosition(five, 5, 1, 5, 1, &a, &b), 1);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 4);
  // Content too small: the whole range.
  std::vector<int32_t> c(1000, 0);
  for (int i = 100; i <= 140; ++i) c[i] = 10;
  EXPECT_EQ(jpgGetPosition(c.data(), 1000, 0, 5, 300, &a, &b), 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1000);
  // The window never reads outside the array.
  const int32_t edge[3] = {9, 0, 9};
  EXPECT_EQ(jpgGetPosition(edge, 3, 5, 18, 1, &a, &b), 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 3);
  // Refusals: -2, first 0 and last n.
  EXPECT_EQ(jpgGetPosition(nullptr, 5, 1, 5, 1, &a, &b), JPGMsg_BadArg);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 5);
  // A strip at or below height - distance counts nothing.
  std::vector<int32_t> cols(10, 0), lines(20, 0);
  const Bytes strip(10 * 16, 0);
  EXPECT_EQ(jpgPositionHistogram(strip.data(), 8, 1, 0, 10, 20, 10, 300, 300, 16, 16, 4, cols.data(), lines.data(),
                                 nullptr),
            1);
  EXPECT_EQ(jpgPositionHistogram(strip.data(), 16, 1, 0, 10, 20, 10, 300, 300, 0, 16, 4, cols.data(), lines.data(),
                                 nullptr),
            JPGMsg_BadArg);
}

// ---- pass-through substitutes ---------------------------------------------------------------

NIDATA Raw(int w, int h, int bits) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.BitsPerPixel = uint8_t(bits);
  ni.InImage.ScanMode = bits == 8 ? PVSCANMODE_GRAY : PVSCANMODE_RGB;
  ni.InImage.Pixel = uint32_t(w);
  ni.InImage.Line = uint32_t(h);
  ni.InImage.BytesPerLine = uint32_t(w * bits / 8);
  return ni;
}

TEST(Substitutes, FixedSizeCropCentresAndFills) {
  struct Row {
    int w, h, W, H;
  };
  for (const Row &r : {Row{100, 50, 80, 60}, Row{60, 50, 80, 40}}) {
    SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " to " << r.W << "x" << r.H);
    Bytes src(size_t(r.w) * r.h);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i % 251);
    NIDATA ni = Raw(r.w, r.h, 8);
    ni.AutoCrop = FIXEDSIZECROP;
    ni.OutImage.ImageWidth = r.W;
    ni.OutImage.ImageHeight = r.H;
    ni.OutImage.GrayPadValue = 255;
    uint8_t param[kCropInfoSize];
    memset(param, 0x33, sizeof param);
    uint8_t *out = nullptr;
    int64_t status = 1;
    ASSERT_EQ(INT_DeskewCrop(src.data(), &out, &ni, param, &status), 0);
    EXPECT_EQ(param[0], 0);
    EXPECT_EQ(param[kCropInfoSize - 1], 0);
    for (int y = 0; y < r.H; ++y)
      for (int x = 0; x < r.W; ++x) {
        const int dx = r.w < r.W ? (r.W - r.w) / 2 : 0, sx = r.w < r.W ? 0 : (r.w - r.W) / 2;
        const int srcX = x - dx + sx;
        const bool content = y < r.h && x >= dx && x < dx + (r.w < r.W ? r.w : r.W);
        ASSERT_EQ(out[size_t(y) * r.W + x], content ? src[size_t(y) * r.w + srcX] : 255) << x << "," << y;
      }
    FreeMemoryPublic(out);
  }
  // Fixed size without a size: refused.
  NIDATA ni = Raw(10, 10, 8);
  ni.AutoCrop = FIXEDSIZECROP;
  int64_t status = 0;
  EXPECT_EQ(INT_DeskewCropCont(nullptr, nullptr, &ni, nullptr, &status), PVMSG_BAD_PARAMETER);
  EXPECT_EQ(status, PVSTATUS_BAD_VALUE);
  EXPECT_EQ(INT_DeskewCropCont(nullptr, nullptr, nullptr, nullptr, &status), PVMSG_BAD_PARAMETER);
}

TEST(Substitutes, EdgeCleanupCopiesPacked) {
  const int w = 5, h = 3;
  Bytes src(size_t(8) * h * 3, 0xAA);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * 3; ++i) src[size_t(y) * 24 + i] = uint8_t(y * 16 + i);
  NIDATA ni = Raw(w, h, 24);
  ni.InImage.BytesPerLine = 24;
  uint8_t *out = nullptr;
  int64_t status = 1;
  ASSERT_EQ(INT_EdgeCleanup(src.data(), &out, &ni, nullptr, &status), 0);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * 3; ++i) ASSERT_EQ(out[size_t(y) * w * 3 + i], uint8_t(y * 16 + i));
  EXPECT_EQ(int(ni.OutImage.ImageWidth), w);
  FreeMemoryPublic(out);
}

TEST(PublicStubs, SetPublicFuncRecordsAllFour) {
  auto f = []() {};
  PVPublicFunction p = f;
  EXPECT_EQ(jpgPVSetPublicFunc(p, p, p, p), 1);
  EXPECT_EQ(jpgPVSetPublicFunc(p, nullptr, p, p), 0);
}

}  // namespace
