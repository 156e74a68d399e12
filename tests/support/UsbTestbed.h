// Simulated scanners of one test on the umockdev bus, where the real libusb
// of the process (run under umockdev-wrapper) finds them. The binary links
// kz_sim_umockdev.
#ifndef KZ_TESTS_SUPPORT_USBTESTBED_H
#define KZ_TESTS_SUPPORT_USBTESTBED_H

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "ScannerModel.h"
#include "UmockdevBus.h"

namespace kzt {

class UsbTestbed {
 public:
  bool Valid() const { return bus_.Valid(); }
  // A scanner of profile p on the bus until it is removed or the testbed goes.
  sim::UsbScanner &Add(const sim::Profile &p) {
    scanners_.push_back(std::make_unique<sim::UsbScanner>(p));
    EXPECT_FALSE(bus_.AddDevice(*scanners_.back()).empty()) << "serial " << p.serial;
    return *scanners_.back();
  }
  // Off the bus, as when the cable is pulled.
  void Remove(sim::UsbScanner &s) { bus_.RemoveDevice(s); }
  sim::UmockdevBus &Bus() { return bus_; }
  // The name the KZ driver lists for the reference device of this serial.
  static std::string DeviceName(const std::string &serial) { return "usb:0x1234:0x00AB:" + serial; }

 private:
  std::deque<std::unique_ptr<sim::UsbScanner>> scanners_;  // outlive the bus
  sim::UmockdevBus bus_;
};

}  // namespace kzt

#endif
