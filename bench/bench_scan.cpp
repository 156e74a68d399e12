// A long feeder batch through libkzlld.so and the other build generations
// (libkzlld01.so; each loaded with dlopen, used only
// through its exported calls) against the simulated scanner behind the
// virtual-scanner service stand-in on loopback, with no simulated delay:
// raw pages (thread plan 0x00) in colour and grey at 300 and 600 dpi, and
// pages the model scales in software (plan 0x01: 150 dpi from a 300 x 200
// dpi scan), each with callback blocks of the whole page (0), one line,
// 64 KiB and 1 MiB; and duplex by a front and a rear read per block
// (transfer mode 0), raw (plan 0x04) and scaled (plan 0x05).
//
// Reported: MB/s from the first KZStartScan (the job start and the first
// device read follow at once) to the last byte the callback receives, the
// process's peak resident memory beside the job's memory bound (16 transfer
// sizes of buffers, the application buffer, the batch maximum of the device
// input pipe and, with plan 0x01, the read pipe's maximum; duplex adds the
// rear pipes), the CPU seconds
// of the busiest threads of the run, and this host's single-thread memcpy
// bandwidth measured in the same run, with the ratio of the two rates.
// Beside the wall-clock rate: the CPU seconds of the driver's own threads
// (the process's CPU time less the benchmark's main thread and the
// stand-in's threads, named "sim-*"), the bytes moved per driver
// CPU-second and that rate against memcpy. The stand-in serves its pages
// from precomputed rows (Profile::patternRows), so its pattern costs next
// to nothing. BM_FeederSheets runs 1, 12 and 96 sheets for the resident
// memory against the bound. Each run's temporary HOME is removed whole.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "KzlldApi.h"
#include "copy_buffers.h"
#include "driver_bench.h"
#include "QnlService.h"
#include "ScannerModel.h"
#include "UmockdevBus.h"
#include "kzlld.h"

namespace {

using namespace benchdriver;

constexpr uint32_t kSheets = 6;
constexpr uint32_t kWidth = 2400;   // 8 inches in 1/300 inch
constexpr uint32_t kLength = 3300;  // 11 inches
constexpr uint32_t kTransfer = 0x40000;  // the reference model's transfer size
constexpr uint32_t kOneLine = 0xFFFFFFFFu;

// One run's job: the application's geometry and what the device scans.
struct BenchJob {
  bool colour;
  uint32_t res;       // application resolution
  uint32_t pixels, lines, bpl;
  uint32_t devicePixels, deviceLines, deviceBpl;
  bool scaled;        // plan 0x01
};

BenchJob MakeJob(bool colour, uint32_t res) {
  BenchJob j;
  j.colour = colour;
  j.res = res;
  j.pixels = kWidth * res / 300;
  j.lines = kLength * res / 300;
  j.bpl = j.pixels * (colour ? 3 : 1);
  j.scaled = res < 300;
  // Below 300 dpi the model scans 300 dpi across and 200 dpi down.
  const uint32_t dx = j.scaled ? 300 : res, dy = j.scaled ? 200 : res;
  j.devicePixels = kWidth * dx / 300;
  j.deviceLines = kLength * dy / 300;
  j.deviceBpl = j.devicePixels * (colour ? 3 : 1);
  return j;
}

// The job's memory bound as the job start sizes it (batch mode).
double MemoryBoundBytes(const BenchJob &j, uint32_t block, bool duplex, bool deDuplex) {
  const double device = double(j.deviceBpl) * j.deviceLines;
  double p = device + (device / kTransfer + 12) * 28 + 254;
  const double threshold = 0x8000000 - 0x100000;
  double m = 4 * p;
  // Interleaved duplex: both sides in the one input pipe.
  if (deDuplex) {
    p *= 2;
    m *= 2;
  }
  if (m > threshold) m = std::max(p, threshold);
  const double page = double(j.bpl) * j.lines;
  const double ap = block != 0 && block != kOneLine && block < page ? block : block == kOneLine ? j.bpl : page;
  double bound = 16.0 * kTransfer + ap + m;
  if (j.scaled) bound += 20.0 * kTransfer + 560;
  // Duplex: the rear input pipe (1.5 application pages raw, as the front
  // input with stages) and the rear read pipe of 1.5 application pages.
  if (duplex && !deDuplex) bound += j.scaled ? m + 1.5 * page : 1.5 * page;
  // De-duplex: the rear read pipe, with stages also the two outputs.
  if (deDuplex) bound += 1.5 * page + (j.scaled ? 2 * (20.0 * kTransfer + 560) : 20.0 * kTransfer + 560);
  return bound;
}

// The process's CPU time (ended threads included), its main thread's,
// and every live thread's, the stand-in's ("sim-*") apart.
struct CpuSnapshot {
  double process = 0, main = 0, standIn = 0;
  std::vector<double> threads;  // busiest first
};

// Threads of the umockdev bus (its ioctl handler and glib's), taken when
// the bus is made, before any driver thread: the USB front end's stand-in.
std::set<std::string> gBusThreads;

std::set<std::string> LiveThreads() {
  std::set<std::string> ids;
  const std::string self = std::to_string(getpid());
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.' && self != e->d_name) ids.insert(e->d_name);
    closedir(d);
  }
  return ids;
}

