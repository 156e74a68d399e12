// The direct-link transport (CQNIO_DIRECTLINK and its socket client) against
// the virtual-scanner service stand-in serving the simulated scanner on
// 127.0.0.1. HOME points at a private folder holding the device file.
#include <errno.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QnlService.h"
#include "ServiceProgram.h"
#include "ScannerModel.h"
#include "device/IoObject.h"
#include "device/QNIOLinux_DirectLink.h"

namespace {

// Read of KZ_DT_ULTRASONIC data puts this id over the first two bytes of the record, high byte
// first, so tests that compare such a record expect 0x4B and then 0x5A there.
constexpr uint16_t kCtrlId = 0x4B5A;

// mkdtemp writes the chosen name over the X's, so the template has to be a writable array and not
// a pointer to a literal. An empty string stands for failure, and SetUp ends the test on it.
std::string MakeHome() {
  char tmpl[] = "/tmp/qnlhomeXXXXXX";
  const char *dir = mkdtemp(tmpl);
  return dir ? dir : "";
}

void WriteText(const std::string &path, const std::string &text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

// Repeatable test data. The i >> 9 term moves the values up by one after every 512 bytes, so
// neighbouring stretches differ: with seed 1, byte 0 is 7, byte 1 is 138 and byte 512 is 8, since
// 512 * 131 adds nothing modulo 256.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 131u + seed * 7u + (i >> 9)) & 0xFF);
  return v;
}

// Lengths of the service's data-carrying bulk-in replies of one connection
// (button polls left out).
std::vector<uint32_t> BulkInLengths(const std::vector<sim::QnlTransfer> &t, uint32_t connection) {
  // These are the lengths asked for, not the bytes delivered, which are in actual. The 3-byte
  // status replies and sense data also travel as bulk-in, so they show up in the result beside the
  // data pieces.
  std::vector<uint32_t> out;
  for (const sim::QnlTransfer &x : t)
    if (x.connection == connection && x.kind == sim::kQnlKindBulk && x.direction == 1 && !x.button)
      out.push_back(x.length);
  return out;
}

// A test normally calls StartService, which runs a simulated scanner behind a service on a local
// port and writes the device file, and then either lists devices through that file or calls Open,
// which builds the record itself. file_ and service_ feed Record, so StartService has to come
// before Open. Close lets a test open again on the same service.
class DirectLink : public ::testing::Test {
 protected:
  // The control id is set through a static call on IoObject and not per transport, so once for the
  // whole suite is enough.
  static void SetUpTestSuite() { kz::IoObject::SetDriverCtrlID(kCtrlId); }

  // The listing finds its device file through HOME, so a new folder per test keeps a file written
  // by one test from being listed by another.
  void SetUp() override {
    home_ = MakeHome();
    ASSERT_FALSE(home_.empty());
    setenv("HOME", home_.c_str(), 1);
  }
  // The transport goes first so that its disconnect still finds a running service, and the scanner
  // goes last because the service was built on a reference to it. service_ is null in tests that
  // never call StartService.
  void TearDown() override {
    io_.reset();
    if (service_) service_->Stop();
    service_.reset();
    scanner_.reset();
  }

  void StartService(const sim::Profile &profile, const sim::QnlServiceOptions &options = sim::QnlServiceOptions(),
                    int deviceType = -1) {
    // This assignment destroys any earlier scanner while the earlier service object still exists.
    // A test that calls StartService in a loop therefore stops the old service at the end of each
    // round.
    scanner_ = std::make_unique<sim::UsbScanner>(profile);
    service_ = std::make_unique<sim::QnlService>(*scanner_, options);
    ASSERT_TRUE(service_->Start());
    // The port is known only once the service has started, so the device file cannot be written
    // earlier. A deviceType of -1 gives the case without a DeviceType entry.
    file_ = sim::DeviceFileFor(*scanner_, service_->Port());
    file_.deviceType = deviceType;
    ASSERT_TRUE(sim::WriteQnlDeviceFile(home_, file_));
  }

  // The record the listing gives for the reference profile, built here to
  // spare each exchange test the listing's pause.
  kz::KzDrvDeviceInformation Record(uint32_t maxBulk = 131072) const {
    // Needs file_ and service_ as StartService leaves them. The record is zeroed first, so a field
    // not set below, such as szDeviceName, reads as zero or empty, just as the listing test
    // expects of a real record.
    kz::KzDrvDeviceInformation r;
    memset(&r, 0, sizeof(r));
    snprintf(r.szVendorName, sizeof(r.szVendorName), "%s", file_.vendorName.c_str());
    snprintf(r.szModelName, sizeof(r.szModelName), "%s", file_.productName.c_str());
    snprintf(r.szSerialNumber, sizeof(r.szSerialNumber), "%s", file_.serialNo.c_str());
    r.Address.usb.wVendorId = file_.vid;
    r.Address.usb.wProductId = file_.pid;
    r.dwInterfaceKind = kz::KZ_IF_VIRTUAL_USB;
    snprintf(r.szServiceAddress, sizeof(r.szServiceAddress), "127.0.0.1");
    r.wServicePort = service_->Port();
    // The same endpoint numbers that the listing test requires for the reference profile. The two
    // places have to change together.
    r.bBulkInEndpoint = 1;
    r.bBulkOutEndpoint = 2;
    r.bInterruptInEndpoint = 3;
    r.dwMaxBulkTransfer = maxBulk;
    return r;
  }

  kz::IoObject *Open(uint32_t maxBulk = 131072) {
    kz::KzDrvDeviceInformation r = Record(maxBulk);
    // Create runs before reset destroys the previous transport, so two would exist for a moment. A
    // device that is still held greets a second client with BUSY, which is why tests call Close
    // before opening again. The record is a local and its address is valid only during this call.
    io_.reset(kz::CQNIO_DIRECTLINK::Create(&r));
    return io_.get();
  }
  // Closes the transport (its disconnect pauses 1 s) and waits until the
  // service has seen the connection end.
  void Close() {
    io_.reset();
    ASSERT_TRUE(service_->WaitIdle(5000));
  }

