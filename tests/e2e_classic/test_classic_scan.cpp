// Classic scans end to end: libkzdrv.so through its exports only, against
// the simulated scanner behind the real libusb on the umockdev bus. Pages
// are checked byte for byte against the simulator's page function.
#include "ClassicScanFixture.h"

namespace {

// Each kind of page is read with five buffer sizes: the exact page, a larger buffer, an odd size
// that cuts across lines, a single line, and a buffer with 5000 bytes to spare. All jobs run on
// one open driver, so state left by one job would spoil the next.
TEST_F(ClassicScanTest, PagesArriveByteForByte) {
  ClassicProfile p = Profile();
  // The two feeder kinds take ten sheets between them, one for each read size.
  p.feederSheets = 100;
  Open(p);
  struct Kind {
    const char *name;
    Geometry g;
  } kinds[] = {
      {"flatbed colour", {64, 20, 4, 24, 0}},
      {"flatbed grey", {64, 20, 2, 8, 0}},
      {"feeder colour", {64, 20, 4, 24, 1}},
      {"feeder grey", {64, 20, 2, 8, 1}},
  };
  for (const Kind &k : kinds) {
    const uint32_t sizes[] = {k.g.Size(), 4096, 1001, k.g.Bpl(), k.g.Size() + 5000};
    for (uint32_t size : sizes) {
      SCOPED_TRACE(std::string(k.name) + " read size " + std::to_string(size));
      Set(k.g);
      // The page bytes depend on the sheet number, and the SCANs counted so far give the number of
      // the next sheet. It must be taken before StartScan.
      const uint32_t sheet = Scans();
      ASSERT_EQ(scan.StartScanJob(), 1);
      ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
      PageRead r = ReadPage(size);
      EXPECT_EQ(r.failures, 0);
      EXPECT_TRUE(r.lastStatus & KZDRV_BSTATUS_PAGE_END);
      // A read hands back its full size even at the end of the page: four reads of 1001 return
      // 4004 bytes for the 3840-byte colour page, and the last 164 are fill.
      EXPECT_EQ(r.returned, r.calls * size);
      EXPECT_EQ(scan.GetEOPStatus(), 1);
      ExpectPage(r.bytes, k.g, sheet, k.g.lines, kFill);
      EXPECT_EQ(scan.StopScan(), 1);
      EXPECT_EQ(*scan.blAPJobWorking, 0) << "a job without batch closes at its first StopScan";
      EXPECT_EQ(api.Status(), std::make_pair(0u, uint64_t(0)));
    }
  }
}

// The expected bits are computed here from the simulator's grey page, so the test checks both the
// request sent to the device and the driver's own reduction to one bit per pixel.
TEST_F(ClassicScanTest, LineArtComesFromGreyThroughTheModelsStages) {
  ClassicProfile p = Profile();
  p.feederSheets = 2;
  Open(p);
  for (uint8_t method : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(method ? "feeder" : "flatbed");
    Geometry g{64, 20, 0, 1, method};
    Set(g);
    const uint32_t sheet = Scans();
    scanner->ClearExchanges();
    ASSERT_EQ(scan.StartScan(), 1);
    PageRead r = ReadPage(1000);
    EXPECT_EQ(scan.StopScan(), 1);
    std::vector<uint8_t> window;
    // The last SET WINDOW of the job is the one kept.
    for (const ClassicExchange &e : scanner->Exchanges())
      if (e.opcode == 0x24) window = e.payload;
    ASSERT_EQ(window.size(), 79u);
    // The 79 bytes are an 8-byte header and a 71-byte descriptor, whose byte 26 holds the bits per
    // pixel. The caller asked for 1, the device is told 8.
    ASSERT_EQ(window[8 + 26], 8) << "the device scans grey";
    // Black (1, first pixel in the high bit) where the grey is at most 128.
    const uint32_t bpl = 8;
    for (uint32_t i = 0; i < bpl * g.lines; ++i) {
      uint8_t want = 0;
      for (uint32_t k = 0; k < 8; ++k)
        if (sim::PageByte(sheet, 0, i / bpl, (i % bpl) * 8 + k) <= 128) want |= uint8_t(0x80 >> k);
      ASSERT_EQ(r.bytes[i], want) << "byte " << i;
    }
  }
}

TEST_F(ClassicScanTest, PageLargerThanOneBlockArrivesWhole) {
  Open();
  Geometry g{512, 200, 4, 24, 0};  // 307200 bytes, two READs
  Set(g);
  ASSERT_EQ(scan.StartScanJob(), 1);
  ASSERT_EQ(scan.StartScan(), 1);
  PageRead r = ReadPage(65536);
  ExpectPage(r.bytes, g, 0, g.lines, kFill);
  EXPECT_EQ(scan.StopScan(), 1);
  uint32_t reads = 0;
  // Data type 0 is the image. The job also READs other types, such as 0x69 and 0x60, which would
  // satisfy the count without a second image block.
  for (const ClassicExchange &e : scanner->Exchanges()) reads += e.opcode == kRead && e.dataType == 0;
  EXPECT_GE(reads, 2u);
}

// The window asks for 20 lines and the sheet has 7, so 1344 bytes are image and the other 2496 are
// fill. The early end is no error: one read delivers the page, StopScan answers 1 and the status
// words stay 0.
TEST_F(ClassicScanTest, ShortPageEndsBySenseAndIsFilled) {
  ClassicProfile p = Profile();
  p.sheetLines = {7};
  p.feederSheets = 1;
  Open(p);
  Geometry g{64, 20, 4, 24, 1};
  Set(g);
  ASSERT_EQ(scan.StartScanJob(), 1);
  ASSERT_EQ(scan.StartScan(), 1);
  PageRead r = ReadPage(g.Size());
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.lastStatus, 0x82);
  ExpectPage(r.bytes, g, 0, 7, kFill);
  EXPECT_EQ(scan.StopScan(), 1);
  EXPECT_EQ(api.Status(), std::make_pair(0u, uint64_t(0)));
}

TEST_F(ClassicScanTest, ThousandBytePageReadWith4096) {
  Open();
  Geometry g{200, 5, 2, 8, 0};
  Set(g);
  ASSERT_EQ(scan.StartScanJob(), 1);
  ASSERT_EQ(scan.StartScan(), 1);
  std::vector<uint8_t> b(4096);
  IOStatus2 s = {};
  // The caller must state the record's size before the call; a record that gives too small a size
  // is refused.
  s.dwSize = sizeof s;
  s.pBuffer = b.data();
  s.dwBufferSize = 4096;
  s.dwFlags = KZDRV_IOSTATUS2_PAGE_MODE;
  ASSERT_EQ(scan.ReadScanEx2(&s), 1);
  EXPECT_EQ(s.bStatus[0], 0x82);
  EXPECT_EQ(s.dwReturnsize, 4096u);
  // The page is 200 x 5 = 1000 bytes. dwReturnsize counts the whole buffer including 3096 bytes of
  // fill, while dwEffectiveSize counts the image alone.
  EXPECT_EQ(s.dwEffectiveSize, 1000u);
  EXPECT_EQ(s.dwEffectiveOffset, 0u);
  EXPECT_EQ(scan.GetEOPStatus(), 1);
  ExpectPage(b, g, 0, g.lines, kFill);
  EXPECT_EQ(scan.StopScan(), 1);
}

