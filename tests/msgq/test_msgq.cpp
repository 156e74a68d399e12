// The message-queue transport (CQNIO and its client CQNClient) against the
// virtual-scanner service stand-in on its message-queue side, serving the
// simulated scanner. The queue, area and lock-file names are fixed, so the
// binary runs in an IPC namespace of its own with a private /dev/shm (and
// the private /tmp every test gets): nothing it makes outlives it or meets
// another test's objects.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QnlService.h"
#include "QnmService.h"
#include "ScannerModel.h"
#include "ServiceProgram.h"
#include "device/IoObject.h"
#include "device/QNIOLinux.h"

namespace {

// Stored high byte first where a prefixed reply is expected: 0x4B in byte 0 and 0x5A in byte 1.
constexpr uint16_t kCtrlId = 0x4B5A;
// main fills this before the tests run. While it is non-empty SetUp skips the test, so the
// fixed-name queues, areas and lock files are not touched outside a private namespace.
std::string gNamespaceError;  // empty: the private IPC namespace is set up

// Deterministic test data: the same length and seed give the same bytes, so a test can build the
// expected value again instead of keeping a copy. The i >> 9 term shifts the sequence by one every
// 512 bytes. With seed 1, byte 0 is 7, byte 1 is 138 and byte 512 is 8.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 131u + seed * 7u + (i >> 9)) & 0xFF);
  return v;
}

// The reply of a prefixed read: the controller id in bytes 0..1.
std::vector<uint8_t> WithCtrlId(std::vector<uint8_t> v) {
  // The vector needs at least two bytes. It was passed by value, so the caller's data keeps its
  // own first two bytes.
  v[0] = uint8_t(kCtrlId >> 8);
  v[1] = uint8_t(kCtrlId);
  return v;
}

// Without IPC_CREAT msgget only looks the key up, so the probe cannot make the queue it asks
// about.
bool QueueExists(key_t key) { return msgget(key, 0) >= 0; }
bool AreaExists(const char *name) {
  // No O_CREAT, for the same reason as in the queue probe: a missing area has to stay missing.
  int fd = shm_open(name, O_RDONLY, 0);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// Picks the lengths of the requests of one type, in the order they stand in the record, so a test
// can compare the split of a transfer with a plain list.
std::vector<uint32_t> Lengths(const std::vector<sim::QnmRequest> &r, long type) {
  std::vector<uint32_t> out;
  for (const sim::QnmRequest &x : r)
    if (x.type == type) out.push_back(x.length);
  return out;
}

// Fixture for the whole suite. SetUp only makes a fresh home directory; a test then calls
// StartService and after it Open, because the driver looks for the device file and the objects the
// service made. Tests that need no service, or a client of their own, leave out one or both calls.
class MsgQueue : public ::testing::Test {
 protected:
  // The id is set through a static function and not per transport, so once before the first test
  // is enough for the transports made later.
  static void SetUpTestSuite() { kz::IoObject::SetDriverCtrlID(kCtrlId); }

  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown still runs, so it has to cope
    // with empty pointers.
    if (!gNamespaceError.empty()) GTEST_SKIP() << gNamespaceError;
    char tmpl[] = "/tmp/qnmhomeXXXXXX";
    // mkdtemp replaces the X characters inside tmpl and returns a pointer to that same array, so
    // the name must be copied into home_ before SetUp returns.
    const char *dir = mkdtemp(tmpl);
    ASSERT_NE(dir, nullptr);
    home_ = dir;
    // The driver is not given the path of the device file when it lists or opens a device; it
    // finds it through HOME. This must therefore name the directory that StartService writes to.
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    // The transport closes first, while the service and its objects still exist.
    io_.reset();
    StopService();
  }

  // The device file (the queue keys derive from it), then the service.
  void StartService(const sim::Profile &profile, const sim::QnmServiceOptions &options = sim::QnmServiceOptions()) {
    // The scanner is made from the profile here, so a test sets records, sheets and profile faults
    // before this call. The ASSERT macros below return from the enclosing function, which is why
    // this one has to stay void.
    scanner_ = std::make_unique<sim::UsbScanner>(profile);
    file_ = sim::DeviceFileFor(*scanner_, 1);
    ASSERT_TRUE(sim::WriteQnlDeviceFile(home_, file_));
    service_ = std::make_unique<sim::QnmService>(*scanner_, options);
    ASSERT_TRUE(service_->Start(DeviceFile())) << strerror(errno);
  }
  void StopService() {
    // May run twice: tests with a table stop the service after each row and TearDown calls this
    // again. The service is built on *scanner_, so it is released before the scanner.
    if (service_) service_->Stop();
    service_.reset();
    scanner_.reset();
  }
  std::string DeviceFile() const { return sim::QnlDeviceFilePath(home_); }

  // ftok builds the key from the file's inode and device numbers and the project number, not from
  // its contents. The device file must exist at the time of the call; for a missing file the
  // result is -1.
  key_t Key(int project) const { return ftok(DeviceFile().c_str(), project); }

  // Builds by hand the record a listing would give, with the serial number and ids of the device
  // file just written. The memset leaves the fields not set here zero, so their strings are empty.
  kz::KzDrvDeviceInformation Record() const {
    kz::KzDrvDeviceInformation r;
    memset(&r, 0, sizeof(r));
    snprintf(r.szSerialNumber, sizeof(r.szSerialNumber), "%s", file_.serialNo.c_str());
    r.Address.usb.wVendorId = file_.vid;
    r.Address.usb.wProductId = file_.pid;
    r.dwInterfaceKind = kz::KZ_IF_VIRTUAL_USB;
    return r;
  }
  // io_ keeps ownership and the returned pointer is only borrowed. Create runs before reset
  // deletes an earlier transport, so two would be alive for a moment; tests that open again
  // therefore reset io_ themselves first.
  kz::CQNIO *Open() {
    kz::KzDrvDeviceInformation r = Record();
    io_.reset(static_cast<kz::CQNIO *>(kz::CQNIO::Create(&r)));
    return io_.get();
  }

 public:  // the tables' set-up functions reach them too
  std::string home_;
  sim::QnlDeviceFile file_;
  std::unique_ptr<sim::UsbScanner> scanner_;
  std::unique_ptr<sim::QnmService> service_;
  // Declared last and so destroyed first: the transport goes before the service, and the service
  // before the scanner.
  std::unique_ptr<kz::CQNIO> io_;
};

// ---- set-up and tear-down ------------------------------------------------------------------------