  std::string home_;
  // Members are destroyed in reverse order, so scanner_ declared before service_, and service_
  // before io_, gives the same order as TearDown even without its explicit resets.
  std::unique_ptr<sim::UsbScanner> scanner_;
  std::unique_ptr<sim::QnlService> service_;
  std::unique_ptr<kz::IoObject> io_;
  sim::QnlDeviceFile file_;
};

// ---- listing -------------------------------------------------------------------------------

TEST_F(DirectLink, ListsOneVirtualRecordWithEndpointsAndBulkInLimit) {
  // Each row starts its own scanner and service, checks the listed record field by field, and then
  // checks the requests the service logged for it. DeviceType 1 is the row that lowers the bulk-in
  // limit to 65536; without the entry, or with 2, it stays at 131072.
  struct Row {
    const char *what;
    int deviceType;
    bool printerFirst;
    uint32_t maxBulk;
  } rows[] = {
      {"no DeviceType", -1, false, 131072},
      {"DeviceType 1", 1, false, 65536},
      {"DeviceType 2", 2, false, 131072},
      {"printer interface first", -1, true, 131072},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    sim::Profile p = sim::Profile::Reference();
    // The expected endpoints stay 1, 2 and 3 with this set, so the listing has to find the
    // scanner's interface and not simply take the first one.
    p.printerInterfaceFirst = row.printerFirst;
    StartService(p, sim::QnlServiceOptions(), row.deviceType);

    kz::KzDrvDeviceInformation *list = nullptr;
    // A wrong starting count shows that the listing really writes the value.
    uint32_t count = 7;
    EXPECT_TRUE(kz::CQNIO_DIRECTLINK::GetDeviceList(&list, &count));
    ASSERT_EQ(count, 1u);
    ASSERT_NE(list, nullptr);
    const kz::KzDrvDeviceInformation &r = list[0];
    EXPECT_EQ(r.dwInterfaceKind, 0xF01u);
    EXPECT_STREQ(r.szVendorName, p.manufacturer.c_str());
    EXPECT_STREQ(r.szModelName, p.product.c_str());
    EXPECT_STREQ(r.szSerialNumber, p.serial.c_str());
    EXPECT_EQ(r.Address.usb.wVendorId, p.vendorId);
    EXPECT_EQ(r.Address.usb.wProductId, p.productId);
    EXPECT_STREQ(r.szServiceAddress, "127.0.0.1");
    EXPECT_EQ(r.wServicePort, service_->Port());
    EXPECT_EQ(r.bBulkInEndpoint, 1);
    EXPECT_EQ(r.bBulkOutEndpoint, 2);
    EXPECT_EQ(r.bInterruptInEndpoint, 3);
    EXPECT_EQ(r.dwMaxBulkTransfer, row.maxBulk);
    EXPECT_EQ(r.szDeviceName[0], 0);
    // The listing hands over an array that the caller frees with delete[].
    delete[] list;

    // The listing's three descriptor requests, numbered from 1.
    std::vector<sim::QnlTransfer> t = service_->Transfers();
    ASSERT_EQ(t.size(), 3u);
    const uint16_t total = uint16_t(scanner_->Descriptors().configuration.size());
    // The device descriptor takes 18 bytes. The 9-byte configuration header comes next because it
    // carries the total length, which the third request then uses to fetch the whole
    // configuration.
    const uint32_t lengths[3] = {18, 9, total};
    const uint8_t types[3] = {1, 2, 2};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(t[i].seqnum, uint32_t(i + 1));
      EXPECT_EQ(t[i].kind, sim::kQnlKindStandardControl);
      EXPECT_EQ(t[i].direction, 1u);
      EXPECT_EQ(t[i].endpoint, 0u);
      EXPECT_EQ(t[i].length, lengths[i]);
      EXPECT_EQ(t[i].actual, lengths[i]);
      // The standard USB GET_DESCRIPTOR setup packet: 0x80 is device to host, 0x06 the request,
      // then the descriptor index and type, and the length low byte first. A length of 18 gives
      // 0x12, 0x00 in the last two bytes.
      const uint8_t setup[8] = {0x80, 0x06, 0x00, types[i], 0, 0, uint8_t(lengths[i]), uint8_t(lengths[i] >> 8)};
      EXPECT_EQ(memcmp(t[i].setup, setup, 8), 0);
    }
    // The link has to be seen as ended before the service stops, and the service has to be stopped
    // before the next row replaces the scanner.
    ASSERT_TRUE(service_->WaitIdle(5000));
    service_->Stop();
  }
}

TEST_F(DirectLink, DeviceFileWithLineBreaksInsideAValueParses) {
  StartService(sim::Profile::Reference());
  // The serial "SIM0001" broken over two lines: the breaks are removed
  // before parsing.
  std::string text = sim::QnlDeviceFileText(file_);
  size_t at = text.find("SIM0001");
  ASSERT_NE(at, std::string::npos);
  // Gives SIM, a carriage return, a line feed and 0001. JSON allows no raw line break inside a
  // string, so a parser given this text unchanged would refuse it.
  text.insert(at + 3, "\r\n");
  WriteText(sim::QnlDeviceFilePath(home_), text);
  kz::KzDrvDeviceInformation *list = nullptr;
  uint32_t count = 0;
  kz::CQNIO_DIRECTLINK::GetDeviceList(&list, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(list[0].szSerialNumber, "SIM0001");
  delete[] list;
}

TEST_F(DirectLink, BadDeviceFileListsNothingAndNeverConnects) {
  StartService(sim::Profile::Reference());
  const std::string good = sim::QnlDeviceFileText(file_);
  // Works on a copy of the good text and changes the first match only. A missing match is reported
  // as a failure, since the row would otherwise test the unchanged good file.
  auto replaced = [&](const std::string &from, const std::string &to) {
    std::string s = good;
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  sim::QnlDeviceFile f = file_;
  // Apart from the missing file, the empty file and the syntax error, each row is the good text
  // with one thing wrong, so that one thing has to cause the refusal. The limits are crossed by
  // number: hexadecimal 12345 is 74565 and port 70000 is also above 65535, while 70000 extra
  // letters exceed 65536 bytes.
  struct Row {
    const char *what;
    std::string text;  // "-" : no file at all
  } rows[] = {
      {"missing file", "-"},
      {"empty file", ""},
      {"syntax error", "{\"VendorName\" : \"V\", }"},
      {"text after the object", good + "x"},
      {"missing SerialNo", replaced("\"SerialNo\"", "\"Serial\"")},
      {"missing ScSiPort", replaced("\"ScSiPort\"", "\"Port\"")},
      {"VID not hexadecimal", replaced("\"1234\"", "\"12G4\"")},
      {"VID beyond 16 bits", replaced("\"1234\"", "\"12345\"")},
      {"port 0", replaced("\"" + std::to_string(f.port) + "\"", "\"0\"")},
      {"port beyond 16 bits", replaced("\"" + std::to_string(f.port) + "\"", "\"70000\"")},
      {"address not loopback", replaced("127.0.0.1", "192.0.2.1")},
      {"address not dotted IPv4", replaced("127.0.0.1", "localhost")},
      {"file beyond 64 KiB", replaced("\"V", "\"V" + std::string(70000, 'v'))},
  };
  const std::string path = sim::QnlDeviceFilePath(home_);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // Removing the previous row's file first is what makes the missing-file row really have none.
    unlink(path.c_str());
    if (row.text != "-") WriteText(path, row.text);
    // Neither output starts out empty, so the checks below pass only if the listing clears both of
    // them when it fails too. The pointer value 1 is only compared and never followed.
    kz::KzDrvDeviceInformation *list = reinterpret_cast<kz::KzDrvDeviceInformation *>(1);
    uint32_t count = 5;
    kz::CQNIO_DIRECTLINK::GetDeviceList(&list, &count);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0u);
  }
  // No HOME at all.
  WriteText(path, good);
  // The good file has just been put back, so the unset variable is the only reason left for an
  // empty listing.
  unsetenv("HOME");
  kz::KzDrvDeviceInformation *list = nullptr;
  uint32_t count = 5;
  kz::CQNIO_DIRECTLINK::GetDeviceList(&list, &count);
  EXPECT_EQ(count, 0u);
  // The service ran throughout and would have counted a connection, so zero means that each bad
  // file was turned down before any socket work.
  EXPECT_EQ(service_->Connections(), 0u);
}

