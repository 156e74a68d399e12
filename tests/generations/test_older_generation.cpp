// The libusb-0.1 generation's other differences: its inquiry reads no
// extended ability table, its log stamps lines with processor time, the
// size-only crop steps, and the two internal service routines.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../device_cmd/SimTransport.h"
#include "device/KzInternal01.h"
#include "imaging/JPGSizeOnlySteps.h"
#include "log/CDbgPrint.h"
#include "log/DbgPrint.h"

namespace {

using kztest::SimTransport;
// The records that the last test loads begin with these same two bytes, 4B 5A, high byte first.
constexpr uint16_t kCtrl = 0x4B5A;

// A test edits p first and then calls Start, which builds both ends from it. The transport takes
// the scanner by reference, so dev is created before io. Members are destroyed in reverse order,
// so io also goes first.
struct Rig {
  sim::Profile p = sim::Profile::Reference();
  std::unique_ptr<sim::UsbScanner> dev;
  std::unique_ptr<SimTransport> io;
  SimTransport &Start() {
    dev.reset(new sim::UsbScanner(p));
    io.reset(new SimTransport(*dev, kCtrl, p));
    return *io;
  }
};

// The generation's choice for one test.
class NoExtendedTable {
 public:
  // The selection outlives a single call, so the destructor puts the earlier one back, even when a
  // failed ASSERT returns early from the test.
  NoExtendedTable() : previous_(kz::CurrentGeneration()) { kz::SelectGeneration(kz::kGeneration01); }
  ~NoExtendedTable() { kz::SelectGeneration(previous_); }

 private:
  // This is a reference, not a copy: the generation object must outlive the guard.
  const kz::KzGeneration &previous_;
};

struct InquiryRow {
  const char *name;
  uint16_t recordLen;
  uint32_t bufLen;
  // The smaller of recordLen and bufLen: a 1157-byte record with a 1024-byte buffer gives 1024, a
  // 300-byte record with a 1157-byte buffer gives 300.
  uint32_t expectRead;  // the allocation length of the second step
};

const InquiryRow kInquiries[] = {
    {"record_as_long_as_the_buffer", 1157, 1157, 1157},
    {"record_longer_than_the_buffer", 1157, 1024, 1024},
    {"record_shorter_than_the_buffer", 300, 1157, 300},
};

class OlderInquiry : public ::testing::TestWithParam<InquiryRow> {};

TEST_P(OlderInquiry, AsksWhatIsReadAndLeavesTheTableAlone) {
  const InquiryRow &row = GetParam();
  NoExtendedTable older;
  Rig rig;
  rig.p.inquiry = sim::MakeInquiry(row.recordLen, "Lustrane", 200, 0x0258);  // names a table
  SimTransport &io = rig.Start();
  for (int round = 0; round < 2; ++round) {  // a second inquiry asks for 5 bytes first again
    SCOPED_TRACE(round);
    // Clearing the log makes entries 0 and 1 belong to this round alone.
    rig.dev->ClearExchanges();
    std::vector<uint8_t> buf(row.bufLen, 0);
    uint8_t table[7] = {};
    ASSERT_TRUE(io.Inquiry(buf.data(), row.bufLen, table, sizeof table));
    auto log = rig.dev->Exchanges();
    // A third exchange would mean that the table was read too. The check is an ASSERT because the
    // next lines index the log.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].length, 5u);
    EXPECT_EQ(log[1].length, row.expectRead);
    EXPECT_EQ(log[1].transferred, row.expectRead);
    EXPECT_EQ(std::vector<uint8_t>(table, table + 7), std::vector<uint8_t>(7, 0));
    // Only the bytes asked for are compared; in the 300-byte row the other 857 bytes of buf are no
    // part of the record.
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + row.expectRead, rig.p.inquiry.begin()));
  }
  EXPECT_TRUE(io.ReserveUnit(0));  // in step
}

