// The de-duplex thread over pipes with hand-made packet sequences: the
// bytes on each output, the page counts, and the error packets.
#include <gtest/gtest.h>
#include <string.h>

#include <thread>
#include <vector>

#include "ClassicDeDuplex.h"
#include "ClassicEngine.h"
#include "engine/CExtPipe.h"

namespace {

using namespace classic;

// Collects what came out of a run. headers keeps each packet header of the front output in order,
// front keeps the payload of image packets alone, and rear is a plain byte stream, because the
// rear output carries no headers.
struct Out {
  std::vector<ClassicPipePacket> headers;
  std::vector<uint8_t> front, rear;
  uint32_t frontPages = 0;
};

// The payload must hold at least h.dwSize bytes, since Split writes that many from its start.
struct Packet {
  ClassicPipePacket h;
  std::vector<uint8_t> payload;
};

// Takes the effective size apart from the data, so a test can hand over a block longer than its
// useful bytes, such as 1536 bytes with 1224 effective. dwSize has to be read before the move
// empties data.
Packet Image(std::vector<uint8_t> data, uint32_t effective, bool last) {
  Packet p{};
  p.h.type = PACKET_IMAGE;
  p.h.dwSize = uint32_t(data.size());
  p.h.dwEffectiveSize = effective;
  p.h.blLastImagePacket = last;
  p.payload = std::move(data);
  return p;
}
// Fills the payload with 0x77 (119), a value neither side's pattern contains, so bytes of a
// non-image packet that leaked into an output would show up in the comparison.
Packet Of(uint32_t type, uint32_t size = 0, bool endOfJob = false) {
  Packet p{};
  p.h.type = type;
  p.h.dwSize = size;
  p.h.blEndOfJob = endOfJob;
  p.payload.assign(size, 0x77);
  return p;
}

// Front and rear chunks of c bytes: front bytes count up from 0, rear
// bytes from 128, pair after pair; `gap` bytes of 0xEE before a short
// last rear chunk.
std::vector<uint8_t> Pairs(uint32_t frontBytes, uint32_t c, uint32_t gap, bool rearFirst = false) {
  std::vector<uint8_t> v;
  // With frontBytes 612 and c 256 the rounds take 256, 256 and 100 bytes for each side.
  for (uint32_t at = 0; at < frontBytes; at += c) {
    const uint32_t k = std::min(c, frontBytes - at);
    for (int side = 0; side < 2; ++side) {
      // The first chunk of a pair is the rear one exactly when rearFirst is set; the test on side
      // 0 below is therefore about position, not about front or rear.
      const bool rear = (side == 1) != rearFirst;
      // Front values stay in 0..99 and rear values in 128..227, so a byte on the wrong output
      // cannot pass. The count runs on across chunks: with c 256 the second chunk starts at 56, so
      // swapped or lost chunks show as well.
      for (uint32_t i = 0; i < k; ++i) v.push_back(uint8_t((rear ? 128 : 0) + (at + i) % 100));
      if (side == 0 && k < c) v.insert(v.end(), gap, 0xEE);
    }
  }
  return v;
}
// Gives the bytes one side should hold after a single packet. The pattern restarts at 0 for each
// packet, as it does in Pairs, so expectations for several packets are built by joining several
// Side results.
std::vector<uint8_t> Side(uint32_t n, bool rear) {
  std::vector<uint8_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t((rear ? 128 : 0) + i % 100);
  return v;
}

// Loads the whole sequence into the input, runs the thread to its end and only then drains both
// outputs. Nothing empties the outputs meanwhile, so they must hold or grow to hold the complete
// result; rearSize lets a test make the rear one tight.
Out Split(const std::vector<Packet> &in, CDeDuplex::Setting s, int64_t rearSize = 1 << 20) {
  kz::CExtPipe input(2, 0x8000000, 1 << 20, 1 << 22);
  kz::CExtPipe front(2, 0x8000000, 1 << 20, 1 << 22);
  kz::CExtPipe rear(2, 0x8000000, rearSize, rearSize);
  // A setting left at 0 gets 65536 here; a test that sets its own limit keeps it.
  if (!s.dwMaximumPacket) s.dwMaximumPacket = 1 << 16;
  for (const Packet &p : in) {
    input.Write(kPacketHeaderSize, &p.h);
    if (p.h.dwSize) input.Write(p.h.dwSize, p.payload.data());
    if (p.h.type == PACKET_END_OF_PAGE) input.IncreasePageCount();
  }
  CDeDuplex t(&input, &front, &rear, s);
  std::thread th([&] { t.Run(); });
  // Returns only once Run has returned, so the reads below see finished outputs. Each test closes
  // its sequence with a packet marked end of job.
  th.join();
  Out o;
  o.frontPages = front.GetPageCount();
  for (;;) {
    ClassicPipePacket h;
    // Asking for the size before each read ends the loop when less than one header is left.
    if (front.GetDataSize() < int64_t(kPacketHeaderSize)) break;
    front.Read(kPacketHeaderSize, &h);
    o.headers.push_back(h);
    if (h.dwSize) {
      std::vector<uint8_t> b(h.dwSize);
      front.Read(h.dwSize, b.data());
      // Payloads of other types still have to be read, to reach the next header, but they are not
      // kept.
      if (h.type == PACKET_IMAGE) o.front.insert(o.front.end(), b.begin(), b.end());
    }
  }
  const int64_t r = rear.GetDataSize();
  o.rear.resize(size_t(r));
  if (r) rear.Read(uint32_t(r), o.rear.data());
  return o;
}

TEST(ClassicDeDuplex, SplitsPairsIntoTheTwoOutputs) {
  struct Row {
    const char *name;
    uint32_t mode;
    bool rearFirst;
    std::vector<Packet> in;
    std::vector<uint32_t> frontBytes;  // of each image packet, on each output
  };
  const uint32_t c = 256;
  std::vector<Row> rows = {
      {"mode 1, two packets of whole pairs", 1, false,
       {Image(Pairs(4 * c, c, 0), 8 * c, false), Image(Pairs(2 * c, c, 0), 4 * c, true), Of(PACKET_END_OF_PAGE),
        Of(PACKET_END_OF_PAGE_HANDLING, 0, true)},
       {4 * c, 2 * c}},
      {"rear chunk first", 1, true,
       {Image(Pairs(4 * c, c, 0, true), 8 * c, true), Of(PACKET_END_OF_PAGE), Of(PACKET_END_OF_PAGE_HANDLING, 0, true)},
       {4 * c}},
      // The last packet of a page holds the whole block; its effective size
      // counts only the bytes of the two sides.
      {"mode 3, 100 front bytes left of a 256-byte chunk: the rear chunk 156 bytes after it", 3, false,
       {[&] {
          // Pairs gives 4 * 256 + 100 + 156 + 100 = 1380 bytes, padded to 1536. The effective size
          // is 2 * 612 = 1224, so it counts neither the gap nor the padding.
          std::vector<uint8_t> d = Pairs(2 * c + 100, c, c - 100);
          d.resize(6 * c, 0xEE);
          return Image(d, 2 * (2 * c + 100), true);
        }(),
        Of(PACKET_END_OF_PAGE), Of(PACKET_END_OF_PAGE_HANDLING, 0, true)},
       {2 * c + 100}},
      {"mode 2, the same: the rear chunk directly after the front chunk", 2, false,
       {[&] {
          // Without the gap the pairs take 4 * 256 + 2 * 100 = 1224 bytes, exactly the effective
          // size; the rest up to 1536 is padding that must not reach an output.
          std::vector<uint8_t> d = Pairs(2 * c + 100, c, 0);
          d.resize(6 * c, 0xEE);
          return Image(d, 2 * (2 * c + 100), true);
        }(),
        Of(PACKET_END_OF_PAGE), Of(PACKET_END_OF_PAGE_HANDLING, 0, true)},
       {2 * c + 100}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    CDeDuplex::Setting s;
    s.dwDuplexMode = row.mode;
    s.dwInterlaceSize = c;
    s.blRearFirst = row.rearFirst;
    Out o = Split(row.in, s);
    std::vector<uint8_t> front, rear;
    uint32_t total = 0;
    for (uint32_t n : row.frontBytes) {
      const std::vector<uint8_t> f = Side(n, false), r = Side(n, true);
      front.insert(front.end(), f.begin(), f.end());
      rear.insert(rear.end(), r.begin(), r.end());
      total += n;
    }
    EXPECT_EQ(o.front, front);
    EXPECT_EQ(o.rear, rear);
    EXPECT_EQ(o.frontPages, 1u);
    uint32_t sum = 0;
    for (const ClassicPipePacket &h : o.headers) {
      EXPECT_EQ(h.dwStatusLong, 0u);
      if (h.type == PACKET_IMAGE) {
        // Holds for the padded rows too: the input packet had dwSize 1536, yet what leaves carries
        // no padding.
        EXPECT_EQ(h.dwSize, h.dwEffectiveSize);
        sum += h.dwSize;
      }
    }
    // Compares the sum, not the number of packets, so the test does not depend on how the thread
    // cuts the image into packets.
    EXPECT_EQ(sum, total);
  }
}

TEST(ClassicDeDuplex, OtherPacketsPassAndFailuresEndThePage) {
  const uint32_t c = 64;
  CDeDuplex::Setting s;
  s.dwDuplexMode = 1;
  s.dwInterlaceSize = c;
  {
    SCOPED_TRACE("JPEG information then end of page: passes unchanged, no page moves");
    // The input's page count was raised by its end-of-page packet, yet the front count must stay 0
    // because the page had no image data.
    Out o = Split({Of(PACKET_JPEG_INFORMATION, kJpegInformationSize), Of(PACKET_END_OF_PAGE),
                 Of(PACKET_END_OF_PAGE_HANDLING, 0, true)},
                s);
    ASSERT_EQ(o.headers.size(), 3u);
    EXPECT_EQ(o.headers[0].type, PACKET_JPEG_INFORMATION);
    EXPECT_EQ(o.headers[0].dwSize, kJpegInformationSize);
    EXPECT_EQ(o.frontPages, 0u);
    EXPECT_TRUE(o.rear.empty());
  }
  {
    SCOPED_TRACE("an error packet passes unchanged");
    Packet e = Of(PACKET_IMAGE);
    // The error travels as an image packet without payload, so only its status fields tell it from
    // an empty image.
    e.h.dwStatus = 159, e.h.dwStatusLong = 2010;
    Out o = Split({Image(Pairs(c, c, 0), 2 * c, false), e, Of(PACKET_END_OF_PAGE), Of(PACKET_END_OF_PAGE_HANDLING, 0, true)},
                s);
    ASSERT_EQ(o.headers.size(), 4u);
    EXPECT_EQ(o.headers[1].dwStatusLong, 2010u);
    EXPECT_EQ(o.front, Side(c, false));
    EXPECT_EQ(o.rear, Side(c, true));
  }
  {
    SCOPED_TRACE("a packet that breaks the pair rule ends its page with 250/2023; the next page splits");
    // The second packet has 70 bytes, which is no multiple of the 128-byte pair. The third belongs
    // to the same page and is dropped, so eight packets go in and seven headers come out: image,
    // error, two page ends, image, two page ends.
    Out o = Split({Image(Pairs(c, c, 0), 2 * c, false), Image(std::vector<uint8_t>(c + 6, 1), c + 6, false),
                 Image(Pairs(c, c, 0), 2 * c, true), Of(PACKET_END_OF_PAGE), Of(PACKET_END_OF_PAGE_HANDLING),
                 Image(Pairs(c, c, 0), 2 * c, true), Of(PACKET_END_OF_PAGE), Of(PACKET_END_OF_PAGE_HANDLING, 0, true)},
                s);
    ASSERT_EQ(o.headers.size(), 7u);
    EXPECT_EQ(o.headers[1].dwSize, 0u);
    EXPECT_EQ(o.headers[1].dwStatus, 250u);
    EXPECT_EQ(o.headers[1].dwStatusLong, 2023u);
    EXPECT_EQ(o.headers[2].type, PACKET_END_OF_PAGE) << "the rest of the failed page is dropped";
    std::vector<uint8_t> twice = Side(c, false);
    twice.insert(twice.end(), twice.begin(), twice.end());
    EXPECT_EQ(o.front, twice);
    EXPECT_EQ(o.rear.size(), o.front.size()) << "both outputs stay in step";
  }
  {
    SCOPED_TRACE("mode 1 does not take a short last pair");
    // 74 bytes for each side make a whole pair of 128 bytes and a short one of 20. The rear output
    // must stay empty, so not even the whole pair may be passed on before the packet is rejected.
    std::vector<uint8_t> d = Pairs(c + 10, c, 0);
    Out o = Split({Image(d, uint32_t(d.size()), true), Of(PACKET_END_OF_PAGE), Of(PACKET_END_OF_PAGE_HANDLING, 0, true)},
                s);
    ASSERT_GE(o.headers.size(), 1u);
    EXPECT_EQ(o.headers[0].dwStatusLong, 2023u);
    EXPECT_TRUE(o.rear.empty());
  }
}

TEST(ClassicDeDuplex, RearOutputThatCannotGrowFailsThePageOnTheFrontOutput) {
  const uint32_t c = 4096;
  CDeDuplex::Setting s;
  s.dwDuplexMode = 1;
  s.dwInterlaceSize = c;
  s.blUnlimited = true;
  s.dwMaximumPacket = 1 << 20;
  // A rear output that holds one packet's rear half and cannot grow past it.
  std::vector<Packet> in;
  // Each packet has 65536 bytes, 32768 for each side, and the rear output starts with exactly
  // 32768. The second packet's rear half thus fits only if the pipe grows.
  for (int i = 0; i < 3; ++i) in.push_back(Image(Pairs(8 * c, c, 0), 16 * c, i == 2));
  in.push_back(Of(PACKET_END_OF_PAGE));
  in.push_back(Of(PACKET_END_OF_PAGE_HANDLING, 0, true));
  Out o = Split(in, s, 8 * c);
  bool failed = false;
  // Growth depends on the memory of the machine, so both outcomes are accepted: all 98304 bytes on
  // each side, or status 127/2006 on the front output.
  for (const ClassicPipePacket &h : o.headers)
    if (h.dwStatusLong == 2006) {
      failed = true;
      EXPECT_EQ(h.dwStatus, 127u);
    }
  if (!failed) {
    // This pipe grew (the machine had the memory): then every byte arrived.
    EXPECT_EQ(o.front.size(), 24u * c);
    EXPECT_EQ(o.rear.size(), 24u * c);
  } else {
    EXPECT_EQ(o.headers.back().type, PACKET_END_OF_PAGE_HANDLING) << "the job's packets still flow";
    // Even after the failure the sides must match in length, so a front half may not be left
    // behind without its rear half.
    EXPECT_EQ(o.front.size(), o.rear.size());
  }
}

}  // namespace
