// GeneralOperation: tagged reads and writes of device settings and driver
// values. Tags of their own are answered from the inquiry data, the
// imprinter's inquiry data or driver state, or become specific device
// commands; every other tag is a READ or SEND of data type 0xD2 with the
// tag as qualifier. A read never writes more than the caller's byte count.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "CScanner.h"
#include "ClassicEngine.h"
#include "IoObject.h"
#include "KzDrvState.h"
#include "ScanSideState.h"
#include "dbg.h"

namespace classic {

// The JPEG table store besides bDQT_Y and bDQT_C.
uint8_t bDHT_Y_AC_L[16], bDHT_Y_DC_L[16], bDHT_C_AC_L[16], bDHT_C_DC_L[16];
uint8_t bDHT_Y_AC_V[256], bDHT_Y_DC_V[256], bDHT_C_AC_V[256], bDHT_C_DC_V[256];

namespace {

enum : uint8_t {
  DT_GENERAL = 0xD2,
  DT_EJECT_OPTION = 0xAC,
  DT_DEVICE_SETTINGS = 0xAD,
  DT_BUTTON = 0xB3,
  DT_JOB_SETTINGS = 0x6E,
  DT_LIST_50 = 0x50,
  DT_LIST_51 = 0x51,
};
// The caller's button entry is one byte longer than the device's block, because it starts with the
// entry's number.
constexpr uint32_t kButtonEntry = 33, kButtonBlock = 32;
constexpr uint32_t kJobEntry = 260;

// GeneralRead and GeneralSend share this number space, but most of these tags have a case of their
// own only in GeneralSend. The JPEG tags form a closed range that both test before calling
// JpegTable.
enum : uint16_t {
  TAG_JPEG_FIRST = 0x4001,
  TAG_JPEG_LAST = 0x400A,
  TAG_ENABLE_MICR = 0x400B,
  TAG_PAGE_SETTINGS = 0x400C,
  TAG_EJECT_OPTION = 0x400D,
  TAG_BUTTON_TABLE = 0x4012,
  TAG_JOB_RECORD = 0x4017,
  TAG_JOB_NUMBER = 0x4018,
  TAG_JOB_ENTRY = 0x4019,
  TAG_LIST_50 = 0x401B,
  TAG_IMPRINTER_BYTE = 0x4028,
  TAG_IMPRINTER_POWER_OFF = 0x4029,
};

// Bytes per element of a data type. An unlisted type gives 0, which makes the caller's byte count
// 0 whatever the element count is.
uint32_t ElementSize(uint32_t type) {
  switch (type) {
    case 2: case 6: case 9: case 10: return 1;
    case 3: case 7: case 11: return 2;
    case 4: case 8: case 12: case 14: return 4;
    case 5: case 13: case 15: return 8;
    default: return 0;
  }
}

// Turns every element of n bytes between big-endian and host order.
void SwapElements(uint8_t *b, uint32_t n, uint32_t type) {
  const uint32_t size = ElementSize(type);
  auto s16 = [](uint8_t *p) {
    uint16_t v = GetBE16(p);
    memcpy(p, &v, 2);
  };
  auto s32 = [](uint8_t *p) {
    uint32_t v = GetBE32(p);
    memcpy(p, &v, 4);
  };
  // Single bytes and unknown types are skipped, and an incomplete element at the end stays as it
  // is.
  for (uint32_t at = 0; size > 1 && at + size <= n; at += size) {
    if (size == 2) {
      s16(b + at);
    } else if (size == 4 || type != 15) {
      // Eight-byte types other than 15 are two separate 32-bit numbers. 00 00 00 01 00 00 00 02
      // becomes 01 00 00 00 02 00 00 00 on a little-endian host, while type 15 turns the same
      // bytes into 02 00 00 00 01 00 00 00.
      for (uint32_t h = 0; h < size; h += 4) s32(b + at + h);
    } else {
      const uint64_t v = uint64_t(GetBE32(b + at)) << 32 | GetBE32(b + at + 4);
      memcpy(b + at, &v, 8);
    }
  }
}

uint16_t Word(const uint8_t *record, unsigned at) { return GetBE16(record + at); }

// The status test comes first because InternalInitializeScanner fills EndorserInquiryData only
// when bEndorserStatus is 1; otherwise byte 42 means nothing.
bool ImprinterWithBit(uint8_t mask) { return bEndorserStatus == 1 && (EndorserInquiryData[42] & mask); }

// One device command under the device lock; the status words stay as
// they are (the callers decide what a failure reports).
bool Locked(bool (*talk)(void *), void *context) {
  // False covers a missing device, a lock that was not granted and a failed command alike. The
  // command must be run through talk so that the lock is given back on both outcomes.
  if (!pIo || !pIo->IoLockStart()) return false;
  const bool ok = talk(context);
  pIo->IoLockEnd();
  return ok;
}

// Carries the arguments through the plain function pointer that Locked takes. With shortRead set,
// ReadCommand uses the Read overload that gets no qualifier, so the qualifier field is ignored.
struct Command {
  uint8_t *buffer;
  uint32_t length;
  uint8_t type;
  uint16_t qualifier;
  bool shortRead;
};

bool ReadCommand(void *c) {
  Command *k = static_cast<Command *>(c);
  return k->shortRead ? pIo->Read(k->buffer, k->length, k->type, 0)
                      : pIo->Read(k->buffer, k->length, k->type, k->qualifier, 0);
}

bool SendCommand(void *c) {
  Command *k = static_cast<Command *>(c);
  return pIo->Send(k->buffer, k->length, k->type, k->qualifier);
}

// Leaves the status words alone on failure, so a caller can treat a missing answer as a default
// value.
bool DeviceRead(uint8_t *buffer, uint32_t length, uint8_t type, uint16_t qualifier, bool shortRead = false) {
  Command c{buffer, length, type, qualifier, shortRead};
  return Locked(ReadCommand, &c);
}

// A SEND that reports its failure in the status words.
bool DeviceSend(uint8_t *buffer, uint32_t length, uint8_t type, uint16_t qualifier) {
  // Tested here because CarryDeviceStatus does nothing without a device and would leave an old
  // status standing.
  if (!pIo) {
    SetStatusWords(KZ_S_NO_SCANNER, KZ_L_NO_SCANNER);
    return false;
  }
  Command c{buffer, length, type, qualifier, false};
  const bool ok = Locked(SendCommand, &c);
  if (!ok) CarryDeviceStatus();
  return ok;
}

// Any opcode other than CMD_READ sends data out. The length goes into a single byte of the block,
// so it must not exceed 255.
bool ImprinterCommand(uint8_t opcode, uint8_t type, uint8_t *data, uint32_t length) {
  if (!pIo || !pIo->IoLockStart()) return false;
  uint8_t block[kCommandBlockSize] = {opcode, 0, type, 0, 0, 0, 0, 0, uint8_t(length), 0};
  const bool ok = opcode == CMD_READ ? pIo->EndoserDoIo(block, data, length, 0) : pIo->EndoserDoIo(block, data, 0, length);
  pIo->IoLockEnd();
  return ok;
}

// The JPEG table of a tag and its size (a value table's used length comes
// from its length table; above 256 it cannot be held).
uint8_t *JpegTable(uint16_t tag, uint32_t *size) {
  uint8_t *lengths = nullptr, *values = nullptr;
  switch (tag) {
    case 0x4001: *size = 64; return bDQT_Y;
    case 0x4002: *size = 64; return bDQT_C;
    case 0x4003: *size = 16; return bDHT_Y_AC_L;
    case 0x4005: *size = 16; return bDHT_Y_DC_L;
    case 0x4007: *size = 16; return bDHT_C_AC_L;
    case 0x4009: *size = 16; return bDHT_C_DC_L;
    case 0x4004: lengths = bDHT_Y_AC_L, values = bDHT_Y_AC_V; break;
    case 0x4006: lengths = bDHT_Y_DC_L, values = bDHT_Y_DC_V; break;
    case 0x4008: lengths = bDHT_C_AC_L, values = bDHT_C_AC_V; break;
    // Stands for 0x400A only, since both callers check the tag range first.
    default: lengths = bDHT_C_DC_L, values = bDHT_C_DC_V; break;
  }
  // Sixteen counts of up to 255 can add up to 4080, more than the 256-byte value table holds, so
  // callers must check the size. Counts of 0, 2 and 1 with the rest zero give 3. The length table
  // has to be sent before its value table: with all counts zero, no value bytes are copied.
  uint32_t used = 0;
  for (unsigned i = 0; i < 16; ++i) used += lengths[i];
  *size = used;
  return values;
}

// Text of a record up to its last non-blank character, at most max.
uint32_t TrimmedText(const uint8_t *text, uint32_t field, uint32_t max, char *out) {
  uint32_t len = field;
  while (len && (text[len - 1] == ' ' || text[len - 1] == 0)) --len;
  // The caller's array must hold max + 1 bytes for the terminator. "AB12" padded with blanks to 16
  // gives 4.
  if (len > max) len = max;
  memcpy(out, text, len);
  out[len] = 0;
  return len;
}

// Writes into the caller's buffer and cuts every value to its n bytes. GeneralRead clears the
// buffer first, so whatever is not written reads as zero.
struct Reader {
  uint8_t *buffer;
  uint32_t n;
  // Stores the low byte first: 0x1234 with size 2 gives 34 12, and a caller with one byte gets
  // only 34.
  void Value(uint64_t v, uint32_t size) {
    const uint32_t k = n < size ? n : size;
    for (uint32_t i = 0; i < k; ++i) buffer[i] = uint8_t(v >> (8 * i));
  }
  void Bytes(const void *data, uint32_t size) { memcpy(buffer, data, n < size ? n : size); }
  // The local array limits max to 31. Blank text leaves the buffer zeroed, and the terminator is
  // copied only where n has room for it.
  void Text(const uint8_t *text, uint32_t field, uint32_t max) {
    char t[32];
    const uint32_t len = TrimmedText(text, field, max, t);
    if (len) Bytes(t, len + 1);
  }
};

bool Refuse() {
  SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
  return false;
}

// Without the inquiry bit the device is not asked and the caller gets the zeroed buffer. The
// result is true whether or not the device answered, so zeros can also stand for a failed read.
bool GenericRead(uint16_t tag, uint32_t type, Reader &r) {
  if (!(InquiryData[128] & 0x08)) return true;
  DeviceRead(r.buffer, r.n, DT_GENERAL, tag);
  SwapElements(r.buffer, r.n, type);
  return true;
}

// Works in a fixed order: sizes are checked, the buffer is cleared, then the tag picks its source.
// Cases that write through the raw buffer instead of Reader rely on the size check, so a new one
// of that kind needs its own line there.
bool GeneralRead(uint16_t tag, uint32_t type, uint16_t count, uint8_t *buffer) {
  DbgPrintf(1, "GeneralRead:Tag %d,DataType %d, Count%d", tag, int(type), count);
  const uint32_t n = uint32_t(count) * ElementSize(type);
  const uint8_t *q = InquiryData;
  const uint8_t *e = EndorserInquiryData;
  // Records larger than the caller's bytes are refused before anything is written.
  const uint32_t buttons = q[92];
  // The smallest buffer for tags that write whole records. With 3 buttons tag 39 needs 33 * 3 + 4
  // = 103 bytes. Tags 55 and 57 use count itself as a byte length, whatever the element type.
  uint32_t need = 0;
  if (tag == 39) need = kButtonEntry * buttons + 4;
  if (tag == 51) need = 16;
  if (tag == 52) need = kJobEntry;
  if (tag == 55 || tag == 57) need = count;
  // The size matters only when the device has the function. Without the inquiry bit nothing is
  // written beyond the cleared bytes, so a small buffer is then accepted.
  if (need > n && ((tag != 51 && tag != 52) || (q[159] & 0x10)) && ((tag != 55 && tag != 57) || (q[159] & 0x02)))
    return Refuse();
  if (n) memset(buffer, 0, n);
  Reader r{buffer, n};
  const bool rack94 = q[94] & 0x04, rack128 = q[128] & 0x10;
  switch (tag) {
    // The inquiry's own word wins. Only when it is zero does the presence bit give 120, and
    // without that bit the answer is 0. Tags 3, 5 and 7 follow the same pattern; 2, 4, 6 and 8 use
    // the bit alone.
    case 1: r.Value(Word(q, 138) ? Word(q, 138) : (rack94 ? 120 : 0), 2); break;
    case 2:
    case 4: r.Value(rack94 ? 120 : 0, 2); break;
    case 3: r.Value(Word(q, 134) ? Word(q, 134) : (rack94 ? 120 : 0), 2); break;
    case 5: r.Value(Word(q, 140) ? Word(q, 140) : (rack128 ? 120 : 0), 2); break;
    case 6:
    case 8: r.Value(rack128 ? 120 : 0, 2); break;
    case 7: r.Value(Word(q, 136) ? Word(q, 136) : (rack128 ? 120 : 0), 2); break;
    case 10: r.Text(q + 16, 16, 15); break;
    case 11: {
      // A 24-bit big-endian number: bytes 01 86 A0 give 100000. It is used only when the 16-bit
      // word at 87 is smaller and not 0xFFFF; otherwise the tag goes to the device like an
      // unlisted one.
      const uint32_t v = uint32_t(q[130]) << 16 | Word(q, 131);
      if (Word(q, 87) != 0xFFFF && Word(q, 87) < v) r.Value(v, 4);
      else GenericRead(tag, type, r);
      break;
    }
    // Gives 0 when IsMicrOK is false or there is no device, 1 when only that check passes, and 2
    // when GetMicrStatus is non-zero as well.
    case 12: r.Value(pIo && pIo->IsMicrOK() ? (pIo->GetMicrStatus() ? 2 : 1) : 0, 1); break;
    case 13: r.Value(Word(q, 144), 2); break;
    case 14: r.Value(q[146], 1); break;
    case 15: r.Value(bEndorserStatus, 1); break;
    case 16: r.Text(e + 16, 16, 16); break;
    case 17: r.Text(e + 32, 4, 4); break;
    case 18: r.Value(bImprinterStatus, 1); break;
    case 19: r.Value(Word(q, 151), 2); break;
    case 21: r.Value((q[156] >> 5) & 3, 1); break;
    case 22: r.Value(e[42] & 1, 1); break;
    case 23: r.Value(Word(e, 50), 2); break;
    case 24: r.Value((q[155] >> 2) & 0x0F, 1); break;
    case 25: {
      uint8_t v = 0;
      if (!DeviceRead(&v, 1, DT_EJECT_OPTION, 0, true)) v = 0;
      r.Value(v, 1);
      break;
    }
    case 26: r.Value(q[155] >> 7, 1); break;
    // The whole 64-byte record is read although only bytes 17 to 24 go to the caller; a failed
    // read gives zeros.
    case 27: {
      uint8_t v[64] = {};
      if (!DeviceRead(v, sizeof v, DT_DEVICE_SETTINGS, 0, true)) memset(v, 0, sizeof v);
      r.Bytes(v + 17, 8);
      break;
    }
    case 30: r.Value((q[157] >> 5) & 1, 1); break;
    case 37: r.Value((q[157] >> 3) & 1, 1); break;
    case 38: r.Value((q[157] >> 1) & 1, 1); break;
    case 39: {
      // The leading length is in host order and does not count its own four bytes, so 3 buttons
      // give 99. GeneralSend expects the same layout back for TAG_BUTTON_TABLE.
      const uint32_t length = kButtonEntry * buttons;
      memcpy(buffer, &length, 4);
      for (uint32_t b = 0; b < buttons; ++b) {
        uint8_t block[kButtonBlock] = {};
        uint8_t *entry = buffer + 4 + kButtonEntry * b;
        entry[0] = uint8_t(b + 1);
        // The device counts buttons from 0, the caller's entries from 1. A button that cannot be
        // read keeps its number with zeros behind it, and the loop goes on.
        if (!DeviceRead(block, sizeof block, DT_BUTTON, uint16_t(b))) continue;
        const uint16_t number = GetBE16(block);
        memcpy(entry + 1, &number, 2);
        memcpy(entry + 3, block + 2, 3);
      }
      break;
    }
    case 40: r.Value(q[158] >> 7, 1); break;
    // This read consumes its value: the oldest two bytes leave the front, the rest move up and FF
    // FF fills the end. Taking and shifting happen under one lock, so no other holder of
    // csScanningStatus sees the array half moved.
    case 50: {
      uint8_t oldest[2];
      EnterKzCriticalSection(&csScanningStatus);
      memcpy(oldest, bSkewAngle, 2);
      memmove(bSkewAngle, bSkewAngle + 2, sizeof bSkewAngle - 2);
      bSkewAngle[sizeof bSkewAngle - 2] = bSkewAngle[sizeof bSkewAngle - 1] = 0xFF;
      LeaveKzCriticalSection(&csScanningStatus);
      r.Bytes(oldest, 2);
      break;
    }
    case 51:
      if (q[159] & 0x10) {
        DeviceRead(buffer, 16, DT_JOB_SETTINGS, 0);
        SwapElements(buffer, 4, 4);
        SwapElements(buffer + 4, 2, 3);
      }
      break;
    case 52:
    case 53: {
      if (!(q[159] & 0x10)) return tag == 52;
      const uint32_t length = tag == 52 ? kJobEntry : n;
      // Tag 53 reads as many 260-byte records as the buffer holds exactly: 520 bytes make two, 500
      // fail. The status words are not set for this.
      if (tag == 53 && (n == 0 || n % kJobEntry != 0)) return false;
      DeviceRead(buffer, length, DT_JOB_SETTINGS, tag == 52 ? 1 : 2);
      for (uint32_t at = 0; at + kJobEntry <= length; at += kJobEntry) {
        SwapElements(buffer + at, 2, 3);
        // Byte 3 gives the length in bytes of the 16-bit units from offset 6; an odd length is
        // rounded down, so 7 swaps 6 bytes. The largest value, 255, gives 254, which ends exactly
        // at byte 260 of the record.
        SwapElements(buffer + at + 6, 2u * (buffer[at + 3] / 2u), 3);
      }
      break;
    }
    case 54:
    case 56:
      if (q[159] & 0x02) {
        uint8_t v[2] = {};
        if (DeviceRead(v, 2, tag == 54 ? DT_LIST_51 : DT_LIST_50, 0)) r.Value(GetBE16(v), 2);
      }
      break;
    case 55:
    case 57:
      if (q[159] & 0x02) {
        DeviceRead(buffer, count, tag == 55 ? DT_LIST_51 : DT_LIST_50, 1);
        // Offsets of the 16-bit fields in each 16-byte record. Bytes 12 and 13 are not swapped and
        // reach the caller as sent.
        static const uint8_t kWords[] = {0, 2, 4, 6, 8, 10, 14};
        for (uint32_t at = 0; at + 16 <= count; at += 16)
          for (uint8_t w : kWords) SwapElements(buffer + at + w, 2, 3);
      }
      break;
    case 66: r.Value(Word(e, 36), 2); break;
    case 86: r.Value((q[164] >> 5) & 1, 1); break;
    case 87:
      if (q[164] & 0x20) {
        uint8_t v[2] = {};
        if (DeviceRead(v, 2, DT_DEVICE_SETTINGS, 5)) r.Value(GetBE16(v), 2);
      }
      break;
    case 88:
      if (ImprinterWithBit(0x40)) {
        uint8_t v = 0;
        if (ImprinterCommand(CMD_READ, 0x50, &v, 1)) r.Value(v, 1);
      }
      break;
    case 89: r.Value(bEndorserStatus == 1 ? (e[42] >> 6) & 1 : 0, 1); break;
    case 94: r.Value((q[164] >> 3) & 1, 1); break;
    case TAG_ENABLE_MICR: r.Value(bEnableMicr, 1); break;
    default:
      if (tag >= TAG_JPEG_FIRST && tag <= TAG_JPEG_LAST) {
        uint32_t size;
        const uint8_t *table = JpegTable(tag, &size);
        // The cap keeps the copy inside the 256-byte table even when the length table adds up to
        // more.
        r.Bytes(table, size > 256 ? 256 : size);
      } else {
        GenericRead(tag, type, r);
      }
  }
  return true;
}

// Handles driver values in memory and turns the rest into device commands, with numbers swapped
// from host to big-endian order. What a missing device function gives depends on the tag: some
// return true with nothing sent, TAG_LIST_50 returns false.
bool GeneralSend(uint16_t tag, uint32_t type, uint16_t count, uint8_t *buffer) {
  DbgPrintf(1, "GeneralSend:Tag %d,DataType %d, Count%d", tag, int(type), count);
  const uint32_t n = uint32_t(count) * ElementSize(type);
  const uint8_t *q = InquiryData;
  if (tag >= TAG_JPEG_FIRST && tag <= TAG_JPEG_LAST) {
    uint32_t size;
    uint8_t *table = JpegTable(tag, &size);
    if (size > 256) return Refuse();
    // A short buffer replaces only the front of the table; bytes past the table's size are
    // ignored.
    memcpy(table, buffer, n < size ? n : size);
    return true;
  }
  switch (tag) {
    case TAG_ENABLE_MICR:
      if (n < 1) return Refuse();
      DbgPrintf(1, "Send Enable Micr data=%d", buffer[0]);
      bEnableMicr = buffer[0];
      return true;
    case TAG_PAGE_SETTINGS: {
      // The new list is allocated before the old one is freed, so running out of memory leaves the
      // previous settings in force. An empty list clears them.
      uint8_t *list = n ? static_cast<uint8_t *>(malloc(n)) : nullptr;
      if (n && !list) {
        SetStatusWords(KZ_S_NO_MEMORY_FRONT, KZ_L_NO_MEMORY);
        return false;
      }
      if (n) memcpy(list, buffer, n);
      free(pDriverParameterImprinter_PageSettingParameter);
      pDriverParameterImprinter_PageSettingParameter = list;
      wDriverParameterImprinter_PageSettingparameter_Num = uint16_t(n);
      DbgPrintf(1, "Send Endorser Page Setting Parameters Num=%d", int(n));
      return true;
    }
    case TAG_EJECT_OPTION: {
      if (n < 1) return Refuse();
      uint8_t v = buffer[0];
      return DeviceSend(&v, 1, DT_EJECT_OPTION, 0);
    }
    case TAG_BUTTON_TABLE: {
      if (n < 4) return Refuse();
      uint32_t length;
      memcpy(&length, buffer, 4);
      const uint32_t count33 = length / kButtonEntry;
      // The sum is made in 64 bits because a length near the 32-bit limit would wrap and pass. A
      // length of 66 means two entries and needs at least 70 bytes. A length that is no multiple
      // of 33 passes only if its whole entries match the device's button count.
      if (uint64_t(length) + 4 > n || !(length % kButtonEntry == 0 || count33 == q[92])) return Refuse();
      for (uint32_t b = 0; b < count33; ++b) {
        const uint8_t *entry = buffer + 4 + kButtonEntry * b;
        // Entries must be numbered 1, 2, 3 and so on without gaps. The check runs inside the loop,
        // so entries before a wrong one have already been sent.
        if (entry[0] != b + 1) return Refuse();
        uint8_t block[kButtonBlock] = {};
        uint16_t number;
        memcpy(&number, entry + 1, 2);
        // The number goes out big-endian, the next three bytes unchanged, and the rest of the
        // block as zeros.
        PutBE16(block, number);
        memcpy(block + 2, entry + 3, 3);
        if (!DeviceSend(block, sizeof block, DT_BUTTON, uint16_t(entry[0] - 1))) return false;
      }
      return true;
    }
    case TAG_JOB_RECORD:
    case TAG_JOB_NUMBER:
    case TAG_JOB_ENTRY: {
      if (!(q[159] & 0x10)) return true;
      const uint32_t size = tag == TAG_JOB_RECORD ? 16 : (tag == TAG_JOB_NUMBER ? 2 : kJobEntry);
      // Shorter data is accepted: the swaps then work on the zero padding of the copy, and only n
      // bytes are sent.
      if (n > size) return Refuse();
      uint8_t copy[kJobEntry] = {};
      memcpy(copy, buffer, n);
      if (tag == TAG_JOB_RECORD) {
        SwapElements(copy, 4, 4);
      } else {
        SwapElements(copy, 2, 3);
        // The units from offset 6 are swapped only for records with 1 in byte 2; byte 3 is their
        // length, as in the read of tag 52.
        if (tag == TAG_JOB_ENTRY && copy[2] == 1) SwapElements(copy + 6, 2u * (copy[3] / 2u), 3);
      }
      return DeviceSend(copy, n, DT_JOB_SETTINGS, tag == TAG_JOB_RECORD ? 0 : (tag == TAG_JOB_NUMBER ? 1 : 2));
    }
    case TAG_LIST_50: {
      if (!(q[159] & 0x02)) return false;
      if (n >= 2) SwapElements(buffer, 2, 3);
      static const uint8_t kWords[] = {0, 2, 4, 6, 8, 12};
      // A two-byte head is followed by 14-byte records. A count of 30 gives two records, the
      // second ending at byte 30; the test against n leaves out records the buffer does not fully
      // hold.
      for (uint32_t i = 0; i < count / 14u && 2 + 14 * (i + 1) <= n; ++i)
        for (uint8_t w : kWords) SwapElements(buffer + 2 + 14 * i + w, 2, 3);
      Command c{buffer, n, DT_LIST_50, 0, false};
      // Goes past DeviceSend on purpose of result only: a failure returns false but leaves the
      // status words as they were.
      return Locked(SendCommand, &c);
    }
    case TAG_IMPRINTER_BYTE: {
      if (!ImprinterWithBit(0x40)) return true;
      if (n < 1) return Refuse();
      uint8_t v = buffer[0];
      return ImprinterCommand(CMD_SEND, 0x50, &v, 1);
    }
    case TAG_IMPRINTER_POWER_OFF: {
      if (!ImprinterWithBit(0x10)) return true;
      if (n < 2) return Refuse();
      uint16_t v;
      memcpy(&v, buffer, 2);
      uint8_t wire[2];
      // The caller's value is in host order, while the imprinter gets it high byte first.
      PutBE16(wire, v);
      return ImprinterCommand(CMD_SEND, 0xA9, wire, 2);
    }
    default: {
      std::vector<uint8_t> copy;
      try {
        // Swapping happens in a copy so that the caller's data stays as it was. The allocation
        // failure is caught here because it must not leave the extern "C" entry point as an
        // exception.
        copy.assign(buffer, buffer + n);
      } catch (const std::bad_alloc &) {
        SetStatusWords(KZ_S_NO_MEMORY_FRONT, KZ_L_NO_MEMORY);
        return false;
      }
      SwapElements(copy.data(), n, type);
      return DeviceSend(copy.data(), n, DT_GENERAL, tag);
    }
  }
}

}  // namespace

// Operation 1 reads and 2 writes; anything else is refused. A null buffer is accepted only when
// the byte count is zero, as with an unlisted data type. The state lock covers the whole call,
// including the device exchange.
extern "C" KZ_EXPORT int GeneralOperation(unsigned char operation, unsigned short tag, unsigned type,
                                          unsigned short count, void *buffer) {
  StateLock lock;
  DbgPrintf(1, "=>GeneralOprtaion");
  DbgPrintf(1, "  Operation=%d, Tag=%d, DataType=%x , Data Count=%d", operation, tag, type, count);
  bool ok;
  const uint32_t n = uint32_t(count) * ElementSize(type);
  uint8_t *b = static_cast<uint8_t *>(buffer);
  if ((n && !b) || (operation != 1 && operation != 2))
    ok = Refuse();
  else
    ok = operation == 1 ? GeneralRead(tag, type, count, b) : GeneralSend(tag, type, count, b);
  DbgPrintf(1, "<=GeneralOprtaion ret=%d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

}  // namespace classic
