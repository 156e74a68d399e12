// The compact classic driver end to end: libkzscan.so opened with dlopen and
// driven through its exports only, against the simulated scanner speaking
// the classic protocol behind the real libusb-1.0 on the umockdev bus.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClassicScanner.h"
#include "KzscanApi.h"
#include "KzlldApi.h"
#include "ScannerModel.h"
#include "UmockdevBus.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sim::ClassicProfile;
using sim::ClassicUsbScanner;

// Test-side names of the wire (independent of the driver's own).
enum : uint8_t { OP_RESERVE = 0x16, OP_RELEASE = 0x17, OP_SCAN = 0x1B, OP_WINDOW = 0x24, OP_READ = 0x28, OP_SEND = 0x2A };
// Qualifier under which the driver must ask for the information record and the NVM record. The
// simulator's record is stored under the same value, so a driver that sends another one does not
// get it.
constexpr uint16_t kQualifier = 0x0A0D;
// Full scan width in pixels at 300 dpi; a colour line is three times that, 7776 bytes.
constexpr uint32_t kWidth = 2592;

// Writes high byte first, as the inquiry stores its words. The buffer must already reach past off
// + 1, since nothing here grows it.
void Put16(Bytes &b, size_t off, uint16_t v) {
  b[off] = uint8_t(v >> 8);
  b[off + 1] = uint8_t(v);
}

// The compact profile: a 165-byte inquiry (byte 4 = 160), 1- and 8-bit
// channels, flatbed and feeder, pixel boundaries of 8, a 2592-pixel width
// at 300 dpi, image reads of `maxRead` bytes.
ClassicProfile CompactProfile(uint16_t maxRead = 0x4000, const char *product = "Tarvolm") {
  ClassicProfile p;
  p.productId = 0x00C1;
  p.product = "Compact";
  p.serial = "CP0001";
  Bytes q = sim::MakeClassicInquiry(product);
  // The length goes to 165 before the fields are set, since some lie past byte 80. Byte 4 counts
  // the bytes that follow it, so it has to stay 165 - 5 = 160: the driver sizes its second inquiry
  // by it.
  q.resize(165);
  q[4] = 160;
  q[24] = 0;  // the product text ends at byte 24
  q[62] = 0xF0;
  q[63] = 6;
  // The largest image read the driver may issue; the scan tests check each read against the
  // default of 16384.
  Put16(q, 48, maxRead);
  Put16(q, 81, kWidth);
  Put16(q, 83, 3508);
  Put16(q, 85, 2592);
  Put16(q, 87, 4200);
  Put16(q, 89, 1200);
  p.inquiry[0] = q;
  Bytes info(32, 0);
  info[4] = 3;  // no calibration
  p.records[{0x60, kQualifier}] = info;
  p.imageFromWindow = true;
  return p;
}

// Sizes are given in pixels and lines of the wanted resolution, while Width and Length are derived
// in 1/300 inch: 1272 pixels at 150 dpi give 2544. Left and Top stay 0, so a full-width request
// fits the device exactly.
tagScanParameter Parameter(uint8_t mode, uint8_t bits, uint16_t res, uint16_t pixels, uint16_t lines) {
  tagScanParameter p;
  memset(&p, 0, sizeof p);
  p.Width = uint16_t(uint32_t(pixels) * 300 / res);
  p.Length = uint16_t(uint32_t(lines) * 300 / res);
  p.PixelNum = pixels;
  p.LineNum = lines;
  p.ScanMode = mode;
  p.BitPerPixel = bits;
  p.ScanMethod = 0;
  p.XRes = p.YRes = res;
  p.HTPatternNo = 1;
  return p;
}

