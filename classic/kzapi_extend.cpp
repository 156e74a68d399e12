// Lamp, power, clock, scan-to, learning and calibration-state calls.
#include <string.h>

#include "CScanner.h"
#include "IoObject.h"
#include "ClassicEngine.h"
#include "DeviceCall.h"
#include "KzDrvState.h"
#include "dbg.h"

namespace classic {

namespace {

// Lamp SEND values.
enum : uint8_t { LAMP_OFF = 0, LAMP_ON = 1, LAMP_DIM = 5 };

// Size of the whole record that IsCalibrationDataFileExist reads; the flag offset below must stay
// inside it.
constexpr unsigned kCalibrationFileInfoSize = 64;
constexpr unsigned kCalibrationFileFlagOffset = 25;
constexpr unsigned kScanToTestSize = 36;

// One device command of an open scanner bracketed by the device lock; the
// device status goes to the status words on every failure.
template <typename F>
bool DeviceCommand(F &&command) {
  // The job's device read thread alone talks to the device while it runs.
  if (RefuseWhileJobHoldsDevice()) return false;
  // Without a scanner there is no device to ask for a status, so the no-scanner words are set
  // here. pIo itself is not tested, so it must be valid whenever pScanner is set.
  if (!pScanner) {
    SetStatusWords(KZ_S_NO_SCANNER, KZ_L_NO_SCANNER);
    return false;
  }
  // CarryDeviceStatus runs inside the bracket, directly after the failed command, so the status it
  // fetches still belongs to that command.
  return WithDevice([&] {
    const bool ok = command();
    if (!ok) CarryDeviceStatus();
    return ok;
  });
}

// The result of DeviceCommand is dropped on purpose: callers get 1 even when no scanner is open or
// the send fails, and must look at the status words.
int Lamp(const char *name, uint8_t value) {
  StateLock lock;
  DbgPrintf(1, "=> %s", name);
  DeviceCommand([&] { return pIo->Send(&value, 1, DT_LAMP, 0); });
  DbgPrintf(1, "<= %s ret=%d", name, 1);
  return 1;  // the failure, if any, is in the status words
}

// True means the pointer was null and the parameter error is already in the status words, so the
// caller only has to return 0.
bool RefuseNull(const void *p) {
  if (p) return false;
  SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
  return true;
}

// Unlike Lamp, this passes the outcome on. The minutes travel high byte first: 300 is 0x012C and
// is sent as 01 2C.
int PowerSave(const char *name, uint16_t minutes) {
  StateLock lock;
  DbgPrintf(1, "=> %s", name);
  uint8_t data[2];
  PutBE16(data, minutes);
  int ret = DeviceCommand([&] { return pIo->Send(data, sizeof data, DT_POWER_SAVE, 0); }) ? 1 : 0;
  DbgPrintf(1, "<= %s ret=%d", name, ret);
  return ret;
}

}  // namespace

// Takes no StateLock and leaves the status words alone: each failure is reported through shortCode
// and longCode, and either may be null. They are not written on success, so the return value
// decides.
int Internal_GetLightStatus(uint8_t *buffer, uint32_t *shortCode, uint32_t *longCode) {
  if (InScanCallback() || JobHoldsDevice()) {
    if (shortCode) *shortCode = KZ_S_DRIVER_BUSY;
    if (longCode) *longCode = KZ_L_DRIVER_BUSY;
    return 0;
  }
  if (!pIo) {
    if (shortCode) *shortCode = KZ_S_NO_SCANNER;
    if (longCode) *longCode = KZ_L_NO_SCANNER;
    return 0;
  }
  // A failed lock skips the read. The codes are fetched before IoLockEnd, while the failed command
  // is still the latest one.
  bool ok = pIo->IoLockStart() && pIo->Read(buffer, 1, DT_LAMP, 0);
  if (!ok) {
    if (shortCode) *shortCode = pIo->GetStatus();
    if (longCode) *longCode = pIo->GetLongStatus();
  }
  pIo->IoLockEnd();
  return ok ? 1 : 0;
}

// One poll of a calibration: the call with firstStep set starts it, and later calls without it
// only read the progress. On failure progress keeps its old value and the codes are filled.
int Internal_DoCalibrationData(uint8_t *progress, bool firstStep, uint32_t *shortCode, uint32_t *longCode) {
  if (InScanCallback() || JobHoldsDevice()) {
    if (shortCode) *shortCode = KZ_S_DRIVER_BUSY;
    if (longCode) *longCode = KZ_L_DRIVER_BUSY;
    return 0;
  }
  if (!pIo) {
    if (shortCode) *shortCode = KZ_S_NO_SCANNER;
    if (longCode) *longCode = KZ_L_NO_SCANNER;
    return 0;
  }
  // Nothing is held between two polls: each one is a lock of its own.
  bool ok = pIo->IoLockStart();
  // Setting firstStep on a later poll would send the start command again.
  if (ok && firstStep) {
    uint8_t command[4] = {};
    ok = pIo->Send(command, sizeof command, DT_CALIBRATION, 0);
  }
  uint8_t answer[4] = {};
  if (ok) ok = pIo->Read(answer, sizeof answer, DT_CALIBRATION_PROGRESS, 0);
  if (ok && progress) *progress = answer[0];
  if (!ok) {
    if (shortCode) *shortCode = pIo->GetStatus();
    if (longCode) *longCode = pIo->GetLongStatus();
  }
  pIo->IoLockEnd();
  return ok ? 1 : 0;
}

extern "C" {

// Returns 0 only for a null pointer. A failed device read still returns 1, with the failure in the
// status words.
KZ_EXPORT int GetLightStatus(uint8_t *status) {
  StateLock lock;
  DbgPrintf(1, "=> GetLightStatus");
  if (RefuseNull(status)) return 0;
  DeviceCommand([&] { return pIo->Read(status, 1, DT_LAMP, 0); });
  DbgPrintf(1, "<= GetLightStatus ret=%d", 1);
  return 1;
}

KZ_EXPORT int LampOn() { return Lamp("LampOn", LAMP_ON); }
KZ_EXPORT int LampOff() { return Lamp("LampOff", LAMP_OFF); }
KZ_EXPORT int LampDim() { return Lamp("LampDim", LAMP_DIM); }

// Ignores its argument and reports success without any device command.
KZ_EXPORT int FlatbedTransLightSwitch(int) {
  DbgPrintf(1, "=> FlatbedTransLightSwitch");
  DbgPrintf(1, "<= FlatbedTransLightSwitch ret=%d", 1);
  return 1;
}

KZ_EXPORT int SetPowerSaveTime(uint16_t minutes) { return PowerSave("SetPowerSaveTime", minutes); }
KZ_EXPORT int SetPowerSavingTime(uint16_t minutes) { return PowerSave("SetPowerSavingTime", minutes); }

KZ_EXPORT int SendDateTime() {
  StateLock lock;
  DbgPrintf(1, "=> SendDateTime");
  int ret = 1;
  // A scanner lacking feature 59 counts as success, with nothing sent. With no scanner the test is
  // passed over, so DeviceCommand sets the no-scanner words and 0 is returned.
  if (pScanner && !pScanner->GetFeature(59)) {
    DbgPrintf(1, "Current scanner can not receieve SendDateTime. Skip this command.");
  } else {
    uint8_t record[9];
    DateTimeRecord(record);
    ret = DeviceCommand([&] { return pIo->Send(record, sizeof record, DT_DATE_TIME, 0); }) ? 1 : 0;
  }
  DbgPrintf(1, "<= SendDateTime ret=%d", ret);
  return ret;
}

// The buffer must hold kScanToTestSize bytes. The null check comes after the feature check, so a
// scanner without feature 60 returns 1 even for null and leaves the buffer untouched.
KZ_EXPORT int ScanToTestCommand(uint8_t *data) {
  StateLock lock;
  DbgPrintf(1, "=> ScanToTestCommand");
  int ret = 1;
  if (pScanner && !pScanner->GetFeature(60)) {
    DbgPrintf(1, "Current scanner can not receieve ScanToTest. Skip this command.");
  } else if (RefuseNull(data)) {
    ret = 0;
  } else {
    ret = DeviceCommand([&] { return pIo->Read(data, kScanToTestSize, DT_DATE_TIME, 0, 0); }) ? 1 : 0;
    if (ret) {
      // Turns the leading big-endian number into host order in place: 00 00 01 02 becomes 02 01 00
      // 00 on a little-endian machine. memcpy is used because the byte buffer need not be aligned.
      uint32_t v = GetBE32(data);
      memcpy(data, &v, sizeof v);
    }
  }
  DbgPrintf(1, "<= ScanToTestCommand ret=%d", ret);
  return ret;
}

KZ_EXPORT int ReadScanToTestData(uint32_t size, uint8_t *buffer) {
  StateLock lock;
  DbgPrintf(1, "=> ReadScanToTestData");
  int ret = 1;
  if (pScanner && !pScanner->GetFeature(60)) {
    // Success here does not mean that the buffer was filled.
    DbgPrintf(1, "Current scanner can not receieve ScanToTest. Skip this command.");
  } else if (size && RefuseNull(buffer)) {
    ret = 0;
  } else {
    ret = DeviceCommand([&] { return pIo->Read(buffer, size, DT_POWER_OFF, 0, 0); }) ? 1 : 0;
  }
  DbgPrintf(1, "<= ReadScanToTestData ret=%d", ret);
  return ret;
}

KZ_EXPORT int SendPowerOffTime(uint16_t minutes) {
  StateLock lock;
  DbgPrintf(1, "=> SendPowerOffTime");
  uint8_t data[2];
  PutBE16(data, minutes);
  int ret;
  // The endorser route applies only when the status is 1 and this inquiry bit is set; otherwise
  // the same two bytes go through the normal Send.
  if (bEndorserStatus == 1 && (EndorserInquiryData[42] & 0x20)) {
    // The command block is built by hand here, so the 2 in it must match sizeof data; the bytes
    // not listed are zero.
    uint8_t block[kCommandBlockSize] = {CMD_SEND, 0, DT_POWER_OFF, 0, 0, 0, 0, 0, 2, 0};
    ret = DeviceCommand([&] { return pIo->ImprinterDoIo(block, data, 0, sizeof data); }) ? 1 : 0;
  } else {
    ret = DeviceCommand([&] { return pIo->Send(data, sizeof data, DT_POWER_OFF, 0); }) ? 1 : 0;
  }
  DbgPrintf(1, "<= SendPowerOffTime ret=%d", ret);
  return ret;
}

KZ_EXPORT int ReadLearningStatus(uint32_t size, uint8_t *buffer) {
  StateLock lock;
  DbgPrintf(1, "=> ReadLearningStatus");
  int ret = 0;
  // A null buffer is refused only for a nonzero size, so an empty transfer still reaches the
  // device.
  if (!(size && RefuseNull(buffer)))
    ret = DeviceCommand([&] { return pIo->Read(buffer, size, DT_LEARNING, 0, 0); }) ? 1 : 0;
  DbgPrintf(1, "<= ReadLearningStatus ret=%d", ret);
  return ret;
}

KZ_EXPORT int SendLearningStatus(uint32_t size, uint8_t *buffer) {
  StateLock lock;
  DbgPrintf(1, "=> SendLearningStatus");
  int ret = 0;
  if (!(size && RefuseNull(buffer)))
    ret = DeviceCommand([&] { return pIo->Send(buffer, size, DT_LEARNING, 0); }) ? 1 : 0;
  DbgPrintf(1, "<= SendLearningStatus ret=%d", ret);
  return ret;
}

KZ_EXPORT int IsCalibrationDataFileExist(uint8_t *exists) {
  StateLock lock;
  DbgPrintf(1, "=> IsCalibrationDataFileExist");
  int ret = 0;
  if (!RefuseNull(exists)) {
    uint8_t info[kCalibrationFileInfoSize] = {};
    ret = DeviceCommand([&] { return pIo->Read(info, sizeof info, DT_CALIBRATION_FILE, 0); }) ? 1 : 0;
    // Written only after a successful read, and as the raw device byte, not reduced to 0 or 1.
    if (ret) *exists = info[kCalibrationFileFlagOffset];
  }
  DbgPrintf(1, "<= IsCalibrationDataFileExist ret=%d", ret);
  return ret;
}

// Touches only the two flags, not the device. Afterwards DoCalibrationData reports calibrating
// until gblCalibration_Success is set again.
KZ_EXPORT int ResetCalibrationData(uint16_t *result) {
  StateLock lock;
  if (result) *result = 1;
  gblCalibration_AlreadySendCmdToFW = 0;
  gblCalibration_Success = 0;
  return 1;
}

// Starts nothing itself: it only turns the success flag into a return value and, while that is
// clear, the calibrating status.
KZ_EXPORT int DoCalibrationData() {
  StateLock lock;
  DbgPrintf(1, "=> DoCalibrationData");
  int ret = 1;
  if (!gblCalibration_Success) {
    SetStatusWords(KZ_S_CALIBRATING, KZ_L_CALIBRATING);
    ret = 0;
  }
  DbgPrintf(1, "<= DoCalibrationData ret=%d", ret);
  return ret;
}

}  // extern "C"

}  // namespace classic
