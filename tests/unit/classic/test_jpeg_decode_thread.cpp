// The classic JPEG decode thread over two pipes with hand-made packet
// sequences, and a stand-in decoder that reads the completed stream's frame
// header and records every call: which calls a page gets, what comes out,
// and where a page that cannot be decoded reports its failure.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "ClassicEngine.h"
#include "ClassicJpegDecode.h"
#include "PipePackets.h"
#include "engine/CExtPipe.h"

namespace {

using namespace classic;

// One recorded decoder call. A header call is stored with posY and lines both 0, so tests have to
// look at header first to tell it from a whole-image call, which also carries 0 and 0.
struct Call {
  bool header;
  uint32_t posY, lines;
};

// The stand-in decoder: the frame header of the stream gives the geometry;
// a strip call fills its lines with the line number.
struct StandIn {
  // Resets are not recorded here, while a strip call that is made to fail still is.
  std::vector<Call> calls;
  bool failStrips = false;
  // Geometry of the last frame header found. It stays in place between calls, so a test can read
  // it after the run.
  uint32_t height = 0, width = 0, comps = 0;
};
// The decoder is a plain function with no user argument, so it reaches the running test's record
// through this pointer. SetUp has to set it before any decode thread starts.
StandIn *gStandIn;

// Tells three calls apart by their pointers: both null is a reset, a null dst asks for the
// geometry, and a dst asks for lines. The reset returns before size or status is touched.
int64_t StandInDecoder(uint8_t *src, uint8_t **dst, NIDATA *ni, uint64_t *size, int64_t *status) {
  if (!src && !dst) return 0;  // context reset
  StandIn &s = *gStandIn;
  *status = 0;
  // Searches for the baseline frame marker FF C0. After it come two length bytes and one precision
  // byte, so height is at i + 5, width at i + 7 and the component count at i + 9. The bound i + 10
  // < *size keeps those reads inside the stream.
  for (uint64_t i = 0; i + 10 < *size; ++i) {
    if (src[i] == 0xFF && src[i + 1] == 0xC0) {
      s.height = uint32_t(src[i + 5] << 8 | src[i + 6]);
      s.width = uint32_t(src[i + 7] << 8 | src[i + 8]);
      s.comps = src[i + 9];
      break;
    }
  }
  if (!dst) {
    s.calls.push_back({true, 0, 0});
    ni->InImage.Pixel = s.width;
    ni->InImage.Line = s.height;
    ni->InImage.SamplePerPixel = uint8_t(s.comps);
    return 0;
  }
  const uint32_t posY = ni->Jpeg.JPEGDecodePosY, lines = ni->Jpeg.JPEGDecodeLines;
  s.calls.push_back({false, posY, lines});
  // The failure is given twice, in the status and in the return value, and no line is written to
  // the output.
  if (s.failStrips) {
    *status = -1;
    return PVMSG_DAMAGED;
  }
  // A line count of 0 means the whole image. Otherwise the last strip is cut to what is left: at
  // posY 96 of 100 lines a request for 32 writes 4. The subtraction is unsigned, so posY must not
  // exceed the height.
  const uint32_t n = lines ? std::min(lines, s.height - posY) : s.height;
  const uint32_t bpl = s.width * s.comps;
  // dst is the start of the strip, not of the page, so the row offset counts from l while the
  // value counts from posY. The value is one byte, so line numbers repeat after 255; the tests
  // compare at most 100 lines.
  for (uint32_t l = 0; l < n; ++l) memset(*dst + size_t(l) * bpl, uint8_t(posY + l), bpl);
  return 0;
}

using pipetable::Packet;

constexpr uint32_t kPixels = 16;  // grey, 16 bytes a line

class JpegDecodeThreadTest : public ::testing::Test {
 public:
  void SetUp() override {
    CreateKzCriticalSection(&csScanningStatus);
    blCancelFlag = 0;
    gStandIn = &stand;
    param.PixelNum = kPixels;
    param.BitPerPixel = 8;
    param.ScanMode = 11;
    param.LineNum = 40;
    param.XRes = param.YRes = 300;
  }
  void TearDown() override { DestroyKzCriticalSection(&csScanningStatus); }
  // A size above data.size() makes a packet whose dwSize exceeds its effective size, with zeros
  // filling the payload up to dwSize. Image(10 bytes, 1025) gives dwSize 1025 and dwEffectiveSize
  // 10.
  void Image(const std::vector<uint8_t> &data, uint32_t size = 0) {
    ClassicPipePacket p = {};
    p.type = PACKET_IMAGE;
    p.dwSize = size ? size : uint32_t(data.size());
    p.dwEffectiveSize = uint32_t(data.size());
    std::vector<uint8_t> payload = data;
    payload.resize(p.dwSize);
    in.push_back({p, payload});
  }
  void Information(uint32_t width, uint32_t height) {
    JpegInformation info = {};
    info.dwWidth = width;
    info.dwHeight = height;
    info.dwSize = 100;
    // The two tables get different constant values, 4 and 5, so that they can be told apart in a
    // stream.
    memset(info.bLuma, 4, 64);
    memset(info.bChroma, 5, 64);
    ClassicPipePacket p = {};
    p.type = PACKET_JPEG_INFORMATION;
    p.dwSize = p.dwEffectiveSize = kJpegInformationSize;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&info);
    // The payload copies sizeof info bytes while the packet states kJpegInformationSize, so the
    // two have to stay equal if the structure changes.
    in.push_back({p, std::vector<uint8_t>(b, b + sizeof info)});
  }
  // A packet without payload. The last one of a sequence needs endOfJob, since Run collects output
  // up to the end of the job.
  void Simple(uint32_t type, bool endOfJob = false) {
    ClassicPipePacket p = {};
    p.type = type;
    p.blEndOfJob = endOfJob;
    in.push_back({p, {}});
  }
  // A page of coded data (any bytes: the stand-in reads only the header).
  void Page(uint32_t width, uint32_t height, bool endOfJob = true) {
    Image(std::vector<uint8_t>(300, 0x55));
    Image(std::vector<uint8_t>(200, 0x66));
    Information(width, height);
    Simple(PACKET_END_OF_PAGE);
    Simple(PACKET_END_OF_PAGE_HANDLING, endOfJob);
  }
  // Feeds the collected packets through the decode thread and returns what it writes. The output
  // is read before the join, because a thread blocked on a full output pipe would never finish.
  // The input list is not emptied, so a test that runs twice must clear it.
  std::vector<Packet> Run(uint32_t bufferSize, uint32_t transfer = 1 << 20) {
    kz::CExtPipe pin(2, 0x8000000, 1 << 20, 1 << 22), pout(2, 0x8000000, 1 << 20, 1 << 22);
    pipetable::WritePackets(pin, in);
    std::vector<uint8_t> buffer(bufferSize);
    std::thread t(RunJpegDecode, &pin, &pout, param, buffer.data(), bufferSize, transfer, StandInDecoder);
    std::vector<Packet> out = pipetable::ReadToJobEnd(pout);
    t.join();
    return out;
  }
  static std::vector<uint8_t> Lines(const std::vector<Packet> &out) {
    std::vector<uint8_t> l;
    for (const Packet &p : out)
      if (p.h.type == PACKET_IMAGE && p.h.dwSize) l.insert(l.end(), p.payload.begin(), p.payload.end());
    return l;
  }
  // An empty image packet, the form in which a failure is reported, is listed as 100 to set it
  // apart from packets that carry lines.
  static std::vector<uint32_t> Types(const std::vector<Packet> &out) {
    std::vector<uint32_t> t;
    for (const Packet &p : out) t.push_back(p.h.type == PACKET_IMAGE && !p.h.dwSize ? 100 : p.h.type);
    return t;
  }
  static void ExpectFailureBeforeTheEnd(const std::vector<Packet> &out) {
    // A fatal assertion, so that a list that is too short leaves this helper before out[0] is
    // read. It ends only the helper, not the calling test.
    ASSERT_EQ(Types(out), (std::vector<uint32_t>{100, PACKET_JPEG_INFORMATION, PACKET_END_OF_PAGE,
                                                 PACKET_END_OF_PAGE_HANDLING}));
    EXPECT_EQ(out[0].h.dwStatusLong, 2023u);
    EXPECT_EQ(out[0].h.dwStatus, 250u);
    EXPECT_EQ(out.back().h.dwStatusLong, 2023u) << "the page's release reports it";
  }

