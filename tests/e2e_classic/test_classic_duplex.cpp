// Classic duplex scans end to end: both sides of a sheet read as two
// READs per block or as one interleaved stream, the rear page served from
// memory after its front page or both sides delivered together, through
// libkzdrv.so's exports against the simulated scanner.
#include "ClassicScanFixture.h"

namespace {

constexpr uint16_t kExtTwoSides = 0x0800;

class ClassicDuplexTest : public ClassicScanTest {
 protected:
  static ClassicProfile DuplexProfile(int sheets) {
    ClassicProfile p = Profile();
    p.inquiry[0] = sim::MakeClassicInquiry("Helvane", {{62, 0x94}});  // flatbed, feeder, duplex
    p.feederSheets = sheets;
    return p;
  }
  // Bytes of one side of `sheet` as the simulator scans them, then fill.
  // A fill of -1: every fill pixel the same, whatever its colour.
  static void ExpectSide(const std::vector<uint8_t> &got, const Geometry &g, uint32_t sheet, uint32_t side,
                         uint32_t lines, int fill) {
    const uint32_t bpl = g.Bpl();
    const uint32_t image = bpl * lines;
    ASSERT_GE(got.size(), image);
    for (uint32_t i = 0; i < image; ++i)
      ASSERT_EQ(got[i], sim::PageByte(sheet, side, i / bpl, i % bpl)) << "side " << side << " byte " << i;
    const uint32_t pixel = g.bits == 24 ? 3 : 1;
    const size_t tail = (got.size() - image) % pixel;
    for (size_t i = image; i < got.size() - tail; ++i)
      ASSERT_EQ(got[i], fill >= 0 ? uint8_t(fill) : got[image + (i - image) % pixel]) << "fill byte " << i;
  }
  struct TwoSides {
    std::vector<uint8_t> front, rear;
    uint8_t lastStatus = 0;
    int failures = 0;
  };
  // Reads both sides together until the page ends.
  TwoSides ReadBoth(uint32_t size, bool rearBuffer = true) {
    TwoSides t;
    std::vector<uint8_t> f(size), r(size);
    for (int i = 0; i < 10000; ++i) {
      std::fill(f.begin(), f.end(), 0);
      std::fill(r.begin(), r.end(), 0);
      IOStatus2 s = {};
      s.dwSize = sizeof s;
      s.pBuffer = f.data();
      s.pBufferRear = rearBuffer ? r.data() : nullptr;
      s.dwBufferSize = size;
      const int ok = scan.ReadScanEx2(&s);
      t.front.insert(t.front.end(), f.begin(), f.end());
      t.rear.insert(t.rear.end(), r.begin(), r.end());
      t.lastStatus = s.bStatus[0];
      if (!ok) {
        ++t.failures;
        break;
      }
      if (s.bStatus[0] & KZDRV_BSTATUS_PAGE_END) break;
    }
    return t;
  }
};

TEST_F(ClassicDuplexTest, RearPageFromMemoryAfterItsFrontPage) {
  Open(DuplexProfile(100));
  struct Row {
    const char *name;
    Geometry g;
    uint32_t readSize;
    uint8_t batch;
    uint32_t sheets;
  } rows[] = {
      {"colour, one sheet, whole page reads", {64, 20, 4, 24, 4}, 64 * 3 * 20, 0, 1},
      {"grey, one sheet, 1001-byte reads", {64, 20, 2, 8, 4}, 1001, 0, 1},
      {"colour, batch of 3 sheets, 4096-byte reads", {64, 20, 4, 24, 4}, 4096, 1, 3},
      {"colour, page of several blocks", {512, 200, 4, 24, 4}, 65536, 0, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Set(row.g, row.batch, uint8_t(row.batch ? 2 * row.sheets : 0));
    const uint32_t first = Scans();
    ASSERT_EQ(scan.StartScanJob(), 1);
    for (uint32_t sheet = 0; sheet < row.sheets; ++sheet) {
      SCOPED_TRACE("sheet " + std::to_string(sheet));
      ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
      PageRead f = ReadPage(row.readSize);
      EXPECT_EQ(f.failures, 0);
      EXPECT_EQ(f.lastStatus & 0x83, 0x83) << "the front page ends with a rear page to come";
      ExpectSide(f.bytes, row.g, first + sheet, 0, row.g.lines, kFill);
      EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
      EXPECT_EQ(*scan.blAPJobWorking, 1) << "the rear page comes next";
      ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
      PageRead r = ReadPage(row.readSize);
      EXPECT_EQ(r.failures, 0);
      EXPECT_TRUE(r.lastStatus & KZDRV_BSTATUS_PAGE_END);
      ExpectSide(r.bytes, row.g, first + sheet, 1, row.g.lines, kFill);
      EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
    }
    EXPECT_EQ(*scan.blAPJobWorking, 0) << "the job closes after the last rear page";
    EXPECT_EQ(Scans() - first, row.sheets);
    EXPECT_EQ(api.Status(), std::make_pair(0u, uint64_t(0)));
  }
}

TEST_F(ClassicDuplexTest, BothSidesIntoTheFrontAndRearBuffers) {
  Open(DuplexProfile(100));
  struct Row {
    const char *name;
    Geometry g;
    uint32_t readSize;
    bool rearBuffer;
  } rows[] = {
      {"colour, whole page reads", {64, 20, 4, 24, 4}, 64 * 3 * 20, true},
      {"grey, 1001-byte reads", {64, 20, 2, 8, 4}, 1001, true},
      {"colour, several blocks", {512, 200, 4, 24, 4}, 65536, true},
      {"no rear buffer: the rear bytes are lost, the front arrives", {64, 20, 4, 24, 4}, 4096, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Set(row.g, 0, 0, kExtTwoSides);
    const uint32_t sheet = Scans();
    ASSERT_EQ(scan.StartScanJob(), 1);
    ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
    TwoSides t = ReadBoth(row.readSize, row.rearBuffer);
    EXPECT_EQ(t.failures, 0);
    EXPECT_EQ(t.lastStatus & 0x83, 0x82) << "no rear page follows";
    ExpectSide(t.front, row.g, sheet, 0, row.g.lines, kFill);
    if (row.rearBuffer) {
      ExpectSide(t.rear, row.g, sheet, 1, row.g.lines, kFill);
    } else {
      EXPECT_TRUE(std::all_of(t.rear.begin(), t.rear.end(), [](uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
    EXPECT_EQ(*scan.blAPJobWorking, 0) << "one sheet without batch";
  }
}

TEST_F(ClassicDuplexTest, StagesRunOnBothSides) {
  // Line art comes from grey through the model's stages, on each side.
  Open(DuplexProfile(4));
  for (bool twoSides : {false, true}) {
    SCOPED_TRACE(twoSides ? "both sides together" : "rear from memory");
    Geometry g{64, 20, 0, 1, 4};
    Set(g, 0, 0, twoSides ? kExtTwoSides : 0);
    const uint32_t sheet = Scans();
    ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
    std::vector<uint8_t> sides[2];
    if (twoSides) {
      TwoSides t = ReadBoth(1000);
      EXPECT_EQ(t.failures, 0);
      sides[0] = t.front, sides[1] = t.rear;
    } else {
      sides[0] = ReadPage(1000).bytes;
      EXPECT_EQ(scan.StopScan(), 1);
      ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
      sides[1] = ReadPage(1000).bytes;
    }
    EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
    const uint32_t bpl = 8;
    for (uint32_t side = 0; side < 2; ++side) {
      ASSERT_GE(sides[side].size(), bpl * g.lines);
      for (uint32_t i = 0; i < bpl * g.lines; ++i) {
        uint8_t want = 0;
        for (uint32_t k = 0; k < 8; ++k)
          if (sim::PageByte(sheet, side, i / bpl, (i % bpl) * 8 + k) <= 128) want |= uint8_t(0x80 >> k);
        ASSERT_EQ(sides[side][i], want) << "side " << side << " byte " << i;
      }
    }
  }
}

TEST_F(ClassicDuplexTest, ShortSheetEndsBothSidesAtTheFrontsEnd) {
  ClassicProfile p = DuplexProfile(1);
  p.sheetLines = {7};
  p.rearSheetLines = {7};
  Open(p);
  Geometry g{64, 20, 4, 24, 4};
  Set(g, 0, 0, kExtTwoSides);
  ASSERT_EQ(scan.StartScan(), 1);
  TwoSides t = ReadBoth(g.Size());
  EXPECT_EQ(t.failures, 0);
  EXPECT_EQ(t.lastStatus & 0x82, 0x82);
  ExpectSide(t.front, g, 0, 0, 7, kFill);
  ExpectSide(t.rear, g, 0, 1, 7, kFill);
  EXPECT_EQ(scan.StopScan(), 1);
}

TEST_F(ClassicDuplexTest, CancelDuringTheRearPageEndsTheJob) {
  Open(DuplexProfile(5));
  Geometry g{64, 20, 4, 24, 4};
  Set(g, 1);
  ASSERT_EQ(scan.StartScanJob(), 1);
  ASSERT_EQ(scan.StartScan(), 1);
  ReadPage(4096);
  ASSERT_EQ(scan.StopScan(), 1);
  ASSERT_EQ(scan.StartScan(), 1);
  std::vector<uint8_t> b(1000);
  ASSERT_EQ(scan.ReadScan(nullptr, b.data(), 1000), 1);
  scan.DoCancel();
  const auto start = std::chrono::steady_clock::now();
  scan.StopScan();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(*scan.blAPJobWorking, 0);
  EXPECT_LE(TaskCount(), baseTasks) << "no worker thread left";
  // The next job scans correctly.
  Set(g);
  const uint32_t sheet = Scans();
  ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
  ExpectSide(ReadPage(4096).bytes, g, sheet, 0, g.lines, kFill);
  EXPECT_EQ(scan.StopScan(), 1);
  ASSERT_EQ(scan.StartScan(), 1);
  ExpectSide(ReadPage(4096).bytes, g, sheet, 1, g.lines, kFill);
  EXPECT_EQ(scan.StopScan(), 1);
}

TEST_F(ClassicDuplexTest, AbandonedFrontPageStillServesItsWholeRearPage) {
  Open(DuplexProfile(2));
  Geometry g{512, 200, 4, 24, 4};
  Set(g);
  const uint32_t sheet = Scans();
  ASSERT_EQ(scan.StartScan(), 1);
  std::vector<uint8_t> b(1000);
  ASSERT_EQ(scan.ReadScan(nullptr, b.data(), 1000), 1);
  EXPECT_EQ(scan.StopScan(), 1) << "the rest of the front page is withdrawn";
  // The device read thread ends the sheet after the block it reads when
  // the application ends the page: the rear page holds every rear byte of
  // the blocks read, then fill.
  ASSERT_EQ(scan.StartScan(), 1);
  const PageRead rearPage = ReadPage(65536);
  EXPECT_EQ(rearPage.failures, 0) << api.Status().second;
  const std::vector<uint8_t> &rear = rearPage.bytes;
  // The model's 0x40000-byte transfer in whole lines.
  const uint32_t bpl = g.Bpl(), block = 0x40000 / bpl * bpl;
  ASSERT_GE(rear.size(), block);
  bool filling = false;
  for (uint32_t i = 0; i < g.Size() && i < rear.size(); ++i) {
    const uint8_t want = sim::PageByte(sheet, 1, i / bpl, i % bpl);
    if (i == block && rear[i] != want) filling = true;  // the second block was not read
    if (i < block || !filling) {
      ASSERT_EQ(rear[i], want) << "rear byte " << i;
    } else if (i % 3 == 0 && i % 65536 != 65535) {  // whole fill pixels of each call
      ASSERT_EQ(rear[i], kFill) << "fill byte " << i;
    }
  }
  EXPECT_EQ(scan.StopScan(), 1);
  EXPECT_EQ(*scan.blAPJobWorking, 0);
}

TEST_F(ClassicDuplexTest, BackgroundOfBothSides) {
  struct Row {
    const char *name;
    bool rearChunkFirst;  // inquiry byte 158 bit 0: the fill values swap
  } rows[] = {{"two reads, front then rear", false}, {"rear first: the fill values swap", true}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ClassicProfile p = DuplexProfile(2);
    p.backgroundPlate = 0x37;
    p.backgroundRearPlate = 0x51;
    if (row.rearChunkFirst) p.inquiry[0][158] = 0x01;
    Reopen(p);
    Geometry g{64, 20, 2, 8, 4};
    Set(g, 0, 0, 0, 2);
    std::vector<uint8_t> raster(2 * 2 * g.Bpl() + 10, 0xEE);
    ASSERT_EQ(scan.GetBackgroundRaster(raster.data(), uint32_t(raster.size())), 1);
    for (uint32_t i = 0; i < 2 * g.Bpl(); ++i) ASSERT_EQ(raster[i], 0x37) << "front " << i;
    for (uint32_t i = 2 * g.Bpl(); i < 4 * g.Bpl(); ++i) ASSERT_EQ(raster[i], 0x51) << "rear " << i;
    EXPECT_EQ(raster[4 * g.Bpl()], 0xEE) << "nothing past the two sides";
    uint32_t reads = 0;
    for (const ClassicExchange &e : scanner->Exchanges())
      if (e.opcode == kRead && e.dataType == 0x9B) {
        ++reads;
        EXPECT_EQ(e.length, 2 * g.Bpl());
      }
    EXPECT_EQ(reads, 2u) << "one READ of one side each";
    const uint8_t frontFill = row.rearChunkFirst ? 0x51 : 0x37, rearFill = row.rearChunkFirst ? 0x37 : 0x51;
    ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
    ExpectSide(ReadPage(g.Size() + 99).bytes, g, 0, 0, g.lines, frontFill);
    EXPECT_EQ(scan.StopScan(), 1);
    ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
    ExpectSide(ReadPage(g.Size() + 99).bytes, g, 0, 1, g.lines, rearFill);
    EXPECT_EQ(scan.StopScan(), 1);
  }
}

// The duplex model family through the test build's table of every model
// class: one interleaved stream per sheet, split by the de-duplex thread.
class ClassicDuplexFamilyTest : public ClassicDuplexTest {
 protected:
  void SetUp() override {
    setenv("KZ_CLASSIC_LIBRARY", "allmodels/libkzdrv.so", 1);
    ClassicDuplexTest::SetUp();
  }
  void TearDown() override {
    ClassicDuplexTest::TearDown();
    unsetenv("KZ_CLASSIC_LIBRARY");
  }
  // A row of the all-models table (product 0x7000 + row) answering as a
  // duplex feeder whose chunks are `chunkLines` lines of each side.
  static ClassicProfile FamilyProfile(const char *name, uint16_t product, uint8_t chunkLines, int sheets) {
    ClassicProfile p = Profile();
    p.productId = product;
    p.product = name;
    p.inquiry[0] = sim::MakeClassicInquiry(name, {{62, 0x94}, {142, 0}, {143, chunkLines}});
    p.feederSheets = sheets;
    p.backgroundPlate = kFill;
    return p;
  }
};

TEST_F(ClassicDuplexFamilyTest, BrovenkaInterleavedStreamInModeThree) {
  struct Row {
    const char *name;
    uint32_t sideLines;  // of the sheet; the window asks for 24
    bool rearFirst;
    bool twoSides;
  } rows[] = {
      {"whole pairs, rear page from memory", 24, false, false},
      {"a short last pair with its gap", 21, false, false},
      {"rear chunk first, both sides together", 21, true, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ClassicProfile p = FamilyProfile("Brovenka", 0x7001, 2, 2);
    p.interleaveGap = true;
    p.rearChunkFirst = row.rearFirst;
    if (row.rearFirst) p.inquiry[0][158] = 0x01;
    p.sheetLines = {row.sideLines, row.sideLines};
    Geometry g{64, 24, 4, 24, 4};
    p.interleave = 2 * g.Bpl();
    Reopen(p);
    Set(g, 0, 0, row.twoSides ? kExtTwoSides : 0);
    ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
    std::vector<uint8_t> sides[2];
    if (row.twoSides) {
      TwoSides t = ReadBoth(4096);
      EXPECT_EQ(t.failures, 0) << api.Status().second;
      sides[0] = t.front, sides[1] = t.rear;
    } else {
      PageRead f = ReadPage(4096);
      EXPECT_EQ(f.failures, 0) << api.Status().second;
      EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
      ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
      sides[0] = f.bytes;
      sides[1] = ReadPage(4096).bytes;
    }
    EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
    ExpectSide(sides[0], g, 0, 0, row.sideLines, -1);
    ExpectSide(sides[1], g, 0, 1, row.sideLines, -1);
    // The background of both sides came in one READ of two sides.
    uint32_t reads = 0, length = 0;
    for (const ClassicExchange &e : scanner->Exchanges())
      if (e.opcode == kRead && e.dataType == 0x9B) {
        ++reads;
        length = e.length;
      }
    EXPECT_EQ(reads, 1u);
    EXPECT_EQ(length % 2, 0u);
  }
}

}  // namespace
