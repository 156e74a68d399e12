// Two threads encode and decode in strips at the same time, each on its own
// descriptor, through the library's functions, with the log switched on.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "Interface.h"
#include "JPGCommon.h"

namespace {

void Side(int seed, int rounds, int *failures) {
  const int w = 64, h = 96;
  std::vector<uint8_t> img(size_t(w) * h * 3);
  for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * seed);
  for (int r = 0; r < rounds; ++r) {
    NIDATA en;
    memset(&en, 0, sizeof en);
    en.InImage.ScanMode = PVSCANMODE_RGB;
    en.InImage.BitsPerPixel = 24;
    en.InImage.Pixel = w;
    en.InImage.Line = h;
    en.InImage.BytesPerLine = w * 3;
    en.InImage.CurPages = uint16_t(seed);
    en.OutImage.Color.Compression = PVCOMPRESSION_JPEG;
    en.OutImage.Color.JPEGQuality = 0x3A;
    uint8_t *jpeg = nullptr;
    uint64_t size = 0;
    int64_t status = 0;
    if (JpegEncoder(img.data(), &jpeg, &en, &size, &status) != 0) {
      ++*failures;
      continue;
    }
    NIDATA de;
    memset(&de, 0, sizeof de);
    de.OutImage.OutMode = PVSCANMODE_RGBX;
    de.Jpeg.JPEGDecodeLines = 32;
    for (uint16_t pos = 0; pos < h; pos += 32) {
      de.Jpeg.JPEGDecodePosY = pos;
      uint8_t *raw = nullptr;
      if (JpegDecoder(jpeg, &raw, &de, &size, &status) != 0) ++*failures;
      FreeMemory(raw);
    }
    if (de.PVJPGImageId != 0) ++*failures;
    FreeMemory(jpeg);
  }
}

TEST(ImagingThreads, FrontAndRearAtOnce) {
  ASSERT_EQ(mkdir("/tmp/pvthreads", 0700), 0);
  SetDebugMode(0x20000003, "/tmp/pvthreads");
  InitializeLib(nullptr);
  int front = 0, rear = 0;
  std::thread a(Side, 3, 40, &front);
  std::thread b(Side, 7, 40, &rear);
  a.join();
  b.join();
  EXPECT_EQ(front, 0);
  EXPECT_EQ(rear, 0);
  EXPECT_EQ(pictova::jpgContextsInUse(), 0);
  TerminateLib();
  SetDebugMode(0, "/tmp/pvthreads");
  struct stat st;
  EXPECT_EQ(stat("/tmp/pvthreads/PVJPGDebugLog.Log", &st), 0);
}

}  // namespace
