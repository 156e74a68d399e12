// Every classic model class scans end to end: a test build of libkzdrv.so
// whose device table has one row per class (allmodels/libkzdrv.so), opened
// with dlopen and driven through its exports only, against the simulated
// scanner on the umockdev bus with that row's ids. One row per class: a
// simplex feeder page with a background raster. What the device sees (the
// window, the transfer size of every image READ) and what the application
// gets (the page and the raster) are compared with the class itself made
// in this process: its normaliser, transfer size and stage lists (each
// unit-tested on its own) applied to the simulator's page and plate.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "CDeviceDescription.h"
#include "CIlvaro.h"
#include "COrmelin.h"
#include "CPelgrath.h"
#include "CRQPevrel.h"
#include "CScanner.h"
#include "ClassicApi.h"
#include "ClassicEngine.h"
#include "ClassicImageProcess.h"
#include "ClassicJobPlan.h"
#include "ClassicScanApi.h"
#include "ClassicScanner.h"
#include "KzDrvState.h"
#include "ScannerModel.h"
#include "UmockdevBus.h"

namespace classic {
extern CDeviceDescription DeviceConfigurationArray[];
extern const unsigned DeviceConfigurationRows;
}  // namespace classic

namespace {

constexpr uint8_t kRead = 0x28, kSetWindow = 0x24;
constexpr uint8_t kPlate = 0x5A;

// One scan request of a row: feeder, simplex, a small page.
struct Request {
  uint16_t res;
  uint8_t mode;
  uint8_t bits;
  uint16_t pixels;
  uint16_t lines;
  uint8_t backgroundLines;
};

// The request as the application sets it: width and length in pixels of
// the request's resolution.
tagScanParameter Parameter(const Request &r) {
  tagScanParameter p = {};
  p.XRes = p.YRes = r.res;
  p.ScanMode = r.mode;
  p.BitPerPixel = r.bits;
  p.ScanMethod = 1;
  p.PixelNum = r.pixels;
  p.Width = uint16_t(uint32_t(r.pixels) * 1200 / r.res);
  p.LineNum = r.lines;
  p.Length = uint16_t(uint32_t(r.lines) * 1200 / r.res);
  p.byBackgroundLines = r.backgroundLines;
  p.Contrast = p.Brightness = 128;
  return p;
}

// The device of every row: flatbed and feeder, every depth, alignment 1.
sim::ClassicProfile Profile(const classic::CDeviceDescription &row) {
  sim::ClassicProfile p = sim::ClassicProfile::Reference();
  p.productId = row.Identification().usb.wProductId;
  p.product = row.ModelName();
  // The sensor is 2592 pixels wide at 300 dpi (bytes 85..86).
  std::map<unsigned, uint8_t> q = {{50, 0x01}, {54, 1}, {55, 1}, {56, 1}, {57, 1}, {58, 1}, {59, 1},
                                   {61, 0xFE}, {62, 0x90}, {85, 0x0A}, {86, 0x20}, {95, 0x04}};
  p.inquiry[0] = sim::MakeClassicInquiry(row.ModelName(), q);
  p.imageFromWindow = true;
  p.feederSheets = 10;
  p.backgroundPlate = kPlate;
  std::vector<uint8_t> calibration(32, 0);
  calibration[4] = 3;  // no calibration needed
  p.records[{0x60, 0xFFFF}] = calibration;
  return p;
}

// What the class made in this process expects of the job.
struct Expected {
  std::vector<uint8_t> window;   // SET WINDOW data
  uint32_t transfer = 0;         // bytes of each image READ but the last
  std::vector<uint8_t> page;     // the application's page
  std::vector<uint8_t> raster;   // one side of the background raster
  bool backgroundRead = false;   // a READ of the plate during preparation
  bool backgroundScan = false;   // a scan of the plate during preparation (feature 14)
  std::string failure;
};

std::vector<uint8_t> Run(uint32_t count, classic::CImageProcess_InitializeParameter *list,
                         const std::vector<uint8_t> &in, uint32_t block, std::string *failure) {
  if (!count) return in;
  classic::CImageProcess ip;
  if (!ip.Initialize(count, list)) {
    *failure = "stage list refused " + std::to_string(ip.GetLastLongStatus());
    return {};
  }
  std::vector<uint8_t> out;
  for (size_t at = 0; at < in.size(); at += block) {
    const uint32_t n = uint32_t(std::min<size_t>(block, in.size() - at));
    const uint8_t *o = nullptr;
    uint32_t k = 0;
    if (!ip.Process(in.data() + at, n, o, k)) {
      *failure = "stage list failed " + std::to_string(ip.GetLastLongStatus());
      return {};
    }
    out.insert(out.end(), o, o + k);
  }
  return out;
}

// The row's class made in this process and given the request as the driver
// gives it after its start (the device's inquiry, identity gamma tables, the
// device's NVM data where the class reads it); *n: the request as the class
// made it. pScanner is the class until the caller clears it.
std::unique_ptr<classic::CScanner> SetUpClass(const classic::CDeviceDescription &row,
                                              const sim::ClassicProfile &profile, const tagScanParameter &s,
                                              tagScanParameter *n) {
  using namespace classic;
  std::unique_ptr<CScanner> model(row.Factory()());
  memcpy(InquiryData, profile.inquiry.at(0).data(), kInquirySize);
  for (auto &table : bGammaTable)
    for (unsigned v = 0; v < 256; ++v) table[v] = uint8_t(v);
  pScanner = model.get();
  if (model->GetFeature(30)) {
    NVMDATA nvm;
    sim::ClassicDevice device(profile);
    memcpy(&nvm, device.Profile().nvm.data(), sizeof nvm);
    model->SetNvmData(&nvm);
  }
  model->SetScanParameter(&s);
  model->GetNewScanParameter(n);
  return model;
}

// The SET WINDOW data of the class's window.
std::vector<uint8_t> WindowOf(classic::CScanner &model) {
  classic::KZ_WindowDescription w;
  model.GetWindowDescriptor(&w);
  std::vector<uint8_t> window(classic::kWindowDataLength);
  classic::WindowData(w, window.data());
  return window;
}

// The transfer input of the class for the request as it made it (single
// sided; the caller adds the duplex fields).
classic::TransferInput TransferOf(classic::CScanner &model, const tagScanParameter &n) {
  classic::TransferInput ti = {};
  ti.dwModelTransferSize = model.GetTransferSize();
  ti.dwLineBoundary = model.GetLineBoundary();
  ti.dwLineGranularity = classic::InquiryData[150] ? classic::InquiryData[150] : 1;
  ti.dwNewBytesPerLine = classic::BytesPerLine(n);
  ti.bScanMode = n.ScanMode;
  ti.blFeature50 = model.GetFeature(50);
  return ti;
}

Expected Oracle(const classic::CDeviceDescription &row, const sim::ClassicProfile &profile,
                const tagScanParameter &s) {
  using namespace classic;
  Expected e;
  tagScanParameter n;
  std::unique_ptr<CScanner> model = SetUpClass(row, profile, s, &n);
  e.window = WindowOf(*model);
  TransferSizes ts;
  if (!ComputeTransferSizes(TransferOf(*model, n), &ts)) {
    e.failure = "no transfer size";
    pScanner = nullptr;
    return e;
  }
  e.transfer = ts.dwDefaultIOSize;
  // The device's page as the simulator scans it, through the page list in
  // the blocks the device read thread reads.
  const uint32_t bpl = BytesPerLine(n);
  const uint64_t lines = LineCount(n);
  std::vector<uint8_t> device(bpl * lines);
  for (size_t i = 0; i < device.size(); ++i) device[i] = sim::PageByte(0, 0, uint32_t(i / bpl), uint32_t(i % bpl));
  uint32_t count = 0;
  CImageProcess_InitializeParameter *list = nullptr;
  model->GetImageProcessVariable(0, &count, &list);
  e.page = Run(count, list, device, e.transfer, &e.failure);
  // The plate through the background list, as the read form takes it or
  // the scanned form scans it.
  e.backgroundRead = n.byBackgroundLines && !model->GetFeature(14);
  e.backgroundScan = n.byBackgroundLines && model->GetFeature(14);
  if (e.backgroundRead || e.backgroundScan) {
    const uint32_t boundary = CScanner::GetPixelBoundaryFWSide(&n);
    uint32_t pixels = 0;
    if (boundary)
      pixels = model->GetFeature(20) && e.backgroundRead ? n.PixelNum / boundary * boundary
                                     : uint32_t(GetBE16(InquiryData + 85)) * n.XRes / 300 / boundary * boundary;
    const uint32_t transfer = pixels * n.BitPerPixel / 8 * n.byBackgroundLines;
    const uint32_t side = s.BitPerPixel * s.PixelNum / 8 * s.byBackgroundLines;
    model->GetImageProcessVariable(2, &count, &list);
    std::vector<uint8_t> raster = Run(count, list, std::vector<uint8_t>(transfer, kPlate), transfer, &e.failure);
    raster.resize(side, 0);
    e.raster = raster;
  }
  pScanner = nullptr;
  return e;
}

// The device resolution each family's rule gives a request of 200 dpi:
// 300 x 200 for the feeder rules that scan below 300 dpi as 300 x 200, 300
// for the CIS sections, the resolution tables of the configurable-transfer
// models and the colour-transfer bases, else 200. A request of 300 dpi
// stays, but on the 200-dpi models (map B of the edge-compensating family,
// the line-difference sizes of CUlbrane and CNevrasso, rules R and RB).
std::pair<uint16_t, uint16_t> DeviceResolution(const std::string &model, uint16_t request) {
  static const char *const k300x200[] = {"CHelvane", "CPelgrune", "CYostrel", "COrmelin", "CWerrin", "CJorunde"};
  static const char *const k300[] = {"CWendrake", "CPerwinde", "CCaspenar", "CCaspenor", "CQuastrel", "CUvarell",
                                     "CEstrun",   "CEskalde",  "CPelgrath", "CRimbald",  "CThessik",  "CKalvitte",
                                     "CJorundex", "CIlvaro",   "CRQPevrel", "CRQBrennixKarvo"};
  static const char *const k200[] = {"Hollitz", "CKrestle", "CUlbrane", "CNevrasso", "CRenvolbu", "CBrovenbu"};
  auto listed = [&model](const char *const *names, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (model == names[i]) return true;
    return false;
  };
  if (request == 300) {
    if (listed(k200, 6)) return {200, 200};
    return {request, request};
  }
  if (listed(k300x200, 6)) return {300, 200};
  if (listed(k300, 16)) return {300, 300};
  return {200, 200};
}

// The requests of every row: a 200-dpi colour page (the resolution rules
// of the families differ below 300 dpi) and a 300-dpi grey page.
const Request kRequests[] = {{200, 4, 24, 96, 24, 2}, {300, 2, 8, 128, 30, 2}};
const char *const kRequestNames[] = {"Colour200", "Grey300"};

// The scanner and the driver of one row.
class FamilyScan {
 protected:
  // Scans one page of the request with the row's class and compares what
  // the device saw and the application got with the class's own lists.
  void ScanAndCompare(const classic::CDeviceDescription &row, const Request &request);

