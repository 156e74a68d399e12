// The classic driver's nearest and bilinear scalers beside the scan
// engine's scaling stages on the same pages, in megapixels per second of
// source page: an A4 page at 300 dpi (2480 x 3508 pixels), colour and
// grey, scaled to 200 and to 600 dpi, fed in blocks of 64 lines.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "ClassicImageProcess.h"
#include "engine/CImageProcess.h"

namespace {

// Times whole pages going through two scaling pipelines that take the same calls. Each registered
// function picks a stage kind and hands it to a driver for one pipeline, which fills that
// pipeline's scale parameters, builds one block of synthetic pixels and, in every timed iteration,
// sets up a new pipeline and feeds it the page through the shared block loop.
constexpr uint32_t kWidth = 2480, kLength = 3508, kBlock = 64;

struct Page {
  uint32_t destWidth, destLength;
  bool colour;
};

Page PageOf(const benchmark::State &state) {
  const uint32_t dpi = uint32_t(state.range(0));
  // Multiplying before dividing keeps the integer result close: 200 dpi gives 1653 x 2338 with
  // fractions dropped, 600 dpi gives 4960 x 7016.
  return {kWidth * dpi / 300, kLength * dpi / 300, state.range(1) != 0};
}

std::vector<uint8_t> Source(uint32_t bytesPerLine) {
  std::vector<uint8_t> in(size_t(bytesPerLine) * kBlock);
  // The shifted term adds one every 128 bytes, so the pattern does not simply repeat every 256
  // bytes.
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 37 + (i >> 7));
  return in;
}

// One page through a pipeline, block by block.
template <class Pipeline>
void RunPage(benchmark::State &state, Pipeline &ip, const std::vector<uint8_t> &block, uint32_t bytesPerLine) {
  for (uint32_t l = 0; l < kLength; l += kBlock) {
    // 3508 is not a multiple of 64: after 54 full blocks the 55th call carries the remaining 52
    // lines.
    const uint32_t lines = kLength - l < kBlock ? kLength - l : kBlock;
    const uint8_t *out = nullptr;
    uint32_t n = 0;
    if (!ip.Process(block.data(), lines * bytesPerLine, out, n)) {
      state.SkipWithError("process failed");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
}

void Classic(benchmark::State &state, uint32_t kind) {
  const Page p = PageOf(state);
  classic::CImageProcess_Parameter_Scale s;
  memset(&s, 0, sizeof s);
  s.dwSrcWidth = kWidth, s.dwSrcLength = kLength, s.dwDestWidth = p.destWidth, s.dwDestLength = p.destLength;
  s.blColor = p.colour;
  const uint32_t bpl = kWidth * (p.colour ? 3 : 1);
  const std::vector<uint8_t> block = Source(bpl);
  for (auto _ : state) {
    // Built inside the timed loop so each page starts with fresh stage state; setup and teardown
    // therefore count in the result.
    classic::CImageProcess ip;
    classic::CImageProcess_InitializeParameter e{kind, &s};
    if (!ip.Initialize(1, &e)) {
      state.SkipWithError("stage refused");
      return;
    }
    RunPage(state, ip, block, bpl);
  }
  // Counts source pixels, not bytes or output, so colour and grey compare directly: 8.7 MP per
  // iteration, hence about 87 MP/s at 100 ms a page.
  state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kLength / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void Engine(benchmark::State &state, uint32_t kind) {
  const Page p = PageOf(state);
  kz::CImageProcess_Parameter_Scale s;
  memset(&s, 0, sizeof s);
  s.dwSrcWidth = kWidth, s.dwSrcLength = kLength, s.dwDestWidth = p.destWidth, s.dwDestLength = p.destLength;
  // Here depth selects the format, where the classic parameters take a colour flag; it must agree
  // with the 3 or 1 bytes per pixel below.
  s.dwBitsPerPixel = p.colour ? 24 : 8;
  const uint32_t bpl = kWidth * (p.colour ? 3 : 1);
  const std::vector<uint8_t> block = Source(bpl);
  for (auto _ : state) {
    kz::CImageProcess ip;
    kz::CImageProcess_InitializeParameter e{kind, &s};
    if (!ip.Initialize(1, &e)) {
      state.SkipWithError("stage refused");
      return;
    }
    RunPage(state, ip, block, bpl);
  }
  state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kLength / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ClassicNearest(benchmark::State &s) { Classic(s, kz::IMAGEPROCESS_NearestScale); }
void BM_ClassicBilinear(benchmark::State &s) { Classic(s, kz::IMAGEPROCESS_BiLinearScale); }
void BM_EngineNearest(benchmark::State &s) { Engine(s, kz::IMAGEPROCESS_NearestScale); }
void BM_EngineBilinear(benchmark::State &s) { Engine(s, kz::IMAGEPROCESS_BiLinearScale); }

// Arguments: destination dpi, colour (1) or grey (0).
#define KZ_SCALE_ARGS ArgsProduct({{200, 600}, {1, 0}})->Unit(benchmark::kMillisecond)
// Each registration yields four runs, two resolutions by two formats.
BENCHMARK(BM_ClassicNearest)->KZ_SCALE_ARGS;
BENCHMARK(BM_EngineNearest)->KZ_SCALE_ARGS;
BENCHMARK(BM_ClassicBilinear)->KZ_SCALE_ARGS;
BENCHMARK(BM_EngineBilinear)->KZ_SCALE_ARGS;

}  // namespace

BENCHMARK_MAIN();
