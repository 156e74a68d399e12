// The device registry over a transport table of stand-in transports and the
// build's device table (one USB row, 0x1234:0x00AB): which devices become
// items, their handles, name look-up, the device list and its refill, the
// new item's state, the network target list and the shut-down of jobs.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "models/CLLDMemoryManager.h"
#include "models/CScanner.h"
#include "models/CScannerManager.h"

namespace {

using namespace kz;

// A transport that never talks to a device.
class FakeIo : public IoObject {
 public:
  static int live;
  FakeIo() { ++live; }
  ~FakeIo() override { --live; }
  bool GetButtonStatus(uint8_t *) override { return false; }

 protected:
  // Each transfer fails at once, so whatever the tests see in an item comes from the listing
  // record or from built-in defaults, not from a device reply.
  int TransportCommandOut(const uint8_t *, uint32_t, uint32_t) override { return KZ_IO_FAILED; }
  int TransportDataIn(uint8_t *, uint32_t, uint32_t) override { return KZ_IO_FAILED; }
  int TransportDataOut(const uint8_t *, uint32_t, uint32_t) override { return KZ_IO_FAILED; }
};
int FakeIo::live = 0;

// Builds one listing record. The zeroed start matters because only the kind, the two ids and three
// strings are set afterwards. A virtual device carries its ids in the same usb part of the
// address.
KzDrvDeviceInformation Usb(uint16_t vid, uint16_t pid, const char *serial, uint32_t kind = KZ_IF_USB) {
  KzDrvDeviceInformation r;
  memset(&r, 0, sizeof r);
  r.dwInterfaceKind = kind;
  r.Address.usb.wVendorId = vid;
  r.Address.usb.wProductId = pid;
  snprintf(r.szVendorName, sizeof r.szVendorName, "Velmora");
  snprintf(r.szModelName, sizeof r.szModelName, "Lustrane");
  snprintf(r.szSerialNumber, sizeof r.szSerialNumber, "%s", serial);
  return r;
}

// What the stand-in transports list; each listing hands out a fresh array.
std::vector<KzDrvDeviceInformation> gFirst, gSecond;
// Makes Create refuse the device with serial NOOPEN; others still open while it is set.
bool gFailCreate = false;

// Hands out a new[] array that the receiver has to release. An empty vector yields a null array
// with count 0 and still reports success, so "no devices" is not a listing failure.
bool List(const std::vector<KzDrvDeviceInformation> &v, KzDrvDeviceInformation **list, uint32_t *count) {
  *list = nullptr;
  *count = uint32_t(v.size());
  if (v.empty()) return true;
  *list = new KzDrvDeviceInformation[v.size()];
  for (size_t i = 0; i < v.size(); ++i) (*list)[i] = v[i];
  return true;
}
// The accept callback is ignored, so foreign devices do reach the manager and its own filtering is
// put to the test.
bool ListFirst(KzDrvDeviceInformation **l, uint32_t *c, KzIoAcceptDevice) { return List(gFirst, l, c); }
bool ListSecond(KzDrvDeviceInformation **l, uint32_t *c, KzIoAcceptDevice) { return List(gSecond, l, c); }
IoObject *Create(KzDrvDeviceInformation *info) {
  if (gFailCreate && strcmp(info->szSerialNumber, "NOOPEN") == 0) return nullptr;
  return new FakeIo;
}

// Row order sets handle order: devices from gFirst are numbered before those from gSecond. The
// null pair ends the table.
const IoObjectEntry kTransports[] = {{&ListFirst, &Create}, {&ListSecond, &Create}, {nullptr, nullptr}};

class Registry : public ::testing::Test {
 protected:
  // The lists and the flag are globals shared by the tests, so leftovers of one test would become
  // devices of the next.
  void SetUp() override {
    gFirst.clear();
    gSecond.clear();
    gFailCreate = false;
  }
  void TearDown() override {
    // Managers are locals of the test bodies and are already destroyed here, which is why the
    // count has to be back at 0.
    EXPECT_EQ(FakeIo::live, 0);  // every transport object went with its item
    DeleteIPAddressList();
  }
};

TEST_F(Registry, MatchedDevicesGetHandlesInListingOrder) {
  gFirst = {Usb(0x1234, 0x00AB, "A1"), Usb(0x9999, 0x0001, "FOREIGN"), Usb(0x1234, 0x00AB, "NOOPEN")};
  gSecond = {Usb(0x1234, 0x00AB, "V1", KZ_IF_VIRTUAL_USB)};
  gFailCreate = true;
  CScannerManager m(kTransports);
  ASSERT_EQ(m.GetItemCount(), 2u);  // the foreign one is not this build's, NOOPEN did not open
  uint32_t h = 0;
  ASSERT_TRUE(m.FindDeviceHandle("usb:0x1234:0x00AB:A1", &h));
  EXPECT_EQ(h, 1u);
  // Look-up ignores case in the prefix, the hex digits and the serial. V1 gets handle 2, not 4,
  // because skipped devices use up no number.
  ASSERT_TRUE(m.FindDeviceHandle("VIRTUAL:0X1234:0X00ab:v1", &h));
  EXPECT_EQ(h, 2u);
  h = 0;
  // A null name selects the first device, whereas an empty name further down matches nothing.
  ASSERT_TRUE(m.FindDeviceHandle(nullptr, &h));
  EXPECT_EQ(h, 1u);
  EXPECT_FALSE(m.FindDeviceHandle("usb:0x1234:0x00AB:NOOPEN", &h));
  EXPECT_FALSE(m.FindDeviceHandle("", &h));

  CScannerManagerScannerItem *a = m.GetTargetScannerItem(1);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->DeviceInformation.szSerialNumber, "A1");
  // The unary plus yields a temporary, so the gtest macro binds its reference to a copy and not to
  // the struct field itself.
  EXPECT_NE(+a->pIoObject, nullptr);
  EXPECT_NE(+a->pScanner, nullptr);
  EXPECT_EQ(m.GetTargetScannerItem(0), nullptr);
  EXPECT_EQ(m.GetTargetScannerItem(3), nullptr);
  char name[256];
  m.FillDeviceName(a->pIoObject, a->pScanner, name);
  EXPECT_STREQ(name, "usb:0x1234:0x00AB:A1");
  // With no scanner the buffer is emptied, so the name written just before does not linger.
  m.FillDeviceName(a->pIoObject, nullptr, name);
  EXPECT_STREQ(name, "");