TEST_F(DirectLink, DeviceFileThatIsNoRegularFileIsRefusedAtOnce) {
  // The rows below create special files and may bind-mount a device over the path, so the test
  // runs only where the environment says that /tmp is private.
  const char *priv = getenv("KZ_IN_PRIVATE_TMP");
  if (!priv || strcmp(priv, "1") != 0) GTEST_SKIP() << "needs the private /tmp of ctest";
  StartService(sim::Profile::Reference());
  const std::string path = sim::QnlDeviceFilePath(home_);
  const std::string good = home_ + "/good.json";
  WriteText(good, sim::QnlDeviceFileText(file_));
  struct Row {
    const char *what;
    // The lambdas capture path and good by reference and run later in the loop. On false, errno
    // still holds the reason, which the skip message prints.
    std::function<bool()> make;  // puts the odd thing at path; false: cannot be made here
  } rows[] = {
      {"FIFO without a writer", [&] { return mkfifo(path.c_str(), 0600) == 0; }},
      {"directory", [&] { return mkdir(path.c_str(), 0700) == 0; }},
      {"symbolic link to a good file", [&] { return symlink(good.c_str(), path.c_str()) == 0; }},
      {"symbolic link loop", [&] { return symlink(path.c_str(), path.c_str()) == 0; }},
      {"character device node (zero)",
       [&] {
         // On Linux, character device 1, 5 is the zero device. Reading it never reaches an end, so
         // a reader that waits for end of file would not return.
         if (mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0) return true;
         // Without the right to make nodes: the node bound over a file.
         WriteText(path, "");
         return mount("/dev/zero", path.c_str(), nullptr, MS_BIND, nullptr) == 0;
       }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // Undoes whatever the previous row left. The unmount has to come first, because a mount point
    // cannot be removed; with nothing mounted it just fails. rmdir deals with the directory row
    // and unlink with the rest, and for a symbolic link unlink removes the link and leaves
    // good.json in place.
    umount2(path.c_str(), MNT_DETACH);
    if (rmdir(path.c_str()) != 0) unlink(path.c_str());
    if (!row.make()) {
      fprintf(stderr, "row left out, its file cannot be made here (%s): %s\n", strerror(errno), row.what);
      continue;
    }
    // The listing must come back at once; a hang would end the process.
    std::atomic<bool> done{false};
    kz::KzDrvDeviceInformation *list = reinterpret_cast<kz::KzDrvDeviceInformation *>(1);
    uint32_t count = 5;
    // The call runs on its own thread because a plain open of a FIFO for reading blocks until a
    // writer appears, and the test thread has to stay free to watch the clock.
    std::thread lister([&] {
      kz::CQNIO_DIRECTLINK::GetDeviceList(&list, &count);
      // Set only after the listing has returned. list and count are plain variables, so the test
      // reads them after the join.
      done = true;
    });
    auto t0 = std::chrono::steady_clock::now();
    while (!done && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!done) {
      fprintf(stderr, "listing hangs on: %s\n", row.what);
      // A thread blocked in a system call cannot be ended from here, and leaving the scope with it
      // still joinable would call std::terminate anyway. Aborting after the message at least names
      // the row.
      abort();
    }
    lister.join();
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0u);
  }
  EXPECT_EQ(service_->Connections(), 0u);
  // The same folder with the regular file lists the device.
  umount2(path.c_str(), MNT_DETACH);
  if (rmdir(path.c_str()) != 0) unlink(path.c_str());
  // The control case: the same folder, service and text work once the path is a regular file, so
  // the refusals above came from the kind of file.
  WriteText(path, sim::QnlDeviceFileText(file_));
  kz::KzDrvDeviceInformation *list = nullptr;
  uint32_t count = 0;
  kz::CQNIO_DIRECTLINK::GetDeviceList(&list, &count);
  EXPECT_EQ(count, 1u);
  delete[] list;
}

// A USB function with a configuration descriptor of the test's choosing.
class DescriptorDevice : public sim::UsbFunction {
 public:
  explicit DescriptorDevice(std::vector<uint8_t> configuration) {
    // A USB 2.0 device descriptor with vendor 0x1234 and product 0x00AB, both low byte first. Near
    // its end, 1, 2, 3 are the string indexes for manufacturer, product and serial, which match
    // the strings set below.
    d_.device = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0xAB, 0x00, 0, 1, 1, 2, 3, 1};
    d_.configuration = std::move(configuration);
    d_.strings = {{1, "V"}, {2, "P"}, {3, "SN9"}};
  }
  const sim::UsbDescriptors &Descriptors() const override { return d_; }
  // The listing needs nothing but descriptors, and these come from Descriptors(), so control and
  // bulk requests can stall and the interrupt endpoint never has a report.
  int ControlOut(uint8_t, uint8_t, uint16_t, uint16_t, const uint8_t *, size_t) override { return sim::kUsbStall; }
  int ControlIn(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t *, size_t) override { return sim::kUsbStall; }
  int BulkOut(uint8_t, const uint8_t *, size_t) override { return sim::kUsbStall; }
  int BulkIn(uint8_t, uint8_t *, size_t) override { return sim::kUsbStall; }
  int InterruptIn(uint8_t, uint8_t *, size_t) override { return sim::kUsbPending; }
  bool Unplugged() const override { return false; }

 private:
  sim::UsbDescriptors d_;
};

