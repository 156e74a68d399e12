// The image-processing thread on its own: packets written into the device
// input pipe come out of the read pipe converted by the job's pipeline,
// page information rewritten, page counts moved; a pipeline failure turns
// into an error packet and the job still reaches its end; the thread ends
// on the final release unit or when the pipes are aborted.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine/CExtPipe.h"
#include "engine/CImageProcess.h"
#include "engine/IOThread.h"
#include "engine/ImageProcessThread.h"
#include "engine/ScanJobState.h"
#include "models/CScanner.h"
#include "models/CScannerManager.h"

namespace {

using namespace kz;

constexpr uint32_t kTransfer = 64;

struct Packet {
  PIPEPACKET_HEADER h;
  std::vector<uint8_t> payload;
};

class ImageProcessThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CScannerManager::InternalInitializeItem(&item));
    item.pScanner = new CScanner();
    SCANPARAMETER_UNION a;
    memset(&a, 0, sizeof(a));
    a.ScanMode = KZ_SCANMODE_GRAY;
    a.BitsPerPixel = 8;
    a.PixelNum = 8;
    a.BytesPerLine = 8;
    item.pScanner->SetAPScanParameter(&a);
    ScanJob &job = NewJob(&item);
    job.dwPipeMemoryUsageDivider = 2;
    job.i64PipeDiskModeHardLimit = 0x8000000;
    job.dwTransferSize = kTransfer;
    job.pPipeFrontIO = new CExtPipe(&job, 4096, 8192);
    job.pPipeImageProcessIn = job.pPipeFrontIO;
    job.pPipeFrontRead = new CExtPipe(&job, 4096, 8192);
    job.ppPipeList[0] = job.pPipeFrontIO;
    job.ppPipeList[1] = job.pPipeFrontRead;
    job.pAllocBuffer = static_cast<uint8_t *>(malloc(16 * kTransfer));
    job.pImageBufferFront = job.pAllocBuffer + 8 * kTransfer;
  }
  void TearDown() override {
    if (running) Join();
    FreeJob(&item);
    delete item.pScanner;
    item.pScanner = nullptr;
    CScannerManager::InternalDeleteItem(&item);
  }

  // A pipeline of one padding stage: 4 source bytes a line, `pad` bytes of
  // 0xEE on each side.
  void Pipeline(uint32_t pad) {
    CImageProcess_Parameter_LeftRightPadding p = {};
    p.dwSourceBytesPerLine = 4;
    p.dwLeftPaddingBytes = p.dwRightPaddingBytes = pad;
    p.bPaddingValue = 0xEE;
    CImageProcess_InitializeParameter list[1] = {};
    list[0].dwImageProcessType = IMAGEPROCESS_LeftRightPadding;
    list[0].pParameter = &p;
    Job(&item)->pImageProcessFront = new CImageProcess();
    ASSERT_TRUE(Job(&item)->pImageProcessFront->Initialize(1, list));
  }
  void Start() {
    Job(&item)->blIPDone = false;
    ASSERT_TRUE(CreateKzThread(&thread, ImageProcesingThread, &item, nullptr));
    running = true;
  }
  void Join() {
    WaitKzThread(&thread);
    DestroyKzThread(&thread);
    running = false;
  }
  void In(uint32_t type, std::vector<uint8_t> payload = {}, uint8_t finished = 0) {
    PIPEPACKET_HEADER h = MakePipePacket(type, 0, 0, finished);
    h.dwSize = h.dwEffectiveSize = uint32_t(payload.size());
    ASSERT_TRUE(WritePipePacket(Job(&item)->pPipeFrontIO, h, payload.data()));
    if (IsPipeEndMarker(h)) Job(&item)->pPipeFrontIO->IncreasePageCount();
  }
  void PageInfo() {
    PIPEPAGEINFO pi = {};
    pi.dwImageWidth = 4;
    pi.dwImageScanMode = 77;
    std::vector<uint8_t> v(sizeof(pi));
    memcpy(v.data(), &pi, sizeof(pi));
    In(PIPEPACKET_PAGE_INFO, v);
  }
  Packet Out() {
    Packet p;
    EXPECT_TRUE(Job(&item)->pPipeFrontRead->Read(sizeof(p.h), &p.h));
    p.payload.resize(p.h.dwSize);
    if (p.h.dwSize) {
      EXPECT_TRUE(Job(&item)->pPipeFrontRead->Read(p.h.dwSize, p.payload.data()));
    }
    return p;
  }
  static PIPEPAGEINFO Info(const Packet &p) {
    PIPEPAGEINFO pi;
    memcpy(&pi, p.payload.data(), sizeof(pi));
    return pi;
  }

  CScannerManagerScannerItem item;
  KzThreadHandle thread = 0;
  bool running = false;
};

