// End-to-end scan harness: the built libkzlld.so loaded with dlopen and
// driven only through its exported functions, a recording scan callback,
// the simulated scanner's profiles for scanning and the image the
// simulator's pattern gives.
#ifndef E2E_SCAN_HARNESS_H
#define E2E_SCAN_HARNESS_H

#include <dirent.h>
#include <stdlib.h>
#include <stdio.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KzlldApi.h"
#include "ScannerModel.h"
#include "kzlld.h"

namespace e2e {

using Api = kzdl::KzlldDriver;

// The library, loaded once for the test binary.
inline const Api &Driver() {
  static Api api = [] {
    static kzdl::Library lib;
    Api a;
    // KZ_DRIVER_LIBRARY names another build generation of the driver.
    const char *file = getenv("KZ_DRIVER_LIBRARY");
    if (!kzdl::Load(lib, a, kzdl::BuiltLibrary(file && *file ? file : "libkzlld.so"))) ADD_FAILURE() << lib.Error();
    return a;
  }();
  return api;
}

inline std::string TaskName(const std::string &task) {
  std::string name;
  if (FILE *f = fopen(("/proc/self/task/" + task + "/comm").c_str(), "r")) {
    char buf[64] = {};
    if (fgets(buf, sizeof(buf), f)) name = buf;
    fclose(f);
  }
  return name;
}

// Tasks (threads) of this process that carry the process's own name: the
// driver's threads are unnamed; the helper threads of the USB testbed's
// libraries (named by them) come and go on their own.
inline int TaskCount() {
  int n = 0;
  const std::string self = TaskName(std::to_string(getpid()));
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.' && TaskName(e->d_name) == self) ++n;
    closedir(d);
  }
  return n;
}

// One driver start and stop before the first count of tasks, so that
// threads a process starts once (the sanitizers' own, for one) are counted
// in the baseline.
inline void WarmUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  if (Driver().InitializeDriver && Driver().TerminateDriver) {
    Driver().InitializeDriver(1);
    Driver().TerminateDriver();
  }
}

