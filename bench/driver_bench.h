// What the benchmarks that drive the built libkzlld.so share: loading the
// library, a callback that counts the delivered bytes and pages, and the
// process's figures from /proc (CPU seconds, peak resident memory).
#ifndef KZ_BENCH_DRIVER_BENCH_H
#define KZ_BENCH_DRIVER_BENCH_H
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "KzlldApi.h"
#include "kzlld.h"

namespace benchdriver {

using Clock = std::chrono::steady_clock;
using Api = kzdl::KzlldDriver;

// A built library loaded into lib and table: $KZ_BINARY_DIR/file, else the
// build folder above this program's own folder. The loader's error goes to
// stderr.
inline bool LoadBuilt(kzdl::Library &lib, Api &table, const char *file) {
  std::string fallback = ".";
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n > 0) {
    self[n] = 0;
    const std::string exe(self);
    fallback = exe.substr(0, exe.rfind('/')) + "/..";
  }
  const bool loaded = kzdl::Load(lib, table, kzdl::BuiltLibrary(file, fallback));
  if (!loaded) fprintf(stderr, "%s\n", lib.Error().c_str());
  return loaded;
}

// What the scan callback has received: bytes, ended pages, a failure.
struct Delivery {
  std::mutex m;
  std::condition_variable cv;
  uint64_t bytes = 0;
  uint32_t pages = 0;
  bool pageEnded = false;
  bool failed = false;
  Clock::time_point last;
};
inline Delivery *gDelivery = nullptr;

// The scan callback over *gDelivery.
inline int32_t OnBlock(uint32_t, uint32_t *, uint8_t *buffer, uint32_t size, int64_t, int64_t, STATUSLIST *list) {
  Delivery &d = *gDelivery;
  std::lock_guard<std::mutex> l(d.m);
  if (buffer && size != 0xFFFFFFFFu) d.bytes += size;
  d.last = Clock::now();
  for (int64_t c : list->Codes) {
    if (c == -2022) {
      d.pageEnded = true;
      ++d.pages;
    } else if (c != 0) {
      d.failed = true;
    }
  }
  if (d.pageEnded || d.failed) d.cv.notify_all();
  return 0;
}

// A fixed-length feeder request (method 1; 4 for both sides) at a base of
// 300 dpi, width and length in base units.
struct BenchRequest {
  uint16_t res;
  int32_t width;
  uint32_t length;
  uint32_t pixels, lines, bpl;
  uint32_t scanMode;
  uint8_t bits;
  uint16_t method;
};

inline SCANPARAMETER_UNION Parameter(const BenchRequest &r) {
  SCANPARAMETER_UNION p;
  memset(&p, 0, sizeof(p));
  p.Version = 200;
  p.Size = sizeof(p);
  p.BaseRes = 300;
  p.XRes = p.YRes = r.res;
  p.Width = r.width;
  p.Length = r.length;
  p.PixelNum = r.pixels;
  p.LineNum = r.lines;
  p.BytesPerLine = r.bpl;
  p.ScanMode = r.scanMode;
  p.BitsPerPixel = r.bits;
  p.ScanMethod = r.method;
  p.CtrlMode = KZ_CTRLMODE_FIXED_LENGTH;
  p.Contrast = p.Brightness = 128;
  return p;
}

// The pages of the job one after another on the open device h, each from
// its KZStartScan in blocks of the given size to its page end and its
// KZStopScan (a cancel after a failure or a page that does not end within
// two minutes); false unless every page ended without a failure.
inline bool ScanPages(const Api &api, uint32_t &h, Delivery &d, uint32_t pages, uint32_t block) {
  bool ok = true;
  for (uint32_t page = 0; ok && page < pages; ++page) {
    d.pageEnded = false;
    ok = api.StartScan(0, &h, OnBlock, block) == 0;
    if (!ok) break;
    {
      std::unique_lock<std::mutex> l(d.m);
      ok = d.cv.wait_for(l, std::chrono::seconds(120), [&] { return d.pageEnded || d.failed; }) && !d.failed;
    }
    if (api.StopScan(0, &h, ok ? 0 : 1) != 0) ok = false;
  }
  return ok;
}

// User plus system CPU seconds from a /proc stat file (utime and stime,
// fields 14 and 15), with the name in parentheses; -1 when unreadable.
inline double StatCpuSeconds(const std::string &path, std::string *name = nullptr) {
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return -1;
  char buf[1024] = {};
  size_t n = fread(buf, 1, sizeof(buf) - 1, f);
  fclose(f);
  buf[n] = 0;
  const char *open = strchr(buf, '('), *q = strrchr(buf, ')');
  if (!open || !q) return -1;
  if (name) name->assign(open + 1, q);
  unsigned long long ut = 0, st = 0;
  if (sscanf(q + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) != 2) return -1;
  return double(ut + st) / double(sysconf(_SC_CLK_TCK));
}

// The process's peak resident memory since the last ResetPeakResident
// (VmHWM), in KiB.
inline long PeakResidentKiB() {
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
  return kib;
}

// Each run's peak is its own: the earlier runs' do not count.
inline void ResetPeakResident() {
  if (FILE *f = fopen("/proc/self/clear_refs", "w")) {
    fputs("5", f);
    fclose(f);
  }
}

}  // namespace benchdriver

#endif  // KZ_BENCH_DRIVER_BENCH_H