TEST_F(DirectLink, ConfigurationWalkStaysWithinTheBytesReceived) {
  // Puts a 9-byte configuration header in front of the body and writes the total length into bytes
  // 2 and 3, low byte first. totalAdjust makes that length lie: an empty body with -5 claims 4
  // bytes, less than the header itself.
  auto config = [](std::vector<uint8_t> body, int totalAdjust) {
    std::vector<uint8_t> c = {9, 2, 0, 0, 1, 1, 0, 0x80, 50};
    c.insert(c.end(), body.begin(), body.end());
    uint16_t total = uint16_t(int(c.size()) + totalAdjust);
    c[2] = uint8_t(total);
    c[3] = uint8_t(total >> 8);
    return c;
  };
  const std::vector<uint8_t> iface30 = {9, 4, 0, 0, 30, 0xFF, 0, 0, 0};  // claims 30 endpoints
  // Bulk endpoints 5 and 6. Bit 7 of the address marks the IN direction, so 0x85 has to be
  // reported as 5 and 0x06 as 6.
  const std::vector<uint8_t> epIn = {7, 5, 0x85, 2, 0, 2, 0}, epOut = {7, 5, 0x06, 2, 0, 2, 0};
  // The body is 9 + 7 + 7 + 3 = 26 bytes, 35 with the header. The interface claims 30 endpoints,
  // so a walk that trusts that count instead of the bytes received would run past the end. With an
  // adjustment of 40 the header claims 75 bytes, the device has 35, and the listing must fail.
  std::vector<uint8_t> truncated = iface30;
  truncated.insert(truncated.end(), epIn.begin(), epIn.end());
  truncated.insert(truncated.end(), epOut.begin(), epOut.end());
  truncated.insert(truncated.end(), {7, 5, 0x87});  // an endpoint cut short by the end
  std::vector<uint8_t> zeroLength = iface30;
  zeroLength.insert(zeroLength.end(), epIn.begin(), epIn.end());
  zeroLength.insert(zeroLength.end(), {0, 5, 0, 0, 0, 0, 0});  // bLength 0 ends the walk
  // A valid OUT endpoint behind the zero-length descriptor. The row expects bulkOut 0, which shows
  // that the walk stopped and did not step over the bad entry; without a stop, a length of 0 would
  // never move it forward.
  zeroLength.insert(zeroLength.end(), epOut.begin(), epOut.end());

  struct Row {
    const char *what;
    std::vector<uint8_t> configuration;
    uint32_t count;
    uint8_t bulkIn, bulkOut;
  } rows[] = {
      {"more endpoints claimed than present", config(truncated, 0), 1, 5, 6},
      {"zero-length descriptor", config(zeroLength, 0), 1, 5, 0},
      {"total length below 9", config({}, -5), 0, 0, 0},
      {"total length beyond the descriptor", config(truncated, 40), 0, 0, 0},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // Declared before the service, so it outlives the service that was built on it.
    DescriptorDevice dev(row.configuration);
    sim::QnlService service(dev);
    ASSERT_TRUE(service.Start());
    sim::QnlDeviceFile f = sim::DeviceFileFor(dev, service.Port());
    ASSERT_TRUE(sim::WriteQnlDeviceFile(home_, f));
    kz::KzDrvDeviceInformation *list = nullptr;
    uint32_t count = 0;
    kz::CQNIO_DIRECTLINK::GetDeviceList(&list, &count);
    ASSERT_EQ(count, row.count);
    if (count) {
      EXPECT_EQ(list[0].bBulkInEndpoint, row.bulkIn);
      EXPECT_EQ(list[0].bBulkOutEndpoint, row.bulkOut);
      EXPECT_EQ(list[0].bInterruptInEndpoint, 0);
    }
    delete[] list;
    EXPECT_TRUE(service.WaitIdle(5000));
  }
}

TEST_F(DirectLink, ShortDescriptorReplyFailsTheListing) {
  StartService(sim::Profile::Reference());
  // Kind, direction and length pick the reply to spoil. A length of 9 matches the listing's second
  // request, the configuration header, so the 18-byte device descriptor still arrives intact.
  service_->InjectReplyFault(sim::QnlReplyFault::ShortLength, sim::kQnlKindStandardControl, 1, 9);
  kz::KzDrvDeviceInformation *list = nullptr;
  uint32_t count = 3;
  kz::CQNIO_DIRECTLINK::GetDeviceList(&list, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
}

TEST(DirectLinkHeader, WireOrderConversion) {
  // Fields 0 to 20 always turn; 24 to 40 only for commands 1 and 3.
  for (uint32_t command : {1u, 3u, 5u}) {
    SCOPED_TRACE(command);
    kz::usbip_header h;
    memset(&h, 0, sizeof(h));
    // The header is filled in as it arrives from the network, in big-endian order. The call with
    // false turns it to host order, and the later call with true turns it back.
    h.command = htonl(command);
    h.seqnum = htonl(0x01020304);
    h.kind = htons(9);
    h.transfer_length = htonl(300000);
    memcpy(h.setup, "\x40\x04\x00\x00\x00\x00\x0C\x00", 8);
    kz::usbip_header_correct_endian(&h, false);
    EXPECT_EQ(h.command, command);
    EXPECT_EQ(h.seqnum, 0x01020304u);
    EXPECT_EQ(h.kind, 9);
    // Command 5 leaves this field as it came, so it still holds the network-order value here;
    // commands 1 and 3 give the plain 300000.
    EXPECT_EQ(h.transfer_length, command == 5 ? htonl(300000) : 300000u);
    EXPECT_EQ(h.setup[0], 0x40);
    EXPECT_EQ(h.setup[6], 0x0C);
    kz::usbip_header_correct_endian(&h, true);
    const uint8_t *w = reinterpret_cast<const uint8_t *>(&h);
    // Checks the raw bytes, where the last byte of each big-endian field is its lowest. The length
    // at 28 to 31 reads 300000 for command 5 as well, because neither call touched it.
    EXPECT_EQ(w[3], command);
    EXPECT_EQ(w[7], 0x04);
    EXPECT_EQ(w[21], 9);
    EXPECT_EQ(w[28] << 24 | w[29] << 16 | w[30] << 8 | w[31], 300000);
  }
}

// ---- greeting ----------------------------------------------------------------------------------

TEST(DirectLinkGreeting, VerdictTable) {
  // The ids are compared as numbers, so ab equals 00AB, but the serial has to match to its end:
  // SIM00011 fails against SIM0001. BUSY and busy_connected both count as busy while BUSYX does
  // not, so a bare prefix test would be wrong.
  struct Row {
    const char *text;
    int verdict;
  } rows[] = {
      {"1234&00AB&SIM0001", kz::QN_GREETING_PASS},
      {"1234&ab&sim0001", kz::QN_GREETING_PASS},  // ids in any hex form, serial in any case
      {"BUSY", kz::QN_GREETING_BUSY},
      {"busy_connected", kz::QN_GREETING_BUSY},
      {"BUSYX", kz::QN_GREETING_MISMATCH},
      {"HAVEREALDEVICEPLUGIN", kz::QN_GREETING_REALDEVICE},
      {"nodevice", kz::QN_GREETING_NODEVICE},
      {"1234&00AC&SIM0001", kz::QN_GREETING_MISMATCH},
      {"1234&00AB&SIM0002", kz::QN_GREETING_MISMATCH},
      {"1234&00AB&SIM00011", kz::QN_GREETING_MISMATCH},
      {"", kz::QN_GREETING_MISMATCH},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(kz::QNGreetingVerdict(row.text, 0x1234, 0x00AB, "SIM0001"), row.verdict) << row.text;
  }
}

TEST_F(DirectLink, EachGreetingPassesOrFailsTheConnection) {
  StartService(sim::Profile::Reference());
  struct Row {
    const char *greeting;  // null: the device's own
    bool split;
    bool pass;
  } rows[] = {
      {nullptr, false, true},
      {"1234&00AB&sim0001", false, true},
      {"BUSY", false, false},
      {"busy_other", false, false},
      {"HAVEREALDEVICEPLUGIN", false, false},
      {"NODEVICE", false, false},
      {"1234&00AB&OTHER", false, false},
      {"1234&00AC&SIM0001", false, false},
      {nullptr, true, true},  // the greeting split over two writes
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.greeting ? row.greeting : (row.split ? "split" : "device"));
    sim::QnlServiceOptions o;
    // TCP keeps no message boundaries, so the client has to go on reading until the greeting is
    // complete and must not judge the first part alone.
    o.greetingInTwoWrites = row.split;
    if (row.greeting) o.greeting = row.greeting;
    sim::UsbScanner scanner(sim::Profile::Reference());
    sim::QnlService service(scanner, o);
    ASSERT_TRUE(service.Start());
    kz::CQNClient_DIRECTLINK client;
    EXPECT_EQ(client.Connect("127.0.0.1", service.Port(), 0x1234, 0x00AB, "SIM0001", 3), row.pass);
    // A refused greeting must also leave the client closed, with no half-open link behind it.
    EXPECT_EQ(client.IsOpen(), row.pass);
  }
}

