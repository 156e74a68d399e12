// The newest KZ generation end to end: libkzlldnext.so opened with dlopen
// and driven through its exports against the simulated scanner behind the
// real libusb on the umockdev bus: the 20-byte extended ability table and
// its bounds, internal storage, detail tuning, the debug mode and the
// scale-up request of the general operation.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KzlldnextApi.h"
#include "UsbTestbed.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCtrlId = 0x0102;
const char *kName = "usb:0x1234:0x00AB:SIM0001";
constexpr uint8_t OP_INQUIRY = 0xE2, OP_READ = 0xA8, OP_SEND = 0xAA, OP_SET_WINDOW = 0xE4;
// Test-side names of the data types (independent of the driver's own).
enum : uint16_t { DT_RECORDS = 0xD6, DT_VALUE = 0xD7, DT_BLOCK = 0xD8 };

uint32_t Get32(const uint8_t *b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }
template <class T>
T Host(const void *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

struct NextApi : kzdl::KzlldDriver, kzdl::KzlldNext {
  kzdl::Library library;
  bool Load() {
    if (library.Open(kzdl::BuiltLibrary("libkzlldnext.so")) && kzdl::KzlldDriver::Bind(library) &&
        kzdl::KzlldNext::Bind(library))
      return true;
    fprintf(stderr, "%s\n", library.Error().c_str());
    return false;
  }
};

std::vector<sim::Exchange> Of(const std::vector<sim::Exchange> &log, uint8_t op) {
  std::vector<sim::Exchange> out;
  for (const sim::Exchange &e : log)
    if (e.opcode == op) out.push_back(e);
  return out;
}

// An 8-bit grey request at a base of 300 dpi: method, resolution, the size
// in base units and in pixels and lines (a line of one byte a pixel).
SCANPARAMETER_UNION GrayParameter(uint8_t method, uint16_t res, uint32_t width, uint32_t length, uint32_t pixels,
                                  uint32_t lines) {
  SCANPARAMETER_UNION q;
  memset(&q, 0, sizeof q);
  q.Version = 200;
  q.Size = sizeof q;
  q.BaseRes = 300;
  q.XRes = q.YRes = res;
  q.Width = width;
  q.Length = length;
  q.PixelNum = pixels;
  q.LineNum = lines;
  q.BytesPerLine = pixels;
  q.ScanMode = KZ_SCANMODE_GRAY;
  q.BitsPerPixel = 8;
  q.ScanMethod = method;
  q.Contrast = q.Brightness = q.Threshold = 128;
  return q;
}

class Newest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    api = new NextApi;
    ASSERT_TRUE(api->Load());
  }
  void SetUp() override { ASSERT_TRUE(bed.Valid()); }
  void TearDown() override { api->TerminateDriver(); }

  // Stops the driver, takes the earlier scanner off the bus, plugs in one
  // of this profile and opens it.
  sim::UsbScanner &Open(const sim::Profile &p, int expect = 0) {
    api->TerminateDriver();
    if (last) bed.Remove(*last);
    last = &bed.Add(p);
    EXPECT_EQ(api->InitializeDriver(kCtrlId), 0);
    EXPECT_EQ(api->InitializeDevice(0, kName, &h), expect);
    return *last;
  }
  DEVICEABILITY Ability() {
    DEVICEABILITY *a = nullptr;
    DEVICEABILITY copy;
    memset(&copy, 0, sizeof copy);
    EXPECT_EQ(api->GetDeviceAbility(0, &h, &a), 0);
    if (a) {
      copy = *a;
      for (char *t : {a->AbilityText1, a->ProductName, a->AbilityText3, a->InterfaceName1, a->InterfaceName2})
        api->MemFree(0, t);
      api->MemFree(0, a);
    }
    return copy;
  }

  static NextApi *api;
  kzt::UsbTestbed bed;
  sim::UsbScanner *last = nullptr;
  uint32_t h = 0;
};
NextApi *Newest::api = nullptr;

// ---- inquiry and the extended ability table -------------------------------------------------

