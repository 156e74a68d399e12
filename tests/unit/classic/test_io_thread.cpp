// The device read thread against a scripted device: the packets it writes
// into the first pipe, in order, and where the bytes of a block go when the
// device reports several page ends in it.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "CHelvane.h"
#include "ClassicEngine.h"
#include "IoObject.h"
#include "engine/CExtPipe.h"

namespace {

using namespace classic;

// Answers by command: image reads from a queue (data and an optional
// check condition), READ 0x42 from a list of entries, everything else good.
class ScriptIo : public IoObject {
 public:
  struct Image {
    std::vector<uint8_t> data;
    std::vector<uint8_t> sense;  // empty: good
  };
  std::deque<Image> images;
  std::deque<uint32_t> entries;
  std::vector<uint8_t> releases;
  std::function<void()> onImageRead;
  int paperChecks = 0;  // MEDIA CHECKs that find paper, then none do

  // Answers are chosen by command in a fixed order. REQUEST SENSE comes first and replays the
  // sense of the last failed image read, cut or zero-padded to the length asked for. Whatever no
  // branch recognises succeeds with a zeroed buffer.
  bool DoIo(uint8_t *command, uint8_t *buffer, uint32_t inLen, uint32_t) override {
    if (command[0] == CMD_REQUEST_SENSE) {
      std::vector<uint8_t> s = pending_;
      s.resize(inLen, 0);
      memcpy(buffer, s.data(), inLen);
      return true;
    }
    if (command[0] == CMD_RELEASE_UNIT) releases.push_back(command[5]);
    // Clearing first means a reply that a later branch fills in part, or not at all, reads as
    // zeros instead of bytes left from the previous command in the shared buffer.
    if (inLen) memset(buffer, 0, inLen);
    // The counter drops with each check and may go below zero, so a value of 1 gives one answer
    // with paper and then none until a test sets it again.
    if (command[0] == CMD_MEDIA_CHECK) buffer[0] = paperChecks-- > 0 ? 1 : 0;
    if (command[0] == CMD_READ && command[2] == DT_CALIBRATION && inLen > 4) buffer[4] = 3;  // no calibration needed
    if (command[0] == CMD_READ && command[2] == 0x42) {
      // A used-up list answers 0, which is how the thread sees the end of the entries. The row
      // with an empty list relies on it.
      const uint32_t e = entries.empty() ? 0 : entries.front();
      if (!entries.empty()) entries.pop_front();
      PutBE32(buffer, e);
      return true;
    }
    // Once the queue is empty, an image read falls through to the good answer with zeros. A script
    // therefore needs enough blocks to finish its page, or the payload checks compare against
    // zeros.
    if (command[0] == CMD_READ && command[2] == 0 && !images.empty()) {
      // The hook runs before the block is handed over, so a cancel set here meets a read that
      // still returns its data.
      if (onImageRead) onImageRead();
      // The entry is copied before it is popped, because a reference to the front would dangle
      // while the data and sense are still needed below.
      Image i = images.front();
      images.pop_front();
      memcpy(buffer, i.data.data(), std::min<size_t>(inLen, i.data.size()));
      if (i.sense.empty()) return true;
      // The sense has to be stored before the request, since the REQUEST SENSE branch above
      // answers from it. The data was already copied, so a block with a check condition still
      // delivers its bytes.
      pending_ = i.sense;
      return RequestSense();
    }
    return true;
  }
  bool GetButtonStatus(uint8_t *) override { return true; }

