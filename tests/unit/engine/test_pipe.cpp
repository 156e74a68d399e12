// The inter-thread pipe: sizing, memory probe, disk mode, transfers, the
// throttle and page counting, and abort.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "engine/CExtPipe.h"

using namespace kz;
using namespace std::chrono_literals;

namespace {

constexpr int64_t MiB = 1024 * 1024;
constexpr int64_t kLargeLimit = int64_t(1) << 40;  // memory mode wherever memory allows

std::vector<uint8_t> Pattern(size_t n, unsigned seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto &b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return v;
}

// Waits for a future with a bound; true when it finished.
template <class T>
bool Done(std::future<T> &f, std::chrono::milliseconds ms = 5000ms) {
  return f.wait_for(ms) == std::future_status::ready;
}

}  // namespace

TEST(Pipe, SizesRoundUpToBlocksStrictlyAbove) {
  struct Case {
    int64_t min, max, roundedMin, total;
  } cases[] = {
      {0, 0, 2 * MiB, 4 * MiB},           // two blocks at least
      {4 * MiB, 0, 6 * MiB, 6 * MiB},     // an exact multiple gains a block
      {5 * MiB, 9 * MiB, 6 * MiB, 6 * MiB},
      {-7, 1, 2 * MiB, 4 * MiB},
  };
  for (auto &c : cases) {
    CExtPipe p(2, kLargeLimit, c.min, c.max);
    ASSERT_FALSE(p.IsDiskMode());
    EXPECT_EQ(p.GetMinimumSize(), c.roundedMin) << c.min;
    EXPECT_GE(p.GetMaximumSize(), c.roundedMin);
    EXPECT_EQ(p.GetTotalSize(), c.total) << c.min;
    EXPECT_EQ(p.GetFreeSize(), c.total);
    EXPECT_EQ(p.GetDataSize(), 0);
  }
}