INSTANTIATE_TEST_SUITE_P(Generation01, OlderInquiry, ::testing::ValuesIn(kInquiries),
                         [](const ::testing::TestParamInfo<InquiryRow> &i) { return std::string(i.param.name); });

// Four is one less than the 5 bytes of the first step. The empty exchange list shows that the
// refusal comes before any traffic.
TEST(OlderInquiry, SizeOfFourOrLessIsRefusedWithoutATransfer) {
  NoExtendedTable older;
  Rig rig;
  SimTransport &io = rig.Start();
  uint8_t buf[4], table[7];
  EXPECT_FALSE(io.Inquiry(buf, 4, table, 7));
  EXPECT_EQ(io.lLastStatus, kz::KZ_PARAMETER_ERROR);
  EXPECT_TRUE(rig.dev->Exchanges().empty());
}

// Burns processor time until clock() has advanced by at least ms.
void Burn(double ms) {
  // clock() counts processor time, so sleeping would not do here. With CLOCKS_PER_SEC at 1000000,
  // 2.5 ms is 2500 ticks.
  const clock_t start = clock();
  volatile uint64_t x = 0;
  while (double(clock() - start) * 1000.0 / CLOCKS_PER_SEC < ms) x = x + 1;
}

TEST(ProcessorTimeStamp, LinesCarryTheProcessorTimeInMilliseconds) {
  // mkdtemp replaces the X characters in place, so this must be a writable array. The new
  // directory also ensures that the first line read back is this test's own.
  char tmpl[] = "/tmp/kz-stamp-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string path = std::string(tmpl) + "/log.txt";
  Burn(2.5);
  const double before = double(clock()) * 1000.0 / CLOCKS_PER_SEC;
  {
    // The inner scope destroys the log before the file is read, so the test does not depend on
    // when lines are written out.
    kz::CDbgPrint log(path.c_str(), kz::KZ_DBG_TIMESTAMP | kz::KZ_DBG_CPU_STAMP, 2);
    log.ThreadPrintf(1, 1, "line %d", 7);
  }
  std::ifstream in(path);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // "<ms>.<3 digits> : ..." with the line's text after the stamp.
  const size_t colon = line.find(" : ");
  ASSERT_NE(colon, std::string::npos) << line;
  const std::string number = line.substr(0, colon);
  const size_t point = number.find('.');
  ASSERT_NE(point, std::string::npos) << line;
  // For "2.503" the size is 5 and the point is at 1, which leaves 3 digits.
  EXPECT_EQ(number.size() - point - 1, 3u) << line;
  EXPECT_EQ(number.find_first_not_of("0123456789."), std::string::npos) << line;
  EXPECT_NE(line.find("line 7", colon), std::string::npos) << line;
  const double stamp = strtod(number.c_str(), nullptr);
  EXPECT_GE(stamp, 2.5);
  // The stamp has only three decimals, so 2.5037 may be printed as 2.503; the 0.001 allows for
  // that cut.
  EXPECT_GE(stamp, before - 0.001);
  EXPECT_LT(stamp, before + 1000.0);
  unlink(path.c_str());
  rmdir(tmpl);
}

