// The own baseline JPEG codec against libjpeg-turbo on the same synthetic
// A4 pages at 300 dpi (2480 x 3508): paper noise, lines of text-like
// strokes and a photo block, in colour and in gray.
//
// Both codecs run at quality 82 (quality byte level 12), colour with 2 x 2
// luma sampling (the engine's colour mode), gray 1 x 1. Decoding reads the
// same libjpeg-turbo stream with both decoders (libjpeg-turbo with its
// default and with the own decoder's settings: fast integer IDCT, no fancy
// upsampling), and the own codec's stream with both decoders. Since the
// own quality scale is finer, the own encoder also runs at the quality whose
// stream size is closest to libjpeg-turbo's (BM_Encode_OwnEqualSize).
// Results: megapixels per second, and at the end the ratio own /
// libjpeg-turbo of each pair. Set JSIMD_FORCENONE=1 to run libjpeg-turbo
// without SIMD.
#include <benchmark/benchmark.h>
#include <math.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

#include <map>
#include <string>
#include <vector>

#include "JPGCommon.h"
#include "turbo_ref.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kW = 2480, kH = 3508;
constexpr int kQuality = 82;

// A page: near-white paper with noise, dark text strokes in lines, and a
// smooth photo block with detail.
Bytes makePage(int comps) {
  Bytes img(size_t(kW) * kH * comps);
  uint32_t s = 0x12345678;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      int v[3] = {240, 238, 232};
      const int noise = int(s % 7) - 3;
      const bool photo = x > 300 && x < 2100 && y > 2000 && y < 3200;
      if (photo) {
        const double fx = x * 0.013, fy = y * 0.017;
        v[0] = 128 + int(80 * sin(fx) * cos(fy)) + int((s >> 8) % 21) - 10;
        v[1] = 110 + int(70 * cos(fx * 1.7)) + int((s >> 16) % 21) - 10;
        v[2] = 90 + int(60 * sin(fy * 2.3 + fx));
      } else {
        const int line = y % 60, col = x % 28;
        const bool textBand = y > 250 && y < 1900 && x > 250 && x < 2230 && line < 34;
        if (textBand && (col < 3 || (line > 14 && line < 18 && col < 18) || (col > 14 && col < 17 && line > 5))) {
          v[0] = 20;
          v[1] = 22;
          v[2] = 30;
        }
      }
      uint8_t *p = &img[(size_t(y) * kW + x) * comps];
      for (int c = 0; c < comps; ++c) {
        const int q = v[c] + noise;
        p[c] = uint8_t(q < 0 ? 0 : q > 255 ? 255 : q);
      }
    }
  }
  return img;
}

const Bytes &page(int comps) {
  static const Bytes gray = makePage(1), colour = makePage(3);
  return comps == 1 ? gray : colour;
}

using turboref::TurboErr;
using turboref::turboErrorSetup;

Bytes turboEncode(int comps) {
  const Bytes &img = page(comps);
  jpeg_compress_struct cinfo;
  TurboErr err;
  cinfo.err = turboErrorSetup(err);
  unsigned char *buf = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    free(buf);
    return Bytes();
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buf, &size);
  cinfo.image_width = kW;
  cinfo.image_height = kH;
  cinfo.input_components = comps;
  cinfo.in_color_space = comps == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  const int f = comps == 1 ? 1 : 2;
  cinfo.comp_info[0].h_samp_factor = f;
  cinfo.comp_info[0].v_samp_factor = f;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&img[size_t(cinfo.next_scanline) * kW * comps]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buf, buf + size);
  free(buf);
  return out;
}