TEST_F(DirectLink, ConnectFailsWithinTheGreetingLimit) {
  // A second client while the device is held is greeted "BUSY".
  StartService(sim::Profile::Reference());
  kz::CQNClient_DIRECTLINK first, second;
  // first stays in scope and connected during the next attempt, which is what keeps the device
  // held.
  ASSERT_TRUE(first.Connect("127.0.0.1", service_->Port(), 0x1234, 0x00AB, "SIM0001", 3));
  EXPECT_FALSE(second.Connect("127.0.0.1", service_->Port(), 0x1234, 0x00AB, "SIM0001", 3));

  // A peer that accepts but never greets: the 3 s limit ends the wait.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
  // Listening is enough: the kernel completes the TCP handshake without accept being called. The
  // connection itself succeeds, and the client is left waiting for a greeting.
  ASSERT_EQ(listen(fd, 4), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
  kz::CQNClient_DIRECTLINK silent;
  EXPECT_FALSE(silent.Connect("127.0.0.1", ntohs(a.sin_port), 0x1234, 0x00AB, "SIM0001", 3));
  close(fd);
  // A port that is bound but not listening refuses the connection.
  int bound = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(bound, 0);
  // The structure still holds the earlier port. Zero asks the kernel for a new free one, which
  // getsockname then reads back; len is reset because that call also writes to it.
  a.sin_port = 0;
  len = sizeof(a);
  ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
  ASSERT_EQ(getsockname(bound, reinterpret_cast<sockaddr *>(&a), &len), 0);
  kz::CQNClient_DIRECTLINK refused;
  EXPECT_FALSE(refused.Connect("127.0.0.1", ntohs(a.sin_port), 0x1234, 0x00AB, "SIM0001", 3));
  close(bound);
  EXPECT_FALSE(refused.Connect("10.0.0.1", service_->Port(), 0x1234, 0x00AB, "SIM0001", 3));
}

// ---- exchanges -----------------------------------------------------------------------------------

TEST_F(DirectLink, BulkInIsRequestedInPiecesOfTheLimit) {
  // Full pieces of the limit followed by the remainder: 300000 is 2 * 131072 + 37856, or 4 * 65536
  // + 37856.
  struct Row {
    uint32_t maxBulk;
    std::vector<uint32_t> pieces;
  } rows[] = {
      {131072, {131072, 131072, 37856}},
      {65536, {65536, 65536, 65536, 65536, 37856}},
  };
  sim::Profile p = sim::Profile::Reference();
  p.records[kz::KZ_DT_ULTRASONIC] = Pattern(300000, 1);
  StartService(p);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.maxBulk);
    // One service serves both rows, so the log is cleared to leave only this row's exchange in it.
    service_->ClearTransfers();
    kz::IoObject *io = Open(row.maxBulk);
    ASSERT_NE(io, nullptr);
    // The filler makes bytes that the read never wrote show up in the comparison.
    std::vector<uint8_t> buf(300000, 0xEE);
    ASSERT_TRUE(io->Read(buf.data(), uint32_t(buf.size()), kz::KZ_DT_ULTRASONIC)) << io->lLastStatus;
    std::vector<uint8_t> want = Pattern(300000, 1);
    want[0] = uint8_t(kCtrlId >> 8);
    want[1] = uint8_t(kCtrlId);
    EXPECT_TRUE(buf == want);

    std::vector<uint32_t> expect = row.pieces;
    expect.push_back(3);  // the status
    std::vector<sim::QnlTransfer> t = service_->Transfers();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(BulkInLengths(t, t.back().connection), expect);
    // One exchange: the command (vendor kind, 12 bytes, the exchange's
    // setup), the pieces on the bulk-in endpoint, the status; numbered from 1.
    ASSERT_EQ(t.size(), expect.size() + 1);
    // The first row gives five transfers: the command, three pieces and the status. Numbering
    // restarts at 1 because each row opens a new connection.
    EXPECT_EQ(t[0].kind, sim::kQnlKindVendorControl);
    EXPECT_EQ(t[0].length, 12u);
    EXPECT_EQ(t[0].endpoint, 0u);
    // Every transfer of the exchange carries the command's setup bytes, the bulk ones included.
    // 0x0C is the 12-byte command length.
    const uint8_t setup[8] = {0x40, 0x04, 0, 0, 0, 0, 0x0C, 0};
    for (size_t i = 0; i < t.size(); ++i) {
      EXPECT_EQ(t[i].seqnum, uint32_t(i + 1));
      EXPECT_EQ(t[i].devid, 1u);
      EXPECT_EQ(t[i].flags, 2u);
      EXPECT_EQ(memcmp(t[i].setup, setup, 8), 0);
      if (i) {
        EXPECT_EQ(t[i].endpoint, 1u);
      }
    }
    Close();
  }
}