TEST_F(MsgQueue, SetUpMapsTheServiceObjectsAndTearDownLeavesThem) {
  StartService(sim::Profile::Reference());
  for (int round = 0; round < 2; ++round) {  // a second open finds everything again
    SCOPED_TRACE(round);
    kz::CQNIO *io = Open();
    ASSERT_NE(io, nullptr);
    kz::CQNClient *c = io->Client();
    ASSERT_NE(c, nullptr);
    // Equal ids mean that the driver's keys led to the queues the service had made, and that no
    // second pair was created.
    EXPECT_EQ(c->iSendQueue, service_->SendQueue());
    EXPECT_EQ(c->iReceiveQueue, service_->ReceiveQueue());
    EXPECT_EQ(c->dwObjState, 6u);
    for (int i = 0; i < kz::QN_PIPE_COUNT; ++i) {
      EXPECT_NE(c->pipes[i].area, nullptr) << i;
      EXPECT_TRUE(IsValidKzLockf(&c->pipes[i].lock)) << i;
      EXPECT_STREQ(c->pipes[i].lock.szPath, kz::kQnPipes[i].lockPath);
    }
    // The areas are the service's: what the driver writes, the service sees.
    EXPECT_TRUE(io->ReserveUnit(0)) << io->lLastStatus;
    // Closing the transport must leave queues and areas alone, since the service made them. The
    // second round would fail to open if the first had removed anything.
    io_.reset();
    EXPECT_TRUE(QueueExists(Key(kz::QN_SEND_QUEUE_PROJECT)));
    EXPECT_TRUE(QueueExists(Key(kz::QN_RECEIVE_QUEUE_PROJECT)));
    for (const kz::QnPipeInfo &p : kz::kQnPipes) EXPECT_TRUE(AreaExists(p.shmName)) << p.shmName;
  }
  // Two rounds with one ReserveUnit each give exactly two exchanges, so opening and closing send
  // no command to the scanner.
  std::vector<sim::Exchange> x = scanner_->Exchanges();
  ASSERT_EQ(x.size(), 2u);
  EXPECT_EQ(x[0].opcode, kz::KZ_OP_RESERVE_UNIT);
}

