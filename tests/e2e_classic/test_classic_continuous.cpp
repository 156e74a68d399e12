// Classic continuous scanning end to end: several sheets of the feeder in
// one page stream, their ends inside the device read thread's block loop,
// the pages inside the application's buffers by the read flags.
#include <dlfcn.h>

#include "ClassicScanFixture.h"

namespace {

constexpr uint16_t kExtContinuous = 0x2000;

class ClassicContinuousTest : public ClassicScanTest {
 protected:
  struct Stream {
    std::vector<uint8_t> data;  // the bytes of every call up to its dwReturnsize
    std::vector<size_t> pageEnds;  // offsets in data where a page ended
    uint8_t lastStatus = 0;
    int failures = 0;
    int calls = 0;
  };
  // Reads until a page ends with no paper left (or a call fails).
  Stream ReadStream(uint32_t size, uint32_t flags) {
    Stream st;
    std::vector<uint8_t> b(size);
    for (int i = 0; i < 2000; ++i) {
      IOStatus2 s = {};
      s.dwSize = sizeof s;
      s.dwFlags = flags;
      s.pBuffer = b.data();
      s.dwBufferSize = size;
      const int ok = scan.ReadScanEx2(&s);
      ++st.calls;
      st.lastStatus = s.bStatus[0];
      if (!ok) {
        ++st.failures;
        break;
      }
      st.data.insert(st.data.end(), b.begin(), b.begin() + s.dwReturnsize);
      if (s.bStatus[0] & KZDRV_BSTATUS_PAGE_END) {
        st.pageEnds.push_back(st.data.size());
        if (!(s.bStatus[0] & KZDRV_BSTATUS_MORE)) break;
      }
    }
    return st;
  }
  // Both sides read together with the page end ending the buffer, until a
  // page ends with no paper left (or a call fails); pageEnds count the
  // front side (the sides run even).
  struct TwoSideStream {
    std::vector<uint8_t> sides[2];
    std::vector<size_t> pageEnds;
    uint8_t lastStatus = 0;
    int failures = 0;
  };
  TwoSideStream ReadBothSides(uint32_t size) {
    TwoSideStream st;
    std::vector<uint8_t> f(size), r(size);
    for (int i = 0; i < 2000; ++i) {
      IOStatus2 s = {};
      s.dwSize = sizeof s;
      s.dwFlags = KZDRV_IOSTATUS2_CONT_EOP_ENDS;
      s.pBuffer = f.data();
      s.pBufferRear = r.data();
      s.dwBufferSize = size;
      if (!scan.ReadScanEx2(&s)) {
        ++st.failures;
        break;
      }
      st.sides[0].insert(st.sides[0].end(), f.begin(), f.begin() + s.dwReturnsize);
      st.sides[1].insert(st.sides[1].end(), r.begin(), r.begin() + s.dwReturnsize);
      st.lastStatus = s.bStatus[0];
      if (s.bStatus[0] & KZDRV_BSTATUS_PAGE_END) {
        st.pageEnds.push_back(st.sides[0].size());
        if (!(s.bStatus[0] & KZDRV_BSTATUS_MORE)) break;
      }
    }
    return st;
  }
  // Every byte of both sides of the sheets in order, each page ending
  // where its sheet ends.
  static void ExpectSheets(const TwoSideStream &st, const Geometry &g, const std::vector<uint32_t> &sheetLines) {
    ASSERT_EQ(st.pageEnds.size(), sheetLines.size());
    EXPECT_EQ(st.lastStatus & (KZDRV_BSTATUS_PAGE_END | KZDRV_BSTATUS_MORE), KZDRV_BSTATUS_PAGE_END);
    for (uint32_t side = 0; side < 2; ++side) {
      SCOPED_TRACE("side " + std::to_string(side));
      size_t at = 0;
      for (uint32_t sheet = 0; sheet < sheetLines.size(); ++sheet) {
        const uint32_t bytes = sheetLines[sheet] * g.Bpl();
        ASSERT_EQ(st.pageEnds[sheet], at + bytes) << "sheet " << sheet;
        ASSERT_GE(st.sides[side].size(), at + bytes);
        for (uint32_t i = 0; i < bytes; ++i)
          ASSERT_EQ(st.sides[side][at + i], sim::PageByte(sheet, side, i / g.Bpl(), i % g.Bpl()))
              << "sheet " << sheet << " byte " << i;
        at += bytes;
      }
    }
  }
};

TEST_F(ClassicContinuousTest, ThreeSheetsInOneStream) {
  const Geometry g{512, 400, 4, 24, 1};  // 1536 bytes a line; the window asks 400 lines
  const uint32_t sheetLines[] = {250, 260, 240};  // each longer than the 170-line block
  struct Row {
    const char *name;
    uint32_t flags;
    uint32_t readSize;
  } rows[] = {
      {"pages run on in one buffer", 0, 100000},
      {"a page end ends the buffer", KZDRV_IOSTATUS2_CONT_EOP_ENDS, 100000},
      {"a new page starts a buffer of its own", KZDRV_IOSTATUS2_CONT_NEW_BUFFER, 100000},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ClassicProfile p = Profile();
    p.feederSheets = 3;
    p.continuousSheets = true;
    p.sheetLines = {sheetLines[0], sheetLines[1], sheetLines[2]};
    Reopen(p);
    Set(g, 1, 0, kExtContinuous);
    ASSERT_EQ(scan.StartScanJob(), 1);
    ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
    const uint32_t firstPage = *scan.dwScanningPage;
    Stream st = ReadStream(row.readSize, row.flags);
    EXPECT_EQ(st.failures, 0) << api.Status().second;
    ASSERT_EQ(st.pageEnds.size(), 3u);
    EXPECT_EQ(st.lastStatus & (KZDRV_BSTATUS_PAGE_END | KZDRV_BSTATUS_MORE), KZDRV_BSTATUS_PAGE_END)
        << "no paper after the last sheet";
    EXPECT_EQ(*scan.dwScanningPage - firstPage, 3u);
    // Every image byte of every sheet in order; with either flag the page
    // ends where its sheet ends, the rest of that buffer being zero fill.
    size_t at = 0;
    for (uint32_t sheet = 0; sheet < 3; ++sheet) {
      const uint32_t bytes = sheetLines[sheet] * g.Bpl();
      if (row.flags) {
        ASSERT_EQ(st.pageEnds[sheet], at + bytes) << "sheet " << sheet;
      }
      for (uint32_t i = 0; i < bytes; ++i)
        ASSERT_EQ(st.data[at + i], sim::PageByte(sheet, 0, i / g.Bpl(), i % g.Bpl())) << "sheet " << sheet << " byte " << i;
      at += bytes;
    }
    EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
    EXPECT_EQ(*scan.blAPJobWorking, 0) << "the empty feeder ends the job";
    EXPECT_EQ(Scans(), 1u) << "one SCAN for the whole stream";
  }
}

// The application's page cache limit on the device read thread's pipe
// (none, one page, two): before the reader takes anything, without a
// limit the device reads every sheet into the pipes; with one it waits at
// a sheet's end before the last sheet. The stream still arrives whole,
// page by page.
TEST_F(ClassicContinuousTest, PageLimitOfTheReadPipeHoldsTheSheetsBack) {
  const Geometry g{512, 400, 4, 24, 1};
  const uint32_t sheetLines[] = {250, 260, 240};
  auto SetBatch = reinterpret_cast<int (*)(BatchScanParameter *)>(dlsym(api.lib, "SetBatchScanParameter"));
  ASSERT_NE(SetBatch, nullptr);
  const uint32_t allReads = 5;  // blocks of 170 lines for the three sheets
  for (uint32_t limit : {0u, 1u, 2u}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    ClassicProfile p = Profile();
    p.feederSheets = 3;
    p.continuousSheets = true;
    p.sheetLines = {sheetLines[0], sheetLines[1], sheetLines[2]};
    Reopen(p);
    BatchScanParameter b = {};
    b.dwMaximumCachePage = limit;
    ASSERT_EQ(SetBatch(&b), 1);
    Set(g, 1, 0, kExtContinuous);
    ASSERT_EQ(scan.StartScanJob(), 1);
    ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
    const uint32_t firstPage = *scan.dwScanningPage;
    // The device reads until the limit holds it (or the sheets are all in).
    auto reads = [this] {
      uint32_t n = 0;
      for (const ClassicExchange &e : scanner->Exchanges()) n += e.opcode == kRead && e.dataType == 0;
      return n;
    };
    // Without a limit until every block is read; with one until the reads
    // have stood still for 300 ms.
    uint32_t seen = reads();
    for (int quiet = 0, i = 0; (limit ? quiet < 15 : seen < allReads) && i < 500; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const uint32_t now = reads();
      quiet = now == seen ? quiet + 1 : 0;
      seen = now;
    }
    if (limit) {
      EXPECT_LT(seen, allReads) << "the limit holds the device before the last sheet";
    } else {
      EXPECT_EQ(seen, allReads) << "no limit: every sheet in the pipes";
    }
    Stream st = ReadStream(100000, KZDRV_IOSTATUS2_CONT_EOP_ENDS);
    EXPECT_EQ(st.failures, 0) << api.Status().second;
    ASSERT_EQ(st.pageEnds.size(), 3u);
    EXPECT_EQ(*scan.dwScanningPage - firstPage, 3u);
    size_t at = 0;
    for (uint32_t sheet = 0; sheet < 3; ++sheet) {
      const uint32_t bytes = sheetLines[sheet] * g.Bpl();
      ASSERT_EQ(st.pageEnds[sheet], at + bytes) << "sheet " << sheet;
      for (uint32_t i = 0; i < bytes; ++i)
        ASSERT_EQ(st.data[at + i], sim::PageByte(sheet, 0, i / g.Bpl(), i % g.Bpl())) << "sheet " << sheet << " byte " << i;
      at += bytes;
    }
    EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
    EXPECT_EQ(*scan.blAPJobWorking, 0);
  }
}

// Both sides of three sheets in one stream (duplex mode 0, two READs a
// block): the sides arrive together, each page ending in the same call on
// both, every byte of each side in order.
TEST_F(ClassicContinuousTest, ThreeSheetsOfBothSidesInOneStream) {
  const Geometry g{512, 400, 4, 24, 4};
  const uint32_t sheetLines[] = {250, 260, 240};
  ClassicProfile p = Profile();
  p.inquiry[0] = sim::MakeClassicInquiry("Helvane", {{62, 0x94}});  // flatbed, feeder, duplex
  p.feederSheets = 3;
  p.continuousSheets = true;
  p.sheetLines = p.rearSheetLines = {sheetLines[0], sheetLines[1], sheetLines[2]};
  Open(p);
  Set(g, 1, 0, kExtContinuous);
  ASSERT_EQ(scan.StartScanJob(), 1);
  ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
  const uint32_t firstPage = *scan.dwScanningPage;
  const TwoSideStream st = ReadBothSides(100000);
  EXPECT_EQ(st.failures, 0) << api.Status().second;
  ExpectSheets(st, g, {sheetLines[0], sheetLines[1], sheetLines[2]});
  EXPECT_EQ(*scan.dwScanningPage - firstPage, 3u);
  EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
  EXPECT_EQ(*scan.blAPJobWorking, 0);
  EXPECT_EQ(Scans(), 1u);
}

TEST_F(ClassicContinuousTest, CancelMidStreamEndsTheJob) {
  ClassicProfile p = Profile();
  p.feederSheets = 5;
  p.continuousSheets = true;
  p.sheetLines = {250, 250, 250, 250, 250};
  Open(p);
  const Geometry g{512, 400, 4, 24, 1};
  Set(g, 1, 0, kExtContinuous);
  ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
  std::vector<uint8_t> b(100000);
  ASSERT_EQ(scan.ReadScan(nullptr, b.data(), uint32_t(b.size())), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(scan.EndScanJob(), 1) << api.Status().second;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(*scan.blAPJobWorking, 0);
  EXPECT_LE(TaskCount(), baseTasks);
  // The next job scans correctly.
  Set(Geometry{64, 20, 4, 24, 1});
  ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
  EXPECT_EQ(ReadPage(4096).failures, 0);
  EXPECT_EQ(scan.StopScan(), 1);
}

// The duplex model family's interleaved stream (CBrovenka of the test
// build's table of every model class, duplex mode 3, chunks of two lines
// of each side, a short last pair): each sheet's pairs end in a block whose
// rest is dropped, the next sheet starts in the next block.
using ClassicContinuousFamilyTest = AllModelsBuild<ClassicContinuousTest>;

TEST_F(ClassicContinuousFamilyTest, InterleavedSheetsOfBothSidesInOneStream) {
  const Geometry g{64, 400, 4, 24, 4};
  const std::vector<uint32_t> sheetLines = {251, 263, 245};
  ClassicProfile p = RowProfile(0x7001, "Brovenka", {{62, 0x94}, {142, 0}, {143, 2}});
  p.feederSheets = 3;
  p.continuousSheets = true;
  p.interleaveGap = true;
  p.interleave = 2 * g.Bpl();
  p.sheetLines = p.rearSheetLines = sheetLines;
  Open(p);
  Set(g, 1, 0, kExtContinuous);
  ASSERT_EQ(scan.StartScanJob(), 1) << api.Status().second;
  ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
  const TwoSideStream st = ReadBothSides(100000);
  EXPECT_EQ(st.failures, 0) << api.Status().second;
  ExpectSheets(st, g, sheetLines);
  EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
  EXPECT_EQ(*scan.blAPJobWorking, 0);
  EXPECT_EQ(Scans(), 1u);
}

}  // namespace
