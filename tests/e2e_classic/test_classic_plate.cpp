// The background of models that scan their plate for it: a window of the
// plate's lines, RESERVE UNIT, SCAN, the image read of the plate and
// RELEASE UNIT before the job's own window, through libkzdrv.so's exports
// (the test build allmodels/libkzdrv.so, whose table has such a model)
// against the simulated scanner.
#include <stdio.h>
#include <stdlib.h>

#include <future>

#include "ClassicScanFixture.h"

namespace {

constexpr uint8_t kSetWindow = 0x24;
constexpr uint8_t kFront = 0x37, kRear = 0x51;
// The sensor of the profile: 2592 pixels at 300 dpi (inquiry bytes 85..86).
constexpr uint32_t kSensorPixels = 2592;

bool PlateWindow(const ClassicExchange &e) {
  return e.opcode == kSetWindow && e.payload.size() >= 8 + 64 && (e.payload[8 + 63] & 0x40);
}

class ClassicPlateTest : public AllModelsBuild<ClassicScanTest> {
 protected:
  // CBrovenko of the all-models table (a model of feature 14) as a duplex
  // feeder whose plate has a value per side.
  static ClassicProfile PlateProfile() {
    ClassicProfile p = RowProfile(0x701C, "Brovenko", {{62, 0x94}, {85, 0x0A}, {86, 0x20}});
    p.feederSheets = 4;
    p.backgroundPlate = kFront;
    p.backgroundRearPlate = kRear;
    return p;
  }
  // Both sides of the next sheet (the rear page from memory), each with
  // its fill after the page. The page of the rear side alone (method 5) is
  // read to its end (its bytes are the rear-only tables' matter).
  void ExpectSheet(const Geometry &g, uint32_t sheet, bool duplex, uint8_t frontFill, uint8_t rearFill) {
    ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
    const PageRead page = ReadPage(g.Size() + 99);
    if (g.method == 5) {
      EXPECT_TRUE(page.lastStatus & KZDRV_BSTATUS_PAGE_END);
    } else {
      ExpectPageSide(page.bytes, g, sheet, 0, frontFill);
    }
    EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
    if (!duplex) return;
    ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
    ExpectPageSide(ReadPage(g.Size() + 99).bytes, g, sheet, 1, rearFill);
    EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
  }
  static void ExpectPageSide(const std::vector<uint8_t> &got, const Geometry &g, uint32_t sheet, uint32_t side,
                             uint8_t fill) {
    ASSERT_GE(got.size(), g.Size());
    for (uint32_t i = 0; i < g.Size(); ++i)
      ASSERT_EQ(got[i], sim::PageByte(sheet, side, i / g.Bpl(), i % g.Bpl())) << "side " << side << " byte " << i;
    for (size_t i = g.Size(); i < got.size(); ++i) ASSERT_EQ(got[i], fill) << "side " << side << " fill byte " << i;
  }
};

TEST_F(ClassicPlateTest, PlateScanBeforeTheFirstPage) {
  struct Row {
    const char *name;
    uint8_t method;
    bool rearFirst;            // inquiry byte 158 bit 0: the fill values swap
    uint8_t failOpcode;        // 0: none; else this command of the plate scan fails
    int failType;
    bool released;             // RELEASE UNIT follows the plate scan
    uint32_t plateReads;       // image READs of the plate
  } rows[] = {
      {"simplex feeder", 1, false, 0, -1, true, 1},
      {"duplex: two image reads, front then rear", 4, false, 0, -1, true, 2},
      {"duplex, rear chunk first: the fill values swap", 4, true, 0, -1, true, 2},
      {"failing RESERVE UNIT: no release, a zero raster", 4, false, kReserve, -1, false, 0},
      {"failing SCAN: released first, a zero raster", 4, false, kScan, -1, true, 0},
      {"failing image read of the plate: released, a zero raster", 1, false, kRead, 0, true, 1},
      {"the rear side only: the rear plate", 5, false, 0, -1, true, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ClassicProfile p = PlateProfile();
    if (row.rearFirst) p.inquiry[0][158] = 0x01;
    // The first such command of the job is the plate scan's.
    if (row.failOpcode) p.faults.push_back(Check(row.failOpcode, row.failType, 1, 5, 0x24, 0));
    Reopen(p);
    const bool duplex = row.method == 4;
    Geometry g{64, 20, 2, 8, row.method};
    Set(g, 0, 0, 0, 2);
    const uint32_t side = 2 * g.Bpl();
    std::vector<uint8_t> raster(2 * side + 10, 0xEE);
    ASSERT_EQ(scan.GetBackgroundRaster(raster.data(), uint32_t(raster.size())), 1) << api.Status().second;
    const bool failed = row.failOpcode != 0;
    // The rear side alone: the rear plate is the raster.
    const uint8_t first = row.method == 5 ? kRear : kFront;
    for (uint32_t i = 0; i < side; ++i) ASSERT_EQ(raster[i], failed ? 0 : first) << "front " << i;
    for (uint32_t i = side; i < 2 * side && duplex; ++i) ASSERT_EQ(raster[i], failed ? 0 : kRear) << "rear " << i;
    EXPECT_EQ(raster[duplex ? 2 * side : side], 0xEE) << "nothing past the raster";

    // The pages: their fill from the raster, or from the gamma tables when
    // the capture failed.
    const uint8_t frontFill = failed ? kFill : (row.rearFirst ? kRear : first);
    const uint8_t rearFill = failed ? kFill : (row.rearFirst ? kFront : kRear);
    ExpectSheet(g, 0, duplex, frontFill, rearFill);
    EXPECT_EQ(*scan.blAPJobWorking, 0);

    // The wire: the plate's window, the unit reserved, the plate scanned
    // and read, the unit released, then the page's window.
    const std::vector<ClassicExchange> log = scanner->Exchanges();
    uint32_t scans = 0;
    for (const ClassicExchange &e : log) scans += e.opcode == kScan;
    EXPECT_EQ(scans, row.failOpcode == kReserve ? 1u : 2u) << "the plate's SCAN and the sheet's";
    size_t at = 0;
    while (at < log.size() && !PlateWindow(log[at])) ++at;
    ASSERT_LT(at, log.size()) << "a window of the plate";
    const std::vector<uint8_t> &w = log[at].payload;
    const uint8_t *d = w.data() + 8;
    EXPECT_EQ(uint32_t(d[45] << 8 | d[46]), kSensorPixels) << "bytes per line: the whole sensor";
    EXPECT_EQ(uint32_t(d[47] << 8 | d[48]), duplex ? 4u : 2u) << "the plate's lines (both sides)";
    EXPECT_EQ(d[57] & 0x10, duplex ? 0x10 : 0) << "both sides";
    EXPECT_EQ(d[61], 0) << "no background lines of its own";
    EXPECT_EQ(d[62], 1) << "one page";
    std::vector<uint8_t> plate;  // opcodes of the plate scan
    std::vector<uint32_t> reads;
    size_t pageWindow = 0;
    for (size_t i = at + 1; i < log.size(); ++i) {
      const ClassicExchange &e = log[i];
      if (e.opcode == kSetWindow) {
        pageWindow = i;
        break;
      }
      if (e.opcode == kReserve || e.opcode == kScan || e.opcode == kRelease) plate.push_back(e.opcode);
      if (e.opcode == kRead && e.dataType == 0) {
        plate.push_back(kRead);
        reads.push_back(e.length);
      }
      EXPECT_FALSE(e.opcode == kRead && e.dataType == 0x9B) << "no READ of a kept background";
    }
    ASSERT_NE(pageWindow, 0u) << "the page's window follows";
    std::vector<uint8_t> want = {kReserve};
    if (row.failOpcode != kReserve) want.push_back(kScan);
    for (uint32_t i = 0; i < row.plateReads; ++i) want.push_back(kRead);
    if (row.released) want.push_back(kRelease);
    EXPECT_EQ(plate, want);
    for (uint32_t length : reads) EXPECT_EQ(length, kSensorPixels * 2) << "one side of the plate";
    if (row.released) {
      for (const ClassicExchange &e : log)
        if (e.opcode == kRelease) {
          EXPECT_EQ(e.command[5], 0) << "released with control 0";
          break;
        }
    }

    // A failed capture is taken again by the next job; a good one is kept.
    scanner->ClearExchanges();
    std::vector<uint8_t> again(2 * side, 0xEE);
    ASSERT_EQ(scan.GetBackgroundRaster(again.data(), uint32_t(again.size())), 1) << api.Status().second;
    EXPECT_EQ(again[0], first);
    bool platedAgain = false;
    for (const ClassicExchange &e : scanner->Exchanges()) platedAgain |= PlateWindow(e);
    EXPECT_EQ(platedAgain, failed);
    ExpectSheet(g, 1, duplex, row.rearFirst ? kRear : first, row.rearFirst ? kFront : kRear);
  }
}

// A device that goes silent in the plate's read: a driver stop from another
// thread cuts the read, the capture that GetBackgroundRaster waits for
// ends, and both calls return.
TEST_F(ClassicPlateTest, DriverStopEndsAPlateReadOfASilentDevice) {
  ClassicProfile p = PlateProfile();
  p.faults = {WireFault(ClassicFaultKind::Hang, kRead, 0, 1, sim::ClassicPhase::Data)};
  Reopen(p);
  Geometry g{64, 20, 2, 8, 1};
  Set(g, 0, 0, 0, 2);
  std::vector<uint8_t> raster(2 * g.Bpl(), 0xEE);
  auto call = std::async(std::launch::async,
                         [&] { return scan.GetBackgroundRaster(raster.data(), uint32_t(raster.size())); });
  for (int i = 0; i < 2000 && scanner->WireFaultsStruck() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(scanner->WireFaultsStruck(), 0u) << "the device never went silent";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the driver inside its wait
  auto stop = std::async(std::launch::async, [&] { return api.TerminateDriver(); });
  const auto bound = std::chrono::seconds(20);
  if (call.wait_for(bound) != std::future_status::ready || stop.wait_for(bound) != std::future_status::ready) {
    fprintf(stderr, "GetBackgroundRaster or TerminateDriver did not return\n");
    abort();  // the futures would wait for ever
  }
  EXPECT_EQ(stop.get(), 1);
  EXPECT_EQ(call.get(), 1);
  EXPECT_EQ(raster[0], 0) << "the cut capture leaves a zero raster";
}

}  // namespace