TEST_F(MsgQueue, QueuesTheDriverCreatedAreRemovedAtItsEnd) {
  // Without any service: the queues are made, the first area is missing,
  // and the failed set-up removes the queues again.
  sim::UsbScanner scanner(sim::Profile::Reference());
  // The device file is written without starting a service, because both the client and Key()
  // derive the queue keys from it.
  file_ = sim::DeviceFileFor(scanner, 1);
  ASSERT_TRUE(sim::WriteQnlDeviceFile(home_, file_));
  {
    // The block ends the client's life before the queues are looked for below.
    kz::CQNClient c;
    EXPECT_FALSE(c.Open(DeviceFile().c_str()));
    EXPECT_FALSE(c.IsOpen());
  }
  EXPECT_FALSE(QueueExists(Key(kz::QN_SEND_QUEUE_PROJECT)));
  EXPECT_FALSE(QueueExists(Key(kz::QN_RECEIVE_QUEUE_PROJECT)));

  // A service whose queues are gone: the driver makes its own (mode 0600)
  // and removes them when it is done.
  StartService(sim::Profile::Reference());
  // IPC_RMID removes a queue at once, even with the service still running. The areas and lock
  // files stay, so only the queues are missing when the client opens.
  ASSERT_EQ(msgctl(service_->SendQueue(), IPC_RMID, nullptr), 0);
  ASSERT_EQ(msgctl(service_->ReceiveQueue(), IPC_RMID, nullptr), 0);
  {
    kz::CQNClient c;
    ASSERT_TRUE(c.Open(DeviceFile().c_str()));
    struct msqid_ds ds;
    ASSERT_EQ(msgctl(c.iSendQueue, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
    ASSERT_EQ(msgctl(c.iReceiveQueue, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
  }
  // The client removes just what it created: its two queues are gone, while the service's areas
  // below are still there.
  EXPECT_FALSE(QueueExists(Key(kz::QN_SEND_QUEUE_PROJECT)));
  EXPECT_FALSE(QueueExists(Key(kz::QN_RECEIVE_QUEUE_PROJECT)));
  for (const kz::QnPipeInfo &p : kz::kQnPipes) EXPECT_TRUE(AreaExists(p.shmName)) << p.shmName;
}

TEST_F(MsgQueue, SetUpRefusesForeignOrUnsafeObjects) {
  // The rows that spoil an area or a lock file do so on this one pipe. One bad object among good
  // ones has to refuse the whole set-up.
  const int bulkIn = kz::QN_PIPE_BULK_IN;
  const char *area = kz::kQnPipes[bulkIn].shmName;
  const char *lock = kz::kQnPipes[bulkIn].lockPath;
  // Changes the owner through a descriptor, as the area is known by its shm name. On failure the
  // row loop reads errno to tell a missing privilege from a real error.
  auto chownArea = [&] {
    int fd = shm_open(area, O_RDWR, 0);
    bool ok = fd >= 0 && fchown(fd, 4242, 4242) == 0;
    if (fd >= 0) close(fd);
    return ok;
  };
  // There are two ways to make a bad object: options change what the service creates, and spoil
  // alters the finished object between the service's start and the driver's open. Rows that need
  // only options use a spoil that just returns true.
  struct Row {
    const char *what;
    sim::QnmServiceOptions options;
    std::function<bool()> spoil;  // false: the row cannot be set up here
    bool opens;
  } rows[] = {
      {"service objects as made", {}, [] { return true; }, true},
      {"area writable by the group", [] { sim::QnmServiceOptions o; o.areaMode = 0620; return o; }(),
       [] { return true; }, false},
      {"area writable by others", [] { sim::QnmServiceOptions o; o.areaMode = 0602; return o; }(),
       [] { return true; }, false},
      {"area readable by all (allowed)", [] { sim::QnmServiceOptions o; o.areaMode = 0644; return o; }(),
       [] { return true; }, true},
      {"area of another user", {}, chownArea, false},
      {"area smaller than its pipe",
       [] { sim::QnmServiceOptions o; o.smallPipe = kz::QN_PIPE_BULK_IN; o.smallSize = 4096; return o; }(),
       [] { return true; }, false},
      {"area missing", {}, [&] { return shm_unlink(area) == 0; }, false},
      {"lock file a symbolic link", {},
       [&] { return unlink(lock) == 0 && symlink("/tmp/qnm-elsewhere", lock) == 0; }, false},
      {"lock file writable by others", {}, [&] { return chmod(lock, 0666) == 0; }, false},
      {"lock file of another user", {}, [&] { return chown(lock, 4242, 4242) == 0; }, false},
      {"device file missing", {}, [&] { return unlink(DeviceFile().c_str()) == 0; }, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    StartService(sim::Profile::Reference(), row.options);
    if (!row.spoil()) {
      // Giving an object to another user needs a second uid: without one
      // (a user namespace mapping only root) those rows cannot be made.
      if (errno == EINVAL || errno == EPERM) {
        // The kernel answers EINVAL for a uid the user namespace does not map and EPERM when the
        // privilege is missing. The row is then reported in the output but does not fail the test.
        printf("row \"%s\" left out: %s\n", row.what, strerror(errno));
      } else {
        ADD_FAILURE() << "cannot set the row up: " << strerror(errno);
      }
    } else {
      // Uses InitializeDevice on a local object instead of Open(), so that the status and the
      // client of a refused transport can still be looked at.
      kz::CQNIO io;
      kz::KzDrvDeviceInformation r = Record();
      EXPECT_EQ(io.InitializeDevice(&r), row.opens);
      EXPECT_EQ(io.lLastStatus, row.opens ? kz::KZ_OK : kz::KZ_SYSTEM_ERROR);
      EXPECT_EQ(io.Client() != nullptr, row.opens);
      // The symbolic link's target was never created.
      struct stat st;
      EXPECT_NE(lstat("/tmp/qnm-elsewhere", &st), 0);
    }
    // Removes a symbolic link or foreign lock file this row may have left, so that the next row's
    // service starts without it.
    unlink(lock);
    StopService();
  }
}

// ---- listing -------------------------------------------------------------------------------------

TEST_F(MsgQueue, ListingGivesTheDeviceFileDeviceWhenTheTableAcceptsIt) {
  // The scanner only supplies the values for the device file. No service is started in this test:
  // the listing works from the file alone, and 4000 is the port it has to give back.
  sim::UsbScanner scanner(sim::Profile::Reference());
  const sim::QnlDeviceFile good = sim::DeviceFileFor(scanner, 4000);
  // One listing per row, with the vendor id and serial put into the good file. The lock name is
  // the prefix, both ids as four hex digits and the serial: 1234, 00AB and SIM0001 give
  // 123400ABSIM0001. In the name slashes and spaces become underscores while dots stay, so "../a/b
  // c" ends as ".._a_b_c"; the serial in the record is unchanged.
  struct Row {
    const char *what;
    uint16_t vid;
    const char *serial;
    bool writeFile;
    uint32_t count;
    const char *lockName;
  } rows[] = {
      {"device of the table", good.vid, "SIM0001", true, 1, "/private/tmp/.lockfile_123400ABSIM0001"},
      {"vendor id of no row", 0x4321, "SIM0001", true, 0, nullptr},
      {"serial with path characters", good.vid, "../a/b c", true, 1, "/private/tmp/.lockfile_123400AB.._a_b_c"},
      {"no device file", good.vid, "SIM0001", false, 0, nullptr},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    sim::QnlDeviceFile f = good;
    f.vid = row.vid;
    f.serialNo = row.serial;
    // Without this the row that writes no file would still find the file of the row before it.
    unlink(sim::QnlDeviceFilePath(home_).c_str());
    if (row.writeFile) {
      ASSERT_TRUE(sim::WriteQnlDeviceFile(home_, f));
    }
    // Deliberately wrong start values, never dereferenced. They show that the call sets both
    // outputs even when it lists nothing. An empty list still returns true.
    kz::KzDrvDeviceInformation *list = reinterpret_cast<kz::KzDrvDeviceInformation *>(1);
    uint32_t count = 9;
    EXPECT_TRUE(kz::CQNIO::GetDeviceList(&list, &count));
    ASSERT_EQ(count, row.count);
    if (!count) {
      EXPECT_EQ(list, nullptr);
      continue;
    }
    // The caller owns the list and frees it with delete[], which the array form of unique_ptr
    // does.
    std::unique_ptr<kz::KzDrvDeviceInformation[]> hold(list);
    const kz::KzDrvDeviceInformation &r = list[0];
    EXPECT_EQ(r.dwInterfaceKind, kz::KZ_IF_VIRTUAL_USB);
    EXPECT_EQ(r.wReserved, 0);
    EXPECT_EQ(r.Address.usb.wVendorId, row.vid);
    EXPECT_EQ(r.Address.usb.wProductId, good.pid);
    EXPECT_STREQ(r.szVendorName, good.vendorName.c_str());
    EXPECT_STREQ(r.szModelName, good.productName.c_str());
    EXPECT_STREQ(r.szSerialNumber, row.serial);
    EXPECT_STREQ(r.szServiceAddress, "127.0.0.1");
    EXPECT_EQ(r.wServicePort, 4000);
    EXPECT_STREQ(r.szLockName, row.lockName);
    EXPECT_EQ(r.szDeviceName[0], 0);
  }
  // With no HOME there is no place to look for the device file; that too is an empty list and not
  // an error. The next test's SetUp sets HOME again.
  unsetenv("HOME");
  kz::KzDrvDeviceInformation *list = nullptr;
  uint32_t count = 9;
  EXPECT_TRUE(kz::CQNIO::GetDeviceList(&list, &count));
  EXPECT_EQ(count, 0u);
}

// ---- transfers -------------------------------------------------------------------------------

TEST_F(MsgQueue, BulkInOf200000BytesIsTwoRequestsEachUnderTheLock) {
  sim::Profile p = sim::Profile::Reference();
  p.records[kz::KZ_DT_ULTRASONIC] = Pattern(200000, 1);
  StartService(p);
  kz::CQNIO *io = Open();
  ASSERT_NE(io, nullptr);
  std::vector<uint8_t> buf(200000, 0xEE);
  ASSERT_TRUE(io->Read(buf.data(), uint32_t(buf.size()), kz::KZ_DT_ULTRASONIC)) << io->lLastStatus;
  EXPECT_TRUE(buf == WithCtrlId(Pattern(200000, 1)));

  std::vector<sim::QnmRequest> r = service_->Requests();
  // One request for the command, two for the data and one for the status.
  ASSERT_EQ(r.size(), 4u);
  // The bulk-in area holds 131072 bytes, so 200000 splits into 131072 and the remaining 68928. The
  // last 3 bytes are the status phase.
  EXPECT_EQ(Lengths(r, kz::QN_MSG_BULK_IN), (std::vector<uint32_t>{131072, 68928, 3}));
  // The command carries the vendor command's setup bytes.
  const uint8_t setup[8] = {0x40, 0x04, 0, 0, 0, 0, 0x0C, 0};
  EXPECT_EQ(r[0].type, kz::QN_MSG_CONTROL_OUT);
  // The setup packet starts at offset 8 of the message text. In USB terms 0x40 is a vendor request
  // from host to device, and the last two bytes are the data length, low byte first: 0x0C, 0 is
  // 12.
  EXPECT_EQ(memcmp(r[0].text + 8, setup, 8), 0);
  const uint8_t zero[8] = {0};
  for (const sim::QnmRequest &x : r) {
    EXPECT_TRUE(x.lockHeld) << "request type " << x.type << " length " << x.length;
    // The first 8 bytes of the text are zero in every request, before whatever the request type
    // carries.
    EXPECT_EQ(memcmp(x.text, zero, 8), 0);
    // A reply is matched to its request by type: the request's type plus 5.
    EXPECT_EQ(x.replyType, x.type + 5);
  }
}

TEST_F(MsgQueue, BulkOutBeyondOneAreaGoesWhole) {
  StartService(sim::Profile::Reference());
  kz::CQNIO *io = Open();
  ASSERT_NE(io, nullptr);
  std::vector<uint8_t> data = Pattern(300000, 3);
  ASSERT_TRUE(io->Send(data.data(), uint32_t(data.size()), kz::KZ_DT_IMAGE)) << io->lLastStatus;
  auto sent = scanner_->SentRecords();
  // The scanner has to see one record although the data crossed in three requests: 2 x 131072 =
  // 262144, and 37856 more make 300000.
  ASSERT_EQ(sent.count(kz::KZ_DT_IMAGE), 1u);
  EXPECT_TRUE(sent[kz::KZ_DT_IMAGE] == data);
  EXPECT_EQ(Lengths(service_->Requests(), kz::QN_MSG_BULK_OUT), (std::vector<uint32_t>{131072, 131072, 37856}));
}

TEST_F(MsgQueue, PendingButtonRequestIsNotSentAgain) {
  StartService(sim::Profile::Reference());
  kz::CQNIO *io = Open();
  ASSERT_NE(io, nullptr);
  // A fill that is neither zero nor part of the report, so that the comparison with zeros proves
  // the call cleared the buffer.
  uint8_t out[8];
  memset(out, 0xAA, sizeof(out));
  // No report: the 1 s wait runs out, the request stays outstanding.
  ASSERT_TRUE(io->GetButtonStatus(out));
  const uint8_t none[8] = {0};
  EXPECT_EQ(memcmp(out, none, 8), 0);
  EXPECT_TRUE(io->Client()->InterruptOutstanding());
  // The report comes; the next read sends nothing and takes the reply.
  const std::vector<uint8_t> report = {1, 2, 3, 4, 5, 6, 7, 8};
  scanner_->QueueInterruptReport(report);
  ASSERT_TRUE(io->GetButtonStatus(out));
  EXPECT_EQ(memcmp(out, report.data(), 8), 0);
  EXPECT_FALSE(io->Client()->InterruptOutstanding());
  std::vector<sim::QnmRequest> r = service_->Requests();
  // Two reads but a single request: the second read took the reply to the first one's request.
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].type, kz::QN_MSG_INTERRUPT_IN);
  EXPECT_EQ(r[0].length, 8u);
  EXPECT_TRUE(r[0].lockHeld);
  // With nothing outstanding the next read asks again.
  scanner_->QueueInterruptReport(report);
  ASSERT_TRUE(io->GetButtonStatus(out));
  EXPECT_EQ(Lengths(service_->Requests(), kz::QN_MSG_INTERRUPT_IN).size(), 2u);
}

TEST_F(MsgQueue, ButtonReplyChecks) {
  // For LongDelivered a value of 0 means one byte more than asked, and another value is the
  // delivered count itself. The read asks for 8 bytes and the interrupt area holds 64, so 7 is too
  // few and 65 is beyond the area.
  struct Row {
    const char *what;
    sim::QnmFault fault;
    uint32_t value;
    bool ok;
    // Only a pending answer keeps the request open, and it counts as success without a report. A
    // bad reply closes the request, so the next read would ask again.
    bool outstanding;  // after the read
  } rows[] = {
      {"data pending", sim::QnmFault::Pending, 0, true, true},
      {"error status", sim::QnmFault::ErrorStatus, 0, false, false},
      {"delivered one byte more", sim::QnmFault::LongDelivered, 0, false, false},
      {"delivered beyond the area", sim::QnmFault::LongDelivered, 65, false, false},
      {"delivered fewer", sim::QnmFault::LongDelivered, 7, false, false},
      {"short message", sim::QnmFault::ShortMessage, 0, false, false},
  };
  StartService(sim::Profile::Reference());
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    kz::CQNIO *io = Open();
    ASSERT_NE(io, nullptr);
    service_->InjectFault(row.fault, kz::QN_MSG_INTERRUPT_IN, 0, row.value);
    uint8_t out[8];
    memset(out, 0xAA, sizeof(out));
    EXPECT_EQ(io->GetButtonStatus(out), row.ok);
    const uint8_t none[8] = {0};
    EXPECT_EQ(memcmp(out, none, 8), 0);  // nothing copied from a bad reply
    EXPECT_EQ(io->Client()->InterruptOutstanding(), row.outstanding);
    if (!row.ok) {
      EXPECT_EQ(io->lLastStatus, kz::KZ_SYSTEM_ERROR);
    }
    // Each row gets a new transport and service, so an outstanding request cannot carry over. The
    // service for the next row starts here, and TearDown stops the one after the last row.
    io_.reset();
    StopService();
    StartService(sim::Profile::Reference());
  }
}

// ---- the command layer over the transport -------------------------------------------------------

TEST_F(MsgQueue, InquiryWindowAndAPageOfSeveralMegabytes) {
  sim::Profile p = sim::Profile::Reference();
  p.bytesPerLine = 3000;
  p.sheets = {sim::Sheet{}};
  p.sheets[0].frontLines = 1100;  // 3300000 bytes
  StartService(p);
  kz::CQNIO *io = Open();
  ASSERT_NE(io, nullptr);
  ASSERT_TRUE(io->IoLockStart());
  std::vector<uint8_t> inq(1157, 0);
  uint8_t table[7] = {0};
  ASSERT_TRUE(io->Inquiry(inq.data(), uint32_t(inq.size()), table, sizeof(table))) << io->lLastStatus;
  // This form of std::equal reads as many bytes from inq as the profile's inquiry has, so that
  // must not be longer than the 1157 asked for.
  EXPECT_TRUE(std::equal(p.inquiry.begin(), p.inquiry.end(), inq.begin()));
  std::vector<uint8_t> window(80, 0);
  window[62] = 0x08;
  ASSERT_TRUE(io->SetWindow(window.data(), uint32_t(window.size()))) << io->lLastStatus;
  EXPECT_TRUE(scanner_->LastWindow() == window);

  // Blocks of 1048576 bytes: three full ones make 3145728, and the fourth brings the last 154272
  // of the 3300000.
  const uint32_t block = 1u << 20;
  std::vector<uint8_t> buf(block), page;
  uint32_t outLen = 0;
  bool more = true;
  // The size limit of eight blocks ends the loop if the end of the page is never reported.
  while (more && page.size() < 8u * block) {
    more = io->ReadImage(nullptr, buf.data(), nullptr, block, kz::KZ_DT_IMAGE, &outLen);
    // Appended before more is tested, because the call that reports the end of the page returns
    // false and still delivers data.
    page.insert(page.end(), buf.begin(), buf.begin() + outLen);
  }
  EXPECT_EQ(io->lLastStatus, kz::KZ_END_OF_PAGE);
  ASSERT_EQ(page.size(), 3300000u);
  // Wrong bytes are counted and checked once; a check for each byte could print millions of
  // failures.
  size_t bad = 0;
  for (size_t i = 0; i < page.size(); ++i)
    if (page[i] != sim::PageByte(0, 0, uint32_t(i / 3000), uint32_t(i % 3000))) ++bad;
  EXPECT_EQ(bad, 0u);
  io->IoLockEnd();
}

TEST_F(MsgQueue, DeviceStatusesReachTheCommandLayer) {
  sim::Fault check;
  check.kind = sim::FaultKind::CheckCondition;
  check.opcode = kz::KZ_OP_READ;
  check.sense.key = 3;
  check.sense.asc = 0x44;
  check.sense.ascq = 0x01;
  // The next faults are copies of this one with another kind, so they all strike the same READ
  // command.
  sim::Fault statusId;
  statusId.kind = sim::FaultKind::WrongStatusId;
  statusId.opcode = kz::KZ_OP_READ;
  sim::Fault dataId = statusId;
  dataId.kind = sim::FaultKind::WrongDataId;
  sim::Fault badByte = statusId;
  badByte.kind = sim::FaultKind::BadStatusByte;
  // Only a check condition makes the driver ask for the sense, whose key 3, code 0x44 and
  // qualifier 0x01 become the status of the first row. A reply with a wrong id or an undefined
  // status byte fails without that further command.
  struct Row {
    const char *what;
    sim::Fault fault;
    int32_t status;
    bool senseAsked;
  } rows[] = {
      {"check condition: the sense's status", check, kz::KZ_FLATBED_DRAM, true},
      {"status with another controller id", statusId, kz::KZ_SYSTEM_ERROR, false},
      {"data with another controller id", dataId, kz::KZ_SYSTEM_ERROR, false},
      {"undefined status byte", badByte, kz::KZ_SYSTEM_ERROR, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    sim::Profile p = sim::Profile::Reference();
    p.records[0x60] = Pattern(36, 5);
    p.faults = {row.fault};
    StartService(p);
    kz::CQNIO *io = Open();
    ASSERT_NE(io, nullptr);
    std::vector<uint8_t> buf(36);
    // The first READ meets the fault and uses it up; the same READ further down succeeds on the
    // same transport.
    EXPECT_FALSE(io->Read(buf.data(), 36, 0x60));
    EXPECT_EQ(io->lLastStatus, row.status);
    std::vector<sim::Exchange> x = scanner_->Exchanges();
    ASSERT_FALSE(x.empty());
    EXPECT_EQ(x.back().opcode == kz::KZ_OP_REQUEST_SENSE, row.senseAsked);
    // The link itself is still good.
    EXPECT_TRUE(io->Read(buf.data(), 36, 0x60)) << io->lLastStatus;
    EXPECT_TRUE(buf == WithCtrlId(Pattern(36, 5)));
    io_.reset();
    StopService();
  }
}

TEST_F(MsgQueue, BadRepliesFailTheExchangeAndTheNextOneWorks) {
  // skip lets that many requests of the type pass before the fault. A read of 1000 bytes makes two
  // bulk-in requests, data and then status, so skip 0 hits the data and skip 1 the status. The
  // value 131073 is one byte more than the bulk-in area holds.
  struct Row {
    const char *what;
    sim::QnmFault fault;
    long type;
    unsigned skip;
    uint32_t value;
  } rows[] = {
      {"command: wrong reply type", sim::QnmFault::WrongType, kz::QN_MSG_CONTROL_OUT, 0, 0},
      {"command: error status", sim::QnmFault::ErrorStatus, kz::QN_MSG_CONTROL_OUT, 0, 0},
      {"command: data pending", sim::QnmFault::Pending, kz::QN_MSG_CONTROL_OUT, 0, 0},
      {"command: short message", sim::QnmFault::ShortMessage, kz::QN_MSG_CONTROL_OUT, 0, 0},
      {"command: long message", sim::QnmFault::LongMessage, kz::QN_MSG_CONTROL_OUT, 0, 0},
      {"command: no reply", sim::QnmFault::NoReply, kz::QN_MSG_CONTROL_OUT, 0, 0},
      {"data: wrong reply type", sim::QnmFault::WrongType, kz::QN_MSG_BULK_IN, 0, 0},
      {"data: delivered one more than asked", sim::QnmFault::LongDelivered, kz::QN_MSG_BULK_IN, 0, 0},
      {"data: delivered beyond the area", sim::QnmFault::LongDelivered, kz::QN_MSG_BULK_IN, 0, 131073},
      {"data: error status", sim::QnmFault::ErrorStatus, kz::QN_MSG_BULK_IN, 0, 0},
      {"data: short message", sim::QnmFault::ShortMessage, kz::QN_MSG_BULK_IN, 0, 0},
      {"data: no reply", sim::QnmFault::NoReply, kz::QN_MSG_BULK_IN, 0, 0},
      {"status: delivered beyond the request", sim::QnmFault::LongDelivered, kz::QN_MSG_BULK_IN, 1, 0},
      {"status: wrong reply type", sim::QnmFault::WrongType, kz::QN_MSG_BULK_IN, 1, 0},
      {"send: wrong reply type", sim::QnmFault::WrongType, kz::QN_MSG_BULK_OUT, 0, 0},
      {"send: error status", sim::QnmFault::ErrorStatus, kz::QN_MSG_BULK_OUT, 0, 0},
      {"send: data pending", sim::QnmFault::Pending, kz::QN_MSG_BULK_OUT, 0, 0},
  };
  sim::Profile p = sim::Profile::Reference();
  p.records[kz::KZ_DT_ULTRASONIC] = Pattern(1000, 2);
  StartService(p);
  kz::CQNIO *io = Open();
  ASSERT_NE(io, nullptr);
  // Rows without a reply end only through the time-out, so it is kept short.
  io->SetIOTimeout(1);
  std::vector<uint8_t> data = Pattern(1000, 4);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    service_->InjectFault(row.fault, row.type, row.skip, row.value);
    std::vector<uint8_t> buf(1000, 0xEE);
    const bool send = row.type == kz::QN_MSG_BULK_OUT;
    if (send) {
      EXPECT_FALSE(io->Send(data.data(), 1000, 0x8C));
    } else {
      EXPECT_FALSE(io->Read(buf.data(), 1000, kz::KZ_DT_ULTRASONIC));
      // Nothing beyond the asked bytes came from a refused delivery.
      if (row.fault == sim::QnmFault::LongDelivered && row.skip == 0) {
        // The buffer may be untouched or cleared, but must hold none of the record's data. The row
        // with skip 1 is left out, as its data phase had already succeeded when the status was
        // refused.
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xEE || b == 0; }));
      }
    }
    EXPECT_EQ(io->lLastStatus, kz::KZ_SYSTEM_ERROR);
    // A late or stray reply of the failed exchange does not confuse the next.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // All rows share one transport, so this good read also proves that the next row starts from a
    // working link.
    ASSERT_TRUE(io->Read(buf.data(), 1000, kz::KZ_DT_ULTRASONIC)) << io->lLastStatus;
    EXPECT_TRUE(buf == WithCtrlId(Pattern(1000, 2)));
  }
}