// Waits up to `ms` for the task count to drop to `want` (threads end a
// moment after they are joined by the kernel's bookkeeping).
inline bool TasksBackTo(int want, int ms = 3000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (TaskCount() <= want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return TaskCount() <= want;
}

// ---- scan parameters -----------------------------------------------------------

enum class Mode { Color, Gray, LineArt };
inline const char *ModeName(Mode m) { return m == Mode::Color ? "color" : m == Mode::Gray ? "gray" : "lineart"; }

struct ScanRequest {
  Mode mode = Mode::Color;
  uint16_t method = 0;  // 0 flatbed, 1 feeder
  uint32_t pixels = 320;
  uint32_t lines = 60;
  bool fixedLength = true;
  bool pageMode = false;
  bool continuous = false;
  uint32_t jobPages = 0;
  uint32_t extParam0 = 0;
};

inline uint32_t BytesPerLine(const ScanRequest &s) {
  return s.mode == Mode::Color ? s.pixels * 3 : s.mode == Mode::Gray ? s.pixels : s.pixels / 8;
}

inline SCANPARAMETER_UNION Parameter(const ScanRequest &s) {
  SCANPARAMETER_UNION p;
  memset(&p, 0, sizeof(p));
  p.Version = 200;
  p.Size = sizeof(p);
  p.BaseRes = 300;
  p.Width = int32_t(s.pixels);
  p.Length = s.lines;
  p.XRes = p.YRes = 300;
  p.PixelNum = s.pixels;
  p.LineNum = s.lines;
  p.BytesPerLine = BytesPerLine(s);
  p.ScanMode = s.mode == Mode::Color ? KZ_SCANMODE_COLOR : s.mode == Mode::Gray ? KZ_SCANMODE_GRAY : KZ_SCANMODE_LINEART;
  p.BitsPerPixel = s.mode == Mode::Color ? 24 : s.mode == Mode::Gray ? 8 : 1;
  p.ScanMethod = s.method;
  p.CtrlMode = uint16_t((s.fixedLength ? KZ_CTRLMODE_FIXED_LENGTH : 0) | (s.pageMode ? KZ_CTRLMODE_PAGE_MODE : 0) |
                        (s.continuous ? KZ_CTRLMODE_CONTINUOUS : 0));
  p.JobPages = s.jobPages;
  p.Contrast = p.Brightness = 128;
  p.Threshold = 128;
  p.ExtParam0 = s.extParam0;
  return p;
}

// How the simulated device sends the sides of a duplex transfer mode:
// modes 0 and 7 in alternating reads, 4 to 6 one side after the other
// (mode 6 each side a file of its own, ended by an end of file), 1 to 3
// interleaved in chunks of deMuxLines lines.
inline sim::Profile DuplexModeProfile(sim::Profile p, uint8_t mode, uint16_t deMuxLines) {
  p.duplex = mode == 0 || mode == 7                ? sim::DuplexTransfer::Alternating
             : mode == 6 || mode == 4 || mode == 5 ? sim::DuplexTransfer::Consecutive
                                                   : sim::DuplexTransfer::Interleaved;
  if (mode == 6) p.endOfPage.code = sim::EndCode::EndOfFile;
  p.duplexMode = mode;
  p.deMuxLines = deMuxLines;
  return p;
}

// The simulated scanner set up for scanning: flatbed and feeder, `sheets`
// sheets of `lines` lines each.
inline sim::Profile ScanProfile(uint32_t sheets, uint32_t lines, const char *serial = "SIM0001") {
  sim::Profile p = sim::Profile::Reference();
  p.serial = serial;
  p.inquiry[54] = 0x00;
  p.inquiry[55] = 0xF4;  // flatbed, feeder and duplex methods
  p.sheets.assign(sheets, sim::Sheet{});
  for (sim::Sheet &s : p.sheets) s.frontLines = s.rearLines = lines;
  return p;
}

// The bytes the simulator's pattern gives for `lines` lines of a sheet's
// side (0 front, 1 rear).
inline std::vector<uint8_t> ExpectedSide(uint32_t sheet, uint32_t side, uint32_t bpl, uint32_t lines) {
  std::vector<uint8_t> v(size_t(bpl) * lines);
  for (uint32_t l = 0; l < lines; ++l)
    for (uint32_t x = 0; x < bpl; ++x) v[size_t(l) * bpl + x] = sim::PageByte(sheet, side, l, x);
  return v;
}
inline std::vector<uint8_t> ExpectedPage(uint32_t sheet, uint32_t bpl, uint32_t lines) {
  return ExpectedSide(sheet, 0, bpl, lines);
}

// ---- the recording callback ------------------------------------------------------

struct Block {
  uint32_t size;
  int64_t lines;
  int64_t pixels;
  std::vector<int64_t> codes;
  bool hasData;
};

struct Page {
  std::vector<uint8_t> bytes;
  std::vector<Block> blocks;
  bool ended = false;
  std::vector<int64_t> codes() const {
    std::vector<int64_t> all;
    for (const Block &b : blocks) all.insert(all.end(), b.codes.begin(), b.codes.end());
    return all;
  }
  bool Has(int64_t code) const {
    for (const Block &b : blocks)
      for (int64_t c : b.codes)
        if (c == code) return true;
    return false;
  }
};

class Recorder {
 public:
  Recorder();
  ~Recorder();
  uint32_t Context() const { return context_; }

  // Called on the driver's thread for every block; the result goes back to
  // the driver. Default: 0.
  std::function<int32_t(Recorder &, const Block &)> onBlock;

  Page &Current() { return page_; }
  // The page so far; a new one begins.
  Page Take() {
    std::lock_guard<std::mutex> l(m_);
    Page p = std::move(page_);
    page_ = Page();
    return p;
  }
  size_t BlockCount() {
    std::lock_guard<std::mutex> l(m_);
    return page_.blocks.size();
  }
  bool WaitBlocks(size_t n, int ms = 10000) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return page_.blocks.size() >= n; });
  }
  bool WaitEnded(int ms = 10000) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return page_.ended; });
  }
  // What an application waits for before KZStopScan: the end of the page,
  // or a code without an end and then a quiet moment (the read thread ends
  // after a status). Bounded by `ms`.
  bool WaitPageOrError(int ms = 10000) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      if (page_.ended) return true;
      const size_t seen = page_.blocks.size();
      const bool coded = seen && !page_.blocks.back().codes.empty();
      if (coded) {
        if (!cv_.wait_for(l, std::chrono::milliseconds(300), [&] { return page_.blocks.size() != seen; })) return true;
      } else if (!cv_.wait_until(l, deadline, [&] { return page_.blocks.size() != seen || page_.ended; })) {
        return false;
      }
      if (Clock::now() > deadline) return page_.ended;
    }
  }

  static int32_t Callback(uint32_t context, uint32_t *phDevice, uint8_t *buffer, uint32_t size, int64_t lines,
                          int64_t pixels, STATUSLIST *list);

  uint32_t *handle = nullptr;

 private:
  int32_t OnBlock(uint8_t *buffer, uint32_t size, int64_t lines, int64_t pixels, STATUSLIST *list);
  std::mutex m_;
  std::condition_variable cv_;
  Page page_;
  uint32_t context_;
};

