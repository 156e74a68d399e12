// Tracks every block the driver hands to the application, so the
// application gives each back with KZMemFree and whatever it keeps is freed
// when the driver stops.
#ifndef KZ_CLLDMEMORYMANAGER_H
#define KZ_CLLDMEMORYMANAGER_H

#include <stdint.h>

#include "platform/KzPlatform.h"

namespace kz {

class CLLDMemoryManager {
 public:
  struct Entry {
    int32_t blUsed;
    void *pBlock;
  };
  static constexpr uint32_t kGrowBy = 10;

  CLLDMemoryManager();
  ~CLLDMemoryManager();
  CLLDMemoryManager(const CLLDMemoryManager &) = delete;
  CLLDMemoryManager &operator=(const CLLDMemoryManager &) = delete;

  // A new block of size bytes (contents not cleared), or null.
  void *NewMem(unsigned int size);
  // Frees a block the table records; any other pointer is ignored.
  void DeleteMem(void *block);

  // For tests and logs.
  uint32_t TableSize();
  uint32_t UsedCount();
  // Index of the entry holding block, or -1.
  int IndexOf(void *block);

 private:
  mutex_Info mutexTable;
  Entry *pTable = nullptr;
  uint32_t dwTableSize = 0;
  uint32_t dwUsedCount = 0;
};

// The driver's manager while the driver is started, else null.
extern CLLDMemoryManager *pMemManager;

}  // namespace kz

#endif