TEST_F(ImageProcessThreadTest, ConvertsImageAndRewritesPageInformation) {
  Pipeline(2);
  Start();
  In(PIPEPACKET_DATA, {1, 2, 3, 4, 5, 6, 7, 8});
  In(PIPEPACKET_DATA, {9, 10, 11, 12});
  PageInfo();
  In(PIPEPACKET_EOP);
  In(PIPEPACKET_RELEASE_UNIT, {}, 1);

  Packet d1 = Out();
  EXPECT_EQ(d1.h.dwPacketType, PIPEPACKET_DATA);
  EXPECT_EQ(d1.payload, (std::vector<uint8_t>{0xEE, 0xEE, 1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE, 5, 6, 7, 8, 0xEE, 0xEE}));
  EXPECT_EQ(d1.h.dwEffectiveSize, 16u);
  Packet d2 = Out();
  EXPECT_EQ(d2.payload, (std::vector<uint8_t>{0xEE, 0xEE, 9, 10, 11, 12, 0xEE, 0xEE}));
  Packet info = Out();
  ASSERT_EQ(info.h.dwPacketType, PIPEPACKET_PAGE_INFO);
  const PIPEPAGEINFO pi = Info(info);
  EXPECT_EQ(uint32_t(pi.dwImageWidth), 8u);
  EXPECT_EQ(uint32_t(pi.dwImageHeight), 3u);  // 24 output bytes of 8 a line
  EXPECT_EQ(uint32_t(pi.dwImageSize), 24u);
  EXPECT_EQ(uint32_t(pi.dwImageBytesPerLine), 8u);
  EXPECT_EQ(uint32_t(pi.dwImageScanMode), uint32_t(PIPEIMAGE_GRAY8));
  EXPECT_EQ(Out().h.dwPacketType, PIPEPACKET_EOP);
  Packet ru = Out();
  EXPECT_EQ(ru.h.dwPacketType, PIPEPACKET_RELEASE_UNIT);
  EXPECT_EQ(ru.h.blJobFinished, 1);
  Join();
  // The page moved from the input pipe's count to the output pipe's.
  EXPECT_EQ(Job(&item)->pPipeFrontIO->GetPageCount(), 0u);
  EXPECT_EQ(Job(&item)->pPipeFrontRead->GetPageCount(), 1u);
  EXPECT_TRUE(AreReadPipeWritersDone(&item));
}

// A header of type 0 and size 0 (an error packet) is forwarded as it is.
TEST_F(ImageProcessThreadTest, ErrorPacketForwardedNotProcessed) {
  Pipeline(2);
  Start();
  PIPEPACKET_HEADER e = MakePipePacket(PIPEPACKET_DATA, -2013, 0, 1);
  ASSERT_TRUE(WritePipePacket(Job(&item)->pPipeFrontIO, e, nullptr));
  In(PIPEPACKET_RELEASE_UNIT, {}, 1);
  Packet p = Out();
  EXPECT_EQ(p.h.dwPacketType, PIPEPACKET_DATA);
  EXPECT_EQ(p.h.dwSize, 0u);
  EXPECT_EQ(p.h.lStatusLong, -2013);
  EXPECT_EQ(Out().h.dwPacketType, PIPEPACKET_RELEASE_UNIT);
  Join();
}

