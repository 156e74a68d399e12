// KZTuneDetailParameter: one service tuning value (AFE gains, motor
// current and step, image-sensor positions, forced calibration) sent to the
// scanner as an 8-byte block of its own data type.
#include <string.h>

#include "kzapi/kzapi_internal.h"
#include "kzapi_next.h"
#include "kzexport.h"
#include "kzlldnext.h"

namespace kz {

namespace {

// The types run from 1 to 8, so the data types sent are 88 to 95.
constexpr uint16_t kTuningDataTypeBase = 87;

// The value names of each type, as the log prints them.
struct TuningNames {
  const char *first;
  const char *second;  // types 6 and 7
};
// Indexed by type minus 1, so the order of the rows must follow the type codes: type 6 reads row
// 5, the first with two names.
const TuningNames kNames[] = {
    {"AFEGainValueR", nullptr},
    {"AFEGainValueG", nullptr},
    {"AFEGainValueB", nullptr},
    {"MotorCurrentSelection", nullptr},
    {"MotorStepSelection", nullptr},
    {"ImageSensorStepStartPositionPlusMinus", "ImageSensorStepStartPositionValue"},
    {"ImageSensorStepCalibrationPositionPlusMinus", "ImageSensorStepCalibrationPositionValue"},
    {"ForceDoCalibration", nullptr},
};

bool SignedType(uint8_t type) { return type == KZ_TUNE_SENSOR_START_POSITION || type == KZ_TUNE_SENSOR_CALIBRATION_POSITION; }

// Runs before the type is checked, so a refused type still leaves its version, size and type in
// the log. The range test here keeps the index within kNames.
void LogParameter(const TUNEDETAILPARAMETER &p) {
  DbgPrintf(1, "======= version = %i =======", p.Version);
  DbgPrintf(1, "%-44s= %i", "Size", p.Size);
  DbgPrintf(1, "%-44s= %i", "DetailParamType", p.DetailParamType);
  if (p.DetailParamType < 1 || p.DetailParamType > 8) return;
  const TuningNames &n = kNames[p.DetailParamType - 1];
  DbgPrintf(1, "%-44s= %i", n.first, p.Value);
  if (n.second) DbgPrintf(1, "%-44s= %i", n.second, p.Value2);
}

}  // namespace

// Type 6 with value 1 and value2 20 gives the block 0 0 1 8 1 20 0 0 and data type 93. A refused
// type leaves both block and dataType untouched.
bool BuildTuningBlock(uint8_t type, uint8_t value, uint8_t value2, uint8_t block[8], uint16_t *dataType) {
  if (type < KZ_TUNE_AFE_GAIN_R || type > KZ_TUNE_FORCE_CALIBRATION) return false;
  memset(block, 0, 8);
  block[2] = 1;
  block[3] = 8;
  block[4] = value;
  // For the other six types value2 is dropped and byte 5 stays zero.
  if (SignedType(type)) block[5] = value2;
  *dataType = uint16_t(kTuningDataTypeBase + type);
  return true;
}

}  // namespace kz

using namespace kz;

KZ_EXTERN_C KZ_EXPORT long KZTuneDetailParameter(uint32_t context, uint32_t *phDevice, TUNEDETAILPARAMETER *parameter) {
  (void)context;
  return RunDeviceOperation("KZTuneDetailParameter", true, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (!item->pIoObject) return KZ_NO_SCANNER;
    KzDeviceLock lock(item);
    if (!parameter) {
      item->dwStatusLong = KZ_PARAMETER_ERROR;
      return KZ_PARAMETER_ERROR;
    }
    // A copy, so the values logged, checked and sent are the same even if the caller changes its
    // structure meanwhile.
    const TUNEDETAILPARAMETER p = *parameter;
    LogParameter(p);
    uint8_t block[8];
    uint16_t type = 0;
    if (!BuildTuningBlock(p.DetailParamType, p.Value, p.Value2, block, &type)) {
      item->dwStatusLong = KZ_PARAMETER_ERROR;
      return KZ_PARAMETER_ERROR;
    }
    // The data type travels beside the block, not in it. When the send fails, StoreTransportStatus
    // supplies the result.
    if (!item->pIoObject->Send(block, sizeof block, type)) return StoreTransportStatus(item);
    return 0;
  });
}
