// The umockdev bus itself, seen through the real libusb-1.0: listing,
// descriptors and strings, control and bulk transfers of any size, pending
// transfers that time out, stalls and unplug.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <future>
#include <thread>

#include "ScriptedFunction.h"
#include "UmockdevBus.h"

using usbtest::MakeDescriptors;
using usbtest::ScannerInterface;
using usbtest::ScriptedFunction;

namespace {

// Scripted USB functions are put on a simulated bus and driven through real libusb calls, or in
// the last test through usbfs ioctls on the device node. A test adds its devices first, then
// starts libusb, so that enumeration finds them. Replies, interrupt reports and the unplug flag
// are set on the function while the bus may be serving transfers, so they are changed under
// bus.Lock(). What libusb returns is then compared with what the function recorded or was told to
// send.
class BusTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bus.Valid()); }
  // Runs after a failed or partial setup too, hence the null checks. The handle must be closed
  // before its context is given to libusb_exit.
  void TearDown() override {
    if (handle) {
      libusb_release_interface(handle, 0);
      libusb_close(handle);
    }
    if (ctx) libusb_exit(ctx);
  }
  // Starts libusb (after the devices were added) and opens the device with
  // the given ids.
  void Open(uint16_t vid, uint16_t pid) {
    ASSERT_EQ(libusb_init(&ctx), 0);
    handle = libusb_open_device_with_vid_pid(ctx, vid, pid);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(libusb_claim_interface(handle, 0), 0);
  }

  // A function on the bus; it lives as long as the fixture.
  ScriptedFunction &Add(sim::UsbDescriptors d) {
    // A deque keeps references to existing elements valid when it grows at the end, so functions
    // already on the bus and references held by a test survive further Add calls.
    fns.emplace_back(std::move(d));
    // EXPECT is used because gtest's ASSERT macros need a function returning void.
    EXPECT_FALSE(bus.AddDevice(fns.back()).empty());
    return fns.back();
  }

  // Members are destroyed in reverse order of declaration, so this must stay above bus.
  std::deque<ScriptedFunction> fns;  // outlives the bus
  sim::UmockdevBus bus;
  libusb_context *ctx = nullptr;
  libusb_device_handle *handle = nullptr;
};

TEST_F(BusTest, ListsEveryDeviceWithItsDescriptors) {
  ScriptedFunction &a = Add(MakeDescriptors(0x1234, 0x00AB, ScannerInterface(), "002", "SN-A", "Maker", "Model A"));
  // A printer-class interface (7) comes first and the vendor-specific one (0xFF) second, which
  // gives this device two interfaces against one for the first.
  ScriptedFunction &b = Add(MakeDescriptors(0x1234, 0x00AC, {{7, {{0x81, 2}, {0x01, 2}}}, {0xFF, {{0x82, 2}, {0x03, 2}}}},
                                     "002"));  // same number: the bus picks another
  EXPECT_NE(bus.DevNode(a), bus.DevNode(b));
  ASSERT_EQ(libusb_init(&ctx), 0);
  libusb_device **list = nullptr;
  ssize_t n = libusb_get_device_list(ctx, &list);
  // An exact count also shows that libusb sees nothing but the two simulated devices.
  ASSERT_EQ(n, 2);
  std::vector<uint16_t> pids;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor dd;
    ASSERT_EQ(libusb_get_device_descriptor(list[i], &dd), 0);
    EXPECT_EQ(dd.idVendor, 0x1234);
    pids.push_back(dd.idProduct);
    libusb_config_descriptor *cfg = nullptr;
    ASSERT_EQ(libusb_get_active_config_descriptor(list[i], &cfg), 0);
    EXPECT_EQ(cfg->bNumInterfaces, dd.idProduct == 0x00AB ? 1 : 2);
    if (dd.idProduct == 0x00AC) {
      EXPECT_EQ(cfg->interface[0].altsetting[0].bInterfaceClass, 7);
    }
    libusb_free_config_descriptor(cfg);
  }
  // The 1 drops the list's reference on the devices too. The open below looks its device up again
  // by ids and needs nothing from this list.
  libusb_free_device_list(list, 1);
  // The order of a libusb listing is not promised, so the ids are sorted before comparing.
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(pids, (std::vector<uint16_t>{0x00AB, 0x00AC}));

  handle = libusb_open_device_with_vid_pid(ctx, 0x1234, 0x00AB);
  ASSERT_NE(handle, nullptr);
  unsigned char text[128];
  // The return value counts characters without the closing zero: "SN-A" gives 4.
  EXPECT_EQ(libusb_get_string_descriptor_ascii(handle, 3, text, sizeof text), 4);
  EXPECT_STREQ(reinterpret_cast<char *>(text), "SN-A");
  EXPECT_EQ(libusb_get_string_descriptor_ascii(handle, 2, text, sizeof text), 7);
  EXPECT_STREQ(reinterpret_cast<char *>(text), "Model A");
  EXPECT_LT(libusb_get_string_descriptor_ascii(handle, 9, text, sizeof text), 0);  // no such string
  EXPECT_EQ(libusb_claim_interface(handle, 0), 0);
  // The device has only interface 0, so claiming number 4 must be refused.
  EXPECT_EQ(libusb_claim_interface(handle, 4), LIBUSB_ERROR_NOT_FOUND);
}

