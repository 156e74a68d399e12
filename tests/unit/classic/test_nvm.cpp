// The NVM calls against a stand-in transport: the record, offset and
// qualifier each tag writes on models with feature 8, 19 or neither, the
// test's restore, the factory initialisation and the edge offsets.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "ClassicModelSupport.h"
#include "StandInIo.h"

extern "C" {
// Returns 1 even when it writes nothing, as for tag 99 or for tag 11 with 2 bytes. It returns 0
// when the value would run past the record.
int SetNVRAMValue(const uint8_t *buffer, unsigned length, unsigned short tag);
// Reads the record, writes it with test dates, reads it back to compare, and then writes the first
// record again. The result is 1 only if the dates came back.
int TestNVM();
// The factory block starts with its own size as a 4-byte number in host order, followed by the
// serial number at byte 4.
int InitializeNVM(const uint8_t *factory);
// Takes six edge words, of which the method selects the two to be written.
int SendEdgeData(const uint16_t *edge, unsigned char method);
int CheckNVMData(const uint8_t *record);
// Takes the structure with its numbers in host order; they go out big-endian.
int WriteNVMData(NVMDATA *nvm);
int ReadNVMData(NVMDATA *nvm);
}

namespace {

using namespace classic;
using classictest::Answer;
using classictest::StandInIo;

struct Device {
  StandInIo io;
  CScanner model;
  explicit Device(const Device_Features *f) : model(f) {
    pIo = &io;
    pScanner = &model;
    bEndorserStatus = 0;
    dwStatus = dwStatusLong = 0;
  }
  // Runs before io and model are destroyed, so the globals never point at dead objects.
  ~Device() {
    pIo = nullptr;
    pScanner = nullptr;
  }
  // Picks the NVM writes out of all recorded commands. Reads and other commands stay visible in
  // io.sent.
  std::vector<classictest::Sent> Writes() const {
    std::vector<classictest::Sent> v;
    for (const auto &s : io.sent)
      if (s.block[0] == CMD_SEND && s.block[2] == 0x85) v.push_back(s);
    return v;
  }
};

// The qualifier is a big-endian word in bytes 4 and 5 of the command block.
uint16_t Qualifier(const classictest::Sent &s) { return uint16_t(s.block[4] << 8 | s.block[5]); }

// A device record whose byte i is i (numbers big-endian as the device holds them).
Answer DeviceRecord() {
  Answer a;
  // With byte i equal to i, a byte that was moved or overwritten shows up by its value alone.
  for (unsigned i = 0; i < 128; ++i) a.data.push_back(uint8_t(i));
  return a;
}

// Each row runs on all three models. Tags that change part of the record read it first, put the
// value in at its offset and write all 128 bytes back.
TEST(ClassicNvm, TagsWriteTheirOffsetWithTheModelsQualifier) {
  static const Device_Features f8[] = {8, 0}, f19[] = {19, 0}, none[] = {0};
  struct Model {
    const char *name;
    const Device_Features *features;
  } models[] = {{"feature 8", f8}, {"feature 19", f19}, {"neither", none}};
  struct Row {
    uint16_t tag;
    int offset;  // -1 whole record, -2 imprinter, -3 nothing
    // The value expected on a model with neither feature. For record writes feature 8 turns it
    // into 2 and feature 19 into 0, while imprinter tags keep it on all three models.
    uint16_t qualifier;
    unsigned length;
  } rows[] = {
      {0, -1, 20, 0},  {1, 102, 19, 16}, {2, 86, 19, 16}, {3, -1, 17, 128}, {4, -1, 18, 128}, {5, -1, 19, 128},
      {6, -1, 20, 128}, {7, 34, 18, 6},  {8, 0, 18, 16},  {9, 73, 18, 4},   {10, 70, 18, 2},  {11, -2, 18, 4},
      {12, -2, 20, 24}, {13, -2, 20, 6}, {14, 119, 19, 1}, {15, 120, 19, 1}, {16, 122, 18, 2}, {17, -2, 18, 2},
      {99, -3, 0, 4},   {11, -3, 0, 2},
  };
  uint8_t value[128];
  // Each value byte differs from the record byte of the same index by 0xA0, even after wrapping
  // past 255, so value and device data cannot be confused.
  for (unsigned i = 0; i < 128; ++i) value[i] = uint8_t(0xA0 + i);
  for (const Model &m : models) {
    for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << m.name << ", tag " << r.tag << " length " << r.length);
      Device d(m.features);
      d.io.script = {DeviceRecord()};
      EXPECT_EQ(SetNVRAMValue(value, r.length, r.tag), 1);
      const auto writes = d.Writes();
      // Tag 11 is in the table twice: with 4 bytes it reaches the imprinter, with 2 it is dropped
      // without an error.
      if (r.offset == -3) {
        EXPECT_TRUE(writes.empty());
        EXPECT_TRUE(+d.io.endorserBlocks.empty());
        continue;
      }
      if (r.offset == -2) {
        ASSERT_EQ(d.io.endorserBlocks.size(), 1u);
        EXPECT_EQ(+d.io.endorserBlocks[0][2], 0xD1);
        EXPECT_EQ(+d.io.endorserBlocks[0][5], r.qualifier);
        // The block's length counts eight bytes more than the value, so tag 12 with 24 bytes gives
        // 32.
        EXPECT_EQ(+d.io.endorserBlocks[0][8], r.length + 8);
        continue;
      }
      ASSERT_EQ(writes.size(), 1u);
      // The feature lists are compared by address, which works because each model row points at
      // one of these static arrays.
      const uint16_t expected = m.features == f8 ? 2 : (m.features == f19 ? 0 : r.qualifier);
      EXPECT_EQ(Qualifier(writes[0]), expected);
      ASSERT_EQ(writes[0].out.size(), 128u);
      if (r.offset >= 0) {
        // Bytes outside the value stay as the device had them.
        const unsigned outside = r.offset == 0 ? 127 : 0;
        EXPECT_EQ(writes[0].out[outside], outside);
      }
      // Tag 0 takes no value and clears the whole record.
      if (r.tag == 0) {
        EXPECT_EQ(writes[0].out, std::vector<uint8_t>(128, 0));
      }
    }
  }
}