TEST_F(MsgQueue, ShortDeliveryEndsTheDataPhase) {
  sim::Profile p = sim::Profile::Reference();
  p.bytesPerLine = 1000;
  // The sheet has 150 lines of 1000 bytes, fewer than the 200000 asked for below, so the data must
  // end early, inside the second bulk-in request.
  p.sheets = {sim::Sheet{}};
  p.sheets[0].frontLines = 150;
  p.endOfPage.data = sim::EndData::ShortPacket;
  StartService(p);
  kz::CQNIO *io = Open();
  ASSERT_NE(io, nullptr);
  std::vector<uint8_t> block(200000, 0xEE);
  uint32_t outLen = 0;
  EXPECT_FALSE(io->ReadImage(nullptr, block.data(), nullptr, 200000, kz::KZ_DT_IMAGE, &outLen));
  EXPECT_EQ(io->lLastStatus, kz::KZ_END_OF_PAGE);
  // The length is what really came, 131072 + 18928, not what was asked. Bytes after it mean
  // nothing to the caller.
  ASSERT_EQ(outLen, 150000u);
  size_t bad = 0;
  for (uint32_t i = 0; i < outLen; ++i)
    if (block[i] != sim::PageByte(0, 0, i / 1000, i % 1000)) ++bad;
  EXPECT_EQ(bad, 0u);
  // 131072, then 68928 of which 18928 come; the status follows at once.
  EXPECT_EQ(Lengths(service_->Requests(), kz::QN_MSG_BULK_IN), (std::vector<uint32_t>{131072, 68928, 3, 44, 3}));
}

