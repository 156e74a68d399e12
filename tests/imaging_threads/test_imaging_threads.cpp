// Two threads encode and decode in strips at the same time, each on its own
// descriptor, through the library's functions, with the log switched on.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Interface.h"
#include "JPGCommon.h"
#include "JPGPVJpegCrop.h"

namespace {

// Drives the library from several threads at once and checks that no decode context or crop slot
// stays in use. Side runs encodes followed by decodes in strips; CropSide runs whole crop
// conversations. Both build their descriptors inside the loop, so threads share only the library's
// own state. Workers count failures in separate integers, which the tests read after join.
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
    // Three strips, at 0, 32 and 64, cover the 96 lines, and the last one must bring the id back
    // to 0.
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
  // The folder must not exist yet, as mkdir would fail. Mode 0700 keeps others out of it.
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
  // Read after both joins, so a nonzero count means a context was left open and not one still in
  // work.
  EXPECT_EQ(pictova::jpgContextsInUse(), 0);
  TerminateLib();
  SetDebugMode(0, "/tmp/pvthreads");
  struct stat st;
  EXPECT_EQ(stat("/tmp/pvthreads/PVJPGDebugLog.Log", &st), 0);
}

// One side's crop conversations in compact mode: three raw strips in, one
// JFIF stream out. Returns the failures; with tolerateStop a conversation
// may fail because a stop released its slot.
int CropSide(int seed, int rounds, bool tolerateStop, std::atomic<bool> *stop) {
  const int w = 96, strip = 32;
  std::vector<uint8_t> img(size_t(w) * strip * 3);
  for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * seed);
  int failures = 0;
  // The flag is optional: a null pointer means that all rounds run. It is looked at between
  // conversations, so one that has begun is carried through.
  for (int r = 0; r < rounds && !(stop && *stop); ++r) {
    NIDATA ni;
    memset(&ni, 0, sizeof ni);
    ni.InImage.ScanType = seed % 2 ? 1 : 3;
    ni.InImage.ScanMode = PVSCANMODE_RGB;
    ni.InImage.BitsPerPixel = 24;
    ni.InImage.Pixel = w;
    ni.InImage.Line = strip;
    ni.InImage.XRes = ni.InImage.YRes = 300;
    ni.InImage.BytesPerLine = w * 3;
    ni.OutImage.OutMode = PVSCANMODE_RGB | COMPACTMODE;
    ni.OutImage.Color.Compression = PVCOMPRESSION_JPEG;
    ni.OutImage.Color.JPEGQuality = 0x3A;
    uint64_t size = 0;
    int64_t status = 0, lines = 0;
    bool ok = true;
    // A source without a destination feeds one strip; the call after the loop, with a destination
    // but no source, collects the stream and must report 3 * 32 = 96 lines. The descriptor links
    // these calls, and the first failure ends the feeding.
    for (int s = 0; s < 3 && ok; ++s) ok = JpegCropEx(img.data(), nullptr, &ni, nullptr, &size, &status, 0, &lines) == 0;
    uint8_t *out = nullptr;
    if (ok) ok = JpegCropEx(nullptr, &out, &ni, nullptr, &size, &status, 0, &lines) == 0 && lines == 3 * strip;
    if (ok) {
      NIDATA de;
      memset(&de, 0, sizeof de);
      ok = JpegDecoder(out, nullptr, &de, &size, &status) == 0 && de.InImage.Line == uint32_t(3 * strip);
    }
    FreeMemory(out);
    if (!ok && !tolerateStop) ++failures;
    // Neither source nor destination: the reset form ends the broken conversation before the next
    // round starts with a cleared descriptor.
    if (!ok && tolerateStop) JpegCropEx(nullptr, nullptr, &ni, nullptr, &size, &status, 0, &lines);
  }
  return failures;
}

TEST(ImagingThreads, CropFrontAndRearAtOnce) {
  InitializeLib(nullptr);
  int front = 0, rear = 0;
  // Seeds 3 and 8 give the two threads different pixels and different ScanType values, 1 for the
  // odd seed and 3 for the even one.
  std::thread a([&] { front = CropSide(3, 30, false, nullptr); });
  std::thread b([&] { rear = CropSide(8, 30, false, nullptr); });
  a.join();
  b.join();
  EXPECT_EQ(front, 0);
  EXPECT_EQ(rear, 0);
  EXPECT_EQ(pictova::jpgPVSlotsInUse(), 0);
  TerminateLib();
}

// The last stop releases the slots of conversations running on another
// thread: those calls fail cleanly, nothing is freed under them.
TEST(ImagingThreads, StopWhileCropConversationsRun) {
  std::atomic<bool> stop{false};
  InitializeLib(nullptr);
  // The round count is only an upper bound; the flag normally ends the loop.
  std::thread a([&] { CropSide(5, 100000, true, &stop); });
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Only one start is outstanding, so each of these stops is the last one and takes the count to
    // 0, possibly in the middle of a conversation.
    TerminateLib();
    InitializeLib(nullptr);
  }
  stop = true;
  // The worker is joined before the final stop, so the slot count is read when no conversation can
  // open another.
  a.join();
  TerminateLib();
  EXPECT_EQ(pictova::jpgPVSlotsInUse(), 0);
}

}  // namespace