  tagScanParameter param = {};
  // gStandIn points at this member, so a test resets it by assignment, which keeps the address.
  StandIn stand;
  std::vector<Packet> in;
};

TEST_F(JpegDecodeThreadTest, HeightBelowTheBufferDecodesInOneCall) {
  Page(kPixels, 40);
  // The buffer holds 64 lines of 16 bytes and the page has 40, so one header call and one decode
  // call are enough.
  const std::vector<Packet> out = Run(kPixels * 64);
  ASSERT_EQ(stand.calls.size(), 2u);
  EXPECT_TRUE(stand.calls[0].header);
  EXPECT_EQ(stand.calls[1].lines, 0u) << "the whole image in one call";
  EXPECT_EQ(stand.height, 40u);
  EXPECT_EQ(stand.width, kPixels);
  const std::vector<uint8_t> lines = Lines(out);
  ASSERT_EQ(lines.size(), size_t(kPixels) * 40);
  for (uint32_t l = 0; l < 40; ++l) EXPECT_EQ(lines[size_t(l) * kPixels], l);
  const std::vector<uint32_t> types = Types(out);
  EXPECT_EQ(types.back(), PACKET_END_OF_PAGE_HANDLING);
  EXPECT_EQ(types[types.size() - 2], PACKET_END_OF_PAGE);
  EXPECT_EQ(types[types.size() - 3], PACKET_JPEG_INFORMATION) << "the information follows the lines";
  for (const Packet &p : out) EXPECT_EQ(p.h.blLastImagePacket, 0);
}

