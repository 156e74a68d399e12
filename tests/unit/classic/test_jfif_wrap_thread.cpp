// The second image-processing thread over two pipes: a device JPEG page's
// plain coded strips become one JFIF stream that libjpeg decodes without a
// warning, handed on in chunks and followed by the page's information; a
// strip the writer refuses fails the page with 157/2010.
#include <gtest/gtest.h>
#include <string.h>

#include <cmath>
#include <thread>
#include <vector>

#include "ClassicEngine.h"
#include "ClassicJpegDecode.h"
#include "LibjpegDecode.h"
#include "ScannerModel.h"
#include "PipePackets.h"
#include "engine/CExtPipe.h"

namespace {

using namespace classic;

using pipetable::Packet;

// Both sizes are multiples of 8, so the 1x1 coded page consists of whole blocks. A row is 144
// bytes and the raw page 4608.
constexpr uint32_t kWidth = 48, kLines = 32;

// A quantisation table that grows with row and column: Table(2) runs from 2 to 16, never 0. Such
// small steps keep the coding loss low enough for the quality check, and different bases for luma
// and chroma make the two tables distinguishable.
std::vector<uint8_t> Table(uint8_t base) {
  std::vector<uint8_t> t(64);
  for (int i = 0; i < 64; ++i) t[size_t(i)] = uint8_t(base + i / 8 + i % 8);
  return t;
}

// A colour page coded 1x1 with the given tables: the coded data alone.
std::vector<uint8_t> CodedPage(const std::vector<uint8_t> &luma, const std::vector<uint8_t> &chroma,
                               std::vector<uint8_t> *raw) {
  raw->resize(size_t(kWidth) * 3 * kLines);
  for (uint32_t l = 0; l < kLines; ++l)
    for (uint32_t x = 0; x < kWidth * 3; ++x) (*raw)[size_t(l) * kWidth * 3 + x] = sim::SmoothPageByte(0, l, x, 3);
  const std::vector<uint8_t> j = sim::EncodeDeviceJpeg(*raw, kWidth, kLines, 3, luma.data(), chroma.data());
  // Walks the JPEG segments from just after the two-byte start marker. A segment's length counts
  // its own two bytes but not the marker, so a length of 67 at offset 2 leads to offset 71. At the
  // start-of-scan segment (0xDA) the coded data begins behind its header and stops before the
  // two-byte end marker.
  for (size_t i = 2; i + 4 <= j.size();) {
    const size_t len = size_t(j[i + 2]) << 8 | j[i + 3];
    if (j[i + 1] == 0xDA) return std::vector<uint8_t>(j.begin() + long(i + 2 + len), j.end() - 2);
    i += 2 + len;
  }
  // Without a scan segment the result is empty, and the tests that build a page from it fail
  // later.
  return {};
}

class JfifWrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateKzCriticalSection(&csScanningStatus);
    blCancelFlag = 0;
    param.PixelNum = kWidth;
    param.BitPerPixel = 24;
    param.ScanMode = 9;
    param.LineNum = kLines;
    param.XRes = param.YRes = 300;
  }
  void TearDown() override { DestroyKzCriticalSection(&csScanningStatus); }
  // Queues a packet for the input pipe. Nothing is written until Run, so a test can put packets
  // ahead of a page.
  void Add(uint32_t type, const std::vector<uint8_t> &payload = {}, bool endOfJob = false) {
    ClassicPipePacket p = {};
    p.type = type;
    p.dwSize = p.dwEffectiveSize = uint32_t(payload.size());
    p.blEndOfJob = endOfJob;
    in.push_back({p, payload});
  }
  void Page(const std::vector<uint8_t> &coded, const std::vector<uint8_t> &luma, const std::vector<uint8_t> &chroma) {
    // The coded data is split at a third of its length, regardless of its structure, so the thread
    // has to join strips cut at an arbitrary byte. The tables and the page size follow in the
    // information packet, after the image data.
    const size_t third = coded.size() / 3;
    Add(PACKET_IMAGE, std::vector<uint8_t>(coded.begin(), coded.begin() + long(third)));
    Add(PACKET_IMAGE, std::vector<uint8_t>(coded.begin() + long(third), coded.end()));
    JpegInformation info = {};
    info.dwWidth = kWidth;
    info.dwHeight = kLines;
    info.dwSize = uint32_t(coded.size());
    memcpy(info.bLuma, luma.data(), 64);
    memcpy(info.bChroma, chroma.data(), 64);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&info);
    Add(PACKET_JPEG_INFORMATION, std::vector<uint8_t>(b, b + sizeof info));
    Add(PACKET_END_OF_PAGE);
    Add(PACKET_END_OF_PAGE_HANDLING, {}, true);
  }
  std::vector<Packet> Run(bool wrap, uint32_t ioSize) {
    kz::CExtPipe pin(2, 0x8000000, 1 << 20, 1 << 22), pout(2, 0x8000000, 1 << 20, 1 << 22);
    // The whole input is in the pipe before the thread starts, and the output is read up to the
    // job's end before the join. The pipes and the work buffer are locals, so the thread must have
    // finished before this returns.
    pipetable::WritePackets(pin, in);
    std::vector<uint8_t> work(1 << 16);
    std::thread t(RunImage2, &pin, &pout, param, wrap, ioSize, work.data(), uint32_t(work.size()));
    std::vector<Packet> out = pipetable::ReadToJobEnd(pout);
    t.join();
    return out;
  }
  // Joins the image payloads and skips empty image packets, which carry an error. Chunk sizes are
  // appended, so a caller that uses the list again has to clear it.
  static std::vector<uint8_t> Stream(const std::vector<Packet> &out, std::vector<uint32_t> *chunks) {
    std::vector<uint8_t> s;
    for (const Packet &p : out) {
      if (p.h.type != PACKET_IMAGE || !p.h.dwSize) continue;
      chunks->push_back(p.h.dwSize);
      s.insert(s.end(), p.payload.begin(), p.payload.end());
    }
    return s;
  }

  tagScanParameter param = {};
  std::vector<Packet> in;
};

