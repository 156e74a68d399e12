// One writer and one reader moving a packet stream through a pipe: every
// byte arrives once and in order, over block sizes, memory and disk mode,
// page counting with the page wait, and the throttle on and off.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/CExtPipe.h"
#include "engine/PipePacket.h"

using namespace kz;
using namespace std::chrono_literals;

namespace {

constexpr int64_t MiB = 1024 * 1024;

inline uint8_t StreamByte(uint64_t pos) { return uint8_t((pos * 2654435761u) >> 13); }

struct Config {
  uint32_t block;       // payload bytes per data packet
  uint64_t total;       // payload bytes of the run
  uint64_t page;        // payload bytes per page
  bool disk;
  bool throttle;        // writer throttles before every page
  uint32_t pageLimit;   // 0: none
  bool inPlace = false;  // data packets filled in a reserved place, as the device read thread does
};

std::string Name(const Config &c) {
  return "block " + std::to_string(c.block) + (c.disk ? " disk" : " memory") +
         (c.throttle ? " throttle" : "") + (c.pageLimit ? " pagelimit" : "") + (c.inPlace ? " in place" : "");
}

struct Result {
  uint64_t bytes = 0;
  uint32_t pages = 0;
  uint64_t mismatches = 0;
  bool ok = true;
};

void Producer(CExtPipe &pipe, const Config &c, std::atomic<bool> &failed) {
  std::vector<uint8_t> buf(c.block);
  uint64_t pos = 0, inPage = 0;
  std::mt19937 rng(c.block);
  auto writeHeader = [&](uint32_t type, uint32_t size, uint8_t finished) {
    PIPEPACKET_HEADER h{};
    h.dwPacketType = type;
    h.dwSize = size;
    h.dwEffectiveSize = size;
    h.blJobFinished = finished;
    return pipe.Write(sizeof h, &h);
  };
  if (c.throttle && pipe.IsHighUsage() && !pipe.WaitToLowUsage()) failed = true;
  while (pos < c.total && !failed) {
    uint32_t n = uint32_t(std::min<uint64_t>({c.block, c.total - pos, c.page - inPage}));
    // In place: the whole block's room is reserved, only the n bytes of
    // the packet are committed (a short last block).
    uint8_t *at = c.inPlace ? pipe.Reserve(uint32_t(sizeof(PIPEPACKET_HEADER) + c.block)) : nullptr;
    uint8_t *fill = at ? at + sizeof(PIPEPACKET_HEADER) : buf.data();
    for (uint32_t i = 0; i < n; ++i) fill[i] = StreamByte(pos + i);
    if (at) {
      PIPEPACKET_HEADER h{};
      h.dwPacketType = PIPEPACKET_DATA;
      h.dwSize = h.dwEffectiveSize = n;
      memcpy(at, &h, sizeof h);
      if (!pipe.Commit(uint32_t(sizeof h + n))) {
        failed = true;
        return;
      }
    } else if (!writeHeader(PIPEPACKET_DATA, n, 0) || !pipe.Write(n, buf.data())) {
      failed = true;
      return;
    }
    pos += n;
    inPage += n;
    if (inPage == c.page || pos == c.total) {
      if (!writeHeader(PIPEPACKET_EOP, 0, 0)) {
        failed = true;
        return;
      }
      pipe.IncreasePageCount();
      inPage = 0;
      if (c.throttle && pipe.IsHighUsage() && !pipe.WaitToLowUsage()) {
        failed = true;
        return;
      }
    }
    if (rng() % 64 == 0) std::this_thread::yield();
  }
  if (!writeHeader(PIPEPACKET_RELEASE_UNIT, 0, 1)) failed = true;
}

Result Consumer(CExtPipe &pipe, const Config &c) {
  Result r;
  std::vector<uint8_t> buf(c.block);
  std::mt19937 rng(c.block * 7 + 1);
  for (;;) {
    PIPEPACKET_HEADER h{};
    if (!pipe.Read(sizeof h, &h)) {
      r.ok = false;
      return r;
    }
    if (h.dwPacketType == PIPEPACKET_DATA) {
      if (h.dwSize > buf.size() || !pipe.Read(h.dwSize, buf.data())) {
        r.ok = false;
        return r;
      }
      for (uint32_t i = 0; i < h.dwSize; ++i) r.mismatches += buf[i] != StreamByte(r.bytes + i);
      r.bytes += h.dwSize;
    } else if (h.dwPacketType == PIPEPACKET_EOP) {
      pipe.DecreasePageCount();
      ++r.pages;
      // A slow consumer now and then, so that the writer meets full pipes
      // and the page wait.
      if (rng() % 3 == 0) std::this_thread::sleep_for(1ms);
    } else if (h.dwPacketType == PIPEPACKET_RELEASE_UNIT && h.blJobFinished) {
      return r;
    } else {
      r.ok = false;
      return r;
    }
  }
}

}  // namespace

