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
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "QnlService.h"
#include "QnmService.h"
#include "ScannerModel.h"
#include "ServiceOptions.h"

namespace {

int Usage(const char *self) {
  fprintf(stderr, "usage: %s --home DIR [--ready-file FILE] [--port N]\n          %s\n", self,
          sim::ScannerOptions::Usage());
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  sim::ScannerOptions scannerOptions;
  std::string home, readyFile;
  unsigned long port = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Usage(argv[0]);
    const char *val = argv[++i];
    const sim::ScannerOptions::Taken taken = scannerOptions.Take(a, val);
    if (taken == sim::ScannerOptions::BadValue) return Usage(argv[0]);
    if (taken == sim::ScannerOptions::Yes) continue;
    if (a == "--home") {
      home = val;
    } else if (a == "--ready-file") {
      readyFile = val;
    } else if (a == "--port") {
      if (!sim::ParseNumber(val, 10, 65535, &port) || port == 0) return Usage(argv[0]);
    } else {
      return Usage(argv[0]);
    }
  }
  if (home.empty()) return Usage(argv[0]);

  sim::UsbScanner scanner(scannerOptions.Build());
  if (!sim::WriteQnlDeviceFile(home, sim::DeviceFileFor(scanner, uint16_t(port)))) {
    fprintf(stderr, "qnl-msg-service: cannot write %s\n", sim::QnlDeviceFilePath(home).c_str());
    return 1;
  }
  sim::QnmService service(scanner);
  if (!service.Start(sim::QnlDeviceFilePath(home))) {
    fprintf(stderr, "qnl-msg-service: cannot set up the queues and shared memory: %s\n", strerror(errno));
    return 1;
  }
  sim::CatchStopSignals();
  if (!readyFile.empty()) {
    FILE *fp = fopen(readyFile.c_str(), "w");
    if (!fp || fclose(fp) != 0) {
      fprintf(stderr, "qnl-msg-service: cannot write %s\n", readyFile.c_str());
      return 1;
    }
  }
  printf("ready\n");
  fflush(stdout);
  sim::WaitForStopSignal();
  service.Stop();
  return 0;
}
