// kzscan-demo: a small scanning host application. It loads a KZ driver
// library by path, lists the scanners the driver finds, opens one, runs one
// job with the options given and writes every page as a PNM file (P6 colour,
// P5 grey, P4 line art), showing pages, bytes and the rate as it goes.
//
//   kzscan-demo --lib PATH [--device NAME] [--list] [--out DIR]
//               [--res DPI] [--mode color|gray|lineart] [--source flatbed|feeder]
//               [--pages N] [--width PIXELS] [--lines N] [--block BYTES]
//               [--page-mode]
//
// Only the library's exported functions are used, bound with dlsym into
// the table typed from include/kzlld.h (tools/dlapi).
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "KzlldApi.h"
#include "kzlld.h"

namespace {

using Api = kzdl::KzlldDriver;

struct StatusText {
  int code;
  const char *text;
};
// TextOf searches this table from the top. A code that is not listed here still reaches the user
// as a number, beside a general text.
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

// sig_atomic_t is a type a signal handler may write. The handler does nothing else; the callback
// and the page loop poll the flag. It is not cleared again, so one signal ends the whole job.
volatile sig_atomic_t gInterrupted = 0;
void OnInterrupt(int) { gInterrupted = 1; }

// Monotonic time, so a change of the wall clock during a scan does not distort the rate.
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
  // Taken from the parameter sent to the driver; WritePage cuts pageBytes into lines by this
  // stride.
  uint32_t bytesPerLine = 0;
  uint32_t page = 0;  // pages written so far
  // Bytes of the current page, joined from the callback's blocks and cleared only once the page is
  // written.
  std::vector<uint8_t> pageBytes;
  uint64_t lines = 0;
  // Counts over all pages, so the rate shown is that of the job and not of one page.
  uint64_t totalBytes = 0;
  double start = 0;
  bool pageEnded = false;
  // The first code of a page that is neither a page end nor a note about the sheet; it wakes the
  // main thread.
  int64_t status = 0;
  // A multi-feed, skew or blank-page code. It is reported after the page and does not end the wait
  // by itself.
  int64_t message = 0;
  std::vector<std::string> files;
  bool writeFailed = false;
  // The page ended or a status came: the application may stop the scan.
  std::mutex mutex;
  std::condition_variable cv;
  // Guarded by mutex: the callback sets it, the main thread clears it after each wait.
  bool settled = false;
};
// OnBlock finds its state here and does not test for null, so this must be set before KZStartScan.
ScanState *gState = nullptr;