// The bus of the USB front end, made once; null when the program does not
// run under umockdev-wrapper.
sim::UmockdevBus *UsbBus() {
  static sim::UmockdevBus *bus = [] {
    const std::set<std::string> before = LiveThreads();
    sim::UmockdevBus *b = new sim::UmockdevBus;
    for (const std::string &t : LiveThreads())
      if (!before.count(t)) gBusThreads.insert(t);
    return b;
  }();
  return bus->Valid() ? bus : nullptr;
}

CpuSnapshot TakeCpuSnapshot() {
  CpuSnapshot s;
  s.process = StatCpuSeconds("/proc/self/stat");
  const std::string self = std::to_string(getpid());
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string name;
      const double t = StatCpuSeconds(std::string("/proc/self/task/") + e->d_name + "/stat", &name);
      if (t < 0) continue;
      s.threads.push_back(t);
      if (self == e->d_name) s.main = t;
      else if (name.compare(0, 4, "sim-") == 0 || gBusThreads.count(e->d_name)) s.standIn += t;
    }
    closedir(d);
  }
  std::sort(s.threads.rbegin(), s.threads.rend());
  return s;
}

// The build generations of the driver the benchmark compares; they share
// the engine, so their figures should agree.
const char *const kLibraries[] = {"libkzlld.so", "libkzlld01.so"};
constexpr int kLibraryCount = int(sizeof kLibraries / sizeof kLibraries[0]);

// A built library, each loaded once: $KZ_BINARY_DIR, else the build folder
// above this program's own folder.
bool LoadDriver(Api *api, int which = 0) {
  static kzdl::Library libs[kLibraryCount];
  static Api tables[kLibraryCount];
  static bool tried[kLibraryCount], loaded[kLibraryCount];
  if (which < 0 || which >= kLibraryCount) return false;
  if (!tried[which]) {
    tried[which] = true;
    loaded[which] = LoadBuilt(libs[which], tables[which], kLibraries[which]);
  }
  *api = tables[which];
  return loaded[which];
}