  // A rebuild starts the handles at 1 again.
  gFirst.clear();
  // V1 moves from handle 2 to 1 here, so a handle kept across a refresh may name a different
  // device or none.
  m.RefreshItemList();
  ASSERT_EQ(m.GetItemCount(), 1u);
  ASSERT_TRUE(m.FindDeviceHandle("virtual:0x1234:0x00AB:V1", &h));
  EXPECT_EQ(h, 1u);
}

// Of 130 listed devices S0 gets handle 1 and S126 gets 127; S127 would need 128 and is dropped
// along with the rest.
TEST_F(Registry, HandlesStopAt127) {
  for (int i = 0; i < 130; ++i) gFirst.push_back(Usb(0x1234, 0x00AB, ("S" + std::to_string(i)).c_str()));
  CScannerManager m(kTransports);
  EXPECT_EQ(m.GetItemCount(), KZ_MAX_DEVICE_HANDLE);
  EXPECT_NE(m.GetTargetScannerItem(127), nullptr);
  EXPECT_EQ(m.GetTargetScannerItem(128), nullptr);
  uint32_t h = 0;
  EXPECT_TRUE(m.FindDeviceHandle("usb:0x1234:0x00AB:S126", &h));
  EXPECT_EQ(h, 127u);
  EXPECT_FALSE(m.FindDeviceHandle("usb:0x1234:0x00AB:S127", &h));
}