// Runs inside the callback when a page ends. The height comes from the bytes received, not from
// the lines asked for: 800 colour pixels take 2400 bytes a line, so 1,200,000 bytes make 500
// lines. An incomplete last line is dropped.
bool WritePage(ScanState &s) {
  // Keeps the division below defined if the line size is 0.
  const uint32_t bpl = s.bytesPerLine ? s.bytesPerLine : 1;
  const uint64_t lines = s.pageBytes.size() / bpl;
  char name[64];
  // s.page counts finished pages, so the first file is page001. A file of that name already in the
  // folder is overwritten.
  snprintf(name, sizeof(name), "page%03u.%s", s.page + 1,
           s.kind == "color" ? "ppm" : s.kind == "gray" ? "pgm" : "pbm");
  std::string path = s.outDir + "/" + name;
  FILE *fp = fopen(path.c_str(), "wb");
  if (!fp) {
    fprintf(stderr, "\nkzscan-demo: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  const char *magic = s.kind == "color" ? "P6" : s.kind == "gray" ? "P5" : "P4";
  // P4 has no maximum-value line; P5 and P6 need the 255.
  if (s.kind == "lineart")
    fprintf(fp, "%s\n%u %llu\n", magic, s.pixels, (unsigned long long)lines);
  else
    fprintf(fp, "%s\n%u %llu\n255\n", magic, s.pixels, (unsigned long long)lines);
  // A PNM line holds exactly the pixels; the driver's line may be wider.
  const uint32_t pnmLine = s.kind == "color" ? s.pixels * 3 : s.kind == "gray" ? s.pixels : (s.pixels + 7) / 8;
  bool ok = true;
  for (uint64_t l = 0; l < lines && ok; ++l)
    ok = fwrite(s.pageBytes.data() + l * bpl, 1, pnmLine <= bpl ? pnmLine : bpl, fp) == (pnmLine <= bpl ? pnmLine : bpl);
  // fclose stands on the left so that the file is closed even after a failed write. Its result
  // counts because buffered bytes may fail only when they are flushed.
  ok = (fclose(fp) == 0) && ok;
  if (!ok) {
    fprintf(stderr, "\nkzscan-demo: cannot write %s\n", path.c_str());
    return false;
  }
  s.files.push_back(path);
  ++s.page;
  s.pageBytes.clear();
  return true;
}

// The carriage return redraws the same line, and the trailing blanks cover what a longer one left.
// This is why the messages printed during a job start with a line break.
void ShowProgress(const ScanState &s) {
  double t = Now() - s.start;
  double mb = double(s.totalBytes) / (1024.0 * 1024.0);
  fprintf(stderr, "\r  pages %u  bytes %llu  %.2f MB/s   ", s.page, (unsigned long long)s.totalBytes,
          t > 0 ? mb / t : 0.0);
}

// Collects the block, sorts the status codes and, at a page end, writes the file before it wakes
// the main thread, so the page count and writeFailed are settled by then. It returns 2 instead of
// 0 after a signal or a failed write.
int32_t OnBlock(uint32_t, uint32_t *, uint8_t *buffer, uint32_t size, int64_t lines, int64_t, STATUSLIST *list) {
  ScanState &s = *gState;
  // A size of 0xFFFFFFFF is not taken as a length. Such a call adds no bytes, but its status codes
  // are still read.
  if (buffer && size != 0xFFFFFFFFu && size > 0) {
    s.pageBytes.insert(s.pageBytes.end(), buffer, buffer + size);
    s.totalBytes += size;
  }
  if (lines > 0) s.lines += uint64_t(lines);
  bool eop = false;
  if (list) {
    // All ten entries are read because one call can carry several codes: -2033 with -2022 gives
    // both a skew note and a page end.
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
    // Setting the flag under the lock keeps the wake-up from falling between the main thread's
    // test and its wait.
    std::lock_guard<std::mutex> l(s.mutex);
    s.settled = true;
    s.cv.notify_all();
  }
  return ret;
}

int Usage() {
  fprintf(stderr,
          "usage: kzscan-demo --lib PATH [--device NAME] [--list] [--out DIR]\n"
          "                   [--res DPI] [--mode color|gray|lineart] [--source flatbed|feeder]\n"
          "                   [--pages N] [--width PIXELS] [--lines N] [--block BYTES] [--page-mode]\n");
  return 2;
}

// Accepts a decimal number only if it fills the whole text: "300dpi" fails because parsing stops
// at the d. Empty, overflowing or too large values fail too, and *out then keeps its old value.
bool Number(const char *text, unsigned long max, unsigned long *out) {
  char *end = nullptr;
  // strtoul leaves errno alone on success, so an older error would look like an overflow.
  errno = 0;
  unsigned long v = strtoul(text, &end, 10);
  if (!*text || *end || errno || v > max) return false;
  *out = v;
  return true;
}

int Fail(const char *what, int code) {
  fprintf(stderr, "\nkzscan-demo: %s failed: %d (%s)\n", what, code, TextOf(code));
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  std::string libPath, device, outDir = ".", mode = "color", source = "flatbed";
  unsigned long res = 300, pages = 0, width = 800, lines = 1000, block = 0;
  bool listOnly = false, pageMode = false;
  // The two switches are handled first; whatever else comes must have a value after it, which the
  // loop consumes as well.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--list") { listOnly = true; continue; }
    if (a == "--page-mode") { pageMode = true; continue; }
    if (i + 1 >= argc) return Usage();
    const char *v = argv[++i];
    if (a == "--lib") libPath = v;
    else if (a == "--device") device = v;
    else if (a == "--out") outDir = v;
    else if (a == "--mode") mode = v;
    else if (a == "--source") source = v;
    else if (a == "--res") { if (!Number(v, 1200, &res) || res < 50) return Usage(); }
    else if (a == "--pages") { if (!Number(v, 100000, &pages)) return Usage(); }
    else if (a == "--width") { if (!Number(v, 20000, &width) || width == 0) return Usage(); }
    else if (a == "--lines") { if (!Number(v, 100000, &lines) || lines == 0) return Usage(); }
    else if (a == "--block") { if (!Number(v, 0x40000000, &block)) return Usage(); }
    else return Usage();
  }
  if (libPath.empty() || (mode != "color" && mode != "gray" && mode != "lineart") ||
      (source != "flatbed" && source != "feeder"))
    return Usage();
  // Line art packs eight pixels a byte, and BytesPerLine is PixelNum / 8 without a remainder: 805
  // becomes 800, which is 100 bytes.
  if (mode == "lineart") width &= ~7ul;
  // Catches line art widths of 1 to 7, which the rounding turned into 0.
  if (width == 0) return Usage();

  kzdl::Library lib;
  Api api;
  if (!kzdl::Load(lib, api, libPath)) {
    // Optional: the page's image information, shown after each page.
    const bool onlyOptional = lib.IsOpen() && lib.Missing().size() == 1 && lib.Missing()[0] == "KZRequestImageInfo";
    if (!onlyOptional) {
      fprintf(stderr, "kzscan-demo: %s\n", lib.Error().c_str());
      lib.Close();
      return 1;
    }
  }

  int rc = api.InitializeDriver(1);
  // The driver did not start, so only the library is closed here, without TerminateDriver.
  if (rc != 0) {
    lib.Close();
    return Fail("KZInitializeDriver", rc);
  }
  int result = 0;
  uint32_t handle = 0;
  bool opened = false;
  // Runs once. A break at this level jumps to the shared shutdown below; a break in the page loop
  // only leaves that loop, so KZStopJob still runs.
  do {
    DEVLIST *list = nullptr;
    uint64_t count = 0;
    rc = api.GetDeviceList(0, &list, &count);
    if (rc != 0) { result = Fail("KZGetDeviceList", rc); break; }
    printf("%llu scanner(s):\n", (unsigned long long)count);
    std::string first;
    // A null list counts as empty, and null strings get a substitute because %s must not receive
    // null.
    for (DEVLISTDEVICE *d = list ? list->pDevice : nullptr; d; d = d->pNext) {
      printf("  %s  %s %s  serial %s  (%s)\n", d->DeviceName ? d->DeviceName : "?", d->VendorName ? d->VendorName : "",
             d->ModelName ? d->ModelName : "", d->SerialNumber ? d->SerialNumber : "", d->Interface ? d->Interface : "");
      if (first.empty() && d->DeviceName) first = d->DeviceName;
    }
    if (listOnly) break;
    if (device.empty()) device = first;
    if (device.empty()) {
      fprintf(stderr, "kzscan-demo: no scanner found\n");
      result = 1;
      break;
    }
    rc = api.InitializeDevice(0, device.c_str(), &handle);
    if (rc != 0) { result = Fail("KZInitializeDevice", rc); break; }
    opened = true;
    printf("opened %s (handle %u)\n", device.c_str(), handle);

    SCANPARAMETER_UNION p;
    // Fields not set below go to the driver as 0.
    memset(&p, 0, sizeof(p));
    p.Version = 200;
    p.Size = sizeof(p);
    p.BaseRes = uint16_t(res);
    p.Width = int32_t(width);
    p.Length = uint32_t(lines);
    p.XRes = p.YRes = uint16_t(res);
    p.PixelNum = uint32_t(width);
    p.LineNum = uint32_t(lines);
    if (mode == "color") { p.ScanMode = KZ_SCANMODE_COLOR; p.BitsPerPixel = 24; p.BytesPerLine = p.PixelNum * 3; }
    else if (mode == "gray") { p.ScanMode = KZ_SCANMODE_GRAY; p.BitsPerPixel = 8; p.BytesPerLine = p.PixelNum; }
    else { p.ScanMode = KZ_SCANMODE_LINEART; p.BitsPerPixel = 1; p.BytesPerLine = p.PixelNum / 8; p.Threshold = 128; }
    p.ScanMethod = source == "feeder" ? 1 : 0;
    p.CtrlMode = KZ_CTRLMODE_FIXED_LENGTH | (pageMode ? KZ_CTRLMODE_PAGE_MODE : 0);
    p.JobPages = source == "feeder" ? uint32_t(pages) : 1;
    p.Contrast = p.Brightness = 128;
    rc = api.SetParameter(0, &handle, &p);
    if (rc != 0) { result = Fail("KZSetParameter", rc); break; }

    // Makes only the last folder of the path; a missing parent is an error.
    if (mkdir(outDir.c_str(), 0755) != 0 && errno != EEXIST) {
      fprintf(stderr, "kzscan-demo: cannot make %s: %s\n", outDir.c_str(), strerror(errno));
      result = 1;
      break;
    }
    ScanState state;
    state.outDir = outDir;
    state.kind = mode;
    state.pixels = p.PixelNum;
    state.bytesPerLine = p.BytesPerLine;
    state.start = Now();
    gState = &state;
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnInterrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    printf("scanning: %s, %lu dpi, %s, %lu x %lu pixels%s\n", mode.c_str(), res, source.c_str(), width, lines,
           pageMode ? ", page mode" : "");
    rc = api.StartJob(0, &handle);
    if (rc != 0) { result = Fail("KZStartJob", rc); break; }
    // One KZStartScan per page; the driver's KZStopScan tells whether the
    // job goes on (more paper) or ended.
    for (;;) {
      state.pageEnded = false;
      state.status = 0;
      state.message = 0;
      rc = api.StartScan(0, &handle, OnBlock, uint32_t(block));
      // An empty feeder after the first page is the end of the batch.
      if (rc == -2015 && state.page > 0) break;
      // An empty feeder on the very first page also ends here, as a failure.
      if (rc != 0) { result = Fail("KZStartScan", rc); break; }
      {
        // KZStopScan ends the page: first the page's end (or its error).
        std::unique_lock<std::mutex> l(state.mutex);
        // Waits up to 3000 x 100 ms, about five minutes. The short steps are needed because the
        // signal handler only sets its flag and does not notify the condition variable.
        for (int i = 0; i < 3000 && !state.settled && !gInterrupted; ++i)
          state.cv.wait_for(l, std::chrono::milliseconds(100));
        state.settled = false;
      }
      // The last argument is 1 after a signal, an error or a timeout, and 0 after a complete page.
      rc = api.StopScan(0, &handle, (gInterrupted || !state.pageEnded) ? 1 : 0);
      // Tested before rc, since WritePage has already printed the reason.
      if (state.writeFailed) { result = 1; break; }
      if (gInterrupted) { fprintf(stderr, "\nkzscan-demo: interrupted\n"); result = 130; break; }
      if (!state.pageEnded && rc == 0 && state.status == 0) break;  // the job ended without a page
      // Multi-feed, skew and blank page are let through: they are printed as notes below and the
      // job goes on.
      if (rc != 0 && rc != -3101 && rc != -2033 && rc != -2039) { result = Fail("the scan", rc); break; }
      IMAGEINFORMATION *info = nullptr;
      if (api.RequestImageInfo && api.RequestImageInfo(0, &handle, &info) == 0 && info) {
        fprintf(stderr, "\n  page %u: %u x %u pixels, %u bytes\n", state.page, info->Width, info->Height, info->ImageSize);
        // The driver supplied this block, so it goes back through the driver's own call, after its
        // last use.
        api.MemFree(0, info);
      }
      if (rc != 0 || state.message != 0) {
        int m = rc != 0 ? rc : int(state.message);
        fprintf(stderr, "\n  page %u: %s (%d)\n", state.page, TextOf(m), m);
      }
      // Catches a signal that came after the first test, before another sheet is started.
      if (gInterrupted) { fprintf(stderr, "\nkzscan-demo: interrupted\n"); result = 130; break; }
      if (source == "flatbed") break;
      if (pages != 0 && state.page >= pages) break;
    }
    int stop = api.StopJob(0, &handle);
    // An earlier failure keeps its result; the stop code counts only when nothing else went wrong.
    if (stop != 0 && result == 0 && stop != -3101 && stop != -2033 && !gInterrupted) result = Fail("KZStopJob", stop);
    double t = Now() - state.start;
    ShowProgress(state);
    fprintf(stderr, "\n");
    printf("%u page(s), %llu bytes in %.2f s\n", state.page, (unsigned long long)state.totalBytes, t);
    for (const std::string &f : state.files) printf("  %s\n", f.c_str());
    // state goes out of scope at the end of this block.
    gState = nullptr;
  } while (false);
  // Shut down in reverse order. The library closes last because the calls in api point into it.
  if (opened) api.TerminateDevice(0, &handle);
  api.TerminateDriver();
  lib.Close();
  return result;
}