TEST(Pipe, MemInfoProbe) {
  struct Case {
    const char *text;
    bool ok;
    uint64_t bytes;
  } cases[] = {
      {"MemTotal: 999 kB\nMemFree:  100 kB\nMemAvailable: 4000 kB\nBuffers: 1 kB\n", true, 4000 * 1024ull},
      {"memfree: 100 kB\nBUFFERS: 20 kB\nnoise line\nCached:\n Cached: 30 kB\ncached: 30 kB\n", true, 150 * 1024ull},
      {"MemFree: 100 kB\nBuffers: 20 kB\n", false, 0},
      {"", false, 0},
  };
  for (auto &c : cases) {
    FILE *f = fopen("/tmp/meminfo.test", "w");
    ASSERT_NE(f, nullptr);
    fputs(c.text, f);
    fclose(f);
    uint64_t bytes = 77;
    EXPECT_EQ(CExtPipe::GetMemAvailable(bytes, "/tmp/meminfo.test"), c.ok) << c.text;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
  uint64_t bytes = 1;
  EXPECT_FALSE(CExtPipe::GetMemAvailable(bytes, "/nonexistent/meminfo"));
  EXPECT_EQ(bytes, 0u);
  EXPECT_TRUE(CExtPipe::GetMemAvailable(bytes));
  EXPECT_GT(bytes, 0u);
}

TEST(Pipe, ThresholdIsTheSmallerOfMemoryShareAndHardLimit) {
  uint64_t avail = 0;
  ASSERT_TRUE(CExtPipe::GetMemAvailable(avail));
  CExtPipe a(4, kLargeLimit, 0, 0);
  int64_t share = int64_t(avail / 4);
  EXPECT_NEAR(double(a.GetThreshold()), double(share), double(share) * 0.2);
  CExtPipe b(2, 3 * MiB, 0, 0);
  EXPECT_EQ(b.GetThreshold(), 3 * MiB);
}

TEST(Pipe, DiskModeWhenTheThresholdIsBelowTheMinimum) {
  // A small cache setting: hard limit 1 MiB below the 2 MiB minimum.
  CExtPipe p(2, 1 * MiB, 1 * MiB, 9 * MiB);
  ASSERT_TRUE(p.IsDiskMode());
  EXPECT_EQ(p.GetTotalSize(), 10 * MiB);
  EXPECT_EQ(p.GetFreeSize(), 10 * MiB);
  EXPECT_EQ(p.GetMinimumSize(), 10 * MiB);  // raised to the maximum
  // The file is unlinked: nothing appears in the temporary folder.
  DIR *d = opendir("/tmp");
  ASSERT_NE(d, nullptr);
  int entries = 0;
  while (dirent *e = readdir(d))
    if (strncmp(e->d_name, "kzpipe", 6) == 0) ++entries;
  closedir(d);
  EXPECT_EQ(entries, 0);
  // ... and it is open, deleted, for the owner only.
  int found = 0;
  d = opendir("/proc/self/fd");
  ASSERT_NE(d, nullptr);
  while (dirent *e = readdir(d)) {
    char path[300], target[512];
    snprintf(path, sizeof path, "/proc/self/fd/%s", e->d_name);
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (strncmp(target, "/tmp/", 5) != 0 || !strstr(target, "(deleted)")) continue;
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << target;
    ++found;
  }
  closedir(d);
  EXPECT_EQ(found, 1);

  // Bytes wrap round the end of the file in order.
  auto a = Pattern(7 * MiB, 1), b = Pattern(6 * MiB, 2);
  std::vector<uint8_t> got(7 * MiB);
  ASSERT_TRUE(p.Write(uint32_t(a.size()), a.data()));
  ASSERT_TRUE(p.Read(uint32_t(a.size()), got.data()));
  EXPECT_EQ(got, a);
  ASSERT_TRUE(p.Write(uint32_t(b.size()), b.data()));
  got.resize(b.size());
  ASSERT_TRUE(p.Read(uint32_t(b.size()), got.data()));
  EXPECT_EQ(got, b);
  EXPECT_FALSE(p.EnlargeBuffer(1));  // a fixed ring
  EXPECT_EQ(p.GetTotalSize(), 10 * MiB);
}

TEST(Pipe, DiskModeHoldsMoreThanOnePageBeforeThrottling) {
  // Pages of 1.5 MiB in a disk pipe of (2 MiB, 8 MiB): the throttle starts
  // only when less than the minimum of room is left, not as soon as the pipe
  // holds data, and it lets the writer go on once the pipe is back down to
  // the minimum (here one page), not only when it is empty.
  CExtPipe p(2, 1 * MiB, 1 * MiB, 7 * MiB);
  ASSERT_TRUE(p.IsDiskMode());
  const uint32_t page = uint32_t(3 * MiB / 2);
  auto bytes = Pattern(page, 3);
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(p.IsHighUsage()) << "page " << i;
    ASSERT_TRUE(p.Write(page, bytes.data()));
    p.IncreasePageCount();
  }
  EXPECT_EQ(p.GetPageCount(), 5u);
  EXPECT_TRUE(p.IsHighUsage());  // 0.5 MiB of room left
  auto waiter = std::async(std::launch::async, [&] { return p.WaitToLowUsage(); });
  std::vector<uint8_t> got(page);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(Done(waiter, 50ms)) << "after " << i << " pages read";
    ASSERT_TRUE(p.Read(page, got.data()));
    EXPECT_EQ(got, bytes);
    p.DecreasePageCount();
  }
  ASSERT_TRUE(Done(waiter));
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(p.GetDataSize(), page);  // one page still held
}

TEST(Pipe, TransfersGrowTheRingOnDemand) {
  CExtPipe p(2, kLargeLimit, 0, 20 * MiB);
  ASSERT_EQ(p.GetTotalSize(), 4 * MiB);
  auto a = Pattern(9 * MiB, 4);
  ASSERT_TRUE(p.Write(uint32_t(a.size()), a.data()));
  EXPECT_GE(p.GetTotalSize(), 9 * MiB);
  EXPECT_LE(p.GetTotalSize(), 22 * MiB);
  std::vector<uint8_t> got(a.size());
  ASSERT_TRUE(p.Read(uint32_t(got.size()), got.data()));
  EXPECT_EQ(got, a);
  EXPECT_EQ(p.GetFreeSize(), p.GetTotalSize());
}

TEST(Pipe, NullBuffersZeroLengthsAndNoWait) {
  CExtPipe p(2, kLargeLimit, 0, 0);
  EXPECT_TRUE(p.Read(0, nullptr));  // at once, even when empty
  ASSERT_TRUE(p.Write(100, nullptr));  // advances without copying
  EXPECT_EQ(p.GetDataSize(), 100);
  uint8_t buf[50] = {9, 9};
  ASSERT_TRUE(p.Write(50, buf));
  ASSERT_TRUE(p.Read(100, nullptr));  // drops bytes and frees their space
  EXPECT_EQ(p.GetFreeSize(), p.GetTotalSize() - 50);
  uint8_t got[50] = {};
  ASSERT_TRUE(p.Read(50, got));
  EXPECT_EQ(got[0], 9);
  p.blNoWait = 1;
  EXPECT_FALSE(p.Read(28, got));  // too little data: fails instead of waiting
  p.blNoWait = 0;
}

