// Contexts of the own codec coded on several threads at once: ids are
// taken and released under contention, and every thread's streams and
// pixels equal those of a single-threaded run.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "own_codec_util.h"

using namespace owntest;
using namespace pictova;

TEST(OwnCodecThreads, ParallelEncodeDecode) {
  const Bytes colour = makeImage(48, 40, 24, 1), gray = makeImage(48, 40, 8, 2);
  const Bytes expectColour = ownEncode(colour, 48, 40, 24, 1, 0x30, 75);
  const Bytes expectGray = ownEncode(gray, 48, 40, 8, 0, 0, 75);
  const Bytes expectPixels = ownDecode(expectColour, 32, 4, 16).pixels;
  std::atomic<int> failures{0};
  auto worker = [&](int n) {
    for (int i = 0; i < 40; ++i) {
      const bool c = (i + n) % 2 == 0;
      const Bytes jpg = c ? ownEncode(colour, 48, 40, 24, 1, 0x30, 75) : ownEncode(gray, 48, 40, 8, 0, 0, 75);
      if (jpg != (c ? expectColour : expectGray)) ++failures;
      if (c && ownDecode(jpg, 32, 4, 16).pixels != expectPixels) ++failures;
    }
  };
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) threads.emplace_back(worker, n);
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(jpgContextsInUse(), 0);
}

// Threads that together hold more contexts than there are ids: each open
// either gets an id of its own or -8, and all ids come back.
TEST(OwnCodecThreads, IdContention) {
  std::atomic<int> opened{0}, refused{0}, other{0};
  std::atomic<bool> holding[kJPGMaxId + 1];
  for (auto &h : holding) h = false;
  auto worker = [&]() {
    int ids[24] = {};
    for (int &id : ids) {
      const int32_t rc = PVJPGJpegEncoder(&id, 0, 0, 50, 8, 0, 16, 16, 300, 300);
      if (rc == JPGMsg_Ok) {
        if (holding[id].exchange(true)) ++other;  // an id held twice
        ++opened;
      } else if (rc == JPGMsg_NoFreeId) {
        ++refused;
      } else {
        ++other;
      }
    }
    for (int &id : ids) {
      if (id) holding[id] = false;
      PVJPGResetJpeg(&id);
    }
  };
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) threads.emplace_back(worker);
  for (auto &t : threads) t.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(opened.load() + refused.load(), 96);
  EXPECT_GE(opened.load(), kJPGMaxId);
  EXPECT_EQ(jpgContextsInUse(), 0);
}