 private:
  std::vector<uint8_t> pending_;
};

// Builds 32 bytes of fixed-format sense data: the information field big-endian in bytes 3 to 6,
// the additional code in byte 12 and its qualifier in byte 13. A page end at 5 lines passes info
// 80, which lands as 0x50 in byte 6. The sense key in byte 2 stays 0.
std::vector<uint8_t> Sense(uint8_t asc, uint8_t ascq, uint32_t info = 0) {
  std::vector<uint8_t> s(32, 0);
  s[0] = 0x70;
  s[3] = uint8_t(info >> 24), s[4] = uint8_t(info >> 16), s[5] = uint8_t(info >> 8), s[6] = uint8_t(info);
  s[12] = asc;
  s[13] = ascq;
  return s;
}

// The application's cancel, as DoCancel sets it.
void AskCancel() {
  EnterKzCriticalSection(&csScanningStatus);
  blCancelFlag = 1;
  LeaveKzCriticalSection(&csScanningStatus);
}

// One packet as it came through the pipe: the fixed-size header, then dwSize bytes of payload,
// which stays empty when dwSize is 0.
struct Packet {
  ClassicPipePacket h;
  std::vector<uint8_t> payload;
};

// Bytes per line: 16 pixels at 8 bits. The tests count in lines and multiply by this, so 5 lines
// are 80 bytes.
constexpr uint32_t kBpl = 16;

class IOThreadTest : public ::testing::Test {
 protected:
  // The thread takes its job from globals, so the locks, the transport, the model, the parameters
  // and the pipe must be in place before Run starts it.
  void SetUp() override {
    CreateKzCriticalSection(&csScanningStatus);
    CreateKzMutex(&mutexBackgroundVars);
    CreateKzCondition(&condBackgroundComplete);
    model = new CHelvane;
    pIo = &io;
    pScanner = model;
    // Inquiry bytes are cleared so that a capability one test switches on, such as byte 157 in the
    // skew test, does not reach the next test.
    memset(InquiryData, 0, sizeof InquiryData);
    tagScanParameter p = {};
    p.PixelNum = kBpl;
    p.BitPerPixel = 8;
    p.ScanMode = 2;
    p.ScanMethod = 0;
    p.XRes = p.YRes = 300;
    gNewScanParameter = gSaveScanParameter = p;
    // These switches are reset here because tests leave them set. The R2 test, for instance, ends
    // with its end-of-page style still enabled.
    blContinuousScan = blUnlimitScanLength = blR2EOPStyleEnabled = 0;
    blContinueScanInMultiFeed = blContinueScanInSkewError = 0;
    DuplexModeThisJob = 0;
    blCancelFlag = 0;
    dwAPEndingPage = 0;
    pIOPipe = new kz::CExtPipe(2, 0x8000000, 1 << 20, 1 << 22);
    block.assign(1 << 16, 0);
    // Both buffer slots share one block of 65536 bytes, far above the largest transfer the tests
    // ask for, 8 lines or 128 bytes.
    pIOBuffer[0] = block.data();
    pIOBuffer[1] = block.data();
  }
  // Run has joined the thread before it returns, so nothing is still using the pipe, the model or
  // the locks when they go.
  void TearDown() override {
    delete pIOPipe;
    pIOPipe = nullptr;
    pIo = nullptr;
    pScanner = nullptr;
    delete model;
    DestroyKzCriticalSection(&csScanningStatus);
    DestroyKzMutex(&mutexBackgroundVars);
    DestroyKzCondition(&condBackgroundComplete);
  }
  // Runs the thread over a page of `lines` lines read in blocks of
  // `blockLines`, and takes every packet up to the job's end.
  std::vector<Packet> Run(uint32_t lines, uint32_t blockLines) {
    // The sizes must be set before the thread starts. Run(6, 4) gives transfers of 64 bytes and a
    // page of 96, so the page needs two reads.
    dwDefaultIOSize = blockLines * kBpl;
    i64FullImageSize = int64_t(lines) * kBpl;
    std::thread t(IOThread, nullptr);
    std::vector<Packet> out;
    // Reading stops at the end-of-page-handling packet that also carries the end-of-job flag. In a
    // batch the first page closes with that flag at 0, and the loop goes on to the next page. A
    // failed pipe read ends the loop too, and the tests then see a shorter list.
    for (;;) {
      Packet p;
      if (!pIOPipe->Read(kPacketHeaderSize, &p.h)) break;
      p.payload.resize(p.h.dwSize);
      if (p.h.dwSize && !pIOPipe->Read(p.h.dwSize, p.payload.data())) break;
      out.push_back(p);
      if (p.h.type == PACKET_END_OF_PAGE_HANDLING && p.h.blEndOfJob) break;
    }
    // After the join the globals the thread worked on can be read or changed for the next row
    // without a race.
    t.join();
    return out;
  }
  // Counts up from `first`, wrapping at 256. The blocks are at most 128 bytes, so no value repeats
  // within one, and a payload cut at the wrong offset cannot compare equal.
  static std::vector<uint8_t> Block(uint32_t size, uint8_t first) {
    std::vector<uint8_t> b(size);
    for (uint32_t i = 0; i < size; ++i) b[i] = uint8_t(first + i);
    return b;
  }
  // The packet types in order, image packets as 'I' (last one 'L'), errors 'E'.
  static std::string Shape(const std::vector<Packet> &ps) {
    std::string s;
    for (const Packet &p : ps) {
      // An image packet without data counts as an error, whatever its last-packet flag says. Other
      // types print as their number: 1 is the end of page, 2 the end-of-page handling and 5 the
      // MICR packet, so "IL12" is a plain good page.
      if (p.h.type == PACKET_IMAGE)
        s += p.h.dwSize ? (p.h.blLastImagePacket ? 'L' : 'I') : 'E';
      else
        s += char('0' + p.h.type);
      for (uint8_t r : {p.h.bReserved5[0], p.h.bReserved5[1], p.h.bReserved5[2], p.h.bReserved34[0],
                        p.h.bReserved34[1]})
        EXPECT_EQ(r, 0) << "reserved header bytes are 0";
    }
    return s;
  }

