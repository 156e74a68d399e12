// Device list and selection of the classic driver.
#include <stdio.h>
#include <string.h>

#include <new>
#include <set>

#include "CDeviceDescription.h"
#include "CScannerManager.h"
#include "ClassicEngine.h"
#include "KzDrvState.h"
#include "dbg.h"

namespace classic {

namespace {

// Lists GetDeviceList handed out and DestroyDeviceList has not freed.
std::set<DeviceInformation *> &HandedOut() {
  // Created on first use and shared by GetDeviceList, which adds pointers, and DestroyDeviceList,
  // which removes them. Callers hold the StateLock while they touch it.
  static std::set<DeviceInformation *> lists;
  return lists;
}

// Mode 1: one entry per row of the build's table.
unsigned ModelList(DeviceInformation **list) {
  *list = nullptr;
  if (DeviceConfigurationRows == 0) return 0;
  // The nothrow form turns a failed allocation into an empty list. The array form must stay,
  // because DestroyDeviceList releases it with delete[].
  auto *entries = new (std::nothrow) DeviceInformation[DeviceConfigurationRows];
  if (!entries) return 0;
  for (unsigned i = 0; i < DeviceConfigurationRows; ++i) {
    const CDeviceDescription &row = DeviceConfigurationArray[i];
    memset(&entries[i], 0, sizeof entries[i]);
    memcpy(entries[i].Identification, &row.Identification(), sizeof entries[i].Identification);
    entries[i].dwInterfaceKind = row.Kind();
    row.FillDeviceName(&entries[i]);
  }
  *list = entries;
  return DeviceConfigurationRows;
}

}  // namespace

extern "C" {

KZ_EXPORT int GetDeviceList(DeviceInformation **list, unsigned *count, int mode) {
  StateLock lock;
  // If logging is not running yet, this call starts it and stops it again before returning.
  const bool ownLog = !kz::blDebugInitialized;
  if (ownLog) InitializeDbg();
  DbgPrintf(1, "=> GetDeviceList ");
  int ret = 1;
  if (!list || !count) {
    SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
    ret = 0;
  } else {
    DeviceInformation *entries = nullptr;
    unsigned n = 0;
    try {
      if (mode == 0) {
        if (pManager) {
          n = pManager->GetDeviceInformationArray(&entries, nullptr);
        } else {
          // Without a manager, a temporary one serves just this query. The returned array must
          // outlive it and be releasable with delete[].
          CScannerManager temporary;
          n = temporary.GetDeviceInformationArray(&entries, nullptr);
        }
      } else if (mode == 1) {
        n = ModelList(&entries);
      }
      // Recording the pointer can itself run out of memory. The handler below then frees the
      // array, so no list leaves here that DestroyDeviceList would not recognise.
      if (entries) HandedOut().insert(entries);
    } catch (const std::bad_alloc &) {
      delete[] entries;
      entries = nullptr;
      n = 0;
    }
    *list = entries;
    *count = entries ? n : 0;
  }
  DbgPrintf(1, "<= GetDeviceList ret=%d", ret);
  if (ownLog) TerminateDbg();
  return ret;
}

KZ_EXPORT int DestroyDeviceList(DeviceInformation *list) {
  StateLock lock;
  if (!list) return 1;
  // Only recorded pointers are deleted, so a foreign pointer or a second release is refused. Null
  // counts as success.
  auto it = HandedOut().find(list);
  if (it == HandedOut().end()) {
    SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
    return 0;
  }
  HandedOut().erase(it);
  delete[] list;
  return 1;
}

KZ_EXPORT int SelectDevice(const char *name) {
  StateLock lock;
  DbgPrintf(1, "=> SelectDevice  Name=%.255s", name ? name : "");
  int ret = 0;
  const char *text = name ? name : "";
  if (RefuseWhileJobHoldsDevice()) {
  } else if (text[0] && !CDeviceDescription::ValidDescription(text)) {
    SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
  } else if (!pManager) {
    // InitializeScanner selects it.
    snprintf(szTargetDeviceName, sizeof szTargetDeviceName, "%s", text);
    ret = 1;
  } else {
    IoObject *io = nullptr;
    CScanner *scanner = nullptr;
    pManager->GetScannerData(&io, &scanner, text);
    if (!io || !scanner) {
      SetStatusWords(KZ_S_NO_SCANNER, KZ_L_NO_SCANNER);
    } else if (io == pIo && scanner == pScanner) {
      // The device is already the selected one, so it is not initialised again.
      ret = 1;
    } else {
      // The globals are switched first, so that InternalInitializeScanner runs with the new
      // selection in place.
      pIo = io;
      pScanner = scanner;
      snprintf(szTargetDeviceName, sizeof szTargetDeviceName, "%s", text);
      ret = InternalInitializeScanner() ? 1 : 0;
    }
  }
  DbgPrintf(1, "<= SelectDevice ret=%d", ret);
  return ret;
}

KZ_EXPORT int GetOperatingDeviceName(char *buffer, unsigned size) {
  StateLock lock;
  if (!buffer || size == 0) {
    SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
    return 0;
  }
  memset(buffer, 0, size);
  char name[256] = {};
  if (pManager) pManager->FillDeviceName(pIo, pScanner, name);
  size_t n = strnlen(name, sizeof name);
  // Leaves room for the terminator: with size 8, a 20-character name is cut to 7.
  if (n > size - 1) n = size - 1;
  memcpy(buffer, name, n);
  buffer[size - 1] = 0;
  DbgPrintf(1, "OperatingDeviceName ret=%s", buffer);
  return 1;
}

}  // extern "C"

}  // namespace classic