TEST(Pipe, TransfersThatCanNeverFitFail) {
  CExtPipe p(2, kLargeLimit, 0, 0);  // 4 MiB ring, maximum 2 MiB
  std::vector<uint8_t> big(4 * MiB + 1);
  EXPECT_FALSE(p.Write(uint32_t(big.size()), big.data()));
  EXPECT_FALSE(p.Read(uint32_t(big.size()), big.data()));
  EXPECT_EQ(p.GetDataSize(), 0);
}

TEST(Pipe, NoGrowthIntoUnreadDataOfTheSameBlock) {
  // Read at block 1 offset 100 behind a writer that wraps round to block 1
  // offset 50: a block inserted there would split unread data, so the writer
  // waits for the reader instead of growing.
  CExtPipe p(2, kLargeLimit, 0, 40 * MiB);
  auto head = Pattern(200, 5);
  ASSERT_TRUE(p.Write(200, head.data()));
  std::vector<uint8_t> got(4 * MiB);
  ASSERT_TRUE(p.Read(100, got.data()));
  auto fill = Pattern(4 * MiB - 150, 6);
  ASSERT_TRUE(p.Write(uint32_t(fill.size()), fill.data()));
  ASSERT_EQ(p.GetTotalSize(), 4 * MiB);
  auto tail = Pattern(100, 7);
  auto writer = std::async(std::launch::async, [&] { return p.Write(100, tail.data()); });
  EXPECT_FALSE(Done(writer, 200ms));
  EXPECT_EQ(p.GetTotalSize(), 4 * MiB);
  ASSERT_TRUE(p.Read(100, got.data()));  // the rest of head
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 100, head.begin() + 100));
  ASSERT_TRUE(Done(writer));
  EXPECT_TRUE(writer.get());
  // Still read ahead of write in one block: EnlargeBuffer does not wait for
  // the reader; the block is split (its written head moves into the new
  // block) and every byte still comes in order.
  auto enlarge = std::async(std::launch::async, [&] { return p.EnlargeBuffer(1); });
  ASSERT_TRUE(Done(enlarge));
  EXPECT_TRUE(enlarge.get());
  EXPECT_EQ(p.GetTotalSize(), 6 * MiB);
  EXPECT_EQ(p.GetFreeSize(), 2 * MiB + 50);  // the 50 bytes that were free before
  auto after = Pattern(2 * MiB, 9);  // the new room, written before any read
  ASSERT_TRUE(p.Write(uint32_t(after.size()), after.data()));
  ASSERT_TRUE(p.Read(uint32_t(fill.size()), got.data()));
  EXPECT_TRUE(std::equal(fill.begin(), fill.end(), got.begin()));
  ASSERT_TRUE(p.Read(100, got.data()));
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), got.begin()));
  ASSERT_TRUE(p.Read(uint32_t(after.size()), got.data()));
  EXPECT_TRUE(std::equal(after.begin(), after.end(), got.begin()));
  auto more = Pattern(3 * MiB, 8);  // the ring still carries bytes in order
  ASSERT_TRUE(p.Write(uint32_t(more.size()), more.data()));
  ASSERT_TRUE(p.Read(uint32_t(more.size()), got.data()));
  EXPECT_TRUE(std::equal(more.begin(), more.end(), got.begin()));
}

// A writer whose reader first waits on another pipe: the pipe grows past
// its maximum as far as the writer needs, from every ring position (empty,
// write ahead of read, full with both at one place), and the bytes come out
// in order afterwards.
struct GrowCase {
  const char *name;
  uint32_t consumed;  // bytes read before the writer runs on
};

class PipeGrow : public ::testing::TestWithParam<GrowCase> {};

