/* The newest KZ generation (libkzlldnext.so): the calls of kzlld.h and
 * three more, internal storage, detail tuning and the debug mode.
 */
#ifndef KZLLDNEXT_H
#define KZLLDNEXT_H

#include "kzlld.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Detail tuning record (KZTuneDetailParameter, 6 bytes) ------------- */
#pragma pack(push, 1)
typedef struct TUNEDETAILPARAMETER {
  uint16_t Version;          /* logged only */
  uint8_t Size;              /* logged only */
  uint8_t DetailParamType;   /* 1 to 8, see below */
  uint8_t Value;             /* the value; for types 6 and 7 the sign (0 plus, 1 minus) */
  uint8_t Value2;            /* types 6 and 7: the value */
} TUNEDETAILPARAMETER;
#pragma pack(pop)
KZLLD_STATIC_ASSERT(sizeof(TUNEDETAILPARAMETER) == 6, "TUNEDETAILPARAMETER size");
KZLLD_STATIC_ASSERT(offsetof(TUNEDETAILPARAMETER, DetailParamType) == 3, "DetailParamType");
KZLLD_STATIC_ASSERT(offsetof(TUNEDETAILPARAMETER, Value) == 4, "Value");
KZLLD_STATIC_ASSERT(offsetof(TUNEDETAILPARAMETER, Value2) == 5, "Value2");

/* DetailParamType: 1 AFE gain red, 2 green, 3 blue, 4 motor current,
 * 5 motor step, 6 image-sensor start position (sign, value), 7 image-sensor
 * calibration position (sign, value), 8 forced calibration. */
enum {
  KZ_TUNE_AFE_GAIN_R = 1,
  KZ_TUNE_AFE_GAIN_G = 2,
  KZ_TUNE_AFE_GAIN_B = 3,
  KZ_TUNE_MOTOR_CURRENT = 4,
  KZ_TUNE_MOTOR_STEP = 5,
  KZ_TUNE_SENSOR_START_POSITION = 6,
  KZ_TUNE_SENSOR_CALIBRATION_POSITION = 7,
  KZ_TUNE_FORCE_CALIBRATION = 8
};

/* Internal storage functions (KZInternalStorage), each offered when the
 * device's extended ability table announces it:
 *   1 read the record list: *length bytes; the buffer receives the 16-bit
 *     block version x 100 (bytes 0..1), the 32-bit block length (2..5) and,
 *     from byte 7, 304-byte records whose 32-bit fields are in host order;
 *   2 read the 32-bit value into bytes 0..3 (*length at least 4);
 *   3 read *length bytes as the device sends them;
 *   4 and 6 write the first 256 bytes of the buffer (*length at least 256);
 *   5 clear.
 * Another number answers 0 without a transfer when the device has internal
 * storage at all. A null buffer or length, or a length below what the
 * function needs, gives -2005. */
long KZInternalStorage(uint32_t context, uint32_t *phDevice, uint32_t function, uint8_t *buffer,
                       uint32_t *length);
long KZTuneDetailParameter(uint32_t context, uint32_t *phDevice, TUNEDETAILPARAMETER *parameter);
/* Debug level and log and dump folder from now on. A path that is empty,
 * too long, or fails the save-folder checks (a symbolic link on the way, an
 * owner other than root or the user, writable by group or others) changes
 * nothing; missing folders are made with mode 0700. Returns 0. */
int KZSetDebugMode(uint32_t context, uint32_t level, const char *path);

#ifdef __cplusplus
}
#endif

#endif
