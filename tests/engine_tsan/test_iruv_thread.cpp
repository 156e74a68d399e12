// The IR/UV split thread on pipes of its own: a sheet's normal page goes
// on as it came, its IR+UV page comes out as an IR page and then a UV page
// (page information of each kind, a release unit each, the device's last);
// a pixel cut by a packet end is split whole; an IR+UV page that the
// holding pipes cannot take fails both pages with -2006 and still ends
// them, so no reader waits for what never comes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <thread>
#include <vector>

#include "engine/CExtPipe.h"
#include "engine/DeIRUVThread.h"
#include "engine/PipePacket.h"
#include "engine/ScanJobState.h"
#include "models/CScannerManager.h"

namespace {

using namespace kz;

constexpr uint32_t kTransfer = 4096;

struct Packet {
  PIPEPACKET_HEADER h{};
  std::vector<uint8_t> payload;
};

Packet Data(const std::vector<uint8_t> &bytes, bool last) {
  Packet p;
  p.h.dwPacketType = PIPEPACKET_DATA;
  p.h.dwSize = p.h.dwEffectiveSize = uint32_t(bytes.size());
  p.h.blLastImagePacket = last ? 1 : 0;
  p.payload = bytes;
  return p;
}

Packet Info(uint32_t size, uint32_t bpl) {
  Packet p;
  p.h.dwPacketType = PIPEPACKET_PAGE_INFO;
  p.h.dwSize = sizeof(PIPEPAGEINFO);
  PIPEPAGEINFO pi{};
  pi.dwImageWidth = bpl / 3;
  pi.dwImageSize = size;
  pi.dwImageBytesPerLine = bpl;
  pi.dwImageScanMode = PIPEIMAGE_COLOR24;
  p.payload.resize(sizeof(pi));
  memcpy(p.payload.data(), &pi, sizeof(pi));
  return p;
}

Packet Marker(uint32_t type, bool finished = false) {
  Packet p;
  p.h.dwPacketType = type;
  p.h.blJobFinished = finished ? 1 : 0;
  return p;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 13 + seed);
  return v;
}

class IrUvThread : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CScannerManager::InternalInitializeItem(&item));
    job = &NewJob(&item);
    job->dwTransferSize = kTransfer;
    job->pIRUVBuffer = static_cast<uint8_t *>(malloc(3 * kTransfer));
    job->pIRUVInLine = job->pIRUVBuffer;
    job->pIRLine = job->pIRUVBuffer + kTransfer;
    job->pUVLine = job->pIRUVBuffer + 2 * kTransfer;
  }
  void TearDown() override {
    if (thread.joinable()) {
      for (CExtPipe *p : job->ppPipeList)
        if (p) p->Abort();
      thread.join();
    }
    CScannerManager::InternalDeleteItem(&item);
  }
  CExtPipe *Pipe(unsigned slot, int64_t hardLimit = 0x8000000) {
    CExtPipe *p = new CExtPipe(uint32_t(2), hardLimit, int64_t(1) << 20, int64_t(4) << 20);
    job->ppPipeList[slot] = p;
    return p;
  }
  void Start(int64_t holdingLimit = 0x8000000) {
    job->pPipeFrontIO = Pipe(0);
    job->pPipeNormalOut = Pipe(1);
    job->pPipeIROut = Pipe(2, holdingLimit);
    job->pPipeUVOut = Pipe(3, holdingLimit);
    job->blIRUVDone = false;
    thread = std::thread([this] { DeIRUVThread(&item); });
  }
  void Feed(const std::vector<Packet> &packets) {
    for (const Packet &p : packets) {
      ASSERT_TRUE(job->pPipeFrontIO->Write(sizeof(p.h), &p.h));
      if (!p.payload.empty()) {
        ASSERT_TRUE(job->pPipeFrontIO->Write(uint32_t(p.payload.size()), p.payload.data()));
      }
    }
  }
  Packet Next() {
    Packet p;
    EXPECT_TRUE(job->pPipeNormalOut->Read(sizeof(p.h), &p.h));
    p.payload.resize(p.h.dwSize);
    if (p.h.dwSize) {
      EXPECT_TRUE(job->pPipeNormalOut->Read(p.h.dwSize, p.payload.data()));
    }
    return p;
  }
  // The packets of the sheet stream up to the next release unit.
  std::vector<Packet> Page() {
    std::vector<Packet> page;
    do page.push_back(Next());
    while (page.back().h.dwPacketType != PIPEPACKET_RELEASE_UNIT && page.size() < 100000);
    return page;
  }
  static std::vector<uint8_t> Channel(const std::vector<uint8_t> &pixels, unsigned channel) {
    std::vector<uint8_t> v;
    for (size_t i = channel; i < pixels.size(); i += 3) v.push_back(pixels[i]);
    return v;
  }
  static std::vector<uint8_t> DataOf(const std::vector<Packet> &page) {
    std::vector<uint8_t> v;
    for (const Packet &p : page)
      if (p.h.dwPacketType == PIPEPACKET_DATA) v.insert(v.end(), p.payload.begin(), p.payload.end());
    return v;
  }
  static const Packet *Find(const std::vector<Packet> &page, uint32_t type) {
    for (const Packet &p : page)
      if (p.h.dwPacketType == type) return &p;
    return nullptr;
  }

  CScannerManagerScannerItem item;
  ScanJob *job = nullptr;
  std::thread thread;
};