TEST_F(Newest, ExtendedTableBoundsAndWhatTheAbilityRecordTakes) {
  struct Row {
    const char *name;
    uint16_t recordLength;  // the inquiry's length field and bytes sent
    uint16_t position;
    uint16_t tableLength;   // big-endian length bytes of the table
    bool table;             // the table counts
    uint32_t secondAsk;     // bytes the second inquiry step asks for
  } rows[] = {
      {"20-byte table at 1024", 1157, 1024, 20, true, 1157},
      {"7-byte table", 1157, 1024, 7, true, 1157},
      {"table position past the record", 1157, 1156, 20, false, 1157},
      {"table length past the record", 1157, 1150, 20, false, 1157},
      {"125 bytes read", 125, 100, 20, false, 125},
      {"record longer than the driver's buffer", 1400, 1024, 20, true, 1157},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    sim::Profile p = sim::Profile::Newest();
    p.inquiry.assign(p.inquiry.begin(), p.inquiry.begin() + std::min<size_t>(p.inquiry.size(), 1157));
    p.inquiry.resize(r.recordLength, 0);
    p.inquiry[3] = uint8_t(r.recordLength >> 8);
    p.inquiry[4] = uint8_t(r.recordLength);
    if (r.recordLength > 127) {
      p.inquiry[125] = 0;
      Bytes t = sim::NewestExtendedTable();
      t[0] = uint8_t(r.tableLength >> 8);
      t[1] = uint8_t(r.tableLength);
      t.resize(r.tableLength);
      sim::PutExtendedTable(p.inquiry, r.position, t);
    }
    sim::UsbScanner &s = Open(p);
    std::vector<sim::Exchange> inq = Of(s.Exchanges(), OP_INQUIRY);
    ASSERT_EQ(inq.size(), 2u);
    EXPECT_EQ(inq[0].length, 5u);
    EXPECT_EQ(inq[1].length, r.secondAsk);
    EXPECT_EQ(inq[1].transferred, r.secondAsk);

    DEVICEABILITY a = Ability();
    const bool whole = r.table && r.tableLength >= 20;
    EXPECT_EQ(a.ExtTableResolution, r.table ? 600 : 0);
    // Byte 6 (0x30: bits 4, 5) and, of the 20-byte table, byte 8 (0xA5:
    // bits 0, 2, 5, 7).
    const uint32_t byte6 = 0x40 | 0x20, byte8 = 0x8000 | 0x4000 | 0x100 | 0x400;
    EXPECT_EQ(a.TableFlags & 0xFFFCu, r.table ? (byte6 | (whole ? byte8 : 0)) : 0u);
    EXPECT_EQ(a.StorageFlags, whole ? 0x3F : 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(a.ExtAbilityBytes[i], whole ? i + 1 : 0) << i;
    // Internal storage only with the whole table.
    uint8_t buf[16] = {};
    uint32_t len = sizeof buf;
    EXPECT_EQ(api->InternalStorage(0, &h, 2, buf, &len), whole ? 0 : -2019);
  }
}

// On a feeder-and-flatbed device the table's threshold (bytes 2..3), when
// not 0, stands for the inquiry's maximum X resolution of flatbed scans.
TEST_F(Newest, ExtendedTableThresholdOfFlatbedScans) {
  struct Row {
    const char *name;
    uint16_t threshold;
    bool whole;  // a 20-byte table in the newest form
    int expect;
  } rows[] = {
      {"threshold 1200", 1200, true, 0},
      {"threshold 0: the inquiry's 600", 0, true, -2005},
      {"the reference form's table does not count", 1200, false, -2005},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    sim::Profile p = sim::Profile::Newest();
    p.inquiry[1024 + 2] = uint8_t(r.threshold >> 8);
    p.inquiry[1024 + 3] = uint8_t(r.threshold);
    if (!r.whole) {
      p.inquiry[1024] = 7;  // length 07 00, low byte first
      p.inquiry[1025] = 0;
    }
    p.inquiry[62] = 0x04;  // flatbed Y up to 1200
    p.inquiry[63] = 0xB0;
    Open(p);
    SCANPARAMETER_UNION q = GrayParameter(0, 1200, 300, 300, 1200, 1200);
    EXPECT_EQ(api->SetParameter(0, &h, &q), r.expect);
    q.XRes = q.YRes = 600;
    q.PixelNum = q.LineNum = q.BytesPerLine = 600;
    EXPECT_EQ(api->SetParameter(0, &h, &q), 0) << "600 stays within the inquiry's maximum";
  }
}

// ---- internal storage ----------------------------------------------------------------------

TEST_F(Newest, InternalStorageFunctionsGatesAndLengths) {
  struct Row {
    uint8_t flags;
    uint32_t function;
    uint32_t length;
    long expect;
    uint8_t op;       // 0: no transfer
    uint16_t type;
    uint32_t wire;    // bytes asked for or sent
  } rows[] = {
      {0x3F, 0, 16, 0, 0, 0, 0},          {0x3F, 7, 16, 0, 0, 0, 0},
      {0x3F, 1, 615, 0, OP_READ, DT_RECORDS, 615},
      {0x3F, 2, 4, 0, OP_READ, DT_VALUE, 11},
      {0x3F, 2, 3, -2005, 0, 0, 0},
      {0x3F, 3, 300, 0, OP_READ, DT_BLOCK, 300},
      {0x3F, 4, 256, 0, OP_SEND, DT_RECORDS, 263},
      {0x3F, 4, 255, -2005, 0, 0, 0},
      {0x3F, 5, 0, 0, OP_SEND, DT_VALUE, 11},
      {0x3F, 6, 300, 0, OP_SEND, DT_BLOCK, 263},
      {0x3F, 6, 100, -2005, 0, 0, 0},
      {0x03, 1, 615, 0, OP_READ, DT_RECORDS, 615},
      {0x03, 2, 16, -2005, 0, 0, 0},      {0x03, 3, 16, -2005, 0, 0, 0},
      {0x03, 4, 256, -2005, 0, 0, 0},     {0x03, 5, 16, -2005, 0, 0, 0},
      {0x03, 6, 256, -2005, 0, 0, 0},     {0x03, 0, 16, 0, 0, 0, 0},
      {0x02, 1, 615, -2019, 0, 0, 0},     {0x3E, 0, 16, -2019, 0, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE("flags " + std::to_string(r.flags) + " function " + std::to_string(r.function) + " length " +
                 std::to_string(r.length));
    sim::Profile p = sim::Profile::Newest();
    p.inquiry[1024 + 7] = r.flags;
    sim::UsbScanner &s = Open(p);
    s.ClearExchanges();
    Bytes buf(std::max<uint32_t>(r.length, 1), 0x5A);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i);
    uint32_t len = r.length;
    EXPECT_EQ(api->InternalStorage(0, &h, r.function, buf.data(), &len), r.expect);
    std::vector<sim::Exchange> log = s.Exchanges();
    if (r.op == 0) {
      EXPECT_TRUE(Of(log, OP_READ).empty() && Of(log, OP_SEND).empty());
      continue;
    }
    std::vector<sim::Exchange> x = Of(log, r.op);
    ASSERT_EQ(x.size(), 1u);
    EXPECT_EQ(x[0].dataType, r.type);
    EXPECT_EQ(x[0].length, r.wire);
    if (r.op == OP_SEND) {
      Bytes sent = s.SentRecords().at(r.type);
      ASSERT_EQ(sent.size(), r.wire);
      EXPECT_EQ(sent[0], 0);
      EXPECT_EQ(sent[1], 0);
      EXPECT_EQ(sent[2], 2);
      EXPECT_EQ(Get32(&sent[3]), r.wire);
      for (uint32_t i = 7; i < r.wire; ++i)
        ASSERT_EQ(sent[i], r.function == 5 ? 0 : uint8_t(i - 7)) << "byte " << i;
    }
  }
  // Null buffer or length: -2005 and nothing sent.
  sim::UsbScanner &s = Open(sim::Profile::Newest());
  s.ClearExchanges();
  uint32_t len = 16;
  uint8_t b[16];
  EXPECT_EQ(api->InternalStorage(0, &h, 3, nullptr, &len), -2005);
  EXPECT_EQ(api->InternalStorage(0, &h, 3, b, nullptr), -2005);
  EXPECT_TRUE(Of(s.Exchanges(), OP_READ).empty());
  uint32_t bad = 99;
  EXPECT_EQ(api->InternalStorage(0, &bad, 3, b, &len), -2019);
}

TEST_F(Newest, InternalStorageRecordsAndValueInHostOrder) {
  Open(sim::Profile::Newest());
  Bytes buf(7 + 2 * 304, 0);
  uint32_t len = uint32_t(buf.size());
  ASSERT_EQ(api->InternalStorage(0, &h, 1, buf.data(), &len), 0);
  EXPECT_EQ(Host<uint16_t>(&buf[0]), 200);
  EXPECT_EQ(Host<uint32_t>(&buf[2]), 7u + 2 * 304);
  for (int r = 0; r < 2; ++r) {
    SCOPED_TRACE(r);
    const uint8_t *rec = &buf[7 + 304 * r];
    EXPECT_EQ(Host<uint32_t>(rec), 0x01020304u + r);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(rec[4 + i], uint8_t(i ^ r)) << i;
    for (int i = 0; i < 11; ++i) EXPECT_EQ(Host<uint32_t>(rec + 260 + 4 * i), uint32_t(0x10000 * (r + 1) + i)) << i;
  }
  // A length covering one record and a half: the half stays as sent.
  Bytes part(7 + 304 + 152, 0);
  len = uint32_t(part.size());
  ASSERT_EQ(api->InternalStorage(0, &h, 1, part.data(), &len), 0);
  EXPECT_EQ(Host<uint32_t>(&part[7]), 0x01020304u);
  EXPECT_EQ(Get32(&part[7 + 304]), 0x01020305u);

  uint8_t value[4] = {};
  len = 4;
  ASSERT_EQ(api->InternalStorage(0, &h, 2, value, &len), 0);
  EXPECT_EQ(Host<uint32_t>(value), 0xCAFE0042u);
}

// ---- detail tuning -------------------------------------------------------------------------

TEST_F(Newest, TuningTypesAndTheirBlocks) {
  sim::UsbScanner &s = Open(sim::Profile::Newest());
  for (uint8_t type = 0; type <= 9; ++type) {
    SCOPED_TRACE(int(type));
    s.ClearExchanges();
    TUNEDETAILPARAMETER t = {200, 6, type, 1, 20};
    const bool valid = type >= 1 && type <= 8;
    EXPECT_EQ(api->TuneDetailParameter(0, &h, &t), valid ? 0 : -2005);
    std::vector<sim::Exchange> sends = Of(s.Exchanges(), OP_SEND);
    if (!valid) {
      EXPECT_TRUE(sends.empty());
      continue;
    }
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].dataType, 87 + type);
    const bool sign = type == 6 || type == 7;
    EXPECT_EQ(s.SentRecords().at(uint16_t(87 + type)), (Bytes{0, 0, 1, 8, 1, uint8_t(sign ? 20 : 0), 0, 0}));
  }
  EXPECT_EQ(api->TuneDetailParameter(0, &h, nullptr), -2005);
  uint32_t bad = 99;
  TUNEDETAILPARAMETER t = {200, 6, 1, 1, 0};
  EXPECT_EQ(api->TuneDetailParameter(0, &bad, &t), -2019);
}