  void Start() {
    bus = std::make_unique<sim::UmockdevBus>();
    ASSERT_TRUE(bus->Valid());
    ASSERT_TRUE(api.Load());
    ASSERT_TRUE(scan.Load(api.lib));
  }
  void Stop() {
    if (api.TerminateDriver) api.TerminateDriver();
  }

  std::unique_ptr<sim::ClassicUsbScanner> scanner;
  std::unique_ptr<sim::UmockdevBus> bus;
  e2e::ClassicApi api;
  e2e::ClassicScanApi scan;
  // The device resolution the row expects; 0: the family's rule.
  std::pair<uint16_t, uint16_t> expectResolution{0, 0};
};

void FamilyScan::ScanAndCompare(const classic::CDeviceDescription &row, const Request &request) {
  SCOPED_TRACE(std::string(row.ModelName()) + " " + std::to_string(request.res) + " dpi mode " +
               std::to_string(request.mode));
  const sim::ClassicProfile profile = Profile(row);
  tagScanParameter s = Parameter(request);
  const Expected want = Oracle(row, profile, s);
  ASSERT_EQ(want.failure, "");

  scanner = std::make_unique<sim::ClassicUsbScanner>(profile);
  ASSERT_FALSE(bus->AddDevice(*scanner).empty());
  ASSERT_EQ(api.InitializeDriver(), 1);
  ASSERT_EQ(api.InitializeScanner(), 1) << api.Status().second;
  ASSERT_EQ(scan.SetScanParameter(&s), 1) << api.Status().second;
  const uint32_t side = s.BitPerPixel * s.PixelNum / 8 * s.byBackgroundLines;
  std::vector<uint8_t> raster(side + 16, 0xEE);
  ASSERT_EQ(scan.GetBackgroundRaster(raster.data(), uint32_t(raster.size())), 1) << api.Status().second;
  ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
  const uint32_t appSize = s.BitPerPixel * s.PixelNum / 8 * s.LineNum;
  std::vector<uint8_t> got;
  uint8_t status = 0;
  for (int i = 0; i < 100 && !(status & KZDRV_BSTATUS_PAGE_END); ++i) {
    std::vector<uint8_t> b(4096);
    IOStatus2 io = {};
    io.dwSize = sizeof io;
    io.pBuffer = b.data();
    io.dwBufferSize = uint32_t(b.size());
    ASSERT_EQ(scan.ReadScanEx2(&io), 1) << api.Status().second;
    got.insert(got.end(), b.begin(), b.begin() + io.dwReturnsize);
    status = io.bStatus[0];
  }
  EXPECT_TRUE(status & KZDRV_BSTATUS_PAGE_END);
  EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
  EXPECT_EQ(*scan.blAPJobWorking, 0);

  // What the device saw: the class's window and its transfer size.
  std::vector<uint8_t> window;
  std::vector<uint32_t> reads;
  bool plateRead = false, plateScan = false, inPlate = false;
  for (const sim::ClassicExchange &x : scanner->Exchanges()) {
    if (x.opcode == kSetWindow) {
      // A window of the plate (window byte 63 bit 6) precedes the page's.
      inPlate = x.payload.size() >= 72 && (x.payload[8 + 63] & 0x40);
      plateScan |= inPlate;
      if (!inPlate) window = x.payload;
    }
    if (x.opcode == kRead && x.dataType == 0 && !inPlate) reads.push_back(x.length);
    if (x.opcode == kRead && x.dataType == 0x9B) plateRead = true;
  }
  EXPECT_EQ(window, want.window) << "the window of the class's normaliser";
  ASSERT_EQ(window.size(), classic::kWindowDataLength);
  const uint8_t *d = window.data() + classic::kWindowHeaderLength;
  const std::pair<uint16_t, uint16_t> resolution(uint16_t(d[2] << 8 | d[3]), uint16_t(d[4] << 8 | d[5]));
  EXPECT_EQ(resolution, expectResolution.first ? expectResolution : DeviceResolution(row.ModelName(), request.res))
      << "the family's resolution rule";
  ASSERT_FALSE(reads.empty());
  for (size_t i = 0; i + 1 < reads.size(); ++i) EXPECT_EQ(reads[i], want.transfer) << "READ " << i;
  EXPECT_LE(reads.back(), want.transfer);
  EXPECT_EQ(plateRead, want.backgroundRead);
  EXPECT_EQ(plateScan, want.backgroundScan);

  // What the application got: the page and the raster through the lists.
  ASSERT_GE(got.size(), appSize);
  const size_t image = std::min<size_t>(appSize, want.page.size());
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + image),
            std::vector<uint8_t>(want.page.begin(), want.page.begin() + image));
  if (want.backgroundRead || want.backgroundScan) {
    EXPECT_EQ(std::vector<uint8_t>(raster.begin(), raster.begin() + side), want.raster);
  }
  EXPECT_EQ(raster[side], 0xEE) << "nothing past the raster";
}

