// The KZ driver's registry of found devices: asks every transport of the
// transport table for its devices, keeps those the device configuration
// table accepts (one item with its transport and model object each), gives
// them handles 1 to 127, turns names into handles and handles into items and
// builds the application's device list.
#ifndef KZ_CSCANNERMANAGER_H
#define KZ_CSCANNERMANAGER_H

#include <stddef.h>
#include <stdint.h>

#include "CScannerManagerScannerItem.h"
#include "device/IoObject.h"
#include "kzlld.h"
#include "platform/KzPlatform.h"

namespace kz {

class CScanner;
class CLLDMemoryManager;

constexpr uint32_t KZ_MAX_DEVICE_HANDLE = 127;

struct KzDrvDeviceHandleMapNode {
  char szDeviceName[256];
  char szAltDeviceName[256];
  uint32_t dwHandle;
  CScannerManagerScannerItem *pItem;
  KzDrvDeviceHandleMapNode *pNext;
};
static_assert(sizeof(KzDrvDeviceHandleMapNode) == 536, "KzDrvDeviceHandleMapNode size");
static_assert(offsetof(KzDrvDeviceHandleMapNode, szAltDeviceName) == 256, "szAltDeviceName");
static_assert(offsetof(KzDrvDeviceHandleMapNode, dwHandle) == 512, "dwHandle");
static_assert(offsetof(KzDrvDeviceHandleMapNode, pItem) == 520, "pItem");
static_assert(offsetof(KzDrvDeviceHandleMapNode, pNext) == 528, "pNext");

// An exported device call (context, handle pointer), as the shut-down of
// running jobs uses them.
typedef int (*KzDeviceCall)(uint32_t context, uint32_t *phDevice);

class CScannerManager {
 public:
  // Enumerates at once over the transport table IoObjects.
  CScannerManager();
  // The same over another transport table (ended by a null listing function).
  explicit CScannerManager(const IoObjectEntry *transports);
  ~CScannerManager();
  CScannerManager(const CScannerManager &) = delete;
  CScannerManager &operator=(const CScannerManager &) = delete;

  void LockListOperate();
  void UnlockListOperate();

  // Empties the registry and enumerates again.
  void RefreshItemList();
  // Appends a new item owning io and model; false when it cannot be made.
  bool AddItem(IoObject *io, CScanner *model, KzDrvDeviceInformation *info);
  void DeleteAllItem();
  void DeleteDeviceHandleMap();
  // Appends a copy of node with the lowest free handle; false when every
  // handle is given out or the node cannot be made.
  bool AddInDeviceHandleMap(KzDrvDeviceHandleMapNode node);

  CScannerManagerScannerItem *GetTargetScannerItem(uint32_t handle);
  // Null id: the first handle. Names compare without regard to case.
  bool FindDeviceHandle(const char *id, uint32_t *pHandle);
  // The name of the item holding io and model (256 bytes; empty without one).
  void FillDeviceName(IoObject *io, CScanner *model, char *out);
  // Builds a new device list (*ppList null) or refills a list of an earlier
  // call, with blocks of memory. 0, -2005 (a list with fewer records than
  // devices, or no manager) or -2006.
  int GetDeviceInformationArray(DEVLIST **ppList, uint32_t *pTotal, CLLDMemoryManager *memory);
  // Stops the job and closes the device of every item with a started page.
  // stopJob may be null (nothing to stop in a build without job control).
  void TerminateAllJobAndDevice(KzDeviceCall stopJob, KzDeviceCall terminateDevice);

  static uint16_t GetCtrlID();
  static void SetCtrlID(uint16_t id);

  static bool InternalInitializeItem(CScannerManagerScannerItem *item);
  static void InternalDeleteItem(CScannerManagerScannerItem *item);

  uint32_t GetItemCount() const { return dwItemCount; }
  CScannerManagerScannerItem *GetItemHead() const { return pItemHead; }
  // 0, or -2006 when enumeration lost a matched device for lack of memory.
  int32_t GetEnumerationStatus() const { return lEnumerationStatus; }

 private:
  mutex_Info mutexListOperate;
  uint32_t dwItemCount;
  CScannerManagerScannerItem *pItemHead;
  CScannerManagerScannerItem *pItemTail;
  KzDrvDeviceHandleMapNode *pHandleMap;
  uint32_t dwHandleUsed[128];
  const IoObjectEntry *pTransports;
  int32_t lEnumerationStatus;

  static uint16_t CtrlID;
};

// Network target list: "tcpip:" device ids the application named.
struct KzIPAddressEntry {
  char szTargetID[256];
  KzIPAddressEntry *pNext;
};
extern KzIPAddressEntry *pIPAddressListHead;
// Appends id unless an entry already begins with it (case ignored).
void AddInIPAddressList(const char *id);
void DeleteIPAddressList();

}  // namespace kz

#endif
