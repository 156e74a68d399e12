/*
 * Finds the attached scanners through the transport table and keeps one item per usable device,
 * with a map from small handle numbers to those items. RefreshItemList drops the old registry,
 * asks each transport for its devices, pairs every device it recognises with a transport object
 * and a model object, and gives it a name and a handle. The look-ups, the device list and the
 * shut-down read that result, so item pointers and handles hold only until the next refresh. The
 * control id and the network target list are shared by the whole process and stand apart from the
 * items.
 */
#include "CScannerManager.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>

#include "CDeviceDescription.h"
#include "CImprinter.h"
#include "CLLDMemoryManager.h"
#include "CScanner.h"
#include "log/DbgPrint.h"

namespace kz {

uint16_t CScannerManager::CtrlID = 0;
KzIPAddressEntry *pIPAddressListHead = nullptr;

namespace {

// Copies at most size - 1 characters and closes dst with a 0: with size 10, a text of 12
// characters keeps its first 9. A null src gives an empty string. Bytes behind the 0 stay as they
// were, so a caller that wants a clean block clears it first.
void CopyBounded(char *dst, size_t size, const char *src) {
  if (size == 0) return;
  size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

// Sizes of the text blocks of one device record.
constexpr unsigned kNameBlock = 256;
constexpr unsigned kVendorBlock = 64;
constexpr unsigned kModelBlock = 64;
constexpr unsigned kSerialBlock = 128;
// GetDeviceInformationArray uses these sizes both to allocate the blocks and to bound the copies
// into them, also when it refills a list from an earlier call, so the two uses must stay equal.
// Nine characters fit here beside the closing 0.
constexpr unsigned kInterfaceBlock = 10;

}  // namespace

// ---- construction ----------------------------------------------------------------------

CScannerManager::CScannerManager() : CScannerManager(IoObjects) {}

// The pointers and the count must be empty before the body runs, because RefreshItemList starts by
// deleting whatever they lead to. A null table gives a manager without devices.
CScannerManager::CScannerManager(const IoObjectEntry *transports)
    : dwItemCount(0), pItemHead(nullptr), pItemTail(nullptr), pHandleMap(nullptr),
      pTransports(transports), lEnumerationStatus(0) {
  InitialInvalidKzMutex(&mutexListOperate);
  CreateKzMutex(&mutexListOperate);
  memset(dwHandleUsed, 0, sizeof dwHandleUsed);
  RefreshItemList();
}

CScannerManager::~CScannerManager() {
  DeleteAllItem();
  DestroyKzMutex(&mutexListOperate);
}

// No method here takes this lock itself; a caller that needs the items and handles to stay
// unchanged across several calls holds it around them.
void CScannerManager::LockListOperate() { LockKzMutex(&mutexListOperate); }
void CScannerManager::UnlockListOperate() { UnlockKzMutex(&mutexListOperate); }

uint16_t CScannerManager::GetCtrlID() { return CtrlID; }

// CtrlID is static, so the id applies to all managers in the process. It is handed on to IoObject
// so that both hold the same value.
void CScannerManager::SetCtrlID(uint16_t id) {
  CtrlID = id;
  IoObject::SetDriverCtrlID(id);
}

// ---- items -------------------------------------------------------------------------------

bool CScannerManager::InternalInitializeItem(CScannerManagerScannerItem *item) {
  // Clearing comes first: InternalDeleteItem may run on this item after a failed initialisation
  // and then needs null in every pointer that was not set.
  memset(static_cast<void *>(item), 0, sizeof *item);
  // Each item gets its own copy of the default tables, so changing them for one device leaves the
  // others alone.
  memcpy(item->byDQT_Y, bDQT_Y, sizeof bDQT_Y);
  memcpy(item->byDQT_C, bDQT_C, sizeof bDQT_C);
  memcpy(item->byDHT_Y_DC_L, bDHT_Y_DC_L, sizeof bDHT_Y_DC_L);
  memcpy(item->byDHT_Y_DC_V, bDHT_Y_DC_V, sizeof bDHT_Y_DC_V);
  memcpy(item->byDHT_Y_AC_L, bDHT_Y_AC_L, sizeof bDHT_Y_AC_L);
  memcpy(item->byDHT_Y_AC_V, bDHT_Y_AC_V, sizeof bDHT_Y_AC_V);
  memcpy(item->byDHT_C_DC_L, bDHT_C_DC_L, sizeof bDHT_C_DC_L);
  memcpy(item->byDHT_C_DC_V, bDHT_C_DC_V, sizeof bDHT_C_DC_V);
  memcpy(item->byDHT_C_AC_L, bDHT_C_AC_L, sizeof bDHT_C_AC_L);
  memcpy(item->byDHT_C_AC_V, bDHT_C_AC_V, sizeof bDHT_C_AC_V);
  // Both sides pad in light grey until a background analysis says otherwise.
  for (int i = 0; i < 3; ++i) {
    item->byPaddingColorFront[i] = 220;
    item->byPaddingColorRear[i] = 220;
  }
  item->dRedWeight = KZ_ITEM_RED_WEIGHT;
  item->dGreenWeight = KZ_ITEM_GREEN_WEIGHT;
  item->dBlueWeight = KZ_ITEM_BLUE_WEIGHT;
  for (uint32_t &s : item->dwBackgroundState) s = KZ_BACKGROUND_STATE_NONE;

  // All six objects are marked invalid before the first one is created, so the clean-up never
  // meets an uninitialised object, whichever creation fails.
  InitialInvalidKzMutex(&item->mtxBackground);
  InitialInvalidKzCondition(&item->condBackground);
  InitialInvalidKzCriticalSection(&item->csJobState);
  InitialInvalidKzMutex(&item->mtxPageStart);
  InitialInvalidKzCondition(&item->condPageStart);
  InitialInvalidKzJobControl(&item->JobControl);
  bool ok = CreateKzMutex(&item->mtxBackground);
  // The call stands to the left of && so that it runs even after an earlier failure; ok still
  // stays false once any creation has failed.
  ok = CreateKzCondition(&item->condBackground) && ok;
  ok = CreateKzCriticalSection(&item->csJobState) && ok;
  ok = CreateKzMutex(&item->mtxPageStart) && ok;
  ok = CreateKzCondition(&item->condPageStart) && ok;
  ok = CreateKzJobControl(&item->JobControl) && ok;
  return ok;
}

// Releases what hangs on the item, but not the item itself, its transport or its model; those are
// left to the caller. It also serves for an item whose initialisation failed half way.
void CScannerManager::InternalDeleteItem(CScannerManagerScannerItem *item) {
  if (!item) return;
  // A job whose end never came goes with its item (the driver stop ends
  // running jobs before it deletes the items).
  if (ScanJob *job = item->pJob.exchange(nullptr))
    if (item->pfnFreeJob) item->pfnFreeJob(job);
  DestroyKzMutex(&item->mtxBackground);
  DestroyKzCondition(&item->condBackground);
  DestroyKzCriticalSection(&item->csJobState);
  DestroyKzMutex(&item->mtxPageStart);
  DestroyKzCondition(&item->condPageStart);
  DestroyKzJobControl(&item->JobControl);
  delete[] item->pbyGammaTable;
  item->pbyGammaTable = nullptr;
  // This buffer goes back through free and the gamma table above through delete[], so code that
  // sets them must allocate with malloc and new[] respectively.
  free(item->pSendImage);
  item->pSendImage = nullptr;
  item->qwSendImageSize = 0;
  FreeItemBlocks(item);
  ClearItemBackground(item);
  // An imprinter of a device that was opened and never closed goes with
  // its item.
  delete item->pImprinter;
  item->pImprinter = nullptr;
}

// On success the item takes over io and model, which DeleteAllItem later deletes; on false they
// still belong to the caller. The info record is copied, and without one the item's record stays
// zero. The new item goes to the tail, where RefreshItemList picks it up.
bool CScannerManager::AddItem(IoObject *io, CScanner *model, KzDrvDeviceInformation *info) {
  CScannerManagerScannerItem *item = new (std::nothrow) CScannerManagerScannerItem;
  if (!item) return false;
  if (!InternalInitializeItem(item)) {
    InternalDeleteItem(item);
    delete item;
    return false;
  }
  if (info) memcpy(&item->DeviceInformation, info, sizeof item->DeviceInformation);
  item->pIoObject = io;
  item->pScanner = model;
  item->pNext = nullptr;
  if (pItemTail)
    pItemTail->pNext = item;
  else
    pItemHead = item;
  pItemTail = item;
  ++dwItemCount;
  return true;
}

// InternalDeleteItem runs before the transport and the model are deleted, so a leftover job is
// freed while both still exist. The handle map goes as well, since its nodes point at the deleted
// items.
void CScannerManager::DeleteAllItem() {
  CScannerManagerScannerItem *item = pItemHead;
  while (item) {
    CScannerManagerScannerItem *next = item->pNext;
    InternalDeleteItem(item);
    delete item->pIoObject;
    delete item->pScanner;
    delete item;
    item = next;
  }
  pItemHead = pItemTail = nullptr;
  dwItemCount = 0;
  DeleteDeviceHandleMap();
}

void CScannerManager::DeleteDeviceHandleMap() {
  KzDrvDeviceHandleMapNode *node = pHandleMap;
  while (node) {
    KzDrvDeviceHandleMapNode *next = node->pNext;
    delete node;
    node = next;
  }
  pHandleMap = nullptr;
  // The handle numbers become free too, so the next device added gets handle 1 again.
  memset(dwHandleUsed, 0, sizeof dwHandleUsed);
}

// Takes the lowest free number from 1 up; 0 is kept to mean that none was found. With 1 and 2 in
// use the new node gets 3. Only the names and pItem of the argument count, its dwHandle is
// ignored. False means no free number or no memory, and the map is then unchanged.
bool CScannerManager::AddInDeviceHandleMap(KzDrvDeviceHandleMapNode node) {
  uint32_t handle = 0;
  for (uint32_t h = 1; h <= KZ_MAX_DEVICE_HANDLE; ++h) {
    if (!dwHandleUsed[h]) {
      handle = h;
      break;
    }
  }
  if (handle == 0) return false;
  KzDrvDeviceHandleMapNode *n = new (std::nothrow) KzDrvDeviceHandleMapNode;
  if (!n) return false;
  memset(n, 0, sizeof *n);
  CopyBounded(n->szDeviceName, sizeof n->szDeviceName, node.szDeviceName);
  CopyBounded(n->szAltDeviceName, sizeof n->szAltDeviceName, node.szAltDeviceName);
  n->pItem = node.pItem;
  n->dwHandle = handle;
  n->pNext = nullptr;
  if (!pHandleMap) {
    pHandleMap = n;
  } else {
    KzDrvDeviceHandleMapNode *t = pHandleMap;
    while (t->pNext) t = t->pNext;
    t->pNext = n;
  }
  dwHandleUsed[handle] = 1;
  return true;
}

// ---- enumeration ----------------------------------------------------------------------

void CScannerManager::RefreshItemList() {
  // Starts from nothing, so earlier item pointers and handles become invalid even for devices that
  // are still attached.
  DeleteAllItem();
  lEnumerationStatus = 0;
  if (!pTransports) return;
  // The table ends at the row whose GetDeviceList is null. A transport that fails is only logged,
  // and the next one still gets its turn.
  for (const IoObjectEntry *row = pTransports; row->GetDeviceList; ++row) {
    KzDrvDeviceInformation *list = nullptr;
    uint32_t count = 0;
    if (!row->GetDeviceList(&list, &count, MatchDefaultDeviceArray)) DbgPrintf(1, "RefreshItemList: a transport could not list its devices");
    for (uint32_t i = 0; list && i < count; ++i) {
      KzDrvDeviceInformation *rec = &list[i];
      const CDeviceDescription *desc = FindDeviceDescription(rec);
      if (!desc) continue;
      IoObject *io = row->Create ? row->Create(rec) : nullptr;
      KzScannerFactory factory = desc->GetFactory();
      CScanner *model = factory ? factory() : nullptr;
      // A device needs both objects. Either one may be the missing one, and delete accepts null.
      if (!model || !io) {
        delete io;
        delete model;
        continue;
      }
      // After a failed AddItem both objects still belong to this loop. The status keeps
      // KZ_NO_MEMORY even if later devices succeed, until the next refresh clears it.
      if (!AddItem(io, model, rec)) {
        DbgPrintf(1, "RefreshItemList: no memory for the device item");
        lEnumerationStatus = KZ_NO_MEMORY;
        delete io;
        delete model;
        continue;
      }
      KzDrvDeviceHandleMapNode node;
      memset(&node, 0, sizeof node);
      // FillDeviceName searches the item list for this pair of objects, so it can only work after
      // AddItem.
      FillDeviceName(io, model, node.szDeviceName);
      // The item's own record carries its device name from now on.
      CopyBounded(pItemTail->DeviceInformation.szDeviceName, sizeof pItemTail->DeviceInformation.szDeviceName,
                  node.szDeviceName);
      node.pItem = pItemTail;
      if (!AddInDeviceHandleMap(node)) {
        // No handle for it: the device stays out of the registry.
        DbgPrintf(1, "RefreshItemList: no free device handle");
        // Undoes AddItem. The item is the tail of a singly linked list, so its predecessor has to
        // be found from the head; if there is none, the list becomes empty.
        CScannerManagerScannerItem *item = pItemTail;
        CScannerManagerScannerItem *prev = nullptr;
        for (CScannerManagerScannerItem *p = pItemHead; p && p != item; p = p->pNext) prev = p;
        if (prev)
          prev->pNext = nullptr;
        else
          pItemHead = nullptr;
        pItemTail = prev;
        --dwItemCount;
        InternalDeleteItem(item);
        delete item->pIoObject;
        delete item->pScanner;
        delete item;
      }
    }
    if (count != 0 && list) delete[] list;
  }
}

// ---- look-ups -------------------------------------------------------------------------

CScannerManagerScannerItem *CScannerManager::GetTargetScannerItem(uint32_t handle) {
  // Gives null for an unknown handle, and also for 0, which is never assigned.
  for (KzDrvDeviceHandleMapNode *n = pHandleMap; n; n = n->pNext)
    if (n->dwHandle == handle) return n->pItem;
  return nullptr;
}

// A null id selects the first device enumerated, because nodes are appended in that order.
// Otherwise whole names are compared without regard to case. pHandle may be null to ask only
// whether the device exists, and it is not written when nothing matches.
bool CScannerManager::FindDeviceHandle(const char *id, uint32_t *pHandle) {
  bool found = false;
  if (pHandleMap) {
    if (!id) {
      if (pHandle) *pHandle = pHandleMap->dwHandle;
      found = true;
    } else {
      for (KzDrvDeviceHandleMapNode *n = pHandleMap; n; n = n->pNext) {
        // The alternative name counts only when it is set; otherwise an empty id would match every
        // node without one.
        if (strcasecmp(n->szDeviceName, id) == 0 ||
            (n->szAltDeviceName[0] && strcasecmp(n->szAltDeviceName, id) == 0)) {
          if (pHandle) *pHandle = n->dwHandle;
          found = true;
          break;
        }
      }
    }
  }
  DbgPrintf(1, "FindDeviceHandle ret=%d", found ? 1 : 0);
  return found;
}

// Clears and fills kNameBlock bytes, so out must have room for 256. The name stays empty if no
// item holds exactly this pair.
void CScannerManager::FillDeviceName(IoObject *io, CScanner *model, char *out) {
  if (!out) return;
  memset(out, 0, kNameBlock);
  for (CScannerManagerScannerItem *item = pItemHead; item; item = item->pNext) {
    if (item->pIoObject != io || item->pScanner != model) continue;
    DeviceInformation local;
    memset(&local, 0, sizeof local);
    // The name is built in a local copy, so the item's own record is not changed here.
    memcpy(&local, &item->DeviceInformation, KZ_DEVICE_INFORMATION_HEAD_SIZE);
    CDeviceDescription::FillDeviceName(&local);
    CopyBounded(out, kNameBlock, local.szDeviceName);
    return;
  }
}

// ---- device list ------------------------------------------------------------------------

int CScannerManager::GetDeviceInformationArray(DEVLIST **ppList, uint32_t *pTotal, CLLDMemoryManager *memory) {
  // Works in two ways: a null *ppList asks for a new list from memory, any other value is refilled
  // in place and needs no memory manager. Callers must therefore set the pointer to null before a
  // first call.
  if (!ppList || !pTotal) return KZ_PARAMETER_ERROR;
  *pTotal = 0;

  // The item's record got its name at enumeration; the list reads a copy,
  // so concurrent list calls share nothing they write.
  auto writeRecord = [](DEVLISTDEVICE *rec, CScannerManagerScannerItem *item) {
    // The text blocks of rec must already exist with the sizes given above.
    DeviceInformation info;
    memset(&info, 0, sizeof info);
    memcpy(&info, &item->DeviceInformation, KZ_DEVICE_INFORMATION_HEAD_SIZE);
    CDeviceDescription::FillDeviceName(&info);
    CopyBounded(rec->DeviceName, kNameBlock, info.szDeviceName);
    CopyBounded(rec->VendorName, kVendorBlock, info.szVendorName);
    CopyBounded(rec->ModelName, kModelBlock, info.szModelName);
    CopyBounded(rec->SerialNumber, kSerialBlock, info.szSerialNumber);
    CopyBounded(rec->Interface, kInterfaceBlock, InterfaceKindText(info.dwInterfaceKind));
    rec->VID = info.Address.usb.wVendorId;
    rec->PID = info.Address.usb.wProductId;
    rec->Address = nullptr;
  };
  auto logRecord = [](unsigned number, const DEVLISTDEVICE *rec) {
    DbgPrintf(1, "******* Node %d", number);
    DbgPrintf(1, " DeviceName = %s", rec->DeviceName);
    DbgPrintf(1, " VendorName = %s", rec->VendorName);
    DbgPrintf(1, " ModelName = %s", rec->ModelName);
    DbgPrintf(1, " SerialNumber = %s", rec->SerialNumber);
    DbgPrintf(1, " Interface = %s", rec->Interface);
    DbgPrintf(1, " VID = 0x%04X", rec->VID);
    DbgPrintf(1, " PID = 0x%04X", rec->PID);
    DbgPrintf(1, " Address = %s", rec->Address ? rec->Address : "");
  };

  if (*ppList) {
    // Refill of an earlier list: only as many records as it has.
    DEVLIST *list = *ppList;
    uint32_t have = 0;
    // The count stops just past the highest handle number, so a list whose links run in a circle
    // cannot hold the loop forever.
    for (DEVLISTDEVICE *r = list->pDevice; r && have <= KZ_MAX_DEVICE_HANDLE; r = r->pNext) ++have;
    if (have < dwItemCount) {
      DbgPrintf(1, "GetDeviceInformationArray: the list holds %u records for %u devices", have, dwItemCount);
      return KZ_PARAMETER_ERROR;
    }
    list->Version = KZ_RECORD_VERSION_200;
    DEVLISTDEVICE *rec = list->pDevice;
    unsigned number = 1;
    // Surplus records are left as they were: with three records and two devices the third keeps
    // its old content, and only the returned total of 2 tells the caller to ignore it.
    for (CScannerManagerScannerItem *item = pItemHead; item && rec; item = item->pNext, rec = rec->pNext) {
      writeRecord(rec, item);
      logRecord(number++, rec);
    }
    *pTotal = dwItemCount;
    DbgPrintf(1, "TotalDevice = %d", dwItemCount);
    return KZ_OK;
  }

  if (!memory) return KZ_PARAMETER_ERROR;
  DEVLIST *list = static_cast<DEVLIST *>(memory->NewMem(sizeof(DEVLIST)));
  if (!list) {
    DbgPrintf(1, "memory allocation failed : %s", "device list");
    return KZ_NO_MEMORY;
  }
  list->Version = KZ_RECORD_VERSION_200;
  list->pDevice = nullptr;
  // Having no devices is a success: the caller gets a list whose pDevice is null.
  if (dwItemCount == 0) {
    *ppList = list;
    DbgPrintf(1, "TotalDevice = %d", 0);
    return KZ_OK;
  }

  DEVLISTDEVICE *array = static_cast<DEVLISTDEVICE *>(memory->NewMem(dwItemCount * sizeof(DEVLISTDEVICE)));
  bool failed = array == nullptr;
  // The failure path below goes over all records, including those never reached, so their pointers
  // must be null by then.
  if (array) memset(array, 0, dwItemCount * sizeof(DEVLISTDEVICE));
  unsigned index = 0;
  for (CScannerManagerScannerItem *item = pItemHead; item && !failed; item = item->pNext, ++index) {
    DEVLISTDEVICE *rec = &array[index];
    rec->DeviceName = static_cast<char *>(memory->NewMem(kNameBlock));
    rec->VendorName = static_cast<char *>(memory->NewMem(kVendorBlock));
    rec->ModelName = static_cast<char *>(memory->NewMem(kModelBlock));
    rec->SerialNumber = static_cast<char *>(memory->NewMem(kSerialBlock));
    rec->Interface = static_cast<char *>(memory->NewMem(kInterfaceBlock));
    if (!rec->DeviceName || !rec->VendorName || !rec->ModelName || !rec->SerialNumber || !rec->Interface) {
      failed = true;
      break;
    }
    memset(rec->DeviceName, 0, kNameBlock);
    memset(rec->VendorName, 0, kVendorBlock);
    memset(rec->ModelName, 0, kModelBlock);
    memset(rec->SerialNumber, 0, kSerialBlock);
    memset(rec->Interface, 0, kInterfaceBlock);
    writeRecord(rec, item);
    // The records lie in one array but are also chained, so a reader can follow pNext until null,
    // as the refill above does.
    rec->pNext = item->pNext ? &array[index + 1] : nullptr;
    logRecord(index + 1, rec);
  }
  if (failed) {
    DbgPrintf(1, "memory allocation failed : %s", "device record");
    if (array) {
      // A failure gives back everything, including finished records, and *ppList stays null, so
      // the caller never sees a partial list.
      for (unsigned i = 0; i < dwItemCount; ++i) {
        memory->DeleteMem(array[i].DeviceName);
        memory->DeleteMem(array[i].VendorName);
        memory->DeleteMem(array[i].ModelName);
        memory->DeleteMem(array[i].SerialNumber);
        memory->DeleteMem(array[i].Interface);
      }
      memory->DeleteMem(array);
    }
    memory->DeleteMem(list);
    *pTotal = 0;
    return KZ_NO_MEMORY;
  }
  list->pDevice = array;
  *ppList = list;
  *pTotal = dwItemCount;
  DbgPrintf(1, "TotalDevice = %d", dwItemCount);
  return KZ_OK;
}

// ---- shut-down ---------------------------------------------------------------------------

void CScannerManager::TerminateAllJobAndDevice(KzDeviceCall stopJob, KzDeviceCall terminateDevice) {
  // Devices with a page count of 0 are passed over. The loop reads the node again after the calls,
  // so neither callback may rebuild or delete the handle map.
  for (KzDrvDeviceHandleMapNode *n = pHandleMap; n; n = n->pNext) {
    uint32_t handle = n->dwHandle;
    CScannerManagerScannerItem *item = GetTargetScannerItem(handle);
    if (!item || item->dwPageCount == 0) continue;
    // The job is stopped before its device is terminated. Both calls get a local copy of the
    // handle, so they cannot alter the map through it.
    if (stopJob) stopJob(0, &handle);
    if (terminateDevice) terminateDevice(0, &handle);
  }
}

// ---- network target list -----------------------------------------------------------------

void AddInIPAddressList(const char *id) {
  if (!id) return;
  size_t n = strnlen(id, 255);
  // The search leaves last on the final entry, so a new one can be appended without a second pass.
  KzIPAddressEntry *last = nullptr;
  for (KzIPAddressEntry *e = pIPAddressListHead; e; e = e->pNext) {
    if (strncasecmp(e->szTargetID, id, n) == 0) return;
    last = e;
  }
  KzIPAddressEntry *e = new (std::nothrow) KzIPAddressEntry;
  if (!e) return;
  CopyBounded(e->szTargetID, sizeof e->szTargetID, id);
  e->pNext = nullptr;
  if (last)
    last->pNext = e;
  else
    pIPAddressListHead = e;
}

// The head is reset at the end, so the list can be filled again and a second call finds nothing to
// delete.
void DeleteIPAddressList() {
  KzIPAddressEntry *e = pIPAddressListHead;
  while (e) {
    KzIPAddressEntry *next = e->pNext;
    delete e;
    e = next;
  }
  pIPAddressListHead = nullptr;
}

}  // namespace kz
