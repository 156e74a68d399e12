// The device calls outside a scan, through the exports of libkzlld.so,
// against the simulated scanner behind the real libusb on the umockdev bus:
// the NVM record and its fields, the self-test and factory initialisation,
// the general-operation tags, the service calls and the imprinter.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DriverApi.h"
#include "UsbTestbed.h"

namespace {

using namespace e2e;
using Bytes = std::vector<uint8_t>;

// The two bytes differ and neither is zero, so a test can tell their order: the tag 4 read expects
// them back as 01 02.
constexpr uint32_t kCtrlId = 0x0102;
const char *kName = "usb:0x1234:0x00AB:SIM0001";

// Test-side names of the data types (independent of the driver's own).
enum : uint16_t {
  DT_NVM = 0x69,
  DT_NVM_WRITE = 0x85,
  // Base of a run of data types, one for each tag: tag n travels as 0x100 + n - 1, so tag 3 is
  // 0x102 and tag 22 is 0x115.
  DT_NVM_TAG1 = 0x100,
  DT_RAW_CONTROL = 0x93,
  DT_RAW_FORMAT = 0x99,
  DT_RAW_IMAGE = 0x9A,
  DT_ULTRASONIC = 0x9C,
  DT_BUTTON = 0xA1,
  DT_CAL_START = 0x60,
  DT_CAL_PROGRESS = 0x6D,
  DT_CAL_STEPS = 0x6F,
  DT_IMP_STATUS = 0x200,
  DT_IMP_INFO = 0x201,
  DT_IMP_PARAM = 0x202,
  DT_IMP_CONTROL = 0x203,
  DT_IMP_SYMBOL = 0x204,
  DT_IMP_FONT = 0x205,
  DT_IMP_IMAGE = 0x206,
  DT_IMP_DATETIME = 0x207,
  DT_IMP_NVM = 0x20B,
};
constexpr uint8_t OP_READ = 0xA8, OP_SEND = 0xAA;

// Writes big-endian, as the device sends it: 0x0102 at offset 4 puts 01 in byte 4 and 02 in byte
// 5. The vector is not grown, so it must already hold off + 2 bytes.
void Put16(Bytes &b, size_t off, uint16_t v) {
  b[off] = uint8_t(v >> 8);
  b[off + 1] = uint8_t(v);
}
void Put32(Bytes &b, size_t off, uint32_t v) {
  // The shifts run 24, 16, 8, 0, which puts the highest byte first. The caller must have sized the
  // vector to off + 4 bytes.
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (24 - 8 * i));
}
uint16_t Get16(const Bytes &b, size_t off) { return uint16_t(b[off] << 8 | b[off + 1]); }
uint32_t Get32(const Bytes &b, size_t off) {
  return uint32_t(b[off]) << 24 | uint32_t(b[off + 1]) << 16 | uint32_t(b[off + 2]) << 8 | b[off + 3];
}
template <class T>
T Host(const void *p) {
  // The copy through memcpy allows any address. Fields are read at odd offsets such as 5, 21 and
  // 45, where dereferencing a cast pointer would be undefined behaviour.
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// The device's NVM record in its read form: version byte 1 or 2, big-endian
// fields. Form 1: PadScanCount at 4, edges at 20.., SN at 50, RollerCount
// at 77; form 2 one byte later.
Bytes NvmRecord(int form, uint16_t length = 0) {
  // Length 0 picks the natural size of the form. Any other length must leave room for the last
  // unconditional field, which ends at byte 81 in form 1 and 82 in form 2, because the Put helpers
  // do not check.
  const size_t size = length ? length : (form == 1 ? 132 : 261);
  Bytes r(size, 0);
  r[2] = uint8_t(form);
  // Form 2 needs two bytes for its size (3 and 4) where form 1 needs one, so each field behind the
  // size moves up by one. The tests repeat this shift as sh.
  const size_t s = form == 1 ? 0 : 1;
  // 132 fits in one byte, while 261 is 0x0105 and needs the 16-bit field of form 2.
  if (form == 1) r[3] = uint8_t(size);
  else Put16(r, 3, uint16_t(size));
  Put32(r, 4 + s, 1111);       // PadScanCount
  Put16(r, 20 + s, 0xFFF6);    // LeadingEdgeFletbed = -10
  Put16(r, 30 + s, 7);         // SideEdgeADFRearPage
  Put16(r, 32 + s, 3);         // BornMonth
  Put16(r, 36 + s, 2020);      // BornYear
  memcpy(&r[50 + s], "SERIAL-OLD", 10);
  Put32(r, 77 + s, 4242);      // RollerCount
  // This offset is absolute and does not take the shift. The guard leaves the field out of a
  // record shorter than 168 + 4 bytes.
  if (form == 2 && size >= 172) Put32(r, 168, 99);  // CleanCounter
  return r;
}

// Inquiry bits of the device calls.
struct Caps {
  // One bit for each way of access, as the refusal table shows: 0x02 tag write, 0x04 whole write,
  // 0x08 tag read, 0x10 whole read. Together they make 0x1E.
  uint8_t b89 = 0x1E;  // NVM read and write, whole and by tag
  uint8_t b91 = 0, b96 = 0, b97 = 0, b120 = 0, b125 = 0;
};

sim::Profile DeviceProfile(int nvmForm, const Caps &c = {}) {
  sim::Profile p = sim::Profile::Reference();
  // Bits are only added to those of the reference profile. A test that needs a bit absent must
  // clear it in the returned profile, as NvmRefusalsSendNothing does.
  p.inquiry[89] |= c.b89;
  p.inquiry[91] |= c.b91;
  p.inquiry[96] |= c.b96;
  p.inquiry[97] |= c.b97;
  p.inquiry[120] |= c.b120;
  p.inquiry[125] |= c.b125;
  p.nvm = NvmRecord(nvmForm);
  return p;
}

// Sends of the device's command record, in order, with their data types.
std::vector<uint16_t> SendTypes(const std::vector<sim::Exchange> &log) {
  std::vector<uint16_t> out;
  for (const sim::Exchange &e : log)
    if (e.opcode == OP_SEND) out.push_back(e.dataType);
  return out;
}
size_t CountOf(const std::vector<sim::Exchange> &log, uint8_t op, uint16_t type) {
  size_t n = 0;
  // The comparison yields 0 or 1 and is added as a number. Both the opcode and the data type have
  // to match, so a read and a send of the same type are counted apart.
  for (const sim::Exchange &e : log) n += e.opcode == op && e.dataType == type;
  return n;
}

// Fixture for the tests below. The library is loaded once for the suite, while each test gets its
// own bus. Open restarts the driver on a freshly plugged scanner and leaves the handle in h and an
// empty exchange log, so a test sees only the traffic of its own calls. TearDown stops the driver
// before the members are destroyed, so the bus outlives the driver's use of it.
class DeviceOps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    api = new DriverApi;
    ASSERT_TRUE(api->Load());
  }
  void SetUp() override { ASSERT_TRUE(bed.Valid()); }
  void TearDown() override { api->TerminateDriver(); }

  // Stops the driver, takes the earlier scanner off the bus, plugs in one
  // of this profile and opens it.
  sim::UsbScanner &Open(const sim::Profile &p, int expect = 0) {
    // The driver is stopped first, so that it does not hold the old scanner open while that one
    // leaves the bus.
    api->TerminateDriver();
    // Each scanner is opened under the same kName, so the earlier one has to go before the name
    // can mean the new one. Do not use a reference from an earlier Open after this point.
    if (last) bed.Remove(*last);
    last = &bed.Add(p);
    EXPECT_EQ(api->InitializeDriver(kCtrlId), 0);
    EXPECT_EQ(api->InitializeDevice(0, kName, &h), expect);
    // The log is kept when the open is meant to fail, because such a test counts the reads made by
    // the open itself.
    if (expect == 0) last->ClearExchanges();
    return *last;
  }
  // Passes a null pointer so that the driver allocates the result, copies it into a vector and
  // gives the memory back. A refused read leaves the pointer null and returns an empty vector.
  Bytes ReadNvm(uint32_t tag, int expect = 0) {
    void *data = nullptr;
    EXPECT_EQ(api->ReadNVMData(0, &h, &data, tag), expect) << "tag " << tag;
    Bytes out;
    if (data) {
      // Bytes handed out by tag: the first bytes of the device's reply.
      static const uint8_t kTagBytes[23] = {0, 16, 16, 12, 4, 4, 2, 2, 1, 1, 4, 4, 4,
                                            4, 4, 4, 2, 4, 4, 4, 1, 4, 1};
      // The driver returns no length, so it is worked out here. For the whole record, a host
      // version of 100 means 132 bytes and otherwise 261. By tag the table decides, for example 12
      // bytes for tag 3; it has 23 entries, so the tag must not exceed 22.
      size_t n = tag == 0 ? (static_cast<uint8_t *>(data)[2] == 100 ? 132 : 261) : kTagBytes[tag];
      out.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + n);
      // The allocation belongs to the caller and goes back through the driver's own MemFree, after
      // the bytes have been copied out.
      api->MemFree(0, data);
    }
    return out;
  }

  static DriverApi *api;
  kzt::UsbTestbed bed;
  sim::UsbScanner *last = nullptr;  // the scanner Open plugged in last
  uint32_t h = 0;
};
DriverApi *DeviceOps::api = nullptr;