TEST_F(MsgQueue, EveryWaitIsBounded) {
  // Each row blocks the read at another place: no answer at all, pending answers that never turn
  // into data, and a lock that is not given up. The set-up functions capture nothing and take the
  // fixture as an argument.
  struct Row {
    const char *what;
    std::function<void(MsgQueue *)> arrange;
  } rows[] = {
      {"service stops answering",
       [](MsgQueue *t) { t->service_->InjectFault(sim::QnmFault::Silent, kz::QN_MSG_BULK_IN); }},
      {"device never delivers: data pending without end",
       [](MsgQueue *t) {
         sim::Fault hang;
         hang.kind = sim::FaultKind::Hang;
         hang.opcode = kz::KZ_OP_READ;
         hang.phase = sim::Phase::Data;
         t->scanner_->AddFault(hang);
       }},
      {"lock held by the service", [](MsgQueue *t) { ASSERT_TRUE(t->service_->HoldLock(kz::QN_PIPE_BULK_IN, true)); }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    sim::Profile p = sim::Profile::Reference();
    p.records[kz::KZ_DT_ULTRASONIC] = Pattern(1000, 2);
    StartService(p);
    kz::CQNIO *io = Open();
    ASSERT_NE(io, nullptr);
    // The waits for a reply and for a lock have separate limits, so both are shortened. The test
    // measures no time: a wait without an end would show as a test that hangs.
    io->SetIOTimeout(1);
    io->Client()->lockWaitSeconds = 1;
    row.arrange(this);
    std::vector<uint8_t> buf(1000);
    EXPECT_FALSE(io->Read(buf.data(), 1000, kz::KZ_DT_ULTRASONIC));
    EXPECT_EQ(io->lLastStatus, kz::KZ_SYSTEM_ERROR);
    io_.reset();
    StopService();
  }
}

TEST_F(MsgQueue, LockHeldForAWhileIsWaitedFor) {
  sim::Profile p = sim::Profile::Reference();
  p.records[kz::KZ_DT_ULTRASONIC] = Pattern(1000, 2);
  StartService(p);
  kz::CQNIO *io = Open();
  ASSERT_NE(io, nullptr);
  ASSERT_TRUE(service_->HoldLock(kz::QN_PIPE_CONTROL_OUT, true));
  // The read below starts while the lock is still held, and the default lock wait must outlast
  // these 300 ms. The thread uses the fixture, so it is joined before the test ends.
  std::thread release([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    service_->HoldLock(kz::QN_PIPE_CONTROL_OUT, false);
  });
  std::vector<uint8_t> buf(1000);
  EXPECT_TRUE(io->Read(buf.data(), 1000, kz::KZ_DT_ULTRASONIC)) << io->lLastStatus;
  release.join();
  EXPECT_TRUE(buf == WithCtrlId(Pattern(1000, 2)));
}

TEST_F(MsgQueue, AbortEndsEveryWaitAndResumeRestoresTheLink) {
  sim::Profile p = sim::Profile::Reference();
  p.records[kz::KZ_DT_ULTRASONIC] = Pattern(1000, 2);
  StartService(p);
  kz::CQNIO *io = Open();
  ASSERT_NE(io, nullptr);
  io->SetIOTimeout(600);  // the abort, not the time-out, has to end the wait
  io->Client()->lockWaitSeconds = 600;
  // One transport and one service serve all rows, so undo must clear what arrange left or the read
  // after the resume would block again. The lost reply of the first row needs no undo: the aborted
  // read used it up.
  struct Row {
    const char *what;
    bool lockFirst;  // the wait comes before any request
    std::function<void(MsgQueue *)> arrange, undo;
  } rows[] = {
      {"reply wait", false,
       [](MsgQueue *t) { t->service_->InjectFault(sim::QnmFault::NoReply, kz::QN_MSG_CONTROL_OUT); },
       [](MsgQueue *) {}},
      {"lock wait", true, [](MsgQueue *t) { t->service_->HoldLock(kz::QN_PIPE_CONTROL_OUT, true); },
       [](MsgQueue *t) { t->service_->HoldLock(kz::QN_PIPE_CONTROL_OUT, false); }},
      {"data pending without end", false,
       [](MsgQueue *t) { t->service_->InjectFault(sim::QnmFault::Pending, kz::QN_MSG_BULK_IN, 0, 0, 1000000); },
       [](MsgQueue *t) { t->service_->ClearFaults(); }},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    row.arrange(this);
    const size_t before = service_->Requests().size();
    // Both start as the opposite of what is expected, so a reader that stored nothing would fail
    // the checks.
    bool ok = true;
    int32_t status = 0;
    std::vector<uint8_t> buf(1000);
    // The status is copied in the reader itself, right after the read, because later calls on the
    // transport overwrite lLastStatus. The join below makes both values visible to this thread.
    std::thread reader([&] {
      ok = io->Read(buf.data(), 1000, kz::KZ_DT_ULTRASONIC);
      status = io->lLastStatus;
    });
    // Gives the reader time to get into its wait, so that the abort meets a blocked call and not
    // one yet to begin.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    io->AbortTransfers();
    reader.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(status, kz::KZ_READ_ABORT);
    // Until resumed nothing reaches the service: neither an exchange nor a
    // button read nor the client's own transfers.
    const size_t seen = service_->Requests().size();
    EXPECT_FALSE(io->ReserveUnit(0));
    EXPECT_EQ(io->lLastStatus, kz::KZ_READ_ABORT);
    uint8_t out[8];
    EXPECT_FALSE(io->GetButtonStatus(out));
    EXPECT_EQ(io->lLastStatus, kz::KZ_READ_ABORT);
    EXPECT_FALSE(io->Client()->Io(kz::QN_MSG_BULK_IN, out, 8, nullptr, 100));
    EXPECT_EQ(io->Client()->LastIoResult(), kz::KZ_IO_ABORTED);
    EXPECT_EQ(service_->Requests().size(), seen);
    // In the lock row the read stops before it may send, so the count need not grow. In the other
    // rows at least the command was sent.
    EXPECT_GE(seen, before + (row.lockFirst ? 0 : 1));  // the cut-off request had gone out
    row.undo(this);
    io->ResumeTransfers();
    ASSERT_TRUE(io->Read(buf.data(), 1000, kz::KZ_DT_ULTRASONIC)) << io->lLastStatus;
    EXPECT_TRUE(buf == WithCtrlId(Pattern(1000, 2)));
  }
}

TEST_F(MsgQueue, ResumeAfterACutOffTransferKeepsTheLink) {
  // An exchange cut off mid-way leaves a late reply behind; the next
  // exchange on the same transport drops it and goes through.
  sim::Profile p = sim::Profile::Reference();
  p.records[kz::KZ_DT_ULTRASONIC] = Pattern(1000, 2);
  StartService(p);
  kz::CQNIO *io = Open();
  ASSERT_NE(io, nullptr);
  io->SetIOTimeout(600);
  // The pending answers must still hold the read in its data phase when the abort comes 20 ms
  // later; a read that finished first would fail the two checks on the result.
  service_->InjectFault(sim::QnmFault::Pending, kz::QN_MSG_BULK_IN, 0, 0, 50);
  std::vector<uint8_t> buf(1000);
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    io->AbortTransfers();
  });
  EXPECT_FALSE(io->Read(buf.data(), 1000, kz::KZ_DT_ULTRASONIC));
  // The abort has to be complete before the resume. If it came after, the transport would stay cut
  // off and the last read would fail.
  aborter.join();
  EXPECT_EQ(io->lLastStatus, kz::KZ_READ_ABORT);
  io->ResumeTransfers();
  ASSERT_TRUE(io->Read(buf.data(), 1000, kz::KZ_DT_ULTRASONIC)) << io->lLastStatus;
  EXPECT_TRUE(buf == WithCtrlId(Pattern(1000, 2)));
}