// Holds the simulated bus, the devices on it and the loaded driver. The driver is stopped before
// its devices leave the bus. A test that loops over several devices must do the same between
// rounds, or the next InitializeScanner still meets the old one.
class CompactUsb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.Valid());
    ASSERT_TRUE(kzdl::Load(lib, api, kzdl::BuiltLibrary("libkzscan.so"))) << lib.Error();
  }
  void TearDown() override {
    api.TerminateDriver();
    // This also runs for devices a test has already taken off the bus but left in the list, so
    // RemoveDevice has to accept a second call.
    for (auto &s : scanners) bus.RemoveDevice(*s);
  }
  ClassicUsbScanner &Add(const ClassicProfile &p) {
    // The scanners are held by pointer so that the references handed out stay valid when the
    // vector grows.
    scanners.push_back(std::make_unique<ClassicUsbScanner>(p));
    EXPECT_FALSE(bus.AddDevice(*scanners.back()).empty());
    return *scanners.back();
  }
  // Brings the driver up on a new device and then empties the log, so that a test sees its own
  // commands and not the inquiries of the search. The checks are EXPECT because ASSERT cannot be
  // used in a function that returns a value.
  ClassicUsbScanner &Open(const ClassicProfile &p = CompactProfile()) {
    ClassicUsbScanner &s = Add(p);
    EXPECT_EQ(api.InitializeDriver(), 1);
    EXPECT_EQ(api.InitializeScanner(), 1);
    s.ClearExchanges();
    return s;
  }
  // Returns the full status code; the older export used in the life cycle test has room for one
  // byte.
  uint64_t Status() {
    uint64_t s = 0;
    api.GetScannerStatusEx(nullptr, nullptr, nullptr, &s);
    return s;
  }

  sim::UmockdevBus bus;
  std::vector<std::unique_ptr<ClassicUsbScanner>> scanners;
  kzdl::Library lib;
  kzdl::Kzscan api;
};

// ---- life cycle and status ---------------------------------------------------------------

TEST_F(CompactUsb, LifeCycleAndStatusWords) {
  // Stop without start, and a start without any scanner.
  EXPECT_EQ(api.TerminateDriver(), 1);
  ASSERT_EQ(api.InitializeDriver(), 1);
  EXPECT_EQ(api.InitializeScanner(), 0);
  uint8_t low = 0;
  EXPECT_EQ(api.GetScannerStatus(nullptr, nullptr, nullptr, &low), 1);
  // The one-byte form keeps the low byte of the code: 2019 is 0x07E3.
  EXPECT_EQ(low, 0xE3);  // 2019
  EXPECT_EQ(api.GetScannerStatus(nullptr, nullptr, nullptr, nullptr), 0);
  // The null pointer in the call before was itself recorded as an error and replaced 2019.
  EXPECT_EQ(Status(), 2005u);
  int64_t last = 7;
  EXPECT_EQ(api.GetLastStatusCode(nullptr, nullptr), 0);
  EXPECT_EQ(api.GetLastStatusCode(nullptr, &last), 1);
  EXPECT_EQ(last, 2005);

  // A device of another product id is not taken; the build's one is.
  ClassicProfile other = CompactProfile();
  // The product id is the difference that matters here. The separate device number keeps the two
  // devices apart on the bus, where both stay until the test ends.
  other.productId = 0x00C2;
  other.devnum = "020";
  Add(other);
  EXPECT_EQ(api.InitializeScanner(), 0);
  ClassicUsbScanner &s = Add(CompactProfile());
  EXPECT_EQ(api.InitializeScanner(), 1);
  // The foreign device got no command at all, so it was ruled out by its id and not by its inquiry
  // answer.
  EXPECT_TRUE(scanners.front()->Exchanges().empty());
  auto log = s.Exchanges();
  // The search asks twice: 5 bytes first, to learn the length from byte 4, then the whole 160 + 5
  // = 165 bytes.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].length, 5u);
  EXPECT_EQ(log[1].length, 165u);
  // A second search keeps the device open.
  EXPECT_EQ(api.InitializeScanner(), 1);
  // List and count start with values other than null and 0, to show that the export writes both.
  void *list = &last;
  unsigned count = 9;
  EXPECT_EQ(api.GetDeviceList(&list, &count, 0), 1);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(api.LampOn(), 1);
  EXPECT_EQ(api.SelectDevice(), 1);
}