TEST_F(JpegDecodeThreadTest, StripsOfTheBufferAndPacketsOfTheTransfer) {
  param.LineNum = 100;
  Page(kPixels, 100);
  // The 640-byte buffer holds 40 lines and the strip is 32, the largest multiple of 16 within it.
  // A strip is 512 bytes, so it has to leave in several packets of at most 160 bytes.
  const std::vector<Packet> out = Run(kPixels * 40, kPixels * 10);
  // 40 lines fit: strips of 32 lines.
  std::vector<uint32_t> pos;
  for (const Call &c : stand.calls) {
    if (c.header) continue;
    pos.push_back(c.posY);
    EXPECT_EQ(c.lines, 32u);
  }
  EXPECT_EQ(pos, (std::vector<uint32_t>{0, 32, 64, 96}));
  const std::vector<uint8_t> lines = Lines(out);
  ASSERT_EQ(lines.size(), size_t(kPixels) * 100);
  for (uint32_t l = 0; l < 100; ++l) ASSERT_EQ(lines[size_t(l) * kPixels], l);
  for (const Packet &p : out) {
    if (p.h.type == PACKET_IMAGE) {
      EXPECT_LE(p.h.dwSize, kPixels * 10);
    }
  }
}

TEST_F(JpegDecodeThreadTest, LineNumBelowTheDeviceHeightIsTheStreamsHeight) {
  param.LineNum = 24;
  Page(kPixels, 60);
  const std::vector<Packet> out = Run(kPixels * 64);
  EXPECT_EQ(stand.height, 24u) << "the frame header holds LineNum lines";
  EXPECT_EQ(Lines(out).size(), size_t(kPixels) * 24);
}

TEST_F(JpegDecodeThreadTest, EndOfPageWithoutInformationOnlyPasses) {
  Image(std::vector<uint8_t>(100, 1));
  Simple(PACKET_END_OF_PAGE);
  Simple(PACKET_END_OF_PAGE_HANDLING, true);
  const std::vector<Packet> out = Run(kPixels * 64);
  // The image data is dropped without even a header call, and the release reports no error.
  EXPECT_TRUE(stand.calls.empty());
  EXPECT_EQ(Types(out), (std::vector<uint32_t>{PACKET_END_OF_PAGE, PACKET_END_OF_PAGE_HANDLING}));
  EXPECT_EQ(out.back().h.dwStatusLong, 0u);
}