class ClassicFamilies : public FamilyScan, public ::testing::TestWithParam<std::tuple<unsigned, unsigned>> {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }
};

TEST_P(ClassicFamilies, SimplexFeederPageThroughTheClassesStages) {
  ScanAndCompare(classic::DeviceConfigurationArray[std::get<0>(GetParam())], kRequests[std::get<1>(GetParam())]);
}

// Both sides of a sheet: the class's duplex mode decides how the simulated
// scanner sends them (two READs per block in mode 0, one stream of chunks
// of the class's interlace size in modes 1 to 3, two pages of their own in
// mode 4), and each side goes through its own list of the class (front 0,
// rear 1; in mode 4 the rear page is a page like the front one and goes
// through the front list).
struct DuplexExpected {
  uint32_t mode = 0;
  uint32_t interleave = 0;  // bytes of a chunk of one side; 0: two READs
  bool rearAsPage = false;  // feature 45 or mode 4: the rear side comes as a page of its own
  bool linesPerSide = false;  // feature 52: the window's line count is that of one side
  std::vector<uint8_t> window;
  std::vector<uint8_t> side[2];
  std::string failure;
};

DuplexExpected DuplexOracle(const classic::CDeviceDescription &row, const sim::ClassicProfile &profile,
                            const tagScanParameter &s) {
  using namespace classic;
  DuplexExpected e;
  tagScanParameter n;
  std::unique_ptr<CScanner> model = SetUpClass(row, profile, s, &n);
  e.mode = model->GetDuplexMode(&n);
  const bool sidesAsPages = e.mode == 4 || e.mode == 5;
  e.rearAsPage = model->GetFeature(45) || sidesAsPages;
  e.linesPerSide = model->GetFeature(52);
  e.window = WindowOf(*model);
  const uint32_t bpl = BytesPerLine(n);
  if (e.mode >= 1 && e.mode <= 3) {
    uint8_t inLines = 0;
    uint32_t size = 0;
    model->GetDeMuxDuplexInformation(&inLines, &size);
    e.interleave = inLines == 1 ? size * bpl : size;
  }
  TransferInput ti = TransferOf(*model, n);
  ti.blDeMuxDuplex = e.mode >= 1 && e.mode <= 3;
  ti.dwDeDuplexInterlaceSize = e.interleave;
  ti.blDuplexMode3 = e.mode == 3;
  TransferSizes ts;
  if (!ComputeTransferSizes(ti, &ts)) e.failure = "no transfer size";
  const uint8_t *d = e.window.data() + kWindowHeaderLength;
  const uint32_t lines =
      (uint32_t(d[47] << 8 | d[48]) | uint32_t(d[60]) << 16) / ((d[57] & 0x10) && !e.linesPerSide ? 2 : 1);
  for (uint32_t side = 0; side < 2 && e.failure.empty(); ++side) {
    std::vector<uint8_t> device(uint64_t(bpl) * lines);
    for (size_t i = 0; i < device.size(); ++i)
      device[i] = sim::PageByte(0, side, uint32_t(i / bpl), uint32_t(i % bpl));
    uint32_t count = 0;
    CImageProcess_InitializeParameter *list = nullptr;
    model->GetImageProcessVariable(sidesAsPages ? 0 : side, &count, &list);
    e.side[side] = Run(count, list, device, e.interleave ? e.interleave : ts.dwDefaultIOSize, &e.failure);
  }
  pScanner = nullptr;
  return e;
}