inline std::mutex &RecorderTableMutex() {
  static std::mutex m;
  return m;
}
inline std::vector<Recorder *> &RecorderTable() {
  static std::vector<Recorder *> t(16, nullptr);
  return t;
}

inline Recorder::Recorder() {
  std::lock_guard<std::mutex> l(RecorderTableMutex());
  auto &t = RecorderTable();
  context_ = 0;
  for (uint32_t i = 1; i < t.size(); ++i)
    if (!t[i]) {
      t[i] = this;
      context_ = i;
      break;
    }
}
inline Recorder::~Recorder() {
  std::lock_guard<std::mutex> l(RecorderTableMutex());
  RecorderTable()[context_] = nullptr;
}

inline int32_t Recorder::Callback(uint32_t context, uint32_t *, uint8_t *buffer, uint32_t size, int64_t lines,
                                  int64_t pixels, STATUSLIST *list) {
  Recorder *r = nullptr;
  {
    std::lock_guard<std::mutex> l(RecorderTableMutex());
    if (context < RecorderTable().size()) r = RecorderTable()[context];
  }
  if (!r) return 1;
  return r->OnBlock(buffer, size, lines, pixels, list);
}

inline int32_t Recorder::OnBlock(uint8_t *buffer, uint32_t size, int64_t lines, int64_t pixels, STATUSLIST *list) {
  Block b{size, lines, pixels, {}, buffer != nullptr};
  EXPECT_NE(list, nullptr);
  if (list) {
    EXPECT_EQ(list->Version, 200);
    EXPECT_EQ(list->Size, 88);
    for (int64_t c : list->Codes)
      if (c) b.codes.push_back(c);
  }
  int32_t ret = 0;
  {
    std::lock_guard<std::mutex> l(m_);
    if (buffer && size != 0xFFFFFFFFu) page_.bytes.insert(page_.bytes.end(), buffer, buffer + size);
    page_.blocks.push_back(b);
    for (int64_t c : b.codes)
      if (c == -2022 || c == -2038 || c == -2045) page_.ended = true;
  }
  if (onBlock) ret = onBlock(*this, b);
  {
    std::lock_guard<std::mutex> l(m_);  // the waiter sees the block only now
  }
  cv_.notify_all();
  return ret;
}

}  // namespace e2e

#endif
