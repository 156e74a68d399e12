// The classic command layer against a stand-in transport: the status table,
// sense processing, the command blocks and their marks, the image read's
// merge of both sides, and the two-step inquiry.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>

#include "KzDrvStatus.h"
#include "StandInIo.h"

namespace {

using namespace classic;
using classictest::Answer;
using classictest::Sense;
using classictest::StandInIo;

// The two ways to a short code are checked side by side because they disagree for paper jams: 3301
// to 3399 give 103 through GetStatus but 123 through GetShortStatusFromLong. 3300 lies outside
// that range and gives 123 on both.
TEST(ClassicStatusTable, ShortCodesAndTexts) {
  struct Row {
    uint32_t code;
    uint32_t viaGetStatus;
    uint32_t viaShortFromLong;
    const char *text;
  } rows[] = {
      {0, 0, 0, "OK"},
      {1, 123, 123, "Unknown"},
      {2005, 151, 151, "Parameter Check Error"},
      {2019, 129, 129, "not find scanner"},
      {2999, 123, 123, "unknow error"},
      {3004, 5, 5, "RAM error"},
      {3101, 187, 187, "Multiple feed"},
      {3301, 103, 123, "Paper Jam"},
      {3350, 103, 123, "Paper Jam"},
      {3399, 103, 123, "Paper Jam"},
      {3300, 123, 123, "Unknown"},
      {64001, 153, 153, "Start of page"},
      {2040, 123, 123, "Unknown"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.code);
    KZObj o;
    o.SetStatus(r.code);
    EXPECT_EQ(o.GetStatus(), r.viaGetStatus);
    EXPECT_EQ(KZObj::GetShortStatusFromLong(r.code), r.viaShortFromLong);
    EXPECT_STREQ(o.GetDescription(), r.text);
  }
  // The row at index ErrorTableRows is an end mark behind the counted rows, so the array holds one
  // row more than that constant says.
  EXPECT_EQ(KZObj::ErrorTable[KZObj::ErrorTableRows].dwShort, 0xFFFFu);
}

// byte3 becomes the top byte of the size word in the sense data. It matters for the pair
// 0x80/0x01, where it takes part in the code.
struct SenseRow {
  const char *name;
  uint8_t response, key, asc, ascq, byte3;
  uint32_t code;
};

// A listed asc/ascq pair decides before the key does: key 2 alone gives 2009, but with 0x80/0x04
// it gives 2022. For 0x80/0x01 a non-zero byte 3 is added to 3300, so 5 gives 3305, while 0 gives
// 2013. An unlisted pair such as 0x3D/0x00 gives 2999, and response 0x71 gives 0x71 itself.
TEST(ClassicSense, LongCodeAndResult) {
  const SenseRow rows[] = {
      {"response 0x70 key 0", 0x70, 0, 0, 0, 0, 2999},
      {"response 0x7F key 1", 0x7F, 1, 0, 0, 0, 0},
      {"response 0xF0 (valid bit) key 1", 0xF0, 1, 0, 0, 0, 0},
      {"response 0x71", 0x71, 1, 0x80, 0x04, 0, 0x71},
      {"response 0x00", 0x00, 2, 0, 0, 0, 0},
      {"key 1", 0x70, 1, 0, 0, 0, 0},
      {"key 2", 0x70, 2, 0, 0, 0, 2009},
      {"key 3", 0x70, 3, 0, 0, 0, 2004},
      {"key 4", 0x70, 4, 0, 0, 0, 2004},
      {"key 5", 0x70, 5, 0, 0, 0, 2005},
      {"key 6", 0x70, 6, 0, 0, 0, 2004},
      {"key 7", 0x70, 7, 0, 0, 0, 0},
      {"key 9", 0x70, 9, 0, 0, 0, 2004},
      {"key 0x0B", 0x70, 0x0B, 0, 0, 0, 2010},
      {"key 0x0F", 0x70, 0x0F, 0, 0, 0, 0},
      {"key 2 with 0x80/0x04: the pair wins", 0x70, 2, 0x80, 0x04, 0, 2022},
      {"0x15/0x02", 0x70, 4, 0x15, 0x02, 0, 3001},
      {"0x15/0x03", 0x70, 4, 0x15, 0x03, 0, 3002},
      {"0x15/0x04", 0x70, 4, 0x15, 0x04, 0, 2008},
      {"0x15/0x05", 0x70, 4, 0x15, 0x05, 0, 2036},
      {"0x1A/0x00", 0x70, 5, 0x1A, 0x00, 0, 2005},
      {"0x20/0x00", 0x70, 5, 0x20, 0x00, 0, 2005},
      {"0x26/0x00", 0x70, 5, 0x26, 0x00, 0, 2005},
      {"0x26/0x01", 0x70, 5, 0x26, 0x01, 0, 2005},
      {"0x26/0x02", 0x70, 5, 0x26, 0x02, 0, 2005},
      {"0x2C/0x02", 0x70, 5, 0x2C, 0x02, 0, 2005},
      {"0x44/0x01", 0x70, 4, 0x44, 0x01, 0, 3003},
      {"0x44/0x02", 0x70, 4, 0x44, 0x02, 0, 3004},
      {"0x44/0x03", 0x70, 4, 0x44, 0x03, 0, 2024},
      {"0x60/0x00", 0x70, 4, 0x60, 0x00, 0, 2007},
      {"0x60/0x01", 0x70, 4, 0x60, 0x01, 0, 3005},
      {"0x60/0x02", 0x70, 4, 0x60, 0x02, 0, 3006},
      {"0x60/0x03", 0x70, 4, 0x60, 0x03, 0, 3010},
      {"0x62/0x00", 0x70, 4, 0x62, 0x00, 0, 2021},
      {"0x80/0x01 byte 3 = 0", 0x70, 3, 0x80, 0x01, 0, 2013},
      {"0x80/0x01 byte 3 = 5", 0x70, 3, 0x80, 0x01, 5, 3305},
      {"0x80/0x02", 0x70, 2, 0x80, 0x02, 0, 2014},
      {"0x80/0x03", 0x70, 2, 0x80, 0x03, 0, 2015},
      {"0x80/0x04", 0x70, 0, 0x80, 0x04, 0, 2022},
      {"0x80/0x05", 0x70, 0, 0x80, 0x05, 0, 3101},
      {"0x80/0x07", 0x70, 0, 0x80, 0x07, 0, 196},
      {"0x80/0x09", 0x70, 0, 0x80, 0x09, 0, 2013},
      {"0x80/0x0A", 0x70, 0, 0x80, 0x0A, 0, 64001},
      {"0x80/0x0B", 0x70, 0, 0x80, 0x0B, 0, 64002},
      {"0x80/0x0C", 0x70, 0, 0x80, 0x0C, 0, 64003},
      {"0x80/0x0D", 0x70, 0, 0x80, 0x0D, 0, 3201},
      {"0x80/0x0E", 0x70, 0, 0x80, 0x0E, 0, 3202},
      {"0x80/0x0F", 0x70, 0, 0x80, 0x0F, 0, 3203},
      {"0x80/0x10", 0x70, 0, 0x80, 0x10, 0, 3204},
      {"0x80/0x11", 0x70, 0, 0x80, 0x11, 0, 3205},
      {"0x80/0x12", 0x70, 0, 0x80, 0x12, 0, 3206},
      {"0x80/0x13", 0x70, 0, 0x80, 0x13, 0, 3207},
      {"0x80/0x15", 0x70, 0, 0x80, 0x15, 0, 2027},
      {"0x80/0x16", 0x70, 0, 0x80, 0x16, 0, 3500},
      {"0x80/0x17", 0x70, 0, 0x80, 0x17, 0, 3501},
      {"0x80/0x18", 0x70, 0, 0x80, 0x18, 0, 3502},
      {"0x80/0x19", 0x70, 0, 0x80, 0x19, 0, 3503},
      {"0x80/0x1A", 0x70, 0, 0x80, 0x1A, 0, 3504},
      {"0x80/0x1C", 0x70, 0, 0x80, 0x1C, 0, 2033},
      {"0x80/0x1D", 0x70, 0, 0x80, 0x1D, 0, 3211},
      {"0x80/0x1F", 0x70, 0, 0x80, 0x1F, 0, 3212},
      {"0x80/0x23", 0x70, 0, 0x80, 0x23, 0, 2040},
      {"0x90/0x00", 0x70, 2, 0x90, 0x00, 0, 2001},
      {"0xA0/0x01", 0x70, 2, 0xA0, 0x01, 0, 2001},
      {"0x90/0x01", 0x70, 2, 0x90, 0x01, 0, 3012},
      {"0x3D/0x00", 0x70, 1, 0x3D, 0x00, 0, 2999},
      {"0x47/0x00", 0x70, 1, 0x47, 0x00, 0, 2999},
  };
  for (const SenseRow &r : rows) {
    SCOPED_TRACE(r.name);
    StandInIo io;
    // For byte3 = 5 the word is 0x05000123, so the size checked below contains that byte too.
    std::vector<uint8_t> s = Sense(r.key, r.asc, r.ascq, 0x00000123u | uint32_t(r.byte3) << 24, r.response);
    // Image words of the page: width, height, byte count.
    s[22] = 0x01, s[23] = 0x02, s[24] = 0x03;
    // The words are stored high byte first: bytes 22 to 24 read as 0x010203, bytes 25 to 27 as
    // 0x1000 and bytes 28 to 31 as 0x10002. They end at byte 31, so a 32-byte request just covers
    // them.
    s[25] = 0x00, s[26] = 0x10, s[27] = 0x00;
    s[28] = 0x00, s[29] = 0x01, s[30] = 0x00, s[31] = 0x02;
    // A JPEG window and a started scan make the request 32 bytes.
    io.Window(79, 2, 0);
    // This answer is for the SCAN command. It has to be queued first, or SCAN would take the one
    // meant for the read.
    io.script.push_back(Answer());
    ASSERT_TRUE(io.StartScan(true, false));
    // Status 2 is a check condition, which makes the layer fetch the sense data given as the third
    // member.
    io.script.push_back(Answer{std::vector<uint8_t>(), 2, s});
    uint8_t b[4];
    const bool ok = io.Read(b, sizeof b, 0x99, 0);
    EXPECT_EQ(io.GetLongStatus(), r.code);
    EXPECT_EQ(ok, r.code == 0);
    // Sense data that maps to 0 counts as success, and then the page values must read 0 although
    // the sense bytes held others.
    if (r.code == 0) {
      EXPECT_EQ(io.EndOfPageSize(), 0u);
      EXPECT_EQ(io.ImageWidth(), 0u);
      EXPECT_EQ(io.ImageHeight(), 0u);
      EXPECT_EQ(io.ImageByteCount(), 0u);
    } else {
      EXPECT_EQ(io.EndOfPageSize(), 0x123u | uint32_t(r.byte3) << 24);
      EXPECT_EQ(io.ImageWidth(), 0x010203u);
      EXPECT_EQ(io.ImageHeight(), 0x1000u);
      EXPECT_EQ(io.ImageByteCount(), 0x10002u);
    }
  }
}

TEST(ClassicSense, BytesBeyondTheRequestAreNotKeptFromAnEarlierOne) {
  StandInIo io;
  // First a 32-byte sense with image words.
  io.Window(79, 3, 0);
  // The scan must be started, since the image words are requested only once a scan with such a
  // window is running.
  io.script.push_back(Answer());
  io.StartScan(false, false);
  std::vector<uint8_t> s = Sense(0, 0x80, 0x04, 100);
  s[24] = 7;
  io.script.push_back(Answer{std::vector<uint8_t>(), 2, s});
  uint8_t b[4];
  io.Read(b, sizeof b, 0, 0);
  EXPECT_EQ(io.ImageWidth(), 7u);
  // Then a 22-byte one: the image words are not the old ones.
  io.script.push_back(Answer());
  // The release ends the scan, so the next sense request is back to 22 bytes.
  io.ReleaseUnit(0);
  io.script.push_back(Answer{std::vector<uint8_t>(), 2, Sense(0, 0x80, 0x04, 50)});
  io.Read(b, sizeof b, 0, 0);
  // 22 bytes end just before byte 22, where the width starts. The size of 50 still arrives, but
  // the width must be 0 and not the 7 from the earlier request.
  EXPECT_EQ(io.sent.back().in, 22u);
  EXPECT_EQ(io.EndOfPageSize(), 50u);
  EXPECT_EQ(io.ImageWidth(), 0u);
}

// Comparing text instead of byte vectors makes a failure readable. The buffer of 4 holds exactly
// two digits, a space and the terminating zero.
std::string Hex(const std::vector<uint8_t> &b) {
  std::string s;
  char t[4];
  for (uint8_t x : b) snprintf(t, sizeof t, "%02X ", x), s += t;
  return s;
}

// Only the first block left in sent is compared, so a call that sends two commands erases the
// other one itself. Values that share a byte with others are packed: OBJECT POSITION keeps the low
// three bits, so 0x0D becomes 5.
TEST(ClassicCommandBlocks, EachOperationWithItsVariableBytes) {
  struct Row {
    const char *name;
    std::function<void(StandInIo &)> call;
    std::vector<uint8_t> block;
  } rows[] = {
      {"TEST UNIT READY 1", [](StandInIo &io) { io.TestUnit(1); }, {0x00, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"MEDIA CHECK", [](StandInIo &io) { uint8_t b; io.MediaCheck(0, 1, &b); }, {0x08, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
      {"INQUIRY unit 3 first step",
       [](StandInIo &io) {
         uint8_t b[166];
         // Byte 4 of the answer is the additional length. 161 + 5 bytes of header give the 166
         // that the second step asks for.
         io.script.push_back(Answer{{0, 0, 0, 0, 161}, 0, {}});
         // The unit number sits in the top three bits of byte 1: 3 << 5 = 0x60.
         io.Inquiry(b, 166, 3);
         io.sent.erase(io.sent.begin() + 1, io.sent.end());
       },
       {0x12, 0x60, 0, 0, 5, 0, 0, 0, 0, 0}},
      {"INQUIRY allocation 166",
       [](StandInIo &io) {
         uint8_t b[166];
         io.script.push_back(Answer{{0, 0, 0, 0, 161}, 0, {}});
         io.Inquiry(b, 166);
         // Dropping the first step leaves the second, whose allocation length is 166 instead of 5.
         io.sent.erase(io.sent.begin());
       },
       {0x12, 0, 0, 0, 166, 0, 0, 0, 0, 0}},
      {"RESERVE UNIT", [](StandInIo &io) { io.ReserveUnit(); }, {0x16, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"RELEASE UNIT 0", [](StandInIo &io) { io.ReleaseUnit(0); }, {0x17, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"RELEASE UNIT 1", [](StandInIo &io) { io.ReleaseUnit(1); }, {0x17, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"RELEASE UNIT 3", [](StandInIo &io) { io.ReleaseUnit(3); }, {0x17, 0, 0, 0, 0, 3, 0, 0, 0, 0}},
      {"SCAN first", [](StandInIo &io) { io.StartScan(true, false); }, {0x1B, 0, 0, 0, 0, 0x80, 0, 0, 0, 0}},
      {"SCAN second", [](StandInIo &io) { io.StartScan(false, true); }, {0x1B, 0, 0, 0, 0, 0x40, 0, 0, 0, 0}},
      {"SCAN both", [](StandInIo &io) { io.StartScan(true, true); }, {0x1B, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0}},
      {"SET WINDOW 79",
       [](StandInIo &io) {
         uint8_t w[79] = {};
         io.SetWindow(w, sizeof w);
       },
       {0x24, 0, 0, 0, 0, 0, 0, 0, 79, 0}},
      {"READ 24-bit length",
       [](StandInIo &io) {
         // 0x12345 needs more than 16 bits, so all three length bytes, 01 23 45, are put to use.
         std::vector<uint8_t> b(0x12345);
         io.Read(b.data(), uint32_t(b.size()), 0x9A, 0x44, 2);
       },
       {0x28, 0, 0x9A, 2, 0, 0x44, 0x01, 0x23, 0x45, 0}},
      {"READ four arguments: qualifier 0x0A0D",
       [](StandInIo &io) {
         uint8_t b[128];
         // Without a qualifier argument 0x0A0D is sent, high byte first in bytes 4 and 5. The SEND
         // row below passes the opposite order, 0x0D0A.
         io.Read(b, sizeof b, 0x69, 0);
       },
       {0x28, 0, 0x69, 0, 0x0A, 0x0D, 0, 0, 128, 0}},
      {"SEND with qualifier",
       [](StandInIo &io) {
         uint8_t b[128] = {};
         io.Send(b, sizeof b, 0x8B, 0x0D0A);
       },
       {0x2A, 0, 0x8B, 0, 0x0D, 0x0A, 0, 0, 128, 0}},
      {"OBJECT POSITION code & 7", [](StandInIo &io) { io.ObjectPosition(0x0D); }, {0x31, 5, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    StandInIo io;
    // The call's own result is ignored here, as the test is about the bytes that went out.
    r.call(io);
    // This must stop the test, because front() on an empty list is undefined behaviour.
    ASSERT_FALSE(io.sent.empty());
    EXPECT_EQ(Hex(io.sent.front().block), Hex(r.block));
  }
}

// A mark is taken only from a byte that the window really contains: byte 40 needs a length of at
// least 41, byte 65 at least 66. Values 2 and 3 in byte 40 mean duplex, 0 and 1 do not. For
// multi-feed just bit 0x40 counts, which is why 0xBF, every bit except that one, gives false.
TEST(ClassicCommandBlocks, WindowMarks) {
  struct Row {
    uint32_t length;
    uint8_t byte40, byte65;
    bool duplex, multiFeed;
  } rows[] = {
      {40, 2, 0x40, false, false}, {41, 2, 0x40, true, false}, {41, 3, 0, true, false},
      {41, 1, 0, false, false},    {65, 2, 0x40, true, false}, {66, 0, 0x40, false, true},
      {66, 0, 0xBF, false, false}, {79, 3, 0x40, true, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "length " << r.length << " byte 40 " << int(r.byte40));
    StandInIo io;
    io.Window(r.length, r.byte40, r.byte65);
    EXPECT_EQ(io.DuplexWindowMark(), r.duplex);
    EXPECT_EQ(io.MultiFeedRequestMark(), r.multiFeed);
    // Sending a window sets this mark whatever its length or contents. The deferral of a
    // multi-feed depends on it.
    EXPECT_TRUE(io.BeforeFirstImageReadMark());
    EXPECT_EQ(io.sent.back().out.size(), r.length);
  }
}

TEST(ClassicCommandBlocks, RequestSenseIs22BeforeAnd32AfterAScanWithAJpegWindow) {
  StandInIo io;
  io.Window(79, 2, 0);
  uint8_t b[4];
  io.script.push_back(Answer{std::vector<uint8_t>(), 2, Sense(0, 0x80, 0x04)});
  io.Read(b, 4, 0x99, 0);
  // After a failed read the last command sent is the sense request, and its byte 4 is the
  // allocation length.
  EXPECT_EQ(io.sent.back().block[4], 22);
  io.script.push_back(Answer());
  ASSERT_TRUE(io.StartScan(true, false));
  io.script.push_back(Answer{std::vector<uint8_t>(), 2, Sense(0, 0x80, 0x04)});
  io.Read(b, 4, 0, 0);
  EXPECT_EQ(io.sent.back().block[4], 32);
  // A failed SCAN or a release clears the scan mark.
  io.script.push_back(Answer());
  io.ReleaseUnit(0);
  io.script.push_back(Answer{std::vector<uint8_t>(), 2, Sense(0, 0x80, 0x04)});
  io.Read(b, 4, 0, 0);
  EXPECT_EQ(io.sent.back().block[4], 22);
}

// The second length is the additional length plus 5, limited to the buffer. 251 + 5 = 256 would
// wrap to 0 in one byte, yet a buffer of 166 must still give 166, so the limit has to be applied
// before the value is narrowed. With 0 additional bytes the second step still asks for the 5
// header bytes.
TEST(ClassicInquiry, SecondLengthWithoutWrapAndLimitedToTheBuffer) {
  struct Row {
    uint8_t additional;
    uint32_t buffer;
    uint32_t second;
  } rows[] = {{161, 166, 166}, {161, 165, 165}, {100, 166, 105}, {250, 255, 255}, {251, 166, 166}, {255, 255, 255},
              {0, 166, 5}};
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "additional " << int(r.additional) << " buffer " << r.buffer);
    StandInIo io;
    // The fill value 0xEE shows any write past the expected length. The vector is 255 bytes long
    // even when the buffer size passed to Inquiry is smaller, so such a write can be seen.
    std::vector<uint8_t> b(255, 0xEE);
    io.script.push_back(Answer{{0x06, 0, 0, 0, r.additional}, 0, {}});
    io.script.push_back(Answer{std::vector<uint8_t>(r.second, 0x11), 0, {}});
    ASSERT_TRUE(io.Inquiry(b.data(), r.buffer));
    ASSERT_EQ(io.sent.size(), 2u);
    EXPECT_EQ(io.sent[1].in, r.second);
    EXPECT_EQ(io.sent[1].block[4], uint8_t(r.second));
    EXPECT_EQ(b[r.second - 1], 0x11);
    // With a length of 255 there is no byte behind the data to look at.
    if (r.second < 255) {
      EXPECT_EQ(b[r.second], 0xEE);
    }
  }
  // The allocation length is a single byte, so 256 cannot be expressed, and 0 leaves no room for
  // an answer. Both must be refused before any command is sent, which is why the 4-byte array is
  // enough.
  for (uint32_t bad : {0u, 256u}) {
    StandInIo io;
    uint8_t b[4];
    EXPECT_FALSE(io.Inquiry(b, bad));
    EXPECT_EQ(io.GetLongStatus(), 2005u);
    EXPECT_TRUE(io.sent.empty());
  }
  StandInIo io;
  uint8_t b[8];
  // The unit has only three bits in the block, so 7 is the highest and 8 must be refused.
  EXPECT_FALSE(io.Inquiry(b, 8, 8));
  EXPECT_EQ(io.GetLongStatus(), 2005u);
}

// One side's read: clean, or a check condition with a pair and an EOP size.
struct Side {
  // The high byte is the asc and the low byte the ascq, so 0x8004 stands for the pair 0x80/0x04.
  uint16_t pair;  // 0: clean
  uint32_t eop;
};

// The front is read first, and its result decides whether the rear is read at all. A multi-feed
// that was not asked for, or another failure, stops after the front with size 0. A page end, a
// boundary code or a multi-feed that was asked for still lets the rear be read, so that both sides
// stay in step. Start of page on both sides is reported as 2022, not as the 64001 a single read
// gives, and an end size of 5000 is limited to the block of 1000.
TEST(ClassicImageRead, MergeOfFrontAndRear) {
  const uint32_t kBlock = 1000;
  struct Row {
    const char *name;
    Side front, rear;
    bool multiFeedRequested;
    bool ok;
    uint32_t code;
    uint32_t outSize;
    bool rearRead;
  } rows[] = {
      {"clean", {0, 0}, {0, 0}, false, true, 0, kBlock, true},
      {"both end the page", {0x8004, 300}, {0x8004, 300}, false, false, 2022, 300, true},
      {"front ends, rear does not", {0x8004, 300}, {0, 0}, false, false, 2022, 300, true},
      {"start of page", {0x800A, 200}, {0x800A, 200}, false, false, 2022, 200, true},
      {"EOP+multi-feed not asked", {0x8015, 300}, {0, 0}, false, false, 2027, 0, false},
      {"EOP+multi-feed asked", {0x8015, 300}, {0x8004, 300}, true, false, 2027, 300, true},
      {"multi-feed not asked", {0x8005, 0}, {0, 0}, false, false, 3101, 0, false},
      {"multi-feed asked", {0x8005, 0}, {0, 0}, true, false, 3101, kBlock, true},
      {"rear multi-feed not asked", {0, 0}, {0x8005, 0}, false, false, 3101, 0, true},
      {"several boundaries", {0x800B, 0}, {0, 0}, false, false, 64002, kBlock, true},
      {"several ends on the rear", {0, 0}, {0x800C, 0}, false, false, 64003, kBlock, true},
      {"other failure", {0x8003, 0}, {0, 0}, false, false, 2015, 0, false},
      {"EOP size above the block", {0x8004, 5000}, {0x8004, 5000}, false, false, 2022, kBlock, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    StandInIo io;
    // Bit 0x40 in byte 65 is the multi-feed request that WindowMarks checks.
    io.Window(79, 0, r.multiFeedRequested ? 0x40 : 0);
    io.sent.clear();
    auto answer = [](const Side &s) {
      if (!s.pair) return Answer();
      return Answer{std::vector<uint8_t>(), 2, Sense(0, uint8_t(s.pair >> 8), uint8_t(s.pair), s.eop)};
    };
    io.script.push_back(answer(r.front));
    // The rear answer is queued for every row. Where the front ends the operation it simply stays
    // unused.
    io.script.push_back(answer(r.rear));
    std::vector<uint8_t> f(kBlock), b(kBlock);
    // No row expects 12345, so an output size that was never written shows up as a failure.
    uint32_t out = 12345;
    EXPECT_EQ(io.ReadImage(f.data(), b.data(), kBlock, 0, &out), r.ok);
    EXPECT_EQ(io.GetLongStatus(), r.code);
    EXPECT_EQ(out, r.outSize);
    unsigned reads = 0;
    // Counting by operation code leaves out the other commands, such as sense requests.
    for (const auto &s : io.sent) reads += s.block[0] == CMD_READ;
    EXPECT_EQ(reads, r.rearRead ? 2u : 1u);
  }
}

TEST(ClassicImageRead, MultiFeedBeforeTheFirstImageReadIsDeferred) {
  StandInIo io;
  // The window both asks for multi-feed detection and sets the mark for the time before the first
  // image read. The deferral is tested with both in place.
  io.Window(79, 0, 0x40);
  bool result = false;
  io.SetStatus(KZ_L_MULTIFEED);
  // The filter turns the failure into success and clears the status, but remembers the multi-feed
  // for later.
  io.FilterAfterIo(nullptr, nullptr, 0, 0, &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(io.GetLongStatus(), 0u);
  uint8_t b[8];
  io.script.push_back(Answer());
  // The transport answers cleanly here, so the failure and the 3101 come from the remembered event
  // alone.
  EXPECT_FALSE(io.Read(b, sizeof b, 0, 0));
  EXPECT_EQ(io.GetLongStatus(), 3101u);
  io.script.push_back(Answer());
  EXPECT_TRUE(io.Read(b, sizeof b, 0, 0));  // reported once
}

// A buffer with no zero inside the given length is wiped completely rather than cut short. With a
// zero present nothing changes, not even the bytes behind it.
TEST(ClassicCommandLayer, CheckAndFixString) {
  char a[4] = {'a', 'b', 'c', 'd'};
  IoObject::CheckAndFixString(a, 4);
  EXPECT_EQ(std::string(a, 4), std::string(4, '\0'));
  char b[4] = {'a', 0, 'c', 'd'};
  IoObject::CheckAndFixString(b, 4);
  // The explicit length 4 is needed, since a string built from the literal alone would end at the
  // embedded zero.
  EXPECT_EQ(std::string(b, 4), std::string("a\0cd", 4));
  char c[2] = {'x', 'y'};
  // A length of 0 must leave the buffer alone, even though no zero was found in it.
  IoObject::CheckAndFixString(c, 0);
  EXPECT_EQ(c[0], 'x');
}

}  // namespace
