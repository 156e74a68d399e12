// libkzlld.so and libkzdrv.so loaded together into one process, both with
// RTLD_GLOBAL, in the order the test's name gives: each lists and opens its
// own simulated scanner and keeps its own state, though both export the
// imaging API under the same names.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "ClassicScanner.h"
#include "DlHelpers.h"
#include "ScannerModel.h"
#include "UmockdevBus.h"
#include "kzdrv.h"
#include "kzlld.h"

namespace {

using e2e::Lib;
using e2e::Sym;

// Runs one scenario for both load orders: start both drivers, list and open on each, stop the
// classic one, list again through the other, stop that, then restart the classic one. The ASSERT
// macros return from this function only, which is why it returns void.
void BothDrivers(bool kzlldFirst) {
  sim::UsbScanner kz(sim::Profile::Reference());
  sim::ClassicUsbScanner cl(sim::ClassicProfile::Reference());
  sim::UmockdevBus bus;  // goes before the scanners it serves
  ASSERT_TRUE(bus.Valid());
  ASSERT_FALSE(bus.AddDevice(kz).empty());
  ASSERT_FALSE(bus.AddDevice(cl).empty());

  // With RTLD_GLOBAL the first library's symbols enter the global lookup scope ahead of the
  // second's, so a shared name the second leaves open to interposition would resolve to the first.
  // That makes the load order worth varying.
  void *first = dlopen(Lib(kzlldFirst ? "libkzlld.so" : "libkzdrv.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
  void *second = dlopen(Lib(kzlldFirst ? "libkzdrv.so" : "libkzlld.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(first, nullptr) << dlerror();
  ASSERT_NE(second, nullptr) << dlerror();
  // From here on the handles go by driver, not by load order, so the steps below are identical in
  // both tests.
  void *kzlld = kzlldFirst ? first : second;
  void *kzdrv = kzlldFirst ? second : first;
  // The same exported name, two definitions.
  EXPECT_NE(dlsym(kzlld, "InitializeLib"), dlsym(kzdrv, "InitializeLib"));

  auto kzInit = Sym<int (*)(uint32_t)>(kzlld, "KZInitializeDriver");
  auto kzList = Sym<int (*)(uint32_t, DEVLIST **, uint64_t *)>(kzlld, "KZGetDeviceList");
  auto kzOpen = Sym<int (*)(uint32_t, const char *, uint32_t *)>(kzlld, "KZInitializeDevice");
  auto kzTerm = Sym<int (*)()>(kzlld, "KZTerminateDriver");
  auto kzFree = Sym<int (*)(uint32_t, void *)>(kzlld, "KZMemFree");
  auto clInit = Sym<int (*)()>(kzdrv, "InitializeDriver");
  auto clScanner = Sym<int (*)()>(kzdrv, "InitializeScanner");
  auto clList = Sym<int (*)(DeviceInformation **, unsigned *, int)>(kzdrv, "GetDeviceList");
  auto clFreeList = Sym<int (*)(DeviceInformation *)>(kzdrv, "DestroyDeviceList");
  auto clTerm = Sym<int (*)()>(kzdrv, "TerminateDriver");
  auto clName = Sym<int (*)(char *, unsigned)>(kzdrv, "GetOperatingDeviceName");

  // The two APIs report success differently: the classic calls return 1, the KZ calls return 0.
  ASSERT_EQ(clInit(), 1);
  ASSERT_EQ(kzInit(0), 0);
  DEVLIST *kzDevices = nullptr;
  uint64_t kzCount = 0;
  ASSERT_EQ(kzList(0, &kzDevices, &kzCount), 0);
  ASSERT_EQ(kzCount, 1u);
  EXPECT_STREQ(kzDevices->pDevice->ModelName, "Lustrane");
  // Strings are released one by one, but the records are a single block: pNext stays readable
  // during the walk, and pDevice is freed once, after it.
  for (DEVLISTDEVICE *r = kzDevices->pDevice; r; r = r->pNext)
    for (char *t : {r->DeviceName, r->VendorName, r->ModelName, r->SerialNumber, r->Interface}) kzFree(0, t);
  kzFree(0, kzDevices->pDevice);
  kzFree(0, kzDevices);
  uint32_t handle = 0;
  // This device stays open while the classic driver runs and stops; no separate close comes before
  // kzTerm.
  ASSERT_EQ(kzOpen(0, "usb:0x1234:0x00AB:SIM0001", &handle), 0);

  DeviceInformation *clDevices = nullptr;
  unsigned clCount = 0;
  ASSERT_EQ(clList(&clDevices, &clCount, 0), 1);
  ASSERT_EQ(clCount, 1u);
  EXPECT_STREQ(clDevices[0].szModelName, "Helvane");
  clFreeList(clDevices);
  ASSERT_EQ(clScanner(), 1);
  char name[256];
  clName(name, sizeof name);
  EXPECT_STREQ(name, "usb:0x1234:0x00B1:CL0001");
  // Each simulator recorded traffic, so both drivers reached their own scanner.
  EXPECT_FALSE(cl.Exchanges().empty());
  EXPECT_FALSE(kz.Exchanges().empty());

  // Stopping one leaves the other working.
  EXPECT_EQ(clTerm(), 1);
  DEVLIST *again = nullptr;
  ASSERT_EQ(kzList(0, &again, &kzCount), 0);
  EXPECT_EQ(kzCount, 1u);
  for (DEVLISTDEVICE *r = again->pDevice; r; r = r->pNext)
    for (char *t : {r->DeviceName, r->VendorName, r->ModelName, r->SerialNumber, r->Interface}) kzFree(0, t);
  kzFree(0, again->pDevice);
  kzFree(0, again);
  EXPECT_EQ(kzTerm(), 0);
  // Neither library was unloaded, so this start reuses the state the earlier stop left behind.
  ASSERT_EQ(clInit(), 1);
  ASSERT_EQ(clScanner(), 1);
  EXPECT_EQ(clTerm(), 1);
}

TEST(TwoDrivers, KzlldLoadedFirst) { BothDrivers(true); }
TEST(TwoDrivers, KzdrvLoadedFirst) { BothDrivers(false); }

}  // namespace
