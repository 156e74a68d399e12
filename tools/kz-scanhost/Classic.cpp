// kz-scanhost with the classic driver (libkzdrv.so): the classic call
// sequence with ReadScanEx2, every page written as a PNM file. With
// --simulate the host serves a simulated classic scanner on an in-process
// USB bus itself, since the classic driver reaches scanners only over USB.
#include "Classic.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "KzdrvApi.h"
#include "SimulatedBus.h"

namespace scanhost {

namespace {

// Runs one scan job through the classic driver's table. RunClassic binds the exports, starts the
// simulated bus if asked, and brackets Scan between InitializeDriver and TerminateDriver. Scan
// lists the devices, sets the parameters, and then for each page calls StartScan, ReadPage,
// StopScan and WritePnm. The driver's calls count as failed when they return 0; the reason is
// fetched separately through LongStatus and put into words by ClassicTextOf.
struct ClassicText {
  uint64_t code;
  const char *text;
};
const ClassicText kClassicTexts[] = {
    {2000, "the driver is busy"},
    {2001, "the scanner is busy"},
    {2005, "the scanner or driver refused a parameter"},
    {2006, "out of memory"},
    {2009, "the lamp is warming up; try again shortly"},
    {2010, "the scan was cancelled (at the scanner or by the application)"},
    {2013, "paper jam"},
    {2014, "the feeder cover is open"},
    {2015, "no paper in the feeder"},
    {2019, "no scanner found"},
    {2023, "transfer or system failure talking to the scanner"},
    {2033, "the sheet went in skewed"},
    {3101, "multi-feed: more than one sheet went in at once"},
};

// Exact codes come first, then the range: 3342 is not in the table and still reads "paper jam",
// while an unlisted 2002 falls through to "device status".
const char *ClassicTextOf(uint64_t code) {
  for (const ClassicText &t : kClassicTexts)
    if (t.code == code) return t.text;
  if (code >= 3300 && code <= 3399) return "paper jam";
  return "device status";
}

// The result of the call is not looked at; l starts at 0, so a call that writes nothing reads as
// no status.
uint64_t LongStatus(const kzdl::KzdrvDriver &api) {
  uint64_t l = 0;
  api.GetScannerStatusEx(nullptr, nullptr, nullptr, &l);
  return l;
}

// Returns 1, the exit code for a failed scan, so that callers can return it directly.
int Fail(const kzdl::KzdrvDriver &api, const char *what) {
  const uint64_t l = LongStatus(api);
  fprintf(stderr, "%s: %s failed: %llu (%s)\n", kProgram, what, (unsigned long long)l, ClassicTextOf(l));
  return 1;
}

tagScanParameter ParameterFor(const Options &o) {
  tagScanParameter p = {};
  // Line art packs eight pixels to a byte, so the width must be a multiple of 8: 1275 becomes
  // 1272.
  const uint32_t width = o.mode == "lineart" ? uint32_t(o.width / 8 * 8) : uint32_t(o.width);
  p.PixelNum = uint16_t(width);
  // The line count is split over two 16-bit fields: 100000 lines give 34464 here and 1 in
  // HiWordLineNum (65536 + 34464).
  p.LineNum = uint16_t(o.lines);
  p.HiWordLineNum = uint16_t(o.lines >> 16);
  // Width and Length are in 1/300 inch whatever the resolution: 1700 pixels at 200 dpi give 1700 *
  // 300 / 200 = 2550.
  p.Width = uint16_t(uint64_t(width) * 300 / o.res);
  p.Length = uint16_t(uint64_t(o.lines) * 300 / o.res);
  p.XRes = p.YRes = uint16_t(o.res);
  if (o.mode == "color") {
    p.ScanMode = 4;
    p.BitPerPixel = 24;
  } else if (o.mode == "gray") {
    p.ScanMode = 2;
    p.BitPerPixel = 8;
  } else {
    p.ScanMode = 0;
    p.BitPerPixel = 1;
  }
  p.ScanMethod = o.source == "feeder" ? 1 : 0;
  p.EnableBatchScan = o.source == "feeder" ? 1 : 0;
  // The field is one byte wide, so 256 pages or more are passed as 0, as is no limit; the loop in
  // Scan counts up to o.pages itself.
  p.byPagesThisJob = uint8_t(o.source == "feeder" && o.pages < 256 ? o.pages : 0);
  p.Contrast = p.Brightness = 128;
  return p;
}

bool WritePnm(const std::string &path, const Options &o, const tagScanParameter &p, const std::vector<uint8_t> &page,
              uint64_t lines) {
  FILE *fp = fopen(path.c_str(), "wb");
  if (!fp) {
    fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, path.c_str(), strerror(errno));
    return false;
  }
  const char *magic = o.mode == "color" ? "P6" : o.mode == "gray" ? "P5" : "P4";
  // P4 has no line for the maximum sample value, which P5 and P6 require.
  if (o.mode == "lineart")
    fprintf(fp, "%s\n%u %llu\n", magic, p.PixelNum, (unsigned long long)lines);
  else
    fprintf(fp, "%s\n%u %llu\n255\n", magic, p.PixelNum, (unsigned long long)lines);
  const uint32_t bpl = uint32_t(p.PixelNum) * p.BitPerPixel / 8;
  // Whole lines only: bytes of an unfinished last line in `page` are not written.
  bool ok = fwrite(page.data(), 1, size_t(bpl) * lines, fp) == size_t(bpl) * lines;
  // fclose comes first in the expression so that the file is closed even after a short write; it
  // also reports errors that show only when buffered data is flushed.
  ok = fclose(fp) == 0 && ok;
  if (!ok) fprintf(stderr, "%s: cannot write %s\n", kProgram, path.c_str());
  return ok;
}

// Reads one page with ReadScanEx2 calls of `size` bytes in page mode; the
// page's bytes are those the effective sizes count.
bool ReadPage(const kzdl::KzdrvDriver &api, uint32_t size, std::vector<uint8_t> *page, uint64_t *total) {
  std::vector<uint8_t> buffer(size);
  for (;;) {
    IOStatus2 s = {};
    s.dwSize = sizeof s;
    s.dwFlags = KZDRV_IOSTATUS2_PAGE_MODE;
    s.pBuffer = buffer.data();
    s.dwBufferSize = size;
    const int ok = api.ReadScanEx2(&s);
    // Bytes are taken before the result is looked at, so data delivered along with a failure or
    // message is kept.
    if (s.dwEffectiveSize)
      page->insert(page->end(), buffer.begin() + s.dwEffectiveOffset,
                   buffer.begin() + s.dwEffectiveOffset + s.dwEffectiveSize);
    *total += s.dwEffectiveSize;
    // A failed call ends the page only when the scanner status is set and the message status is 0.
    // With a message status the text is printed and reading goes on to the page end.
    if (!ok && LongStatus(api) != 0 && *api.dwMessageStatusLong == 0) return false;
    if (!ok) {
      const uint64_t m = *api.dwMessageStatusLong;
      fprintf(stderr, "  message: %s (%llu)\n", ClassicTextOf(m), (unsigned long long)m);
    }
    if (s.bStatus[0] & KZDRV_BSTATUS_PAGE_END) return true;
  }
}

int Scan(const kzdl::KzdrvDriver &api, const Options &o) {
  DeviceInformation *list = nullptr;
  unsigned count = 0;
  if (!api.GetDeviceList(&list, &count, 0)) return Fail(api, "GetDeviceList");
  printf("%u scanner(s):\n", count);
  for (unsigned i = 0; i < count; ++i)
    printf("  %s  %s %s  serial %s\n", list[i].szDeviceName, list[i].szVendorName, list[i].szModelName,
           list[i].szSerialNumber);
  // Freed before the early return for --list; the selection below uses the name from the options,
  // not the list.
  api.DestroyDeviceList(list);
  if (o.list) return 0;
  if (!o.device.empty() && !api.SelectDevice(o.device.c_str())) return Fail(api, "SelectDevice");
  if (!api.InitializeScanner()) return Fail(api, "InitializeScanner");
  tagScanParameter p = ParameterFor(o);
  if (!api.SetScanParameter(&p)) return Fail(api, "SetScanParameter");
  printf("scanning: %s, %lu dpi, %s, %u x %lu pixels\n", o.mode.c_str(), o.res, o.source.c_str(), p.PixelNum,
         o.lines);
  fflush(stdout);
  api.StartScanJob();
  const uint32_t bpl = uint32_t(p.PixelNum) * p.BitPerPixel / 8;
  // Without --block one read can hold a page: 2550 colour pixels are 7650 bytes a line, times 3300
  // lines is 25245000 bytes.
  const uint32_t size = o.block ? uint32_t(o.block) : bpl * uint32_t(o.lines);
  uint64_t total = 0;
  unsigned pages = 0;
  int result = 0;
  for (;;) {
    if (!api.StartScan()) {
      // Running out of paper is the normal end only after a page was scanned; an empty feeder at
      // the start is reported as a failure.
      if (LongStatus(api) == 2015 && pages > 0) break;  // the feeder is empty
      result = Fail(api, "StartScan");
      break;
    }
    std::vector<uint8_t> page;
    const bool read = ReadPage(api, size ? size : 1, &page, &total);
    // Called before the result of the read is judged, so a started scan is stopped on the failure
    // path too.
    const int stopped = api.StopScan();
    if (!read) {
      result = Fail(api, "ReadScanEx2");
      break;
    }
    char name[64];
    snprintf(name, sizeof name, "page%03u.%s", pages + 1, o.mode == "color" ? "ppm" : o.mode == "gray" ? "pgm" : "pbm");
    const std::string path = o.out + "/" + name;
    // The height comes from the bytes received, not from o.lines: 25168500 bytes at 7650 a line
    // make a page of 3290 lines.
    if (!WritePnm(path, o, p, page, bpl ? page.size() / bpl : 0)) {
      result = 1;
      break;
    }
    ++pages;
    fprintf(stderr, "  page %u: %llu bytes -> %s\n", pages, (unsigned long long)page.size(), path.c_str());
    // Checked only after the page is on disk, so a failing stop does not lose a page already read.
    if (!stopped && LongStatus(api) != 0) {
      result = Fail(api, "StopScan");
      break;
    }
    if (o.source == "flatbed" || (o.pages && pages >= o.pages)) break;
  }
  // Each way out of the loop is a break, so the job is closed after errors as well.
  api.EndScanJob();
  printf("%u page(s), %llu bytes\n", pages, (unsigned long long)total);
  return result;
}

// The simulator module beside this program, started; null with the reason
// printed.
struct Simulation {
  void *module = nullptr;
  void *bus = nullptr;
  void (*stop)(void *) = nullptr;
  ~Simulation() {
    if (bus && stop) stop(bus);
    // The module stays loaded: the bus's libraries keep state to the end.
  }
};

bool StartSimulation(const Options &o, Simulation *s) {
  char self[PATH_MAX];
  // readlink writes no terminating zero; the byte held back leaves room for it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = 0;
  std::string path(self);
  path = path.substr(0, path.rfind('/') + 1) + KZ_SCANHOST_SIM_MODULE;
  s->module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!s->module) {
    fprintf(stderr, "%s: --simulate: %s\n", kProgram, dlerror());
    return false;
  }
  auto start = reinterpret_cast<void *(*)(unsigned)>(dlsym(s->module, "KzHostStartSimulatedClassicScanner"));
  s->stop = reinterpret_cast<void (*)(void *)>(dlsym(s->module, "KzHostStopSimulatedClassicScanner"));
  // The bus starts only if its stop function was found too, so the destructor can stop whatever
  // was started.
  if (start && s->stop) s->bus = start(unsigned(o.sheets));
  if (!s->bus) fprintf(stderr, "%s: --simulate needs umockdev-wrapper (no in-process USB bus)\n", kProgram);
  return s->bus != nullptr;
}

}  // namespace

int RunClassic(kzdl::Library &lib, const Options &o) {
  kzdl::KzdrvDriver api = {};
  if (!api.Bind(lib)) {
    fprintf(stderr, "%s: %s\n", kProgram, lib.Error().c_str());
    return 1;
  }
// Declared before the driver is initialised and destroyed on return, after TerminateDriver, so the
// bus outlives the driver's use of it.
Simulation simulation;
  if (o.simulate && !StartSimulation(o, &simulation)) return 1;
  if (!api.InitializeDriver()) return Fail(api, "InitializeDriver");
  const int result = Scan(api, o);
  api.TerminateDriver();
  return result;
}

}  // namespace scanhost