TEST_F(JfifWrapTest, PageBecomesOneStreamThenItsInformation) {
  const std::vector<uint8_t> luma = Table(2), chroma = Table(3);
  std::vector<uint8_t> raw;
  Page(CodedPage(luma, chroma, &raw), luma, chroma);
  const std::vector<Packet> out = Run(true, 1000);
  std::vector<uint32_t> chunks;
  const std::vector<uint8_t> stream = Stream(out, &chunks);
  ASSERT_GE(chunks.size(), 2u);
  // Chunks are cut to a multiple of the page width: 1000 / 48 * 48 = 960 bytes. The last one holds
  // what is left.
  for (size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i], 1000u / kWidth * kWidth);
  size_t last = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].h.type == PACKET_IMAGE) last = i;
  }
  EXPECT_EQ(out[last].h.blLastImagePacket, 1) << "the final chunk is the page's last image packet";
  for (size_t i = 0; i < last; ++i) EXPECT_EQ(out[i].h.blLastImagePacket, 0);
  // Exactly three packets follow the last chunk: the information, the end of page and the closing
  // packet.
  ASSERT_EQ(out.size(), last + 4);
  EXPECT_EQ(out[last + 1].h.type, PACKET_JPEG_INFORMATION);
  EXPECT_EQ(out[last + 1].payload.size(), kJpegInformationSize);
  EXPECT_EQ(out[last + 2].h.type, PACKET_END_OF_PAGE);
  EXPECT_EQ(out[last + 3].h.dwStatusLong, 0u);
  const kzt::LibjpegDecoded d = kzt::LibjpegDecode(stream);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.warnings, 0);
  EXPECT_EQ(d.width, kWidth);
  EXPECT_EQ(d.height, kLines);
  double se = 0;
  for (size_t i = 0; i < raw.size(); ++i) se += (double(d.pixels[i]) - raw[i]) * (double(d.pixels[i]) - raw[i]);
  // The peak signal-to-noise ratio must reach 40 dB, a mean squared error of about 6.5. The small
  // term avoids a division by zero when the pixels match exactly.
  EXPECT_GE(10 * std::log10(255.0 * 255.0 / (se / double(raw.size()) + 1e-9)), 40.0);
}

