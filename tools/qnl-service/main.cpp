// qnl-service: serves one simulated scanner the way the platform's
// virtual-scanner service does, until SIGINT or SIGTERM.
//
//   qnl-service --home DIR [--port N] [--port-file FILE] [--vid HEX] [--pid HEX]
//               [--serial S] [--vendor S] [--product S] [--device-type N]
//               [--sheets N] [--lines N] [--bytes-per-line N] [--duplex]
//
// The device file goes to DIR/Documents/QNL/QNL.json; with port 0 (the
// default) a free port is taken. The port is printed ("port=N") and, with
// --port-file, written to FILE.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "QnlService.h"
#include "ScannerModel.h"

namespace {

volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

int Usage(const char *self) {
  fprintf(stderr,
          "usage: %s --home DIR [--port N] [--port-file FILE] [--vid HEX] [--pid HEX]\n"
          "          [--serial S] [--vendor S] [--product S] [--device-type N]\n"
          "          [--sheets N] [--lines N] [--bytes-per-line N] [--duplex]\n",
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
  std::string home, portFile;
  unsigned long port = 0, deviceType = 0, sheets = profile.sheets.size(), lines = 100, v = 0;
  bool haveDeviceType = false, duplex = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--duplex") {
      duplex = true;
      continue;
    }
    if (i + 1 >= argc) return Usage(argv[0]);
    const char *val = argv[++i];
    if (a == "--home") {
      home = val;
    } else if (a == "--port-file") {
      portFile = val;
    } else if (a == "--port") {
      if (!Number(val, 10, 65535, &port)) return Usage(argv[0]);
    } else if (a == "--vid" || a == "--pid") {
      if (!Number(val, 16, 0xFFFF, &v)) return Usage(argv[0]);
      (a == "--vid" ? profile.vendorId : profile.productId) = uint16_t(v);
    } else if (a == "--serial") {
      profile.serial = val;
    } else if (a == "--vendor") {
      profile.manufacturer = val;
    } else if (a == "--product") {
      profile.product = val;
    } else if (a == "--device-type") {
      if (!Number(val, 10, 1000000, &deviceType)) return Usage(argv[0]);
      haveDeviceType = true;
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
  if (duplex) profile.duplex = sim::DuplexTransfer::Alternating;

  sim::UsbScanner scanner(profile);
  sim::QnlServiceOptions options;
  if (haveDeviceType && deviceType == 1) options.bulkInLimit = 65536;
  sim::QnlService service(scanner, options);
  if (!service.Start(uint16_t(port))) {
    fprintf(stderr, "qnl-service: cannot listen on 127.0.0.1:%lu\n", port);
    return 1;
  }
  sim::QnlDeviceFile file = sim::DeviceFileFor(scanner, service.Port());
  if (haveDeviceType) file.deviceType = int(deviceType);
  if (!sim::WriteQnlDeviceFile(home, file)) {
    fprintf(stderr, "qnl-service: cannot write %s\n", sim::QnlDeviceFilePath(home).c_str());
    return 1;
  }
  if (!portFile.empty()) {
    std::string tmp = portFile + ".tmp";
    FILE *fp = fopen(tmp.c_str(), "w");
    if (!fp || fprintf(fp, "%u\n", service.Port()) < 0 || fclose(fp) != 0 || rename(tmp.c_str(), portFile.c_str()) != 0) {
      fprintf(stderr, "qnl-service: cannot write %s\n", portFile.c_str());
      return 1;
    }
  }
  printf("port=%u\n", service.Port());
  fflush(stdout);

  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  while (!gStop) usleep(100000);
  service.Stop();
  return 0;
}
