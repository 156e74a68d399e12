// The classic engine and read path at full speed, the device model behind
// an in-process transport (no USB), colour A4 300 dpi feeder batches read
// with 1 MiB ReadScanEx2 calls:
//   raw simplex: MB/s from the job start to the last byte returned,
//     against the same host's single-thread memcpy bandwidth;
//   device JPEG (simplex, and both sides as a front and a rear page: the
//     engine decodes the device's pages to lines for the application): pages per second, beside libjpeg-turbo
//     decoding the same coded pages in one thread in the same run, with
//     the CPU seconds of each thread of the job;
//   raw duplex interleaved in chunks of four lines, split by the de-duplex
//     thread, both sides read together: MB/s of both sides against memcpy.
// Each reports the peak resident memory of its own run.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <jpeglib.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CBrovenka.h"
#include "CHelvane.h"
#include "ClassicScanner.h"
#include "IoObject.h"
#include "KzDrvState.h"
#include "ScannerModel.h"
#include "tests/support/ClassicDeviceIo.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPixels = 2480, kLines = 3508, kBpl = kPixels * 3;
constexpr uint32_t kSheets = 8;
constexpr uint32_t kRead = 1 << 20;
constexpr uint32_t kChunkLines = 4;  // interlace of the duplex device

// The simulator's device core answers every command; the image of a sheet
// (one side, or both interleaved) comes from one stream made once, so the
// device side costs a copy, as a scanner's bulk data costs the host none.
// Without a stream the core serves the image (the device JPEG, coded once).
class BenchIo : public classictest::ClassicDeviceIo {
 public:
  BenchIo(const sim::ClassicProfile &p, std::vector<uint8_t> stream) : ClassicDeviceIo(p), stream_(std::move(stream)) {}

 protected:
  bool ImageRead(const uint8_t *, uint8_t *buffer, uint32_t inLen) override {
    if (stream_.empty()) return false;
    if (Scans() != scansSeen_) scansSeen_ = Scans(), at_ = 0;
    const uint64_t left = stream_.size() - at_;
    const uint64_t k = inLen < left ? inLen : left;
    memcpy(buffer, stream_.data() + at_, k);
    at_ += k;
    return true;
  }

 private:
  std::vector<uint8_t> stream_;
  uint64_t at_ = 0;
  uint32_t scansSeen_ = 0;
};

double MemcpyBandwidth() {
  std::vector<uint8_t> src(64 << 20, 1), dst(64 << 20);
  const auto t0 = Clock::now();
  for (int i = 0; i < 8; ++i) {
    memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return 8.0 * src.size() / s / 1e6;
}

// CPU seconds (user and system) by thread id of every thread of the
// process now.
std::map<std::string, double> ThreadCpuSeconds() {
  std::map<std::string, double> out;
  const double tick = double(sysconf(_SC_CLK_TCK));
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      FILE *f = fopen(("/proc/self/task/" + std::string(e->d_name) + "/stat").c_str(), "r");
      if (!f) continue;
      char buf[1024] = {};
      const size_t n = fread(buf, 1, sizeof(buf) - 1, f);
      fclose(f);
      buf[n] = 0;
      const char *q = strrchr(buf, ')');
      unsigned long long ut = 0, st = 0;
      if (q && sscanf(q + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) == 2)
        out[e->d_name] = double(ut + st) / tick;
    }
    closedir(d);
  }
  return out;
}

// Samples the CPU seconds of every thread while it runs, so that the
// figures of the job's threads, which end with the job, are kept: the
// calling thread's since the start first, the others' from the busiest
// down.
class ThreadCpuSampler {
 public:
  ThreadCpuSampler()
      : reader_(std::to_string(gettid())), readerStart_(ThreadCpuSeconds()[reader_]), thread_([this] { Run(); }) {}
  std::vector<double> Stop() {
    done_ = true;
    thread_.join();
    Sample();
    std::vector<double> others;
    for (const auto &t : seen_)
      if (t.first != reader_ && t.first != sampler_) others.push_back(t.second);
    std::sort(others.rbegin(), others.rend());
    others.insert(others.begin(), seen_[reader_] - readerStart_);
    return others;
  }

