// The driver settings a host may hand over: folders and device descriptors,
// kept as a private deep copy of the host's record.
#ifndef KZ_CDRIVERSETTING_H
#define KZ_CDRIVERSETTING_H

#include "kzlld.h"

namespace kz {

class CDriverSetting {
 public:
  CDriverSetting() = default;
  ~CDriverSetting();
  CDriverSetting(const CDriverSetting &) = delete;
  CDriverSetting &operator=(const CDriverSetting &) = delete;

  // Copies a version-200 record of at least 282 bytes; false otherwise or
  // when the copy cannot be made. A second call replaces the first copy.
  bool Initialize(void *record);
  // Whether record is one Initialize takes: version 200, at least 282 bytes.
  static bool IsValidRecord(const void *record);

  const char *GetSavePath() const { return m_pSetting ? m_pSetting->SavePath : nullptr; }
  const char *GetCachePath() const { return m_pSetting ? m_pSetting->CachePath : nullptr; }
  unsigned GetGrantDevCount() const { return m_pSetting ? m_pSetting->GrantDevCount : 0; }
  // index below GetGrantDevCount()
  int GetGrantDevFd(int index) const { return m_pSetting->GrantDevFd[index]; }
  const DRIVERSETTING_VER200 *GetSetting() const { return m_pSetting; }

  static char *Dup_cstring(const char *s);
  static int *Dup_ints(const int *v, unsigned count);
  static void RemoveLastSeparator(char *s);
  static DRIVERSETTING_VER200 *Dup_DRIVERSETTING_VER200(const DRIVERSETTING_VER200 *record);
  static void Free_DRIVERSETTING_VER200(DRIVERSETTING_VER200 *copy);

 private:
  DRIVERSETTING_VER200 *m_pSetting = nullptr;
};

// The driver's one settings object, or null: made by KZInitializeDriverEx
// from the host's record, deleted by the driver stop and a failed start.
// The driver start gives the debug log its save folder.
extern CDriverSetting *pCDriverSetting;

}  // namespace kz

#endif
