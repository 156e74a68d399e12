// What the tests of the classic USB transport share over both build
// generations (CUsbIO over libusb-1.0 or libusb-0.1): the scanners on a
// umockdev bus, the open by serial, and the reset pass before every
// listing and open.
#ifndef TESTS_USB_CLASSIC_CLASSICTRANSPORTFIXTURE_H
#define TESTS_USB_CLASSIC_CLASSICTRANSPORTFIXTURE_H

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ClassicScanner.h"
#include "IoObject.h"
#include "UmockdevBus.h"
#include "dbg.h"

namespace classictransport {

inline classic::KzDrvDeviceInformation Record(uint16_t vid, uint16_t pid, const char *serial) {
  classic::KzDrvDeviceInformation r;
  memset(&r, 0, sizeof r);
  r.dwInterfaceKind = classic::KIND_USB;
  r.Id.usb.wVendorId = vid;
  r.Id.usb.wProductId = pid;
  snprintf(r.szSerialNumber, sizeof r.szSerialNumber, "%s", serial);
  return r;
}

inline sim::ClassicProfile WithSerial(const char *serial, const char *devnum) {
  sim::ClassicProfile p = sim::ClassicProfile::Reference();
  p.serial = serial;
  p.devnum = devnum;
  return p;
}

template <class IO>
class Fixture : public ::testing::Test {
 protected:
  sim::ClassicUsbScanner &Add(const sim::ClassicProfile &p = sim::ClassicProfile::Reference(), bool configured = true) {
    scanners.push_back(std::make_unique<sim::ClassicUsbScanner>(p));
    EXPECT_FALSE(bus.AddDevice(*scanners.back(), configured).empty());
    return *scanners.back();
  }
  std::unique_ptr<IO> Open(const char *serial = "") {
    classic::KzDrvDeviceInformation rec = Record(0x1234, 0x00B1, serial);
    return std::unique_ptr<IO>(static_cast<IO *>(IO::Create(&rec)));
  }

  // With the reset pass on, a listing of two table devices and a foreign
  // one resets the two (logged to logPath), and so does an open after it.
  // listed: the listing's count.
  void ResetPassBeforeEveryListingAndOpen(const char *logPath, uint32_t *listed) {
    Add(WithSerial("AAA", "010"));
    Add(WithSerial("BBB", "011"));
    sim::ClassicProfile other = sim::ClassicProfile::Reference();
    other.productId = 0x00AB;
    other.devnum = "012";
    Add(other);
    unlink(logPath);
    kz::gdwDebugLevel = 1;
    snprintf(kz::szLogFile, sizeof kz::szLogFile, "%s", logPath);
    classic::dwResetUSB = 1;
    classic::dwResetUSBTimeout = 1000;
    classic::KzDrvDeviceInformation *list = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(IO::GetDeviceList(&list, &count));
    *listed = count;
    delete[] list;
    auto resets = [&] {
      std::ifstream in(logPath);
      std::string line;
      int n = 0;
      while (std::getline(in, line)) n += line.find(" Reset device ") != std::string::npos;
      return n;
    };
    EXPECT_EQ(resets(), 2);  // the two matching devices, not the third
    io = Open("BBB");
    EXPECT_NE(io, nullptr);
    EXPECT_EQ(resets(), 4);
    classic::dwResetUSB = 0;
    classic::dwResetUSBTimeout = 0;
    kz::gdwDebugLevel = 0;
    kz::szLogFile[0] = 0;
  }

  // The scanners outlive the bus that serves them.
  std::vector<std::unique_ptr<sim::ClassicUsbScanner>> scanners;
  sim::UmockdevBus bus;
  std::unique_ptr<IO> io;
};

}  // namespace classictransport

#endif