// A failed ability read leaves the code of its sense data; while that code
// says "not ready" (2009) GetLastStatusCode keeps
// the caller's word, any other code is written into it.
TEST_F(CompactUsb, LastStatusCodeKeepsTheCallersWordWhileNotReady) {
  struct Row {
    const char *name;
    uint8_t key, asc, ascq;
    int64_t expected;  // -1: the caller's word stays
  } rows[] = {
      {"not ready", 2, 0, 0, -1},
      {"hardware error", 4, 0, 0, 2004},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ClassicProfile prof = CompactProfile();
    sim::ClassicFault f;
    f.opcode = 0x12;
    f.occurrence = 3;  // the ability read's inquiry, after the two of InitializeScanner
    f.sense.key = r.key;
    f.sense.asc = r.asc;
    f.sense.ascq = r.ascq;
    prof.faults.push_back(f);
    ClassicUsbScanner &s = Open(prof);
    tagScannerAbility ability;
    EXPECT_EQ(api.GetScannerAbility(&ability), 0);
    // An arbitrary word that is no status code, so an untouched result can be told from a written
    // one.
    int64_t word = 77;
    EXPECT_EQ(api.GetLastStatusCode(nullptr, &word), 1);
    EXPECT_EQ(word, r.expected < 0 ? 77 : r.expected) << Status();
    // The order matters: the driver lets go of the device, the bus drops it, and then the object
    // is destroyed, which ends the reference s. The next row's search then finds just its own
    // device.
    api.TerminateDriver();
    bus.RemoveDevice(s);
    scanners.pop_back();
  }
}

// Null records at the exports that fill or send one: each is refused with
// 2005 before any device command.
TEST_F(CompactUsb, NullRecordsAreRefusedBeforeTheDevice) {
  ClassicUsbScanner &s = Open();
  struct Row {
    const char *name;
    std::function<int()> call;
  } rows[] = {
      {"GetScannerAbility", [&] { return int(api.GetScannerAbility(nullptr)); }},
      {"GetScannerAbilityEx", [&] { return int(api.GetScannerAbilityEx(nullptr)); }},
      {"SetScanParameter", [&] { return int(api.SetScanParameter(nullptr)); }},
      {"SetGammaTable", [&] { return int(api.SetGammaTable(nullptr, 1)); }},
      {"InitialButton", [&] { return int(api.InitialButton(nullptr)); }},
      {"ReadPushButton", [&] { return int(api.ReadPushButton(nullptr)); }},
      {"ReadNVMData", [&] { return int(api.ReadNVMData(nullptr)); }},
      {"WriteNVMData", [&] { return int(api.WriteNVMData(nullptr)); }},
      {"SetNVRAMValue whole record", [&] { return int(api.SetNVRAMValue(nullptr, 128, 3)); }},
      {"SetNVRAMValue at an offset", [&] { return int(api.SetNVRAMValue(nullptr, 4, 1)); }},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts with an empty log, so a command sent by one export cannot be blamed on
    // another.
    s.ClearExchanges();
    EXPECT_EQ(r.call(), 0);
    EXPECT_EQ(Status(), 2005u);
    EXPECT_TRUE(s.Exchanges().empty());
  }
}

TEST_F(CompactUsb, FirstCommandOpensTheDeviceOnDemand) {
  ClassicUsbScanner &s = Add(CompactProfile());
  // InitializeScanner is left out on purpose, so the read below has to find and open the device
  // itself.
  ASSERT_EQ(api.InitializeDriver(), 1);
  NVMDATA n;
  EXPECT_EQ(api.ReadNVMData(&n), 1);
  // The NVM read is the sole exchange: opening on demand sends no inquiry, unlike
  // InitializeScanner.
  ASSERT_EQ(s.Exchanges().size(), 1u);
  EXPECT_EQ(s.Exchanges()[0].dataType, 0x69);
  EXPECT_EQ(s.Exchanges()[0].qualifier, kQualifier);
}

