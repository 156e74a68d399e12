// The crop calls as the scan engine's JPEG output path uses them: raw
// strips of an A4 300 dpi page fed in compact mode with JPEG output, then
// one call for the joined JFIF stream; against libjpeg-turbo compressing
// the same page in one call (same quality byte through the library's own
// encoder, so both code with libjpeg-turbo at the same settings). The ratio
// at the end is compact-mode pages per second over one-call pages per
// second, in one run.
//
// BM_LongPageMemory feeds a 120-inch gray page (300 dpi, 2480 x 36000) in
// 128-line strips made on the fly and reports the peak resident memory
// added while the crop calls run (VmHWM after a reset of the peak), next to
// the page's raw size and its JPEG size.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "Interface.h"
#include "pictova.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kW = 2480, kH = 3508, kStrip = 128;
constexpr uint8_t kQuality = 0x3A;  // the engine's colour byte: 2 x 2, level 10

uint8_t Sample(int x, int y, int c) {
  const bool text = y % 60 < 34 && (x % 28 < 3 || (y % 60 > 14 && y % 60 < 18 && x % 28 < 18));
  if (text && y > 250 && y < 3200 && x > 250 && x < 2230) return uint8_t(20 + c * 4);
  return uint8_t(236 + ((x * 7 + y * 13 + c * 5) % 9) - 4);
}

const Bytes &Page(int comps) {
  static std::map<int, Bytes> pages;
  Bytes &p = pages[comps];
  if (p.empty()) {
    p.resize(size_t(kW) * kH * comps);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < comps; ++c) p[(size_t(y) * kW + x) * comps + c] = Sample(x, y, c);
  }
  return p;
}

NIDATA Descriptor(int w, int lines, int comps) {
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.ScanType = 1;
  ni.InImage.ScanMode = comps == 1 ? PVSCANMODE_GRAY : PVSCANMODE_RGB;
  ni.InImage.BitsPerPixel = uint8_t(8 * comps);
  ni.InImage.SamplePerPixel = uint8_t(comps);
  ni.InImage.Pixel = uint32_t(w);
  ni.InImage.Line = uint32_t(lines);
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.InImage.BytesPerLine = uint32_t(w * comps);
  ni.OutImage.OutMode = uint16_t(ni.InImage.ScanMode | COMPACTMODE);
  ni.OutImage.Gray.Compression = ni.OutImage.Color.Compression = PVCOMPRESSION_JPEG;
  ni.OutImage.Gray.JPEGQuality = ni.OutImage.Color.JPEGQuality = kQuality;
  return ni;
}

std::map<std::string, double> g_rate;  // pages per second by benchmark

void BM_CompactStrips(benchmark::State &state) {
  InitializeLib(nullptr);
  const Bytes &img = Page(3);
  uint64_t bytes = 0;
  for (auto _ : state) {
    NIDATA ni = Descriptor(kW, kStrip, 3);
    int64_t st = 0, sh = 0;
    uint64_t z = 0;
    for (int y = 0; y < kH; y += kStrip) {
      ni.InImage.Line = uint32_t(kH - y < kStrip ? kH - y : kStrip);
      JpegCropEx(const_cast<uint8_t *>(&img[size_t(y) * kW * 3]), nullptr, &ni, nullptr, &z, &st, 0, &sh);
    }
    uint8_t *out = nullptr;
    JpegCropEx(nullptr, &out, &ni, nullptr, &bytes, &st, 0, &sh);
    if (st != 0 || sh != kH) state.SkipWithError("compact page failed");
    FreeMemory(out);
  }
  state.counters["jpeg_bytes"] = double(bytes);
  state.counters["pages/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  TerminateLib();
}

void BM_OneCallEncode(benchmark::State &state) {
  InitializeLib(nullptr);
  const Bytes &img = Page(3);
  uint64_t bytes = 0;
  for (auto _ : state) {
    NIDATA ni = Descriptor(kW, kH, 3);
    ni.OutImage.OutMode = PVSCANMODE_RGB;
    uint8_t *out = nullptr;
    int64_t st = 0;
    JpegEncoder(const_cast<uint8_t *>(img.data()), &out, &ni, &bytes, &st);
    FreeMemory(out);
  }
  state.counters["jpeg_bytes"] = double(bytes);
  state.counters["pages/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  TerminateLib();
}

long PeakKiB() {
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long v = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "VmHWM: %ld kB", &v) == 1) break;
  fclose(f);
  return v;
}

long CurrentKiB() {
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long v = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "VmRSS: %ld kB", &v) == 1) break;
  fclose(f);
  return v;
}

void ResetPeak() {
  FILE *f = fopen("/proc/self/clear_refs", "w");
  if (f) {
    fputs("5", f);
    fclose(f);
  }
}

void BM_LongPageMemory(benchmark::State &state) {
  InitializeLib(nullptr);
  constexpr int kLongLines = 36000;  // 120 inches at 300 dpi
  Bytes strip(size_t(kW) * kStrip);
  long added = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    ResetPeak();
    const long before = CurrentKiB();
    NIDATA ni = Descriptor(kW, kStrip, 1);
    int64_t st = 0, sh = 0;
    uint64_t z = 0;
    for (int y = 0; y < kLongLines; y += kStrip) {
      const int n = kLongLines - y < kStrip ? kLongLines - y : kStrip;
      for (int l = 0; l < n; ++l)
        for (int x = 0; x < kW; ++x) strip[size_t(l) * kW + x] = Sample(x, (y + l) % kH, 0);
      ni.InImage.Line = uint32_t(n);
      JpegCropEx(strip.data(), nullptr, &ni, nullptr, &z, &st, 0, &sh);
    }
    uint8_t *out = nullptr;
    JpegCropEx(nullptr, &out, &ni, nullptr, &bytes, &st, 0, &sh);
    if (st != 0 || sh != kLongLines) state.SkipWithError("long page failed");
    added = PeakKiB() - before;
    FreeMemory(out);
  }
  state.counters["peak_added_MiB"] = double(added) / 1024.0;
  state.counters["raw_page_MiB"] = double(kW) * kLongLines / 1048576.0;
  state.counters["jpeg_MiB"] = double(bytes) / 1048576.0;
  TerminateLib();
}

BENCHMARK(BM_CompactStrips)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OneCallEncode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LongPageMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      auto it = r.counters.find("pages/s");
      if (it != r.counters.end()) g_rate[r.run_name.function_name] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double a = g_rate["BM_CompactStrips"], b = g_rate["BM_OneCallEncode"];
  if (a > 0 && b > 0) printf("compact-mode strips / one-call libjpeg-turbo encode: %.2f\n", a / b);
  benchmark::Shutdown();
  return 0;
}
