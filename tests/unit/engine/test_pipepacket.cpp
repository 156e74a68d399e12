// Packet header layout and the packet rules: which packets are image data,
// which count a page, and what a paired rear stream carries.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "engine/CExtPipe.h"
#include "engine/PipePacket.h"

using namespace kz;

// Pins the packet header to fixed byte offsets, then tests the rules that sort packets, and last
// runs those rules over two real pipes. The helpers take only a header, so a reader that has
// pulled 28 bytes off the front pipe can tell how much payload follows, whether a page ended and
// how many bytes to take from the rear pipe. Writer and reader must apply the same rule in the
// same packet order, or the two pipes drift apart.
TEST(PipePacket, HeaderLayoutInMachineOrder) {
  PIPEPACKET_HEADER h{};
  h.dwPacketType = 0x01020304;
  h.bADFStatus = 0x11;
  h.dwSize = 0x21222324;
  h.dwEffectiveSize = 0x31323334;
  h.lStatusLong = -2010;
  h.lMessageStatusLong = -3101;
  h.blJobFinished = 1;
  h.blLastImagePacket = 1;
  uint8_t raw[28];
  memcpy(raw, &h, 28);
  struct Field {
    size_t offset;
    size_t width;
    uint64_t value;
  } fields[] = {{0, 4, 0x01020304}, {4, 1, 0x11}, {8, 4, 0x21222324}, {12, 4, 0x31323334},
                {16, 4, uint32_t(-2010)}, {20, 4, uint32_t(-3101)}, {24, 1, 1}, {25, 1, 1}};
  for (auto &f : fields) {
    // Zeroed first because narrow fields copy only one or four of the eight bytes; the upper ones
    // must read as zero.
    uint64_t v = 0;
    memcpy(&v, raw + f.offset, f.width);  // little-endian host
    EXPECT_EQ(v, f.value) << "offset " << f.offset;
  }
}

TEST(PipePacket, PacketRules) {
  struct Case {
    uint32_t type, size;
    bool image, endMarker;
    uint32_t paired;
  } cases[] = {
      {PIPEPACKET_DATA, 4096, true, false, 4096},
      {PIPEPACKET_DATA, 0, false, false, 0},  // error packet: forwarded, no rear bytes
      {PIPEPACKET_EOF, 0, false, true, 0},
      {PIPEPACKET_EOS, 0, false, true, 0},
      {PIPEPACKET_EOP, 0, false, true, 0},
      {PIPEPACKET_RELEASE_UNIT, 0, false, false, 0},
      {PIPEPACKET_PAGE_INFO, 150, false, false, 0},
      {PIPEPACKET_MICR, 104, false, false, 0},
      {5, 12, false, false, 0},  // unknown type: forwarded with its payload
  };
  for (auto &c : cases) {
    PIPEPACKET_HEADER h{};
    h.dwPacketType = c.type;
    h.dwSize = c.size;
    EXPECT_EQ(IsPipeImageData(h), c.image) << c.type << "/" << c.size;
    EXPECT_EQ(IsPipeEndMarker(h), c.endMarker) << c.type;
    EXPECT_EQ(PipePairedBytes(h), c.paired) << c.type << "/" << c.size;
  }
}

TEST(PipePacket, PairedRearStreamThroughPipes) {
  // The front pipe carries packets, the paired rear pipe only the payload
  // bytes of the front data packets, in the same order.
  CExtPipe front(2, int64_t(1) << 40, 0, 0), rear(2, int64_t(1) << 40, 0, 0);
  // The whole stream is written before anything is read, so the pipes must hold it at once: six
  // headers and 4346 payload bytes in front, 4096 + 100 = 4196 bytes in the rear.
  struct Packet {
    uint32_t type, size;
  } stream[] = {{PIPEPACKET_DATA, 4096}, {PIPEPACKET_DATA, 100}, {PIPEPACKET_PAGE_INFO, 150},
                {PIPEPACKET_EOP, 0},     {PIPEPACKET_DATA, 0},   {PIPEPACKET_RELEASE_UNIT, 0}};
  uint8_t fill = 1;
  for (auto &s : stream) {
    PIPEPACKET_HEADER h{};
    h.dwPacketType = s.type;
    h.dwSize = s.size;
    std::vector<uint8_t> payload(s.size, fill);
    ASSERT_TRUE(front.Write(28, &h));
    if (s.size) {
      ASSERT_TRUE(front.Write(s.size, payload.data()));
    }
    if (IsPipeEndMarker(h)) front.IncreasePageCount();
    // Rear bytes are the packet number plus 100 (101, then 102), so bytes from the wrong packet or
    // the wrong pipe fail the comparison.
    std::vector<uint8_t> back(PipePairedBytes(h), uint8_t(fill + 100));
    if (!back.empty()) {
      ASSERT_TRUE(rear.Write(uint32_t(back.size()), back.data()));
    }
    ++fill;
  }
  EXPECT_EQ(front.GetPageCount(), 1u);
  EXPECT_EQ(rear.GetDataSize(), 4196);
  fill = 1;
  for (auto &s : stream) {
    PIPEPACKET_HEADER h{};
    ASSERT_TRUE(front.Read(28, &h));
    EXPECT_EQ(h.dwPacketType, s.type);
    std::vector<uint8_t> payload(h.dwSize);
    if (h.dwSize) {
      ASSERT_TRUE(front.Read(h.dwSize, payload.data()));
    }
    if (IsPipeEndMarker(h)) front.DecreasePageCount();
    // Sized from the header just read, not from the table, as a real reader would have to do it.
    std::vector<uint8_t> back(PipePairedBytes(h));
    if (!back.empty()) {
      ASSERT_TRUE(rear.Read(uint32_t(back.size()), back.data()));
    }
    EXPECT_EQ(back, std::vector<uint8_t>(PipePairedBytes(h), uint8_t(fill + 100)));
    ++fill;
  }
  EXPECT_EQ(front.GetPageCount(), 0u);
  EXPECT_EQ(rear.GetDataSize(), 0);
}
