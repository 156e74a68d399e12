// The chunk split of the de-duplex thread: which bytes of an interleaved
// payload go to which side, by transfer mode, including the short last
// pair of modes 2 and 3 and a payload shorter than its header says.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "engine/DeDuplexThread.h"

namespace {

using namespace kz;

struct Range {
  uint32_t from, to;  // payload bytes [from, to)
};

struct SplitCase {
  const char *name;
  // size is what the payload really holds, frontBytes what each side must receive, and unit the
  // longest run one side gets before the other side's turn.
  uint32_t size, frontBytes, unit, mode;
  bool last;
  std::vector<Range> front, rear;
  uint32_t zeros;  // zero bytes per side at the end
};

// Take 1000 bytes per side in units of 600: the last pair has 400 each. Mode 2 puts the rear part
// right behind the front part, at 1600. Mode 3, on the last packet, keeps the full unit spacing,
// so the rear part starts at 1200 + 600 = 1800.
const SplitCase kSplitRows[] = {
    {"mode_1_two_pairs", 2400, 1200, 600, 1, false, {{0, 600}, {1200, 1800}}, {{600, 1200}, {1800, 2400}}, 0},
    {"mode_2_short_last_pair_adjacent", 2000, 1000, 600, 2, true, {{0, 600}, {1200, 1600}},
     {{600, 1200}, {1600, 2000}}, 0},
    {"mode_3_short_last_pair_skips", 2200, 1000, 600, 3, true, {{0, 600}, {1200, 1600}},
     {{600, 1200}, {1800, 2200}}, 0},
    {"mode_3_short_pair_only_on_the_last_packet", 2400, 1200, 600, 3, false, {{0, 600}, {1200, 1800}},
     {{600, 1200}, {1800, 2400}}, 0},
    {"mode_1_short_tail_stays_adjacent", 1000, 500, 300, 1, true, {{0, 300}, {600, 800}}, {{300, 600}, {800, 1000}},
     0},
    // The mode-3 layout needs 1200 + 400 + 200 + 400 bytes; 2000 are there.
    {"payload_shorter_than_the_layout_pads_with_zeros", 2000, 1000, 600, 3, true, {{0, 600}, {1200, 1600}},
     {{600, 1200}, {1800, 2000}}, 200},
    {"no_front_bytes_nothing", 100, 0, 600, 1, true, {}, {}, 0},
};

class DeDuplexSplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(DeDuplexSplitTable, SidesGetTheirBytes) {
  const SplitCase &c = GetParam();
  std::vector<uint8_t> payload(c.size);
  // Byte values repeat after 256, but the 200-byte difference between the mode 2 and mode 3
  // layouts still shows.
  std::iota(payload.begin(), payload.end(), 0);
  std::vector<uint8_t> sides[2];
  ASSERT_TRUE(DeDuplexSplit(c.size, c.frontBytes, c.unit, c.mode, c.last, [&](const DeDuplexChunk &k) {
    // Widened to 64 bits so that the sum cannot wrap and hide a chunk beyond the payload.
    EXPECT_LE(uint64_t(k.offset) + k.length, c.size);
    std::vector<uint8_t> &out = sides[k.rear ? 1 : 0];
    out.insert(out.end(), payload.begin() + k.offset, payload.begin() + k.offset + k.length);
    // Padding follows the chunk's real bytes and is not part of its length.
    out.insert(out.end(), k.zeros, 0);
    return true;
  }));
  for (int side = 0; side < 2; ++side) {
    std::vector<uint8_t> want;
    for (const Range &r : side ? c.rear : c.front) want.insert(want.end(), payload.begin() + r.from, payload.begin() + r.to);
    // Only the rear side can be short here: its last part should cover 1800 to 2200, the payload
    // ends at 2000, and 200 zeros fill the gap.
    if (side) want.insert(want.end(), c.zeros, 0);
    EXPECT_EQ(sides[side], want) << (side ? "rear" : "front");
  }
  // Both sides come out equally long, padding included: 600 + 200 + 200 = 1000 for the short
  // payload.
  EXPECT_EQ(sides[0].size(), c.frontBytes);
  EXPECT_EQ(sides[1].size(), c.frontBytes);
}

// The row names become test names, so they must be unique and use just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, DeDuplexSplitTable, ::testing::ValuesIn(kSplitRows),
                         [](const ::testing::TestParamInfo<SplitCase> &i) { return std::string(i.param.name); });

// The callback accepts everything, so the false comes from the zero unit. Zero front bytes, by
// contrast, succeed without a chunk.
TEST(DeDuplexSplit, NoUnitSplitsNothing) {
  EXPECT_FALSE(DeDuplexSplit(100, 50, 0, 1, false, [](const DeDuplexChunk &) { return true; }));
}

// This payload has four chunks of 600. Refusing the second must end the split at once, with no
// third call.
TEST(DeDuplexSplit, StopsWhenASideCannotBeWritten) {
  int calls = 0;
  EXPECT_FALSE(DeDuplexSplit(2400, 1200, 600, 1, false, [&](const DeDuplexChunk &) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
}

}  // namespace