// ---- debug mode ----------------------------------------------------------------------------

bool IsFolderWithMode(const std::string &path, mode_t mode) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == mode;
}

TEST_F(Newest, SetDebugModeMakesTheFoldersAndRefusesUnsafePaths) {
  const std::string base = "/tmp/kzdbgmode" + std::to_string(getpid());
  ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
  Open(sim::Profile::Newest());
  // Level 2 and <base>/a/b: both folders made 0700, the log goes there.
  EXPECT_EQ(api->SetDebugMode(0, 2, (base + "/a/b").c_str()), 0);
  EXPECT_TRUE(IsFolderWithMode(base + "/a", 0700));
  EXPECT_TRUE(IsFolderWithMode(base + "/a/b", 0700));
  DEVICEABILITY a = Ability();
  (void)a;
  struct stat st;
  EXPECT_EQ(stat((base + "/a/b/KZDrv.txt").c_str(), &st), 0) << "log lines go to the new folder";

  // Refused: empty, too long, through a symbolic link; nothing is made.
  EXPECT_EQ(api->SetDebugMode(0, 2, ""), 0);
  EXPECT_EQ(api->SetDebugMode(0, 2, (base + "/" + std::string(300, 'x')).c_str()), 0);
  ASSERT_EQ(symlink((base + "/a").c_str(), (base + "/link").c_str()), 0);
  EXPECT_EQ(api->SetDebugMode(0, 2, (base + "/link/c").c_str()), 0);
  EXPECT_FALSE(IsFolderWithMode(base + "/a/c", 0700));
  ASSERT_EQ(chmod((base + "/a").c_str(), 0777), 0);
  EXPECT_EQ(api->SetDebugMode(0, 2, (base + "/a/d").c_str()), 0);
  EXPECT_NE(lstat((base + "/a/d").c_str(), &st), 0) << "a folder others may write is refused";
  ASSERT_EQ(chmod((base + "/a").c_str(), 0700), 0);
  // The log still goes to the accepted folder.
  unlink((base + "/a/b/KZDrv.txt").c_str());
  a = Ability();
  EXPECT_EQ(stat((base + "/a/b/KZDrv.txt").c_str(), &st), 0);
  api->TerminateDriver();
  unlink((base + "/a/b/KZDrv.txt").c_str());
  unlink((base + "/link").c_str());
  rmdir((base + "/a/b").c_str());
  rmdir((base + "/a").c_str());
  rmdir(base.c_str());
}

