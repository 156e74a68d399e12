/*
 * Keeps a linked list of the devices found at the last listing, each item joining a transport
 * object, a model object and the device record they were made from. RefreshData empties the list,
 * walks the transport table and appends an item for each listed device that a description row
 * matches. The lookups then walk the list from its head and hand out pointers that the list still
 * owns, so a refresh or a DeleteAllItem makes them dangle.
 */
#include "CScannerManager.h"

#include <string.h>

#include <new>

#include "CDeviceDescription.h"
#include "CScanner.h"
#include "dbg.h"
#include "kzdrv.h"

namespace classic {

CScannerManager::CScannerManager() { RefreshData(); }

CScannerManager::~CScannerManager() { DeleteAllItem(); }

void CScannerManager::DeleteAllItem() {
  for (Item *it = m_pHead; it;) {
    Item *next = it->next;
    delete it->io;
    delete it->scanner;
    delete it;
    it = next;
  }
  m_pHead = m_pTail = nullptr;
  m_dwCount = 0;
}

// Takes ownership of both objects only when it returns true; on false the caller must still delete
// them.
bool CScannerManager::AddItem(IoObject *io, CScanner *scanner, const KzDrvDeviceInformation *info) {
  Item *it = new (std::nothrow) Item;
  if (!it) return false;
  it->io = io;
  it->scanner = scanner;
  memcpy(&it->info, info, sizeof it->info);
  it->next = nullptr;
  if (m_pTail)
    m_pTail->next = it;
  else
    m_pHead = it;
  m_pTail = it;
  ++m_dwCount;
  return true;
}

void CScannerManager::RefreshData() {
  DeleteAllItem();
  for (const IoObjectsRow *row = IoObjects; row->GetDeviceList; ++row) {
    KzDrvDeviceInformation *list = nullptr;
    uint32_t count = 0;
    if (!row->GetDeviceList(&list, &count)) continue;
    for (uint32_t i = 0; i < count; ++i) {
      const CDeviceDescription *match = nullptr;
      // The first matching row wins, so the table order decides between rows that overlap.
      for (unsigned r = 0; DeviceConfigurationArray[r].Kind() != KIND_NONE; ++r) {
        if (DeviceConfigurationArray[r].CheckMatch(&list[i])) {
          match = &DeviceConfigurationArray[r];
          break;
        }
      }
      if (!match) continue;
      IoObject *io = row->Create(&list[i]);
      CScanner *scanner = nullptr;
      try {
        scanner = match->Factory() ? match->Factory()() : nullptr;
      } catch (const std::bad_alloc &) {
        scanner = nullptr;
      }
      // After a successful add the list owns the pair; otherwise both are deleted below, where a
      // null pointer is harmless.
      if (io && scanner && AddItem(io, scanner, &list[i])) continue;
      delete io;
      delete scanner;
    }
    delete[] list;
  }
}

void CScannerManager::GetScannerData(IoObject **io, CScanner **scanner, const char *name) {
  IoObject *foundIo = nullptr;
  CScanner *foundScanner = nullptr;
  if (m_pHead) {
    if (!name || !name[0]) {
      foundIo = m_pHead->io;
      foundScanner = m_pHead->scanner;
    } else {
      // The name is read as a description row and matched against each record, so this is not a
      // plain text comparison.
      CDeviceDescription row(name);
      if (!row.Refused()) {
        for (Item *it = m_pHead; it; it = it->next) {
          if (row.CheckMatch(&it->info)) {
            foundIo = it->io;
            foundScanner = it->scanner;
            break;
          }
        }
      }
    }
  }
  if (io) *io = foundIo;
  if (scanner) *scanner = foundScanner;
}

unsigned CScannerManager::GetDeviceInformationArray(DeviceInformation **list, unsigned *count) {
  if (list) *list = nullptr;
  if (count) *count = 0;
  if (!list || m_dwCount == 0) return 0;
  auto *entries = new (std::nothrow) DeviceInformation[m_dwCount];
  if (!entries) return 0;
  unsigned i = 0;
  for (Item *it = m_pHead; it; it = it->next, ++i) {
    static_assert(sizeof(DeviceInformation) <= sizeof(KzDrvDeviceInformation), "entry is the record's start");
    // Copies the leading bytes of the larger record; the display name is then written over the
    // name field.
    memcpy(&entries[i], &it->info, sizeof entries[i]);
    CDeviceDescription::DisplayName(&it->info, entries[i].szDeviceName);
  }
  *list = entries;
  if (count) *count = m_dwCount;
  return m_dwCount;
}

void CScannerManager::FillDeviceName(IoObject *io, CScanner *scanner, char *name) {
  if (!name) return;
  memset(name, 0, 256);
  for (Item *it = m_pHead; it; it = it->next) {
    if (it->io == io && it->scanner == scanner) {
      CDeviceDescription::DisplayName(&it->info, name);
      return;
    }
  }
}

}  // namespace classic