TEST_P(PipeGrow, PastTheMaximumWithoutTheReader) {
  const GrowCase c = GetParam();
  CExtPipe p(2, kLargeLimit, 0, 0);  // 4 MiB ring, maximum 2 MiB
  auto first = Pattern(4 * MiB, 3);
  ASSERT_TRUE(p.Write(uint32_t(first.size()), first.data()));
  std::vector<uint8_t> got(first.size());
  if (c.consumed) {
    ASSERT_TRUE(p.Read(c.consumed, got.data()));
  }
  auto more = Pattern(9 * MiB + 77, 4);
  for (size_t at = 0; at < more.size();) {
    const uint32_t n = uint32_t(std::min<size_t>(300000, more.size() - at));
    auto w = std::async(std::launch::async, [&] { return p.GrowToFit(n) && p.Write(n, more.data() + at); });
    ASSERT_TRUE(Done(w)) << "at " << at;
    ASSERT_TRUE(w.get());
    at += n;
  }
  std::vector<uint8_t> all(first.begin() + c.consumed, first.end());
  all.insert(all.end(), more.begin(), more.end());
  got.assign(all.size(), 0);
  ASSERT_TRUE(p.Read(uint32_t(got.size()), got.data()));
  EXPECT_EQ(got, all);
}

const GrowCase kGrowRows[] = {
    {"full_read_at_write", 0},
    {"read_ahead_in_the_first_block", 1000},
    {"read_in_the_second_block", 3 * MiB + 5},
    {"all_read", 4 * MiB},
};
INSTANTIATE_TEST_SUITE_P(Table, PipeGrow, ::testing::ValuesIn(kGrowRows),
                         [](const ::testing::TestParamInfo<GrowCase> &i) { return std::string(i.param.name); });

TEST(Pipe, GrowToFitFailsInDiskMode) {
  CExtPipe p(2, 1, 0, 3 * MiB);  // hard limit 1 byte: disk mode, 4 MiB file
  ASSERT_TRUE(p.IsDiskMode());
  ASSERT_TRUE(p.Write(uint32_t(4 * MiB - 10), nullptr));
  EXPECT_FALSE(p.GrowToFit(100));
  EXPECT_TRUE(p.GrowToFit(10));
}

TEST(Pipe, PageLimitThrottle) {
  CExtPipe p(2, kLargeLimit, 0, 0);  // 4 MiB, minimum 2 MiB
  p.SetMaximumPageCount(2);
  EXPECT_FALSE(p.IsHighUsage());
  ASSERT_TRUE(p.Write(1000, nullptr));
  p.IncreasePageCount();
  ASSERT_TRUE(p.Write(1000, nullptr));
  p.IncreasePageCount();
  EXPECT_TRUE(p.IsHighUsage());  // page limit reached with space free
  // Enough room (>= low size) ends the wait at once.
  auto quick = std::async(std::launch::async, [&] { return p.WaitToLowUsage(); });
  ASSERT_TRUE(Done(quick));
  // Fill until room is below the low size: the writer waits while both room
  // and page count are too high and is woken as soon as either is not.
  ASSERT_TRUE(p.Write(uint32_t(3 * MiB), nullptr));
  p.IncreasePageCount();
  auto waiter = std::async(std::launch::async, [&] { return p.WaitToLowUsage(); });
  EXPECT_FALSE(Done(waiter, 150ms));
  p.DecreasePageCount();
  EXPECT_FALSE(Done(waiter, 100ms));  // count 2 is still above 1
  p.DecreasePageCount();
  ASSERT_TRUE(Done(waiter));
  EXPECT_TRUE(waiter.get());
  p.DecreasePageCount();
  p.DecreasePageCount();  // at 0 stays at 0
  EXPECT_EQ(p.GetPageCount(), 0u);
  // ... and the early decrease cancels the writer's late increase, so a
  // reader that counts an end marker out first leaves no page behind.
  p.IncreasePageCount();
  EXPECT_EQ(p.GetPageCount(), 0u);
  p.IncreasePageCount();
  EXPECT_EQ(p.GetPageCount(), 1u);
}

