/*
 * Fetches the device's NVM record in two reads and turns it into host byte order inside the
 * caller's buffer. The first read takes only the 5-byte head, which tells the form and the record
 * length; once that length passes the checks, the second read brings in the whole record. The
 * field table then drives the conversion and the logging, so a multi-byte field left out of it
 * stays big-endian.
 */
#include "NVMRecord.h"

#include <string.h>

#include "device/IoObject.h"
#include "log/DbgPrint.h"

namespace kz {

// From PadScanCount on, form 2 offsets are one higher than form 1 offsets, because form 2 has a
// two-byte length at 3 where form 1 has one byte. Entries marked form2Only carry a placeholder 0
// as offset1.
const NVMField kNVMFields[kNVMFieldCount] = {
    {"CtrlID", 0, 0, 2, false},
    {"PadScanCount", 4, 5, 4, false},
    {"ADFSingleModeScanCount", 8, 9, 4, false},
    {"ADFDuplexModeScanCount", 12, 13, 4, false},
    {"FlatbedScanCount", 16, 17, 4, false},
    {"LeadingEdgeFletbed", 20, 21, 2, false},
    {"SideEdgeFletbed", 22, 23, 2, false},
    {"LeadingEgdeADFFrontPage", 24, 25, 2, false},
    {"SideEdgeADFFrontPage", 26, 27, 2, false},
    {"LeadingEdgeADFRearPage", 28, 29, 2, false},
    {"SideEdgeADFRearPage", 30, 31, 2, false},
    {"BornMonth", 32, 33, 2, false},
    {"BornDay", 34, 35, 2, false},
    {"BornYear", 36, 37, 2, false},
    {"FirstScanMonth", 38, 39, 2, false},
    {"FirstScanDay", 40, 41, 2, false},
    {"FirstScanYear", 42, 43, 2, false},
    {"VerticalMagnification", 44, 45, 2, false},
    {"HorizontalMagnification", 46, 47, 2, false},
    {"CCDType", 48, 49, 1, false},
    {"ScanSpeed", 49, 50, 1, false},
    {"PowerSavingTime", 74, 75, 2, false},
    {"RollerCount", 77, 78, 4, false},
    {"MultifeedCount", 81, 82, 4, false},
    {"JamCount", 85, 86, 4, false},
    {"PreFeed", 123, 124, 1, false},
    {"PreFeedTime", 124, 125, 1, false},
    {"FunctionIndex", 125, 126, 1, false},
    {"PowerOffTime", 126, 127, 2, false},
    {"PowerOnTime", 128, 129, 4, false},
    {"ReverseRollerCount", 0, 133, 4, true},
    {"PickupRollerCount", 0, 137, 4, true},
    {"PadLife", 0, 141, 4, true},
    {"ReverseRollerLife", 0, 145, 4, true},
    {"PickupRollerLife", 0, 149, 4, true},
    {"ERPSettingTime", 0, 153, 2, true},
    {"ADFRollerLife", 0, 155, 4, true},
    {"FrictionRollerCount", 0, 159, 4, true},
    {"FrictionRollerLife", 0, 163, 4, true},
    {"LowInkCartridgeWarning", 0, 167, 1, true},
    {"CleanCounter", 0, 168, 4, true},
};

// version and size may be null and are written only on success. After a failure the buffer may
// hold just the head or a partial record.
int InternalReadNVMData_Full(CScannerManagerScannerItem *item, uint8_t *buffer, uint32_t bufferSize,
                             uint8_t *version, uint16_t *size) {
  DbgPrintf(1, "=> InternalReadNVMData_Full");
  int ret = 0;
  IoObject *io = item->pIoObject;
  do {
    if (!buffer || bufferSize < kNVMHeadSize) {
      ret = KZ_PARAMETER_ERROR;
      break;
    }
    if (!io->Read(buffer, kNVMHeadSize, KZ_DT_NVM)) {
      // The fallback keeps a failed read from returning 0, which means success.
      ret = io->lLastStatus ? io->lLastStatus : KZ_SYSTEM_ERROR;
      item->dwStatusLong = ret;
      break;
    }
    const uint8_t form = buffer[2];
    uint32_t length = 0;
    uint32_t largest = 0;
    if (form == 1) {
      length = buffer[3];
      largest = kNVMForm1Size;
    } else if (form == 2) {
      length = GetBE16(buffer + 3);
      largest = kNVMForm2Size;
    } else {
      DbgPrintf(1, "FW return unknowed version.");
      ret = KZ_UNKNOWN_ERROR;
      item->dwStatusLong = ret;
      break;
    }
    DbgPrintf(1, "FW NVM version = %d , size = %d", form, length);
    // The record goes into the caller's buffer: a length beyond the form's
    // record or the buffer is refused.
    if (length < kNVMHeadSize || length > largest || length > bufferSize) {
      // The lower bound ensures that the second read covers the form and length bytes used below.
      DbgPrintf(1, "NVM record length %u refused", length);
      ret = KZ_UNKNOWN_ERROR;
      item->dwStatusLong = ret;
      break;
    }
    memset(buffer, 0, length);
    if (!io->Read(buffer, length, KZ_DT_NVM)) {
      ret = io->lLastStatus ? io->lLastStatus : KZ_SYSTEM_ERROR;
      item->dwStatusLong = ret;
      break;
    }
    // The length is not in kNVMFields, so it is swapped here.
    if (form == 2) {
      const uint16_t h = GetBE16(buffer + 3);
      memcpy(buffer + 3, &h, 2);
    }
    for (const NVMField &f : kNVMFields) {
      if (f.form2Only && form != 2) continue;
      const uint32_t off = form == 1 ? f.offset1 : f.offset2;
      // Short records are accepted, and a field crossing their end is skipped: with length 170,
      // CleanCounter would need 168 + 4 = 172 bytes.
      if (off + f.width > length) continue;
      uint8_t *p = buffer + off;
      uint32_t v = 0;
      if (f.width == 2) {
        v = GetBE16(p);
        // memcpy is used because fields can sit at odd offsets, such as 5.
        uint16_t h = uint16_t(v);
        memcpy(p, &h, 2);
      } else if (f.width == 4) {
        v = GetBE32(p);
        memcpy(p, &v, 4);
      } else {
        v = *p;
      }
      DbgPrintf(2, "NVMData.%s = %i", f.name, static_cast<int>(v));
    }
    // Form 1 becomes 100 and form 2 becomes 200, both within a byte.
    buffer[2] = uint8_t(form * 100);
    if (version) *version = uint8_t(form * 100);
    if (size) *size = uint16_t(length);
  } while (false);
  DbgPrintf(1, "<= InternalReadNVMData_Full ret=%d", ret);
  return ret;
}

}  // namespace kz