TEST_F(BusTest, ControlAndBulkTransfersPassWhole) {
  ScriptedFunction &f = Add(MakeDescriptors(0x1234, 0x00AB, ScannerInterface(), "005"));
  Open(0x1234, 0x00AB);

  unsigned char cmd[12] = {0xA8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x10, 0};
  // 0x40 is a host-to-device vendor request to the device itself. On success the call returns the
  // number of data bytes, here all 12.
  ASSERT_EQ(libusb_control_transfer(handle, 0x40, 4, 0, 0, cmd, 12, 1000), 12);
  {
    auto lock = bus.Lock();
    ASSERT_EQ(f.controls.size(), 1u);
    EXPECT_EQ(f.controls[0].requestType, 0x40);
    EXPECT_EQ(f.controls[0].request, 4);
    EXPECT_EQ(f.controls[0].data, std::vector<uint8_t>(cmd, cmd + 12));
  }

  // The extra 17 bytes make the length no multiple of a packet size, so the transfer ends in a
  // partial packet.
  const size_t big = 5 * 1024 * 1024 + 17;
  std::vector<uint8_t> pattern(big);
  // i * 7 alone repeats every 256 bytes, and swapped blocks would go unnoticed. The shifted term
  // changes the pattern every 8192 bytes: byte 0 is 0, byte 8192 is 1.
  for (size_t i = 0; i < big; ++i) pattern[i] = uint8_t(i * 7 + (i >> 13));
  int done = 0;
  ASSERT_EQ(libusb_bulk_transfer(handle, 0x02, pattern.data(), int(big), &done, 5000), 0);
  EXPECT_EQ(size_t(done), big);
  {
    auto lock = bus.Lock();
    EXPECT_EQ(f.outEndpoint, 0x02);
    EXPECT_TRUE(f.out == pattern);
    // This reply fills the large read below exactly; the three-byte one after it must be left for
    // the small read.
    f.replies.push_back(pattern);
    f.replies.push_back({1, 2, 3});
  }
  std::vector<uint8_t> in(big);
  int calls0 = f.bulkInCalls;
  ASSERT_EQ(libusb_bulk_transfer(handle, 0x81, in.data(), int(big), &done, 5000), 0);
  EXPECT_EQ(size_t(done), big);
  EXPECT_TRUE(in == pattern);
  EXPECT_EQ(f.bulkInCalls - calls0, 1);  // one URB for the whole transfer

  // A short reply ends the transfer; the rest of the queue stays for the next.
  unsigned char small[64];
  // Receiving 3 of 64 requested bytes is success for libusb, so only done tells how much arrived.
  ASSERT_EQ(libusb_bulk_transfer(handle, 0x81, small, sizeof small, &done, 1000), 0);
  EXPECT_EQ(done, 3);
  EXPECT_EQ(small[2], 3);
  EXPECT_EQ(bus.OutstandingUrbs(), 0u);
}

TEST_F(BusTest, PendingTransferTimesOutAndStallFails) {
  ScriptedFunction &f = Add(MakeDescriptors(0x1234, 0x00AB, ScannerInterface(), "002"));
  Open(0x1234, 0x00AB);
  unsigned char buf[16];
  // Starts at -1 so that the 0 checked below must have been written by libusb.
  int done = -1;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(libusb_bulk_transfer(handle, 0x81, buf, sizeof buf, &done, 200), LIBUSB_ERROR_TIMEOUT);
  // Ten milliseconds of slack below the 200 ms time-out allow for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
  EXPECT_EQ(done, 0);
  EXPECT_EQ(bus.OutstandingUrbs(), 0u);  // the discarded URB was reaped

  {
    auto lock = bus.Lock();
    // The stall takes up one queue entry. No libusb_clear_halt is called between the two reads,
    // and the second gets the {9}.
    f.replies.push_back({ScriptedFunction::kStallMark});
    f.replies.push_back({9});
  }
  EXPECT_EQ(libusb_bulk_transfer(handle, 0x81, buf, sizeof buf, &done, 1000), LIBUSB_ERROR_PIPE);
  ASSERT_EQ(libusb_bulk_transfer(handle, 0x81, buf, sizeof buf, &done, 1000), 0);
  EXPECT_EQ(done, 1);

  // Interrupt-in: no report is a time-out; a report arrives whole.
  EXPECT_EQ(libusb_interrupt_transfer(handle, 0x83, buf, 8, &done, 70), LIBUSB_ERROR_TIMEOUT);
  {
    auto lock = bus.Lock();
    f.interrupt = {1, 2, 3, 4, 5, 6, 7, 8};
  }
  ASSERT_EQ(libusb_interrupt_transfer(handle, 0x83, buf, 8, &done, 1000), 0);
  EXPECT_EQ(done, 8);
}