TEST_F(Registry, DeviceListAndItsRefill) {
  CLLDMemoryManager memory;
  {
    CScannerManager empty(kTransports);
    DEVLIST *list = nullptr;
    // Starts at 9 so that the 0 expected below must have been written by the call.
    uint32_t total = 9;
    ASSERT_EQ(empty.GetDeviceInformationArray(&list, &total, &memory), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(+list->Version, 200);
    EXPECT_EQ(+list->pDevice, nullptr);
    EXPECT_EQ(total, 0u);
    // The head block has to go back here, or the count of 12 checked later would be 13.
    memory.DeleteMem(list);
    // Without a manager nothing is built and nothing dereferenced.
    list = nullptr;
    EXPECT_EQ(empty.GetDeviceInformationArray(&list, &total, nullptr), KZ_PARAMETER_ERROR);
    EXPECT_EQ(list, nullptr);
  }
  gFirst = {Usb(0x1234, 0x00AB, "A1")};
  gSecond = {Usb(0x1234, 0x00AB, "V1", KZ_IF_VIRTUAL_USB)};
  CScannerManager m(kTransports);
  DEVLIST *list = nullptr;
  uint32_t total = 0;
  ASSERT_EQ(m.GetDeviceInformationArray(&list, &total, &memory), 0);
  ASSERT_EQ(total, 2u);
  EXPECT_EQ(memory.UsedCount(), 2u + 2 * 5);  // head, record array, five texts a device
  DEVLISTDEVICE *r = list->pDevice;
  EXPECT_STREQ(r[0].DeviceName, "usb:0x1234:0x00AB:A1");
  EXPECT_STREQ(r[0].Interface, "usb");
  EXPECT_STREQ(r[0].VendorName, "Velmora");
  EXPECT_EQ(+r[0].VID, 0x1234u);
  EXPECT_EQ(+r[0].PID, 0x00ABu);
  // The records sit side by side in one array and are also chained through pNext; the refill check
  // below depends on that chain.
  EXPECT_EQ(+r[0].pNext, &r[1]);
  EXPECT_STREQ(r[1].DeviceName, "virtual:0x1234:0x00AB:V1");
  EXPECT_STREQ(r[1].Interface, "virtual");
  EXPECT_EQ(+r[1].pNext, nullptr);

  // Refilled in place, blocks and all.
  strcpy(r[1].SerialNumber, "junk");
  // A non-null list selects the refill: the same record array is rewritten and the block count
  // stays at 12.
  ASSERT_EQ(m.GetDeviceInformationArray(&list, &total, &memory), 0);
  EXPECT_EQ(+list->pDevice, r);
  EXPECT_STREQ(r[1].SerialNumber, "V1");
  EXPECT_EQ(memory.UsedCount(), 12u);

  // A list with fewer records than devices is refused untouched.
  r[0].pNext = nullptr;
  strcpy(r[0].DeviceName, "kept");
  // Cutting the chain after r[0] leaves one record for two devices. The call fails before writing
  // any text, yet still resets total to 0.
  EXPECT_EQ(m.GetDeviceInformationArray(&list, &total, &memory), KZ_PARAMETER_ERROR);
  EXPECT_EQ(total, 0u);
  EXPECT_STREQ(r[0].DeviceName, "kept");
}

TEST_F(Registry, NewItemState) {
  gFirst = {Usb(0x1234, 0x00AB, "A1")};
  CScannerManager m(kTransports);
  CScannerManagerScannerItem *it = m.GetTargetScannerItem(1);
  ASSERT_NE(it, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(it->byPaddingColorFront[i], 220);
    EXPECT_EQ(it->byPaddingColorRear[i], 220);
  }
  for (uint32_t s : it->dwBackgroundState) EXPECT_EQ(s, KZ_BACKGROUND_STATE_NONE);
  EXPECT_DOUBLE_EQ(it->dRedWeight, 0.299);
  EXPECT_DOUBLE_EQ(it->dGreenWeight, 0.587);
  EXPECT_DOUBLE_EQ(it->dBlueWeight, 0.114);
  // First and last entries of the familiar JPEG example luminance table. Zigzag and row order
  // agree at both positions, so these checks do not pin down the ordering.
  EXPECT_EQ(it->byDQT_Y[0], 16);
  EXPECT_EQ(it->byDQT_Y[63], 99);
  EXPECT_EQ(it->byDQT_C[0], 17);
  // Huffman tables: the code counts add up to the symbols present.
  struct T {
    const uint8_t *counts, *values;
    unsigned n;
  } tables[] = {{it->byDHT_Y_DC_L, it->byDHT_Y_DC_V, 12}, {it->byDHT_C_DC_L, it->byDHT_C_DC_V, 12},
                {it->byDHT_Y_AC_L, it->byDHT_Y_AC_V, 162}, {it->byDHT_C_AC_L, it->byDHT_C_AC_V, 162}};
  // Counts hold the number of codes for each length from 1 to 16 bits. DC tables have 12 symbols,
  // AC tables 10 * 16 + 2 = 162, and the unused tail up to 256 must be zero.
  for (const T &t : tables) {
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i) sum += t.counts[i];
    EXPECT_EQ(sum, t.n);
    for (unsigned i = t.n; i < 256; ++i) EXPECT_EQ(t.values[i], 0);
  }
  EXPECT_EQ(it->byDHT_Y_AC_V[161], 0xFA);
  EXPECT_EQ(it->byDHT_C_AC_V[0], 0x00);
  EXPECT_EQ(it->byDHT_C_AC_V[1], 0x01);
  EXPECT_EQ(it->blDeviceInitialized, 0);
  EXPECT_EQ(it->dwPageCount, 0u);
  EXPECT_EQ(it->pbyGammaTable, nullptr);
  EXPECT_EQ(it->ppBlock, nullptr);
  EXPECT_TRUE(IsValidKzCriticalSection(&it->csJobState));
  EXPECT_TRUE(IsValidKzMutex(&it->mtxPageStart));
  EXPECT_TRUE(IsValidKzCondition(&it->condBackground));

  // An item that never ran a job releases cleanly, also twice.
  CScannerManagerScannerItem loose;
  ASSERT_TRUE(CScannerManager::InternalInitializeItem(&loose));
  // Slot 0 stays null while slot 1 owns a block, so the release has to cope with a partly filled
  // array.
  loose.byBlockCount = 2;
  loose.ppBlock = static_cast<uint8_t **>(calloc(2, sizeof(uint8_t *)));
  loose.ppBlock[1] = static_cast<uint8_t *>(malloc(16));
  CScannerManager::InternalDeleteItem(&loose);
  EXPECT_EQ(loose.ppBlock, nullptr);
  EXPECT_EQ(loose.blBackgroundCleared, 1u);
  // Repeating the call works on the state the first one left, with ppBlock already null.
  CScannerManager::InternalDeleteItem(&loose);
}

