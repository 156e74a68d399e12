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
  // A job of the parameters set: the front page read whole in calls of
  // `readSize` bytes, then a cancel after the first 1000 bytes of the rear
  // page. StopScan returns within
  // the bound, the job is over and no worker thread stays.
  void CancelDuringTheRearPage(uint32_t readSize) {
    ASSERT_EQ(scan.StartScanJob(), 1);
    ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
    EXPECT_EQ(ReadPage(readSize).failures, 0);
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
  CancelDuringTheRearPage(4096);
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

// Rear only (ScanMethod 5) on a model without the two-sided simulation:
// the device scans the rear side alone and the page is that side.
TEST_F(ClassicDuplexTest, RearOnlyReadsTheRearSideAlone) {
  Open(DuplexProfile(2));
  Geometry g{64, 20, 4, 24, 5};
  Set(g);
  const uint32_t sheet = Scans();
  ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
  PageRead page = ReadPage(1000);
  EXPECT_EQ(page.failures, 0) << api.Status().second;
  EXPECT_EQ(page.lastStatus & 0x83, 0x82) << "one page, no rear page follows";
  ExpectSide(page.bytes, g, sheet, 1, g.lines, -1);
  EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
  EXPECT_EQ(*scan.blAPJobWorking, 0);
  EXPECT_EQ(Scans() - sheet, 1u);
}

// A front page's condition on a duplex sheet whose rear page is served
// from memory, handed on by the model's duplex multi-feed style through
// the test build multifeed/libkzdrv.so: style 0 (the reference model)
// reports a multi-feed on the front page alone, style 1 on the rear page
// alone, style 2 (with feature 62) on both. As a failure the sheet stops at
// the block that had it; as a message (ExtScanParam bit 10) it is scanned
// whole. A skew the job may continue after is a message of the rear page.
//
// What one page of the sheet showed the application.
struct Seen {
  uint64_t readMessage = 0;  // of a read call that returned 0 with a message
  bool readFailed = false;
  std::vector<uint8_t> bytes;
  int stop = -1;
  uint64_t status = 0, message = 0;  // after StopScan (the message when it returned 0)
  bool operator==(const Seen &o) const {
    return readMessage == o.readMessage && readFailed == o.readFailed && stop == o.stop && status == o.status &&
           message == o.message;
  }
};

std::ostream &operator<<(std::ostream &os, const Seen &s) {
  return os << "{read message " << s.readMessage << ", read failed " << s.readFailed << ", StopScan " << s.stop
            << ", status " << s.status << ", message " << s.message << "}";
}

class ClassicDuplexConditionTest : public ClassicDuplexTest {
 protected:
  void SetUp() override {
    setenv("KZ_CLASSIC_LIBRARY", "multifeed/libkzdrv.so", 1);
    ClassicDuplexTest::SetUp();
  }
  void TearDown() override {
    ClassicDuplexTest::TearDown();
    unsetenv("KZ_CLASSIC_LIBRARY");
  }
  // Reads the page through a message to its end or a failure, then stops it.
  Seen ReadAndStop(uint32_t size) {
    Seen seen;
    std::vector<uint8_t> b(size);
    for (int i = 0; i < 1000; ++i) {
      IOStatus2 io = {};
      io.dwSize = sizeof io;
      io.pBuffer = b.data();
      io.dwBufferSize = size;
      const int ok = scan.ReadScanEx2(&io);
      seen.bytes.insert(seen.bytes.end(), b.begin(), b.end());
      if (!ok && *api.dwStatusLong) {
        seen.readFailed = true;
        break;
      }
      if (!ok) seen.readMessage = *api.dwMessageStatusLong;
      if (io.bStatus[0] & KZDRV_BSTATUS_PAGE_END) break;
    }
    seen.stop = scan.StopScan();
    seen.status = *api.dwStatusLong;
    seen.message = seen.stop == 0 ? *api.dwMessageStatusLong : 0;
    return seen;
  }
};

TEST_F(ClassicDuplexConditionTest, FrontPageConditionByMultiFeedStyle) {
  constexpr uint16_t kContinueInMultiFeed = 0x0400;
  const ClassicFault multiFeed = Check(kRead, 0, 1, 0, 0x80, 0x05);  // on the first block's front READ
  const ClassicFault skew = Check(kRead, 0, 2, 0, 0x80, 0x1C);       // on its rear READ
  struct Row {
    const char *name;
    uint16_t product;
    ClassicFault fault;
    uint16_t ext;
    uint32_t ext2;
    Seen front;
    bool rearPage;  // the job stays open for the rear page
    Seen rear;
    bool whole;     // both pages hold the whole sheet, else only fill
  } rows[] = {
      {"style 0, multi-feed as failure", 0x7100, multiFeed, 0, 0, {0, true, {}, 0, 3101, 0}, false, {}, false},
      {"style 1, multi-feed as failure", 0x7101, multiFeed, 0, 0, {0, false, {}, 1, 0, 0}, true,
       {0, true, {}, 0, 3101, 0}, false},
      {"style 2, multi-feed as failure", 0x7102, multiFeed, 0, 0, {0, false, {}, 0, 3101, 0}, true,
       {0, true, {}, 0, 3101, 0}, false},
      {"style 0, multi-feed as message", 0x7100, multiFeed, kContinueInMultiFeed, 0, {3101, false, {}, 0, 0, 3101},
       true, {0, false, {}, 1, 0, 0}, true},
      {"style 1, multi-feed as message", 0x7101, multiFeed, kContinueInMultiFeed, 0, {0, false, {}, 1, 0, 0}, true,
       {3101, false, {}, 1, 0, 0}, true},
      {"style 2, multi-feed as message", 0x7102, multiFeed, kContinueInMultiFeed, 0, {3101, false, {}, 0, 0, 3101},
       true, {3101, false, {}, 0, 0, 3101}, true},
      {"skew as message", 0x7100, skew, 0, 1u << 27, {2033, false, {}, 1, 0, 0}, true, {0, false, {}, 0, 0, 2033},
       true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ClassicProfile p = DuplexProfile(3);
    p.productId = row.product;
    p.faults = {row.fault};
    Reopen(p);
    Geometry g{512, 200, 4, 24, 4};  // two blocks: the condition comes in the first
    Set(g, 0, 0, row.ext, 0, row.ext2);
    ASSERT_EQ(scan.StartScanJob(), 1);
    ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
    const Seen front = ReadAndStop(65536);
    EXPECT_EQ(front, row.front) << "front page";
    EXPECT_EQ(*scan.blAPJobWorking, row.rearPage ? 1 : 0);
    std::vector<const Seen *> pages = {&front};
    Seen rear;
    if (row.rearPage) {
      ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
      rear = ReadAndStop(65536);
      EXPECT_EQ(rear, row.rear) << "rear page";
      pages.push_back(&rear);
    }
    EXPECT_EQ(*scan.blAPJobWorking, 0);
    EXPECT_EQ(ReleaseControls(), std::vector<uint8_t>{0}) << "one sheet, released once";
    for (uint32_t side = 0; side < pages.size(); ++side) {
      SCOPED_TRACE(side ? "rear bytes" : "front bytes");
      if (row.whole)
        ExpectSide(pages[side]->bytes, g, 0, side, g.lines, kFill);
      else
        ExpectSide(pages[side]->bytes, g, 0, side, 0, -1);
    }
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

// Rear only (ScanMethod 5) on a model that simulates it with a two-sided
// scan (feature 15, CKestobix): the device scans both sides, and the
// application gets the rear side alone in its buffer, the same bytes as
// the rear buffer of the two-sided scan of the same sheet.
TEST_F(ClassicDuplexFamilyTest, RearOnlyFromATwoSidedScan) {
  Geometry g{64, 20, 4, 24, 4};
  ClassicProfile p = FamilyProfile("Kestobix", 0x7027, 1, 2);
  p.interleave = g.Bpl();  // one line of each side in turn
  Reopen(p);
  Set(g, 0, 0, kExtTwoSides);
  ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
  TwoSides both = ReadBoth(1000);
  EXPECT_EQ(both.failures, 0) << api.Status().second;
  EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
  Reopen(p);  // the same sheet again
  g.method = 5;
  Set(g);
  ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
  TwoSides rearOnly = ReadBoth(1000);
  EXPECT_EQ(rearOnly.failures, 0) << api.Status().second;
  EXPECT_EQ(rearOnly.lastStatus & 0x83, 0x82);
  EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
  EXPECT_EQ(*scan.blAPJobWorking, 0);
  EXPECT_TRUE(std::all_of(rearOnly.rear.begin(), rearOnly.rear.end(), [](uint8_t b) { return b == 0; }))
      << "nothing into the rear buffer";
  ASSERT_EQ(rearOnly.front.size(), both.rear.size());
  EXPECT_TRUE(rearOnly.front == both.rear) << "the rear side of the two-sided scan";
  EXPECT_FALSE(rearOnly.front == both.front);
  EXPECT_EQ(Scans(), 1u);
}

// Duplex mode 4 (CGravolt): the device sends the two sides of a sheet as
// two pages of their own. The rear page is read without RESERVE UNIT and
// SCAN, as many bytes as its front page had; the unit is released after
// each page, the media checked only after a rear page when the job goes on.
TEST_F(ClassicDuplexFamilyTest, GravoltSidesAsPagesInModeFour) {
  struct Row {
    const char *name;
    uint32_t sheets;      // in the feeder, all scanned
    uint8_t batch;
    uint8_t pages;        // asked for
    uint32_t frontLines;  // of the sheet; the window asks for 24
    uint32_t rearLines;
    const char *wire;     // after the job start's media check
  } rows[] = {
      {"one sheet", 1, 0, 0, 24, 24, "VSRLRL"},
      {"a batch of two sheets, four pages", 2, 1, 4, 24, 24, "VSRLRLMVSRLRL"},
      {"a batch of four pages from a feeder of one sheet", 1, 1, 4, 24, 24, "VSRLRLM"},
      {"a short sheet: the rear page as long as the front page", 1, 0, 0, 15, 24, "VSRLRL"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ClassicProfile p = FamilyProfile("Gravolt", 0x7010, 2, int(row.sheets));
    p.sidesAsPages = true;
    p.windowLinesPerSide = true;  // feature 52
    p.sheetLines = std::vector<uint32_t>(row.sheets, row.frontLines);
    p.rearSheetLines = std::vector<uint32_t>(row.sheets, row.rearLines);
    Reopen(p);
    Geometry g{64, 24, 4, 24, 4};
    Set(g, row.batch, row.pages);
    ASSERT_EQ(scan.StartScanJob(), 1);
    for (uint32_t sheet = 0; sheet < row.sheets; ++sheet) {
      for (uint32_t side = 0; side < 2; ++side) {
        SCOPED_TRACE("sheet " + std::to_string(sheet) + (side ? " rear" : " front"));
        ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
        PageRead page = ReadPage(1000);
        EXPECT_EQ(page.failures, 0) << api.Status().second;
        EXPECT_TRUE(page.lastStatus & KZDRV_BSTATUS_PAGE_END);
        ExpectSide(page.bytes, g, sheet, side, std::min(row.frontLines, side ? row.rearLines : 24u), -1);
        EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
        const bool last = sheet + 1 == row.sheets && side == 1;
        EXPECT_EQ(*scan.blAPJobWorking, last ? 0 : 1);
      }
    }
    EXPECT_EQ(api.Status(), std::make_pair(0u, uint64_t(0)));
    EXPECT_EQ(e2e::PageCommands(scanner->Exchanges()), row.wire);
  }
}

// A cancel while the rear page of a mode-4 sheet is read from the device
// ends the job within the bound, and the next job scans both sides.
TEST_F(ClassicDuplexFamilyTest, GravoltCancelDuringTheRearPage) {
  ClassicProfile p = FamilyProfile("Gravolt", 0x7010, 2, 3);
  p.sidesAsPages = true;
  p.windowLinesPerSide = true;
  Reopen(p);
  Geometry g{512, 400, 4, 24, 4};  // three blocks a side
  Set(g);
  CancelDuringTheRearPage(65536);
  const std::vector<uint8_t> release = ReleaseControls();
  ASSERT_EQ(release.size(), 2u) << "after the front page and after the rear page";
  EXPECT_EQ(release[0], 0);
  Geometry small{64, 24, 4, 24, 4};
  Set(small);
  const uint32_t sheet = Scans();
  for (uint32_t side = 0; side < 2; ++side) {
    ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
    ExpectSide(ReadPage(4096).bytes, small, sheet, side, small.lines, -1);
    EXPECT_EQ(scan.StopScan(), 1);
  }
  EXPECT_EQ(*scan.blAPJobWorking, 0);
}

}  // namespace