bool turboDecode(const Bytes &jpg, Bytes &out, bool ownSettings) {
  jpeg_decompress_struct cinfo;
  TurboErr err;
  cinfo.err = turboErrorSetup(err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpg.data(), jpg.size());
  jpeg_read_header(&cinfo, TRUE);
  if (ownSettings) {
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
  }
  jpeg_start_decompress(&cinfo);
  const size_t stride = size_t(cinfo.output_width) * cinfo.output_components;
  out.resize(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &out[cinfo.output_scanline * stride];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

Bytes ownEncode(int comps, long quality = kQuality) {
  const Bytes &img = page(comps);
  int id = 0;
  uint64_t size = 0;
  const long sampling = comps == 1 ? 0 : 0x30;
  if (pictova::PVJPGJpegEncoderImage(&id, img.data(), 0, sampling, quality, comps * 8, 1, kW, kH, long(kW) * comps,
                                     300, 300, &size) != pictova::JPGMsg_Ok)
    return Bytes();
  Bytes out(size);
  if (pictova::PVJPGReadJFIF(&id, out.data(), size) != pictova::JPGMsg_Ok) return Bytes();
  return out;
}

bool ownDecode(const Bytes &jpg, Bytes &out, int comps) {
  int id = 0;
  int64_t bpp, w, h;
  if (pictova::PVJPGWriteJFIF(&id, jpg.data(), jpg.size(), 0, &bpp, &w, &h, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr) != pictova::JPGMsg_Ok)
    return false;
  out.resize(size_t(w) * h * comps);
  return pictova::PVJPGJpegDecoder(&id, out.data(), comps * 8, 1, long(w) * comps) == pictova::JPGMsg_Ok;
}

void setRate(benchmark::State &state) {
  state.counters["MP/s"] =
      benchmark::Counter(double(kW) * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Encode_Own(benchmark::State &state) {
  const int comps = int(state.range(0));
  size_t size = 0;
  for (auto _ : state) {
    Bytes b = ownEncode(comps);
    size = b.size();
    benchmark::DoNotOptimize(b.data());
  }
  state.counters["bytes"] = double(size);
  setRate(state);
}

void BM_Encode_Turbo(benchmark::State &state) {
  const int comps = int(state.range(0));
  size_t size = 0;
  for (auto _ : state) {
    Bytes b = turboEncode(comps);
    size = b.size();
    benchmark::DoNotOptimize(b.data());
  }
  state.counters["bytes"] = double(size);
  setRate(state);
}

const Bytes &turboStream(int comps) {
  static const Bytes gray = turboEncode(1), colour = turboEncode(3);
  return comps == 1 ? gray : colour;
}
const Bytes &ownStream(int comps) {
  static const Bytes gray = ownEncode(1), colour = ownEncode(3);
  return comps == 1 ? gray : colour;
}

// The own quality scale is much finer than libjpeg-turbo's: quality 82
// gives streams over twice as large. This is the own quality whose stream
// comes closest in size to libjpeg-turbo's at quality 82.
long equalSizeQuality(int comps) {
  static long q[2] = {-1, -1};
  long &r = q[comps == 3];
  if (r < 0) {
    const double target = double(turboStream(comps).size());
    double best = 1e30;
    for (long t = 0; t <= 100; t += 2) {
      const double d = fabs(double(ownEncode(comps, t).size()) - target);
      if (d < best) {
        best = d;
        r = t;
      }
    }
  }
  return r;
}

void BM_Encode_OwnEqualSize(benchmark::State &state) {
  const int comps = int(state.range(0));
  const long q = equalSizeQuality(comps);
  size_t size = 0;
  for (auto _ : state) {
    Bytes b = ownEncode(comps, q);
    size = b.size();
    benchmark::DoNotOptimize(b.data());
  }
  state.counters["bytes"] = double(size);
  state.counters["quality"] = double(q);
  setRate(state);
}

void BM_Decode_Own(benchmark::State &state) {
  const int comps = int(state.range(0));
  Bytes out;
  for (auto _ : state) {
    if (!ownDecode(turboStream(comps), out, comps)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  setRate(state);
}

void BM_Decode_Turbo(benchmark::State &state) {
  const int comps = int(state.range(0));
  Bytes out;
  for (auto _ : state) {
    if (!turboDecode(turboStream(comps), out, false)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  setRate(state);
}

void BM_Decode_TurboFastNoFancy(benchmark::State &state) {
  const int comps = int(state.range(0));
  Bytes out;
  for (auto _ : state) {
    if (!turboDecode(turboStream(comps), out, true)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  setRate(state);
}

void BM_DecodeOwnStream_Own(benchmark::State &state) {
  const int comps = int(state.range(0));
  Bytes out;
  for (auto _ : state) {
    if (!ownDecode(ownStream(comps), out, comps)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = double(ownStream(comps).size());
  setRate(state);
}

void BM_DecodeOwnStream_Turbo(benchmark::State &state) {
  const int comps = int(state.range(0));
  Bytes out;
  for (auto _ : state) {
    if (!turboDecode(ownStream(comps), out, false)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  setRate(state);
}

#define KZ_BENCH(fn) BENCHMARK(fn)->ArgName("comps")->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0)
KZ_BENCH(BM_Encode_Own);
KZ_BENCH(BM_Encode_Turbo);
KZ_BENCH(BM_Encode_OwnEqualSize);
KZ_BENCH(BM_Decode_Own);
KZ_BENCH(BM_Decode_Turbo);
KZ_BENCH(BM_Decode_TurboFastNoFancy);
KZ_BENCH(BM_DecodeOwnStream_Own);
KZ_BENCH(BM_DecodeOwnStream_Turbo);

// Console output plus, at the end, the speed of each own run relative to
// its libjpeg-turbo counterpart.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    // Keyed by "<function>/comps:<n>"; with repetitions the median counts.
    for (const Run &r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      std::string name = r.run_name.function_name + "/" + r.run_name.args;
      if (r.run_type == Run::RT_Iteration && r.repetitions > 1) continue;
      times_[name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const char *pairs[][2] = {{"BM_Encode_Own", "BM_Encode_Turbo"},
                              {"BM_Encode_OwnEqualSize", "BM_Encode_Turbo"},
                              {"BM_Decode_Own", "BM_Decode_Turbo"},
                              {"BM_Decode_Own", "BM_Decode_TurboFastNoFancy"},
                              {"BM_DecodeOwnStream_Own", "BM_DecodeOwnStream_Turbo"}};
    printf("\nspeed of the own codec relative to libjpeg-turbo (1.0 = equal, 0.5 = half):\n");
    for (const char *comps : {"3", "1"}) {
      for (auto &p : pairs) {
        const std::string a = std::string(p[0]) + "/comps:" + comps;
        const std::string b = std::string(p[1]) + "/comps:" + comps;
        if (times_.count(a) && times_.count(b) && times_[a] > 0)
          printf("  %-26s vs %-28s %s  %.2f\n", p[0], p[1], comps[0] == '3' ? "colour" : "gray  ",
                 times_[b] / times_[a]);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Pages and reference streams are made before any timing.
  for (int comps : {3, 1}) {
    page(comps);
    turboStream(comps);
    ownStream(comps);
    equalSizeQuality(comps);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
