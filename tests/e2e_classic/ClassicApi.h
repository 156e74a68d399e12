// The classic driver as an application sees it: libkzdrv.so opened with
// dlopen and its exported functions looked up by name.
#ifndef KZ_TESTS_E2E_CLASSICAPI_H
#define KZ_TESTS_E2E_CLASSICAPI_H

#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "kzdrv.h"

namespace e2e {

// Opens the driver at run time and binds its exports to typed pointers, so a test can call them
// without linking the library. Load must succeed before the pointers are used: it takes the file
// name from Path, opens it into lib and has Find fill one member after another. The fixtures then
// hand the same lib to ClassicScanApi::Load, so both structs work on one loaded driver. Status
// combines two of the bound functions into one value to compare.
struct ClassicApi {
  void *lib = nullptr;
  int (*InitializeDriver)() = nullptr;
  int (*InitializeScanner)() = nullptr;
  int (*TerminateDriver)() = nullptr;
  int (*ResetScanner)() = nullptr;
  int (*GetScannerStatus)(void *, void *, void *, uint8_t *) = nullptr;
  int (*GetScannerStatusEx)(void *, void *, void *, uint64_t *) = nullptr;
  int (*GetLastStatusCode)(void *, int64_t *) = nullptr;
  int (*GetDeviceList)(DeviceInformation **, unsigned *, int) = nullptr;
  int (*DestroyDeviceList)(DeviceInformation *) = nullptr;
  int (*SelectDevice)(const char *) = nullptr;
  int (*GetOperatingDeviceName)(char *, unsigned) = nullptr;
  int (*GetScannerAbility)(tagScannerAbility *) = nullptr;
  int (*GetScannerAbilityEx)(SCANNERABILITYEX *) = nullptr;
  int (*GetLogicalScannerAbility)(tagScannerAbility *, unsigned char) = nullptr;
  int (*GetLogicalScannerAbilityEx)(SCANNERABILITYEX *, unsigned char) = nullptr;
  int (*GetLightStatus)(uint8_t *) = nullptr;
  int (*LampOn)() = nullptr;
  int (*LampOff)() = nullptr;
  int (*LampDim)() = nullptr;
  int (*SetPowerSaveTime)(uint16_t) = nullptr;
  int (*SendDateTime)() = nullptr;
  int (*ScanToTestCommand)(uint8_t *) = nullptr;
  int (*SendPowerOffTime)(uint16_t) = nullptr;
  int (*ReadLearningStatus)(uint32_t, uint8_t *) = nullptr;
  int (*SendLearningStatus)(uint32_t, uint8_t *) = nullptr;
  int (*IsCalibrationDataFileExist)(uint8_t *) = nullptr;
  int (*ResetCalibrationData)(uint16_t *) = nullptr;
  int (*DoCalibrationData)() = nullptr;
  // An exported variable, like the three below: dlsym yields its address, so a read through the
  // pointer sees the driver's current value, not a copy taken at Load.
  uint32_t *dwStatus = nullptr;
  uint32_t *dwStatusLong = nullptr;
  uint32_t *dwMessageStatus = nullptr;
  uint32_t *dwMessageStatusLong = nullptr;

  // F is deduced from the member passed in. dlsym knows no types, so a member declared with the
  // wrong signature still loads and goes wrong only in use.
  template <class F>
  bool Find(const char *name, F *fn) {
    *fn = reinterpret_cast<F>(dlsym(lib, name));
    if (!*fn) fprintf(stderr, "missing export %s\n", name);
    return *fn != nullptr;
  }

  // Reads the environment at each call, so AllModelsBuild sets its variable before the base SetUp
  // runs Load. With KZ_BINARY_DIR unset, allmodels/libkzdrv.so becomes ./allmodels/libkzdrv.so.
  static std::string Path() {
    const char *dir = getenv("KZ_BINARY_DIR");
    // KZ_CLASSIC_LIBRARY names another build generation of the driver.
    const char *file = getenv("KZ_CLASSIC_LIBRARY");
    // An empty file name counts as unset. The slash makes dlopen take the string as a path instead
    // of searching the library directories.
    return std::string(dir ? dir : ".") + "/" + (file && *file ? file : "libkzdrv.so");
  }

  bool Load(int flags = RTLD_NOW | RTLD_LOCAL) {
    lib = dlopen(Path().c_str(), flags);
    if (!lib) {
      fprintf(stderr, "dlopen %s: %s\n", Path().c_str(), dlerror());
      return false;
    }
    // The chain stops at the first missing name: the members after it stay null, and lib stays
    // open.
    return Find("InitializeDriver", &InitializeDriver) && Find("InitializeScanner", &InitializeScanner) &&
           Find("TerminateDriver", &TerminateDriver) && Find("ResetScanner", &ResetScanner) &&
           Find("GetScannerStatus", &GetScannerStatus) && Find("GetScannerStatusEx", &GetScannerStatusEx) &&
           Find("GetLastStatusCode", &GetLastStatusCode) && Find("GetDeviceList", &GetDeviceList) &&
           Find("DestroyDeviceList", &DestroyDeviceList) && Find("SelectDevice", &SelectDevice) &&
           Find("GetOperatingDeviceName", &GetOperatingDeviceName) && Find("GetScannerAbility", &GetScannerAbility) &&
           Find("GetScannerAbilityEx", &GetScannerAbilityEx) &&
           Find("GetLogicalScannerAbility", &GetLogicalScannerAbility) &&
           Find("GetLogicalScannerAbilityEx", &GetLogicalScannerAbilityEx) &&
           Find("GetLightStatus", &GetLightStatus) && Find("LampOn", &LampOn) && Find("LampOff", &LampOff) &&
           Find("LampDim", &LampDim) && Find("SetPowerSaveTime", &SetPowerSaveTime) &&
           Find("SendDateTime", &SendDateTime) && Find("ScanToTestCommand", &ScanToTestCommand) &&
           Find("SendPowerOffTime", &SendPowerOffTime) && Find("ReadLearningStatus", &ReadLearningStatus) &&
           Find("SendLearningStatus", &SendLearningStatus) &&
           Find("IsCalibrationDataFileExist", &IsCalibrationDataFileExist) &&
           Find("ResetCalibrationData", &ResetCalibrationData) && Find("DoCalibrationData", &DoCalibrationData) &&
           Find("dwStatus", &dwStatus) && Find("dwStatusLong", &dwStatusLong) &&
           Find("dwMessageStatus", &dwMessageStatus) && Find("dwMessageStatusLong", &dwMessageStatusLong);
  }

  // The two status words as the application reads them.
  std::pair<uint32_t, uint64_t> Status() {
    // Preset to 0 because the results of the two calls are not checked. The first value is a byte
    // widened to 32 bits, the second a 64-bit word: the failed page in ClassicJpegTest is expected
    // as 250 and 2023, and 2023 would not fit the byte.
    uint8_t s = 0;
    uint64_t l = 0;
    GetScannerStatus(nullptr, nullptr, nullptr, &s);
    GetScannerStatusEx(nullptr, nullptr, nullptr, &l);
    return {s, l};
  }
};

}  // namespace e2e

#endif
