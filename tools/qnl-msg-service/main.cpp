// qnl-msg-service: serves one simulated scanner the way the platform's
// virtual-scanner service does on its message-queue side, until SIGINT or
// SIGTERM; then it removes its queues, areas and lock files.
//
//   qnl-msg-service --home DIR [--ready-file FILE] [--vid HEX] [--pid HEX]
//                   [--serial S] [--vendor S] [--product S] [--port N]
//                   [--sheets N] [--lines N] [--bytes-per-line N]
//
// The device file goes to DIR/Documents/QNL/QNL.json (its port, default 1,
// is only written there: this side listens on no socket); the queue keys
// derive from its path. FILE is created once everything is set up.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "QnlService.h"
#include "QnmService.h"
#include "ScannerModel.h"

namespace {

volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

int Usage(const char *self) {
  fprintf(stderr,
          "usage: %s --home DIR [--ready-file FILE] [--vid HEX] [--pid HEX] [--serial S]\n"
          "          [--vendor S] [--product S] [--port N] [--sheets N] [--lines N] [--bytes-per-line N]\n",
          self);
  return 2;
}

bool Number(const char *text, int base, unsigned long max, unsigned long *out) {
  char *end = nullptr;
  unsigned long v = strtoul(text, &end, base);
  if (!*text || *end || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  sim::Profile profile = sim::Profile::Reference();
  std::string home, readyFile;
  unsigned long port = 1, sheets = profile.sheets.size(), lines = 100, v = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage(argv[0]);
    const char *val = argv[++i];
    if (a == "--home") {
      home = val;
    } else if (a == "--ready-file") {
      readyFile = val;
    } else if (a == "--port") {
      if (!Number(val, 10, 65535, &port) || port == 0) return Usage(argv[0]);
    } else if (a == "--vid" || a == "--pid") {
      if (!Number(val, 16, 0xFFFF, &v)) return Usage(argv[0]);
      (a == "--vid" ? profile.vendorId : profile.productId) = uint16_t(v);
    } else if (a == "--serial") {
      profile.serial = val;
    } else if (a == "--vendor") {
      profile.manufacturer = val;
    } else if (a == "--product") {
      profile.product = val;
    } else if (a == "--sheets") {
      if (!Number(val, 10, 10000, &sheets)) return Usage(argv[0]);
    } else if (a == "--lines") {
      if (!Number(val, 10, 1000000, &lines) || lines == 0) return Usage(argv[0]);
    } else if (a == "--bytes-per-line") {
      if (!Number(val, 10, 1000000, &v) || v == 0) return Usage(argv[0]);
      profile.bytesPerLine = uint32_t(v);
    } else {
      return Usage(argv[0]);
    }
  }
  if (home.empty()) return Usage(argv[0]);
  profile.sheets.assign(sheets, sim::Sheet{});
  for (sim::Sheet &s : profile.sheets) s.frontLines = s.rearLines = uint32_t(lines);

  sim::UsbScanner scanner(profile);
  if (!sim::WriteQnlDeviceFile(home, sim::DeviceFileFor(scanner, uint16_t(port)))) {
    fprintf(stderr, "qnl-msg-service: cannot write %s\n", sim::QnlDeviceFilePath(home).c_str());
    return 1;
  }
  sim::QnmService service(scanner);
  if (!service.Start(sim::QnlDeviceFilePath(home))) {
    fprintf(stderr, "qnl-msg-service: cannot set up the queues and shared memory: %s\n", strerror(errno));
    return 1;
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  if (!readyFile.empty()) {
    FILE *fp = fopen(readyFile.c_str(), "w");
    if (!fp || fclose(fp) != 0) {
      fprintf(stderr, "qnl-msg-service: cannot write %s\n", readyFile.c_str());
      return 1;
    }
  }
  printf("ready\n");
  fflush(stdout);
  while (!gStop) usleep(100000);
  service.Stop();
  return 0;
}