TEST_F(BusTest, UnplugFailsPendingAndLaterTransfers) {
  ScriptedFunction &f = Add(MakeDescriptors(0x1234, 0x00AB, ScannerInterface(), "002"));
  Open(0x1234, 0x00AB);
  // libusb returns 0 or a negative code here, so 1 can only mean that the thread never stored a
  // result.
  int result = 1;
  std::thread reader([&] {
    unsigned char buf[16];
    int done = 0;
    // The 20 s time-out lies well beyond the 10 s bound below, so an early return must come from
    // the unplug.
    result = libusb_bulk_transfer(handle, 0x81, buf, sizeof buf, &done, 20000);
  });
  // The read is pending: its URB waits on the bus.
  for (int i = 0; i < 5000 && bus.OutstandingUrbs() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The polling above gives up after 5000 steps of 2 ms, about 10 s. Unplugging before the URB is
  // pending would not test a running transfer.
  ASSERT_GT(bus.OutstandingUrbs(), 0u);
  auto t0 = std::chrono::steady_clock::now();
  {
    auto lock = bus.Lock();
    f.unplugged = true;
  }
  reader.join();
  EXPECT_EQ(result, LIBUSB_ERROR_NO_DEVICE);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));  // not the time-out
  unsigned char cmd[12] = {};
  EXPECT_EQ(libusb_control_transfer(handle, 0x40, 4, 0, 0, cmd, 12, 1000), LIBUSB_ERROR_NO_DEVICE);
}

TEST_F(BusTest, RemovedDeviceLeavesTheList) {
  ScriptedFunction &a = Add(MakeDescriptors(0x1234, 0x00AB, ScannerInterface(), "002"));
  Add(MakeDescriptors(0x1234, 0x00AC, ScannerInterface(), "003"));
  // Removed before libusb_init, so the first enumeration must already miss it.
  bus.RemoveDevice(a);
  ASSERT_EQ(libusb_init(&ctx), 0);
  libusb_device **list = nullptr;
  ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
  libusb_device_descriptor dd;
  ASSERT_EQ(libusb_get_device_descriptor(list[0], &dd), 0);
  EXPECT_EQ(dd.idProduct, 0x00AC);
  libusb_free_device_list(list, 1);
}

// usbfs used directly, as older libusb does: a blocking reap waits for the
// device, and a discarded URB is reaped with -ENOENT.
TEST_F(BusTest, BlockingReapAndDiscardOnTheNode) {
  ScriptedFunction &f = Add(MakeDescriptors(0x1234, 0x00AB, ScannerInterface(), "002"));
  int fd = open(bus.DevNode(f).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  unsigned char buf[32];
  usbdevfs_urb urb{};
  urb.type = USBDEVFS_URB_TYPE_BULK;
  urb.endpoint = 0x81;
  urb.buffer = buf;
  urb.buffer_length = sizeof buf;
  ASSERT_EQ(ioctl(fd, USBDEVFS_SUBMITURB, &urb), 0);
  // launch::async forces a separate thread; a deferred task would make wait_for report deferred,
  // not timeout. A failed ioctl yields a null pointer, which cannot equal &urb below.
  auto reaped = std::async(std::launch::async, [fd] {
    void *p = nullptr;
    int r = ioctl(fd, USBDEVFS_REAPURB, &p);
    return r == 0 ? p : nullptr;
  });
  EXPECT_EQ(reaped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);  // it waits
  {
    auto lock = bus.Lock();
    f.replies.push_back({4, 5, 6});
  }
  ASSERT_EQ(reaped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // usbfs hands back the address of the submitted URB, which is how a caller tells its requests
  // apart.
  EXPECT_EQ(reaped.get(), &urb);
  EXPECT_EQ(urb.status, 0);
  EXPECT_EQ(urb.actual_length, 3);
  EXPECT_EQ(buf[2], 6);

  // Preset to a value the kernel interface would not leave, so the -ENOENT below is known to be
  // written by the reap.
  urb.status = 1;
  ASSERT_EQ(ioctl(fd, USBDEVFS_SUBMITURB, &urb), 0);
  void *p = nullptr;
  // Nothing has completed yet, so the non-blocking reap fails with EAGAIN where USBDEVFS_REAPURB
  // would wait.
  EXPECT_EQ(ioctl(fd, USBDEVFS_REAPURBNDELAY, &p), -1);
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_EQ(ioctl(fd, USBDEVFS_DISCARDURB, &urb), 0);
  EXPECT_EQ(ioctl(fd, USBDEVFS_DISCARDURB, &urb), -1);  // no longer in flight
  // Discarding completes the URB but does not return it; it still has to be reaped, and this
  // blocking call finds it ready.
  ASSERT_EQ(ioctl(fd, USBDEVFS_REAPURB, &p), 0);
  EXPECT_EQ(p, &urb);
  EXPECT_EQ(urb.status, -ENOENT);
  close(fd);
  EXPECT_EQ(bus.OutstandingUrbs(), 0u);
}

}  // namespace