// Single-thread memcpy into a ring far larger than the caches, in 4 MiB
// blocks: bytes per second.
double MemcpyBandwidth() {
  const size_t block = 4u << 20, ring = 256u << 20, total = 2048u << 20;
  CopyBuffers b(block, ring);
  const auto t0 = Clock::now();
  size_t at = 0;
  for (size_t moved = 0; moved < total; moved += block) {
    if (at + block > ring) at = 0;
    memcpy(b.dst + at, b.src, block);
    benchmark::ClobberMemory();
    at += block;
  }
  return double(total) / std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

// One benchmark run: sheets of the job through the driver library
// kLibraries[library], every iteration. duplexArg: 0 single-sided, else
// the device's duplex transfer mode + 1 (1 a front and a rear read per
// block, 2 interleaved and split by the driver, 8 blocks alternating front
// and rear).
static void RunFeeder(benchmark::State &state, const BenchJob &job, uint32_t block, int64_t duplexArg,
                      uint32_t sheets, int library, bool usb = false) {
  const bool duplex = duplexArg != 0;
  const uint8_t mode = duplex ? uint8_t(duplexArg - 1) : 0;
  const bool deDuplex = duplex && mode >= 1 && mode <= 3;
  const uint32_t pages = duplex ? 2 * sheets : sheets;
  Api api;
  if (!LoadDriver(&api, library)) {
    state.SkipWithError("cannot load the driver library (set KZ_BINARY_DIR)");
    return;
  }
  sim::UmockdevBus *bus = usb ? UsbBus() : nullptr;
  if (usb && !bus) {
    state.SkipWithError("no umockdev bus (run under umockdev-wrapper)");
    return;
  }
  state.SetLabel(std::string(kLibraries[library]) + (usb ? " usb" : ""));
  char home[] = "/tmp/bench-scan-XXXXXX";
  if (!mkdtemp(home)) {
    state.SkipWithError("no temporary HOME");
    return;
  }
  setenv("HOME", home, 1);
  sim::Profile profile = sim::Profile::Reference();
  profile.patternRows = 64;
  profile.sheets.assign(sheets, sim::Sheet{});
  for (sim::Sheet &s : profile.sheets) s.frontLines = s.rearLines = job.deviceLines;
  if (duplex) {
    profile.inquiry[54] = 0x00;
    profile.inquiry[55] = 0xF4;
    profile.duplex = deDuplex ? sim::DuplexTransfer::Interleaved : sim::DuplexTransfer::Alternating;
    profile.duplexMode = mode;
    profile.deMuxLines = 16;
  }
  double seconds = 0, driverCpu = 0;
  uint64_t bytes = 0;
  std::vector<double> cpu;
  ResetPeakResident();
  for (auto _ : state) {
    const CpuSnapshot before = TakeCpuSnapshot();
    sim::UsbScanner scanner(profile);
    sim::QnlService service(scanner);
    if (usb ? bus->AddDevice(scanner).empty()
            : !service.Start(0) || !sim::WriteQnlDeviceFile(home, sim::DeviceFileFor(scanner, service.Port()))) {
      state.SkipWithError("the scanner stand-in did not start");
      break;
    }
    uint32_t h = 0;
    const char *device = usb ? "usb:0x1234:0x00AB:SIM0001" : "virtual:0x1234:0x00AB:SIM0001";
    if (api.InitializeDriver(1) != 0 || api.InitializeDevice(0, device, &h) != 0) {
      if (usb) bus->RemoveDevice(scanner);
      state.SkipWithError("no device");
      api.TerminateDriver();
      break;
    }
    SCANPARAMETER_UNION p = Parameter({uint16_t(job.res), int32_t(kWidth), kLength, job.pixels, job.lines, job.bpl,
                                       job.colour ? uint32_t(KZ_SCANMODE_COLOR) : uint32_t(KZ_SCANMODE_GRAY),
                                       uint8_t(job.colour ? 24 : 8), uint16_t(duplex ? 4 : 1)});
    Delivery d;
    gDelivery = &d;
    bool ok = api.SetParameter(0, &h, &p) == 0;
    const auto t0 = Clock::now();
    ok = ok && ScanPages(api, h, d, pages, block == kOneLine ? job.bpl : block);
    // The job's threads still run here: their CPU time is read before the
    // stop. The stand-in's threads all began in this iteration.
    const CpuSnapshot after = TakeCpuSnapshot();
    cpu = after.threads;
    // The bus's threads outlive the iteration: their share is what they
    // spent in it.
    const double driver = (after.process - before.process) - (after.main - before.main) -
                          (after.standIn - before.standIn) - service.EndedSessionCpuSeconds();
    api.StopJob(0, &h);
    api.TerminateDriver();
    service.Stop();
    if (usb) bus->RemoveDevice(scanner);
    gDelivery = nullptr;
    if (!ok || d.bytes != uint64_t(pages) * job.lines * job.bpl) {
      state.SkipWithError("the batch did not arrive whole");
      break;
    }
    seconds += std::chrono::duration<double>(d.last - t0).count();
    bytes += d.bytes;
    driverCpu += driver;
    state.SetIterationTime(std::chrono::duration<double>(d.last - t0).count());
  }
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  // Peak memory of the scans, before the memcpy ring adds its own.
  const long peakKiB = PeakResidentKiB();
  const double memcpyRate = MemcpyBandwidth();
  if (seconds > 0) {
    const double rate = double(bytes) / seconds;
    state.counters["scan_MBps"] = rate / 1e6;
    state.counters["memcpy_MBps"] = memcpyRate / 1e6;
    state.counters["scan_per_memcpy"] = rate / memcpyRate;
    if (driverCpu > 0) {
      state.counters["driver_cpu_s"] = driverCpu / double(state.iterations());
      state.counters["driver_MB_per_cpu_s"] = double(bytes) / driverCpu / 1e6;
      state.counters["driver_cpu_per_memcpy"] = double(bytes) / driverCpu / memcpyRate;
    }
    state.counters["peak_rss_MiB"] = double(peakKiB) / 1024.0;
    state.counters["bound_MiB"] = MemoryBoundBytes(job, block, duplex, deDuplex) / 1048576.0;
    state.counters["batch_MB"] = double(uint64_t(pages) * job.lines * job.bpl) / 1e6;
    state.counters["plan"] = (job.scaled ? 1 : 0) | (duplex ? 4 : 0) | (deDuplex ? 2 : 0);
    state.counters["duplex_mode"] = duplex ? mode : -1;
    // The busiest threads of the last run: the scanner stand-in, the
    // driver's device read, image-processing and application read threads.
    for (size_t i = 0; i < cpu.size() && i < 4; ++i) state.counters["cpu_s_" + std::to_string(i)] = cpu[i];
  }
}
// Arguments: colour (1) or grey (0), application resolution, callback block
// (0, kOneLine, bytes), duplex (RunFeeder's duplexArg), library
// (kLibraries).
static void BM_FeederBatchOverLoopback(benchmark::State &state) {
  RunFeeder(state, MakeJob(state.range(0) != 0, uint32_t(state.range(1))), uint32_t(state.range(2)), state.range(3),
            kSheets, int(state.range(4)));
}
// Raw colour at 300 dpi in 1 MiB blocks over as many sheets as the
// argument: the resident memory of short and long batches. It grows by
// some 50 KiB a sheet, and that is the stand-in's: the service keeps a
// 56-byte record of every transfer (about 390 a sheet, in a vector that
// doubles) and the scanner one of every exchange (about 100 a sheet).
static void BM_FeederSheets(benchmark::State &state) {
  RunFeeder(state, MakeJob(true, 300), 1 << 20, 0, uint32_t(state.range(0)), 0);
}
BENCHMARK(BM_FeederSheets)->ArgName("sheets")->Arg(1)->Arg(12)->Arg(96)->UseManualTime()->Iterations(1)->Unit(
    benchmark::kMillisecond);

static void Jobs(benchmark::internal::Benchmark *b) {
  const int64_t blocks[] = {0, int64_t(kOneLine), 65536, 1 << 20};
  for (int64_t colour : {1, 0})
    for (int64_t res : {300, 600, 150})
      for (int64_t block : blocks) b->Args({colour, res, block, 0, 0});
  // Duplex in transfer modes 0, 1 and 7, raw and scaled, colour.
  for (int64_t duplexArg : {1, 2, 8})
    for (int64_t res : {300, 150})
      for (int64_t block : {int64_t(0), int64_t(1) << 20}) b->Args({1, res, block, duplexArg, 0});
  // The raw road through the other build generations.
  for (int64_t library = 1; library < kLibraryCount; ++library)
    for (int64_t colour : {1, 0})
      for (int64_t res : {300, 600})
        for (int64_t block : {int64_t(0), int64_t(1) << 20}) b->Args({colour, res, block, 0, library});
}
BENCHMARK(BM_FeederBatchOverLoopback)->Apply(Jobs)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// The raw road over the USB front end: the real libusb against the
// stand-in on the umockdev bus (run under umockdev-wrapper; skipped
// otherwise). The bus's own threads count as the stand-in's; the emulated
// kernel's work that umockdev does inside the driver's ioctl calls counts
// as the driver's. Arguments: colour, application resolution, block.
static void BM_RawOverUsb(benchmark::State &state) {
  RunFeeder(state, MakeJob(state.range(0) != 0, uint32_t(state.range(1))), uint32_t(state.range(2)), 0, kSheets, 0,
            true);
}
BENCHMARK(BM_RawOverUsb)
    ->Args({1, 300, 1 << 20})
    ->Args({0, 300, 1 << 20})
    ->Args({1, 300, 0})
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