// No StartScanJob is needed here: StartScan opens a job by itself when none is running.
TEST_F(ClassicScanTest, ReadScanExReportsTheEffectiveSizeAndLines) {
  Open();
  Geometry g{200, 5, 2, 8, 0};
  Set(g);
  ASSERT_EQ(scan.StartScan(), 1);
  std::vector<uint8_t> b(4096);
  IOStatus io = {b.data(), 4096, 0, 0};
  ASSERT_EQ(scan.ReadScanEx(&io), 1);
  // Unlike dwReturnsize of ReadScanEx2, dwBytes leaves out the fill: 1000 of the 4096 bytes, which
  // is 5 lines of 200.
  EXPECT_EQ(io.dwBytes, 1000u);
  EXPECT_EQ(io.dwLines, 5u);
  // Just the effective bytes are compared; this test makes no demand on the rest of the buffer.
  std::vector<uint8_t> first(b.begin(), b.begin() + 1000);
  ExpectPage(first, g, 0, g.lines, kFill);
  EXPECT_EQ(scan.StopScan(), 1);
  // ReadScan of a fresh page.
  ASSERT_EQ(scan.StartScan(), 1);
  std::vector<uint8_t> c(1000);
  ASSERT_EQ(scan.ReadScan(nullptr, c.data(), 1000), 1);
  // The second StartScan opened a new job with its own SCAN, so these are the bytes of sheet 1.
  ExpectPage(c, g, 1, g.lines, kFill);
  EXPECT_EQ(scan.StopScan(), 1);
}

// The records are refused while a page is in progress, which lets the end of the test show that a
// refusal consumes no image data and leaves the job usable.
TEST_F(ClassicScanTest, BadReadRecordsAreRefused) {
  Open();
  Set(Geometry{});
  ASSERT_EQ(scan.StartScan(), 1);
  uint8_t b[16];
  struct Row {
    const char *name;
    std::function<int()> call;
  } rows[] = {
      {"null record", [&] { return scan.ReadScanEx2(nullptr); }},
      {"record too small",
       [&] {
         IOStatus2 s = {};
         s.dwSize = 55;
         s.pBuffer = b;
         s.dwBufferSize = sizeof b;
         return scan.ReadScanEx2(&s);
       }},
      {"null buffer with a size",
       [&] {
         IOStatus2 s = {};
         s.dwSize = sizeof s;
         s.dwBufferSize = 16;
         return scan.ReadScanEx2(&s);
       }},
      {"ReadScanEx null", [&] { return scan.ReadScanEx(nullptr); }},
      {"ReadScan null buffer", [&] { return scan.ReadScan(nullptr, nullptr, 10); }},
  };
  // The status words are cleared before each call, so a code left by the row before cannot satisfy
  // the check.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    *api.dwStatus = *api.dwStatusLong = 0;
    EXPECT_EQ(r.call(), 0);
    EXPECT_EQ(api.Status(), std::make_pair(151u, uint64_t(2005)));
  }
  *api.dwStatus = *api.dwStatusLong = 0;
  // The job goes on after the refusals.
  PageRead r = ReadPage(4096);
  ExpectPage(r.bytes, Geometry{}, 0, 20, kFill);
  EXPECT_EQ(scan.StopScan(), 1);
}

// The three blocks share one open driver and build on each other: the second empties the feeder,
// which gives the third its missing paper.
TEST_F(ClassicScanTest, JobRules) {
  ClassicProfile p = Profile();
  p.feederSheets = 2;
  Open(p);
  Geometry g{32, 4, 2, 8, 1};
  {
    SCOPED_TRACE("StopScan without a job");
    // With nothing to stop, both calls count as a success and not as an error.
    EXPECT_EQ(scan.StopScan(), 1);
    EXPECT_EQ(scan.EndScanJob(), 1);
  }
  {
    SCOPED_TRACE("page count 3 with 2 sheets");
    Set(g, 1, 3);
    ASSERT_EQ(scan.StartScanJob(), 1);
    scan.DoCancel();  // before the first page: nothing to cancel
    for (uint32_t page = 0; page < 2; ++page) {
      ASSERT_EQ(scan.StartScan(), 1) << page;
      PageRead r = ReadPage(4096);
      ExpectPage(r.bytes, g, page, g.lines, kFill);
      EXPECT_EQ(scan.StopScan(), 1);
      // After page 0 a sheet is left and the job stays open. After page 1 the feeder is empty, so
      // the job closes although the page count of 3 was not reached.
      EXPECT_EQ(*scan.blAPJobWorking, page == 0 ? 1 : 0) << "the empty feeder ends the job";
    }
    // One RELEASE UNIT per page, both with control 0. Control 1 is what a cancelled page gets.
    EXPECT_EQ(ReleaseControls(), (std::vector<uint8_t>{0, 0}));
  }
  {
    SCOPED_TRACE("no paper");
    Set(g, 1, 3);
    // The empty feeder is noticed by StartScan itself, before any read, and no job is left open
    // behind the failure.
    EXPECT_EQ(scan.StartScan(), 0);
    EXPECT_EQ(api.Status(), std::make_pair(105u, uint64_t(2015)));
    EXPECT_EQ(*scan.blAPJobWorking, 0);
  }
}

// No page count is given, so the empty feeder alone ends the batch. Each page is 32 x 4 x 3 = 384
// bytes, less than one read of 1000, so every read also crosses into the fill.
TEST_F(ClassicScanTest, BatchOfThree) {
  ClassicProfile p = Profile();
  p.feederSheets = 3;
  Open(p);
  Geometry g{32, 4, 4, 24, 1};
  Set(g, 1);
  ASSERT_EQ(scan.StartScanJob(), 1);
  for (uint32_t page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    ASSERT_EQ(scan.StartScan(), 1);
    PageRead r = ReadPage(1000);
    ExpectPage(r.bytes, g, page, g.lines, kFill);
    EXPECT_EQ(scan.StopScan(), 1);
  }
  EXPECT_EQ(*scan.blAPJobWorking, 0);
  // In a batch, each sheet still has its own SCAN.
  EXPECT_EQ(Scans(), 3u);
}