 private:
  void Run() {
    sampler_ = std::to_string(gettid());
    while (!done_) {
      Sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  void Sample() {
    std::lock_guard<std::mutex> l(m_);
    for (const auto &t : ThreadCpuSeconds()) seen_[t.first] = std::max(seen_[t.first], t.second);
  }
  std::string reader_, sampler_;
  double readerStart_;
  std::mutex m_;
  std::map<std::string, double> seen_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The peak resident memory since the last ResetPeakResident, in MiB.
double PeakResidentMiB() {
  long kib = -1;
  if (FILE *f = fopen("/proc/self/status", "r")) {
    char line[256];
    while (fgets(line, sizeof(line), f))
      if (sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    fclose(f);
  }
  if (kib < 0) {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    kib = ru.ru_maxrss;
  }
  return double(kib) / 1024.0;
}

void ResetPeakResident() {
  if (FILE *f = fopen("/proc/self/clear_refs", "w")) {
    fputs("5", f);
    fclose(f);
  }
}

sim::ClassicProfile BenchProfile(const char *product, const std::map<unsigned, uint8_t> &inquiry) {
  sim::ClassicProfile p = sim::ClassicProfile::Reference();
  p.product = product;
  p.inquiry[0] = sim::MakeClassicInquiry(product, inquiry);
  p.imageFromWindow = true;
  p.feederSheets = 1 << 30;
  p.records[{0x60, 0xFFFF}] = std::vector<uint8_t>{0, 0, 0, 0, 3};  // no calibration needed
  return p;
}

// A colour A4 300 dpi feeder batch of kSheets sheets.
tagScanParameter BatchParameter(uint8_t mode, uint8_t method, uint16_t ext) {
  tagScanParameter s = {};
  s.PixelNum = kPixels;
  s.Width = kPixels;
  s.LineNum = kLines;
  s.Length = kLines;
  s.ScanMode = mode;
  s.BitPerPixel = 24;
  s.ScanMethod = method;
  s.XRes = s.YRes = 300;
  s.EnableBatchScan = 1;
  s.byPagesThisJob = uint8_t(method == 4 ? 2 * kSheets : kSheets);
  s.ExtScanParam = ext;
  s.Contrast = s.Brightness = 128;
  return s;
}

// What one batch through the engine gave.
struct Batch {
  bool ok = true;
  uint64_t bytes = 0;  // returned, both sides (a page's last call is filled to its end)
  uint32_t pages = 0;
  double seconds = 0;  // job start to the last byte returned
  double firstPage = 0;  // job start to the first page's last byte
  std::vector<double> cpu;  // of the reading thread, then the others from the busiest
  uint8_t frontByte = 0, rearByte = 0;  // the first of the last page's sides
};

// The batch of the model on the device, each page (both sides together
// with a rear buffer) read to its end.
// `pages` pages are read (0: one a sheet).
Batch RunBatch(classic::CScanner *model, BenchIo *io, const sim::ClassicProfile &p, tagScanParameter s, bool rear,
               uint32_t pages = 0) {
  if (!pages) pages = kSheets;
  Batch b;
  classic::InitializeDriver();
  classic::pIo = io;
  classic::pScanner = model;
  memcpy(classic::InquiryData, p.inquiry.at(0).data(), classic::kInquirySize);
  std::vector<uint8_t> front(kRead), back(rear ? kRead : 0);
  if (!classic::SetScanParameter(&s)) b.ok = false;
  ThreadCpuSampler sampler;
  const auto t0 = Clock::now();
  if (b.ok && !classic::StartScanJob()) b.ok = false;
  for (uint32_t n = 0; b.ok && n < pages; ++n) {
    if (!classic::StartScan()) {
      b.ok = false;
      break;
    }
    for (bool first = true;; first = false) {
      IOStatus2 r = {};
      r.dwSize = sizeof r;
      r.pBuffer = front.data();
      r.pBufferRear = rear ? back.data() : nullptr;
      r.dwBufferSize = kRead;
      if (!classic::ReadScanEx2(&r)) {
        b.ok = false;
        break;
      }
      b.bytes += uint64_t(r.dwReturnsize) * (rear ? 2 : 1);
      if (first) b.frontByte = front[0], b.rearByte = rear ? back[0] : 0;
      if (r.bStatus[0] & KZDRV_BSTATUS_PAGE_END) break;
    }
    ++b.pages;
    b.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (b.pages == 1) b.firstPage = b.seconds;
    classic::StopScan();
  }
  b.cpu = sampler.Stop();
  if (!b.ok) fprintf(stderr, "page %u failed: %u/%u\n", b.pages, unsigned(classic::dwStatus), unsigned(classic::dwStatusLong));
  classic::TerminateDriver();
  return b;
}

// libjpeg-turbo, one thread: a coded page decoded to lines.
bool TurboDecode(const std::vector<uint8_t> &stream, std::vector<uint8_t> *page) {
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
  const size_t stride = size_t(d.output_width) * d.output_components;
  page->resize(stride * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = page->data() + stride * d.output_scanline;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

void ReportCpu(benchmark::State &state, const std::vector<double> &cpu) {
  if (cpu.empty()) return;
  state.counters["cpu_s_reader"] = cpu[0];
  for (size_t i = 1; i < cpu.size() && i <= 5; ++i) state.counters["cpu_s_" + std::to_string(i)] = cpu[i];
}

}  // namespace

// A raw batch of one or both sides (read together) from the device's
// stream: MB/s of the sides' image bytes against memcpy.
static void RawBatch(benchmark::State &state, const sim::ClassicProfile &p, classic::CScanner *(*create)(),
                     const tagScanParameter &s, const std::vector<uint8_t> &stream, uint32_t sides) {
  const uint64_t image = uint64_t(sides) * kSheets * kBpl * kLines;
  uint64_t bytes = 0;
  double seconds = 0;
  std::vector<double> cpu;
  ResetPeakResident();
  for (auto _ : state) {
    BenchIo io(p, stream);
    classic::CScanner *model = create();
    const Batch b = RunBatch(model, &io, p, s, sides == 2);
    delete model;
    if (!b.ok || b.pages != kSheets || b.bytes < image || b.frontByte != sim::PageByte(0, 0, 0, 0) ||
        (sides == 2 && b.rearByte != sim::PageByte(0, 1, 0, 0))) {
      state.SkipWithError("the batch did not arrive whole");
      return;
    }
    bytes += image;
    seconds += b.seconds;
    cpu = b.cpu;
  }
  const double rate = bytes / seconds / 1e6;
  const double copy = MemcpyBandwidth();
  state.counters["MB_per_s"] = rate;
  state.counters["memcpy_MB_per_s"] = copy;
  state.counters["ratio"] = rate / copy;
  state.counters["peak_RSS_MiB"] = PeakResidentMiB();
  ReportCpu(state, cpu);
  state.SetBytesProcessed(int64_t(bytes));
}

static void BM_ClassicFeederBatchA4Colour(benchmark::State &state) {
  std::vector<uint8_t> page(uint64_t(kBpl) * kLines);
  for (uint64_t i = 0; i < page.size(); ++i) page[i] = sim::PageByte(0, 0, uint32_t(i / kBpl), uint32_t(i % kBpl));
  RawBatch(state, BenchProfile("Helvane", {}), classic::CHelvane::Create, BatchParameter(4, 1, 0), page, 1);
}
BENCHMARK(BM_ClassicFeederBatchA4Colour)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Device JPEG, colour with 2x2 luminance sampling (mode 7), the device's
// own tables (read by the driver), decoded to lines by the engine's JPEG
// decode thread. The simulated device codes its page once, during the
// first page: the rate counts the pages after it; the first page's time
// (job start, the device's coding and the page) is reported apart.
static void DeviceJpegBatch(benchmark::State &state, bool duplex) {
  sim::ClassicProfile p = BenchProfile("Helvane", {{62, duplex ? 0x94 : 0x90}, {129, 0x08}});
  p.jpegTables = sim::DeviceQuantBlock();
  tagScanParameter s = BatchParameter(7, duplex ? 4 : 1, 0);
  const uint32_t jobPages = duplex ? 2 * kSheets : kSheets;
  s.CompressionArgument = 0x50;  // not 0x80: the device's tables
  uint32_t pages = 0;
  double seconds = 0, firstPage = 0;
  std::vector<double> cpu;
  ResetPeakResident();
  for (auto _ : state) {
    BenchIo io(p, {});
    classic::CScanner *model = classic::CHelvane::Create();
    const Batch b = RunBatch(model, &io, p, s, false, jobPages);
    delete model;
    if (!b.ok || b.pages != jobPages || b.bytes < uint64_t(jobPages) * kBpl * kLines) {
      state.SkipWithError("the batch did not arrive whole");
      return;
    }
    pages += b.pages - 1;
    seconds += b.seconds - b.firstPage;
    firstPage = b.firstPage;
    cpu = b.cpu;
  }
  const double peak = PeakResidentMiB();
  // The reference in the same run: the device's stream of the same page
  // (the same tables and sampling), decoded by libjpeg-turbo in one thread.
  std::vector<uint8_t> raw(size_t(kBpl) * kLines);
  for (uint32_t l = 0; l < kLines; ++l)
    for (uint32_t x = 0; x < kBpl; ++x) raw[size_t(l) * kBpl + x] = sim::SmoothPageByte(0, l, x, 3);
  const std::vector<uint8_t> stream =
      sim::EncodeDeviceJpeg(raw, kPixels, kLines, 3, p.jpegTables.data(), p.jpegTables.data() + 64, 2, 2);
  std::vector<uint8_t> page;
  uint32_t refPages = 0;
  const auto r0 = Clock::now();
  for (; refPages < 4; ++refPages)
    if (!TurboDecode(stream, &page)) break;
  const double refSeconds = std::chrono::duration<double>(Clock::now() - r0).count();
  if (!refPages || page.size() != raw.size()) {
    state.SkipWithError("the reference decode failed");
    return;
  }
  const double rate = pages / seconds, refRate = refPages / refSeconds;
  state.counters["engine_pages_per_s"] = rate;
  state.counters["turbo_decode_pages_per_s"] = refRate;
  state.counters["engine_per_turbo"] = rate / refRate;
  state.counters["first_page_ms"] = firstPage * 1000;
  state.counters["stream_KiB"] = double(stream.size()) / 1024.0;
  state.counters["peak_RSS_MiB"] = peak;
  ReportCpu(state, cpu);
}

static void BM_ClassicDeviceJpegBatchA4Colour(benchmark::State &state) { DeviceJpegBatch(state, false); }
BENCHMARK(BM_ClassicDeviceJpegBatchA4Colour)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Both sides of each sheet in device JPEG: the front page, then the rear
// page the device sends after it (no second SCAN), each decoded and read
// as a page of the job.
static void BM_ClassicDeviceJpegDuplexBatchA4Colour(benchmark::State &state) { DeviceJpegBatch(state, true); }
BENCHMARK(BM_ClassicDeviceJpegDuplexBatchA4Colour)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Both sides interleaved in one stream (CBrovenka, duplex mode 3, chunks
// of four lines of each side), split by the de-duplex thread, both sides
// read together into a front and a rear buffer.
static void BM_ClassicInterleavedDuplexBatchA4Colour(benchmark::State &state) {
  const uint64_t chunk = uint64_t(kChunkLines) * kBpl;
  std::vector<uint8_t> stream(2 * uint64_t(kBpl) * kLines);
  for (uint64_t q = 0; q < stream.size(); ++q) {
    const uint64_t pair = q / (2 * chunk), off = q % (2 * chunk);
    const uint64_t at = pair * chunk + off % chunk;  // byte of the side
    stream[q] = sim::PageByte(0, off < chunk ? 0 : 1, uint32_t(at / kBpl), uint32_t(at % kBpl));
  }
  RawBatch(state, BenchProfile("Brovenka", {{62, 0x94}, {142, 0}, {143, kChunkLines}}), classic::CBrovenka::Create,
           BatchParameter(4, 4, 0x0800), stream, 2);
}
BENCHMARK(BM_ClassicInterleavedDuplexBatchA4Colour)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

BENCHMARK_MAIN();