// Three lines of four pixels: the normal page as it came, then IR and UV
// pages of 12 bytes with their own page information; the IR page's
// release unit says paper and not the job's end, the UV page's is the
// device's own, the last packet of the stream.
TEST_F(IrUvThread, NormalIrAndUvPagesOfASheet) {
  Start();
  const std::vector<uint8_t> normal = Bytes(36, 1), irUv = Bytes(36, 7);
  Feed({Data(normal, true), Info(36, 12), Marker(PIPEPACKET_EOP), Marker(PIPEPACKET_RELEASE_UNIT),
        Data(irUv, true), Info(36, 12), Marker(PIPEPACKET_EOP), Marker(PIPEPACKET_RELEASE_UNIT, true)});
  const std::vector<Packet> n = Page(), ir = Page(), uv = Page();
  EXPECT_EQ(DataOf(n), normal);
  EXPECT_EQ(DataOf(ir), Channel(irUv, 1));
  EXPECT_EQ(DataOf(uv), Channel(irUv, 2));
  for (const std::vector<Packet> *page : {&ir, &uv}) {
    const Packet *info = Find(*page, PIPEPACKET_PAGE_INFO);
    ASSERT_NE(info, nullptr);
    PIPEPAGEINFO pi;
    memcpy(&pi, info->payload.data(), sizeof(pi));
    // Packed fields, taken by value.
    const uint32_t size = pi.dwImageSize, bpl = pi.dwImageBytesPerLine, kind = pi.dwImageScanMode;
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(bpl, 4u);
    EXPECT_EQ(kind, page == &ir ? PIPEIMAGE_INFRARED : PIPEIMAGE_ULTRAVIOLET);
    EXPECT_NE(Find(*page, PIPEPACKET_EOP), nullptr);
  }
  EXPECT_EQ(ir.back().h.bADFStatus, 1);
  EXPECT_EQ(ir.back().h.blJobFinished, 0);
  EXPECT_EQ(uv.back().h.blJobFinished, 1);
  thread.join();
  EXPECT_TRUE(job->blIRUVDone);
  EXPECT_EQ(job->pPipeNormalOut->GetDataSize(), 0);
}

// Packets of 20 and 16 bytes cut the seventh pixel: it is split whole.
TEST_F(IrUvThread, PixelCutByAPacketEnd) {
  Start();
  const std::vector<uint8_t> irUv = Bytes(36, 3);
  const std::vector<uint8_t> first(irUv.begin(), irUv.begin() + 20), second(irUv.begin() + 20, irUv.end());
  Feed({Data(Bytes(36, 1), true), Info(36, 12), Marker(PIPEPACKET_EOP), Marker(PIPEPACKET_RELEASE_UNIT),
        Data(first, false), Data(second, true), Info(36, 12), Marker(PIPEPACKET_EOP),
        Marker(PIPEPACKET_RELEASE_UNIT, true)});
  Page();
  const std::vector<Packet> ir = Page(), uv = Page();
  EXPECT_EQ(DataOf(ir), Channel(irUv, 1));
  EXPECT_EQ(DataOf(uv), Channel(irUv, 2));
  thread.join();
}

// Holding pipes of a fixed ring (disk mode) smaller than the IR page: both
// pages carry -2006 and still end with their information, end of page and
// release unit; the normal page of the next sheet comes as usual.
TEST_F(IrUvThread, PageTheHoldingPipesCannotTakeFails) {
  Start(4096);  // a hard limit below the minimum: disk mode
  ASSERT_TRUE(job->pPipeIROut->IsDiskMode());
  const int64_t ring = job->pPipeIROut->GetTotalSize();
  const uint32_t piece = 3 * 1300;
  const uint32_t pieces = uint32_t(3 * ring / piece + 2);  // an IR page of more than the ring
  std::thread feeder([&] {
    Feed({Data(Bytes(36, 1), true), Info(36, 12), Marker(PIPEPACKET_EOP), Marker(PIPEPACKET_RELEASE_UNIT)});
    const std::vector<uint8_t> block = Bytes(piece, 5);
    for (uint32_t i = 0; i < pieces; ++i) Feed({Data(block, i + 1 == pieces)});
    Feed({Info(piece * pieces, 12), Marker(PIPEPACKET_EOP), Marker(PIPEPACKET_RELEASE_UNIT),
          Data(Bytes(36, 9), true), Info(36, 12), Marker(PIPEPACKET_EOP), Marker(PIPEPACKET_RELEASE_UNIT, true)});
  });
  Page();
  for (int side = 0; side < 2; ++side) {
    const std::vector<Packet> page = Page();
    bool failed = false;
    for (const Packet &p : page)
      if (p.h.dwPacketType == PIPEPACKET_DATA && p.h.lStatusLong == -2006) failed = true;
    EXPECT_TRUE(failed) << side;
    EXPECT_LT(DataOf(page).size(), size_t(ring)) << side;
    EXPECT_NE(Find(page, PIPEPACKET_PAGE_INFO), nullptr) << side;
    EXPECT_NE(Find(page, PIPEPACKET_EOP), nullptr) << side;
  }
  const std::vector<Packet> next = Page();
  EXPECT_EQ(DataOf(next), Bytes(36, 9));
  EXPECT_EQ(next.back().h.blJobFinished, 1);
  feeder.join();
  thread.join();
}

}  // namespace