TEST(Pipe, AbortWakesABlockedReaderAndWriter) {
  CExtPipe empty(2, kLargeLimit, 0, 0), full(2, kLargeLimit, 0, 0);
  ASSERT_TRUE(full.Write(uint32_t(full.GetTotalSize()), nullptr));
  uint8_t buf[64];
  auto reader = std::async(std::launch::async, [&] { return empty.Read(64, buf); });
  auto writer = std::async(std::launch::async, [&] { return full.Write(64, buf); });
  auto waiter = std::async(std::launch::async, [&] { return full.WaitFree(1); });
  EXPECT_FALSE(Done(reader, 100ms));
  EXPECT_FALSE(Done(writer, 10ms));
  empty.Abort();
  full.Abort();
  ASSERT_TRUE(Done(reader));
  ASSERT_TRUE(Done(writer));
  ASSERT_TRUE(Done(waiter));
  EXPECT_FALSE(reader.get());
  EXPECT_FALSE(writer.get());
  EXPECT_FALSE(waiter.get());
  // Later calls fail at once; Reset makes the pipe usable again.
  EXPECT_FALSE(empty.Write(1, buf));
  EXPECT_FALSE(full.Read(1, buf));
  EXPECT_TRUE(empty.IsAborted());
  ASSERT_TRUE(empty.Reset());
  EXPECT_TRUE(empty.Write(1, buf));
  EXPECT_TRUE(empty.Read(1, buf));
}

TEST(Pipe, AFailedDiskTransferFailsBothEnds) {
  // A file size limit stands in for a full disk: the write fails, and the
  // reader is not handed bytes that were never stored.
  CExtPipe p(2, 1 * MiB, 1 * MiB, 7 * MiB);
  ASSERT_TRUE(p.IsDiskMode());
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 1 * MiB;
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  uint8_t buf[64];
  auto reader = std::async(std::launch::async, [&] { return p.Read(64, buf); });
  std::vector<uint8_t> big(2 * MiB, 1);
  bool wrote = p.Write(uint32_t(big.size()), big.data());
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(wrote);
  ASSERT_TRUE(Done(reader));
  EXPECT_FALSE(reader.get());
  EXPECT_FALSE(p.Write(1, buf));
}

TEST(Pipe, ReservedBytesPassOnAtCommitInOrderWithWrites) {
  // A 4 MiB ring of two 2 MiB blocks. Rows: where the write offset stands
  // before the reservation, what is reserved and committed, and whether the
  // place is handed out (it must lie whole within one block).
  struct Case {
    const char *name;
    uint32_t before;  // bytes written (and read) first
    uint32_t reserve, commit;
    bool placed;
  } cases[] = {
      {"at the ring start", 0, 4096, 4096, true},
      {"short commit, as at an end of page", 100, 65536, 1000, true},
      {"commit of nothing", 100, 65536, 0, true},
      {"ends exactly at the block end", uint32_t(2 * MiB - 300), 300, 300, true},
      {"would cross into the next block", uint32_t(2 * MiB - 300), 301, 0, false},
      {"larger than a block", 0, uint32_t(2 * MiB + 1), 0, false},
      {"nothing", 0, 0, 0, false},
  };
  for (const Case &c : cases) {
    CExtPipe p(2, kLargeLimit, 0, 0);
    std::vector<uint8_t> got(4 * MiB);
    ASSERT_TRUE(p.Write(c.before, nullptr)) << c.name;
    ASSERT_TRUE(p.Read(c.before, nullptr)) << c.name;
    uint8_t *at = p.Reserve(c.reserve);
    ASSERT_EQ(at != nullptr, c.placed) << c.name;
    if (!at) {
      EXPECT_EQ(p.GetDataSize(), 0) << c.name;
      continue;
    }
    EXPECT_EQ(p.GetDataSize(), 0) << c.name;  // nothing reaches the reader before the commit
    auto data = Pattern(c.reserve, 11);
    memcpy(at, data.data(), data.size());
    ASSERT_TRUE(p.Commit(c.commit)) << c.name;
    EXPECT_EQ(p.GetDataSize(), int64_t(c.commit)) << c.name;
    auto after = Pattern(3000, 12);  // a plain write follows the committed bytes
    ASSERT_TRUE(p.Write(uint32_t(after.size()), after.data())) << c.name;
    ASSERT_TRUE(p.Read(c.commit, got.data())) << c.name;
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.commit, got.begin())) << c.name;
    ASSERT_TRUE(p.Read(uint32_t(after.size()), got.data())) << c.name;
    EXPECT_TRUE(std::equal(after.begin(), after.end(), got.begin())) << c.name;
    EXPECT_EQ(p.GetFreeSize(), p.GetTotalSize()) << c.name;
  }
}