TEST_F(DirectLink, LargeBulkOutReachesASlowReader) {
  // Larger than the most the kernel buffers on both ends, so the sender's
  // buffer fills and the transfer has to wait for room.
  size_t n = 8u << 20;
  {
    std::ifstream w("/proc/sys/net/ipv4/tcp_wmem");
    size_t lo = 0, def = 0, max = 0;
    // The third number in the file is the largest send buffer in bytes. Twice that plus 1 MiB is
    // used, but at least 8 MiB and at most 48 MiB: a limit of 4 MiB gives 9 MiB, and one of 32 MiB
    // would give 65 and is cut to 48. If the file cannot be read, n stays at 8 MiB.
    if (w >> lo >> def >> max) n = std::max(n, std::min<size_t>(2 * max + (1u << 20), 48u << 20));
  }
  sim::QnlServiceOptions o;
  o.slowReaderPauseMs = 1;
  o.slowReaderChunk = 32768;
  StartService(sim::Profile::Reference(), o);
  kz::IoObject *io = Open();
  ASSERT_NE(io, nullptr);
  std::vector<uint8_t> data = Pattern(n, 3);
  ASSERT_TRUE(io->Send(data.data(), uint32_t(n), kz::KZ_DT_IMAGE)) << io->lLastStatus;
  auto sent = scanner_->SentRecords();
  ASSERT_EQ(sent.count(kz::KZ_DT_IMAGE), 1u);
  EXPECT_TRUE(sent[kz::KZ_DT_IMAGE] == data);
  // The data went as one bulk-out transfer on the bulk-out endpoint.
  int outs = 0;
  // The transport was opened with a limit of 131072, yet the whole buffer is expected as one
  // transfer: that limit cuts up bulk-in requests, not bulk-out.
  for (const sim::QnlTransfer &t : service_->Transfers()) {
    if (t.kind == sim::kQnlKindBulk && t.direction == 0) {
      ++outs;
      EXPECT_EQ(t.length, n);
      EXPECT_EQ(t.endpoint, 2u);
    }
  }
  EXPECT_EQ(outs, 1);
}

TEST_F(DirectLink, BadReplyHeaderFailsTheExchange) {
  // Kind, direction and length single out one reply of a 1000-byte read: the 12-byte command goes
  // out as vendor control, the data comes back as 1000 bytes of bulk-in, and the status as 3 bytes
  // of bulk-in.
  struct Row {
    const char *what;
    sim::QnlReplyFault fault;
    uint16_t kind;
    uint32_t direction, length;
  } rows[] = {
      {"command reply: wrong command", sim::QnlReplyFault::WrongCommand, sim::kQnlKindVendorControl, 0, 12},
      {"command reply: short length", sim::QnlReplyFault::ShortLength, sim::kQnlKindVendorControl, 0, 12},
      {"data reply: wrong seqnum", sim::QnlReplyFault::WrongSeqnum, sim::kQnlKindBulk, 1, 1000},
      {"data reply: longer than asked", sim::QnlReplyFault::LongLength, sim::kQnlKindBulk, 1, 1000},
      {"data reply: error status", sim::QnlReplyFault::ErrorStatus, sim::kQnlKindBulk, 1, 1000},
      {"status reply: short length", sim::QnlReplyFault::ShortLength, sim::kQnlKindBulk, 1, 3},
      {"status reply: error status", sim::QnlReplyFault::ErrorStatus, sim::kQnlKindBulk, 1, 3},
      {"status reply: connection closed", sim::QnlReplyFault::Close, sim::kQnlKindBulk, 1, 3},
  };
  sim::Profile p = sim::Profile::Reference();
  p.records[kz::KZ_DT_ULTRASONIC] = Pattern(1000, 2);
  StartService(p);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    kz::IoObject *io = Open();
    ASSERT_NE(io, nullptr);
    std::vector<uint8_t> buf(1000);
    // A good read first shows that the link works, so the failure that follows comes from the
    // injected fault.
    ASSERT_TRUE(io->Read(buf.data(), 1000, kz::KZ_DT_ULTRASONIC));
    service_->InjectReplyFault(row.fault, row.kind, row.direction, row.length);
    io->IoLockStart();
    EXPECT_FALSE(io->Read(buf.data(), 1000, kz::KZ_DT_ULTRASONIC));
    EXPECT_EQ(io->lLastStatus, kz::KZ_SYSTEM_ERROR);
    io->IoLockEnd();
    Close();
  }
}

TEST_F(DirectLink, NotConnectedFailsEveryExchange) {
  // The transport's row of the transport table.
  const kz::IoObjectEntry row = {kz::CQNIO_DIRECTLINK::GetDeviceList, kz::CQNIO_DIRECTLINK::Create};
  EXPECT_NE(row.Create, nullptr);
  kz::CQNIO_DIRECTLINK io;  // never initialised
  uint8_t buf[64] = {0};
  EXPECT_FALSE(io.Read(buf, sizeof(buf), kz::KZ_DT_ULTRASONIC));
  EXPECT_EQ(io.lLastStatus, kz::KZ_SYSTEM_ERROR);
  EXPECT_FALSE(io.ReserveUnit(0));
  EXPECT_EQ(io.lLastStatus, kz::KZ_SYSTEM_ERROR);
  EXPECT_FALSE(io.GetButtonStatus(buf));
  EXPECT_EQ(io.lLastStatus, kz::KZ_SYSTEM_ERROR);
  // The object is still unconnected, yet the result is a parameter error and not the system error
  // seen above, so the arguments are checked before the connection.
  EXPECT_FALSE(io.DoIo(nullptr, buf, 0, 0));  // no command block: refused, no crash
  EXPECT_EQ(io.lLastStatus, kz::KZ_PARAMETER_ERROR);
}

