// The classic device registry: the devices found at the last enumeration,
// in listing order, each with its transport and model object.
#ifndef CLASSIC_CSCANNERMANAGER_H
#define CLASSIC_CSCANNERMANAGER_H

#include <stdint.h>

#include "IoObject.h"

struct DeviceInformation;

namespace classic {

class CScanner;

// The transport table: listing functions and factories, ended by a null pair.
struct IoObjectsRow {
  bool (*GetDeviceList)(KzDrvDeviceInformation **list, uint32_t *count);
  IoObject *(*Create)(KzDrvDeviceInformation *info);
};
extern const IoObjectsRow IoObjects[];

class CScannerManager {
 public:
  CScannerManager();
  ~CScannerManager();
  CScannerManager(const CScannerManager &) = delete;
  CScannerManager &operator=(const CScannerManager &) = delete;

  void RefreshData();
  bool AddItem(IoObject *io, CScanner *scanner, const KzDrvDeviceInformation *info);
  void DeleteAllItem();
  unsigned GetDeviceCount() const { return m_dwCount; }
  // A null or empty name gives the first item; a name that is no valid
  // description text finds nothing.
  void GetScannerData(IoObject **io, CScanner **scanner, const char *name);
  void GetDefaultScannerData(IoObject **io, CScanner **scanner) { GetScannerData(io, scanner, nullptr); }
  // A new array of one 1024-byte entry per item; returns the count.
  unsigned GetDeviceInformationArray(DeviceInformation **list, unsigned *count);
  // The display name of the item holding exactly this pair (256 bytes).
  void FillDeviceName(IoObject *io, CScanner *scanner, char *name);

 private:
  struct Item {
    IoObject *io;
    CScanner *scanner;
    KzDrvDeviceInformation info;
    Item *next;
  };
  Item *m_pHead = nullptr;
  Item *m_pTail = nullptr;
  unsigned m_dwCount = 0;
};

}  // namespace classic

#endif
