/*
 * Turns option name and value pairs into a scanner profile, and lets a program sleep until SIGINT
 * or SIGTERM. Take edits a profile that starts as the reference one, and Build returns a copy with
 * its sheets filled in. The signal half shares one flag, set by the handler and polled by the wait
 * loop, so CatchStopSignals has to run before WaitForStopSignal.
 */
#include "ServiceOptions.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace sim {

namespace {
volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }
}  // namespace

bool ParseNumber(const char *text, int base, unsigned long max, unsigned long *out) {
  char *end = nullptr;
  unsigned long v = strtoul(text, &end, base);
  // Empty text, leftover characters and values above max fail and leave *out untouched: "12x"
  // stops at the x, so *end is not zero.
  if (!*text || *end || v > max) return false;
  *out = v;
  return true;
}

ScannerOptions::Taken ScannerOptions::Take(const std::string &a, const char *val) {
  unsigned long v = 0;
  if (a == "--vid" || a == "--pid") {
    if (!ParseNumber(val, 16, 0xFFFF, &v)) return BadValue;
    (a == "--vid" ? profile_.vendorId : profile_.productId) = uint16_t(v);
  } else if (a == "--serial") {
    profile_.serial = val;
  } else if (a == "--vendor") {
    profile_.manufacturer = val;
  } else if (a == "--product") {
    profile_.product = val;
  } else if (a == "--sheets") {
    if (!ParseNumber(val, 10, 10000, &sheets_)) return BadValue;
  } else if (a == "--lines") {
    if (!ParseNumber(val, 10, 1000000, &lines_) || lines_ == 0) return BadValue;
  } else if (a == "--bytes-per-line") {
    if (!ParseNumber(val, 10, 1000000, &v) || v == 0) return BadValue;
    profile_.bytesPerLine = uint32_t(v);
  } else {
    return Not;
  }
  return Yes;
}

Profile ScannerOptions::Build() const {
  Profile p = profile_;
  p.sheets.assign(sheets_, Sheet{});
  for (Sheet &s : p.sheets) s.frontLines = s.rearLines = uint32_t(lines_);
  return p;
}

void CatchStopSignals() {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void WaitForStopSignal() {
  while (!gStop) usleep(100000);
}

}  // namespace sim