// Every length is one byte too long for its tag: tag 1 starts at 102 and 102 + 27 = 129, tag 9
// starts at 73 and 73 + 56 = 129, against a record of 128.
TEST(ClassicNvm, LengthsBeyondTheRecordAreRefused) {
  static const Device_Features none[] = {0};
  struct Row {
    uint16_t tag;
    unsigned length;
  } rows[] = {{1, 27}, {16, 7}, {8, 129}, {3, 129}, {9, 56}};
  uint8_t value[200] = {};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "tag " << r.tag << " length " << r.length);
    Device d(none);
    EXPECT_EQ(SetNVRAMValue(value, r.length, r.tag), 0);
    EXPECT_EQ(dwStatus, KZ_S_PARAMETER);
    EXPECT_EQ(dwStatusLong, KZ_L_PARAMETER);
    // The length is checked before the device is addressed, so not even the read of the record
    // goes out.
    EXPECT_TRUE(+d.io.sent.empty());
  }
}

TEST(ClassicNvm, WriteNvmDataQualifier) {
  static const Device_Features f8[] = {8, 0}, f19[] = {19, 0};
  for (auto f : {f8, f19}) {
    Device d(f);
    NVMDATA n;
    memset(&n, 0, sizeof n);
    // Four different bytes make the order visible: the record must begin 1, 2, 3, 4, high byte
    // first.
    n.PadScanCount = 0x01020304;
    EXPECT_EQ(WriteNVMData(&n), 1);
    const auto writes = d.Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(Qualifier(writes[0]), f == f8 ? 2 : 0);
    EXPECT_EQ(std::vector<uint8_t>(writes[0].out.begin(), writes[0].out.begin() + 4),
              (std::vector<uint8_t>{1, 2, 3, 4}));
  }
}

TEST(ClassicNvm, TestRestoresTheFirstRecordEitherWay) {
  static const Device_Features none[] = {0};
  for (bool deviceKeepsWrites : {true, false}) {
    SCOPED_TRACE(deviceKeepsWrites ? "device keeps writes" : "device ignores writes");
    Device d(none);
    Answer back = DeviceRecord();
    if (deviceKeepsWrites) {
      // The six test dates are big-endian words from byte 28 to 39 with the values 1 to 6. Without
      // this edit the second read returns the old record, as if the write had been ignored.
      for (unsigned i = 0; i < 6; ++i) back.data[28 + 2 * i] = 0, back.data[29 + 2 * i] = uint8_t(i + 1);
    }
    // One answer per command, in order: first read, test write, read back, restoring write.
    d.io.script = {DeviceRecord(), Answer(), back, Answer()};
    EXPECT_EQ(TestNVM(), deviceKeepsWrites ? 1 : 0);
    const auto writes = d.Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].out[29], 1);  // the test dates
    // The record read first must go back byte for byte even when the comparison failed, or the
    // test would cost the device its data.
    EXPECT_EQ(writes[1].out, DeviceRecord().data);
    EXPECT_EQ(Qualifier(writes[1]), 20);
    if (!deviceKeepsWrites) {
      EXPECT_EQ(dwStatus, KZ_S_UNKNOWN);
      EXPECT_EQ(dwStatusLong, KZ_L_UNKNOWN);
    }
  }
}