// The check is one-sided: a new id that begins a listed one, ignoring case, is dropped, but a
// longer id is added even when a listed one is its beginning. Order of arrival is kept.
TEST_F(Registry, NetworkTargetListKeepsOneEntryPerPrefix) {
  AddInIPAddressList("tcpip:10.0.0.1:99:V:M");
  AddInIPAddressList("TCPIP:10.0.0.1");  // the beginning of a listed id
  AddInIPAddressList("tcpip:10.0.0.1:99:V:M:SERIAL");
  AddInIPAddressList("tcpip:10.0.0.2");
  std::vector<std::string> ids;
  for (KzIPAddressEntry *e = pIPAddressListHead; e; e = e->pNext) ids.push_back(e->szTargetID);
  EXPECT_EQ(ids, (std::vector<std::string>{"tcpip:10.0.0.1:99:V:M", "tcpip:10.0.0.1:99:V:M:SERIAL", "tcpip:10.0.0.2"}));
  DeleteIPAddressList();
  EXPECT_EQ(pIPAddressListHead, nullptr);
}

std::vector<uint32_t> gStopped, gClosed;
// The comma expression records the handle and then returns 0 for success.
int StopJob(uint32_t, uint32_t *h) { return gStopped.push_back(*h), 0; }
int Close(uint32_t, uint32_t *h) { return gClosed.push_back(*h), 0; }

TEST_F(Registry, ShutDownEndsOnlyJobsWithAStartedPage) {
  gFirst = {Usb(0x1234, 0x00AB, "A1"), Usb(0x1234, 0x00AB, "A2"), Usb(0x1234, 0x00AB, "A3")};
  CScannerManager m(kTransports);
  gStopped.clear();
  gClosed.clear();
  m.TerminateAllJobAndDevice(&StopJob, &Close);
  EXPECT_TRUE(gStopped.empty());
  EXPECT_TRUE(gClosed.empty());
  // A non-zero page count is what marks the item for shut-down, so only handle 2 of the three is
  // passed on.
  m.GetTargetScannerItem(2)->dwPageCount = 1;
  m.TerminateAllJobAndDevice(&StopJob, &Close);
  EXPECT_EQ(gStopped, std::vector<uint32_t>{2});
  EXPECT_EQ(gClosed, std::vector<uint32_t>{2});
  // The earlier shut-down did not take the item out of consideration, so handle 2 is closed a
  // second time.
  m.TerminateAllJobAndDevice(nullptr, &Close);  // no job control: the device is still closed
  EXPECT_EQ(gClosed, (std::vector<uint32_t>{2, 2}));
}

}  // namespace