TEST_F(CompactUsb, AbilityRecordsFromTheInquiry) {
  Open();
  SCANNERABILITYEX ex;
  // The record starts full of 0xEE, so the string comparisons hold only if the driver ends its
  // texts with a zero itself.
  memset(&ex, 0xEE, sizeof ex);
  ASSERT_EQ(api.GetScannerAbilityEx(&ex), 1);
  EXPECT_STREQ(ex.szLink, "USB 2.0");
  EXPECT_EQ(memcmp(ex.szInterface, "USB", 3), 0);
  EXPECT_EQ(ex.wArea[0], kWidth);
  EXPECT_EQ(ex.wArea[1], 3508 - 12);
  tagScannerAbility a;
  ASSERT_EQ(api.GetScannerAbility(&a), 1);
  EXPECT_EQ(a.wArea[0], kWidth);
  EXPECT_EQ(a.wMaxXResolution, 600);  // inquiry byte 38 = 6
}

// ---- scans ------------------------------------------------------------------------------------

struct ScanRow {
  // bytesPerLine follows from the requested pixels and bits and not from the wider scan of the
  // device: 1272 one-bit pixels give 159 bytes, 1600 colour pixels give 4800.
  const char *name;
  tagScanParameter parameter;
  uint32_t bytesPerLine;  // what the caller gets per line
};

// The expected line of a 300-dpi colour page: the device's own bytes.
Bytes ColourLine(uint32_t line, uint32_t sheet = 0) {
  // The simulator's pattern is asked for by byte and not by pixel, so x runs to 7776. sheet counts
  // the pages the device has scanned, so a second scan on the same device expects 1.
  Bytes v(kWidth * 3);
  for (uint32_t x = 0; x < v.size(); ++x) v[x] = sim::PageByte(sheet, 0, line, x);
  return v;
}

TEST_F(CompactUsb, ColourAndGreyAtNativeResolutionAreTheDevicePage) {
  for (bool grey : {false, true}) {
    SCOPED_TRACE(grey ? "grey" : "colour");
    ClassicUsbScanner &s = Open();
    tagScanParameter p = grey ? Parameter(2, 8, 300, kWidth, 100) : Parameter(4, 24, 300, kWidth, 100);
    ASSERT_EQ(api.SetScanParameter(&p), 1) << Status();
    auto sent = s.Sent();
    ASSERT_EQ(api.StartScan(), 1) << Status();
    const uint32_t bpl = grey ? kWidth : kWidth * 3;
    Bytes page(size_t(bpl) * 100);
    // In pieces that cut blocks: the conversions carry over between calls.
    size_t at = 0;
    // The pieces end inside lines and blocks. Together they stay below the page in both rounds:
    // for grey 1000 + 129600 + 50000 = 180600 of 259200 bytes, which leaves the last call 78600.
    for (size_t piece : {size_t(1000), page.size() / 2, size_t(50000)}) {
      ASSERT_EQ(api.ReadScan(nullptr, page.data() + at, unsigned(piece)), 1) << Status();
      at += piece;
    }
    ASSERT_EQ(api.ReadScan(nullptr, page.data() + at, unsigned(page.size() - at)), 1) << Status();
    // The driver works in blocks of 48 lines, so 47 and 48 lie on either side of a block edge. 0
    // and 99 are the first and last lines of the page.
    for (uint32_t line : {0u, 47u, 48u, 99u}) {
      Bytes want = ColourLine(line);
      if (grey) {
        // The device sends colour for a grey request too, so the expected grey is computed from
        // its colour bytes with the driver's weights 3, 6 and 1, cut and not rounded.
        Bytes g(kWidth);
        for (uint32_t x = 0; x < kWidth; ++x)
          g[x] = uint8_t((3 * want[3 * x] + 6 * want[3 * x + 1] + want[3 * x + 2]) / 10);
        want = g;
      }
      EXPECT_EQ(0, memcmp(page.data() + size_t(line) * bpl, want.data(), bpl)) << "line " << line;
    }
    EXPECT_EQ(api.StopScan(), 1);
    // The device scanned colour over its width: 112 lines of 7776 bytes.
    auto log = s.Exchanges();
    uint64_t imageBytes = 0;
    for (const auto &e : log)
      if (e.opcode == OP_READ && e.dataType == 0) {
        imageBytes += e.length;
        EXPECT_LE(e.length, 0x4000u);
      }
    // The 100 lines are rounded up to 112, and the driver fetches all 870912 bytes, including the
    // 12 lines the caller does not get. Leaving them unread would make this sum smaller.
    EXPECT_EQ(imageBytes, 112u * kWidth * 3);
    EXPECT_EQ(log.back().opcode, OP_RELEASE);
    // Byte 5 of the release tells the device how the scan ended: 0 after a complete page, 3 after
    // a cancel.
    EXPECT_EQ(log.back().command[5], 0);
    api.TerminateDriver();
    bus.RemoveDevice(*scanners.back());
  }
}