TEST(ClassicNvm, FactoryInitialisationKeepsTheEdges) {
  static const Device_Features none[] = {0}, f63[] = {63, 0};
  for (auto f : {none, f63}) {
    SCOPED_TRACE(f == f63 ? "feature 63" : "no feature");
    classictest::OpenInquiry();
    InquiryData[149] = 0x04;
    Device d(f);
    d.io.script = {DeviceRecord()};
    uint8_t factory[60] = {};
    const uint32_t size = 60;
    memcpy(factory, &size, 4);
    memcpy(factory + 4, "SERIAL-0001", 11);
    // Factory offsets do not run parallel to the record: byte 47 lands at 44, byte 54 at 118, and
    // the serial number moves from 4 to 46.
    factory[47] = 3, factory[54] = 9;
    EXPECT_EQ(InitializeNVM(factory), 1);
    const auto writes = d.Writes();
    ASSERT_EQ(writes.size(), 1u);
    const std::vector<uint8_t> &w = writes[0].out;
    // Bytes 16 to 27 are the six edge words that SendEdgeData writes, and they must keep the
    // device's values through an initialisation.
    for (unsigned i = 16; i < 28; ++i) EXPECT_EQ(w[i], i) << "edge byte " << i;
    EXPECT_EQ(w[0], 0);  // counters cleared
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&w[46]), 11), "SERIAL-0001");
    EXPECT_EQ(w[44], 3);
    EXPECT_EQ(w[118], 9);
    // Feature 63 changes two defaults: 14 instead of 15 at byte 71, and 120 instead of 240 in the
    // big-endian word at 122.
    EXPECT_EQ(w[71], f == f63 ? 14 : 15);
    EXPECT_EQ(uint16_t(w[122] << 8 | w[123]), f == f63 ? 120 : 240);
  }
}

TEST(ClassicNvm, EdgeDataByMethod) {
  static const Device_Features none[] = {0}, f18[] = {18, 0};
  // Each word has two equal bytes, so its first byte is enough to tell which word was written.
  const uint16_t edge[6] = {0x0101, 0x0202, 0x0303, 0x0404, 0x0505, 0x0606};
  struct Row {
    unsigned char method;
    const Device_Features *features;
    int result;
    int at;  // first changed byte (the two words there)
  } rows[] = {{0, none, 1, 16}, {1, none, 1, 20}, {5, none, 1, 24}, {2, none, 0, -1}, {1, f18, 1, 20}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "method " << int(r.method) << (r.features == f18 ? " feature 18" : ""));
    Device d(r.features);
    d.io.script = {DeviceRecord()};
    EXPECT_EQ(SendEdgeData(edge, r.method), r.result);
    const auto writes = d.Writes();
    if (r.at < 0) {
      EXPECT_TRUE(+d.io.sent.empty());
      continue;
    }
    ASSERT_EQ(writes.size(), 1u);
    // Method 0 writes words 0 and 1 at bytes 16 and 18, method 1 writes words 2 and 4 at 20 and
    // 22, and method 5 writes words 3 and 5 at 24 and 26.
    const uint8_t first = r.method == 0 ? 1 : (r.method == 1 ? 3 : 4);
    const uint8_t second = r.method == 0 ? 2 : (r.method == 1 ? 5 : 6);
    EXPECT_EQ(writes[0].out[r.at], first);
    EXPECT_EQ(writes[0].out[r.at + 2], second);
    bool tur = false;
    // Only feature 18 adds a TEST UNIT READY with 1 in byte 5. The loop finds it anywhere among
    // the commands and does not check its place.
    for (const auto &s : d.io.sent) tur = tur || (s.block[0] == CMD_TEST_UNIT_READY && s.block[5] == 1);
    EXPECT_EQ(tur, r.features == f18);
  }
}

TEST(ClassicNvm, SerialNumberCheck) {
  static const Device_Features none[] = {0};
  for (bool same : {true, false}) {
    Device d(none);
    Answer rec;
    rec.data.assign(128, 0);
    memcpy(&rec.data[46], "CL0001", 6);
    d.io.script = {rec};
    uint8_t mine[32] = {};
    // The serial number sits at byte 4 here but at byte 46 in the device's record. The two numbers
    // differ in the last character only, so a shortened comparison would be noticed.
    memcpy(mine + 4, same ? "CL0001" : "CL0002", 6);
    EXPECT_EQ(CheckNVMData(mine), same ? 1 : 0);
    if (!same) {
      EXPECT_EQ(dwStatusLong, KZ_L_UNKNOWN);
    }
  }
}

}  // namespace