TEST_F(MsgQueue, ButtonReadsBesideExchangesFromAnotherThread) {
  sim::Profile p = sim::Profile::Reference();
  p.records[0x60] = Pattern(36, 1);
  StartService(p);
  kz::CQNIO *io = Open();
  ASSERT_NE(io, nullptr);
  io->SetIOTimeout(10);
  // Both threads raise failures, so the counters are atomic and are checked once, after the poller
  // has ended.
  std::atomic<int> failures{0}, reports{0};
  std::atomic<bool> done{false};
  std::thread poller([&] {
    uint8_t out[8];
    while (!done.load()) {
      // A read without a report succeeds with zeros, so an idle scanner adds neither a failure nor
      // a report.
      if (!io->GetButtonStatus(out)) ++failures;
      if (out[0] == 9) ++reports;
    }
  });
  std::vector<uint8_t> buf(36);
  for (int i = 0; i < 60; ++i) {
    // Runs at i = 0, 20 and 40, which gives the three reports expected at the end. The first byte,
    // 9, tells a real report from the zeros of an idle read.
    if (i % 20 == 0) scanner_->QueueInterruptReport({9, 0, 0, 0, 0, 0, 0, 1});
    if (!io->Read(buf.data(), 36, 0x60) || buf != WithCtrlId(Pattern(36, 1))) ++failures;
    if (!io->ReserveUnit(0)) ++failures;
  }
  // Let the last report reach the poller.
  for (int i = 0; i < 100 && reports.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The poller sees this only after its current button read, which may wait for up to 1 s without
  // a report. The loop above allows about 2 s for the last report.
  done = true;
  poller.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(reports.load(), 3);
}

TEST_F(MsgQueue, NoClientFailsEveryCall) {
  kz::CQNIO io;  // never initialised
  uint8_t buf[64] = {0};
  EXPECT_FALSE(io.Read(buf, sizeof(buf), kz::KZ_DT_ULTRASONIC));
  EXPECT_EQ(io.lLastStatus, kz::KZ_SYSTEM_ERROR);
  EXPECT_FALSE(io.GetButtonStatus(buf));
  EXPECT_EQ(io.lLastStatus, kz::KZ_SYSTEM_ERROR);
  // The null buffer is noticed before the missing client, so the status is a parameter error and
  // not the system error of the call above.
  EXPECT_FALSE(io.GetButtonStatus(nullptr));
  EXPECT_EQ(io.lLastStatus, kz::KZ_PARAMETER_ERROR);
  EXPECT_FALSE(io.InitializeDevice(nullptr));
  // The same state one layer down: a client that was never opened reports that there is no device.
  kz::CQNClient c;
  EXPECT_FALSE(c.Io(kz::QN_MSG_BULK_IN, buf, 8, nullptr, 100));
  EXPECT_EQ(c.LastIoResult(), kz::KZ_IO_NO_DEVICE);
}

TEST_F(MsgQueue, ClientRefusesWhatDoesNotFit) {
  StartService(sim::Profile::Reference());
  // A client used directly, without a CQNIO above it, so that its own limits are what refuses the
  // calls.
  kz::CQNClient c;
  ASSERT_TRUE(c.Open(DeviceFile().c_str()));
  uint8_t big[100] = {0};
  EXPECT_FALSE(c.Io(kz::QN_MSG_CONTROL_OUT, big, sizeof(big), nullptr, 100));  // beyond the 64-byte area
  EXPECT_FALSE(c.Io(kz::QN_MSG_INTERRUPT_IN, big, 8, nullptr, 100));          // not a transfer of Io
  EXPECT_EQ(c.LastIoResult(), kz::KZ_IO_NOT_SUPPORTED);
  EXPECT_FALSE(c.InterruptIn(true, 100, big, 65, nullptr));                    // beyond the interrupt area
  // Every refusal came before a message was sent, so the service has no request on record.
  EXPECT_TRUE(service_->Requests().empty());
}

// ---- the service program ----------------------------------------------------------------------

TEST_F(MsgQueue, ServiceProgramServesTheDriver) {
  // The directory holding the built service program comes from the environment; the test fails at
  // once when it is not set.
  const char *bin = getenv("KZ_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  std::string prog = std::string(bin) + "/tools/qnl-msg-service/qnl-msg-service";
  std::string ready = home_ + "/ready";
  // The service runs here as a separate process, so StartService is not used. It gets the
  // fixture's home directory, the one HOME names, so the listing below finds its device file. The
  // ready file is waited for because the driver may open only after the objects exist.
  kzt::ServiceProgram service(prog, {"--home", home_, "--ready-file", ready, "--serial", "QM42"});
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(kzt::ServiceProgram::WaitForFile(ready)) << "qnl-msg-service did not start";

  kz::KzDrvDeviceInformation *list = nullptr;
  uint32_t count = 0;
  kz::CQNIO::GetDeviceList(&list, &count);
  ASSERT_EQ(count, 1u);
  std::unique_ptr<kz::KzDrvDeviceInformation[]> hold(list);
  EXPECT_STREQ(list[0].szSerialNumber, "QM42");
  // Held as the base type, so the inquiry goes through the common interface as it would for any
  // other kind of device.
  std::unique_ptr<kz::IoObject> io(kz::CQNIO::Create(&list[0]));
  ASSERT_NE(io, nullptr);
  std::vector<uint8_t> inq(1157, 0);
  uint8_t table[7] = {0};
  EXPECT_TRUE(io->Inquiry(inq.data(), uint32_t(inq.size()), table, sizeof(table))) << io->lLastStatus;
  const std::vector<uint8_t> want = sim::Profile::Reference().inquiry;
  EXPECT_TRUE(std::equal(want.begin(), want.end(), inq.begin()));
  // The lock files are the service's, in the private /tmp.
  struct stat st;
  for (const kz::QnPipeInfo &p : kz::kQnPipes) EXPECT_EQ(lstat(p.lockPath, &st), 0) << p.lockPath;
  // The driver lets go before the program is stopped, so what is gone afterwards was removed by
  // the program.
  io.reset();
  // The program removes its objects when it ends.
  const int status = service.Stop();
  ASSERT_NE(status, -1);
  // The exit code has a meaning only when the program ended by itself, so WIFEXITED is tested
  // first; death by a signal fails here too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const kz::QnPipeInfo &p : kz::kQnPipes) EXPECT_FALSE(AreaExists(p.shmName)) << p.shmName;
  EXPECT_FALSE(QueueExists(Key(kz::QN_SEND_QUEUE_PROJECT)));
}

}  // namespace

// The binary's own IPC namespace and /dev/shm, taken before any thread
// starts. ctest runs it under scripts/private-tmp.sh, whose private mount
// namespace keeps the /dev/shm mount to this process tree.
int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // This is checked before anything else, because without a private mount namespace the mount
  // below would cover the /dev/shm that other processes use. Each later step is tried only if the
  // one before it succeeded, and the first failure is the reason the tests show.
  const char *inPrivateTmp = getenv("KZ_IN_PRIVATE_TMP");
  if (!inPrivateTmp || strcmp(inPrivateTmp, "1") != 0) {
    gNamespaceError = "run under scripts/private-tmp.sh (a private mount namespace is needed)";
  } else if (unshare(CLONE_NEWIPC) != 0) {
    // unshare moves only the calling thread, and threads and child processes started later inherit
    // the new namespace. That is how the service program and the driver come to see the same
    // queues.
    gNamespaceError = std::string("no private IPC namespace: ") + strerror(errno);
  } else if (mount("kzshm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    gNamespaceError = std::string("no private /dev/shm: ") + strerror(errno);
  }
  // Runs even when the namespace could not be set up: each test is then skipped with the reason,
  // and skipped tests do not make the exit code a failure.
  return RUN_ALL_TESTS();
}
