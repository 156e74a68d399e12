/*
 * Keeps a table of malloc blocks so that leftovers can be freed at the end. NewMem records each
 * block in the first free entry, DeleteMem clears that entry, and one mutex guards the table
 * during these calls and the queries.
 */
#include "CLLDMemoryManager.h"

#include <stdlib.h>
#include <string.h>

namespace kz {

CLLDMemoryManager *pMemManager = nullptr;

CLLDMemoryManager::CLLDMemoryManager() {
  InitialInvalidKzMutex(&mutexTable);
  CreateKzMutex(&mutexTable);
}

// Frees leftover blocks, so pointers still held outside become invalid. It takes no lock: other
// calls must have ended by then.
CLLDMemoryManager::~CLLDMemoryManager() {
  if (pTable) {
    for (uint32_t i = 0; i < dwTableSize; ++i) {
      if (pTable[i].blUsed) free(pTable[i].pBlock);
      pTable[i].blUsed = 0;
      pTable[i].pBlock = nullptr;
    }
    free(pTable);
    pTable = nullptr;
  }
  dwTableSize = 0;
  dwUsedCount = 0;
  DestroyKzMutex(&mutexTable);
}

void *CLLDMemoryManager::NewMem(unsigned int size) {
  CKzMutexLock hold(&mutexTable);
  if (dwUsedCount == dwTableSize) {
    // A full table grows by ten, e.g. from 10 to 20. calloc leaves the new entries unused, and if
    // it fails the old table stays intact. Entries keep their index.
    uint32_t newSize = dwTableSize + kGrowBy;
    Entry *t = static_cast<Entry *>(calloc(newSize, sizeof(Entry)));
    if (!t) return nullptr;
    if (pTable) memcpy(t, pTable, sizeof(Entry) * dwTableSize);
    free(pTable);
    pTable = t;
    dwTableSize = newSize;
  }
  for (uint32_t i = 0; i < dwTableSize; ++i) {
    if (pTable[i].blUsed) continue;
    // A zero size still gives a distinct block the table can record.
    void *b = malloc(size ? size : 1);
    if (!b) return nullptr;
    pTable[i].blUsed = 1;
    pTable[i].pBlock = b;
    ++dwUsedCount;
    return b;
  }
  return nullptr;
}

void CLLDMemoryManager::DeleteMem(void *block) {
  CKzMutexLock hold(&mutexTable);
  if (!pTable || !block) return;
  for (uint32_t i = 0; i < dwTableSize; ++i) {
    // Matched by exact address, so a pointer into the middle of a block is ignored.
    if (pTable[i].blUsed && pTable[i].pBlock == block) {
      free(block);
      pTable[i].blUsed = 0;
      pTable[i].pBlock = nullptr;
      --dwUsedCount;
      return;
    }
  }
}

uint32_t CLLDMemoryManager::TableSize() {
  CKzMutexLock hold(&mutexTable);
  return dwTableSize;
}

uint32_t CLLDMemoryManager::UsedCount() {
  CKzMutexLock hold(&mutexTable);
  return dwUsedCount;
}

int CLLDMemoryManager::IndexOf(void *block) {
  CKzMutexLock hold(&mutexTable);
  for (uint32_t i = 0; pTable && i < dwTableSize; ++i)
    if (pTable[i].blUsed && pTable[i].pBlock == block) return int(i);
  return -1;
}

}  // namespace kz