TEST_F(DirectLink, InquiryAndImageReadThroughTheCommandLayer) {
  sim::Profile p = sim::Profile::Reference();
  p.bytesPerLine = 1000;
  p.sheets = {sim::Sheet{}};
  // With blocks of 200000 bytes, the first read is filled completely and the second gets the
  // remaining 100000.
  p.sheets[0].frontLines = 300;  // 300000 bytes: the page ends inside the second block
  StartService(p);
  kz::IoObject *io = Open();
  ASSERT_NE(io, nullptr);
  ASSERT_TRUE(io->IoLockStart());

  std::vector<uint8_t> inq(1157, 0);
  uint8_t table[7] = {7, 0};
  ASSERT_TRUE(io->Inquiry(inq.data(), uint32_t(inq.size()), table, sizeof(table))) << io->lLastStatus;
  EXPECT_TRUE(std::equal(p.inquiry.begin(), p.inquiry.end(), inq.begin()));

  std::vector<uint8_t> block(200000, 0xEE), page;
  uint32_t outLen = 0;
  ASSERT_TRUE(io->ReadImage(nullptr, block.data(), nullptr, uint32_t(block.size()), kz::KZ_DT_IMAGE, &outLen));
  EXPECT_EQ(outLen, 200000u);
  page.insert(page.end(), block.begin(), block.begin() + outLen);
  // A false result is not an empty one here: the end of page is reported together with the last
  // valid bytes, and the caller has to take outLen bytes before it stops.
  EXPECT_FALSE(io->ReadImage(nullptr, block.data(), nullptr, uint32_t(block.size()), kz::KZ_DT_IMAGE, &outLen));
  EXPECT_EQ(io->lLastStatus, kz::KZ_END_OF_PAGE);
  EXPECT_EQ(outLen, 100000u);
  page.insert(page.end(), block.begin(), block.begin() + outLen);
  ASSERT_EQ(page.size(), 300000u);
  size_t bad = 0;
  for (size_t i = 0; i < page.size(); ++i)
    if (page[i] != sim::PageByte(0, 0, uint32_t(i / 1000), uint32_t(i % 1000))) ++bad;
  EXPECT_EQ(bad, 0u);
  io->IoLockEnd();

  // The device saw inquiry (5, then the whole record), two image reads and
  // the sense request after the end of page.
  std::vector<sim::Exchange> x = scanner_->Exchanges();
  ASSERT_EQ(x.size(), 5u);
  EXPECT_EQ(x[0].opcode, kz::KZ_OP_INQUIRY);
  EXPECT_EQ(x[0].length, 5u);
  EXPECT_EQ(x[1].opcode, kz::KZ_OP_INQUIRY);
  EXPECT_EQ(x[1].length, 1157u);
  EXPECT_EQ(x[2].opcode, kz::KZ_OP_READ);
  EXPECT_EQ(x[3].opcode, kz::KZ_OP_READ);
  EXPECT_EQ(x[4].opcode, kz::KZ_OP_REQUEST_SENSE);
}

TEST_F(DirectLink, ShortReplyEndsTheDataPhase) {
  // The device ends the page's last block with only its valid bytes: a
  // short reply, or a zero-length one when the valid bytes fill the pieces
  // exactly. The status follows and reports the end of page.
  struct Row {
    // Each read asks for 200000 bytes, which is 131072 + 68928. The page of 150000 fills the first
    // piece and leaves 18928 for the second; 131072 fills the first exactly, so the second comes
    // back empty; 100000 already falls short in the first. The trailing 3, 44, 3 are the read's
    // status, then the sense data and its own status.
    uint32_t bytesPerLine, lines;
    std::vector<uint32_t> pieces;  // requests on the bulk-in endpoint
  } rows[] = {
      {1000, 150, {131072, 68928, 3, 44, 3}},
      {1024, 128, {131072, 68928, 3, 44, 3}},
      {1000, 100, {131072, 3, 44, 3}},  // a short first piece: the second is never asked for
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.lines);
    sim::Profile p = sim::Profile::Reference();
    p.bytesPerLine = row.bytesPerLine;
    p.sheets = {sim::Sheet{}};
    p.sheets[0].frontLines = row.lines;
    p.endOfPage.data = sim::EndData::ShortPacket;
    StartService(p);
    kz::IoObject *io = Open();
    ASSERT_NE(io, nullptr);
    std::vector<uint8_t> block(200000, 0xEE);
    uint32_t outLen = 0;
    EXPECT_FALSE(io->ReadImage(nullptr, block.data(), nullptr, 200000, kz::KZ_DT_IMAGE, &outLen));
    EXPECT_EQ(io->lLastStatus, kz::KZ_END_OF_PAGE);
    const uint32_t valid = row.bytesPerLine * row.lines;
    ASSERT_EQ(outLen, valid);
    size_t bad = 0;
    for (uint32_t i = 0; i < valid; ++i)
      if (block[i] != sim::PageByte(0, 0, i / row.bytesPerLine, i % row.bytesPerLine)) ++bad;
    EXPECT_EQ(bad, 0u);
    std::vector<sim::QnlTransfer> t = service_->Transfers();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(BulkInLengths(t, t.back().connection), row.pieces);
    // Adds up what really arrived. Leaving out lengths up to 44 drops the status and sense
    // replies, so the sum has to equal the page's valid bytes.
    uint32_t delivered = 0;
    for (const sim::QnlTransfer &x : t)
      if (x.kind == sim::kQnlKindBulk && x.direction == 1 && x.length > 44) delivered += x.actual;
    EXPECT_EQ(delivered, valid);
    Close();
    service_->Stop();
  }
}

TEST_F(DirectLink, ButtonReadAndStalledDevice) {
  StartService(sim::Profile::Reference());
  kz::IoObject *io = Open();
  ASSERT_NE(io, nullptr);
  uint8_t out[8];
  // The filler shows that the call itself writes the zeros. With no report waiting, a button read
  // succeeds and gives an all-zero record.
  memset(out, 0xAA, sizeof(out));
  ASSERT_TRUE(io->GetButtonStatus(out));
  const uint8_t none[8] = {0};
  EXPECT_EQ(memcmp(out, none, 8), 0);
  const std::vector<uint8_t> report = {1, 2, 3, 4, 5, 6, 7, 8};
  scanner_->QueueInterruptReport(report);
  ASSERT_TRUE(io->GetButtonStatus(out));
  EXPECT_EQ(memcmp(out, report.data(), 8), 0);
  // The button record is a bare 20-byte bulk-in request, no command before it.
  std::vector<sim::QnlTransfer> t = service_->Transfers();
  ASSERT_EQ(t.size(), 2u);
  for (const sim::QnlTransfer &x : t) {
    EXPECT_TRUE(x.button);
    EXPECT_EQ(x.kind, sim::kQnlKindBulk);
    EXPECT_EQ(x.length, 20u);
    EXPECT_EQ(x.endpoint, 1u);
  }

  // A device that stops answering in the data phase ends in -2023 once the
  // I/O time-out has run out.
  sim::Fault hang;
  hang.kind = sim::FaultKind::Hang;
  hang.opcode = kz::KZ_OP_READ;
  hang.phase = sim::Phase::Data;
  scanner_->AddFault(hang);
  // One second keeps the test short, as the wait here ends through the time-out and not through an
  // abort.
  io->SetIOTimeout(1);
  uint8_t buf[64];
  EXPECT_FALSE(io->Read(buf, sizeof(buf), kz::KZ_DT_ULTRASONIC));
  EXPECT_EQ(io->lLastStatus, kz::KZ_SYSTEM_ERROR);
}

