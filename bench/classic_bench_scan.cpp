// The classic engine and read path at full speed: a long raw colour A4
// 300 dpi feeder batch read with 1 MiB ReadScanEx2 calls, the device model
// behind an in-process transport (no USB). Reported: MB/s from the job
// start to the last byte returned, against the same host's single-thread
// memcpy bandwidth, and the peak resident memory.
#include <benchmark/benchmark.h>
#include <string.h>
#include <sys/resource.h>

#include <chrono>
#include <vector>

#include "CHelvane.h"
#include "ClassicScanner.h"
#include "IoObject.h"
#include "KzDrvState.h"
#include "ScannerModel.h"
#include "tests/support/ClassicDeviceIo.h"

namespace {

constexpr uint32_t kPixels = 2480, kLines = 3508, kBpl = kPixels * 3;
constexpr uint32_t kSheets = 8;
constexpr uint32_t kRead = 1 << 20;

// The simulator's device core answers every command; the image of a sheet
// comes from one page made once with the simulator's page function, so the
// device side costs a copy, as a scanner's bulk data costs the host none.
class BenchIo : public classictest::ClassicDeviceIo {
 public:
  explicit BenchIo(const sim::ClassicProfile &p) : ClassicDeviceIo(p), page_(uint64_t(kBpl) * kLines) {
    for (uint64_t i = 0; i < page_.size(); ++i) page_[i] = sim::PageByte(0, 0, uint32_t(i / kBpl), uint32_t(i % kBpl));
  }

 protected:
  bool ImageRead(const uint8_t *, uint8_t *buffer, uint32_t inLen) override {
    if (Scans() != scansSeen_) scansSeen_ = Scans(), at_ = 0;
    const uint64_t left = page_.size() - at_;
    const uint64_t k = inLen < left ? inLen : left;
    memcpy(buffer, page_.data() + at_, k);
    at_ += k;
    return true;
  }

 private:
  std::vector<uint8_t> page_;
  uint64_t at_ = 0;
  uint32_t scansSeen_ = 0;
};

double MemcpyBandwidth() {
  std::vector<uint8_t> src(64 << 20, 1), dst(64 << 20);
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 8; ++i) {
    memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return 8.0 * src.size() / s / 1e6;
}

}  // namespace

static void BM_ClassicFeederBatchA4Colour(benchmark::State &state) {
  sim::ClassicProfile p = sim::ClassicProfile::Reference();
  p.feederSheets = 1 << 30;
  p.records[{0x60, 0xFFFF}] = std::vector<uint8_t>{0, 0, 0, 0, 3};  // no calibration needed
  std::vector<uint8_t> buffer(kRead);
  uint64_t bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    classic::InitializeDriver();
    BenchIo *io = new BenchIo(p);
    classic::CScanner *model = classic::CHelvane::Create();
    classic::pIo = io;
    classic::pScanner = model;
    memcpy(classic::InquiryData, p.inquiry[0].data(), classic::kInquirySize);
    tagScanParameter s = {};
    s.PixelNum = kPixels;
    s.Width = kPixels;
    s.LineNum = kLines;
    s.Length = kLines;
    s.ScanMode = 4;
    s.BitPerPixel = 24;
    s.ScanMethod = 1;
    s.XRes = s.YRes = 300;
    s.EnableBatchScan = 1;
    s.byPagesThisJob = kSheets;
    s.Contrast = s.Brightness = 128;
    if (!classic::SetScanParameter(&s)) state.SkipWithError("SetScanParameter failed");
    const auto t0 = std::chrono::steady_clock::now();
    classic::StartScanJob();
    for (uint32_t sheet = 0; sheet < kSheets; ++sheet) {
      if (!classic::StartScan()) state.SkipWithError("StartScan failed");
      for (;;) {
        IOStatus2 r = {};
        r.dwSize = sizeof r;
        r.pBuffer = buffer.data();
        r.dwBufferSize = kRead;
        if (!classic::ReadScanEx2(&r)) state.SkipWithError("ReadScanEx2 failed");
        bytes += r.dwReturnsize;
        if (r.bStatus[0] & KZDRV_BSTATUS_PAGE_END) break;
      }
      classic::StopScan();
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    classic::TerminateDriver();
    delete model;
    delete io;
  }
  const double rate = bytes / seconds / 1e6;
  const double copy = MemcpyBandwidth();
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  state.counters["MB_per_s"] = rate;
  state.counters["memcpy_MB_per_s"] = copy;
  state.counters["ratio"] = rate / copy;
  state.counters["peak_RSS_MiB"] = double(ru.ru_maxrss) / 1024.0;
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_ClassicFeederBatchA4Colour)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

BENCHMARK_MAIN();