class ClassicDuplexFamilies : public FamilyScan, public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }
};

TEST_P(ClassicDuplexFamilies, BothSidesThroughTheClassesLists) {
  const classic::CDeviceDescription &row = classic::DeviceConfigurationArray[GetParam()];
  SCOPED_TRACE(row.ModelName());
  sim::ClassicProfile profile = Profile(row);
  profile.inquiry[0][62] = 0x94;  // flatbed, feeder and duplex
  profile.inquiry[0][142] = 0, profile.inquiry[0][143] = 2;  // interlace: 2 lines
  // 300 dpi; 200 on the 200-dpi models, whose enlarging scale depends on
  // how the page is split into blocks near a block's end.
  const uint16_t res = DeviceResolution(row.ModelName(), 300).first;
  const Request request{res, 4, 24, 96, 24, 0};
  tagScanParameter s = Parameter(request);
  s.ScanMethod = 4;
  s.ExtScanParam = 0x0800;  // both sides together
  DuplexExpected want = DuplexOracle(row, profile, s);
  ASSERT_EQ(want.failure, "");
  if (want.mode == 4 || want.mode == 5) {
    // The sides as pages cannot come together.
    s.ExtScanParam = 0;
    want = DuplexOracle(row, profile, s);
    ASSERT_EQ(want.failure, "");
  }
  SCOPED_TRACE("duplex mode " + std::to_string(want.mode) + ", chunks of " + std::to_string(want.interleave));
  profile.interleave = want.interleave;
  profile.sidesAsPages = want.mode == 4 || want.mode == 5;
  profile.windowLinesPerSide = want.linesPerSide;
  scanner = std::make_unique<sim::ClassicUsbScanner>(profile);
  ASSERT_FALSE(bus->AddDevice(*scanner).empty());
  ASSERT_EQ(api.InitializeDriver(), 1);
  ASSERT_EQ(api.InitializeScanner(), 1) << api.Status().second;
  ASSERT_EQ(scan.SetScanParameter(&s), 1) << api.Status().second;
  std::vector<uint8_t> got[2];
  // Both sides into the front and rear buffers, or (feature 45) the rear
  // page after its front page.
  for (unsigned page = 0; page < (want.rearAsPage ? 2u : 1u); ++page) {
    ASSERT_EQ(scan.StartScan(), 1) << api.Status().second;
    uint8_t status = 0;
    for (int i = 0; i < 200 && !(status & KZDRV_BSTATUS_PAGE_END); ++i) {
      std::vector<uint8_t> f(4096), r(4096);
      IOStatus2 io = {};
      io.dwSize = sizeof io;
      io.pBuffer = f.data();
      io.pBufferRear = want.rearAsPage ? nullptr : r.data();
      io.dwBufferSize = uint32_t(f.size());
      ASSERT_EQ(scan.ReadScanEx2(&io), 1) << api.Status().second;
      got[page].insert(got[page].end(), f.begin(), f.begin() + io.dwReturnsize);
      if (!want.rearAsPage) got[1].insert(got[1].end(), r.begin(), r.begin() + io.dwReturnsize);
      status = io.bStatus[0];
    }
    EXPECT_TRUE(status & KZDRV_BSTATUS_PAGE_END);
    EXPECT_EQ(scan.StopScan(), 1) << api.Status().second;
  }
  std::vector<uint8_t> window;
  for (const sim::ClassicExchange &x : scanner->Exchanges())
    if (x.opcode == kSetWindow) window = x.payload;
  EXPECT_EQ(window, want.window);
  const size_t appSize = size_t(s.BitPerPixel) * s.PixelNum / 8 * s.LineNum;
  for (unsigned side = 0; side < 2; ++side) {
    SCOPED_TRACE(side ? "rear" : "front");
    ASSERT_GE(got[side].size(), appSize);
    const size_t image = std::min(appSize, want.side[side].size());
    EXPECT_EQ(std::vector<uint8_t>(got[side].begin(), got[side].begin() + image),
              std::vector<uint8_t>(want.side[side].begin(), want.side[side].begin() + image));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryClass, ClassicDuplexFamilies, ::testing::Range(0u, classic::DeviceConfigurationRows),
                         [](const ::testing::TestParamInfo<unsigned> &info) {
                           return std::string(classic::DeviceConfigurationArray[info.param].ModelName());
                         });

const classic::CDeviceDescription *RowOf(const std::string &model) {
  for (unsigned i = 0; i < classic::DeviceConfigurationRows; ++i)
    if (model == classic::DeviceConfigurationArray[i].ModelName()) return &classic::DeviceConfigurationArray[i];
  return nullptr;
}

// The colour-transfer-type family bases with transfer type 3 at 300 and at
// 600 dpi (Debug.conf key PevrelColorTransferType: low byte 300 dpi, next
// byte 600 dpi; type 3 is the 300-dpi default, 600 dpi scans type 1
// without the key). The file goes into the private /tmp of the test run.
class ColourTransferType3 : public FamilyScan,
                            public ::testing::TestWithParam<std::tuple<const char *, uint16_t>> {
 protected:
  static constexpr const char *kFolder = "/tmp/DrvLog";
  static constexpr const char *kConf = "/tmp/DrvLog/Debug.conf";
  void SetUp() override {
    if (!getenv("KZ_IN_PRIVATE_TMP")) GTEST_SKIP() << "writes /tmp/DrvLog: runs in the private /tmp of ctest";
    mkdir(kFolder, 0700);
    FILE *f = fopen(kConf, "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "PevrelColorTransferType %u\n", 3u << 8 | 3u);
    fclose(f);
    chmod(kConf, 0600);
    Start();
  }
  void TearDown() override {
    Stop();
    unlink(kConf);
  }
};

TEST_P(ColourTransferType3, PageThroughTheTypesLists) {
  const classic::CDeviceDescription *row = RowOf(std::get<0>(GetParam()));
  ASSERT_NE(row, nullptr);
  const uint16_t res = std::get<1>(GetParam());
  expectResolution = {res, res};
  ScanAndCompare(*row, Request{res, 4, 24, uint16_t(res == 600 ? 192 : 96), 24, 2});
  // The class in this process took type 3 from the file, as the library's did.
  const classic::ColourTransferTypes *types = nullptr;
  const std::string base = std::get<0>(GetParam());
  if (base == "CPelgrath" || base == "CPelgrune") types = &classic::CPelgrath::TransferTypes;
  if (base == "COrmelin") types = &classic::COrmelin::TransferTypes;
  if (base == "CIlvaro") types = &classic::CIlvaro::TransferTypes;
  if (base == "CRQPevrel") types = &classic::CRQPevrel::TransferTypes;
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(types->ColorInputDataType_Current, 3);
}

INSTANTIATE_TEST_SUITE_P(Bases, ColourTransferType3,
                         ::testing::Combine(::testing::Values("CPelgrath", "CPelgrune", "COrmelin", "CIlvaro",
                                                              "CRQPevrel"),
                                            ::testing::Values(uint16_t(300), uint16_t(600))),
                         [](const ::testing::TestParamInfo<std::tuple<const char *, uint16_t>> &info) {
                           return std::string(std::get<0>(info.param)) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

std::string RowName(const ::testing::TestParamInfo<std::tuple<unsigned, unsigned>> &info) {
  return std::string(classic::DeviceConfigurationArray[std::get<0>(info.param)].ModelName()) + "_" +
         kRequestNames[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryClass, ClassicFamilies,
                         ::testing::Combine(::testing::Range(0u, classic::DeviceConfigurationRows),
                                            ::testing::Range(0u, 2u)),
                         RowName);

}  // namespace
