// The costly image stages in megapixels per second: one A4 page width at
// 300 dpi (2480 pixels), fed in blocks of 64 lines.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/CImageProcess.h"

using namespace kz;

namespace {

constexpr uint32_t kWidth = 2480;
// Keep this even: BM_R2YCCDecode and BM_PevrelYCC422ToC24 size their input per pair of lines, so
// an odd count would end every block in half a pair.
constexpr uint32_t kLines = 64;

// Runs one stage over blocks of kLines lines of lineBytes bytes; counts
// pixelsPerLine x kLines pixels per block.
void RunStage(benchmark::State &state, uint32_t kind, void *param, uint32_t lineBytes, uint32_t linesPerBlock = kLines) {
  std::vector<uint8_t> in(size_t(lineBytes) * linesPerBlock);
  // The multiplier is odd, so 256 neighbouring bytes take all 256 values, and the shifted term
  // moves the pattern on every 128 bytes; a flat buffer could flatter stages whose work depends on
  // the data.
  for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 37 + (i >> 7));
  CImageProcess ip;
  CImageProcess_InitializeParameter e{kind, param};
  // The list holds this one stage, and its parameter stays in the calling benchmark's frame until
  // RunStage returns. Setting up here, ahead of the loop, keeps the cost out of the timing.
  if (!ip.Initialize(1, &e)) {
    state.SkipWithError("stage refused");
    return;
  }
  // One CImageProcess takes the same block again and again, so anything a stage carries between
  // blocks runs on across iterations.
  for (auto _ : state) {
    const uint8_t *out;
    uint32_t n;
    ip.Process(in.data(), uint32_t(in.size()), out, n);
    benchmark::DoNotOptimize(out);
  }
  // Input pixels are counted, also for the scalers: 2480 x 64 = 158720 pixels, about 0.159 MP, per
  // iteration.
  state.counters["MP/s"] = benchmark::Counter(double(state.iterations()) * kWidth * linesPerBlock / 1e6,
                                              benchmark::Counter::kIsRate);
}

CImageProcess_Parameter_Scale Scale(uint32_t bpp, uint32_t destW, uint32_t srcL, uint32_t destL) {
  CImageProcess_Parameter_Scale p{};
  p.dwSrcWidth = kWidth;
  p.dwDestWidth = destW;
  p.dwSrcLength = srcL;
  p.dwDestLength = destL;
  p.dwBitsPerPixel = bpp;
  return p;
}

CImageProcess_Parameter_YCCToC24 Ycc() {
  CImageProcess_Parameter_YCCToC24 p{};
  p.Pixel = kWidth;
  p.fYCCRPart = 0.299;
  p.fYCCGPart = 0.587;
  p.fYCCBPart = 0.114;
  return p;
}

}  // namespace

static void BM_ErrorDiffusion(benchmark::State &s) {
  CImageProcess_Parameter_Pixel p{kWidth};
  RunStage(s, IMAGEPROCESS_G8ToErrorDiffusion, &p, kWidth);
}
static void BM_Halftone(benchmark::State &s) {
  CImageProcess_Parameter_G8ToHalftone p{};
  p.Pixel = kWidth;
  RunStage(s, IMAGEPROCESS_G8ToHalftone, &p, kWidth);
}
static void BM_ColorToGray8(benchmark::State &s) {
  CImageProcess_Parameter_ColorToGray p{};
  p.Pixel = kWidth;
  p.CofficientR = 0.212671;
  p.CofficientG = 0.71516;
  p.CofficientB = 0.072169;
  RunStage(s, IMAGEPROCESS_C24ToG8, &p, 3 * kWidth);
}
static void BM_BilinearColor300to200(benchmark::State &s) {
  // Integer division gives 2480 * 2 / 3 = 1653 pixels. The lengths are those of a whole page,
  // though each call feeds only 64 lines.
  auto p = Scale(24, kWidth * 2 / 3, 3508, 2339);
  RunStage(s, IMAGEPROCESS_BiLinearScale, &p, 3 * kWidth);
}
static void BM_BilinearGray300to200(benchmark::State &s) {
  auto p = Scale(8, kWidth * 2 / 3, 3508, 2339);
  RunStage(s, IMAGEPROCESS_BiLinearScale, &p, kWidth);
}
static void BM_NearestColor300to150(benchmark::State &s) {
  auto p = Scale(24, kWidth / 2, 3508, 1754);
  RunStage(s, IMAGEPROCESS_NearestScale, &p, 3 * kWidth);
}
static void BM_R2YCCDecode(benchmark::State &s) {
  auto p = Ycc();
  // 3 * 2480 / 2 = 3720 bytes per line, so a block is 32 pairs of 7440 bytes.
  RunStage(s, IMAGEPROCESS_R2YCCToC24, &p, 3 * kWidth / 2);  // 3 x Pixel bytes per pair of lines
}
static void BM_R2YCCEncode(benchmark::State &s) {
  CImageProcess_Parameter_C24ToR2YCC p{kWidth, {}, 0.299, 0.587, 0.114};
  RunStage(s, IMAGEPROCESS_C24ToR2YCC, &p, 3 * kWidth);
}
static void BM_PevrelYCC422ToC24(benchmark::State &s) {
  auto p = Ycc();
  RunStage(s, IMAGEPROCESS_PevrelYCC422ToC24, &p, 2 * kWidth);  // 4 planes per pair of lines
}
static void BM_LineDifference(benchmark::State &s) {
  CImageProcess_Parameter_LineDifference p{kWidth, {0, 4, 8}};
  RunStage(s, IMAGEPROCESS_LineDifference, &p, 3 * kWidth);
}
static void BM_PevrelCisPack(benchmark::State &s) {
  CImageProcess_Parameter_PevrelCisPack p{};
  p.dwResolution = 300;
  p.dwPixelSize = 3;
  p.dwLeft = 50;
  p.dwPixels = kWidth;
  // Input lines are 2580 pixels of 3 bytes, wider than the 2480 counted; dwLeft + dwPixels = 2530
  // stays within them.
  RunStage(s, IMAGEPROCESS_PevrelCisPack, &p, 2580 * 3);
}
BENCHMARK(BM_ErrorDiffusion);
BENCHMARK(BM_Halftone);
BENCHMARK(BM_ColorToGray8);
BENCHMARK(BM_BilinearColor300to200);
BENCHMARK(BM_BilinearGray300to200);
BENCHMARK(BM_NearestColor300to150);
BENCHMARK(BM_R2YCCDecode);
BENCHMARK(BM_R2YCCEncode);
BENCHMARK(BM_PevrelYCC422ToC24);
BENCHMARK(BM_LineDifference);
BENCHMARK(BM_PevrelCisPack);

BENCHMARK_MAIN();