TEST_F(DirectLink, AbortWakesAHungTransferAndResumeConnectsAgain) {
  StartService(sim::Profile::Reference());
  kz::IoObject *io = Open();
  ASSERT_NE(io, nullptr);
  io->SetIOTimeout(120);  // far beyond the bound below: only the abort can end the wait
  // The data and the status are separate waits of one exchange, and an abort has to wake the
  // client from either.
  const sim::Phase phases[] = {sim::Phase::Data, sim::Phase::Status};
  for (sim::Phase phase : phases) {
    SCOPED_TRACE(int(phase));
    sim::Fault hang;
    hang.kind = sim::FaultKind::Hang;
    hang.opcode = kz::KZ_OP_READ;
    hang.phase = phase;
    scanner_->AddFault(hang);
    // Taken before the reader starts, so any growth in the count means that this read's command
    // has arrived.
    const size_t before = scanner_->Exchanges().size();
    bool ok = true;
    int32_t status = 0;
    uint8_t buf[64];
    std::thread reader([&] {
      ok = io->Read(buf, sizeof(buf), kz::KZ_DT_ULTRASONIC);
      // ok and status are plain variables. The test thread reads them only after join, which makes
      // the reader's writes visible.
      status = io->lLastStatus;
    });
    // The read's command reached the device, which now stays silent.
    auto t0 = std::chrono::steady_clock::now();
    while (scanner_->Exchanges().size() == before && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(scanner_->Exchanges().size(), before);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the client waits in its poll
    auto aborted = std::chrono::steady_clock::now();
    io->AbortTransfers();
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - aborted, std::chrono::seconds(5));
    EXPECT_FALSE(ok);
    EXPECT_EQ(status, kz::KZ_READ_ABORT);
    // Until resumed, exchanges fail at once without a transfer.
    const size_t transfers = service_->Transfers().size();
    EXPECT_FALSE(io->ReserveUnit(0));
    EXPECT_EQ(io->lLastStatus, kz::KZ_READ_ABORT);
    // An unchanged count shows that the refused command was never sent.
    EXPECT_EQ(service_->Transfers().size(), transfers);
    // The link that was cut off mid-transfer is closed; after the resume the
    // next command connects again and is answered.
    ASSERT_TRUE(service_->WaitIdle(5000));
    // Taken after the broken link has ended, so the check below counts just the one new connection
    // made after the resume.
    const uint32_t connections = service_->Connections();
    io->ResumeTransfers();
    EXPECT_TRUE(io->ReserveUnit(0)) << io->lLastStatus;
    EXPECT_EQ(service_->Connections(), connections + 1);
  }
}

TEST_F(DirectLink, AbortBeforeAnyTransferKeepsTheLink) {
  StartService(sim::Profile::Reference());
  kz::IoObject *io = Open();
  ASSERT_NE(io, nullptr);
  // No transfer is under way, so no reply is left half read on the link and it can stay open,
  // unlike in the test above.
  io->AbortTransfers();
  io->AbortTransfers();  // twice is the same as once
  uint8_t out[8];
  EXPECT_FALSE(io->ReserveUnit(0));
  EXPECT_EQ(io->lLastStatus, kz::KZ_READ_ABORT);
  EXPECT_FALSE(io->GetButtonStatus(out));
  io->ResumeTransfers();
  EXPECT_TRUE(io->ReserveUnit(0)) << io->lLastStatus;
  EXPECT_TRUE(io->GetButtonStatus(out));
  EXPECT_EQ(service_->Connections(), 1u);  // nothing was cut off: the same connection
  EXPECT_TRUE(service_->Transfers().size() >= 2u);
}

TEST_F(DirectLink, ButtonPollsNeverFallInsideAnExchange) {
  // Buttons are polled on the exchange's bulk-in pipe: a poll from another
  // thread must wait for the exchange to end.
  sim::Profile p = sim::Profile::Reference();
  p.records[0x60] = std::vector<uint8_t>(36, 1);
  StartService(p);
  kz::IoObject *io = Open();
  ASSERT_NE(io, nullptr);
  io->SetIOTimeout(5);
  // Atomic because both threads add to it. The poller only counts its failures, and the total is
  // checked after the join.
  std::atomic<int> failures{0};
  std::thread poller([&] {
    uint8_t out[8];
    for (int i = 0; i < 100; ++i)
      if (!io->GetButtonStatus(out)) ++failures;
  });
  std::vector<uint8_t> buf(36);
  // Each round runs two exchanges, one with a data phase and one without, so the 100 polls can
  // meet both kinds.
  for (int i = 0; i < 100; ++i) {
    if (!io->Read(buf.data(), 36, 0x60)) ++failures;
    if (!io->ReserveUnit(0)) ++failures;
  }
  poller.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(io->GetButtonStatus(nullptr));
}

// ---- the service program ----------------------------------------------------------------------------

TEST_F(DirectLink, ServiceProgramServesTheDriver) {
  const char *bin = getenv("KZ_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  std::string prog = std::string(bin) + "/tools/qnl-service/qnl-service";
  std::string portFile = home_ + "/port";
  // --home names the same folder as HOME, so the driver's listing finds the device file that
  // belongs to this program. The serial and device type differ from the defaults so that the
  // checks below can tell they were passed on.
  kzt::ServiceProgram service(prog, {"--home", home_, "--port-file", portFile, "--serial", "QS42", "--device-type", "1"});
  ASSERT_TRUE(service.Started());
  // The program starts in a process of its own, so the test has to wait for a sign that it is
  // ready. The listing that follows relies on the device file being in place by the time the port
  // file appears.
  ASSERT_TRUE(kzt::ServiceProgram::WaitForFile(portFile)) << "qnl-service did not start";

  kz::KzDrvDeviceInformation *list = nullptr;
  uint32_t count = 0;
  kz::CQNIO_DIRECTLINK::GetDeviceList(&list, &count);
  ASSERT_EQ(count, 1u);
  // Takes over the array at once, so it is freed even if a later assertion leaves the test early.
  // io is declared after it and after the service, so the transport is destroyed before either.
  std::unique_ptr<kz::KzDrvDeviceInformation[]> hold(list);
  EXPECT_STREQ(list[0].szSerialNumber, "QS42");
  EXPECT_EQ(list[0].dwMaxBulkTransfer, 65536u);
  std::unique_ptr<kz::IoObject> io(kz::CQNIO_DIRECTLINK::Create(&list[0]));
  ASSERT_NE(io, nullptr);
  std::vector<uint8_t> inq(1157, 0);
  uint8_t table[7] = {7, 0};
  EXPECT_TRUE(io->Inquiry(inq.data(), uint32_t(inq.size()), table, sizeof(table)));
  // Copied into a named vector because begin and end have to come from the same object; two calls
  // to Reference() inside the comparison could yield iterators into two different vectors.
  const std::vector<uint8_t> want = sim::Profile::Reference().inquiry;
  EXPECT_TRUE(std::equal(want.begin(), want.end(), inq.begin()));
}

}  // namespace