TEST_F(ClassicScanTest, LampWarmingThenReady) {
  ClassicProfile p = Profile();
  p.lampStates = {1, 0, 1};  // selection reads none; the first job start finds the lamp off
  Open(p);
  Set(Geometry{});
  // SetScanParameter's lamp read may take the first state; start until the job runs.
  int started = scan.StartScan();
  if (started) {
    ReadPage(4096);
    scan.StopScan();
    started = scan.StartScan();
  }
  EXPECT_EQ(started, 0);
  EXPECT_EQ(api.Status(), std::make_pair(164u, uint64_t(2009)));
  // The failed start has switched the lamp on, exactly once. The driver does not wait for it; the
  // caller starts again, and the last state, 1, lets that job run.
  EXPECT_EQ(scanner->LampSent(), std::vector<uint8_t>{1});
  ASSERT_EQ(scan.StartScan(), 1);
  ReadPage(4096);
  EXPECT_EQ(scan.StopScan(), 1);
}

// One device condition and what the caller sees of it. A shortCode of 0 means that the short word
// is not checked, not that it must be 0.
struct ConditionRow {
  const char *name;
  std::vector<ClassicFault> faults;
  uint16_t ext;
  int readResult;       // of the read that sees the condition
  uint32_t shortCode;   // status (or message) words after the page
  uint64_t longCode;
  bool message;         // a message, not a failure
  int stopResult;
  std::vector<uint8_t> release;
  // The default lets the rows that do not need this word leave it out.
  uint32_t ext2 = 0;
};

// Each condition strikes a job without batch. StartScan has answered 1 before any of them is seen,
// even the failing RESERVE UNIT, so the error has to come out through the read, StopScan and the
// status words.
TEST_F(ClassicScanTest, DeviceConditions) {
  const uint8_t readType = 0;
  // The same sense gives an error or a message depending on the setting words: 0x0400 in ext does
  // it for the multi-feed, bit 27 of ext2 for the skew. The two jam rows differ in the sense and
  // its information value, and so in the long code: 2013 against 3305.
  ConditionRow rows[] = {
      {"multi-feed as error", {Check(kRead, readType, 1, 0, 0x80, 0x05)}, 0, 0, 187, 3101, false, 0, {0}},
      {"multi-feed as message", {Check(kRead, readType, 1, 0, 0x80, 0x05)}, 0x0400, 0, 187, 3101, true, 0, {0}},
      {"end of page with multi-feed", {Check(kRead, readType, 1, 0, 0x80, 0x15, 1000)}, 0, 0, 187, 3101, false, 0,
       {0}},
      {"skew as error", {Check(kRead, readType, 1, 0, 0x80, 0x1C)}, 0, 0, 253, 2033, false, 0, {0}},
      {"skew as message", {Check(kRead, readType, 1, 0, 0x80, 0x1C)}, 0, 0, 253, 2033, true, 0, {0}, 1u << 27},
      {"jam", {Check(kRead, readType, 1, 0, 0x80, 0x09)}, 0, 0, 103, 2013, false, 0, {0}},
      {"numbered jam", {Check(kRead, readType, 1, 0, 0x80, 0x01, 5u << 24)}, 0, 0, 103, 3305, false, 0, {0}},
      {"cover open", {Check(kRead, readType, 1, 0, 0x80, 0x02)}, 0, 0, 0, 2014, false, 0, {0}},
      {"hardware cancel key", {Check(kRead, readType, 1, 0x0B, 0, 0)}, 0, 0, 159, 2010, false, 0, {1}},
            // The exception path reports the failure in its error packet alone.
      {"start of page ends the page", {Check(kRead, readType, 1, 0, 0x80, 0x0A, 512 * 100)}, 0, 1, 0, 0, false, 1,
       {0}},
      {"reserve failure", {Check(kReserve, -1, 1, 0, 0x80, 0x09)}, 0, 0, 103, 2013, false, 1, {1}},
  };
  for (ConditionRow &r : rows) {
    SCOPED_TRACE(r.name);
    ClassicProfile p = Profile();
    p.feederSheets = 5;
    p.faults = r.faults;
    // The faults belong to the profile, so each row needs a freshly opened device and driver.
    Reopen(p);
    Geometry g{512, 200, 2, 8, 1};  // two blocks: the condition comes in the first
    Set(g, 0, 0, r.ext, 0, r.ext2);
    ASSERT_EQ(scan.StartScanJob(), 1);
    ASSERT_EQ(scan.StartScan(), 1);
    PageRead read = ReadPage(g.Size());
    // A message also makes one read answer 0, so the caller can tell it from an error by the
    // status words alone.
    EXPECT_EQ(read.failures, r.readResult == 0 ? 1 : 0);
    const int stop = scan.StopScan();
    EXPECT_EQ(stop, r.stopResult);
    if (r.message) {
      // A message goes to its own word and leaves the failure word at 0, and the page still
      // arrives whole.
      EXPECT_EQ(*api.dwMessageStatusLong, r.longCode);
      EXPECT_EQ(*api.dwStatusLong, 0u);
      ExpectPage(read.bytes, g, 0, g.lines, kFill);
    } else {
      EXPECT_EQ(*api.dwStatusLong, r.longCode);
      if (r.shortCode) {
        EXPECT_EQ(*api.dwStatus, r.shortCode);
      }
    }
    EXPECT_EQ(*scan.blAPJobWorking, 0);
    // The cancel key and the failed RESERVE UNIT release with control 1, the other conditions with
    // 0.
    EXPECT_EQ(ReleaseControls(), r.release);
  }
}

// One sheet in the feeder, its first image READ reporting a list of page
// ends (ascq 0x0C: ends only; 0x0B: ends and starts) with these entries.
ClassicProfile WithPageEndList(ClassicProfile p, const std::vector<uint32_t> &entries, uint8_t ascq) {
  p.feederSheets = 1;
  p.multipleEopEntries = entries;
  p.faults = {Check(kRead, 0, 1, 0, 0x80, ascq)};
  return p;
}

