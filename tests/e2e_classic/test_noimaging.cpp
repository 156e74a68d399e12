// The classic driver built without the imaging library
// (libkzdrv_noimaging.so): it does not load on its own, and loads after
// libkzlld.so was loaded with RTLD_GLOBAL, whose imaging calls it then
// uses: driver start, the scanner's selection and the stop.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "ClassicScanner.h"
#include "DlHelpers.h"
#include "UmockdevBus.h"
#include "kzdrv.h"

namespace {

using e2e::Lib;
using e2e::Sym;

TEST(ClassicWithoutImaging, LoadsOnlyAfterAKzDriverAndStartsAndStops) {
  sim::ClassicUsbScanner cl(sim::ClassicProfile::Reference());
  sim::UmockdevBus bus;
  ASSERT_TRUE(bus.Valid());
  ASSERT_FALSE(bus.AddDevice(cl).empty());

  // Alone its imaging calls stay unresolved.
  void *alone = dlopen(Lib("libkzdrv_noimaging.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_EQ(alone, nullptr);
  if (alone) dlclose(alone);
  else EXPECT_NE(std::string(dlerror()).find("undefined symbol"), std::string::npos);

  void *kzlld = dlopen(Lib("libkzlld.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(kzlld, nullptr) << dlerror();
  void *drv = dlopen(Lib("libkzdrv_noimaging.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(drv, nullptr) << dlerror();
  // The imaging API is not among its exports.
  EXPECT_EQ(dlsym(drv, "JpegEncoderEXIF"), nullptr);

  auto init = Sym<int (*)()>(drv, "InitializeDriver");
  auto scanner = Sym<int (*)()>(drv, "InitializeScanner");
  auto name = Sym<int (*)(char *, unsigned)>(drv, "GetOperatingDeviceName");
  auto term = Sym<int (*)()>(drv, "TerminateDriver");
  ASSERT_TRUE(init && scanner && name && term);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(init(), 1);
    ASSERT_EQ(scanner(), 1);
    char device[256] = {};
    EXPECT_EQ(name(device, sizeof device), 1);
    EXPECT_STREQ(device, "usb:0x1234:0x00B1:CL0001");
    EXPECT_EQ(term(), 1);
  }
  // The KZ driver's imaging library is still usable and balanced: one more
  // start and stop of its own.
  auto initLib = Sym<long (*)(void *)>(kzlld, "InitializeLib");
  auto termLib = Sym<long (*)()>(kzlld, "TerminateLib");
  EXPECT_EQ(initLib(nullptr), 0);
  EXPECT_EQ(termLib(), 0);
  // Both stay loaded to the end of the process, as a host keeps its drivers
  // (the leak check at exit runs over them).
}

}  // namespace