TEST_F(CompactUsb, ScaledAndOneBitScansDeliverTheirRequestedSize) {
  const ScanRow rows[] = {
      {"200 dpi grey", Parameter(2, 8, 200, 1728, 200), 1728},
      {"150 dpi line art", Parameter(0, 1, 150, 1272, 150), 159},
      {"300 dpi halftone", Parameter(1, 1, 300, 2592, 60), 324},
      {"400 dpi colour", Parameter(4, 24, 400, 1600, 40), 4800},
      {"100 dpi colour", Parameter(4, 24, 100, 864, 50), 2592},
  };
  // Requests that need scaling, one-bit output or both. The page is read in one call of exactly
  // the requested size, which fails if the conversions yield too few lines; the picture itself is
  // not compared here.
  for (const ScanRow &row : rows) {
    SCOPED_TRACE(row.name);
    Open();
    tagScanParameter p = row.parameter;
    ASSERT_EQ(api.SetScanParameter(&p), 1) << Status();
    ASSERT_EQ(api.StartScan(), 1) << Status();
    Bytes page(size_t(row.bytesPerLine) * p.LineNum);
    ASSERT_EQ(api.ReadScan(nullptr, page.data(), unsigned(page.size())), 1) << Status();
    EXPECT_EQ(api.StopScan(), 1);
    api.TerminateDriver();
    bus.RemoveDevice(*scanners.back());
  }
}

TEST_F(CompactUsb, RefusedParametersSendNothing) {
  struct Row {
    const char *name;
    tagScanParameter p;
  } rows[] = {
      {"601 dpi", Parameter(4, 24, 601, 2400, 10)},
      {"mode 6 with lines", Parameter(6, 24, 300, 2592, 100)},
      {"beyond the width", [] {
         tagScanParameter p = Parameter(4, 24, 300, 2592, 10);
         // The width alone is allowed, but starting 100 units in, its right edge passes the end of
         // the glass.
         p.Left = 100;
         return p;
       }()},
      {"pixels beyond the width asked", Parameter(4, 24, 300, 2600, 10)},
      {"line art not a whole byte", Parameter(0, 1, 300, 2588, 10)},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ClassicUsbScanner &s = Open();
    tagScanParameter p = row.p;
    EXPECT_EQ(api.SetScanParameter(&p), 0);
    EXPECT_EQ(Status(), 2005u);
    // No window command may appear, so a refused request leaves the device's set-up as it was.
    for (const auto &e : s.Exchanges()) EXPECT_NE(e.opcode, OP_WINDOW);
    api.TerminateDriver();
    bus.RemoveDevice(*scanners.back());
  }
}

TEST_F(CompactUsb, FailedImageReadDeliversTheBlocksBeforeIt) {
  ClassicProfile prof = CompactProfile();
  sim::ClassicFault f;
  f.opcode = OP_READ;
  f.dataType = 0;
  // Reads 1 to 23 fill the first block, 48 * 7776 = 373248 bytes, and 24 to 46 would fill the
  // second. The fault therefore hits after one whole block is ready and in the middle of the next.
  f.occurrence = 30;  // inside the second block (a block is 23 reads of 16 KiB)
  f.sense.key = 3;
  f.sense.asc = 0x44;
  f.sense.ascq = 0x01;
  prof.faults.push_back(f);
  Open(prof);
  tagScanParameter p = Parameter(4, 24, 300, kWidth, 100);
  ASSERT_EQ(api.SetScanParameter(&p), 1);
  ASSERT_EQ(api.StartScan(), 1);
  Bytes block(48u * kWidth * 3);
  ASSERT_EQ(api.ReadScan(nullptr, block.data(), unsigned(block.size())), 1);
  EXPECT_EQ(0, memcmp(block.data(), ColourLine(0).data(), kWidth * 3));
  // The second block was cut short by the fault, so the call fails and no partial block is passed
  // off as a page.
  EXPECT_EQ(api.ReadScan(nullptr, block.data(), unsigned(block.size())), 0);
  EXPECT_EQ(Status(), 157u);
  // A new scan after the failure without StopScan: the ended reader is
  // joined first, and the new page arrives whole.
  ASSERT_EQ(api.SetScanParameter(&p), 1);
  ASSERT_EQ(api.StartScan(), 1);
  ASSERT_EQ(api.ReadScan(nullptr, block.data(), unsigned(block.size())), 1);
  EXPECT_EQ(0, memcmp(block.data() + 47u * kWidth * 3, ColourLine(47, 1).data(), kWidth * 3));
  EXPECT_EQ(api.StopScan(), 1);
}