// Padding that cannot be held fails once a whole line arrives: page 1 (less
// than a line) passes, page 2's image fails with the pipeline's status,
// page 3 gives its page information and end without image data, and the
// thread ends at the final release unit.
TEST_F(ImageProcessThreadTest, FailureOnPageTwoDropsLaterImagesAndEndsTheJob) {
  Pipeline(0x7FFFFFF0);
  Start();
  for (int page = 1; page <= 3; ++page) {
    In(PIPEPACKET_DATA, page == 1 ? std::vector<uint8_t>{1, 2, 3} : std::vector<uint8_t>{1, 2, 3, 4});
    PageInfo();
    In(PIPEPACKET_EOP);
    In(PIPEPACKET_RELEASE_UNIT, {}, page == 3 ? 1 : 0);
  }
  std::vector<std::string> got;
  for (;;) {
    Packet p = Out();
    std::string s = std::to_string(p.h.dwPacketType) + ":" + std::to_string(p.h.dwSize);
    if (p.h.lStatusLong) s += ":" + std::to_string(p.h.lStatusLong);
    got.push_back(s);
    if (p.h.dwPacketType == PIPEPACKET_RELEASE_UNIT && p.h.blJobFinished) break;
  }
  const std::string info = std::to_string(PIPEPACKET_PAGE_INFO) + ":" + std::to_string(sizeof(PIPEPAGEINFO));
  EXPECT_EQ(got, (std::vector<std::string>{"0:0", info, "3:0", "4:0",              // page 1: no whole line
                                           "0:0:" + std::to_string(KZ_PARAMETER_ERROR), info, "3:0", "4:0",
                                           info, "3:0", "4:0"}));  // page 3: no image data
  Join();
  EXPECT_EQ(Job(&item)->pPipeFrontRead->GetPageCount(), 3u);
}

// The input side gone before the job's end: an abort of the pipes ends the
// thread.
TEST_F(ImageProcessThreadTest, AbortEndsAWaitingThread) {
  Pipeline(2);
  Start();
  In(PIPEPACKET_DATA, {1, 2, 3, 4});
  Job(&item)->pPipeFrontIO->Abort();
  Job(&item)->pPipeFrontRead->Abort();
  Join();
  EXPECT_TRUE(AreReadPipeWritersDone(&item));
}

struct KindRow {
  uint32_t mode;
  uint32_t bits;
  uint32_t code;
};

TEST(ImageKindCodeTable, FromModeAndDepth) {
  const KindRow rows[] = {
      {KZ_SCANMODE_LINEART, 1, 1},         {KZ_SCANMODE_LINEART_DYNAMIC, 1, 1}, {KZ_SCANMODE_HALFTONE, 1, 2},
      {KZ_SCANMODE_ERROR_DIFFUSION, 1, 4}, {KZ_SCANMODE_GRAY, 4, 8},            {KZ_SCANMODE_GRAY, 8, 16},
      {KZ_SCANMODE_GRAY, 16, 32},          {KZ_SCANMODE_GRAY, 12, 99},          {KZ_SCANMODE_COLOR, 8, 64},
      {KZ_SCANMODE_COLOR, 24, 128},        {KZ_SCANMODE_COLOR, 32, 256},        {KZ_SCANMODE_COLOR, 48, 512},
      {KZ_SCANMODE_COLOR, 36, 99},         {KZ_SCANMODE_IR, 8, 1024},           {KZ_SCANMODE_UV, 8, 2048},
      {8, 8, 0},                           {KZ_SCANMODE(3, KZ_SCANMODE_COLOR), 24, 128},
  };
  for (const KindRow &r : rows)
    EXPECT_EQ(ImageKindCode(r.mode, r.bits, 99), r.code) << "mode " << r.mode << " bits " << r.bits;
}

}  // namespace
