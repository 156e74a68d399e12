// The KZ driver as an application sees it: libkzlld.so opened with dlopen
// and its exported functions bound into the typed table; plus the simulated
// scanner's profiles that the end-to-end tests share.
#ifndef KZ_TESTS_E2E_DRIVERAPI_H
#define KZ_TESTS_E2E_DRIVERAPI_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "KzlldApi.h"
#include "ScannerModel.h"
#include "kzlld.h"

namespace e2e {

struct DriverApi : kzdl::KzlldDriver {
  kzdl::Library library;

  bool Load() {
    if (kzdl::Load(library, *this, kzdl::BuiltLibrary())) return true;
    fprintf(stderr, "%s\n", library.Error().c_str());
    return false;
  }

  // Gives back every block of a device list.
  void FreeList(DEVLIST *list) {
    if (!list) return;
    DEVLISTDEVICE *array = list->pDevice;
    for (DEVLISTDEVICE *r = array; r; r = r->pNext) {
      MemFree(0, r->DeviceName);
      MemFree(0, r->VendorName);
      MemFree(0, r->ModelName);
      MemFree(0, r->SerialNumber);
      MemFree(0, r->Interface);
    }
    MemFree(0, array);
    MemFree(0, list);
  }
  void FreeAbility(DEVICEABILITY *a) {
    if (!a) return;
    for (char *t : {a->AbilityText1, a->ProductName, a->AbilityText3, a->InterfaceName1, a->InterfaceName2})
      MemFree(0, t);
    MemFree(0, a);
  }
};

// The record of the reference scanner (serial SIM0001) in a device list,
// the only or last one; call it under a SCOPED_TRACE.
inline void ExpectReferenceDevice(const DEVLISTDEVICE *d, const char *name, const char *interface) {
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->DeviceName, name);
  EXPECT_STREQ(d->VendorName, "Velmora");
  EXPECT_STREQ(d->ModelName, "Lustrane");
  EXPECT_STREQ(d->SerialNumber, "SIM0001");
  EXPECT_STREQ(d->Interface, interface);
  EXPECT_EQ(+d->VID, 0x1234u);
  EXPECT_EQ(+d->PID, 0x00ABu);
  EXPECT_EQ(+d->Address, nullptr);
  EXPECT_EQ(+d->pNext, nullptr);
}

// Threads of this process.
inline int ThreadCount() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Names of this process's threads, for failure messages.
inline std::string ThreadNames() {
  std::string out;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
      char name[64] = {};
      if (FILE *f = fopen(path.c_str(), "r")) {
        if (fgets(name, sizeof name, f)) name[strcspn(name, "\n")] = 0;
        fclose(f);
      }
      out += std::string(name) + " ";
    }
    closedir(d);
  }
  return out;
}

// Waits (bounded) until the process has `want` threads; returns the count.
inline int WaitThreadCount(int want, int ms = 3000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int n = ThreadCount();
  while (n != want && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    n = ThreadCount();
  }
  return n;
}

// Debug.conf of the driver in the test's private /tmp: logging on, so the
// log writer thread runs too.
inline bool WriteDebugConf(int level) {
  mkdir("/tmp/DrvLog", 0700);
  FILE *f = fopen("/tmp/DrvLog/Debug.conf", "w");
  if (!f) return false;
  fprintf(f, "DebugLevel %d\nBufferedLog 1\n", level);
  fclose(f);
  chmod("/tmp/DrvLog/Debug.conf", 0600);
  return true;
}

// ---- inquiry profiles --------------------------------------------------------------------

// Inquiry bits that change the first open.
enum : unsigned {
  kWithNVM = 1,        // byte 89 bit 4
  kWithDateTime = 2,   // byte 125 bit 2
  kWithGamma16 = 4,    // byte 120 high nibble 1
  kWithImprinter = 8,  // byte 97 bit 2
};

inline sim::Profile ProfileWith(unsigned bits) {
  sim::Profile p = sim::Profile::Reference();
  std::vector<uint8_t> &q = p.inquiry;
  if (bits & kWithNVM) q[89] |= 0x10;
  if (bits & kWithDateTime) q[125] |= 0x04;
  if (bits & kWithGamma16) q[120] = uint8_t((q[120] & 0x0F) | 0x10);
  if (bits & kWithImprinter) q[97] |= 0x04;
  return p;
}

// 71-byte imprinter status record: byte 7 bit 0 present, bit 1 head.
inline std::vector<uint8_t> ImprinterStatus(uint8_t byte7) {
  std::vector<uint8_t> r(71, 0);
  r[7] = byte7;
  return r;
}

// One command of the simulator's record, as the tests compare them.
struct Cmd {
  uint8_t opcode;
  uint16_t dataType;
  uint32_t length;
  bool operator==(const Cmd &o) const {
    return opcode == o.opcode && dataType == o.dataType && length == o.length;
  }
};

inline std::vector<Cmd> Commands(const std::vector<sim::Exchange> &log) {
  std::vector<Cmd> out;
  for (const sim::Exchange &e : log) out.push_back(Cmd{e.opcode, e.opcode == 0xA8 || e.opcode == 0xAA ? e.dataType : uint16_t(0), e.length});
  return out;
}

inline std::string Describe(const std::vector<Cmd> &cmds) {
  std::string s;
  char b[48];
  for (const Cmd &c : cmds) {
    snprintf(b, sizeof b, "%02X/%04X/%u ", c.opcode, c.dataType, c.length);
    s += b;
  }
  return s;
}

// A scan parameter record the reference device accepts: colour, 300 dpi,
// ADF simplex, A4-ish.
inline SCANPARAMETER_UNION GoodParameter() {
  SCANPARAMETER_UNION p;
  memset(&p, 0, sizeof p);
  p.Version = 200;
  p.Size = sizeof p;
  p.BaseRes = 300;
  p.Width = 2480;
  p.Length = 3508;
  p.XRes = 300;
  p.YRes = 300;
  p.PixelNum = 2480;
  p.LineNum = 3508;
  p.BytesPerLine = 2480 * 3;
  p.ScanMode = KZ_SCANMODE_COLOR;
  p.ScanMethod = 1;
  p.BitsPerPixel = 24;
  return p;
}

}  // namespace e2e

#endif