// The entries are byte offsets into the block of 20 lines of 64 bytes: 64 * 5 = 320 ends the first
// page after five lines. They must rise and stay inside the 1280 bytes, so 320 followed by 192
// fails, and so does 3200. An empty list leaves the page its full 20 lines.
TEST_F(ClassicScanTest, MultipleEndOfPageLists) {
  struct Row {
    const char *name;
    uint8_t ascq;
    std::vector<uint32_t> entries;
    uint32_t firstPageLines;  // 0: the page fails with 250/2023
  } rows[] = {
      {"several ends, first at line 5", 0x0C, {64 * 5, 64 * 9}, 5},
      {"end then start", 0x0B, {64 * 6, 64 * 8, 64 * 12}, 6},
      {"empty list ends at the block", 0x0C, {}, 20},
      {"falling entries", 0x0C, {64 * 5, 64 * 3}, 0},
      {"entry past the block", 0x0C, {64 * 50}, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Reopen(WithPageEndList(Profile(), r.entries, r.ascq));
    Geometry g{64, 20, 2, 8, 1};
    Set(g);
    ASSERT_EQ(scan.StartScan(), 1);
    PageRead read = ReadPage(g.Size());
    if (r.firstPageLines) {
      EXPECT_EQ(read.failures, 0);
      ExpectPage(read.bytes, g, 0, r.firstPageLines, kFill);
      EXPECT_EQ(scan.StopScan(), 1);
    } else {
      EXPECT_EQ(read.failures, 1);
      EXPECT_EQ(scan.StopScan(), 0);
      EXPECT_EQ(api.Status(), std::make_pair(250u, uint64_t(2023)));
    }
    // The job closes in both cases, also when the list was refused.
    EXPECT_EQ(*scan.blAPJobWorking, 0);
  }
}

// The pages of one block's list in a batch, each read as a page of its
// own with its own bytes: ends only, or an end, a multi-feed mark, a start
// and an end. A continued multi-feed comes with the first page as a
// message (its last read and StopScan answer 0 with it); without the
// continue the page fails. The feeder is empty after the block's SCAN: the
// job ends after the list's last page.
TEST_F(ClassicScanTest, MultipleEndOfPageListPagesInABatch) {
  // This value stands among the offsets of a list but is not an offset itself.
  constexpr uint32_t kMultiFeedMark = 0xFF008005;
  constexpr uint16_t kExtContinueInMultiFeed = 0x0400;
  struct Page {
    uint32_t fromLine, lines;
  };
  struct Row {
    const char *name;
    uint8_t ascq;
    std::vector<uint32_t> entries;
    uint16_t ext;
    std::vector<Page> pages;  // none: the first page fails with 187/3101
    bool message;             // the first page carries 187/3101
  } rows[] = {
      {"two ends", 0x0C, {64 * 5, 64 * 9}, 0, {{0, 5}, {5, 4}}, false},
      {"end, multi-feed continued, start, end", 0x0B, {64 * 6, kMultiFeedMark, 64 * 8, 64 * 12},
       kExtContinueInMultiFeed, {{0, 6}, {8, 4}}, true},
      {"end, multi-feed not continued", 0x0B, {64 * 6, kMultiFeedMark, 64 * 8, 64 * 12}, 0, {}, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Reopen(WithPageEndList(Profile(), r.entries, r.ascq));
    Geometry g{64, 20, 2, 8, 1};
    Set(g, 1, 0, r.ext);
    ASSERT_EQ(scan.StartScanJob(), 1);
    ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
    if (r.pages.empty()) {
      // The multi-feed mark comes after the end of page 0 in the list, and still page 0 is the one
      // that fails.
      EXPECT_EQ(ReadPage(g.Size()).failures, 1);
      EXPECT_EQ(scan.StopScan(), 0);
      EXPECT_EQ(api.Status(), std::make_pair(187u, uint64_t(3101)));
      EXPECT_EQ(*scan.blAPJobWorking, 0);
      continue;
    }
    for (size_t k = 0; k < r.pages.size(); ++k) {
      SCOPED_TRACE("page " + std::to_string(k));
      // The first page was started above, before the split between failing and good rows.
      if (k) {
        ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
      }
      PageRead read = ReadPage(g.Size());
      const bool message = r.message && k == 0;
      EXPECT_EQ(read.failures, message ? 1 : 0) << "a message ends the read";
      const uint32_t bytes = r.pages[k].lines * g.Bpl();
      ASSERT_GE(read.bytes.size(), bytes);
      for (uint32_t i = 0; i < bytes; ++i)
        ASSERT_EQ(read.bytes[i], sim::PageByte(0, 0, r.pages[k].fromLine + i / g.Bpl(), i % g.Bpl())) << "byte " << i;
      for (size_t i = bytes; i < read.bytes.size(); ++i) ASSERT_EQ(read.bytes[i], kFill) << "fill " << i;
      EXPECT_EQ(scan.StopScan(), message ? 0 : 1) << api.Status().second;
      EXPECT_EQ(*api.dwMessageStatusLong, message ? 3101u : 0u);
      EXPECT_EQ(*api.dwStatusLong, 0u);
      EXPECT_EQ(*scan.blAPJobWorking, k + 1 < r.pages.size() ? 1 : 0) << "the job ends after the list";
    }
    // Both pages came out of one SCAN. The second StartScan takes its page from the list and must
    // not send another SCAN, since the feeder is empty.
    EXPECT_EQ(Scans(), 1u);
  }
}

TEST_F(ClassicScanTest, UnplugMidPageFailsAndTheDriverStops) {
  ClassicProfile p = Profile();
  // The device vanishes in the data phase of the second image READ. The page of 307200 bytes needs
  // two, so the loss comes after the driver has received good data.
  p.faults = {WireFault(ClassicFaultKind::Disconnect, kRead, 0, 2, sim::ClassicPhase::Data)};
  Open(p);
  Geometry g{512, 200, 4, 24, 0};
  Set(g);
  ASSERT_EQ(scan.StartScan(), 1);
  PageRead r = ReadPage(65536);
  EXPECT_EQ(r.failures, 1);
  EXPECT_EQ(scan.StopScan(), 0);
  // Just the long code is fixed here; the short one is not checked.
  EXPECT_EQ(*api.dwStatusLong, 2023u);
  EXPECT_EQ(*scan.blAPJobWorking, 0);
}

// The page is 1024 x 400 x 3 = 1228800 bytes and the test takes one line of 3072, so most of it is
// still to come when the cancel arrives.
TEST_F(ClassicScanTest, CancelFromAnotherThreadEndsThePage) {
  Open();
  Geometry g{1024, 400, 4, 24, 0};  // five blocks
  Set(g);
  ASSERT_EQ(scan.StartScan(), 1);
  std::vector<uint8_t> b(3072);
  IOStatus2 s = {};
  s.dwSize = sizeof s;
  s.pBuffer = b.data();
  s.dwBufferSize = 3072;
  ASSERT_EQ(scan.ReadScanEx2(&s), 1);
  std::thread t([&] { scan.DoCancel(); });
  // The join makes sure that DoCancel has returned before StopScan is called. The thread is there
  // to have the cancel come from a thread other than the reading one.
  t.join();
  const auto start = std::chrono::steady_clock::now();
  scan.StopScan();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(*scan.blAPJobWorking, 0);
  EXPECT_EQ(ReleaseControls().back(), 1) << "a cancelled page is withdrawn";
  // The next job scans correctly.
  Geometry small{64, 20, 4, 24, 0};
  Set(small);
  // The cancelled job has sent a SCAN too, so the sheet number is counted and not assumed to be 1.
  const uint32_t sheet = Scans();
  ASSERT_EQ(scan.StartScan(), 1);
  PageRead r = ReadPage(4096);
  ExpectPage(r.bytes, small, sheet, small.lines, kFill);
  EXPECT_EQ(scan.StopScan(), 1);
}

// The first page is finished properly and the second is abandoned after 4096 bytes, so EndScanJob
// has to cancel a running page and close a batch that still has sheets.
TEST_F(ClassicScanTest, EndScanJobMidBatch) {
  ClassicProfile p = Profile();
  p.feederSheets = 5;
  Open(p);
  Geometry g{512, 200, 4, 24, 1};
  Set(g, 1);
  ASSERT_EQ(scan.StartScanJob(), 1);
  ASSERT_EQ(scan.StartScan(), 1);
  ReadPage(g.Size());
  EXPECT_EQ(scan.StopScan(), 1);
  ASSERT_EQ(scan.StartScan(), 1);
  std::vector<uint8_t> b(4096);
  ASSERT_EQ(scan.ReadScan(nullptr, b.data(), 4096), 1);
  const auto start = std::chrono::steady_clock::now();
  // The cancelled page reports the cancel.
  EXPECT_EQ(scan.EndScanJob(), 0);
  // These are the codes that the hardware cancel key gives as well.
  EXPECT_EQ(api.Status(), std::make_pair(159u, uint64_t(2010)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(*scan.blAPJobWorking, 0);
  EXPECT_EQ(ReleaseControls().back(), 1) << "the sheet in the feeder is withdrawn";
  // The threads of the job must have ended by the time EndScanJob returns.
  EXPECT_LE(TaskCount(), baseTasks);
  // The next job scans correctly.
  Geometry small{64, 20, 4, 24, 1};
  Set(small);
  const uint32_t sheet = Scans();
  ASSERT_EQ(scan.StartScan(), 1);
  PageRead r = ReadPage(4096);
  ExpectPage(r.bytes, small, sheet, small.lines, kFill);
  EXPECT_EQ(scan.StopScan(), 1);
}

// There is no StopScan before TerminateDriver, so the driver has to end the running page and its
// threads by itself.
TEST_F(ClassicScanTest, TerminateDriverMidPage) {
  Open();
  Set(Geometry{512, 200, 4, 24, 0});
  ASSERT_EQ(scan.StartScan(), 1);
  std::vector<uint8_t> b(1000);
  ASSERT_EQ(scan.ReadScan(nullptr, b.data(), 1000), 1);
  EXPECT_EQ(api.TerminateDriver(), 1);
  EXPECT_LE(TaskCount(), baseTasks);
}

TEST_F(ClassicScanTest, ExportsInsideTheProgressCallbackAreRefused) {
  Open();
  Set(Geometry{});
  ASSERT_EQ(scan.StartScan(), 1);
  // The callback is a plain function pointer, which only a lambda without captures converts to. It
  // reaches the fixture through these statics, which are set again on each run.
  static e2e::ClassicScanApi *gScan;
  static e2e::ClassicApi *gApi;
  static std::vector<int> results;
  gScan = &scan;
  gApi = &api;
  results.clear();
  std::vector<uint8_t> b(1000);
  IOStatus2 s = {};
  s.dwSize = sizeof s;
  s.pBuffer = b.data();
  s.dwBufferSize = 1000;
  s.dwFlags = KZDRV_IOSTATUS2_CALLBACK;
  s.status_func = [](uint32_t) {
    // The callback may come more than once; the calls are tried on the first one alone, so the
    // list keeps five entries.
    if (!results.empty()) return;
    uint8_t x[4];
    results.push_back(gScan->ReadScan(nullptr, x, 4));
    results.push_back(gScan->StopScan());
    results.push_back(gScan->StartScan());
    results.push_back(gApi->InitializeScanner());
    gScan->DoCancel();
    // DoCancel returns nothing, so the long status after it serves as its result: 2000, the code
    // for busy.
    results.push_back(int(*gApi->dwStatusLong));
    *gApi->dwStatus = *gApi->dwStatusLong = 0;
  };
  scan.ReadScanEx2(&s);  // the cancel from the callback may end this read already
  EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, 2000}));
  scan.StopScan();
  EXPECT_EQ(*scan.blAPJobWorking, 0);
}

// A device call from the application must not mix its commands with those of a running job. The
// return values differ between the exports, so the codes 150 and 2000 are what marks the refusal.
TEST_F(ClassicScanTest, DeviceExportsDuringAJobAreBusy) {
  Open();
  Set(Geometry{});
  ASSERT_EQ(scan.StartScan(), 1);
  scanner->ClearExchanges();  // the job start's own reads
  EXPECT_EQ(api.InitializeScanner(), 0);
  EXPECT_EQ(api.Status(), std::make_pair(150u, uint64_t(2000)));
  EXPECT_EQ(api.SelectDevice(""), 0);
  EXPECT_EQ(api.Status(), std::make_pair(150u, uint64_t(2000)));
  struct Row {
    const char *name;
    std::function<int()> call;
    // LampOn and GetLightStatus answer 1 although they did nothing, so a caller has to look at the
    // status words.
    int result;
  } rows[] = {
      {"LampOn", [&] { return api.LampOn(); }, 1},
      {"GetLightStatus",
       [&] {
         uint8_t lamp = 0;
         return api.GetLightStatus(&lamp);
       },
       1},
      {"SetPowerSaveTime", [&] { return api.SetPowerSaveTime(5); }, 0},
      {"ReadNVMData",
       [&] {
         NVMDATA nvm;
         auto Read = reinterpret_cast<int (*)(NVMDATA *)>(dlsym(api.lib, "ReadNVMData"));
         // A missing export gives -1, which matches no expected result, so the row fails instead
         // of calling a null pointer.
         return Read ? Read(&nvm) : -1;
       },
       0},
      {"ResetIntelligentMultiFeedData",
       [&] {
         auto Reset = reinterpret_cast<int (*)()>(dlsym(api.lib, "ResetIntelligentMultiFeedData"));
         return Reset ? Reset() : -1;
       },
       1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    *api.dwStatus = *api.dwStatusLong = 0;
    EXPECT_EQ(r.call(), r.result);
    EXPECT_EQ(api.Status(), std::make_pair(150u, uint64_t(2000)));
  }
  EXPECT_TRUE(scanner->LampSent().empty()) << "nothing reached the device";
  // The return values cannot prove that nothing was sent; the recorded exchanges can.
  for (const ClassicExchange &e : scanner->Exchanges()) {
    EXPECT_FALSE(e.opcode == 0x2A && (e.dataType == 0xA2 || e.dataType == 0xA5));
    EXPECT_FALSE(e.opcode == kRead && e.dataType == 0x69) << "no NVM read during the job";
  }
  *api.dwStatus = *api.dwStatusLong = 0;
  PageRead r = ReadPage(4096);
  ExpectPage(r.bytes, Geometry{}, 0, 20, kFill);
  EXPECT_EQ(scan.StopScan(), 1);
}

// The raster read from the plate also gives the bytes that follow the page. When the read fails,
// the raster is zero and the call still answers 1, but the fill becomes 0xDC and not 0.
TEST_F(ClassicScanTest, BackgroundPlateGivesTheFill) {
  struct Row {
    const char *name;
    Geometry g;
    int plate;  // -1: the read fails
    uint8_t fill;
  } rows[] = {
      {"grey plate", {64, 20, 2, 8, 1}, 0x37, 0x37},
      {"colour plate", {64, 20, 4, 24, 1}, 0x42, 0x42},
      {"failed read", {64, 20, 2, 8, 1}, -1, 0xDC},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ClassicProfile p = Profile();
    p.feederSheets = 2;
    p.backgroundPlate = r.plate;
    Reopen(p);
    Set(r.g, 0, 0, 0, 2);
    // Two background lines are requested. The ten extra bytes keep their 0xEE unless the driver
    // writes past the raster.
    std::vector<uint8_t> raster(r.g.Bpl() * 2 + 10, 0xEE);
    ASSERT_EQ(scan.GetBackgroundRaster(raster.data(), uint32_t(raster.size())), 1);
    for (uint32_t i = 0; i < r.g.Bpl() * 2; ++i) ASSERT_EQ(raster[i], r.plate < 0 ? 0 : r.plate) << i;
    EXPECT_EQ(raster[r.g.Bpl() * 2], 0xEE) << "nothing past the raster";
    ASSERT_EQ(scan.StartScan(), 1);
    // Reading 99 bytes more than the page makes sure that there is fill to check.
    PageRead read = ReadPage(r.g.Size() + 99);
    ExpectPage(read.bytes, r.g, 0, r.g.lines, r.fill);
    EXPECT_EQ(scan.StopScan(), 1);
    // A second identical job keeps the raster.
    uint32_t before = 0;
    for (const ClassicExchange &e : scanner->Exchanges()) before += e.opcode == kRead && e.dataType == 0x9B;
    ASSERT_EQ(scan.StartScan(), 1);
    read = ReadPage(r.g.Size());
    EXPECT_EQ(scan.StopScan(), 1);
    uint32_t after = 0;
    for (const ClassicExchange &e : scanner->Exchanges()) after += e.opcode == kRead && e.dataType == 0x9B;
    // A kept raster needs no new READ of type 0x9B, a difference of 0. After a failure nothing was
    // kept, so the second job reads once more.
    EXPECT_EQ(after - before, r.plate < 0 ? 1u : 0u) << "a failed capture is tried again";
  }
}

TEST_F(ClassicScanTest, BackgroundRasterOfAFlatbedJobDoesNotWait) {
  Open();
  Set(Geometry{}, 0, 0, 0, 2);
  uint8_t raster[16];
  ASSERT_EQ(scan.GetBackgroundRaster(raster, sizeof raster), 1);
  EXPECT_EQ(*scan.blAPJobWorking, 1) << "the job it started stays";
  // This StartScan goes on with the job that GetBackgroundRaster opened, and the page is sheet 0.
  ASSERT_EQ(scan.StartScan(), 1);
  PageRead r = ReadPage(4096);
  ExpectPage(r.bytes, Geometry{}, 0, 20, kFill);
  EXPECT_EQ(scan.StopScan(), 1);
  // During a job it answers at once.
  ASSERT_EQ(scan.StartScan(), 1);
  EXPECT_EQ(scan.GetBackgroundRaster(raster, sizeof raster), 1);
  ReadPage(4096);
  EXPECT_EQ(scan.StopScan(), 1);
}

// The job is opened by GetBackgroundRaster and no StartScan follows, so TerminateDriver has to
// close a job that never had a page. The buffer holds 16 bytes where two lines are 1024; the call
// accepts that.
TEST_F(ClassicScanTest, TerminateDriverDuringTheBackgroundJob) {
  ClassicProfile p = Profile();
  p.feederSheets = 1;
  p.backgroundPlate = 0x10;
  Open(p);
  Set(Geometry{512, 200, 2, 8, 1}, 0, 0, 0, 2);
  uint8_t raster[16];
  ASSERT_EQ(scan.GetBackgroundRaster(raster, sizeof raster), 1);
  EXPECT_EQ(api.TerminateDriver(), 1);
  EXPECT_LE(TaskCount(), baseTasks);
}

using e2e::Cmd;

// The whole order of commands is compared, so an added, missing or moved command fails the test.
// The feeder job differs from the flatbed one by the media check and by the background READ of 128
// bytes, two lines of 64. The image lengths are the page sizes: 64 x 20 x 3 = 3840 and 64 x 20 =
// 1280.
TEST_F(ClassicScanTest, WireTraceOfOnePage) {
  struct Row {
    const char *name;
    Geometry g;
    uint8_t background;
    std::vector<Cmd> trace;
  } rows[] = {
      {"flatbed colour",
       {64, 20, 4, 24, 0},
       0,
       {{kRead, 0x69, 128}, {kRead, 0xA0, 1}, {0x24, 0, 79}, {kRead, 0x60, 32}, {0x2A, 0x83, 18}, {0x2A, 0x81, 512},
        {0x2A, 0x81, 512}, {0x2A, 0x81, 512}, {kReserve, 0, 0}, {kScan, 0, 0}, {kRead, 0, 3840}, {kRelease, 0, 0}}},
      {"feeder grey with background",
       {64, 20, 2, 8, 1},
       2,
       {{kRead, 0x69, 128}, {kMediaCheck, 0, 1}, {kRead, 0xA0, 1}, {0x24, 0, 79}, {kRead, 0x60, 32},
        {0x2A, 0x83, 18}, {0x2A, 0x81, 512}, {0x2A, 0x81, 512}, {0x2A, 0x81, 512}, {kRead, 0x9B, 128},
        {kReserve, 0, 0}, {kScan, 0, 0}, {kRead, 0, 1280}, {kRelease, 0, 0}}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ClassicProfile p = Profile();
    p.feederSheets = 1;
    p.backgroundPlate = 0x20;
    Reopen(p);
    Set(r.g, 0, 0, 0, r.background);
    // The commands of opening and selecting the device are dropped, so the trace starts with the
    // job.
    scanner->ClearExchanges();
    ASSERT_EQ(scan.StartScanJob(), 1);
    ASSERT_EQ(scan.StartScan(), 1);
    ReadPage(r.g.Size());
    ASSERT_EQ(scan.StopScan(), 1);
    EXPECT_EQ(e2e::Commands(scanner->Exchanges()), r.trace);
    for (const ClassicExchange &e : scanner->Exchanges()) {
      if (e.opcode == kScan) {
        EXPECT_EQ(e.command[5], 0x80) << "quality mode, no preview";
      }
      if (e.opcode == 0x24) {
        ASSERT_EQ(e.payload.size(), 79u);
        // The header gives the descriptor length high byte first: 79 - 8 = 71.
        EXPECT_EQ(e.payload[6] << 8 | e.payload[7], 71);
      }
    }
  }
}

// The values are written straight into the variables that the library exports, then one page is
// scanned. The inquiry bytes describe a model that takes all these settings, and the test checks
// the order of the SENDs as well as their contents.
TEST_F(ClassicScanTest, SettingsReachTheDeviceDuringPreparation) {
  ClassicProfile p = Profile();
  p.feederSheets = 1;
  p.inquiry[0] = sim::MakeClassicInquiry("Helvane", {{62, 0x90}, {94, 0x06}, {128, 0x11}, {133, 0x04}, {147, 2}});
  Open(p);
  void *lib = api.lib;
  auto *tune = static_cast<uint16_t *>(dlsym(lib, "wTuneScanLength"));
  auto *direction = static_cast<uint16_t *>(dlsym(lib, "wTuneScanDirection"));
  auto *strip = static_cast<uint16_t *>(dlsym(lib, "wStripColor"));
  auto *convolution = static_cast<uint8_t *>(dlsym(lib, "bD2ASICSend2DConvolutionData"));
  auto *areas = static_cast<void ***>(dlsym(lib, "ppUltraSonicConcernAreaParameterArray"));
  ASSERT_TRUE(tune && direction && strip && convolution && areas && *areas);
  const uint16_t lengths[4] = {0x0102, 0x0304, 0x0506, 0x0708};
  memcpy(tune, lengths, sizeof lengths);
  const uint16_t dirs[4] = {1, 0, 1, 0};
  memcpy(direction, dirs, sizeof dirs);
  *strip = 2;
  // The first byte switches the sending on and is not sent itself; the twelve bytes after it are
  // the payload.
  convolution[0] = 1;
  for (int i = 1; i < 13; ++i) convolution[i] = uint8_t(i);
  // Sensor 0 has one area; sensor 1 none.
  static uint8_t area0[12] = {0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8};
  (*areas)[0] = malloc(sizeof area0);
  memcpy((*areas)[0], area0, sizeof area0);
  Set(Geometry{64, 20, 2, 8, 1}, 0, 0, 0x0010);
  scanner->ClearExchanges();
  ASSERT_EQ(scan.StartScan(), 1);
  ReadPage(4096);
  ASSERT_EQ(scan.StopScan(), 1);
  std::vector<std::pair<uint8_t, uint16_t>> sends;
  // Payloads are kept for each data type in sending order, so index 0 and 1 of 0x8C are sensor 0
  // and sensor 1.
  std::map<uint8_t, std::vector<std::vector<uint8_t>>> payloads;
  for (const ClassicExchange &e : scanner->Exchanges()) {
    if (e.opcode != 0x2A) continue;
    sends.push_back({e.dataType, e.qualifier});
    payloads[e.dataType].push_back(e.payload);
  }
  EXPECT_EQ(sends, (std::vector<std::pair<uint8_t, uint16_t>>{
                       {0x95, 3}, {0x96, 2}, {0x83, 0}, {0x81, 0}, {0x81, 1}, {0x81, 2}, {0x97, 2}, {0xC3, 0},
                       {0x8C, 0}, {0x8C, 0}}));
  // The front side takes words 0 and 3 of the lengths, the rear side words 1 and 2, each sent high
  // byte first: 0x0102 and 0x0708 become 1, 2, 7, 8.
  EXPECT_EQ(payloads[0x95][0], (std::vector<uint8_t>{1, 2, 7, 8}));
  EXPECT_EQ(payloads[0x96][0], (std::vector<uint8_t>{3, 4, 5, 6}));
  EXPECT_EQ(payloads[0x97][0], (std::vector<uint8_t>{0}));
  EXPECT_EQ(payloads[0xC3][0], (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(payloads[0x8C][0], std::vector<uint8_t>(area0, area0 + 12));
  // A sensor without an area is still sent, as a short record of four bytes.
  EXPECT_EQ(payloads[0x8C][1], (std::vector<uint8_t>{0, 1, 0, 0}));
}

TEST_F(ClassicScanTest, GammaTablesSetBeforeTheJobReachTheDevice) {
  struct Row {
    unsigned char colour;
    // Colour 0 changes all three tables and colour 2 only qualifier 1. Colour 18 is accepted with
    // 1 but changes none of the tables sent here.
    std::vector<uint16_t> changed;  // qualifiers whose table takes the new values
  } rows[] = {{0, {0, 1, 2}}, {2, {1}}, {18, {}}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "colour " << int(r.colour));
    Reopen(Profile());  // the driver's identity tables
    auto SetGammaTable = reinterpret_cast<int (*)(const unsigned char *, unsigned char)>(
        dlsym(api.lib, "SetGammaTable"));
    ASSERT_NE(SetGammaTable, nullptr);
    uint8_t table[256];
    // The falling table differs from the identity at each entry, since 255 - i never equals i, so
    // a table that was not replaced cannot pass as a new one.
    for (unsigned i = 0; i < 256; ++i) table[i] = uint8_t(255 - i);
    ASSERT_EQ(SetGammaTable(table, r.colour), 1);
    Set(Geometry{64, 20, 4, 24, 0});
    scanner->ClearExchanges();
    ASSERT_EQ(scan.StartScan(), 1);
    ReadPage(4096);
    ASSERT_EQ(scan.StopScan(), 1);
    std::vector<uint16_t> qualifiers;
    for (const ClassicExchange &e : scanner->Exchanges()) {
      if (e.opcode != 0x2A || e.dataType != 0x81) continue;
      qualifiers.push_back(e.qualifier);
      ASSERT_EQ(e.payload.size(), 512u);
      const bool changed = std::find(r.changed.begin(), r.changed.end(), e.qualifier) != r.changed.end();
      // The 512 bytes are 256 entries with the value written twice: entry 10 of a changed table is
      // 245, 245.
      for (unsigned v = 0; v < 256; ++v) {
        const uint8_t want = changed ? table[v] : uint8_t(v);
        ASSERT_EQ(e.payload[2 * v], want) << "qualifier " << e.qualifier << " entry " << v;
        ASSERT_EQ(e.payload[2 * v + 1], want) << "qualifier " << e.qualifier << " entry " << v;
      }
    }
    // All three tables are sent for a colour page, changed or not.
    EXPECT_EQ(qualifiers, (std::vector<uint16_t>{0, 1, 2}));
  }
}

// With directions 1, 0, 1, 0 the front side's words 0 and 3 have directions 1 and 0. Bit 0 takes
// the first direction and bit 1 is set because they differ, which gives qualifier 3. The rear
// side's words 1 and 2 have 0 and 1, which gives 2. Without the inquiry bit just the first word
// and its direction are sent: 1 and 0.
TEST_F(ClassicScanTest, LengthTuningWithAndWithoutTheDirectionBit) {
  struct Row {
    const char *name;
    uint8_t inquiry128;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> front, rear;  // qualifier, payload
  } rows[] = {
      {"without inquiry 128 bit 4: first word, direction of the side", 0x00, {{1, {1, 2}}}, {{0, {3, 4}}}},
      {"with it: both words, the directions' difference in bit 1", 0x10, {{3, {1, 2, 7, 8}}}, {{2, {3, 4, 5, 6}}}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ClassicProfile p = Profile();
    p.feederSheets = 1;
    p.inquiry[0] = sim::MakeClassicInquiry("Helvane", {{62, 0x90}, {94, 0x04}, {128, r.inquiry128}});
    Reopen(p);
    auto *tune = static_cast<uint16_t *>(dlsym(api.lib, "wTuneScanLength"));
    auto *direction = static_cast<uint16_t *>(dlsym(api.lib, "wTuneScanDirection"));
    ASSERT_TRUE(tune && direction);
    const uint16_t lengths[4] = {0x0102, 0x0304, 0x0506, 0x0708};
    const uint16_t dirs[4] = {1, 0, 1, 0};
    memcpy(tune, lengths, sizeof lengths);
    memcpy(direction, dirs, sizeof dirs);
    Set(Geometry{64, 20, 2, 8, 1});
    scanner->ClearExchanges();
    ASSERT_EQ(scan.StartScan(), 1);
    ReadPage(4096);
    ASSERT_EQ(scan.StopScan(), 1);
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> front, rear;
    for (const ClassicExchange &e : scanner->Exchanges()) {
      if (e.opcode == 0x2A && e.dataType == 0x95) front.push_back({e.qualifier, e.payload});
      if (e.opcode == 0x2A && e.dataType == 0x96) rear.push_back({e.qualifier, e.payload});
    }
    EXPECT_EQ(front, r.front);
    EXPECT_EQ(rear, r.rear);
  }
}

TEST_F(ClassicScanTest, EjectValues) {
  Open();
  auto Eject = reinterpret_cast<int (*)(unsigned)>(dlsym(api.lib, "DoEjectPaperAfterScan"));
  ASSERT_NE(Eject, nullptr);
  struct Row {
    unsigned value;
    // 0x1F splits into code 0x0F and a second byte of 1. 0xE5 gives 5 and 0, because the bits
    // above bit 4 are dropped.
    std::vector<uint8_t> payload;  // the eject code (low 4 bits) and bit 4
  } rows[] = {{0x00, {0, 0, 0, 0}}, {0x1F, {0x0F, 1, 0, 0}}, {0xE5, {0x05, 0, 0, 0}}, {0x10, {0, 1, 0, 0}}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.value);
    scanner->ClearExchanges();
    EXPECT_EQ(Eject(r.value), 1);
    std::vector<std::vector<uint8_t>> sends;
    for (const ClassicExchange &e : scanner->Exchanges())
      if (e.opcode == 0x2A && e.dataType == 0x99) sends.push_back(e.payload);
    // One call makes exactly one SEND of this type.
    EXPECT_EQ(sends, std::vector<std::vector<uint8_t>>{r.payload});
  }
  // While a job holds the device the eject is not sent.
  Set(Geometry{});
  ASSERT_EQ(scan.StartScan(), 1);
  scanner->ClearExchanges();
  EXPECT_EQ(Eject(0x03), 0);
  EXPECT_EQ(api.Status(), std::make_pair(150u, uint64_t(2000)));
  for (const ClassicExchange &e : scanner->Exchanges()) EXPECT_FALSE(e.opcode == 0x2A && e.dataType == 0x99);
  *api.dwStatus = *api.dwStatusLong = 0;
  ReadPage(4096);
  EXPECT_EQ(scan.StopScan(), 1);
}

// MICR over USB: the switch of the GeneralOperation tag is the exported one
// the device read thread reads; the USB transport reads no MICR lines, so
// pages scan as ever and GetMicrData hands out the empty record.
TEST_F(ClassicScanTest, MicrSwitchOverUsb) {
  ClassicProfile p = Profile();
  p.feederSheets = 1;
  Open(p);
  auto General = reinterpret_cast<int (*)(unsigned char, unsigned short, unsigned, unsigned short, void *)>(
      dlsym(api.lib, "GeneralOperation"));
  auto GetMicr = reinterpret_cast<int (*)(T_MICR_DATA *)>(dlsym(api.lib, "GetMicrData"));
  auto *enabled = static_cast<uint8_t *>(dlsym(api.lib, "bEnableMicr"));
  ASSERT_TRUE(General && GetMicr && enabled);
  uint8_t on = 1;
  // In these calls 2 as the first argument writes the value and 1 reads it back. The exported byte
  // is checked as well, so the tag and the variable must be one and the same switch.
  ASSERT_EQ(General(2, 0x400B, 2, 1, &on), 1);
  EXPECT_EQ(*enabled, 1);
  uint8_t back = 0;
  ASSERT_EQ(General(1, 0x400B, 2, 1, &back), 1);
  EXPECT_EQ(back, 1);
  Geometry g{64, 20, 2, 8, 1};
  Set(g);
  ASSERT_EQ(scan.StartScan(), 1);
  PageRead r = ReadPage(4096);
  ExpectPage(r.bytes, g, 0, g.lines, kFill);
  EXPECT_EQ(scan.StopScan(), 1);
  char text[80];
  // The pattern makes sure that the 80 zeros found later were written by GetMicrData.
  memset(text, 0xEE, sizeof text);
  T_MICR_DATA record = {};
  record.RecordNo = 9;
  record.pMicrText = text;
  ASSERT_EQ(GetMicr(&record), 1);
  EXPECT_EQ(record.RecordNo, 0u);
  // The driver clears the caller's text buffer and the record number but leaves the pointer as the
  // caller set it.
  EXPECT_EQ(record.pMicrText, text);
  EXPECT_EQ(std::vector<uint8_t>(text, text + 80), std::vector<uint8_t>(80, 0));
  on = 0;
  ASSERT_EQ(General(2, 0x400B, 2, 1, &on), 1);
  EXPECT_EQ(*enabled, 0);
}

}  // namespace