TEST_F(CompactUsb, CancelledScanReleasesWithModeThreeAndStopsTheReader) {
  ClassicUsbScanner &s = Open();
  // 3000 lines are over 23 MB, far more than the 1000 bytes read below, so the scan is still going
  // when the cancel comes.
  tagScanParameter p = Parameter(4, 24, 300, kWidth, 3000);
  ASSERT_EQ(api.SetScanParameter(&p), 1);
  ASSERT_EQ(api.StartScan(), 1);
  Bytes some(1000);
  ASSERT_EQ(api.ReadScan(nullptr, some.data(), unsigned(some.size())), 1);
  EXPECT_EQ(api.SetScanParameter(&p), 0);  // refused during the scan
  EXPECT_EQ(Status(), 2000u);
  api.DoCancel();
  // The stop runs in a thread of its own so that the test can put a limit on it; it has to wait
  // for the reader thread, which is where a fault would make it hang.
  auto stop = std::async(std::launch::async, [&] { return api.StopScan(); });
  ASSERT_EQ(stop.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Stopping a cancelled scan returns 0 with status 159, though the device was released properly;
  // callers must not take the 0 for a lost device.
  EXPECT_EQ(stop.get(), 0);
  EXPECT_EQ(Status(), 159u);
  EXPECT_EQ(s.Exchanges().back().opcode, OP_RELEASE);
  EXPECT_EQ(s.Exchanges().back().command[5], 3);
}

// ---- services ----------------------------------------------------------------------------------

TEST_F(CompactUsb, GammaTuningPowerAndButtons) {
  ClassicUsbScanner &s = Open();
  char table[256];
  for (int i = 0; i < 256; ++i) table[i] = char(i);
  tagScanParameter grey = Parameter(2, 8, 300, kWidth, 10);
  // A scan mode has to be set before the gamma tables are sent, and the log is cleared afterwards
  // so that its commands do not mix with theirs.
  ASSERT_EQ(api.SetScanParameter(&grey), 1);
  s.ClearExchanges();
  ASSERT_EQ(api.SetGammaTable(table, 2), 1);
  std::vector<uint16_t> qualifiers;
  for (const auto &e : s.Exchanges())
    if (e.opcode == OP_SEND && e.dataType == 0x81) qualifiers.push_back(e.qualifier);
  // Qualifier 1 is expected twice, so the sends are compared as an ordered list and not as a set.
  EXPECT_EQ(qualifiers, (std::vector<uint16_t>{0, 1, 2, 1}));
  Bytes g = s.Sent().at(0x81);
  ASSERT_EQ(g.size(), 512u);
  // The 256 one-byte entries go out as 16-bit words, high byte first, so entry 200 has its value
  // in byte 2 * 200 + 1 = 401.
  EXPECT_EQ(g[2 * 200 + 1], 200);
  s.ClearExchanges();
  EXPECT_EQ(api.SetGammaTable(table, 5), 0);
  EXPECT_EQ(Status(), 2999u);

  s.ClearExchanges();
  EXPECT_EQ(api.TuneScanLength(1, 0x0102, 0), 1);
  EXPECT_EQ(api.TuneScanLength(0, 5, 7), 1);  // portion 7: stores nothing, still sends
  auto log = s.Exchanges();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].dataType, 0x95);
  EXPECT_EQ(log[2].qualifier, 1);
  EXPECT_EQ(log[3].dataType, 0x96);
  // Each call sends both records, 0x95 and 0x96. The second call stored nothing, so 0x95 still
  // carries 0x0102 from the first; had it stored its 5, the bytes would be 0 and 5.
  EXPECT_EQ(s.Sent().at(0x95), (Bytes{0x01, 0x02}));

  EXPECT_EQ(api.SetPowerSaveTime(15), 1);
  EXPECT_EQ(s.Sent().at(0xA2), (Bytes{0, 15}));
  EXPECT_EQ(api.SendPowerOffTime(240), 1);
  EXPECT_EQ(s.Sent().at(0xA9), (Bytes{0, 240}));

  unsigned char event[16];
  // The report has to be queued before the call, since ReadPushButton waits just briefly. It is
  // used up by the first read, which is why the second one fails.
  s.QueueInterruptReport({5, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(api.ReadPushButton(event), 1);
  EXPECT_EQ(event[0], 0x81);
  EXPECT_EQ(event[1], 2);
  EXPECT_EQ(event[6], 1);
  EXPECT_EQ(api.ReadPushButton(event), 0);  // nothing queued: the 70 ms read fails
  EXPECT_EQ(api.ReadPushButton(nullptr), 0);
  EXPECT_EQ(Status(), 2005u);
}

TEST_F(CompactUsb, NvmRecordTestAndTaggedWrites) {
  ClassicProfile prof = CompactProfile();
  Bytes nvm(128, 0);
  nvm[3] = 42;                              // PadScanCount 42 (big-endian)
  nvm[16] = 0x00, nvm[17] = 0x07;           // LeadingEdgeFletbed 7
  // 24 bytes without a closing zero, in bytes 46 to 69; CheckNVMData at the end of this test
  // compares against them.
  memcpy(&nvm[46], "SERIAL-000000000000000001", 24);
  prof.nvm = nvm;
  prof.ignoreNvmWrites = true;  // the self-test below meets a device that keeps no writes
  ClassicUsbScanner &s = Open(prof);
  NVMDATA r;
  ASSERT_EQ(api.ReadNVMData(&r), 1);
  EXPECT_EQ(r.PadScanCount, 42u);
  EXPECT_EQ(r.LeadingEdgeFletbed, 7);
  ASSERT_EQ(api.WriteNVMData(&r), 1);
  // The record was turned into host order for the caller and must go back big-endian, so 42 has to
  // be in byte 3 again.
  Bytes back = s.Sent().at(0x85);
  ASSERT_EQ(back.size(), 128u);
  EXPECT_EQ(back[3], 42);
  EXPECT_EQ(s.Exchanges().back().qualifier, 20);

  // The simulated device keeps no NVM writes: the self-test finds the
  // dates unchanged, fails with 2999 and writes the first record back.
  s.ClearExchanges();
  EXPECT_EQ(api.TestNVM(), 0);
  EXPECT_EQ(Status(), 2999u);
  size_t writes = 0;
  for (const auto &e : s.Exchanges()) writes += e.opcode == OP_SEND && e.dataType == 0x85;
  EXPECT_EQ(writes, 2u);
  EXPECT_EQ(s.Sent().at(0x85), nvm);

  char formal[16] = "FORMAL";
  // This field starts at byte 102, so the 16 bytes end at 117, inside the 128-byte record. The
  // write uses qualifier 19, where the whole record used 20.
  EXPECT_EQ(api.SetNVRAMValue(formal, sizeof formal, 1), 1);
  EXPECT_EQ(s.Exchanges().back().qualifier, 19);
  EXPECT_EQ(memcmp(s.Sent().at(0x85).data() + 102, "FORMAL", 6), 0);
  s.ClearExchanges();
  // 102 + 40 = 142 is past the record's 128 bytes, so the length is refused before anything is
  // sent.
  EXPECT_EQ(api.SetNVRAMValue(formal, 40, 1), 0);  // would pass byte 127
  EXPECT_EQ(Status(), 2005u);
  EXPECT_EQ(api.SetNVRAMValue(formal, 4, 11), 0);
  EXPECT_TRUE(s.Exchanges().empty());
  // The caller's serial starts at byte 4 of its 28-byte record. It still matches the device
  // because the simulator kept none of the writes above.
  char record[28] = {};
  memcpy(record + 4, "SERIAL-000000000000000001", 24);
  EXPECT_EQ(api.CheckNVMData(record), 1);
  record[10] = 'X';
  EXPECT_EQ(api.CheckNVMData(record), 0);
  EXPECT_EQ(Status(), 2999u);
}

}  // namespace

