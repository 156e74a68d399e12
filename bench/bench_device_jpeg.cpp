// A colour A4 300 dpi feeder batch of device JPEG pages through
// libkzlld.so (dlopen, exported calls only) against the simulated scanner
// behind the virtual-scanner service stand-in on loopback: the device codes
// each page as one baseline stream, the driver merges and decodes it in
// strips (thread plan 0xC0) and delivers raw lines to the application in
// 1 MiB blocks. Beside it, in the same run, libjpeg-turbo decodes the same
// stream and codes the decoded page again in one thread (what an
// application that wants JPEG pays without the driver's threads).
//
// A second run asks for JPEG: the test build testrows/libkzlld.so serves a
// model with software JPEG, which decodes the device's strips and codes the
// lines again for the application (thread plan 0x40), the whole road the
// libjpeg-turbo reference takes.
//
// Reported: pages per second of both, their ratio, the CPU seconds of the
// busiest threads of the driver run, and the peak resident memory.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <dirent.h>
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "KzlldApi.h"
#include "driver_bench.h"
#include "QnlService.h"
#include "ScannerModel.h"
#include "kzlld.h"

namespace {

using namespace benchdriver;

constexpr uint32_t kSheets = 10;
constexpr uint32_t kPixels = 2480;  // A4 at 300 dpi
constexpr uint32_t kLines = 3508;
constexpr uint32_t kBpl = kPixels * 3;
constexpr uint32_t kBlock = 1u << 20;

// Every live thread's CPU seconds, busiest first.
std::vector<double> ThreadCpuSeconds() {
  std::vector<double> out;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const double t = StatCpuSeconds(std::string("/proc/self/task/") + e->d_name + "/stat");
      if (t >= 0) out.push_back(t);
    }
    closedir(d);
  }
  std::sort(out.rbegin(), out.rend());
  return out;
}

// What a run asks of the driver: raw lines from the reference build, or
// JPEG for the application from the test build's software-JPEG model.
struct Road {
  const char *library;    // beside the benchmark's build folder
  uint16_t product;
  uint32_t scanMode;
  bool jpegOut;
};
constexpr Road kRawLines = {"libkzlld.so", 0x00AB, KZ_SCANMODE_COLOR, false};
constexpr Road kJpegOut = {"testrows/libkzlld.so", 0x00AD, 0x05000004, true};  // JPEG colour 4:4:4

bool LoadDriver(const Road &road, Api *api) {
  static kzdl::Library libs[2];
  static Api tables[2];
  static int loaded[2] = {-1, -1};
  const int i = road.jpegOut ? 1 : 0;
  if (loaded[i] < 0) loaded[i] = LoadBuilt(libs[i], tables[i], road.library) ? 1 : 0;
  *api = tables[i];
  return loaded[i] == 1;
}

std::vector<uint8_t> SmoothPage() {
  std::vector<uint8_t> raw(size_t(kBpl) * kLines);
  for (uint32_t l = 0; l < kLines; ++l)
    for (uint32_t x = 0; x < kBpl; ++x) raw[size_t(l) * kBpl + x] = sim::SmoothPageByte(0, l, x, 3);
  return raw;
}

// libjpeg-turbo: the stream decoded, the page coded again; one thread.
bool DecodeAndCode(const std::vector<uint8_t> &stream, std::vector<uint8_t> *page) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, stream.data(), stream.size());
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_start_decompress(&d);
  page->resize(size_t(d.output_width) * d.output_components * d.output_height);
  const size_t stride = size_t(d.output_width) * d.output_components;
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = page->data() + stride * d.output_scanline;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return !sim::EncodeDeviceJpeg(*page, kPixels, kLines, 3, nullptr, nullptr).empty();
}

}  // namespace