// ---- NVM ----------------------------------------------------------------------------------

TEST_F(DeviceOps, WholeRecordInBothFormsIsHandedOutInHostOrder) {
  for (int form : {1, 2}) {
    SCOPED_TRACE(form);
    sim::UsbScanner &s = Open(DeviceProfile(form));
    Bytes r = ReadNvm(0);
    ASSERT_EQ(r.size(), form == 1 ? 132u : 261u);
    const size_t sh = form == 1 ? 0 : 1;
    // The device's version byte 1 or 2 becomes 100 or 200 in the host record.
    EXPECT_EQ(r[2], form * 100);
    EXPECT_EQ(Host<uint32_t>(&r[4 + sh]), 1111u);
    // The device holds FF F6 here. Only a correct swap of the two bytes, read as signed, gives
    // -10.
    EXPECT_EQ(Host<int16_t>(&r[20 + sh]), -10);
    EXPECT_EQ(Host<uint32_t>(&r[77 + sh]), 4242u);
    // Has to be counted before the second ReadNVMData below, whose reads would go into the same
    // log.
    EXPECT_EQ(CountOf(s.Exchanges(), OP_READ, DT_NVM), 2u);  // head, then the record

    // A caller's buffer is filled, nothing allocated.
    uint8_t mine[261] = {};
    // A non-null pointer asks the driver to fill this memory. The pointer must come back
    // unchanged, and there is nothing to free.
    void *p = mine;
    EXPECT_EQ(api->ReadNVMData(0, &h, &p, 0), 0);
    EXPECT_EQ(p, static_cast<void *>(mine));
    EXPECT_EQ(mine[2], form * 100);
    api->TerminateDriver();
  }
}

TEST_F(DeviceOps, RecordWrittenIsReadBackAcrossDriverStarts) {
  for (int form : {1, 2}) {
    SCOPED_TRACE(form);
    sim::UsbScanner &s = Open(DeviceProfile(form));
    Bytes r = ReadNvm(0);
    const size_t sh = form == 1 ? 0 : 1;
    const uint32_t count = 777777;
    // The record is in host order here, so the count is stored as it lies in memory and the driver
    // has to turn it for the device.
    memcpy(&r[77 + sh], &count, 4);
    ASSERT_EQ(api->WriteNVMData(0, &h, 0, 0, r.data(), 1), 0);
    Bytes sent = s.SentRecords().at(DT_NVM_WRITE);
    // The sent form is two bytes longer than the read form: 132 + 2 and 261 + 2.
    ASSERT_EQ(sent.size(), form == 1 ? 134u : 263u);
    EXPECT_EQ(sent[2], form);
    // The qualifier sits directly behind the size field, at 4 when the size takes one byte and at
    // 5 when it takes two. That pushes RollerCount from 77 to 79, plus the shift of form 2.
    EXPECT_EQ(Get16(sent, form == 1 ? 4 : 5), 20);  // write qualifier
    EXPECT_EQ(Get32(sent, 79 + sh), count);          // two bytes later, big-endian
    // Only the driver is restarted. Going through Open would plug in a new scanner with the
    // original record, and the value read back would prove nothing about the write.
    api->TerminateDriver();
    ASSERT_EQ(api->InitializeDriver(kCtrlId), 0);
    ASSERT_EQ(api->InitializeDevice(0, kName, &h), 0);
    Bytes back = ReadNvm(0);
    ASSERT_EQ(back.size(), r.size());
    EXPECT_EQ(Host<uint32_t>(&back[77 + sh]), count);
    EXPECT_EQ(Host<int16_t>(&back[20 + sh]), -10);
    api->TerminateDriver();
  }
}

TEST_F(DeviceOps, NvmRefusalsSendNothing) {
  // Each row breaks one rule and keeps the others. The whole write without its bit, for instance,
  // carries version 200, which fits form 2, so the missing bit is the only ground for refusing.
  struct Row {
    const char *name;
    int form;
    uint8_t b89;
    int op;  // 0 read, 1 write
    uint32_t tag, type;
    int version;  // record version for a whole write
    int expect;
  } rows[] = {
      {"tag above 22", 2, 0x1E, 0, 23, 0, 0, -2005},
      {"version-2 tag on form 1", 1, 0x1E, 0, 11, 0, 0, -2005},
      {"tag read without its bit", 2, 0x16, 0, 4, 0, 0, -2005},
      {"whole read without its bit", 2, 0x0E, 0, 0, 0, 0, -2005},
      {"tag write without its bit", 2, 0x1C, 1, 4, 3, 0, -2005},
      {"whole write without its bit", 2, 0x1A, 1, 0, 0, 200, -2005},
      {"version 100 record on form 2", 2, 0x1E, 1, 0, 0, 100, -2005},
      {"unknown value type", 2, 0x1E, 1, 4, 7, 0, -2005},
      {"version-2 tag write on form 1", 1, 0x1E, 1, 12, 3, 0, -2005},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Caps c;
    c.b89 = row.b89;
    sim::Profile p = DeviceProfile(row.form, c);
    // DeviceProfile can only add bits, so the four access bits are cleared and set anew here. A
    // row with 0x16 thus really lacks 0x08, while the other bits of byte 89 stay as they were.
    p.inquiry[89] = uint8_t((p.inquiry[89] & ~0x1E) | row.b89);
    sim::UsbScanner &s = Open(p);
    uint8_t record[261] = {};
    // Byte 2 is the only part of the record that is filled in, as the version is what the
    // whole-write rows vary.
    record[2] = uint8_t(row.version);
    void *data = nullptr;
    int r = row.op == 0 ? api->ReadNVMData(0, &h, &data, row.tag)
                        : api->WriteNVMData(0, &h, row.tag, row.type, record, 1);
    EXPECT_EQ(r, row.expect);
    EXPECT_EQ(data, nullptr);
    // Open emptied the log, so an empty log now means the call was refused before anything went to
    // the device.
    EXPECT_TRUE(s.Exchanges().empty()) << Describe(Commands(s.Exchanges()));
    api->TerminateDriver();
  }
}

