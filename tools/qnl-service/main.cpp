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
#include <stdio.h>

#include <string>

#include "QnlService.h"
#include "ScannerModel.h"
#include "ServiceOptions.h"

namespace {

int Usage(const char *self) {
  fprintf(stderr, "usage: %s --home DIR [--port N] [--port-file FILE] [--device-type N] [--duplex]\n          %s\n",
          self, sim::ScannerOptions::Usage());
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  sim::ScannerOptions scannerOptions;
  std::string home, portFile;
  unsigned long port = 0, deviceType = 0;
  bool haveDeviceType = false, duplex = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--duplex") {
      duplex = true;
      continue;
    }
    if (i + 1 >= argc) return Usage(argv[0]);
    const char *val = argv[++i];
    const sim::ScannerOptions::Taken taken = scannerOptions.Take(a, val);
    if (taken == sim::ScannerOptions::BadValue) return Usage(argv[0]);
    if (taken == sim::ScannerOptions::Yes) continue;
    if (a == "--home") {
      home = val;
    } else if (a == "--port-file") {
      portFile = val;
    } else if (a == "--port") {
      if (!sim::ParseNumber(val, 10, 65535, &port)) return Usage(argv[0]);
    } else if (a == "--device-type") {
      if (!sim::ParseNumber(val, 10, 1000000, &deviceType)) return Usage(argv[0]);
      haveDeviceType = true;
    } else {
      return Usage(argv[0]);
    }
  }
  if (home.empty()) return Usage(argv[0]);
  sim::Profile profile = scannerOptions.Build();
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
  sim::CatchStopSignals();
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
  sim::WaitForStopSignal();
  service.Stop();
  return 0;
}
