// Fill values from the background raster: the read form captures the
// front side and, for a two-sided job, the rear side behind it (two READs
// of one side for this model); each side's fill comes from its own side,
// never from past the raster's end.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "CHelvane.h"
#include "ClassicEngine.h"
#include "StandInIo.h"

namespace {

using namespace classic;

TEST(BackgroundPadding, EachSideTakesItsOwnValues) {
  CreateKzMutex(&mutexBackgroundVars);
  CreateKzCondition(&condBackgroundComplete);
  memset(InquiryData, 0, sizeof InquiryData);
  InquiryData[54] = 1;  // colour pixel alignment
  CHelvane model;
  classictest::StandInIo io;
  pScanner = &model;
  pIo = &io;
  struct Row {
    const char *name;
    uint8_t method;
  } rows[] = {{"feeder", 1}, {"duplex", 4}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    tagScanParameter s = {};
    s.PixelNum = s.Width = 8;
    s.LineNum = s.Length = 4;
    s.ScanMode = 4;
    s.BitPerPixel = 24;
    s.ScanMethod = r.method;
    s.XRes = s.YRes = 300;
    s.byBackgroundLines = 2;
    gSaveScanParameter = s;
    model.SetScanParameter(&s);
    model.GetNewScanParameter(&gNewScanParameter);
    const uint32_t side = 8 * 3 * 2;
    classictest::Answer plate;
    plate.data.assign(side, 0x40);
    classictest::Answer rearPlate;
    rearPlate.data.assign(side, 0x60);
    io.script = {plate, rearPlate};
    ASSERT_TRUE(GetBackgroundToBuffer());
    memset(bPaddingValues, 0, 6);
    ASSERT_TRUE(CountingPaddingValues());
    EXPECT_EQ(std::vector<uint8_t>(bPaddingValues, bPaddingValues + 3), std::vector<uint8_t>(3, 0x40));
    if (r.method == 4) {
      EXPECT_EQ(std::vector<uint8_t>(bPaddingValues + 3, bPaddingValues + 6), std::vector<uint8_t>(3, 0x60));
    }
  }
  DoClearBackground();
  pScanner = nullptr;
  pIo = nullptr;
  DestroyKzMutex(&mutexBackgroundVars);
  DestroyKzCondition(&condBackgroundComplete);
}

}  // namespace