TEST_F(JpegDecodeThreadTest, PagesThatCannotBeDecodedFailBeforeTheirEnd) {
  struct Row {
    const char *name;
    std::function<void(JpegDecodeThreadTest &)> make;
  } rows[] = {
      {"decoder failure", [](JpegDecodeThreadTest &t) { t.stand.failStrips = true, t.Page(kPixels, 40); }},
      {"geometry above PixelNum", [](JpegDecodeThreadTest &t) { t.Page(kPixels + 8, 40); }},
      {"payload larger than the buffer",
       [](JpegDecodeThreadTest &t) {
         t.Image(std::vector<uint8_t>(10, 1), kPixels * 64 + 1);
         t.Information(kPixels, 40);
         t.Simple(PACKET_END_OF_PAGE);
         t.Simple(PACKET_END_OF_PAGE_HANDLING, true);
       }},
      {"height above what a frame holds", [](JpegDecodeThreadTest &t) {
         // LineNum alone could ask for no more than 65535 lines, which a 16-bit frame height still
         // holds. The high word lifts that limit, so the device height of 70000 is what counts and
         // does not fit.
         t.param.LineNum = 0xFFFF, t.param.HiWordLineNum = 1;
         t.Page(kPixels, 70000);
       }},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    in.clear();
    stand = StandIn();
    param.LineNum = 40;
    param.HiWordLineNum = 0;
    r.make(*this);
    const std::vector<Packet> out = Run(kPixels * 64);
    ExpectFailureBeforeTheEnd(out);
    EXPECT_TRUE(Lines(out).empty());
  }
}

TEST_F(JpegDecodeThreadTest, AFailedPageDoesNotSpoilTheNext) {
  stand.failStrips = false;
  Image(std::vector<uint8_t>(10, 1), kPixels * 64 + 1);
  Information(kPixels, 40);
  Simple(PACKET_END_OF_PAGE);
  // No end of job here, so the thread goes on to the second page.
  Simple(PACKET_END_OF_PAGE_HANDLING, false);
  Page(kPixels, 40);
  const std::vector<Packet> out = Run(kPixels * 64);
  EXPECT_EQ(Lines(out).size(), size_t(kPixels) * 40);
  EXPECT_EQ(out.back().h.dwStatusLong, 0u);
  uint32_t failures = 0;
  for (const Packet &p : out) failures += p.h.dwStatusLong != 0;
  // Both failing packets belong to the first page; a status carried over into the second would
  // raise the count.
  EXPECT_EQ(failures, 2u) << "the first page's error packet and release only";
}

TEST(JpegDecodeBuffer, HoldsTheLinesAndOneBlock) {
  uint32_t size = 0;
  // 4000 bytes at 100 a line is 40 lines, which is 2 full blocks of 16 lines plus one more: 3 *
  // 1600 = 4800 bytes, above the transfer size of 1000.
  ASSERT_TRUE(JpegDecodeBufferSize(100 * 40, 100, 1000, &size));
  EXPECT_EQ(size, 100u * 16 * 3);
  ASSERT_TRUE(JpegDecodeBufferSize(100 * 40, 100, 0x40000, &size));
  EXPECT_EQ(size, 0x40000u) << "one block of the transfer size";
  ASSERT_TRUE(JpegDecodeBufferSize(int64_t(1) << 40, 30000, 0, &size));
  // The page is capped at 0x2400000 bytes: 37748736 / 30000 / 16 gives 78 blocks, and one more
  // makes 79 * 480000 = 37920000. The extra block lets the result pass the cap slightly.
  EXPECT_EQ(size, 30000u * 16 * (0x2400000 / 30000 / 16 + 1)) << "at most 0x2400000 bytes of the page";
  // A line of zero bytes is refused rather than divided by.
  EXPECT_FALSE(JpegDecodeBufferSize(100, 0, 10, &size));
}

}  // namespace