TEST(SizeOnlyCropSteps, SetTheOutputSizeAndClearTheInformation) {
  using namespace pictova::sizeonly;
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.Pixel = 1234;
  ni.InImage.Line = 567;
  uint8_t info[260];
  uint8_t src[4] = {1, 2, 3, 4};
  uint8_t *dst = nullptr;
  // The routines differ in argument order and count. Lambdas without captures convert to one plain
  // function pointer type, so a single loop can run them all.
  struct Step {
    const char *name;
    int64_t (*run)(NIDATA *, uint8_t *, uint8_t **, void *);
    bool clearsInfo;
  } steps[] = {
      {"DeskewCrop", [](NIDATA *n, uint8_t *s, uint8_t **d, void *i) { return DeskewCrop(s, d, n, i); }, true},
      {"DeskewCropCont", [](NIDATA *n, uint8_t *s, uint8_t **d, void *i) { return DeskewCropCont(s, d, n, i); },
       true},
      {"GetDeskewCropContImage", [](NIDATA *n, uint8_t *s, uint8_t **d, void *) { return GetDeskewCropContImage(s, d, n); },
       false},
      {"INT_EdgeCleanup", [](NIDATA *n, uint8_t *s, uint8_t **d, void *) { return INT_EdgeCleanup(s, d, n); }, false},
      {"EdgeCleanup", [](NIDATA *n, uint8_t *, uint8_t **, void *) { return EdgeCleanup(n); }, false},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.name);
    // Wrong sizes are set again before each step, so the result of the step before cannot pass for
    // this one's.
    ni.OutImage.ImageWidth = 1;
    ni.OutImage.ImageHeight = 2;
    // The first and last of the 260 bytes are checked below: a clearing step must reach both ends,
    // and the others must leave 0xEE in place.
    memset(info, 0xEE, sizeof info);
    EXPECT_EQ(s.run(&ni, src, &dst, info), 0);
    EXPECT_EQ(int32_t(ni.OutImage.ImageWidth), 1234);  // packed fields: read by value
    EXPECT_EQ(int32_t(ni.OutImage.ImageHeight), 567);
    EXPECT_EQ(info[0], s.clearsInfo ? 0 : 0xEE);
    EXPECT_EQ(info[259], s.clearsInfo ? 0 : 0xEE);
    EXPECT_EQ(dst, nullptr);  // no image work
    EXPECT_EQ(src[3], 4);
  }
  EXPECT_EQ(DeskewCrop(nullptr, nullptr, &ni, nullptr), 0);  // no information record
}

TEST(InternalServiceRoutines, LampStatusAndCalibrationStep) {
  Rig rig;
  rig.p.records[0xA0] = {0x4B, 0x5A, 1, 0, 0};
  // The third byte, 37, is the value that the calibration step must hand out as progress.
  rig.p.records[0x6D] = {0x4B, 0x5A, 37, 0};
  SimTransport &io = rig.Start();
  uint8_t lamp = 0xEE;
  int status = 1;
  EXPECT_TRUE(kz::Internal_GetLightStatus(&io, &lamp, &status));
  uint8_t progress = 0;
  uint32_t status2 = 1;
  // With 1 as the third argument the routine sends record 0x60 and then reads 0x6D; with 0 it only
  // reads.
  EXPECT_TRUE(kz::Internal_DoCalibrationData(&io, &progress, 1, &status2));
  EXPECT_EQ(progress, 37);
  EXPECT_TRUE(kz::Internal_DoCalibrationData(&io, &progress, 0, &status2));  // no start: the read alone
  auto log = rig.dev->Exchanges();
  // One lamp read, a send and a read for the started step, and one read for the step without a
  // start make four.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].opcode, 0xA8);
  EXPECT_EQ(log[0].dataType, 0xA0);
  EXPECT_EQ(log[0].length, 1u);
  EXPECT_EQ(log[1].opcode, 0xAA);
  EXPECT_EQ(log[1].dataType, 0x60);
  EXPECT_EQ(log[1].length, 4u);
  EXPECT_EQ(rig.dev->SentRecords().at(0x60), (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x08}));
  EXPECT_EQ(log[2].opcode, 0xA8);
  EXPECT_EQ(log[2].dataType, 0x6D);
  EXPECT_EQ(log[2].length, 4u);
  EXPECT_EQ(log[3].dataType, 0x6D);

  // A failing device: false, the transport's status handed out.
  rig.dev->Unplug();
  // Zero is set beforehand, so a nonzero value afterwards must come from the failing call.
  status = 0;
  EXPECT_FALSE(kz::Internal_GetLightStatus(&io, &lamp, &status));
  EXPECT_NE(status, 0);
  status2 = 0;
  EXPECT_FALSE(kz::Internal_DoCalibrationData(&io, &progress, 1, &status2));
  EXPECT_NE(status2, 0u);
}

}  // namespace
