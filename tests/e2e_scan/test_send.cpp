// The host image send path end to end on both front ends: an image of the
// application's own goes to the simulated scanner, which hands it back
// processed (inverted) as the read-back page.
#include <gtest/gtest.h>

#include "FrontEnds.h"
#include "TestCodes.h"

namespace {

using namespace e2e;
using namespace kzt;

// Zeroing the whole union first means the fields not set here reach the driver as 0.
SENDIMAGEINFORMATION_UNION SendInfo(uint32_t mode, uint32_t width, uint32_t height, uint8_t bits) {
  SENDIMAGEINFORMATION_UNION i;
  memset(&i, 0, sizeof(i));
  i.Version = 200;
  i.Size = sizeof(i);
  i.ImageMode = mode;
  i.ImageWidth = width;
  i.ImageHeight = height;
  i.BitsPerPixel = bits;
  return i;
}

class HostImage : public ScanBoth {};

// Describe, start, data and stop run in that order before the read-back, which returns the
// processed page through the same callback recorder a scan uses.
TEST_P(HostImage, SentInPiecesReadBackProcessed) {
  sim::UsbScanner &s = Add(ScanProfile(0, 50));
  uint32_t h = Open();
  ScanRequest req;
  req.method = 0;
  req.pixels = 320;
  req.lines = 50;
  ASSERT_EQ(SetParameter(h, req), 0);
  const uint32_t bpl = BytesPerLine(req);
  std::vector<uint8_t> image(size_t(bpl) * req.lines);
  // Neighbouring bytes differ by 7, or by 8 across a line start, modulo 256, so a lost or swapped
  // piece shows up in the comparisons below.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + i / bpl);

  SENDIMAGEINFORMATION_UNION info = SendInfo(4, req.pixels, req.lines, 24);
  ASSERT_EQ(api.SendImageInfo(0, &h, &info), 0);
  ASSERT_EQ(api.StartSend(0, &h), 0);
  // Pieces need not be whole lines: at 24 bits a 320-pixel line is 960 bytes, so the first piece
  // ends 40 bytes into the second line. The empty piece must succeed and add nothing.
  ASSERT_EQ(api.SendImageData(0, &h, image.data(), 1000), 0);
  ASSERT_EQ(api.SendImageData(0, &h, image.data() + 1000, 0), 0);
  ASSERT_EQ(api.SendImageData(0, &h, image.data() + 1000, uint32_t(image.size() - 1000)), 0);
  ASSERT_EQ(api.StopSend(0, &h), 0);

  Recorder rec;
  ASSERT_EQ(api.StartRead(rec.Context(), &h, Recorder::Callback, 0), 0);
  EXPECT_TRUE(rec.WaitPageOrError());
  EXPECT_EQ(api.StopRead(0, &h), 0);
  Page page = rec.Take();
  EXPECT_TRUE(page.ended);
  EXPECT_EQ(page.bytes, sim::ProcessHostImage(image));
  api.StopJob(0, &h);

  // Records are keyed by data type: 0x9A holds the image description, 0 the image bytes.
  const auto sent = s.SentRecords();
  ASSERT_EQ(sent.count(0x9A), 1u);
  const std::vector<uint8_t> &block = sent.at(0x9A);
  ASSERT_EQ(block.size(), 36u);
  EXPECT_EQ(block[2], 100);
  EXPECT_EQ(block[3], 36);
  // The description's 32-bit fields are big-endian, whatever the host's byte order.
  auto be32 = [&](size_t at) {
    return uint32_t(block[at]) << 24 | uint32_t(block[at + 1]) << 16 | uint32_t(block[at + 2]) << 8 | block[at + 3];
  };
  // Mode 4 at 24 bits goes out as the kind code 128, not as the raw mode.
  EXPECT_EQ(be32(4), 128u) << "24-bit colour";
  EXPECT_EQ(be32(8), req.pixels);
  EXPECT_EQ(be32(12), req.lines);
  EXPECT_EQ(be32(16), uint32_t(image.size()));
  ASSERT_EQ(sent.count(0), 1u);
  EXPECT_EQ(sent.at(0), image) << "the bytes in the order they were given";
}
E2E_BOTH(HostImage);

struct SendInfoCase {
  const char *name;
  uint16_t version;
  uint32_t mode;
  // Expected result of SendImageInfo on the opened device only; the unknown handle gives
  // kNoScanner in each row.
  int want;
};

class HostImageInfo : public ScanTable<SendInfoCase> {};

TEST_P(HostImageInfo, RefusedDescriptionsAndMissingDevice) {
  const SendInfoCase c = row();
  Add(ScanProfile(0, 50));
  uint32_t h = Open();
  SENDIMAGEINFORMATION_UNION info = SendInfo(c.mode, 320, 50, 24);
  info.Version = c.version;
  EXPECT_EQ(api.SendImageInfo(0, &h, &info), c.want);
  // Only one device is open, so this handle belongs to none. In the refused rows info is still bad
  // here, so the handle check has to win over kBadParameter.
  uint32_t none = h + 100;
  EXPECT_EQ(api.SendImageInfo(0, &none, &info), kNoScanner);
  EXPECT_EQ(api.StartSend(0, &none), kNoScanner);
  uint8_t byte = 0;
  EXPECT_EQ(api.SendImageData(0, &none, &byte, 1), kNoScanner);
  EXPECT_EQ(api.StopSend(0, &none), kNoScanner);
  EXPECT_EQ(api.StartRead(0, &none, Recorder::Callback, 0), kNoScanner);
  EXPECT_EQ(api.StopRead(0, &none), kNoScanner);
}

// Each refused row changes one field of the first row, so the refusal can only come from that
// field.
const SendInfoCase kSendInfoRows[] = {
    {"colour_accepted", 200, 4, 0},
    {"mode_5_accepted", 200, 5, 0},
    {"mode_6_refused", 200, 6, kBadParameter},
    {"version_100_refused", 100, 4, kBadParameter},
};
E2E_TABLE(HostImageInfo, SendInfoCase, kSendInfoRows, NameField<SendInfoCase>);

}  // namespace