static void DeviceJpegBatch(benchmark::State &state, const Road &road) {
  Api api;
  if (!LoadDriver(road, &api)) {
    state.SkipWithError("cannot load the driver library (set KZ_BINARY_DIR)");
    return;
  }
  char home[] = "/tmp/bench-jpeg-XXXXXX";
  if (!mkdtemp(home)) {
    state.SkipWithError("no temporary HOME");
    return;
  }
  setenv("HOME", home, 1);
  sim::Profile profile = sim::Profile::Reference();
  profile.inquiry[52] |= 0x10;  // device JPEG colour
  profile.smoothChannels = 3;
  profile.productId = road.product;
  if (road.jpegOut) profile.records[0x8B] = sim::DeviceQuantBlock();
  profile.sheets.assign(kSheets, sim::Sheet{});
  for (sim::Sheet &s : profile.sheets) s.frontLines = kLines;
  double seconds = 0;
  uint64_t pagesDone = 0;
  uint64_t jpegBytes = 0;
  std::vector<double> cpu;
  ResetPeakResident();
  for (auto _ : state) {
    sim::UsbScanner scanner(profile);
    sim::QnlService service(scanner);
    if (!service.Start(0) || !sim::WriteQnlDeviceFile(home, sim::DeviceFileFor(scanner, service.Port()))) {
      state.SkipWithError("service stand-in did not start");
      break;
    }
    uint32_t h = 0;
    char name[64];
    snprintf(name, sizeof(name), "virtual:0x1234:0x%04X:SIM0001", unsigned(road.product));
    if (api.InitializeDriver(1) != 0 || api.InitializeDevice(0, name, &h) != 0) {
      state.SkipWithError("no device");
      api.TerminateDriver();
      break;
    }
    SCANPARAMETER_UNION p = Parameter({300, int32_t(kPixels), kLines, kPixels, kLines, kBpl, road.scanMode, 24, 1});
    Delivery d;
    gDelivery = &d;
    bool ok = api.SetParameter(0, &h, &p) == 0;
    const auto t0 = Clock::now();
    ok = ok && ScanPages(api, h, d, kSheets, kBlock);
    cpu = ThreadCpuSeconds();
    api.StopJob(0, &h);
    api.TerminateDriver();
    service.Stop();
    gDelivery = nullptr;
    const bool whole = road.jpegOut ? d.pages == kSheets && d.bytes > 0 : d.bytes == uint64_t(kSheets) * kLines * kBpl;
    if (!ok || !whole) {
      state.SkipWithError("the batch did not arrive whole");
      break;
    }
    const double s = std::chrono::duration<double>(d.last - t0).count();
    seconds += s;
    pagesDone += kSheets;
    jpegBytes += d.bytes;
    state.SetIterationTime(s);
  }
  rmdir(home);
  const long peakKiB = PeakResidentKiB();
  // The reference in the same run: the device's stream of the same page.
  const std::vector<uint8_t> raw = SmoothPage();
  const std::vector<uint8_t> stream = sim::EncodeDeviceJpeg(raw, kPixels, kLines, 3, nullptr, nullptr);
  std::vector<uint8_t> page;
  const auto r0 = Clock::now();
  uint32_t refPages = 0;
  for (; refPages < 4; ++refPages)
    if (!DecodeAndCode(stream, &page)) break;
  const double refSeconds = std::chrono::duration<double>(Clock::now() - r0).count();
  if (seconds > 0 && refPages) {
    const double driverRate = double(pagesDone) / seconds, refRate = refPages / refSeconds;
    state.counters["driver_pages_per_s"] = driverRate;
    state.counters["turbo_decode_code_pages_per_s"] = refRate;
    state.counters["driver_per_turbo"] = driverRate / refRate;
    state.counters["peak_rss_MiB"] = double(peakKiB) / 1024.0;
    state.counters["stream_KiB"] = double(stream.size()) / 1024.0;
    if (road.jpegOut) state.counters["delivered_KiB_per_page"] = double(jpegBytes) / 1024.0 / double(pagesDone);
    for (size_t i = 0; i < cpu.size() && i < 4; ++i) state.counters["cpu_s_" + std::to_string(i)] = cpu[i];
  }
}
static void BM_DeviceJpegBatch(benchmark::State &state) { DeviceJpegBatch(state, kRawLines); }
static void BM_DeviceJpegToJpeg(benchmark::State &state) { DeviceJpegBatch(state, kJpegOut); }
BENCHMARK(BM_DeviceJpegBatch)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceJpegToJpeg)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