TEST_F(DeviceOps, DeviceLengthsBeyondTheFormAreRefused) {
  // The first open reads the whole record: a length the form cannot have
  // fails the open after the 5-byte head, before any longer read.
  for (auto [form, length] : {std::pair<int, uint16_t>{1, 200}, {2, 300}, {2, 3}, {2, 4000}}) {
    SCOPED_TRACE(length);
    sim::Profile p = DeviceProfile(form);
    // Form 1 has a single length byte, which 200 still fits. The lengths 300 and 4000 need the
    // 16-bit field of form 2.
    if (form == 1) p.nvm[3] = uint8_t(length);
    else Put16(p.nvm, 3, length);
    // The device gets enough bytes to serve the length it claims, so the failure comes from the
    // length itself and not from a short reply. For length 3 the record keeps its 261 bytes.
    p.nvm.resize(std::max<size_t>(p.nvm.size(), length), 0xEE);
    sim::UsbScanner &s = Open(p, -2999);
    // A second read of this type would mean the driver had gone on to fetch the record with the
    // bad length.
    EXPECT_EQ(CountOf(s.Exchanges(), OP_READ, DT_NVM), 1u);
  }
}

TEST_F(DeviceOps, TagReadsAndWritesWithTheirByteOrder) {
  sim::Profile p = DeviceProfile(2);
  // A reply by tag has a head of 4 bytes; the three words follow at 4, 6 and 8.
  Bytes tag3(10, 0);
  Put16(tag3, 4, 0x0102);
  Put16(tag3, 6, 0x0304);
  Put16(tag3, 8, 0x0506);
  p.records[DT_NVM_TAG1 + 2] = tag3;
  Bytes tag4(8, 0);
  Put32(tag4, 4, 0xA1B2C3D4);
  p.records[DT_NVM_TAG1 + 3] = tag4;
  sim::UsbScanner &s = Open(p);

  Bytes r3 = ReadNvm(3);
  // On the wire the word is 01 02. Reading it as a host integer gives 0x0102 only if the driver
  // has swapped it.
  EXPECT_EQ(Host<uint16_t>(&r3[4]), 0x0102);  // the three words in host order
  EXPECT_EQ(Host<uint16_t>(&r3[8]), 0x0506);
  Bytes r4 = ReadNvm(4);  // the head of the reply: controller id, then 0, 0
  EXPECT_EQ(r4, (Bytes{0x01, 0x02, 0, 0}));

  // Four different bytes show the order: the device must receive 11 22 33 44 whatever the host's
  // own layout.
  uint32_t value = 0x11223344;
  ASSERT_EQ(api->WriteNVMData(0, &h, 4, 3, &value, 0), 0);
  // The payload starts behind a head of 4 bytes, whose last byte is the payload length: 4 here,
  // and 1 for the single byte below.
  EXPECT_EQ(s.SentRecords().at(DT_NVM_TAG1 + 3), (Bytes{0, 0, 1, 4, 0x11, 0x22, 0x33, 0x44}));
  uint8_t one = 0x5A;
  ASSERT_EQ(api->WriteNVMData(0, &h, 4, 1, &one, 0), 0);  // one byte: no word to turn
  EXPECT_EQ(s.SentRecords().at(DT_NVM_TAG1 + 3), (Bytes{0, 0, 1, 1, 0x5A}));
  // 23 letters and the closing zero make 24 bytes; with the head of 4 the sent record has 28.
  char text[24] = "ABCDEFGHIJKLMNOPQRSTUVW";
  ASSERT_EQ(api->WriteNVMData(0, &h, 22, 5, text, 0), 0);
  EXPECT_EQ(s.SentRecords().at(DT_NVM_TAG1 + 21).size(), 28u);
}

TEST_F(DeviceOps, SelfTestRestoresTheRecordOnEveryPath) {
  // Both rounds expect two writes, the test pattern and the restore. A failed first write must not
  // keep the driver from putting the old record back.
  for (bool failWrite : {false, true}) {
    SCOPED_TRACE(failWrite);
    sim::Profile p = DeviceProfile(2);
    if (failWrite) {
      sim::Fault f;
      f.opcode = OP_SEND;
      f.dataType = DT_NVM_WRITE;
      f.sense = {0x70, 5, 0x24, 0x00, 0};
      p.faults.push_back(f);  // the test write fails; the restore goes through
    }
    sim::UsbScanner &s = Open(p);
    int r = api->TestNVM(0, &h);
    if (failWrite) {
      EXPECT_NE(r, 0);
    } else {
      EXPECT_EQ(r, 0);
    }
    // The faulted write still appears in the log, so the count is 2 on both paths.
    EXPECT_EQ(CountOf(s.Exchanges(), OP_SEND, DT_NVM_WRITE), 2u);
    // Reads from the device again after the test. Months and years lie one byte later than in form
    // 1, at 33 and 37.
    Bytes back = ReadNvm(0);
    ASSERT_EQ(back.size(), 261u);
    EXPECT_EQ(Host<uint16_t>(&back[33]), 3);     // BornMonth as it was
    EXPECT_EQ(Host<uint16_t>(&back[37]), 2020);  // BornYear as it was
    api->TerminateDriver();
  }
}

