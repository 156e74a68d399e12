// The classic model classes' page lists on an A4 colour page, in megapixels
// per second of the device image, beside memcpy of the same bytes: the CIS
// section list, the colour-transfer lists at 300 and 600 dpi (repack, YCC
// 4:2:2 to colour, line difference, cut, scale) and the line-difference
// feeders. The lists run in the image-processing thread of every page.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

#include "CCaspenar.h"
#include "CPelgrath.h"
#include "CRenvolga.h"
#include "ClassicImageProcess.h"
#include "KzDrvState.h"

using namespace classic;

namespace {

constexpr uint32_t kBlockLines = 64;
constexpr uint16_t kA4Width = 2480, kA4Length = 3508;  // 1/300 inch

tagScanParameter A4Colour(uint16_t dpi, uint8_t method) {
  tagScanParameter s;
  memset(&s, 0, sizeof s);
  s.XRes = s.YRes = dpi;
  s.ScanMode = 4;
  s.BitPerPixel = 24;
  s.ScanMethod = method;
  s.Width = kA4Width;
  s.Length = kA4Length;
  s.PixelNum = uint16_t(uint32_t(kA4Width) * dpi / 300);
  s.LineNum = uint16_t(uint32_t(kA4Length) * dpi / 300);
  return s;
}

void Prepare(const char *conf) {
  memset(InquiryData, 0, sizeof InquiryData);
  for (unsigned i = 54; i <= 59; ++i) InquiryData[i] = 1;
  CPelgrath::TransferTypes = ColourTransferTypes{0, 0, 0};
  mkdir("/tmp/DrvLog", 0700);
  unlink("/tmp/DrvLog/Debug.conf");
  if (conf) {
    FILE *f = fopen("/tmp/DrvLog/Debug.conf", "w");
    if (f) fputs(conf, f), fclose(f);
  }
}

// Runs the model's front page list over the device image of a page in
// blocks of kBlockLines device lines.
void RunList(benchmark::State &state, CScanner *(*create)(), const tagScanParameter &app, const char *conf) {
  Prepare(conf);
  std::unique_ptr<CScanner> m(create());
  gSaveScanParameter = app;
  m->SetScanParameter(&app);
  unlink("/tmp/DrvLog/Debug.conf");
  tagScanParameter n;
  m->GetNewScanParameter(&n);
  const uint32_t bits = n.ScanMode == 12 ? 16 : n.BitPerPixel;
  const uint32_t lineBytes = uint32_t(n.PixelNum) * bits / 8;
  const uint32_t lines = uint32_t(n.HiWordLineNum) << 16 | n.LineNum;
  uint32_t count = 0;
  CImageProcess_InitializeParameter *list = nullptr;
  m->GetImageProcessVariable(0, &count, &list);
  std::vector<uint8_t> block(size_t(lineBytes) * kBlockLines);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 37 + (i >> 9));
  for (auto _ : state) {
    CImageProcess ip;
    if (!ip.Initialize(count, list)) {
      state.SkipWithError("list refused");
      return;
    }
    for (uint32_t done = 0; done < lines; done += kBlockLines) {
      const uint8_t *out = nullptr;
      uint32_t outLength = 0;
      ip.Process(block.data(), uint32_t(block.size()), out, outLength);
      benchmark::DoNotOptimize(out);
    }
  }
  state.counters["MP/s"] =
      benchmark::Counter(double(state.iterations()) * n.PixelNum * lines / 1e6, benchmark::Counter::kIsRate);
  state.counters["stages"] = count;
}

// memcpy of the same device bytes in the same blocks.
void RunCopy(benchmark::State &state, uint16_t dpi) {
  const uint32_t pixels = uint32_t(kA4Width) * dpi / 300, lines = uint32_t(kA4Length) * dpi / 300;
  std::vector<uint8_t> in(size_t(pixels) * 3 * kBlockLines), out(in.size());
  for (auto _ : state) {
    for (uint32_t done = 0; done < lines; done += kBlockLines) {
      memcpy(out.data(), in.data(), in.size());
      benchmark::ClobberMemory();
    }
  }
  state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * pixels * lines / 1e6,
                                              benchmark::Counter::kIsRate);
}

}  // namespace

static void BM_Memcpy300(benchmark::State &s) { RunCopy(s, 300); }
static void BM_Memcpy600(benchmark::State &s) { RunCopy(s, 600); }
// CIS section stage, then the scale of a 200-dpi request.
static void BM_CisSections200(benchmark::State &s) { RunList(s, &CCaspenar::Create, A4Colour(200, 1), nullptr); }
// Colour transfer type 3 at 300 dpi (repack, line difference), duplex top cut.
static void BM_ColourTransferType3At300(benchmark::State &s) {
  RunList(s, &CPelgrath::Create, A4Colour(300, 4), nullptr);
}
// Type 5 at 300 dpi: repack, YCC 4:2:2 to colour, line difference, scale.
static void BM_ColourTransferType5At250(benchmark::State &s) {
  RunList(s, &CPelgrath::Create, A4Colour(250, 1), "PevrelColorTransferType 5\n");
}
// Type 1 at 600 dpi: line difference only.
static void BM_ColourTransferType1At600(benchmark::State &s) {
  RunList(s, &CPelgrath::Create, A4Colour(600, 1), nullptr);
}
// Type 5 at 600 dpi.
static void BM_ColourTransferType5At600(benchmark::State &s) {
  RunList(s, &CPelgrath::Create, A4Colour(600, 1), "PevrelColorTransferType 1280\n");
}
// Line-difference feeder, colour duplex at 300 dpi.
static void BM_LineDifferenceDuplex300(benchmark::State &s) {
  RunList(s, &CRenvolga::Create, A4Colour(300, 4), nullptr);
}
BENCHMARK(BM_Memcpy300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CisSections200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourTransferType3At300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourTransferType5At250)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourTransferType1At600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColourTransferType5At600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineDifferenceDuplex300)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
