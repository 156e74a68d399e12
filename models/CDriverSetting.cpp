/*
 * Keeps a private copy of the host's settings record, so the host may release its own afterwards.
 * Initialize checks the record, has Dup_DRIVERSETTING_VER200 build a complete copy and only then
 * swaps it in. Each copy owns its two paths and its descriptor array, and
 * Free_DRIVERSETTING_VER200 releases them together.
 */
#include "CDriverSetting.h"

#include <stdlib.h>
#include <string.h>

namespace kz {

CDriverSetting *pCDriverSetting = nullptr;

bool CDriverSetting::IsValidRecord(const void *record) {
  const DRIVERSETTING_VER200 *r = static_cast<const DRIVERSETTING_VER200 *>(record);
  // A larger Size passes as well, but only the fields known here are copied.
  return r && r->Version == KZ_RECORD_VERSION_200 && r->Size >= sizeof(DRIVERSETTING_VER200);
}

CDriverSetting::~CDriverSetting() { Free_DRIVERSETTING_VER200(m_pSetting); }

bool CDriverSetting::Initialize(void *record) {
  if (!IsValidRecord(record)) return false;
  const DRIVERSETTING_VER200 *r = static_cast<const DRIVERSETTING_VER200 *>(record);
  DRIVERSETTING_VER200 *copy = Dup_DRIVERSETTING_VER200(r);
  if (!copy) return false;
  // The old copy goes only after the new one exists, so a failed call keeps the earlier settings.
  // Pointers obtained from the getters before this point become invalid.
  Free_DRIVERSETTING_VER200(m_pSetting);
  m_pSetting = copy;
  return true;
}

char *CDriverSetting::Dup_cstring(const char *s) {
  if (!s) return nullptr;
  size_t n = strlen(s) + 1;
  char *d = static_cast<char *>(malloc(n));
  if (d) memcpy(d, s, n);
  return d;
}

int *CDriverSetting::Dup_ints(const int *v, unsigned count) {
  if (!v || count == 0) return nullptr;
  int *d = static_cast<int *>(malloc(sizeof(int) * size_t(count)));
  if (d) memcpy(d, v, sizeof(int) * size_t(count));
  return d;
}

void CDriverSetting::RemoveLastSeparator(char *s) {
  if (!s) return;
  size_t n = strlen(s);
  // Takes off one separator at most: "a//" becomes "a/".
  if (n > 0 && (s[n - 1] == '/' || s[n - 1] == '\\')) s[n - 1] = 0;
}

DRIVERSETTING_VER200 *CDriverSetting::Dup_DRIVERSETTING_VER200(const DRIVERSETTING_VER200 *record) {
  if (!record || !record->SavePath || !record->CachePath) return nullptr;
  // Zeroed memory keeps the pointers null until they are filled, so the failure path below can
  // free a half-built copy.
  DRIVERSETTING_VER200 *c = static_cast<DRIVERSETTING_VER200 *>(calloc(1, sizeof(DRIVERSETTING_VER200)));
  if (!c) return nullptr;
  c->Version = record->Version;
  c->Size = record->Size;
  c->SavePath = Dup_cstring(record->SavePath);
  c->CachePath = Dup_cstring(record->CachePath);
  c->GrantDevCount = record->GrantDevCount;
  bool ok = c->SavePath && c->CachePath;
  if (ok && record->GrantDevCount != 0) {
    // A count without an array cannot be copied.
    c->GrantDevFd = Dup_ints(record->GrantDevFd, record->GrantDevCount);
    ok = c->GrantDevFd != nullptr;
  }
  if (!ok) {
    Free_DRIVERSETTING_VER200(c);
    return nullptr;
  }
  RemoveLastSeparator(c->SavePath);
  RemoveLastSeparator(c->CachePath);
  return c;
}

void CDriverSetting::Free_DRIVERSETTING_VER200(DRIVERSETTING_VER200 *copy) {
  if (!copy) return;
  free(copy->SavePath);
  free(copy->CachePath);
  free(copy->GrantDevFd);
  free(copy);
}

}  // namespace kz