  ScriptIo io;
  CHelvane *model = nullptr;
  std::vector<uint8_t> block;
};

// No read carries sense data here. The page is 96 bytes, the reads bring 64 and 32, and reaching
// the count is what marks the second packet as the last one.
TEST_F(IOThreadTest, PageOfItsCountedSizeEndsWithoutEndOfPageReport) {
  io.images = {{Block(4 * kBpl, 0), {}}, {Block(2 * kBpl, 64), {}}};
  std::vector<Packet> ps = Run(6, 4);
  EXPECT_EQ(Shape(ps), "IL12");
  EXPECT_EQ(ps[0].payload, Block(4 * kBpl, 0));
  EXPECT_EQ(ps[1].payload, Block(2 * kBpl, 64));
  // The release goes out once with control 0 after a good job. The cancel tests expect 1 or 3 in
  // the same place.
  EXPECT_EQ(io.releases, std::vector<uint8_t>{0});
  EXPECT_EQ(ps.back().h.dwStatusLong, 0u);
}

TEST_F(IOThreadTest, EveryByteOfABlockWithSeveralPageEndsLandsInOnePage) {
  struct Row {
    const char *name;
    uint8_t ascq;  // 0x0C: every entry ends a page; 0x0B: ends and starts alternate
    std::deque<uint32_t> entries;
    std::vector<std::pair<uint32_t, uint32_t>> pages;  // [from, to) of the block
  } rows[] = {
      {"three ends", 0x0C, {2 * kBpl, 5 * kBpl, 7 * kBpl}, {{0, 2 * kBpl}, {2 * kBpl, 5 * kBpl}, {5 * kBpl, 7 * kBpl}}},
      {"one end", 0x0C, {3 * kBpl}, {{0, 3 * kBpl}}},
      {"end, start, end", 0x0B, {2 * kBpl, 3 * kBpl, 6 * kBpl}, {{0, 2 * kBpl}, {3 * kBpl, 6 * kBpl}}},
      {"empty list: the whole block", 0x0C, {}, {{0, 8 * kBpl}}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // The qualifier tells the thread how to read the entries, which are byte offsets into the
    // block. For "end, start, end" the offsets 32, 48 and 96 give the pages [0, 32) and [48, 96),
    // and the line between them belongs to no page.
    io.images = {{Block(8 * kBpl, 1), Sense(0x80, r.ascq)}};
    io.entries = r.entries;
    // The page is announced as 640 bytes but the block holds 128, so the count cannot end it and
    // the sense data must.
    std::vector<Packet> ps = Run(40, 8);
    const std::vector<uint8_t> b = Block(8 * kBpl, 1);
    size_t at = 0;
    for (const auto &page : r.pages) {
      // Each page takes two packets, so both indexes are checked before either is used.
      ASSERT_LT(at + 1, ps.size());
      EXPECT_EQ(ps[at].h.type, PACKET_IMAGE);
      EXPECT_EQ(ps[at].h.blLastImagePacket, 1);
      EXPECT_EQ(ps[at].payload, std::vector<uint8_t>(b.begin() + page.first, b.begin() + page.second));
      EXPECT_EQ(ps[at + 1].h.type, PACKET_END_OF_PAGE);
      at += 2;
    }
    // One end-of-page-handling packet follows the last page, however many pages the block was
    // split into.
    ASSERT_EQ(at + 1, ps.size());
    EXPECT_EQ(ps[at].h.type, PACKET_END_OF_PAGE_HANDLING);
    EXPECT_EQ(ps[at].h.dwStatusLong, 0u);
  }
}

// The R2 end-of-page style: the rest of the block after a page's end is
// the start of the next page, written first on that page; the carry never
// reaches past the block. Every byte of the device lands in exactly one
// page.
TEST_F(IOThreadTest, R2EndOfPageCarriesTheRestOfTheBlockIntoTheNextPage) {
  struct Row {
    const char *name;
    uint32_t firstEnd;  // the first page's end-of-page size in its 8-line block
    uint32_t carried;   // bytes the second page starts with
    uint8_t ascq = 0x04;  // 0x15: the end of page with a multi-feed, continued
  } rows[] = {
      {"five lines, three carried", 5 * kBpl, 3 * kBpl},
      {"the end at the block's end: nothing carried", 8 * kBpl, 0},
      {"an end past the block: the whole block, nothing carried", 20 * kBpl, 0},
      {"an end with a multi-feed, continued: the whole block with its message", 5 * kBpl, 0, 0x15},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    blR2EOPStyleEnabled = 1;
    blContinueScanInMultiFeed = r.ascq == 0x15;
    gNewScanParameter.ScanMethod = gSaveScanParameter.ScanMethod = 1;
    gNewScanParameter.EnableBatchScan = gSaveScanParameter.EnableBatchScan = 1;
    // One media check finds paper, which makes the thread go on to a second page. The next finds
    // none and ends the job.
    io.paperChecks = 1;
    // The three blocks start at different values, so the same offset in two blocks never holds the
    // same byte and a swapped block shows up.
    const std::vector<uint8_t> first = Block(8 * kBpl, 1), second = Block(8 * kBpl, 151), third = Block(8 * kBpl, 31);
    // The first read ends page one through its information field. The second is a full block, and
    // the third ends page two after 2 lines, 32 bytes.
    io.images = {{first, Sense(0x80, r.ascq, r.firstEnd)}, {second, {}}, {third, Sense(0x80, 0x04, 2 * kBpl)}};
    std::vector<Packet> ps = Run(40, 8);
    // The carry travels as an image packet of its own ahead of the second page's blocks. Without a
    // carry there must be no packet for it, not even an empty one, since that would read as an
    // error.
    const std::string carry = r.carried ? "I" : "";
    ASSERT_EQ(Shape(ps), "L12" + carry + "IL12");
    // Where the first page ends in its block. 80 stays 80 and leaves 48 bytes to carry, 320 is cut
    // to 128, and with the continued multi-feed the whole 128 bytes belong to the page although
    // the information field says 80.
    const uint32_t end = r.ascq == 0x15 ? 8 * kBpl : std::min(r.firstEnd, 8 * kBpl);
    EXPECT_EQ(ps[0].h.dwMessageStatusLong, r.ascq == 0x15 ? 3101u : 0u) << "the message with its page";
    EXPECT_EQ(ps[0].payload, std::vector<uint8_t>(first.begin(), first.begin() + end)) << "the first page";
    EXPECT_EQ(ps[2].h.blEndOfJob, 0);
    // `want` starts as the tail of the first block, empty when the page took it whole. In the
    // first row the second page adds up to 48 + 128 + 32 = 208 bytes.
    std::vector<uint8_t> page2, want(first.begin() + end, first.end());
    for (size_t i = 3; i < ps.size(); ++i)
      if (ps[i].h.type == PACKET_IMAGE) page2.insert(page2.end(), ps[i].payload.begin(), ps[i].payload.end());
    want.insert(want.end(), second.begin(), second.end());
    want.insert(want.end(), third.begin(), third.begin() + 2 * kBpl);
    EXPECT_EQ(page2, want) << "the second page: the carry, then its own blocks";
    // Packets 0 to 2 are the first page. The multi-feed message must not be repeated in what
    // follows.
    for (size_t i = 3; i < ps.size(); ++i) EXPECT_EQ(ps[i].h.dwMessageStatusLong, 0u) << "packet " << i;
    EXPECT_EQ(ps.back().h.blEndOfJob, 1);
    EXPECT_EQ(ps.back().h.dwStatusLong, 0u);
    io.releases.clear();
  }
}

// A page-end list has to rise strictly, stay within the block and keep to a limited length. The
// last row's twelve entries rise and fit into 128 bytes, so its length alone can fail it.
TEST_F(IOThreadTest, BrokenPageEndListsFailThePage) {
  struct Row {
    const char *name;
    std::deque<uint32_t> entries;
  } rows[] = {
      {"falling", {5 * kBpl, 3 * kBpl}},
      {"repeated", {3 * kBpl, 3 * kBpl}},
      {"past the block", {9 * kBpl}},
      {"too many", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    io.images = {{Block(8 * kBpl, 1), Sense(0x80, 0x0C)}};
    io.entries = r.entries;
    std::vector<Packet> ps = Run(40, 8);
    ASSERT_GE(ps.size(), 3u);
    // The error packet is found from the back, third from last, because packets may come before
    // it.
    const Packet &e = ps[ps.size() - 3];
    EXPECT_EQ(e.h.type, PACKET_IMAGE);
    EXPECT_EQ(e.h.dwSize, 0u);
    EXPECT_EQ(e.h.dwStatus, 250u);
    EXPECT_EQ(e.h.dwStatusLong, 2023u);
    EXPECT_EQ(ps[ps.size() - 2].h.type, PACKET_END_OF_PAGE);
    EXPECT_EQ(ps.back().h.dwStatusLong, 2023u);
    io.entries.clear();
  }
}

// The page needs three blocks and the cancel is set during the first read. That block is still
// passed on, then an empty packet with 159/2010 takes the place of the rest, and the release
// carries control 1.
TEST_F(IOThreadTest, UserCancelSendsTheCancelPacketBeforeTheEndOfPage) {
  io.images = {{Block(4 * kBpl, 0), {}}, {Block(4 * kBpl, 0), {}}, {Block(4 * kBpl, 0), {}}};
  io.onImageRead = AskCancel;
  std::vector<Packet> ps = Run(12, 4);
  EXPECT_EQ(Shape(ps), "IE12");
  EXPECT_EQ(ps[1].h.dwStatus, 159u);
  EXPECT_EQ(ps[1].h.dwStatusLong, 2010u);
  EXPECT_EQ(ps[1].h.blEndOfJob, 1);
  EXPECT_EQ(ps.back().h.blEndOfJob, 1);
  EXPECT_EQ(io.releases, std::vector<uint8_t>{1});
}

// With continuation enabled the multi-feed does not stop the page. The message 187/3101 goes out
// with the block that reported it and is then used up, so the second packet and the job's status
// are 0.
TEST_F(IOThreadTest, MultiFeedAsMessageTravelsInTheNextImagePacket) {
  blContinueScanInMultiFeed = 1;
  io.images = {{Block(4 * kBpl, 0), Sense(0x80, 0x05)}, {Block(4 * kBpl, 0), {}}};
  std::vector<Packet> ps = Run(8, 4);
  EXPECT_EQ(Shape(ps), "IL12");
  EXPECT_EQ(ps[0].h.dwMessageStatusLong, 3101u);
  EXPECT_EQ(ps[0].h.dwMessageStatus, 187u);
  EXPECT_EQ(ps[1].h.dwMessageStatusLong, 0u);
  EXPECT_EQ(ps.back().h.dwStatusLong, 0u);
}

TEST_F(IOThreadTest, SkewQueueDropsAnglesWhenFull) {
  InquiryData[157] = 0x08;
  // No slot is free, so the new angle has to be dropped without overwriting one that is still
  // queued.
  memset(bSkewAngle, 0x11, sizeof bSkewAngle);  // every slot taken
  io.images = {{Block(4 * kBpl, 0), {}}};
  std::vector<Packet> ps = Run(4, 4);
  EXPECT_EQ(Shape(ps), "L12");
  for (uint8_t b : bSkewAngle) EXPECT_EQ(b, 0x11);
  // 0xFF marks a free slot and the checks step two bytes per slot. Slot 0 is taken by its first
  // byte, the angle goes to bytes from 2, and byte 4 shows that one page uses no more than one
  // slot.
  memset(bSkewAngle, 0xFF, sizeof bSkewAngle);
  bSkewAngle[0] = 0x01;
  io.images = {{Block(4 * kBpl, 0), {}}};
  Run(4, 4);
  EXPECT_EQ(bSkewAngle[0], 0x01);
  EXPECT_EQ(bSkewAngle[2], 0x00) << "the angle lands in the first free slot";
  EXPECT_EQ(bSkewAngle[4], 0xFF);
}

// Features 35 (multi-feeds forwarded to the release), 47 (a hardware
// cancel with the endorser active reads the page to its end) and 48 (a
// user cancel with the endorser active releases with control 3).
class IOThreadFeatureTest : public IOThreadTest {
 protected:
  // The model gets its features as a list ended by 0, so an empty vector still gives a valid list.
  // The list is a member because the model is handed a pointer into it. The base fixture's own
  // model stays allocated and is deleted in its TearDown.
  void Use(const std::vector<Device_Features> &features, uint8_t endorser) {
    list = features;
    list.push_back(0);
    featured.reset(new CHelvane(list.data()));
    pScanner = featured.get();
    bEndorserStatus = endorser;
  }
  // The base SetUp does not touch the endorser status, so it has to be cleared here or later tests
  // would run with the endorser active.
  void TearDown() override {
    bEndorserStatus = 0;
    blCancelFlag = 0;
    IOThreadTest::TearDown();
  }
  // The cancel key is told apart by sense key 0x0B in byte 2, with both additional codes 0.
  static std::vector<uint8_t> CancelKey() {
    std::vector<uint8_t> s = Sense(0, 0);
    s[2] = 0x0B;
    return s;
  }
  std::vector<Device_Features> list;
  std::unique_ptr<CHelvane> featured;
};

// Shows where status 3101 surfaces. With feature 35 the empty packet carries status 0 and the
// closing packet reports 3101. Without it the empty packet already has 3101. With continuation the
// page runs to its end, and 3101 comes as a message in the closing packet while the status stays
// 0.
TEST_F(IOThreadFeatureTest, MultiFeedForwardedToTheRelease) {
  struct Row {
    const char *name;
    std::vector<Device_Features> features;
    uint8_t continueInMultiFeed;
    const char *shape;
    uint32_t firstStatus;    // of the first packet
    uint32_t closingStatus;  // of the type 2 packet
    uint32_t closingMessage;
  } rows[] = {
      {"feature 35: the page ends empty, the release reports", {35}, 0, "E12", 0, 3101, 0},
      {"no feature 35: the read fails at once", {}, 0, "E12", 3101, 3101, 0},
      {"feature 35, continue: the message comes with the release", {35}, 1, "IL12", 0, 0, 3101},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Use(r.features, 0);
    gNewScanParameter.ScanMethod = 1;
    blContinueScanInMultiFeed = r.continueInMultiFeed;
    io.images = {{Block(4 * kBpl, 0), Sense(0x80, 0x05)}, {Block(4 * kBpl, 0), {}}};
    io.releases.clear();
    std::vector<Packet> ps = Run(8, 4);
    EXPECT_EQ(Shape(ps), r.shape);
    ASSERT_FALSE(ps.empty());
    EXPECT_EQ(ps[0].h.dwStatusLong, r.firstStatus);
    EXPECT_EQ(ps[0].h.dwMessageStatusLong, 0u) << "a forwarded multi-feed is no image message";
    EXPECT_EQ(ps.back().h.dwStatusLong, r.closingStatus);
    EXPECT_EQ(ps.back().h.dwMessageStatusLong, r.closingMessage);
    EXPECT_EQ(io.releases, std::vector<uint8_t>{0});
    blContinueScanInMultiFeed = 0;
    io.images.clear();
  }
}

TEST_F(IOThreadFeatureTest, CancelsWithTheEndorserActive) {
  struct Row {
    const char *name;
    std::vector<Device_Features> features;
    uint8_t endorser;
    bool key;  // the device's cancel key, else a user cancel
    const char *shape;
    uint8_t release;
  } rows[] = {
      {"cancel key, feature 47: the page is read to its end", {47}, 1, true, "EILE12", 1},
      {"cancel key, features 47 and 48", {47, 48}, 1, true, "EILE12", 3},
      {"cancel key, feature 47 without the endorser: the page ends", {47}, 0, true, "EE12", 1},
      {"cancel key without feature 47: the page ends", {48}, 1, true, "EE12", 3},
      {"user cancel, feature 48", {48}, 1, false, "IE12", 3},
      {"user cancel, feature 48 without the endorser", {48}, 0, false, "IE12", 1},
      {"user cancel, feature 47: read to the end", {47}, 1, false, "IILE12", 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    Use(r.features, r.endorser);
    io.releases.clear();
    // The hook of an earlier row has to go, or a cancel-key row would raise a user cancel as well.
    io.onImageRead = nullptr;
    if (r.key) {
      io.images = {{Block(4 * kBpl, 0), CancelKey()}, {Block(4 * kBpl, 0), {}}, {Block(4 * kBpl, 0), {}}};
    } else {
      io.images = {{Block(4 * kBpl, 0), {}}, {Block(4 * kBpl, 0), {}}, {Block(4 * kBpl, 0), {}}};
      io.onImageRead = AskCancel;
    }
    std::vector<Packet> ps = Run(12, 4);
    EXPECT_EQ(Shape(ps), r.shape);
    ASSERT_GE(ps.size(), 3u);
    // In each expected shape the cancel packet stands directly before the end of page, so it is
    // third from the back.
    const Packet &cancel = ps[ps.size() - 3];
    EXPECT_EQ(cancel.h.dwStatus, 159u);
    EXPECT_EQ(cancel.h.dwStatusLong, 2010u);
    EXPECT_EQ(io.releases, std::vector<uint8_t>{r.release});
    // AskCancel leaves the flag set, and SetUp runs once per test, not per row.
    blCancelFlag = 0;
    io.images.clear();
  }
}

// A transport with a MICR reader: the record and text of each sheet.
class MicrScriptIo : public ScriptIo {
 public:
  uint32_t recordNo = 0;
  bool ready = true;
  uint8_t IsMicrOK() override { return 1; }
  uint8_t IsMicrReady() override { return ready ? 1 : 0; }
  // Fills the record as a reader would: the record number at byte 0, the font at byte 8, and the
  // text into the buffer whose address the caller stored inside the record. The copies go through
  // memcpy because the fields lie in a byte array. Without an address no text is written, and a
  // long text is cut to kMicrTextSize.
  bool GetMicrData(classic::T_MICR_DATA *data) override {
    uint32_t font = 2;
    memcpy(data->raw, &recordNo, 4);
    memcpy(data->raw + 8, &font, 4);
    char *text = nullptr;
    memcpy(&text, data->raw + kMicrTextPointerOffset, sizeof text);
    if (text) snprintf(text, kMicrTextSize, "MICR line %u", unsigned(recordNo));
    return true;
  }
};

class IOThreadMicrTest : public IOThreadTest {
 protected:
  void SetUp() override {
    IOThreadTest::SetUp();
    // Has to follow the base SetUp, which points the transport at the plain script. These tests
    // fill `micr`, not `io`.
    pIo = &micr;
  }
  void TearDown() override {
    // The base fixture never resets this switch, so it would stay on for later tests.
    bEnableMicr = 0;
    IOThreadTest::TearDown();
  }
  MicrScriptIo micr;
};

// The MICR packet sits between the end of page and the closing packet. It needs the switch, a
// ready reader and a page that ended well. If one is lacking, the packet is left out without an
// error.
TEST_F(IOThreadMicrTest, MicrPacketFollowsTheEndOfPageOfAGoodPage) {
  struct Row {
    const char *name;
    uint8_t enabled;
    bool ready;
    bool cancel;
    bool readError;
    const char *shape;
  } rows[] = {
      {"enabled, good page", 1, true, false, false, "IL152"},
      {"not enabled", 0, true, false, false, "IL12"},
      {"reader not ready", 1, false, false, false, "IL12"},
      {"cancelled page", 1, true, true, false, "IE12"},
      {"failed page", 1, true, false, true, "IE12"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    bEnableMicr = r.enabled;
    micr.ready = r.ready;
    micr.recordNo = 7;
    micr.images = {{Block(4 * kBpl, 0), {}},
                   {Block(4 * kBpl, 0), r.readError ? Sense(0x80, 0x09) : std::vector<uint8_t>{}},
                   {Block(4 * kBpl, 0), {}}};
    micr.onImageRead = nullptr;
    if (r.cancel)
      micr.onImageRead = AskCancel;
    if (r.readError) micr.images.pop_back();
    std::vector<Packet> ps = Run(r.cancel ? 12 : 8, 4);
    EXPECT_EQ(Shape(ps), r.shape);
    blCancelFlag = 0;
    for (const Packet &p : ps) {
      // The shape has already settled whether the packet is there, so this loop checks its content
      // where one exists.
      if (p.h.type != PACKET_MICR) continue;
      // The payload is the record followed by the text itself. The text address inside the record
      // must arrive as zeros.
      ASSERT_EQ(p.h.dwSize, kMicrPacketSize);
      ASSERT_EQ(p.payload.size(), kMicrPacketSize);
      uint32_t recordNo = 0, font = 0;
      memcpy(&recordNo, p.payload.data(), 4);
      memcpy(&font, p.payload.data() + 8, 4);
      EXPECT_EQ(recordNo, 7u);
      EXPECT_EQ(font, 2u);
      for (uint32_t i = kMicrTextPointerOffset; i < kMicrRecordSize; ++i)
        EXPECT_EQ(p.payload[i], 0) << "no pointer crosses the pipe";
      EXPECT_STREQ(reinterpret_cast<const char *>(p.payload.data() + kMicrRecordSize), "MICR line 7");
    }
  }
}

}  // namespace
