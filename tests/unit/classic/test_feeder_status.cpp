// The feeder status on a model that reports its accessories (feature 46):
// a feeder that is not connected answers "no paper" without a media check.
#include <gtest/gtest.h>

#include "ClassicModelSupport.h"
#include "StandInIo.h"

extern "C" int GetADFStatus(unsigned char *status);

namespace {

using namespace classic;

TEST(ClassicFeederStatus, AccessoryStateDecides) {
  static const Device_Features f46[] = {46, 0};
  struct Row {
    const char *name;
    uint8_t inquiry93, accessory;
    bool mediaCheck;
    uint8_t status;
  } rows[] = {
      {"feeder not connected", 0x80, 0x00, false, 0},
      {"feeder connected", 0x80, 0x01, true, 0x05},
      {"no accessory report", 0x00, 0x00, true, 0x05},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    classictest::OpenInquiry();
    InquiryData[93] = r.inquiry93;
    bAccessoriyState[0] = r.accessory;
    classictest::StandInIo io;
    CScanner model(f46);
    pIo = &io;
    pScanner = &model;
    classictest::Answer a;
    a.data = {0x05};
    io.script = {a};
    unsigned char status = 0xEE;
    EXPECT_EQ(GetADFStatus(&status), 1);
    EXPECT_EQ(status, r.status);
    bool checked = false;
    for (const auto &s : io.sent) checked = checked || s.block[0] == CMD_MEDIA_CHECK;
    EXPECT_EQ(checked, r.mediaCheck);
    pIo = nullptr;
    pScanner = nullptr;
  }
}

}  // namespace
