// A long raw feeder batch through libkzlld.so (loaded with dlopen, used
// only through its exported calls) against the simulated scanner behind the
// virtual-scanner service stand-in on loopback, with no simulated delay.
//
// Reported: MB/s from the first KZStartScan (the job start and the first
// device read follow at once) to the last byte the callback receives, the
// process's peak resident memory, and this host's single-thread memcpy
// bandwidth measured in the same run, with the ratio of the two rates.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "KzlldApi.h"
#include "QnlService.h"
#include "ScannerModel.h"
#include "kzlld.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kSheets = 12;
constexpr uint32_t kPixels = 2400;  // 8 inches at 300 dpi
constexpr uint32_t kLines = 3300;   // 11 inches
constexpr uint32_t kBytesPerLine = kPixels * 3;

using Api = kzdl::KzlldDriver;

// The built library, loaded once: $KZ_BINARY_DIR, else the build folder
// above this program's own folder.
bool LoadDriver(Api *api) {
  static kzdl::Library lib;
  static Api table;
  static const bool loaded = [] {
    std::string fallback = ".";
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n > 0) {
      self[n] = 0;
      std::string exe(self);
      fallback = exe.substr(0, exe.rfind('/')) + "/..";
    }
    if (kzdl::Load(lib, table, kzdl::BuiltLibrary("libkzlld.so", fallback))) return true;
    fprintf(stderr, "%s\n", lib.Error().c_str());
    return false;
  }();
  *api = table;
  return loaded;
}

// Single-thread memcpy into a ring far larger than the caches, in 4 MiB
// blocks: bytes per second.
double MemcpyBandwidth() {
  const size_t block = 4u << 20, ring = 256u << 20, total = 2048u << 20;
  std::vector<uint8_t> src(block, 1), dst(ring, 0);
  const auto t0 = Clock::now();
  size_t at = 0;
  for (size_t moved = 0; moved < total; moved += block) {
    if (at + block > ring) at = 0;
    memcpy(dst.data() + at, src.data(), block);
    benchmark::ClobberMemory();
    at += block;
  }
  return double(total) / std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Delivery {
  std::mutex m;
  std::condition_variable cv;
  uint64_t bytes = 0;
  bool pageEnded = false;
  bool failed = false;
  Clock::time_point last;
};
Delivery *gDelivery = nullptr;

int32_t OnBlock(uint32_t, uint32_t *, uint8_t *buffer, uint32_t size, int64_t, int64_t, STATUSLIST *list) {
  Delivery &d = *gDelivery;
  std::lock_guard<std::mutex> l(d.m);
  if (buffer && size != 0xFFFFFFFFu) d.bytes += size;
  d.last = Clock::now();
  for (int64_t c : list->Codes) {
    if (c == -2022) d.pageEnded = true;
    else if (c != 0) d.failed = true;
  }
  if (d.pageEnded || d.failed) d.cv.notify_all();
  return 0;
}

long PeakResidentKiB() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

}  // namespace

static void BM_RawFeederBatchOverLoopback(benchmark::State &state) {
  Api api;
  if (!LoadDriver(&api)) {
    state.SkipWithError("cannot load libkzlld.so (set KZ_BINARY_DIR)");
    return;
  }
  char home[] = "/tmp/bench-scan-XXXXXX";
  if (!mkdtemp(home)) {
    state.SkipWithError("no temporary HOME");
    return;
  }
  setenv("HOME", home, 1);
  sim::Profile profile = sim::Profile::Reference();
  profile.sheets.assign(kSheets, sim::Sheet{});
  for (sim::Sheet &s : profile.sheets) s.frontLines = kLines;
  double seconds = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    sim::UsbScanner scanner(profile);
    sim::QnlService service(scanner);
    if (!service.Start(0) || !sim::WriteQnlDeviceFile(home, sim::DeviceFileFor(scanner, service.Port()))) {
      state.SkipWithError("service stand-in did not start");
      break;
    }
    uint32_t h = 0;
    if (api.InitializeDriver(1) != 0 || api.InitializeDevice(0, "virtual:0x1234:0x00AB:SIM0001", &h) != 0) {
      state.SkipWithError("no device");
      api.TerminateDriver();
      break;
    }
    SCANPARAMETER_UNION p;
    memset(&p, 0, sizeof(p));
    p.Version = 200;
    p.Size = sizeof(p);
    p.BaseRes = p.XRes = p.YRes = 300;
    p.Width = int32_t(kPixels);
    p.Length = kLines;
    p.PixelNum = kPixels;
    p.LineNum = kLines;
    p.BytesPerLine = kBytesPerLine;
    p.ScanMode = KZ_SCANMODE_COLOR;
    p.BitsPerPixel = 24;
    p.ScanMethod = 1;
    p.CtrlMode = KZ_CTRLMODE_FIXED_LENGTH;
    p.Contrast = p.Brightness = 128;
    Delivery d;
    gDelivery = &d;
    bool ok = api.SetParameter(0, &h, &p) == 0;
    const auto t0 = Clock::now();
    for (uint32_t sheet = 0; ok && sheet < kSheets; ++sheet) {
      d.pageEnded = false;
      ok = api.StartScan(0, &h, OnBlock, 1u << 20) == 0;
      if (!ok) break;
      {
        std::unique_lock<std::mutex> l(d.m);
        ok = d.cv.wait_for(l, std::chrono::seconds(120), [&] { return d.pageEnded || d.failed; }) && !d.failed;
      }
      if (api.StopScan(0, &h, ok ? 0 : 1) != 0) ok = false;
    }
    api.StopJob(0, &h);
    api.TerminateDriver();
    service.Stop();
    gDelivery = nullptr;
    if (!ok || d.bytes != uint64_t(kSheets) * kLines * kBytesPerLine) {
      state.SkipWithError("the batch did not arrive whole");
      break;
    }
    seconds += std::chrono::duration<double>(d.last - t0).count();
    bytes += d.bytes;
    state.SetIterationTime(std::chrono::duration<double>(d.last - t0).count());
  }
  rmdir(home);
  // Peak memory of the scans, before the memcpy ring adds its own.
  const long peakKiB = PeakResidentKiB();
  const double memcpyRate = MemcpyBandwidth();
  if (seconds > 0) {
    const double rate = double(bytes) / seconds;
    state.counters["scan_MBps"] = rate / 1e6;
    state.counters["memcpy_MBps"] = memcpyRate / 1e6;
    state.counters["scan_per_memcpy"] = rate / memcpyRate;
    state.counters["peak_rss_MiB"] = double(peakKiB) / 1024.0;
    state.counters["batch_MB"] = double(uint64_t(kSheets) * kLines * kBytesPerLine) / 1e6;
  }
}
BENCHMARK(BM_RawFeederBatchOverLoopback)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