TEST_F(DeviceOps, FactoryInitialisationKeepsEdgesAndResetsTheImprinterBlock) {
  Caps c;
  // Bit 0x40 is added to the access bits; the power-off time checked below depends on it.
  c.b89 = 0x1E | 0x40;
  c.b97 = 0x04;
  sim::Profile p = DeviceProfile(2, c);
  p.records[DT_IMP_STATUS] = ImprinterStatus(0x03);
  Bytes info(71, 0);
  // The device states the length without the first 7 bytes, so 120 stands for a block of 127.
  Put16(info, 23, 120);  // imprinter NVM block of 127 bytes
  p.records[DT_IMP_INFO] = info;
  // The filler shows which bytes the driver rewrites: byte 60 becomes 0, while byte 61 must still
  // be 0x77.
  p.records[DT_IMP_NVM] = Bytes(127, 0x77);
  sim::UsbScanner &s = Open(p);
  KZ_NVM_FACTORY_RECORD f = {};
  f.Version = 200;
  // Exactly 24 characters are copied, without a closing zero, so the comparisons below build their
  // strings with an explicit length.
  memcpy(f.SN, "FACTORY-SN-0000000000001", 24);
  f.CCDType = 5;
  f.FunctionIndex = 9;
  ASSERT_EQ(api->InitializeNVM(0, &h, &f), 0);
  Bytes r = ReadNvm(0);
  ASSERT_EQ(r.size(), 261u);
  // Offsets from here on are those of form 2, one above form 1: 21 is LeadingEdgeFletbed, 31
  // SideEdgeADFRearPage and 78 RollerCount.
  EXPECT_EQ(Host<int16_t>(&r[21]), -10);   // edge kept
  EXPECT_EQ(Host<uint16_t>(&r[31]), 7);    // edge kept
  EXPECT_EQ(Host<uint32_t>(&r[5]), 0u);    // counters cleared
  EXPECT_EQ(Host<uint32_t>(&r[78]), 0u);
  EXPECT_EQ(Host<uint16_t>(&r[75]), 15);   // power saving time
  EXPECT_EQ(Host<uint16_t>(&r[127]), 240); // power-off time with byte 89 bit 6
  EXPECT_EQ(r[49], 5);
  EXPECT_EQ(r[126], 9);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&r[51]), 24), "FACTORY-SN-0000000000001");
  Bytes block = s.SentRecords().at(DT_IMP_NVM);
  ASSERT_EQ(block.size(), 127u);
  EXPECT_EQ(Get32(block, 25), 112500000u);
  EXPECT_EQ(block[17], 0);
  EXPECT_EQ(block[60], 0);
  EXPECT_EQ(block[61], 0x77);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&block[89]), 24), "FACTORY-SN-0000000000001");

  // A block length below the fixed fields is refused before the block is
  // read or written.
  Put16(p.records[DT_IMP_INFO], 23, 50);
  // The changed profile takes effect only through a newly plugged scanner, and its log starts
  // empty. From here on t replaces s.
  sim::UsbScanner &t = Open(p);
  EXPECT_NE(api->InitializeNVM(0, &h, &f), 0);
  EXPECT_EQ(CountOf(t.Exchanges(), OP_READ, DT_IMP_NVM), 0u);
  EXPECT_EQ(CountOf(t.Exchanges(), OP_SEND, DT_IMP_NVM), 0u);
}

// ---- general operation --------------------------------------------------------------