TEST(PipeStress, EveryByteOnceAndInOrder) {
  std::vector<Config> configs;
  const struct {
    uint32_t block;
    uint64_t total, page;
  } sizes[] = {{1, 24 * 1024, 5000},
               {7, 96 * 1024, 40000},
               {4093, 6 * MiB, 3 * MiB / 2},
               {65539, 12 * MiB, 3 * MiB},
               {uint32_t(MiB + 5), 24 * MiB, 5 * MiB}};
  for (auto &s : sizes)
    for (bool disk : {false, true})
      for (int t = 0; t < 3; ++t)
        configs.push_back({s.block, s.total, s.page, disk, t > 0, t == 2 ? 2u : 0u});
  for (auto &s : sizes)
    for (int t = 0; t < 2; ++t) configs.push_back({s.block, s.total, s.page, false, t > 0, 0u, true});

  for (const Config &c : configs) {
    SCOPED_TRACE(Name(c));
    // (2 MiB, 8 MiB) pipes; a 1 MiB hard limit forces the temporary file.
    CExtPipe pipe(2, c.disk ? 1 * MiB : int64_t(1) << 40, 0, 7 * MiB);
    ASSERT_EQ(pipe.IsDiskMode(), c.disk);
    if (c.pageLimit) pipe.SetMaximumPageCount(c.pageLimit);
    std::atomic<bool> failed{false};
    auto producer = std::async(std::launch::async, [&] { Producer(pipe, c, failed); });
    auto consumer = std::async(std::launch::async, [&] { return Consumer(pipe, c); });
    bool finished = consumer.wait_for(60s) == std::future_status::ready;
    if (!finished) pipe.Abort();  // never leave a thread blocked
    producer.wait();
    Result r = consumer.get();
    ASSERT_TRUE(finished) << "stream stalled";
    EXPECT_FALSE(failed);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, c.total);
    EXPECT_EQ(r.mismatches, 0u);
    EXPECT_EQ(r.pages, uint32_t((c.total + c.page - 1) / c.page));
    EXPECT_EQ(pipe.GetDataSize(), 0);
    EXPECT_EQ(pipe.GetPageCount(), 0u);
  }
}

TEST(PipeStress, AbortReleasesBothEndsMidStream) {
  for (int run = 0; run < 3; ++run) {
    const bool disk = run == 1, inPlace = run == 2;
    SCOPED_TRACE(run);
    CExtPipe pipe(2, disk ? 1 * MiB : int64_t(1) << 40, 0, 3 * MiB);
    Config c{65536, 64 * MiB, 4 * MiB, disk, false, 0, inPlace};
    std::atomic<bool> failed{false};
    auto producer = std::async(std::launch::async, [&] { Producer(pipe, c, failed); });
    // The reader takes a little and then waits for more than can come.
    std::vector<uint8_t> buf(1000);
    ASSERT_TRUE(pipe.Read(1000, buf.data()));
    std::this_thread::sleep_for(20ms);
    pipe.Abort();
    ASSERT_EQ(producer.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(failed);
    EXPECT_FALSE(pipe.Read(1, buf.data()));
  }
}

namespace {

// A writer that grows the pipe past its maximum instead of waiting (as the
// rear streams of a duplex job do), while the reader reads at its own pace
// in pieces of its own size: the ring is split and grown wherever the two
// positions stand, and every byte still arrives once and in order.
TEST(PipeStress, GrowingWriterWithAReaderAtItsOwnPace) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    CExtPipe pipe(2, int64_t(1) << 40, 0, 0);  // a ring of two blocks, maximum 2 MiB
    constexpr uint64_t kTotal = 24 * MiB;
    std::atomic<bool> failed{false};
    auto writer = std::async(std::launch::async, [&] {
      std::mt19937 rng(seed);
      std::vector<uint8_t> buf(700000);
      for (uint64_t pos = 0; pos < kTotal && !failed;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(1 + rng() % buf.size(), kTotal - pos));
        for (uint32_t i = 0; i < n; ++i) buf[i] = StreamByte(pos + i);
        if (!pipe.GrowToFit(n) || !pipe.Write(n, buf.data())) {
          failed = true;
          return;
        }
        pos += n;
      }
    });
    std::mt19937 rng(seed * 7);
    std::vector<uint8_t> buf(900000);
    uint64_t mismatches = 0;
    for (uint64_t pos = 0; pos < kTotal;) {
      const uint32_t n = uint32_t(std::min<uint64_t>(1 + rng() % buf.size(), kTotal - pos));
      ASSERT_TRUE(pipe.Read(n, buf.data())) << "seed " << seed;
      for (uint32_t i = 0; i < n; ++i) mismatches += buf[i] != StreamByte(pos + i);
      pos += n;
      if (rng() % 4 == 0) std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(writer.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(failed) << "seed " << seed;
    EXPECT_EQ(mismatches, 0u) << "seed " << seed;
  }
}

}  // namespace
