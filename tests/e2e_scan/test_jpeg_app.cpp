// Scans in which the application asks for JPEG, end to end through the
// exported calls of the test library (testrows/libkzlld.so), whose table
// has rows for model classes that allow it: CTarkelon hands the device's
// JPEG through the stream writer (plan 0), CMirvane decodes it and codes it
// again with its software JPEG (plan 0x40 at a fixed page length). The
// delivered stream
// decodes with libjpeg-turbo, without a warning, to the requested size and
// near the scanned page; a stream larger than the block comes in pieces.
#include <gtest/gtest.h>
#include <stdio.h>

#include <jpeglib.h>

#include <chrono>
#include <cmath>
#include <csetjmp>

#include "FrontEnds.h"
#include "TestCodes.h"

namespace {

using namespace e2e;
using namespace kzt;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kTarkelonProduct = 0x00AC;
constexpr uint16_t kMirvaneProduct = 0x00AD;
constexpr uint16_t kWideLinesProduct = 0x00AE;  // device lines wider than its coder's
constexpr uint32_t kJpegColor444 = 0x05000004;
constexpr uint32_t kJpegGray = 0x06000002;

struct Decoded {
  bool ok = false;
  uint32_t width = 0, height = 0, components = 0;
  long warnings = 0;
  std::vector<uint8_t> pixels;
};

struct ErrorJump {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void OnError(j_common_ptr c) { longjmp(reinterpret_cast<ErrorJump *>(c->err)->jump, 1); }
void OnMessage(j_common_ptr, int) {}

Decoded Decode(const std::vector<uint8_t> &jpeg) {
  Decoded d;
  if (jpeg.empty()) return d;
  jpeg_decompress_struct c;
  ErrorJump err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnError;
  err.mgr.emit_message = OnMessage;
  jpeg_create_decompress(&c);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return Decoded{};
  }
  jpeg_mem_src(&c, jpeg.data(), jpeg.size());
  jpeg_read_header(&c, TRUE);
  jpeg_start_decompress(&c);
  d.width = c.output_width;
  d.height = c.output_height;
  d.components = uint32_t(c.output_components);
  d.pixels.resize(size_t(d.width) * d.height * d.components);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = d.pixels.data() + size_t(c.output_scanline) * d.width * d.components;
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  d.warnings = err.mgr.num_warnings;
  jpeg_destroy_decompress(&c);
  d.ok = true;
  return d;
}

double Psnr(const Decoded &d, uint32_t lines, uint32_t side = 0) {
  const uint32_t bpl = d.width * d.components;
  double se = 0;
  for (uint32_t l = 0; l < lines; ++l)
    for (uint32_t x = 0; x < bpl; ++x) {
      const double e = double(d.pixels[size_t(l) * bpl + x]) - sim::SmoothPageByte(side, l, x, d.components);
      se += e * e;
    }
  const double mse = se / (double(bpl) * lines);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

sim::Profile AppJpegProfile(uint16_t product, uint32_t sheets, uint32_t lines, uint32_t channels) {
  sim::Profile p = ScanProfile(sheets, lines);
  p.productId = product;
  p.smoothChannels = channels;
  p.records[0x8B] = sim::DeviceQuantBlock();
  return p;
}

SCANPARAMETER_UNION JpegParameter(uint32_t mode, uint32_t pixels, uint32_t lines, bool fixedLength,
                                  uint32_t jobPages) {
  ScanRequest req;
  req.mode = mode == kJpegGray ? Mode::Gray : Mode::Color;
  req.method = 1;
  req.pixels = pixels;
  req.lines = lines;
  req.fixedLength = fixedLength;
  req.jobPages = jobPages;
  SCANPARAMETER_UNION p = Parameter(req);
  p.ScanMode = mode;
  return p;
}

// The test rows' devices: the reference vendor, the row's product
// (ScanFixture::OpenProduct).
template <class Row>
class AppJpegTable : public ScanTable<Row> {};

struct AppJpegCase {
  const char *name;
  uint16_t product;
  uint32_t mode;
  bool fixedLength;
  uint32_t block;  // 0: the whole page
  double minPsnr;
};

class AppJpegPages : public AppJpegTable<AppJpegCase> {};

// Two feeder pages: each comes as one JFIF stream (in pieces of the block
// size where it is larger) whose last callback carries the page's lines,
// pixels and end of page; the stream decodes to the page.
TEST_P(AppJpegPages, StreamDecodesToThePage) {
  const AppJpegCase c = row();
  const uint32_t pixels = 320, lines = 200;
  const uint32_t channels = c.mode == kJpegGray ? 1 : 3;
  Add(AppJpegProfile(c.product, 2, lines, channels));
  uint32_t h = OpenProduct(c.product);
  SCANPARAMETER_UNION p = JpegParameter(c.mode, pixels, lines, c.fixedLength, 2);
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  Recorder rec;
  for (uint32_t sheet = 0; sheet < 2; ++sheet) {
    PageRun r = RunPage(h, rec, c.block);
    ASSERT_EQ(r.start, 0);
    EXPECT_EQ(r.stop, 0);
    ASSERT_TRUE(r.page.ended);
    ASSERT_FALSE(r.page.blocks.empty());
    const Block &last = r.page.blocks.back();
    EXPECT_EQ(last.lines, int64_t(lines)) << "sheet " << sheet;
    EXPECT_EQ(last.pixels, int64_t(pixels)) << "sheet " << sheet;
    for (size_t i = 0; i + 1 < r.page.blocks.size(); ++i) {
      const Block &b = r.page.blocks[i];
      EXPECT_EQ(b.lines, -1) << "piece " << i;
      EXPECT_EQ(b.pixels, -1) << "piece " << i;
      EXPECT_TRUE(b.codes.empty()) << "piece " << i;
      if (c.block) {
        EXPECT_EQ(b.size, c.block) << "piece " << i;
      }
    }
    if (c.block) {
      EXPECT_LE(last.size, c.block);
    }
    const Decoded d = Decode(r.page.bytes);
    ASSERT_TRUE(d.ok) << "sheet " << sheet << ", " << r.page.bytes.size() << " bytes";
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.width, pixels);
    EXPECT_EQ(d.height, lines);
    EXPECT_EQ(d.components, channels);
    EXPECT_GE(Psnr(d, lines), c.minPsnr) << "sheet " << sheet;
  }
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

const AppJpegCase kAppJpegRows[] = {
    {"passthrough_color_whole_page", kTarkelonProduct, kJpegColor444, true, 0, 40.0},
    {"passthrough_gray_whole_page", kTarkelonProduct, kJpegGray, true, 0, 40.0},
    {"passthrough_variable_length", kTarkelonProduct, kJpegColor444, false, 0, 40.0},
    {"passthrough_blocks_smaller_than_the_header", kTarkelonProduct, kJpegColor444, true, 300, 40.0},
    {"reencoded_color_whole_page", kMirvaneProduct, kJpegColor444, true, 0, 30.0},
    {"reencoded_gray_whole_page", kMirvaneProduct, kJpegGray, true, 0, 30.0},
    {"reencoded_blocks_of_4096", kMirvaneProduct, kJpegColor444, true, 4096, 30.0},
};
E2E_TABLE(AppJpegPages, AppJpegCase, kAppJpegRows, NameField<AppJpegCase>);

// JPEG around the software stages (plan 0x21): a 150 dpi request that the
// model scans at 300 dpi and scales; the stream has the application's size.
struct StagesCase {
  const char *name;
  uint16_t product;
  uint32_t mode;
};

class AppJpegStages : public AppJpegTable<StagesCase> {};

TEST_P(AppJpegStages, ScaledStreamHasTheApplicationGeometry) {
  const StagesCase c = row();
  const uint32_t channels = c.mode == kJpegGray ? 1 : 3;
  Add(AppJpegProfile(c.product, 1, 200, channels));
  uint32_t h = OpenProduct(c.product);
  SCANPARAMETER_UNION p = JpegParameter(c.mode, 160, 100, true, 1);
  p.XRes = p.YRes = 150;
  p.Width = 320;
  p.Length = 200;
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  Recorder rec;
  PageRun r = RunPage(h, rec, 0);
  ASSERT_EQ(r.start, 0);
  EXPECT_EQ(r.stop, 0);
  EXPECT_TRUE(r.page.ended);
  const Decoded d = Decode(r.page.bytes);
  ASSERT_TRUE(d.ok) << r.page.bytes.size() << " bytes";
  EXPECT_EQ(d.warnings, 0);
  EXPECT_EQ(d.width, 160u);
  EXPECT_EQ(d.height, 100u);
  EXPECT_EQ(d.components, channels);
  ASSERT_FALSE(r.page.blocks.empty());
  EXPECT_EQ(r.page.blocks.back().lines, 100);
  EXPECT_EQ(r.page.blocks.back().pixels, 160);
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

const StagesCase kStagesRows[] = {
    {"scaled_color", kTarkelonProduct, kJpegColor444},
    {"scaled_gray", kTarkelonProduct, kJpegGray},
};
E2E_TABLE(AppJpegStages, StagesCase, kStagesRows, NameField<StagesCase>);

struct PieceCase {
  const char *name;
  uint16_t product;
};

class AppJpegPieces : public AppJpegTable<PieceCase> {};

// A stream of 3.5 blocks comes in four callbacks: three pieces with lines
// and pixels -1 and an empty status list, then the rest with the page's
// counts and list. The page's stream size is learnt from a first page of
// the same (unchanging) pattern delivered whole.
TEST_P(AppJpegPieces, ThreeAndAHalfBlocksInFourCallbacks) {
  const PieceCase c = row();
  const uint32_t pixels = 320, lines = 200;
  Add(AppJpegProfile(c.product, 2, lines, 3));
  uint32_t h = OpenProduct(c.product);
  SCANPARAMETER_UNION p = JpegParameter(kJpegColor444, pixels, lines, true, 2);
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  Recorder rec;
  PageRun whole = RunPage(h, rec, 0);
  ASSERT_EQ(whole.start, 0);
  ASSERT_EQ(whole.page.blocks.size(), 1u);
  const size_t stream = whole.page.bytes.size();
  const uint32_t block = uint32_t(stream * 2 / 7);
  ASSERT_GT(block, 0u);
  ASSERT_GT(stream, size_t(block) * 3);
  ASSERT_LE(stream, size_t(block) * 4);
  PageRun r = RunPage(h, rec, block);
  ASSERT_EQ(r.start, 0);
  EXPECT_EQ(r.stop, 0);
  ASSERT_EQ(r.page.blocks.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.page.blocks[i].size, block);
    EXPECT_EQ(r.page.blocks[i].lines, -1);
    EXPECT_EQ(r.page.blocks[i].pixels, -1);
    EXPECT_TRUE(r.page.blocks[i].codes.empty());
  }
  EXPECT_EQ(r.page.blocks[3].size, stream - 3 * size_t(block));
  EXPECT_EQ(r.page.blocks[3].lines, int64_t(lines));
  EXPECT_EQ(r.page.blocks[3].pixels, int64_t(pixels));
  EXPECT_EQ(r.page.blocks[3].codes, std::vector<int64_t>{-2022});
  EXPECT_EQ(r.page.bytes, whole.page.bytes);
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

const PieceCase kPieceRows[] = {
    {"passthrough", kTarkelonProduct},
    {"reencoded", kMirvaneProduct},
};
E2E_TABLE(AppJpegPieces, PieceCase, kPieceRows, NameField<PieceCase>);

// Duplex JPEG for the application, the sides as packet streams of their
// own (mode 7): passed through (plan 0x04), decoded and coded again (0x44),
// or around the software stages of a 150 dpi request (0x25); each side's
// stream decodes to the page.
struct DuplexCase {
  const char *name;
  uint16_t product;
  bool scaled;
  double minPsnr;
};

class AppJpegDuplex : public AppJpegTable<DuplexCase> {};

TEST_P(AppJpegDuplex, BothSidesAsStreams) {
  const DuplexCase c = row();
  const uint32_t pixels = c.scaled ? 160 : 320, lines = c.scaled ? 100 : 200;
  sim::Profile prof = AppJpegProfile(c.product, 2, 200, 3);
  prof.duplex = sim::DuplexTransfer::Alternating;
  prof.duplexMode = 7;
  Add(prof);
  uint32_t h = OpenProduct(c.product);
  SCANPARAMETER_UNION p = JpegParameter(kJpegColor444, pixels, lines, true, 2);
  p.ScanMethod = 4;
  if (c.scaled) {
    p.XRes = p.YRes = 150;
    p.Width = 320;
    p.Length = 200;
  }
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  Recorder rec;
  for (uint32_t sheet = 0; sheet < 2; ++sheet)
    for (uint32_t side = 0; side < 2; ++side) {
      PageRun r = RunPage(h, rec, 0);
      ASSERT_EQ(r.start, 0) << "sheet " << sheet << " side " << side;
      EXPECT_EQ(r.stop, 0) << "sheet " << sheet << " side " << side;
      ASSERT_TRUE(r.page.ended) << "sheet " << sheet << " side " << side;
      const Decoded d = Decode(r.page.bytes);
      ASSERT_TRUE(d.ok) << "sheet " << sheet << " side " << side;
      EXPECT_EQ(d.warnings, 0);
      EXPECT_EQ(d.width, pixels);
      EXPECT_EQ(d.height, lines);
      if (!c.scaled) {
        EXPECT_GE(Psnr(d, lines, side), c.minPsnr) << "sheet " << sheet << " side " << side;
      }
    }
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

const DuplexCase kDuplexRows[] = {
    {"passthrough", kTarkelonProduct, false, 40.0},
    {"reencoded", kMirvaneProduct, false, 30.0},
    {"scaled", kTarkelonProduct, true, 0},
};
E2E_TABLE(AppJpegDuplex, DuplexCase, kDuplexRows, NameField<DuplexCase>);

// JBIG and CCITT pages: the device's coded bytes reach the application as
// they came, in one callback for a whole page or in blocks, lines and
// pixels -1 until the last block, which carries the page's counts; the
// JBIG image header's height is the page information's.
// The device's JBIG and CCITT line art, and a page the application asks
// in one of those modes.
sim::Profile CodedProfile(sim::Profile p) {
  p.inquiry[52] |= 0x20;         // JBIG line art
  p.inquiry[51] |= 0x02 | 0x10;  // CCITT group 3 and 4 line art
  return p;
}

SCANPARAMETER_UNION CodedParameter(uint32_t mode, uint16_t method, uint32_t pixels, uint32_t lines, uint32_t jobPages) {
  ScanRequest req;
  req.mode = Mode::LineArt;
  req.method = method;
  req.pixels = pixels;
  req.lines = lines;
  req.jobPages = jobPages;
  SCANPARAMETER_UNION p = Parameter(req);
  p.ScanMode = mode;
  return p;
}

// A side's coded bytes as the application gets them: a JBIG image header
// carries the page's height.
std::vector<uint8_t> DeliveredCodedPage(uint8_t windowKind, uint32_t sheet, uint32_t side, uint32_t pixels,
                                        uint32_t lines) {
  std::vector<uint8_t> want = sim::CodedPage(windowKind, sheet, side, pixels, lines);
  if (windowKind <= 6 && want.size() >= 12) {
    want[8] = want[9] = 0;
    want[10] = uint8_t(lines >> 8);
    want[11] = uint8_t(lines);
  }
  return want;
}

struct CodedCase {
  const char *name;
  uint32_t mode;
  uint8_t windowKind;  // what the window asks of the device (fixed length)
  uint32_t block;
};

class CodedPages : public AppJpegTable<CodedCase> {};

TEST_P(CodedPages, DeviceBytesAsTheyCame) {
  const CodedCase c = row();
  const uint32_t pixels = 640, lines = 120;
  Add(CodedProfile(AppJpegProfile(kTarkelonProduct, 2, lines, 0)));
  uint32_t h = OpenProduct(kTarkelonProduct);
  SCANPARAMETER_UNION p = CodedParameter(c.mode, 1, pixels, lines, 2);
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  Recorder rec;
  for (uint32_t sheet = 0; sheet < 2; ++sheet) {
    PageRun r = RunPage(h, rec, c.block);
    ASSERT_EQ(r.start, 0);
    EXPECT_EQ(r.stop, 0);
    ASSERT_TRUE(r.page.ended);
    const std::vector<uint8_t> want = DeliveredCodedPage(c.windowKind, sheet, 0, pixels, lines);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(r.page.bytes, want) << "sheet " << sheet;
    ASSERT_FALSE(r.page.blocks.empty());
    for (size_t i = 0; i + 1 < r.page.blocks.size(); ++i) {
      EXPECT_EQ(r.page.blocks[i].lines, -1) << "block " << i;
      EXPECT_EQ(r.page.blocks[i].pixels, -1) << "block " << i;
    }
    EXPECT_EQ(r.page.blocks.back().lines, int64_t(lines));
    EXPECT_EQ(r.page.blocks.back().pixels, int64_t(pixels));
  }
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

const CodedCase kCodedRows[] = {
    {"jbig_whole_page", 0x07000000, 6, 0},
    {"jbig_blocks_of_256", 0x07000000, 6, 256},
    {"ccitt_group_3_whole_page", 0x0B000000, 8, 0},
    {"ccitt_group_4_blocks_of_100", 0x0D000000, 10, 100},
};
E2E_TABLE(CodedPages, CodedCase, kCodedRows, NameField<CodedCase>);

// Duplex JBIG and CCITT: each side is a packet stream of its own (modes 6
// and 7) or a device page of its own (4); the device's bytes of each side
// arrive as they came.
struct CodedDuplexCase {
  const char *name;
  uint32_t mode;
  uint8_t windowKind;
  uint8_t duplexMode;
};

class CodedDuplexPages : public AppJpegTable<CodedDuplexCase> {};

TEST_P(CodedDuplexPages, EachSideAsItCame) {
  const CodedDuplexCase c = row();
  const uint32_t pixels = 640, lines = 120;
  Add(CodedProfile(DuplexModeProfile(AppJpegProfile(kTarkelonProduct, 2, lines, 0), c.duplexMode, 8)));
  uint32_t h = OpenProduct(kTarkelonProduct);
  SCANPARAMETER_UNION p = CodedParameter(c.mode, 4, pixels, lines, 4);
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  Recorder rec;
  for (uint32_t sheet = 0; sheet < 2; ++sheet)
    for (uint32_t side = 0; side < 2; ++side) {
      PageRun r = RunPage(h, rec, 0);
      ASSERT_EQ(r.start, 0) << "sheet " << sheet << " side " << side;
      EXPECT_EQ(r.stop, 0);
      ASSERT_TRUE(r.page.ended) << "sheet " << sheet << " side " << side;
      EXPECT_EQ(r.page.bytes, DeliveredCodedPage(c.windowKind, sheet, side, pixels, lines)) << "sheet " << sheet << " side " << side;
      ASSERT_FALSE(r.page.blocks.empty());
      EXPECT_EQ(r.page.blocks.back().lines, int64_t(lines));
    }
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

const CodedDuplexCase kCodedDuplexRows[] = {
    {"jbig_mode_7_side_streams", 0x07000000, 6, 7},
    {"ccitt_group_4_mode_6_side_files", 0x0D000000, 10, 6},
    {"ccitt_group_3_mode_4_side_pages", 0x0B000000, 8, 4},
};
E2E_TABLE(CodedDuplexPages, CodedDuplexCase, kCodedDuplexRows, NameField<CodedDuplexCase>);

// JBIG and CCITT sides in a stream paired with the front's (modes 0 to 3)
// have no length of their own: the job start refuses them, and the device
// then scans a page of another kind.
class CodedPairedDuplex : public AppJpegTable<CodedDuplexCase> {};

TEST_P(CodedPairedDuplex, RefusedAtTheStart) {
  const CodedDuplexCase c = row();
  Add(CodedProfile(DuplexModeProfile(AppJpegProfile(kTarkelonProduct, 2, 40, 0), c.duplexMode, 8)));
  uint32_t h = OpenProduct(kTarkelonProduct);
  SCANPARAMETER_UNION p = CodedParameter(c.mode, 4, 640, 40, 2);
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  Recorder rec;
  EXPECT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 0), kBadParameter);
  api.StopJob(0, &h);
  p = CodedParameter(KZ_SCANMODE_LINEART, 4, 640, 40, 2);
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  PageRun r = RunPage(h, rec, 0);
  ASSERT_EQ(r.start, 0);
  EXPECT_TRUE(r.page.ended);
  EXPECT_EQ(r.page.bytes.size(), size_t(640 / 8) * 40);
  api.StopJob(0, &h);
}

const CodedDuplexCase kCodedPairedRows[] = {
    {"jbig_mode_0_paired_rear", 0x07000000, 6, 0},
    {"ccitt_mode_1_interleaved", 0x0D000000, 10, 1},
    {"ccitt_mode_3_interleaved", 0x0B000000, 8, 3},
};
E2E_TABLE(CodedPairedDuplex, CodedDuplexCase, kCodedPairedRows, NameField<CodedDuplexCase>);

// YCC pages: the device's YCC lines (4:2:2 planes or 4:2:0 blocks of the
// smooth colour page) arrive byte for byte, lines and pixels -1 until the
// page's end; converted back to colour with the forms' arithmetic they are
// the scanned page within the chroma sampling's loss.
struct YccCase {
  const char *name;
  uint32_t form;  // 1: 4:2:2, 2: 4:2:0
  uint32_t block;
  int duplexMode;  // -1: simplex
  uint32_t deviceLines;  // 0: the page's 120 lines at a fixed length; else
                         // a shorter page of variable length
};

class YccPages : public AppJpegTable<YccCase> {};

// Luma weights of both forms: 0.299, 0.587, 0.114, in the integer
// constants of the conversion to colour.
constexpr int kKR = int((2 - 2 * 0.299) * 2000), kKB = int((2 - 2 * 0.114) * 2000);
constexpr int kKGR = int(-2 * 0.299 * (1 - 0.299) / 0.587 * 2000), kKGB = int(-2 * 0.114 * (1 - 0.114) / 0.587 * 2000);

void YccToColour(int y, int cb, int cr, uint8_t *rgb) {
  cr -= 128;
  cb -= 128;
  const int v[3] = {(2000 * y + kKR * cr) / 2000, (2000 * y + kKGR * cr + kKGB * cb) / 2000,
                    (2000 * y + kKB * cb) / 2000};
  for (int i = 0; i < 3; ++i) rgb[i] = uint8_t(std::min(255, std::max(0, v[i])));
}

// A page of YCC line pairs as 24-bit colour lines.
std::vector<uint8_t> YccPageToColour(const std::vector<uint8_t> &ycc, uint32_t form, uint32_t pixels, uint32_t lines) {
  std::vector<uint8_t> rgb(size_t(pixels) * 3 * lines);
  const size_t pair = form == 1 ? size_t(pixels) * 4 : size_t(pixels) * 3;
  for (uint32_t l = 0; l + 1 < lines && (l / 2 + 1) * pair <= ycc.size(); l += 2) {
    const uint8_t *in = ycc.data() + (l / 2) * pair;
    uint8_t *a = rgb.data() + size_t(l) * pixels * 3, *b = a + size_t(pixels) * 3;
    for (uint32_t x = 0; x < pixels; ++x) {
      if (form == 1) {
        YccToColour(in[x], in[2 * pixels + x], in[3 * pixels + x], a + 3 * x);
        YccToColour(in[pixels + x], in[2 * pixels + x], in[3 * pixels + x], b + 3 * x);
      } else {
        const uint8_t *g = in + 6 * (x / 2);
        YccToColour(g[x % 2 ? 2 : 0], g[5], g[4], a + 3 * x);
        YccToColour(g[x % 2 ? 3 : 1], g[5], g[4], b + 3 * x);
      }
    }
  }
  return rgb;
}

TEST_P(YccPages, DeviceLinesAsTheyCame) {
  const YccCase c = row();
  const uint32_t pixels = 320, pageLines = 120, bits = c.form == 1 ? 16 : 12, bpl = pixels * bits / 8;
  const uint32_t lines = c.deviceLines ? c.deviceLines : pageLines;
  const bool duplex = c.duplexMode >= 0;
  sim::Profile prof = AppJpegProfile(kTarkelonProduct, 2, lines, 3);
  if (duplex) prof = DuplexModeProfile(prof, uint8_t(c.duplexMode), 8);
  prof.inquiry[52] |= 0x04;  // YCC
  prof.inquiry[93] |= 0xC0;  // 4:2:2 and 4:2:0
  Add(prof);
  uint32_t h = OpenProduct(kTarkelonProduct);
  SCANPARAMETER_UNION p =
      JpegParameter(c.form == 1 ? 0x01000004 : 0x02000004, pixels, pageLines, c.deviceLines == 0, duplex ? 4 : 2);
  p.BitsPerPixel = uint16_t(bits);
  p.BytesPerLine = bpl;
  p.Compression = 0;
  if (duplex) p.ScanMethod = 4;
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  Recorder rec;
  for (uint32_t sheet = 0; sheet < 2; ++sheet)
    for (uint32_t side = 0; side < (duplex ? 2u : 1u); ++side) {
      PageRun r = RunPage(h, rec, c.block);
      ASSERT_EQ(r.start, 0) << "sheet " << sheet << " side " << side;
      EXPECT_EQ(r.stop, 0);
      ASSERT_TRUE(r.page.ended) << "sheet " << sheet << " side " << side;
      std::vector<uint8_t> want(size_t(bpl) * lines);
      for (uint32_t l = 0; l < lines; ++l)
        for (uint32_t x = 0; x < bpl; ++x) want[size_t(l) * bpl + x] = sim::YccPageByte(c.form, side, l, x, pixels);
      ASSERT_EQ(r.page.bytes.size(), want.size()) << "sheet " << sheet << " side " << side;
      EXPECT_TRUE(r.page.bytes == want) << "sheet " << sheet << " side " << side;
      ASSERT_FALSE(r.page.blocks.empty());
      for (size_t i = 0; i + 1 < r.page.blocks.size(); ++i) {
        EXPECT_EQ(r.page.blocks[i].lines, -1) << "block " << i;
        EXPECT_EQ(r.page.blocks[i].pixels, -1) << "block " << i;
      }
      EXPECT_EQ(r.page.blocks.back().lines, int64_t(lines));
      EXPECT_EQ(r.page.blocks.back().pixels, int64_t(pixels));
      // Back to colour: near the scanned page.
      const std::vector<uint8_t> rgb = YccPageToColour(r.page.bytes, c.form, pixels, lines);
      double se = 0;
      for (uint32_t l = 0; l < lines; ++l)
        for (uint32_t x = 0; x < pixels * 3; ++x) {
          const double e = double(rgb[size_t(l) * pixels * 3 + x]) - sim::SmoothPageByte(side, l, x, 3);
          se += e * e;
        }
      const double mse = se / (double(pixels) * 3 * lines);
      EXPECT_GE(mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse), 30.0) << "sheet " << sheet << " side " << side;
    }
  EXPECT_EQ(api.StopJob(0, &h), 0);
}

const YccCase kYccRows[] = {
    {"ycc_422_whole_page", 1, 0, -1, 0},
    {"ycc_420_whole_page", 2, 0, -1, 0},
    {"ycc_422_blocks_of_1000", 1, 1000, -1, 0},
    {"ycc_420_variable_length_shorter_page", 2, 1000, -1, 90},
    {"ycc_422_duplex_side_streams_shorter_pages", 1, 0, 7, 100},
    {"ycc_420_duplex_side_streams", 2, 0, 7, 0},
    {"ycc_422_duplex_interleaved", 1, 0, 1, 0},
    {"ycc_420_duplex_interleaved_mode_3", 2, 0, 3, 0},
};
E2E_TABLE(YccPages, YccCase, kYccRows, NameField<YccCase>);

// Faults of an application JPEG scan: each returns within the bound, no
// thread stays, and the next job delivers the next page whole.
enum class AppJpegTrouble { BadSegment, Truncated, StopScanMidPage, TerminateDriverMidPage };

struct AppJpegFaultCase {
  const char *name;
  uint16_t product;
  AppJpegTrouble trouble;
  int32_t status;  // what the page reports (0: not checked)
};

class AppJpegFaults : public AppJpegTable<AppJpegFaultCase> {};

TEST_P(AppJpegFaults, BoundedNoThreadLeftNextJobScans) {
  const AppJpegFaultCase c = row();
  const uint32_t pixels = 320, lines = 400;
  sim::Profile prof = AppJpegProfile(c.product, 40, lines, 3);
  if (c.trouble == AppJpegTrouble::BadSegment) prof.jpegFault = sim::JpegFault::BadSegment;
  if (c.trouble == AppJpegTrouble::Truncated) prof.jpegFault = sim::JpegFault::Truncated;
  prof.jpegFaultSheets = {0};
  Add(prof);
  uint32_t h = OpenProduct(c.product);
  SCANPARAMETER_UNION p = JpegParameter(kJpegColor444, pixels, lines, true, 0);
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  const int driverTasks = TaskCount();
  Recorder rec;
  if (c.trouble == AppJpegTrouble::StopScanMidPage || c.trouble == AppJpegTrouble::TerminateDriverMidPage) {
    // Small pieces to a slow application: the page is under way when the
    // stop comes.
    rec.onBlock = [](Recorder &, const Block &) -> int32_t {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return 0;
    };
    ASSERT_EQ(api.StartScan(rec.Context(), &h, Recorder::Callback, 512), 0);
    ASSERT_TRUE(rec.WaitBlocks(2));
    auto t = Clock::now();
    if (c.trouble == AppJpegTrouble::TerminateDriverMidPage) {
      EXPECT_EQ(api.TerminateDriver(), 0);
      EXPECT_LT(MsSince(t), kBoundMs);
      started = false;
      rec.onBlock = nullptr;
      return;
    }
    const int stop = api.StopScan(0, &h, 1);
    EXPECT_TRUE(stop == kCancelled || stop == 0) << stop;
    EXPECT_LT(MsSince(t), kBoundMs);
  } else {
    PageRun r = RunPage(h, rec, 0);
    ASSERT_EQ(r.start, 0);
    EXPECT_TRUE(r.page.Has(c.status) || r.stop == c.status || c.status == 0) << "stop " << r.stop;
    EXPECT_FALSE(r.page.ended);
  }
  rec.onBlock = nullptr;
  rec.Take();
  auto t = Clock::now();
  api.StopJob(0, &h);
  EXPECT_LT(MsSince(t), kBoundMs);
  EXPECT_TRUE(TasksBackTo(driverTasks)) << "tasks " << TaskCount() << ", with the driver alone " << driverTasks;

  p.JobPages = 1;
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  PageRun r = RunPage(h, rec, 0);
  ASSERT_EQ(r.start, 0);
  EXPECT_EQ(r.stop, 0);
  const Decoded d = Decode(r.page.bytes);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.height, lines);
  EXPECT_GE(Psnr(d, lines), 30.0);
  const int last = api.StopJob(0, &h);
  EXPECT_TRUE(last == 0 || last == kCancelled) << last;
  EXPECT_TRUE(TasksBackTo(driverTasks));
}

const AppJpegFaultCase kAppJpegFaultRows[] = {
    {"passthrough_bad_segment_length", kTarkelonProduct, AppJpegTrouble::BadSegment, kBadParameter},
    {"reencoded_bad_segment_length", kMirvaneProduct, AppJpegTrouble::BadSegment, kBadParameter},
    {"reencoded_truncated_stream", kMirvaneProduct, AppJpegTrouble::Truncated, 0},
    {"passthrough_stopscan_mid_page", kTarkelonProduct, AppJpegTrouble::StopScanMidPage, 0},
    {"reencoded_stopscan_mid_page", kMirvaneProduct, AppJpegTrouble::StopScanMidPage, 0},
    {"passthrough_terminate_driver_mid_page", kTarkelonProduct, AppJpegTrouble::TerminateDriverMidPage, 0},
    {"reencoded_terminate_driver_mid_page", kMirvaneProduct, AppJpegTrouble::TerminateDriverMidPage, 0},
};
E2E_TABLE(AppJpegFaults, AppJpegFaultCase, kAppJpegFaultRows, NameField<AppJpegFaultCase>);

// The software JPEG coder fails (a model whose device lines are a pixel
// wider than the lines it codes): each page reports -2999 within the
// bound, the device side stops, no thread stays, and a job that passes the
// device's JPEG through (variable length: no coding) scans next.
struct EncoderFaultCase {
  const char *name;
  uint32_t sheets;
  uint32_t jobPages;
};

class AppJpegEncoderFault : public AppJpegTable<EncoderFaultCase> {};

TEST_P(AppJpegEncoderFault, PageFailsDeviceStopsNextJobScans) {
  const EncoderFaultCase c = row();
  const uint32_t pixels = 320, lines = 200;
  Add(AppJpegProfile(kWideLinesProduct, c.sheets, lines, 3));
  uint32_t h = OpenProduct(kWideLinesProduct);
  SCANPARAMETER_UNION p = JpegParameter(kJpegColor444, pixels, lines, true, c.jobPages);
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  const int driverTasks = TaskCount();
  Recorder rec;
  PageRun r = RunPage(h, rec, 0);
  ASSERT_EQ(r.start, 0);
  EXPECT_TRUE(r.page.Has(kUnknownError) || r.stop == kUnknownError) << "stop " << r.stop;
  EXPECT_FALSE(r.page.ended);
  auto t = Clock::now();
  api.StopJob(0, &h);
  EXPECT_LT(MsSince(t), kBoundMs);
  EXPECT_TRUE(TasksBackTo(driverTasks)) << "tasks " << TaskCount() << ", with the driver alone " << driverTasks;

  p = JpegParameter(kJpegColor444, pixels, lines, false, 1);
  ASSERT_EQ(api.SetParameter(0, &h, &p), 0);
  r = RunPage(h, rec, 0);
  ASSERT_EQ(r.start, 0);
  EXPECT_EQ(r.stop, 0);
  const Decoded d = Decode(r.page.bytes);
  ASSERT_TRUE(d.ok) << r.page.bytes.size() << " bytes";
  EXPECT_EQ(d.height, lines);
  EXPECT_EQ(d.width, pixels + 1);
  EXPECT_GE(Psnr(d, lines), 40.0);
  const int last = api.StopJob(0, &h);
  EXPECT_TRUE(last == 0 || last == kCancelled) << last;
  EXPECT_TRUE(TasksBackTo(driverTasks));
}

const EncoderFaultCase kEncoderFaultRows[] = {
    {"one_page_job", 2, 1},
    {"first_page_of_a_batch", 20, 0},
};
E2E_TABLE(AppJpegEncoderFault, EncoderFaultCase, kEncoderFaultRows, NameField<EncoderFaultCase>);

}  // namespace
