// EXIF APP1 block of the own codec: exact bytes (values of four bytes or
// less stand inline in their entry), insertion into a stream, reading back.
#include <gtest/gtest.h>

#include "own_codec_util.h"

using namespace owntest;
using namespace pictova;

namespace {

JPGExifText texts(const std::string &software, const std::string &artist) {
  JPGExifText t;
  memset(&t, 0, sizeof(t));
  memcpy(t.Software, software.data(), std::min<size_t>(software.size(), 256));
  memcpy(t.Artist, artist.data(), std::min<size_t>(artist.size(), 256));
  return t;
}

Bytes block(const JPGExifText &t) {
  uint8_t buf[kJPGExifMaxBlock];
  const size_t n = jpgWriteEXIFAPP1(&t, buf, sizeof(buf));
  return Bytes(buf, buf + n);
}

Bytes insert(const JPGExifText *t, const Bytes &src, size_t room, int32_t *rc) {
  Bytes dst(room);
  uint64_t size = 0;
  *rc = PVJPGWriteEXIFImageInfo(t, src.data(), src.size(), dst.data(), dst.size(), &size);
  dst.resize(*rc == JPGMsg_Ok ? size : 0);
  return dst;
}

const uint8_t kHead[] = {'E', 'x', 'i', 'f', 0, 0, 0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08};

}  // namespace

