// kz-scanhost: a small scanning host application. It loads a KZ driver
// library by path, lists the scanners the driver finds, opens one, runs one
// job with the options given and writes every page as a PNM file (P6 colour,
// P5 grey, P4 line art). On a terminal it shows pages, bytes and the rate as
// it goes. `kz-scanhost --help` lists the options.
//
// Only the library's exported functions are used, bound with dlsym into
// the table typed from include/kzlld.h (tools/dlapi).
#include <errno.h>
#include <stdarg.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Classic.h"
#include "KzdrvApi.h"
#include "KzlldApi.h"
#include "Options.h"
#include "kzlld.h"

namespace {

using Api = kzdl::KzlldDriver;
using scanhost::kProgram;
using scanhost::Options;

struct StatusText {
  int code;
  const char *text;
};
const StatusText kStatusTexts[] = {
    {-2000, "the driver is busy"},
    {-2001, "the scanner is busy"},
    {-2003, "the scanner did not answer in time"},
    {-2005, "the scanner or driver refused a parameter"},
    {-2006, "out of memory"},
    {-2008, "the scanner is locked"},
    {-2009, "lamp error"},
    {-2010, "the scan was cancelled (at the scanner or by the application)"},
    {-2013, "paper jam"},
    {-2014, "the feeder cover is open"},
    {-2015, "no paper in the feeder"},
    {-2019, "no such scanner (unplugged or never found)"},
    {-2022, "end of page"},
    {-2023, "transfer or system failure talking to the scanner"},
    {-2033, "the sheet went in skewed"},
    {-2038, "end of file"},
    {-2039, "blank page"},
    {-2041, "the lamp is warming up; try again shortly"},
    {-2045, "end of scan"},
    {-2999, "unknown error"},
    {-3101, "multi-feed: more than one sheet went in at once"},
};

const char *TextOf(int code) {
  for (const StatusText &s : kStatusTexts)
    if (s.code == code) return s.text;
  return "device status";
}

volatile sig_atomic_t gInterrupted = 0;
void OnInterrupt(int) { gInterrupted = 1; }

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The state of one scan, shared with the callback (which runs on the
// driver's read thread; the main thread only looks after the scan ended).
struct ScanState {
  std::string outDir;
  std::string kind;  // "color", "gray", "lineart"
  uint32_t pixels = 0;
  uint32_t bytesPerLine = 0;
  uint32_t page = 0;  // pages written so far
  std::vector<uint8_t> pageBytes;
  uint64_t lines = 0;
  uint64_t totalBytes = 0;
  double start = 0;
  bool pageEnded = false;
  int64_t status = 0;
  int64_t message = 0;
  std::vector<std::string> files;
  bool writeFailed = false;
  bool progress = false;      // stderr is a terminal: the progress line is shown
  bool progressOpen = false;  // the progress line is on screen, not ended yet
  // The page ended or a status came: the application may stop the scan.
  std::mutex mutex;
  std::condition_variable cv;
  bool settled = false;
};
ScanState *gState = nullptr;

// A line on stderr; an open progress line is ended first.
void Note(ScanState *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Note(ScanState *s, const char *format, ...) {
  if (s && s->progressOpen) {
    fputc('\n', stderr);
    s->progressOpen = false;
  }
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
}

void ShowProgress(ScanState &s) {
  if (!s.progress) return;
  double t = Now() - s.start;
  double mb = double(s.totalBytes) / (1024.0 * 1024.0);
  fprintf(stderr, "\r  pages %u  bytes %llu  %.2f MB/s   ", s.page, (unsigned long long)s.totalBytes,
          t > 0 ? mb / t : 0.0);
  s.progressOpen = true;
}

bool WritePage(ScanState &s) {
  const uint32_t bpl = s.bytesPerLine ? s.bytesPerLine : 1;
  const uint64_t lines = s.pageBytes.size() / bpl;
  char name[64];
  snprintf(name, sizeof(name), "page%03u.%s", s.page + 1,
           s.kind == "color" ? "ppm" : s.kind == "gray" ? "pgm" : "pbm");
  std::string path = s.outDir + "/" + name;
  FILE *fp = fopen(path.c_str(), "wb");
  if (!fp) {
    Note(&s, "%s: cannot write %s: %s\n", kProgram, path.c_str(), strerror(errno));
    return false;
  }
  const char *magic = s.kind == "color" ? "P6" : s.kind == "gray" ? "P5" : "P4";
  if (s.kind == "lineart")
    fprintf(fp, "%s\n%u %llu\n", magic, s.pixels, (unsigned long long)lines);
  else
    fprintf(fp, "%s\n%u %llu\n255\n", magic, s.pixels, (unsigned long long)lines);
  // A PNM line holds exactly the pixels; the driver's line may be wider.
  const uint32_t pnmLine = s.kind == "color" ? s.pixels * 3 : s.kind == "gray" ? s.pixels : (s.pixels + 7) / 8;
  const uint32_t put = pnmLine <= bpl ? pnmLine : bpl;
  bool ok = true;
  for (uint64_t l = 0; l < lines && ok; ++l) ok = fwrite(s.pageBytes.data() + l * bpl, 1, put, fp) == put;
  ok = (fclose(fp) == 0) && ok;
  if (!ok) {
    Note(&s, "%s: cannot write %s\n", kProgram, path.c_str());
    return false;
  }
  s.files.push_back(path);
  ++s.page;
  s.pageBytes.clear();
  return true;
}

int32_t OnBlock(uint32_t, uint32_t *, uint8_t *buffer, uint32_t size, int64_t lines, int64_t, STATUSLIST *list) {
  ScanState &s = *gState;
  if (buffer && size != 0xFFFFFFFFu && size > 0) {
    s.pageBytes.insert(s.pageBytes.end(), buffer, buffer + size);
    s.totalBytes += size;
  }
  if (lines > 0) s.lines += uint64_t(lines);
  bool eop = false;
  if (list) {
    for (int i = 0; i < 10; ++i) {
      int64_t c = list->Codes[i];
      if (c == -2022 || c == -2038 || c == -2045) eop = true;
      else if (c == -3101 || c == -2033 || c == -2039) s.message = c;
      else if (c != 0 && s.status == 0) s.status = c;
    }
  }
  int32_t ret = gInterrupted ? 2 : 0;
  if (eop) {
    s.pageEnded = true;
    if (!WritePage(s)) {
      s.writeFailed = true;
      ret = 2;
    }
  }
  ShowProgress(s);
  if (eop || s.status != 0 || ret != 0) {
    std::lock_guard<std::mutex> l(s.mutex);
    s.settled = true;
    s.cv.notify_all();
  }
  return ret;
}

int Fail(ScanState *s, const char *what, int code) {
  Note(s, "%s: %s failed: %d (%s)\n", kProgram, what, code, TextOf(code));
  return 1;
}

// The output folder, made when it is missing, must be a folder this
// program can write into; false with the reason.
bool PrepareOutFolder(const std::string &dir, std::string *why) {
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *why = std::string("cannot make the folder: ") + strerror(errno);
    return false;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = "not a folder";
    return false;
  }
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    *why = std::string("cannot write into it: ") + strerror(errno);
    return false;
  }
  return true;
}

// Prints the scanners the driver lists; `first` gets the first name.
int ListScanners(const Api &api, std::string *first) {
  DEVLIST *list = nullptr;
  uint64_t count = 0;
  int rc = api.GetDeviceList(0, &list, &count);
  if (rc != 0) return Fail(nullptr, "KZGetDeviceList", rc);
  printf("%llu scanner(s):\n", (unsigned long long)count);
  for (DEVLISTDEVICE *d = list ? list->pDevice : nullptr; d; d = d->pNext) {
    printf("  %s  %s %s  serial %s  (%s)\n", d->DeviceName ? d->DeviceName : "?", d->VendorName ? d->VendorName : "",
           d->ModelName ? d->ModelName : "", d->SerialNumber ? d->SerialNumber : "", d->Interface ? d->Interface : "");
    if (first->empty() && d->DeviceName) *first = d->DeviceName;
  }
  return 0;
}

SCANPARAMETER_UNION ParameterFor(const Options &o) {
  SCANPARAMETER_UNION p;
  memset(&p, 0, sizeof(p));
  p.Version = 200;
  p.Size = sizeof(p);
  p.BaseRes = uint16_t(o.res);
  p.Width = int32_t(o.width);
  p.Length = uint32_t(o.lines);
  p.XRes = p.YRes = uint16_t(o.res);
  p.PixelNum = uint32_t(o.width);
  p.LineNum = uint32_t(o.lines);
  if (o.mode == "color") {
    p.ScanMode = KZ_SCANMODE_COLOR;
    p.BitsPerPixel = 24;
    p.BytesPerLine = p.PixelNum * 3;
  } else if (o.mode == "gray") {
    p.ScanMode = KZ_SCANMODE_GRAY;
    p.BitsPerPixel = 8;
    p.BytesPerLine = p.PixelNum;
  } else {
    p.ScanMode = KZ_SCANMODE_LINEART;
    p.BitsPerPixel = 1;
    p.BytesPerLine = p.PixelNum / 8;
    p.Threshold = 128;
  }
  p.ScanMethod = o.source == "feeder" ? 1 : 0;
  p.CtrlMode = KZ_CTRLMODE_FIXED_LENGTH | (o.pageMode ? KZ_CTRLMODE_PAGE_MODE : 0);
  p.JobPages = o.source == "feeder" ? uint32_t(o.pages) : 1;
  p.Contrast = p.Brightness = 128;
  return p;
}

void CatchInterrupts() {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = OnInterrupt;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// The pages of a started job: one KZStartScan per page; the driver's
// KZStopScan tells whether the job goes on (more paper) or ended.
int ScanPages(const Api &api, uint32_t &handle, const Options &o, ScanState &state) {
  for (;;) {
    state.pageEnded = false;
    state.status = 0;
    state.message = 0;
    int rc = api.StartScan(0, &handle, OnBlock, uint32_t(o.block));
    // An empty feeder after the first page is the end of the batch.
    if (rc == -2015 && state.page > 0) return 0;
    if (rc != 0) return Fail(&state, "KZStartScan", rc);
    {
      // KZStopScan ends the page: first the page's end (or its error).
      std::unique_lock<std::mutex> l(state.mutex);
      for (int i = 0; i < 3000 && !state.settled && !gInterrupted; ++i)
        state.cv.wait_for(l, std::chrono::milliseconds(100));
      state.settled = false;
    }
    rc = api.StopScan(0, &handle, (gInterrupted || !state.pageEnded) ? 1 : 0);
    if (state.writeFailed) return 1;
    if (gInterrupted) break;
    if (!state.pageEnded && rc == 0 && state.status == 0) return 0;  // the job ended without a page
    if (rc != 0 && rc != -3101 && rc != -2033 && rc != -2039) return Fail(&state, "the scan", rc);
    IMAGEINFORMATION *info = nullptr;
    if (api.RequestImageInfo && api.RequestImageInfo(0, &handle, &info) == 0 && info) {
      Note(&state, "  page %u: %u x %u pixels, %u bytes\n", state.page, info->Width, info->Height, info->ImageSize);
      api.MemFree(0, info);
    }
    if (rc != 0 || state.message != 0) {
      int m = rc != 0 ? rc : int(state.message);
      Note(&state, "  page %u: %s (%d)\n", state.page, TextOf(m), m);
    }
    if (gInterrupted) break;
    if (o.source == "flatbed") return 0;
    if (o.pages != 0 && state.page >= o.pages) return 0;
  }
  Note(&state, "%s: interrupted\n", kProgram);
  return 130;
}

// One job on the open scanner: parameter, job start, pages, job end and
// what was written.
int RunJob(const Api &api, uint32_t &handle, const Options &o) {
  SCANPARAMETER_UNION p = ParameterFor(o);
  int rc = api.SetParameter(0, &handle, &p);
  if (rc != 0) return Fail(nullptr, "KZSetParameter", rc);
  ScanState state;
  state.outDir = o.out;
  state.kind = o.mode;
  state.pixels = p.PixelNum;
  state.bytesPerLine = p.BytesPerLine;
  state.progress = isatty(STDERR_FILENO) != 0;
  state.start = Now();
  gState = &state;
  CatchInterrupts();
  printf("scanning: %s, %lu dpi, %s, %lu x %lu pixels%s\n", o.mode.c_str(), o.res, o.source.c_str(), o.width,
         o.lines, o.pageMode ? ", page mode" : "");
  fflush(stdout);
  rc = api.StartJob(0, &handle);
  int result = rc != 0 ? Fail(&state, "KZStartJob", rc) : ScanPages(api, handle, o, state);
  if (rc == 0) {
    int stop = api.StopJob(0, &handle);
    if (stop != 0 && result == 0 && stop != -3101 && stop != -2033 && !gInterrupted)
      result = Fail(&state, "KZStopJob", stop);
  }
  double t = Now() - state.start;
  ShowProgress(state);
  if (state.progressOpen) fputc('\n', stderr);
  printf("%u page(s), %llu bytes in %.2f s\n", state.page, (unsigned long long)state.totalBytes, t);
  for (const std::string &f : state.files) printf("  %s\n", f.c_str());
  gState = nullptr;
  return result;
}

// With the driver started: the list, and unless only the list was asked
// for, the scanner opened, one job, the scanner closed.
int Session(const Api &api, const Options &o) {
  std::string first;
  if (int rc = ListScanners(api, &first)) return rc;
  if (o.list) return 0;
  const std::string device = o.device.empty() ? first : o.device;
  if (device.empty()) {
    fprintf(stderr, "%s: no scanner found\n", kProgram);
    return 1;
  }
  uint32_t handle = 0;
  int rc = api.InitializeDevice(0, device.c_str(), &handle);
  if (rc != 0) return Fail(nullptr, "KZInitializeDevice", rc);
  printf("opened %s (handle %u)\n", device.c_str(), handle);
  fflush(stdout);
  int result = RunJob(api, handle, o);
  api.TerminateDevice(0, &handle);
  return result;
}

}  // namespace

int main(int argc, char **argv) {
  const scanhost::Parsed parsed = scanhost::ParseArguments(argc, argv);
  if (parsed.action == scanhost::Action::Help) {
    fputs(scanhost::HelpText().c_str(), stdout);
    return 0;
  }
  if (parsed.action == scanhost::Action::Error) {
    fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, parsed.error.c_str(), kProgram);
    return 2;
  }
  const Options &o = parsed.options;
  std::string why;
  if (!o.list && !PrepareOutFolder(o.out, &why)) {
    fprintf(stderr, "%s: --out %s: %s\n", kProgram, o.out.c_str(), why.c_str());
    return 1;
  }
  kzdl::Library lib;
  Api api;
  if (lib.Open(o.lib) && kzdl::IsClassicDriver(lib)) {
    const int result = scanhost::RunClassic(lib, o);
    lib.Close();
    return result;
  }
  if (!kzdl::Load(lib, api, o.lib)) {
    // Optional: the page's image information, shown after each page.
    const bool onlyOptional = lib.IsOpen() && lib.Missing().size() == 1 && lib.Missing()[0] == "KZRequestImageInfo";
    if (!onlyOptional) {
      fprintf(stderr, "%s: %s\n", kProgram, lib.Error().c_str());
      lib.Close();
      return 1;
    }
  }
  int rc = api.InitializeDriver(1);
  if (rc != 0) {
    lib.Close();
    return Fail(nullptr, "KZInitializeDriver", rc);
  }
  int result = Session(api, o);
  api.TerminateDriver();
  lib.Close();
  return result;
}
