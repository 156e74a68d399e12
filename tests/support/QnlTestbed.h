// The simulated scanner of one test behind the virtual-scanner service
// stand-in on 127.0.0.1: HOME points at a private folder for the test's
// life, holding the service's device file. The service serves one device.
// The binary links kz_sim_qnl.
#ifndef KZ_TESTS_SUPPORT_QNLTESTBED_H
#define KZ_TESTS_SUPPORT_QNLTESTBED_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "QnlService.h"
#include "ScannerModel.h"

namespace kzt {

class QnlTestbed {
 public:
  QnlTestbed() {
    char tmpl[] = "/tmp/kz-qnl-home-XXXXXX";
    if (mkdtemp(tmpl)) home_ = tmpl;
    if (const char *h = getenv("HOME")) {
      hadHome_ = true;
      oldHome_ = h;
    }
    if (!home_.empty()) setenv("HOME", home_.c_str(), 1);
  }
  ~QnlTestbed() {
    Stop();
    if (hadHome_) setenv("HOME", oldHome_.c_str(), 1);
    else unsetenv("HOME");
  }
  QnlTestbed(const QnlTestbed &) = delete;
  QnlTestbed &operator=(const QnlTestbed &) = delete;

  bool Valid() const { return !home_.empty(); }
  const std::string &Home() const { return home_; }

  // Serves a scanner of profile p (a scanner served before is stopped
  // first) and writes its device file.
  sim::UsbScanner &Add(const sim::Profile &p, const sim::QnlServiceOptions &options = sim::QnlServiceOptions()) {
    Stop();
    scanner_ = std::make_unique<sim::UsbScanner>(p);
    service_ = std::make_unique<sim::QnlService>(*scanner_, options);
    EXPECT_TRUE(service_->Start(0));
    EXPECT_TRUE(sim::WriteQnlDeviceFile(home_, sim::DeviceFileFor(*scanner_, service_->Port())));
    return *scanner_;
  }
  // Closes the service's connections and lets the scanner go.
  void Stop() {
    if (service_) service_->Stop();
    service_.reset();
    scanner_.reset();
  }
  sim::QnlService *Service() { return service_.get(); }
  sim::UsbScanner *Scanner() { return scanner_.get(); }
  // The name the KZ driver lists for the reference device of this serial.
  static std::string DeviceName(const std::string &serial) { return "virtual:0x1234:0x00AB:" + serial; }

 private:
  std::string home_, oldHome_;
  bool hadHome_ = false;
  std::unique_ptr<sim::UsbScanner> scanner_;
  std::unique_ptr<sim::QnlService> service_;
};

}  // namespace kzt

#endif