// ---- scale-up request ----------------------------------------------------------------------

// Tag 0x401B stores the request without a transfer; the next job start
// takes it: a 250 dpi request on a device whose native pairs are 200, 300
// and 600 scans at 300 (scaled down) without it and at 200 (scaled up)
// with it, and the job after that at 300 again.
TEST_F(Newest, ScaleUpRequestServesTheNextJob) {
  sim::Profile p = sim::Profile::Newest();
  p.inquiry[54] = 0x00;
  p.inquiry[55] = 0x74;  // feeder only
  p.inquiry[64] = 0x01;
  p.inquiry[65] = 0x20;  // resolution table at 288
  const uint8_t table[] = {3, 0, 200, 0, 200, 1, 44, 1, 44, 2, 88, 2, 88};
  memcpy(&p.inquiry[288], table, sizeof table);
  p.sheets.assign(3, sim::Sheet{});
  for (sim::Sheet &sh : p.sheets) sh.frontLines = sh.rearLines = 20;
  sim::UsbScanner &s = Open(p);

  auto hardwareX = [&](bool scaleUp) -> int {
    if (scaleUp) {
      uint32_t on = 1;
      s.ClearExchanges();
      EXPECT_EQ(api->GeneralOperation(0, &h, 2, 0x401B, 4, 1, &on), 0);
      EXPECT_TRUE(Of(s.Exchanges(), OP_SEND).empty());
    }
    SCANPARAMETER_UNION q = GrayParameter(1, 250, 300, 24, 250, 20);
    EXPECT_EQ(api->SetParameter(0, &h, &q), 0);
    EXPECT_EQ(api->StartJob(0, &h), 0);
    auto callback = [](uint32_t, uint32_t *, uint8_t *, uint32_t, int64_t, int64_t, STATUSLIST *) -> int32_t {
      return 0;
    };
    EXPECT_EQ(api->StartScan(0, &h, callback, 0x10000), 0);
    api->StopScan(0, &h, 1);
    api->StopJob(0, &h);
    Bytes w = s.LastWindow();
    return w.size() >= 25 ? (w[23] << 8 | w[24]) : -1;
  };
  EXPECT_EQ(hardwareX(false), 300);
  EXPECT_EQ(hardwareX(true), 200);
  EXPECT_EQ(hardwareX(false), 300);
}

}  // namespace