TEST_F(DeviceOps, GeneralOperationTable) {
  struct Row {
    const char *name;
    Caps caps;
    uint32_t op, tag, type, count;
    Bytes value;             // write value or read buffer start
    int expect;
    uint16_t sentType;       // 0: nothing sent
    size_t sentLength;
  };
  Caps a4;
  // Capability needed by the 0x400C and 0x400D rows; the row with plain Caps shows the refusal
  // without it.
  a4.b96 = 0x10;
  Caps b3c2;
  b3c2.b97 = 0x08;
  b3c2.b120 = 0x04;
  // 0x0FD2 is 4050. The id fills two bytes of the caller's table, and the sent record must carry
  // it big-endian at offset 5.
  Bytes table(260, 0);
  table[0] = 0xD2;  // id 4050 in host order (little end first)
  table[1] = 0x0F;
  // The size of a value is count times the unit of its type: type 3 counts in two bytes, type 2 in
  // one. So 0x400C accepts type 3 with count 1 and refuses type 2 with count 3. For 0x4011 the
  // sent length is 7 + count, giving 8 and 11. An unknown write tag or operation returns 0 and
  // sends nothing.
  const Row rows[] = {
      {"type 16 gives no size", a4, 2, 0x400C, 16, 3, Bytes(8), -2005, 0, 0},
      {"0x400C two bytes", a4, 2, 0x400C, 3, 1, Bytes{0x34, 0x12}, 0, 0xE1, 6},
      {"0x400C wrong size", a4, 2, 0x400C, 2, 3, Bytes(3), -2005, 0, 0},
      {"0x400C without capability", Caps{}, 2, 0x400C, 3, 1, Bytes(2), -2005, 0, 0},
      {"0x400D wide id", a4, 2, 0x400D, 2, 260, table, 0, 0xE2, 512},
      {"reset with first byte 2", Caps{}, 2, 0x4014, 2, 8, Bytes{2, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0},
      {"reset 1 without C0", Caps{}, 2, 0x4014, 2, 8, Bytes{1, 0, 0, 0, 0, 0, 0, 0}, -2005, 0, 0},
      {"0x4011 count 1", Caps{0x1E, 0, 0, 0x08}, 2, 0x4011, 2, 1, Bytes{9}, 0, 0xF0, 8},
      {"0x4011 count above the value", Caps{0x1E, 0, 0, 0x08}, 2, 0x4011, 2, 4, Bytes(4), 0, 0xF0, 11},
      {"0x401A list longer than its value", Caps{}, 2, 0x401A, 2, 3, Bytes{1, 1, 5}, -2005, 0, 0},
      {"unknown write tag", Caps{}, 2, 0x4099, 2, 1, Bytes(1), 0, 0, 0},
      {"operation 3", Caps{}, 3, 1, 2, 1, Bytes(1), 0, 0, 0},
      {"read tag 25 without capability", Caps{}, 1, 25, 2, 16, Bytes(16), -2005, 0, 0},
      {"read tag 30 short count", b3c2, 1, 30, 2, 5, Bytes(5), 0, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    sim::Profile p = DeviceProfile(2, row.caps);
    // Gives the read of tag 30 a reply to work on, as that tag is served from this record.
    p.records[0xF0] = Bytes(64, 0);
    sim::UsbScanner &s = Open(p);
    Bytes v = row.value;
    // The driver receives a bare pointer, so the buffer is padded with zeros well past the count.
    // The 0x401A row must therefore be refused because of its count of 3, not because memory ran
    // out.
    v.resize(std::max<size_t>(v.size(), 4096), 0);
    long r = api->GeneralOperation(0, &h, row.op, row.tag, row.type, row.count, v.data());
    EXPECT_EQ(r, row.expect);
    std::vector<uint16_t> sends = SendTypes(s.Exchanges());
    if (row.sentType == 0) {
      EXPECT_TRUE(sends.empty()) << Describe(Commands(s.Exchanges()));
    } else {
      // The whole list is compared, so a further send of any type fails the row.
      ASSERT_EQ(sends, std::vector<uint16_t>{row.sentType});
      Bytes sent = s.SentRecords().at(row.sentType);
      EXPECT_EQ(sent.size(), row.sentLength);
      if (row.tag == 0x400D) {
        EXPECT_EQ(Get16(sent, 281), 1);
        EXPECT_EQ(Get16(sent, 5), 4050);
      }
      if (row.tag == 0x400C) {
        EXPECT_EQ(Get16(sent, 4), 0x1234);
      }
    }
    api->TerminateDriver();
  }
}

TEST_F(DeviceOps, GeneralReadsFromTheInquiryAndTheDevice) {
  Caps c;
  c.b91 = 0x01;
  c.b96 = 0x80 | 0x10;
  c.b97 = 0x08;
  c.b120 = 0x04;
  sim::Profile p = DeviceProfile(2, c);
  Put16(p.inquiry, 80, 0x4064);  // unit 1, magnitude 100
  Put16(p.inquiry, 58, 600);
  Put16(p.inquiry, 16, 300);
  // The two values lie at 4 and 8 in the reply and arrive at 0 and 4 in the caller's record: the
  // head of 4 bytes is dropped and each value is turned to host order.
  Bytes e0(20, 0);
  Put32(e0, 4, 0x01020304);
  Put16(e0, 8, 0x0506);
  p.records[0xE0] = e0;
  Bytes f0(40, 0);
  // Offset 8 of the reply appears at offset 1 of the caller's block, so 7 bytes in front are
  // dropped.
  Put32(f0, 8, 0xAABBCCDD);
  p.records[0xF0] = f0;
  sim::UsbScanner &s = Open(p);

  uint16_t res = 0;
  ASSERT_EQ(api->GeneralOperation(0, &h, 1, 1, 3, 1, &res), 0);
  EXPECT_EQ(res, 200);
  // Starts at a value the call cannot return by leaving it alone; reading 1 proves that it was
  // written.
  uint8_t bit = 7;
  ASSERT_EQ(api->GeneralOperation(0, &h, 1, 20, 2, 1, &bit), 0);
  EXPECT_EQ(bit, 1);
  // Must come before the reads of tags 25 and 30, which do talk to the device.
  EXPECT_TRUE(s.Exchanges().empty());  // inquiry tags talk to nobody

  uint8_t q[80];
  // The filler makes both effects visible: the last byte must have been cleared although it lies
  // past the copied 64, and the first must hold copied data.
  memset(q, 0xEE, sizeof q);
  ASSERT_EQ(api->GeneralOperation(0, &h, 1, 9, 3, 40, q), 0);  // 80 bytes: cleared, 64 copied
  EXPECT_EQ(q[79], 0);
  EXPECT_NE(q[0], 0);

  uint8_t rec[16] = {};
  ASSERT_EQ(api->GeneralOperation(0, &h, 1, 25, 2, 16, rec), 0);
  EXPECT_EQ(Host<uint32_t>(rec), 0x01020304u);
  EXPECT_EQ(Host<uint16_t>(rec + 4), 0x0506);

  uint8_t block[30] = {};
  ASSERT_EQ(api->GeneralOperation(0, &h, 1, 30, 2, 30, block), 0);
  EXPECT_EQ(Host<uint32_t>(block + 1), 0xAABBCCDDu);
}

TEST_F(DeviceOps, HostileNestedBlockFromTheDeviceFailsWithoutOverread) {
  Caps c;
  c.b125 = 0x80;  // extended table present...
  sim::Profile p = DeviceProfile(2, c);
  // ...with byte 6 bit 4 (T4): the table sits at the offset in 126..127.
  const uint16_t off = Get16(p.inquiry, 126);
  // Byte 6 of the table is changed next, so the offset must leave at least 7 bytes inside the
  // inquiry data.
  ASSERT_TRUE(off != 0 && off + 7u <= p.inquiry.size());
  p.inquiry[off + 6] |= 0x10;
  Bytes head(8, 0);
  Put32(head, 3, 12);  // a block of 12 bytes: 5 bytes of list
  // The total of 12 in bytes 3 to 6 agrees with the reply, leaving bytes 7 to 11 for the list.
  // After the three counts only 2 bytes remain, so the claimed 200 pairs cannot be there and the
  // driver has to stop at the end of the block.
  Bytes whole(12, 0);
  Put32(whole, 3, 12);
  whole[7] = 1;     // one group
  whole[8] = 1;     // one subgroup
  whole[9] = 200;   // 200 pairs: far past the block
  p.records[0x8E] = whole;
  Open(p);
  uint8_t out[64] = {};
  long r = api->GeneralOperation(0, &h, 1, 38, 2, sizeof out, out);
  EXPECT_NE(r, 0);
  // A failed read must leave the caller's buffer untouched, with no part of the bad block in it.
  for (uint8_t b : out) EXPECT_EQ(b, 0);
}

// ---- service calls ---------------------------------------------------------------

TEST_F(DeviceOps, PushButtonByBulkReadAndByInterruptReport) {
  for (bool bulk : {true, false}) {
    SCOPED_TRACE(bulk);
    Caps c;
    // This bit selects the bulk read. Without it the driver takes the button from the interrupt
    // report.
    c.b125 = bulk ? 0x20 : 0;
    sim::Profile p = DeviceProfile(2, c);
    Bytes reply(20, 0);
    Put16(reply, 2, 0x00C8);
    reply[4] = 1;
    reply[5] = 3;
    // Button 3 and function 7 here differ from 4 and 6 in the interrupt report, so the result
    // shows which source was used.
    reply[10] = 7;
    p.records[DT_BUTTON] = reply;
    sim::UsbScanner &s = Open(p);
    // The report has to be waiting before the call. Its byte k matches byte 4 + k of the bulk
    // reply: press at 0, button at 1, function at 6.
    if (!bulk) s.QueueInterruptReport({1, 4, 0, 0, 0, 0, 6, 0});
    KZ_BUTTON_STATUS *b = nullptr;
    ASSERT_EQ(api->ReadPushButton(0, &h, &b), 0);
    ASSERT_NE(b, nullptr);
    // The unary plus passes EXPECT_EQ a copy of the value instead of a reference to the field
    // inside the record.
    EXPECT_EQ(+b->Version, 200);
    EXPECT_EQ(+b->Size, 20);
    EXPECT_EQ(b->PressStatus, 1);
    EXPECT_EQ(b->ButtonIndex[0], bulk ? 3 : 4);
    EXPECT_EQ(b->FuncNum, bulk ? 7 : 6);
    for (int i = 12; i < 20; ++i) EXPECT_EQ(reinterpret_cast<uint8_t *>(b)[i], 0);
    EXPECT_EQ(CountOf(s.Exchanges(), OP_READ, DT_BUTTON), bulk ? 1u : 0u);
    // The caller's own record: filled, nothing allocated.
    KZ_BUTTON_STATUS mine;
    KZ_BUTTON_STATUS *pm = &mine;
    // The first call used up the queued report, so the second needs one of its own. The bulk reply
    // is a stored record and can be read again.
    if (!bulk) s.QueueInterruptReport({0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(api->ReadPushButton(0, &h, &pm), 0);
    EXPECT_EQ(pm, &mine);
    api->MemFree(0, b);
    api->TerminateDriver();
  }
}

TEST_F(DeviceOps, RawDataControlShadingAndFlashInformation) {
  sim::Profile p = DeviceProfile(2);
  Bytes format(36, 0);
  Put16(format, 4, 8000);
  Put16(format, 6, 0x8001);
  p.records[DT_RAW_FORMAT] = format;
  sim::UsbScanner &s = Open(p);

  uint8_t control[36] = {};
  control[0] = 100;  // version 100: refused, nothing stored
  EXPECT_EQ(api->SendRawDataControl(0, &h, control), -2005);
  // Size follows from the 8000 in the format record: mode 1 gives 8000 / 8 = 1000, mode 2 keeps
  // 8000 and mode 3 gives 3 * 8000 = 24000. Byte 21 does not always go out as it came in: mode 1
  // turns 3 into 1, while mode 3 passes 5 on.
  struct Row {
    uint8_t mode, byte21, sent15;
    uint32_t size;
  } rows[] = {{1, 3, 1, 1000}, {3, 5, 5, 24000}, {2, 0, 0, 8000}};
  for (const Row &row : rows) {
    SCOPED_TRACE(int(row.mode));
    memset(control, 0, sizeof control);
    control[0] = 200;
    control[20] = row.mode;
    control[21] = row.byte21;
    ASSERT_EQ(api->SendRawDataControl(0, &h, control), 0);
    // The sent record is looked at only after this call, because its argument 9 has to appear in
    // byte 13 beside the mode set by SendRawDataControl.
    ASSERT_EQ(api->ShadingCalibration(0, &h, 9), 0);
    Bytes sent = s.SentRecords().at(DT_RAW_CONTROL);
    ASSERT_EQ(sent.size(), 20u);
    EXPECT_EQ(sent[3], 20);
    EXPECT_EQ(sent[12], row.mode);
    EXPECT_EQ(sent[13], 9);
    EXPECT_EQ(sent[14], 1);
    EXPECT_EQ(sent[15], row.sent15);
    KZ_FLASHRAM_INFO info;
    ASSERT_EQ(api->ReadFlashRAMInfo(0, &h, &info), 0);
    EXPECT_EQ(+info.Size, 44);
    EXPECT_EQ(info.Signature[0], 0xCC);
    EXPECT_EQ(+info.DataSize, row.size);
  }
  uint8_t out[36] = {};
  // Host order, low byte first: version 200, size 20, then the value 0x1234, which must go out as
  // 12 34 at offset 4. The reply in out likewise starts with version 200 and has 8000 turned to
  // host order.
  uint8_t in[20] = {200, 0, 20, 0, 0x34, 0x12};
  ASSERT_EQ(api->SendControlRawData(0, &h, in, out), 0);
  EXPECT_EQ(Get16(s.SentRecords().at(DT_RAW_CONTROL), 4), 0x1234);
  EXPECT_EQ(Host<uint16_t>(out), 200);
  EXPECT_EQ(Host<uint16_t>(out + 4), 8000);
}

TEST_F(DeviceOps, StepCalibrationHoldsTheDeviceLockUntilItsLastStep) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    sim::Profile p = DeviceProfile(2);
    Bytes steps(8, 0);
    // The device announces three steps, so a good run takes exactly three DoCalibrationData calls.
    Put32(steps, 4, 3);
    p.records[DT_CAL_STEPS] = steps;
    p.records[DT_CAL_PROGRESS] = Bytes(8, 0);
    if (fail) {
      sim::Fault f;
      f.opcode = OP_READ;
      f.dataType = DT_CAL_PROGRESS;
      // The first progress read succeeds and the second fails, so the error comes in the middle of
      // the sequence, while the lock is held.
      f.occurrence = 2;
      f.sense = {0x70, 4, 0x44, 0x00, 0};
      p.faults.push_back(f);
    }
    sim::UsbScanner &s = Open(p);
    uint32_t n = 0;
    ASSERT_EQ(api->ResetCalibrationData(0, &h, &n), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(api->DoCalibrationData(0, &h), 0);
    EXPECT_EQ(api->DoCalibrationData(0, &h), fail ? -2020 : 0);
    // After the failed step the sequence is over, so the third call belongs to the good run alone.
    if (!fail) {
      EXPECT_EQ(api->DoCalibrationData(0, &h), 0);
    }
    EXPECT_EQ(CountOf(s.Exchanges(), OP_SEND, DT_CAL_START), 1u);
    // The lock is free again: a call from another thread gets through.
    auto other = std::async(std::launch::async, [&] { return api->DeviceStatus(0, &h); });
    // The wait has a bound, so a lock still held shows up as a failed assertion; get() is reached
    // only once the result is there.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(other.get(), 0);
    api->TerminateDriver();
  }
}

TEST_F(DeviceOps, ServiceReadsAndPassThroughRefusals) {
  sim::Profile p = DeviceProfile(2);
  p.records[DT_ULTRASONIC] = Bytes(64, 0x42);
  sim::UsbScanner &s = Open(p);
  uint8_t buf[64];
  ASSERT_EQ(api->ReadUltraSonicRawData(0, &h, buf, sizeof buf), 0);
  // The last byte is checked, as it proves the full requested length arrived.
  EXPECT_EQ(buf[63], 0x42);
  EXPECT_EQ(CountOf(s.Exchanges(), OP_READ, DT_ULTRASONIC), 1u);

  KZ_USB_BYPASS bypass = {};
  bypass.PipeType = 1;
  s.ClearExchanges();
  EXPECT_EQ(api->USBBypass(0, &h, &bypass, nullptr), -2005);
  EXPECT_EQ(api->SCSICommand(0, &h, nullptr), -2005);
  EXPECT_EQ(api->ReadRawData(0, &h, nullptr, 16), -2005);
  EXPECT_EQ(api->ReadUltraSonicRawData(0, &h, nullptr, 16), -2005);
  EXPECT_TRUE(s.Exchanges().empty());
  // A value that did not come from InitializeDevice: the handle is refused with -2019, unlike the
  // -2005 for bad arguments above.
  uint32_t none = 99;
  EXPECT_EQ(api->ReadUltraSonicRawData(0, &none, buf, 4), -2019);
  ASSERT_EQ(api->IOLock(0, &h), 0);
  ASSERT_EQ(api->IOUnlock(0, &h), 0);
  // The call runs on another thread, since one from the locking thread might get through even if
  // IOUnlock had released nothing.
  auto other = std::async(std::launch::async, [&] { return api->DeviceStatus(0, &h); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// ---- imprinter ------------------------------------------------------------------------

sim::Profile ImprinterProfile(uint8_t statusByte7 = 0x03) {
  Caps c;
  c.b97 = 0x04;
  sim::Profile p = DeviceProfile(2, c);
  Bytes status = ImprinterStatus(statusByte7);
  // Each byte holds its own index, so a value in the ability record names its source: a[5] being
  // 18 means it came from status byte 18.
  for (int i = 14; i < 34; ++i) status[i] = uint8_t(i);
  p.records[DT_IMP_STATUS] = status;
  Bytes info(71, 0);
  // The information fields reappear 38 bytes further on in the ability record: 7 becomes 45 and 19
  // becomes 57.
  Put32(info, 7, 0x0A0B0C0D);
  Put32(info, 19, 19);
  Put16(info, 23, 120);
  p.records[DT_IMP_INFO] = info;
  return p;
}

KZ_ImprinterParameter Param() {
  KZ_ImprinterParameter p = {};
  for (int i = 0; i < 10; ++i) p.DigitGlyphWidth[i] = 1;  // 20 glyph bytes
  return p;
}

TEST_F(DeviceOps, ImprinterAbilityCarriesStatusAndInformationFields) {
  Open(ImprinterProfile());
  uint8_t *a = nullptr;
  ASSERT_EQ(api->GetImprinterAbility(0, &h, &a), 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Host<uint16_t>(a), 200);
  EXPECT_EQ(Host<uint16_t>(a + 2), 121);
  EXPECT_EQ(a[5], 18);
  EXPECT_EQ(a[13], 26);
  EXPECT_EQ(a[37], 14);
  EXPECT_EQ(Host<uint32_t>(a + 45), 0x0A0B0C0Du);
  EXPECT_EQ(Host<uint32_t>(a + 57), 19u);
  a[0] = 1;  // an earlier record is overwritten whatever its version
  // The second call gets a non-null pointer, so it must fill the same record and not replace it
  // with a new allocation.
  uint8_t *same = a;
  ASSERT_EQ(api->GetImprinterAbility(0, &h, &a), 0);
  EXPECT_EQ(a, same);
  EXPECT_EQ(Host<uint16_t>(a), 200);
  api->MemFree(0, a);
  api->TerminateDriver();

  Open(DeviceProfile(2));  // no imprinter bit
  // The old record has been freed. Without this reset the call would be handed its address as a
  // buffer to fill.
  a = nullptr;
  EXPECT_EQ(api->GetImprinterAbility(0, &h, &a), -2019);
  KZ_ImprinterParameter prm = Param();
  EXPECT_EQ(api->SetImprinterParameter(0, &h, &prm, nullptr, nullptr, nullptr, nullptr), -2019);
}

TEST_F(DeviceOps, ImprinterSettingsSendTheirBlocksInOrder) {
  uint8_t digits[20] = {}, symbols[12] = {}, image[5] = {1, 2, 3, 4, 5};
  // Each row gives the exact order of sends. Control goes out before the font, image and symbol
  // blocks, and the parameter block comes last. Font data is sent for a counter or a date, the
  // image only when switched on. With nothing enabled, or with a refused page list, a single
  // control record with 0 is sent.
  struct Row {
    const char *name;
    uint8_t counter, imageOn, dateType;
    const char *pages;  // per-page list or null
    int expect;
    std::vector<uint16_t> sends;
    int control;  // expected last control byte, -1: not checked
  } rows[] = {
      {"counter only", 1, 0, 0, nullptr, 0, {DT_IMP_DATETIME, DT_IMP_CONTROL, DT_IMP_FONT, DT_IMP_PARAM}, 6},
      {"date form 3 with symbols", 0, 0, 3, nullptr, 0,
       {DT_IMP_DATETIME, DT_IMP_CONTROL, DT_IMP_FONT, DT_IMP_SYMBOL, DT_IMP_PARAM}, 0x28},
      {"image only", 0, 1, 0, nullptr, 0, {DT_IMP_DATETIME, DT_IMP_CONTROL, DT_IMP_IMAGE, DT_IMP_PARAM}, 1},
      {"nothing", 0, 0, 0, nullptr, 0, {DT_IMP_CONTROL}, 0},
      {"pages that type 4 suits", 1, 1, 4, "\x01\x0A\x38", 0,
       {DT_IMP_DATETIME, DT_IMP_CONTROL, DT_IMP_FONT, DT_IMP_IMAGE, DT_IMP_SYMBOL, DT_IMP_PARAM}, -1},
      {"pages that type 5 refuses", 1, 1, 5, "\x01\x0A\x38", -2005, {DT_IMP_CONTROL}, 0},
      {"date page with the date off", 1, 0, 0, "\x08", -2005, {DT_IMP_CONTROL}, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    sim::UsbScanner &s = Open(ImprinterProfile());
    KZ_ImprinterParameter p = Param();
    p.EnableCounter = row.counter;
    p.CounterLength = 6;
    p.dwCounterStartValue = 1000;
    p.EnablePrintImage = row.imageOn;
    p.dwPrintImageSize = sizeof image;
    p.DateTimeType = row.dateType;
    if (row.pages) {
      p.EnableMultiPagesSetting = 1;
      // One byte stands for one page, so the three-byte list covers three pages. The length comes
      // from strlen, so a list must not contain a zero byte.
      p.dwMultiPagesSettingSize = uint32_t(strlen(row.pages));
    }
    EXPECT_EQ(api->SetImprinterParameter(0, &h, &p, digits, image, symbols,
                                         reinterpret_cast<uint8_t *>(const_cast<char *>(row.pages))),
              row.expect);
    // Compared as a whole, so a missing, extra or misplaced block fails the row.
    EXPECT_EQ(SendTypes(s.Exchanges()), row.sends) << Describe(Commands(s.Exchanges()));
    auto sent = s.SentRecords();
    if (row.control >= 0) {
      ASSERT_EQ(sent.at(DT_IMP_CONTROL).size(), 8u);
      EXPECT_EQ(sent.at(DT_IMP_CONTROL)[7], row.control);
    }
    if (row.counter && row.expect == 0) {
      // A head of 29 bytes, then the 20 glyph bytes that follow from the digit widths in Param.
      EXPECT_EQ(sent.at(DT_IMP_FONT).size(), 29u + 20u);
      const Bytes &pb = sent.at(DT_IMP_PARAM);
      ASSERT_EQ(pb.size(), 39u);
      // The start value and the counter length are turned from host order into big-endian fields
      // at 7 and 11.
      EXPECT_EQ(Get32(pb, 7), 1000u);
      EXPECT_EQ(Get32(pb, 11), 6u);
    }
    api->TerminateDriver();
  }
}

TEST_F(DeviceOps, ImprinterWithoutUnitStoresAndSendsNothing) {
  // The inquiry still announces an imprinter, but status byte 7 is 0. The call then succeeds
  // without sending anything.
  sim::UsbScanner &s = Open(ImprinterProfile(0x00));
  uint8_t digits[20] = {};
  KZ_ImprinterParameter p = Param();
  p.EnableCounter = 1;
  EXPECT_EQ(api->SetImprinterParameter(0, &h, &p, digits, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(SendTypes(s.Exchanges()).empty());
  // Missing caller data for an enabled item is refused.
  p.EnablePrintImage = 1;
  // The image pointer below stays null although 10 bytes are announced. The caller's data is
  // checked even when no unit is fitted.
  p.dwPrintImageSize = 10;
  EXPECT_EQ(api->SetImprinterParameter(0, &h, &p, digits, nullptr, nullptr, nullptr), -2005);
}

}  // namespace

namespace {

// ---- job start and stop -------------------------------------------------------------

std::atomic<int> g_PageEnds{0};
// The counters are atomic so that the scan callback can raise them while the test polls, whichever
// thread the callback runs on.
std::atomic<uint64_t> g_Bytes{0};

// Set by a test: called from inside the scan callback with the handle.
std::function<void(uint32_t *)> g_InCallback;

// Runs the hook first and counts afterwards, so once a page end is visible the hook has already
// finished for that call.
int32_t CountingCallback(uint32_t, uint32_t *h, uint8_t *, uint32_t size, int64_t, int64_t, STATUSLIST *list) {
  if (g_InCallback) g_InCallback(h);
  // 0xFFFFFFFF is not a length and must stay out of the byte total.
  if (size != 0xFFFFFFFFu) g_Bytes += size;
  for (int64_t c : list->Codes)
    if (c == -2022) ++g_PageEnds;
  return 0;
}

// One grey feeder page of 64 x 8 through the exports; false when the page
// did not end within the bound.
bool ScanOnePage(DriverApi *api, uint32_t *h) {
  SCANPARAMETER_UNION p = GoodParameter();
  p.Width = p.PixelNum = 64;
  // 64 pixels of 8 bits make 64 bytes a line, so the page comes to 64 * 8 = 512 bytes, the total a
  // caller can check in g_Bytes.
  p.Length = p.LineNum = 8;
  p.BytesPerLine = 64;
  p.ScanMode = KZ_SCANMODE_GRAY;
  p.BitsPerPixel = 8;
  p.ScanMethod = 1;
  p.JobPages = 1;  // the job ends with its page
  if (api->SetParameter(0, h, &p) != 0) return false;
  if (api->StartJob(0, h) != 0) return false;
  // Cleared before StartScan, so page ends and bytes of an earlier job do not count towards this
  // one.
  g_PageEnds = 0;
  g_Bytes = 0;
  if (api->StartScan(0, h, CountingCallback, 0) != 0) return false;
  // At most 500 waits of 10 ms, about 5 seconds, and the loop leaves early at the first page end.
  for (int i = 0; i < 500 && g_PageEnds == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Taken before StopScan, so a page end that only the stop brings about does not count as
  // success.
  const bool ended = g_PageEnds > 0;
  // The scan is stopped even after a timeout, but the job stays open: the caller has to call
  // StopJob.
  api->StopScan(0, h, 0);
  return ended;
}

size_t IndexOf(const std::vector<sim::Exchange> &log, uint8_t op, uint16_t type, size_t from = 0) {
  // The data type matters only for reads and sends; for other opcodes it is ignored and callers
  // pass 0. SIZE_MAX means not found, so check for it before using the result as an index.
  for (size_t i = from; i < log.size(); ++i)
    if (log[i].opcode == op && (op != OP_READ && op != OP_SEND ? true : log[i].dataType == type)) return i;
  return SIZE_MAX;
}

TEST_F(DeviceOps, JobStartReadsTheNvmAgainAndRunsTheArmedImprinter) {
  sim::Profile p = ImprinterProfile();
  p.inquiry[54] = 0x00;
  p.inquiry[55] = 0xF4;  // flatbed and feeder
  // One sheet for each of the two jobs below.
  p.sheets.assign(2, sim::Sheet{8, 8});
  sim::UsbScanner &s = Open(p);
  uint8_t digits[20] = {};
  KZ_ImprinterParameter prm = Param();
  prm.EnableCounter = 1;
  ASSERT_EQ(api->SetImprinterParameter(0, &h, &prm, digits, nullptr, nullptr, nullptr), 0);
  s.ClearExchanges();
  ASSERT_TRUE(ScanOnePage(api, &h));
  EXPECT_EQ(g_Bytes.load(), 64u * 8u);
  std::vector<sim::Exchange> log = s.Exchanges();
  // The order checked is reserve, NVM read, media, then window, motor and head. The NVM read shows
  // up as a 5-byte head followed at once by the 261-byte record.
  const size_t reserve = IndexOf(log, 0xE6, 0), nvm = IndexOf(log, OP_READ, DT_NVM),
               media = IndexOf(log, 0xE8, 0), window = IndexOf(log, 0xE4, 0);
  ASSERT_NE(nvm, SIZE_MAX) << Describe(Commands(log));
  EXPECT_LT(reserve, nvm);
  EXPECT_LT(nvm, media);
  EXPECT_EQ(log[nvm].length, 5u);
  EXPECT_EQ(log[nvm + 1].length, 261u);
  const size_t motor = IndexOf(log, OP_SEND, 0x20D), head = IndexOf(log, OP_SEND, 0x20C);
  ASSERT_NE(motor, SIZE_MAX) << Describe(Commands(log));
  EXPECT_LT(window, motor);
  EXPECT_LT(motor, head);
  EXPECT_EQ(s.SentRecords().at(0x20D)[7], 1);  // prefire
  EXPECT_EQ(s.SentRecords().at(0x20C)[7], 1);  // head on

  s.ClearExchanges();
  ASSERT_EQ(api->StopJob(0, &h), 0);
  log = s.Exchanges();
  // Stopping runs the other way round from starting: the head goes off before the motor stops, and
  // the control record with 0 comes last.
  EXPECT_EQ(SendTypes(log), (std::vector<uint16_t>{0x20C, 0x20D, DT_IMP_CONTROL})) << Describe(Commands(log));
  EXPECT_EQ(s.SentRecords().at(0x20C)[7], 0);  // head off
  EXPECT_EQ(s.SentRecords().at(0x20D)[7], 2);  // stop with check
  EXPECT_EQ(s.SentRecords().at(DT_IMP_CONTROL)[7], 0);

  // The next job runs without the settings: no head, motor without prefire.
  s.ClearExchanges();
  // The settings lasted for one job only. The motor record now has 5 in byte 7 where the armed job
  // had 1.
  ASSERT_TRUE(ScanOnePage(api, &h));
  EXPECT_EQ(IndexOf(s.Exchanges(), OP_SEND, 0x20C), SIZE_MAX);
  EXPECT_EQ(s.SentRecords().at(0x20D)[7], 5);
  api->StopJob(0, &h);
}

TEST_F(DeviceOps, DeviceCallsFromInsideTheScanCallbackAnswerBusy) {
  sim::Profile p = ImprinterProfile();
  p.inquiry[54] = 0x00;
  p.inquiry[55] = 0xF4;
  p.sheets.assign(1, sim::Sheet{8, 8});
  Open(p);
  std::vector<int> results;
  // The hook holds references to locals of this test, so it is removed as soon as the scan has
  // stopped.
  g_InCallback = [&](uint32_t *h) {
    void *data = nullptr;
    results.push_back(api->ReadNVMData(0, h, &data, 0));
    uint8_t ultra[8];
    results.push_back(api->ReadUltraSonicRawData(0, h, ultra, sizeof ultra));
    results.push_back(api->IOLock(0, h));
    uint8_t *ability = nullptr;
    results.push_back(api->GetImprinterAbility(0, h, &ability));
  };
  ASSERT_TRUE(ScanOnePage(api, &h));
  g_InCallback = nullptr;
  // Without this check the loop below would pass even if the callback had never run.
  ASSERT_FALSE(results.empty());
  for (int r : results) EXPECT_EQ(r, -2001);
  api->StopJob(0, &h);
}

TEST_F(DeviceOps, FailedImprinterSetLeavesTheNextJobUnarmed) {
  sim::Profile p = ImprinterProfile();
  p.inquiry[54] = 0x00;
  p.inquiry[55] = 0xF4;
  p.sheets.assign(1, sim::Sheet{8, 8});
  sim::UsbScanner &s = Open(p);
  uint8_t digits[20] = {};
  KZ_ImprinterParameter prm = Param();
  prm.EnableCounter = 1;
  ASSERT_EQ(api->SetImprinterParameter(0, &h, &prm, digits, nullptr, nullptr, nullptr), 0);
  // The second call repeats the accepted settings and adds only the page list, so the list is the
  // sole reason for the refusal.
  prm.EnableMultiPagesSetting = 1;
  prm.dwMultiPagesSettingSize = 1;
  uint8_t page = 0x08;  // a date page with the date off: refused
  ASSERT_EQ(api->SetImprinterParameter(0, &h, &prm, digits, nullptr, nullptr, &page), -2005);
  s.ClearExchanges();
  ASSERT_TRUE(ScanOnePage(api, &h));
  // The refused call must also drop the settings accepted before it; otherwise this job would
  // still switch the head on.
  EXPECT_EQ(IndexOf(s.Exchanges(), OP_SEND, 0x20C), SIZE_MAX) << Describe(Commands(s.Exchanges()));
  EXPECT_EQ(s.SentRecords().at(0x20D)[7], 5);  // motor without prefire, as for no settings
  api->StopJob(0, &h);
}

}  // namespace