TEST(Pipe, ReservationsWrapRoundTheRing) {
  // Packets placed in the ring over and over: the write offset passes every
  // block end and the ring start; one that would cross a block end is
  // refused and written instead, and the reader sees one stream.
  CExtPipe p(2, kLargeLimit, 0, 0);
  const uint32_t packet = 300000;
  uint64_t placed = 0, written = 0;
  std::vector<uint8_t> got(packet);
  for (unsigned i = 0; i < 40; ++i) {
    auto data = Pattern(packet, 100 + i);
    if (uint8_t *at = p.Reserve(packet)) {
      memcpy(at, data.data(), packet);
      ASSERT_TRUE(p.Commit(packet)) << i;
      ++placed;
    } else {
      ASSERT_TRUE(p.Write(packet, data.data())) << i;
      ++written;
    }
    ASSERT_TRUE(p.Read(packet, got.data())) << i;
    ASSERT_EQ(got, data) << i;
  }
  EXPECT_GT(placed, written);
  EXPECT_GT(written, 0u);
  EXPECT_EQ(p.GetTotalSize(), 4 * MiB);  // no growth with the reader in step
}

TEST(Pipe, ReserveWaitsForRoomAndAbortEndsIt) {
  CExtPipe p(2, kLargeLimit, 0, 0);  // 4 MiB, no growth beyond
  ASSERT_TRUE(p.Write(uint32_t(4 * MiB - 1000), nullptr));
  ASSERT_TRUE(p.Read(uint32_t(2 * MiB), nullptr));  // the writer is at 4 MiB - 1000 of block 2
  ASSERT_TRUE(p.Write(1000, nullptr));              // ... now at the start of block 1, 2 MiB free
  auto waiting = std::async(std::launch::async, [&] { return p.Reserve(uint32_t(2 * MiB)); });
  ASSERT_TRUE(Done(waiting));
  uint8_t *at = waiting.get();
  ASSERT_NE(at, nullptr);
  p.CancelReserve();  // given back: nothing passed on, the place is free again
  EXPECT_EQ(p.GetDataSize(), int64_t(2 * MiB));
  ASSERT_TRUE(p.Write(uint32_t(2 * MiB), nullptr));  // full
  auto blocked = std::async(std::launch::async, [&] { return p.Reserve(4096); });
  EXPECT_FALSE(Done(blocked, 150ms));
  ASSERT_TRUE(p.Read(4096, nullptr));
  ASSERT_TRUE(Done(blocked));
  ASSERT_NE(blocked.get(), nullptr);
  // Abort while the place is held: the commit passes nothing on, and a
  // writer waiting for room in another pipe is woken.
  p.Abort();
  EXPECT_FALSE(p.Commit(4096));
  EXPECT_EQ(p.Reserve(16), nullptr);
  CExtPipe full(2, kLargeLimit, 0, 0);
  ASSERT_TRUE(full.Write(uint32_t(full.GetTotalSize()), nullptr));
  auto stuck = std::async(std::launch::async, [&] { return full.Reserve(64); });
  EXPECT_FALSE(Done(stuck, 100ms));
  full.Abort();
  ASSERT_TRUE(Done(stuck));
  EXPECT_EQ(stuck.get(), nullptr);
  ASSERT_TRUE(p.Reset());
  at = p.Reserve(8);
  ASSERT_NE(at, nullptr);
  memcpy(at, "abcdefgh", 8);
  ASSERT_TRUE(p.Commit(8));
  char back[8];
  ASSERT_TRUE(p.Read(8, back));
  EXPECT_EQ(memcmp(back, "abcdefgh", 8), 0);
}

TEST(Pipe, NoReservationInDiskModeOrTwice) {
  CExtPipe disk(2, 1 * MiB, 1 * MiB, 7 * MiB);
  ASSERT_TRUE(disk.IsDiskMode());
  EXPECT_EQ(disk.Reserve(100), nullptr);
  CExtPipe p(2, kLargeLimit, 0, 0);
  ASSERT_NE(p.Reserve(100), nullptr);
  EXPECT_EQ(p.Reserve(100), nullptr);  // one at a time
  ASSERT_TRUE(p.Commit(10));
  EXPECT_FALSE(p.Commit(10));  // nothing held any more
  EXPECT_EQ(p.GetDataSize(), 10);
  ASSERT_NE(p.Reserve(100), nullptr);
  EXPECT_FALSE(p.Commit(101));  // more than was reserved: nothing passes on
  EXPECT_EQ(p.GetDataSize(), 10);
}