TEST_F(JfifWrapTest, StreamOfExactlyTwoChunks) {
  const std::vector<uint8_t> luma = Table(2), chroma = Table(3);
  std::vector<uint8_t> raw;
  const std::vector<uint8_t> coded = CodedPage(luma, chroma, &raw);
  Page(coded, luma, chroma);
  std::vector<uint32_t> chunks;
  // A first run with a very large transfer size gives the whole stream as one chunk, and with it
  // the stream's length.
  const size_t size = Stream(Run(true, 1 << 20), &chunks).size();
  ASSERT_EQ(chunks.size(), 1u);
  // Half the length, rounded up to a multiple of 48 so the thread does not cut it down. A stream
  // of 1000 bytes would give 528, hence chunks of 528 and 472. The last-packet flag must then sit
  // on the second chunk and not on the first.
  const uint32_t half = uint32_t((size + 1) / 2 + kWidth - 1) / kWidth * kWidth;
  chunks.clear();
  const std::vector<Packet> out = Run(true, half);
  Stream(out, &chunks);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(out[0].h.blLastImagePacket, 0);
  EXPECT_EQ(out[1].h.blLastImagePacket, 1);
}

TEST_F(JfifWrapTest, RefusedStripFailsThePage) {
  const std::vector<uint8_t> luma = Table(2), chroma = Table(3);
  // A strip with its own header whose first segment claims more than it holds.
  Add(PACKET_IMAGE, {0xFF, 0xD8, 0xFF, 0xE0, 0x7F, 0xF0, 1, 2, 3, 4});
  std::vector<uint8_t> raw;
  Page(CodedPage(luma, chroma, &raw), luma, chroma);
  const std::vector<Packet> out = Run(true, 1000);
  // The good strips queued after the refused one must not appear. One empty error packet stands
  // for the page's images, and the other three packets still come through.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].h.type, PACKET_IMAGE);
  EXPECT_EQ(out[0].h.dwSize, 0u);
  EXPECT_EQ(out[0].h.dwStatus, 157u);
  EXPECT_EQ(out[0].h.dwStatusLong, 2010u);
  EXPECT_EQ(out[1].h.type, PACKET_JPEG_INFORMATION);
  EXPECT_EQ(out[2].h.type, PACKET_END_OF_PAGE);
  EXPECT_EQ(out[3].h.dwStatusLong, 2010u) << "the page's release reports it";
}

// With wrapping off, strips, an error packet and page information that is not a real table leave
// as they came, in the same order and number.
TEST_F(JfifWrapTest, WithoutWrappingEverythingPasses) {
  Add(PACKET_IMAGE, {1, 2, 3});
  ClassicPipePacket e = {};
  e.type = PACKET_IMAGE;
  e.dwStatus = 250, e.dwStatusLong = 2023;
  in.push_back({e, {}});
  Add(PACKET_JPEG_INFORMATION, std::vector<uint8_t>(kJpegInformationSize, 7));
  Add(PACKET_END_OF_PAGE);
  Add(PACKET_END_OF_PAGE_HANDLING, {}, true);
  const std::vector<Packet> out = Run(false, 1000);
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // Comparing the raw header bytes also covers fields the test does not name, such as the error
    // status.
    EXPECT_EQ(memcmp(&out[i].h, &in[i].h, kPacketHeaderSize), 0) << i;
    EXPECT_EQ(out[i].payload, in[i].payload) << i;
  }
}

}  // namespace