TEST(OwnExifBlock, GoldenBytes) {
  // A 3-character Software text, no Artist: length 22 + 16 = 38, one entry
  // with count 4; the value stands inline, and the value area keeps its place.
  Bytes expect = {0xFF, 0xE1, 0x00, 0x26};
  expect.insert(expect.end(), kHead, kHead + sizeof(kHead));
  const uint8_t rest[] = {0x00, 0x01, 0x01, 0x31, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 'a', 'b', 'c', 0x00,
                          0x00, 0x00, 0x00, 0x00, 'a',  'b',  'c',  0x00};
  expect.insert(expect.end(), rest, rest + sizeof(rest));
  EXPECT_EQ(block(texts("abc", "")), expect);
  // Both texts empty: length 22, no entry.
  Bytes empty = {0xFF, 0xE1, 0x00, 0x16};
  empty.insert(empty.end(), kHead, kHead + sizeof(kHead));
  empty.insert(empty.end(), {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(block(texts("", "")), empty);
  // Longer texts stand at offsets: Software "hello world" at 14 + 24 = 38,
  // Artist "me" inline.
  const Bytes two = block(texts("hello world", "me"));
  ASSERT_EQ(two.size(), 4u + 20 + 24 + 12 + 3);
  EXPECT_EQ(two[3], 22 + 12 + 12 + 12 + 3);
  const uint8_t e1[] = {0x01, 0x31, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x26};
  const uint8_t e2[] = {0x01, 0x3B, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 'm', 'e', 0x00, 0x00};
  EXPECT_EQ(Bytes(two.begin() + 20, two.begin() + 32), Bytes(e1, e1 + 12));
  EXPECT_EQ(Bytes(two.begin() + 32, two.begin() + 44), Bytes(e2, e2 + 12));
  EXPECT_EQ(std::string(two.begin() + 48, two.begin() + 59), "hello world");
  // A 300-character text is cut to 256 (count 257).
  JPGExifText longText;
  memset(longText.Software, 'x', 256);
  memset(longText.Artist, 0, 256);
  const Bytes cut = block(longText);
  EXPECT_EQ(cut.size(), 4u + 20 + 12 + 257);
  EXPECT_EQ(cut[26], 0x01);  // count 0x00000101
  EXPECT_EQ(cut[27], 0x01);
  // No room: nothing written.
  uint8_t small[30];
  EXPECT_EQ(jpgWriteEXIFAPP1(&longText, small, sizeof(small)), 0u);
}

TEST(OwnExifInsert, PlacementReplacementAndReadBack) {
  const Bytes jpg = ownEncode(makeImage(32, 24, 24, 4), 32, 24, 24, 1, 0x30, 70);
  const JPGExifText t = texts("Scan Tool 2.0", "ab");
  int32_t rc;
  // After APP0.
  const Bytes with = insert(&t, jpg, jpg.size() + kJPGExifMaxBlock, &rc);
  ASSERT_EQ(rc, JPGMsg_Ok);
  EXPECT_EQ(with[20], 0xFF);
  EXPECT_EQ(with[21], 0xE1);
  const Bytes b = block(t);
  EXPECT_EQ(Bytes(with.begin() + 20, with.begin() + 20 + b.size()), b);
  EXPECT_EQ(with.size(), jpg.size() + b.size());
  TurboDecoded d = turboDecode(with);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.warnings, 0);
  JPGExifText back = texts("old", "old");
  ASSERT_EQ(PVJPGReadEXIFImageInfo(&back, with.data(), with.size()), JPGMsg_Ok);
  EXPECT_STREQ(back.Software, "Scan Tool 2.0");
  EXPECT_STREQ(back.Artist, "ab");
  // Inserting again replaces the old block; in place works too.
  const JPGExifText t2 = texts("x", "");
  Bytes inPlace = with;
  inPlace.resize(with.size() + kJPGExifMaxBlock);
  uint64_t size = 0;
  ASSERT_EQ(PVJPGWriteEXIFImageInfo(&t2, inPlace.data(), with.size(), inPlace.data(), inPlace.size(), &size),
            JPGMsg_Ok);
  inPlace.resize(size);
  EXPECT_EQ(size, jpg.size() + block(t2).size());
  ASSERT_EQ(PVJPGReadEXIFImageInfo(&back, inPlace.data(), inPlace.size()), JPGMsg_Ok);
  EXPECT_STREQ(back.Software, "x");
  // Without APP0 or APP14 the block goes right after SOI; a non-EXIF APP1
  // (XMP) is kept.
  Bytes bare(jpg.begin(), jpg.begin() + 2);
  const uint8_t xmp[] = {0xFF, 0xE1, 0x00, 0x0A, 'h', 't', 't', 'p', ':', '/', '/', 0};
  bare.insert(bare.end(), xmp, xmp + sizeof(xmp));
  bare.insert(bare.end(), jpg.begin() + 20, jpg.end());
  const Bytes put = insert(&t, bare, bare.size() + kJPGExifMaxBlock, &rc);
  ASSERT_EQ(rc, JPGMsg_Ok);
  EXPECT_EQ(Bytes(put.begin() + 2, put.begin() + 2 + b.size()), b);
  EXPECT_EQ(put.size(), bare.size() + b.size());
  EXPECT_NE(findMarker(put, 0xE1, 2 + b.size()), std::string::npos);
  // Without an info record the stream is copied unchanged.
  EXPECT_EQ(insert(nullptr, jpg, jpg.size(), &rc), jpg);
  // The destination's room is checked; no SOI is damaged data.
  insert(&t, jpg, jpg.size() + b.size() - 1, &rc);
  EXPECT_EQ(rc, JPGMsg_BadArg);
  insert(&t, Bytes(100, 0x11), 1000, &rc);
  EXPECT_EQ(rc, JPGMsg_DamagedData);
  uint64_t s = 0;
  EXPECT_EQ(PVJPGWriteEXIFImageInfo(&t, nullptr, 10, inPlace.data(), 10, &s), JPGMsg_BadArg);
}

TEST(OwnExifRead, OrdersBoundsAndAbsence) {
  const Bytes jpg = ownEncode(makeImage(16, 16, 8, 4), 16, 16, 8, 0, 0, 70);
  JPGExifText rec = texts("keep", "keep");
  // No EXIF block: record unchanged, success.
  ASSERT_EQ(PVJPGReadEXIFImageInfo(&rec, jpg.data(), jpg.size()), JPGMsg_Ok);
  EXPECT_STREQ(rec.Software, "keep");
  // A little-endian block whose IFD0 does not follow the header directly.
  const uint8_t ii[] = {0xFF, 0xE1, 0x00, 0x2C, 'E', 'x', 'i', 'f', 0,   0,   'I', 'I', 0x2A, 0, 12, 0,
                        0,    0,    0xEE, 0xEE, 0xEE, 0xEE, 1,   0,   0x3B, 0x01, 2,   0,   6,    0, 0, 0,
                        30,   0,    0,    0,    0,    0,    0,   0,   'A',  'r',  't', 's', 't',  0};
  Bytes le(jpg.begin(), jpg.begin() + 20);
  le.insert(le.end(), ii, ii + sizeof(ii));
  le.insert(le.end(), jpg.begin() + 20, jpg.end());
  ASSERT_EQ(PVJPGReadEXIFImageInfo(&rec, le.data(), le.size()), JPGMsg_Ok);
  EXPECT_STREQ(rec.Artist, "Artst");
  EXPECT_STREQ(rec.Software, "keep");
  // Entries past the end of the stream, and a value past it, are damaged.
  Bytes bad = le;
  bad[20 + 22] = 200;  // entry count
  EXPECT_EQ(PVJPGReadEXIFImageInfo(&rec, bad.data(), bad.size()), JPGMsg_DamagedData);
  // A block that runs past the end of the stream is not read.
  Bytes truncated(le.begin(), le.begin() + 20 + 40);
  EXPECT_EQ(PVJPGReadEXIFImageInfo(&rec, truncated.data(), truncated.size()), JPGMsg_Ok);
  Bytes far = le;
  far[20 + 32] = 0xF0;  // value offset low byte
  far[20 + 35] = 0x7F;  // value offset high byte
  EXPECT_EQ(PVJPGReadEXIFImageInfo(&rec, far.data(), far.size()), JPGMsg_DamagedData);
  // A value longer than the field is cut to 256 bytes.
  JPGExifText big;
  memset(big.Software, 'y', 256);
  memset(big.Artist, 0, 256);
  int32_t rc;
  const Bytes with = insert(&big, jpg, jpg.size() + kJPGExifMaxBlock, &rc);
  ASSERT_EQ(rc, JPGMsg_Ok);
  ASSERT_EQ(PVJPGReadEXIFImageInfo(&rec, with.data(), with.size()), JPGMsg_Ok);
  EXPECT_EQ(std::string(rec.Software, 256), std::string(256, 'y'));
  EXPECT_EQ(PVJPGReadEXIFImageInfo(nullptr, with.data(), with.size()), JPGMsg_BadArg);
  EXPECT_EQ(PVJPGReadEXIFImageInfo(&rec, Bytes(50, 0).data(), 50), JPGMsg_DamagedData);
}