namespace {

TEST_F(CompactUsb, StopScanReturnsWhileAReadWaitsOnASilentDevice) {
  ClassicProfile prof = CompactProfile();
  sim::ClassicFault f;
  f.kind = sim::ClassicFaultKind::Hang;
  f.opcode = OP_READ;
  f.dataType = 0;
  f.occurrence = 3;
  // The device accepts the third read command and then sends no data, so the driver's reader
  // thread is left inside a USB transfer.
  f.phase = sim::ClassicPhase::Data;
  prof.faults.push_back(f);
  ClassicUsbScanner &s = Open(prof);
  tagScanParameter p = Parameter(4, 24, 300, kWidth, 100);
  ASSERT_EQ(api.SetScanParameter(&p), 1);
  ASSERT_EQ(api.StartScan(), 1);
  // Until the reader waits in its third image read.
  auto reads = [&] {
    size_t n = 0;
    for (const auto &e : s.Exchanges()) n += e.opcode == OP_READ && e.dataType == 0;
    return n;
  };
  // Polls for up to 5 s (500 * 10 ms). Stopping earlier could catch the reader between two reads
  // and miss the case this test is for.
  for (int i = 0; i < 500 && reads() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Exactly three: a fourth read would mean that the third one did not hang.
  ASSERT_EQ(reads(), 3u);
  auto stop = std::async(std::launch::async, [&] { return api.StopScan(); });
  ASSERT_EQ(stop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The result is left unchecked on purpose of scope: what counts here is that the stop comes
  // back, and that the driver can be ended after it.
  stop.get();
  EXPECT_EQ(api.TerminateDriver(), 1);
}

// A read that waits on a device gone silent returns, failed, once another
// thread cancels (not after the ring's wait limit), and the stop reports the
// cancel.
TEST_F(CompactUsb, CancelEndsAReadWaitingOnASilentDevice) {
  ClassicProfile prof = CompactProfile();
  sim::ClassicFault f;
  f.kind = sim::ClassicFaultKind::Hang;
  f.opcode = OP_READ;
  f.dataType = 0;
  f.occurrence = 3;
  f.phase = sim::ClassicPhase::Data;
  prof.faults.push_back(f);
  Open(prof);
  tagScanParameter p = Parameter(4, 24, 300, kWidth, 3000);
  ASSERT_EQ(api.SetScanParameter(&p), 1);
  ASSERT_EQ(api.StartScan(), 1);
  // Two finished reads are 32 KiB, well short of the 23 reads of a block, so the first ReadScan
  // already waits with nothing to deliver. The loop returns 0 at the first failed call, and its
  // bound lets the thread end even if no call fails.
  auto read = std::async(std::launch::async, [&] {
    Bytes block(65536);
    for (int i = 0; i < 10000; ++i)
      if (api.ReadScan(nullptr, block.data(), unsigned(block.size())) != 1) return 0;
    return 1;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the device is silent by now
  // Called while the other thread is still inside ReadScan, so DoCancel must work without waiting
  // for that call to finish.
  api.DoCancel();
  ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read did not end";
  EXPECT_EQ(read.get(), 0);
  auto stop = std::async(std::launch::async, [&] { return api.StopScan(); });
  ASSERT_EQ(stop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The same result as for a cancel on a device that answers: the broken-off read must not replace
  // 159 with a code of its own.
  EXPECT_EQ(stop.get(), 0);
  EXPECT_EQ(Status(), 159u);
  EXPECT_EQ(api.TerminateDriver(), 1);
}

}  // namespace
