// KZGeneralOperation: tagged reads and writes of device settings and
// ability values that have no call of their own. Each tag is allowed by a
// capability bit of the inquiry record or of its extended ability table;
// most map to one device read or send of a fixed data type.
#include <string.h>

#include <algorithm>
#include <vector>

#include "engine/KZ_InquiryData.h"
#include "kzapi_internal.h"
#include "kzexport.h"
#include "kzlld.h"
#include "models/CScanner.h"

namespace kz {

namespace {

// One exported entry point turns an element count and a data type into a byte length and hands the
// tag to GeneralRead or GeneralSend, with a context holding the device item, the caller's buffer
// and that length. Reads clear the buffer, then answer from data already held or from a device
// record, with big-endian words turned to host order where the tag has them. Writes check
// capability and length, build a zeroed record with its head, turn words to device order and send
// it. Failures travel as thrown int codes and end in the item's dwStatusLong, which the entry
// point returns.
enum : uint32_t { KZ_GENERAL_READ = 1, KZ_GENERAL_WRITE = 2 };

// Write tags.
enum : uint32_t {
  KZ_GO_SET_E0_RECORD = 0x400B,
  KZ_GO_SET_E1_VALUE = 0x400C,
  KZ_GO_SET_TABLE = 0x400D,
  KZ_GO_SET_PAIRS = 0x400E,
  KZ_GO_SET_ULTRASONIC = 0x400F,
  KZ_GO_SET_9D_BYTE = 0x4010,
  KZ_GO_SET_F0_BLOCK = 0x4011,
  KZ_GO_SET_8E_BLOCK = 0x4012,
  KZ_GO_SET_D5_VALUE = 0x4013,
  KZ_GO_RESET = 0x4014,
  KZ_GO_SET_20F = 0x4015,
  KZ_GO_SET_9E = 0x4016,
  KZ_GO_SET_TABLE_507 = 0x4017,
  KZ_GO_SET_8D = 0x4018,
  KZ_GO_SET_8F = 0x4019,
  KZ_GO_SET_NESTED = 0x401A,
  KZ_GO_SET_SCALE_UP = 0x401B,  // newest generation
};

// Capability bits, as (inquiry byte, bit); the extended table's byte 6 is
// addressed as byte kExtFlags.
constexpr size_t kExtFlags = 0x10000;
// Byte and bit are kept together so that Has and WriteContext::Need test the inquiry record and
// the extended flags through one call. Bit 0 is the lowest.
struct Capability {
  size_t byte;
  uint8_t bit;
};
constexpr Capability A4{InquiryOffset::FeatureByte96, 4}, A5{InquiryOffset::FeatureByte96, 5},
    A6{InquiryOffset::FeatureByte96, 6};
constexpr Capability B0{InquiryOffset::FeatureByte97, 0}, B2{InquiryOffset::FeatureByte97, 2},
    B3{InquiryOffset::FeatureByte97, 3}, B7{InquiryOffset::FeatureByte97, 7};
constexpr Capability C0{InquiryOffset::GammaFormat, 0}, C2{InquiryOffset::GammaFormat, 2},
    C3{InquiryOffset::GammaFormat, 3};
constexpr Capability D0{InquiryOffset::FeatureByte91, 0}, D1{InquiryOffset::FeatureByte91, 1};
constexpr Capability T4{kExtFlags, 4}, T5{kExtFlags, 5};

// A missing scanner object and an inquiry without the extended table both count as lacking the
// capability, so callers need no check of their own for either.
bool Has(CScannerManagerScannerItem *item, Capability c) {
  const CScanner *m = item->pScanner;
  if (!m) return false;
  uint8_t byte;
  // kExtFlags is a marker and not an offset into the inquiry, so it must be caught before U8 is
  // called.
  if (c.byte == kExtFlags)
    byte = m->InquiryData.HasExtendedTable() ? m->InquiryDataEAT.Flags : 0;
  else
    byte = m->InquiryData.U8(c.byte);
  // For a byte of 0x50, bit 4 gives 5 & 1 = 1 and bit 5 gives 2 & 1 = 0.
  return (byte >> c.bit) & 1u;
}

// Element size of a DDS_DATA_TYPE code; 0 for an unknown code.
uint32_t ElementSize(uint32_t type) {
  static const uint8_t kSize[] = {1, 2, 4, 8, 1, 2, 4, 1, 1, 2, 4, 8, 4, 8};
  // Code 2 is entry 0, so code 4 yields kSize[2] = 4. The 14 entries cover codes 2 to 15; a new
  // code needs both the table and this range extended. The 0 for other codes makes the byte length
  // zero, and a read then copies nothing out.
  return type >= 2 && type <= 15 ? kSize[type - 2] : 0;
}

// Control does not come back from here, so callers need no return after it. Inside GeneralRead and
// GeneralSend the throw lands in the catch of KZGeneralOperation, which returns the stored code.
[[noreturn]] void Refuse(CScannerManagerScannerItem *item) {
  item->dwStatusLong = KZ_PARAMETER_ERROR;
  throw static_cast<int>(KZ_PARAMETER_ERROR);
}

// One device transfer in its own device-lock bracket; a failure stores the
// transport's status and raises it.
void ReadIOCommand(CScannerManagerScannerItem *item, uint8_t *buffer, uint32_t length, uint16_t type) {
  // The lock lasts for this function only. It is gone before the reply is converted, and it is
  // also released when a failed transfer leaves by a throw.
  KzDeviceLock lock(item);
  if (!item->pIoObject->Read(buffer, length, type)) RaiseTransportStatus(item);
}

// Takes the finished record with its head. Words must already be in device order, since nothing is
// converted on the way out.
void SendIOCommand(CScannerManagerScannerItem *item, uint8_t *buffer, uint32_t length, uint16_t type) {
  KzDeviceLock lock(item);
  if (!item->pIoObject->Send(buffer, length, type)) RaiseTransportStatus(item);
}

// Copies bytes instead of reading through a cast pointer, because the words may sit at odd
// addresses, such as offset 281 of a table record.
uint16_t Host16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
uint32_t Host32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
void Store16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }
void Store32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
// In place: device (big-endian) to host order, or back.
void ToHost16(uint8_t *p) { Store16(p, GetBE16(p)); }
void ToHost32(uint8_t *p) { Store32(p, GetBE32(p)); }
void ToDevice16(uint8_t *p) { PutBE16(p, Host16(p)); }
void ToDevice32(uint8_t *p) { PutBE32(p, Host32(p)); }

// A table record of `size` bytes: 16-bit id, kind byte, byte count, two
// bytes, data; kind 1 starts its data with count / 2 words. Words that do
// not lie whole inside the record are left alone.
constexpr size_t kTableHead = 6;
// Kind and count are single bytes and read the same in either byte order, so one routine serves
// both directions. The id is converted for each kind, the data words for kind 1 only.
void ConvertTableRecord(uint8_t *rec, size_t size, bool toHost) {
  if (size < kTableHead) return;
  auto word = toHost ? ToHost16 : ToDevice16;
  const uint8_t kind = rec[2];
  const uint8_t count = rec[3];
  word(rec);
  if (kind != 1) return;
  // A count of 255 gives 127 words, which end at 6 + 254 = 260 and so just fit a 260-byte record.
  // The odd last byte stays as it is.
  for (size_t i = 0; i < count / 2u && kTableHead + 2 * i + 2 <= size; ++i) word(rec + kTableHead + 2 * i);
}

// A nested pair list: a count byte g, g groups of a count byte s and s
// subgroups of a count byte m and m pairs of 32-bit words. Converts every
// word in place; false when a count reaches past `size`.
bool ConvertNestedPairs(uint8_t *p, size_t size, bool toHost) {
  // Words are converted while the list is walked, so after a false return the buffer may be half
  // converted. Both callers then raise an error and drop it.
  auto word = toHost ? ToHost32 : ToDevice32;
  size_t pos = 0;
  if (pos >= size) return false;
  const unsigned groups = p[pos++];
  for (unsigned g = 0; g < groups; ++g) {
    if (pos >= size) return false;
    const unsigned subgroups = p[pos++];
    for (unsigned s = 0; s < subgroups; ++s) {
      if (pos >= size) return false;
      const unsigned pairs = p[pos++];
      // The room is checked before the first word is touched, and pos is at most size here, so the
      // subtraction cannot wrap. With 19 bytes starting 1, 1, 2, pos is 3, the 16 bytes left match
      // 2 * 8, and four words bring pos to 19.
      if (size - pos < size_t(pairs) * 8) return false;
      for (unsigned m = 0; m < 2 * pairs; ++m, pos += 4) word(p + pos);
    }
  }
  // Bytes behind the last subgroup are accepted and left unconverted.
  return true;
}

// ---- reads -----------------------------------------------------------------------------------

struct ReadContext {
  CScannerManagerScannerItem *item;
  uint8_t *dest;
  // Length of dest in bytes: count times the element size. It bounds both the clearing in
  // GeneralRead and the copy in Give.
  uint64_t n;
  // The element count as the caller gave it. Tag 30 takes it as a number of payload bytes,
  // whatever the data type.
  uint32_t count;
  // Copies the smaller of value and buffer. A 16-byte value gives its first 10 bytes to a buffer
  // of 10, while in a buffer of 20 the last 4 stay zero from GeneralRead.
  void Give(const uint8_t *value, size_t size) const { memcpy(dest, value, std::min<uint64_t>(size, n)); }
};

// Tags 1 to 8: a resolution word of the inquiry (unit in bits 14..15).
void ReadResolutionWord(const ReadContext &c, uint32_t tag) {
  const CScanner *m = c.item->pScanner;
  const bool capable = Has(c.item, tag <= 4 ? D0 : D1);
  uint16_t value = 0;
  if (capable) {
    // Two tags share one word: tags 1 and 2 use word 0, tags 7 and 8 use word 3, as (7 - 1) / 2 =
    // 3.
    const uint16_t w = m->InquiryData.BE16(InquiryOffset::GeneralWords + 2 * ((tag - 1) / 2));
    const unsigned unit = w >> 14;
    const uint32_t magnitude = w & 0x3FFF;
    // The odd tag of a pair accepts unit 0 or 1, the even tag unit 1 only. A word of 0x0064
    // therefore gives a value for tag 1 and 0 for tag 2.
    const bool accepted = (tag % 2 == 1) ? unit <= 1 : unit == 1;
    const uint32_t divisor = m->InquiryData.AreaResolution();
    // Multiplying before dividing keeps the precision: magnitude 100, maximum 600 and divisor 1200
    // give 60000 / 1200 = 50. A zero divisor leaves the value at 0.
    if (accepted && divisor != 0) value = uint16_t(magnitude * m->InquiryData.MaxXResolution() / divisor);
  }
  uint8_t v[2];
  Store16(v, value);
  c.Give(v, sizeof v);
}

// Tags 9 to 18: the JPEG tables the device item holds.
void ReadJpegTable(const ReadContext &c, uint32_t tag) {
  CScannerManagerScannerItem *it = c.item;
  // A JPEG Huffman table has 16 counts, one for each code length, and their sum is the number of
  // values that follow.
  auto sum = [](const uint8_t *counts) {
    size_t total = 0;
    for (int i = 0; i < 16; ++i) total += counts[i];
    return total;
  };
  // The sum can reach 16 * 255 = 4080, so it is capped by the array size to keep the copy inside
  // the value table.
  auto values = [&](const uint8_t *counts, const uint8_t *table, size_t capacity) {
    c.Give(table, std::min(sum(counts), capacity));
  };
  switch (tag) {
    case 9: c.Give(it->byDQT_Y, sizeof it->byDQT_Y); break;
    case 10: c.Give(it->byDQT_C, sizeof it->byDQT_C); break;
    case 11: c.Give(it->byDHT_Y_AC_L, 16); break;
    case 12: values(it->byDHT_Y_AC_L, it->byDHT_Y_AC_V, sizeof it->byDHT_Y_AC_V); break;
    case 13: c.Give(it->byDHT_Y_DC_L, 16); break;
    case 14: values(it->byDHT_Y_DC_L, it->byDHT_Y_DC_V, sizeof it->byDHT_Y_DC_V); break;
    case 15: c.Give(it->byDHT_C_AC_L, 16); break;
    case 16: values(it->byDHT_C_AC_L, it->byDHT_C_AC_V, sizeof it->byDHT_C_AC_V); break;
    case 17: c.Give(it->byDHT_C_DC_L, 16); break;
    case 18: values(it->byDHT_C_DC_L, it->byDHT_C_DC_V, sizeof it->byDHT_C_DC_V); break;
  }
}

// Tag 28: the 6-byte entries of the inquiry list at the offset in bytes
// 48..49, bounded by the stored record.
void ReadInquiryList(const ReadContext &c) {
  const CScanner *m = c.item->pScanner;
  const size_t stored = std::min<size_t>(m->GetInquiryStoredLength(), sizeof m->InquiryData.raw);
  const size_t off = m->InquiryData.ListOffset0();
  if (off >= stored) return;
  const size_t count = m->InquiryData.raw[off];
  // The byte at off is the entry count, hence the - 1. With 100 bytes stored and off 80, 19 bytes
  // remain and hold 3 whole entries; a count of 5 is cut to 3.
  const size_t avail = (stored - off - 1) / 6;
  // Works on a copy, because converting in place would change the byte order of the stored inquiry
  // for its other users.
  std::vector<uint8_t> list(m->InquiryData.raw + off + 1, m->InquiryData.raw + off + 1 + 6 * std::min(count, avail));
  for (size_t e = 0; e + 6 <= list.size(); e += 6) ToHost32(list.data() + e + 2);
  c.Give(list.data(), list.size());
}

// Tags whose value comes from one device read of a fixed size.
void ReadFixed(const ReadContext &c, uint32_t tag) {
  CScannerManagerScannerItem *it = c.item;
  // 32 bytes is the largest reply read here, that of tag 31. Tags 29 and 37 read at most 8 bytes
  // and use r + 8 as room for their result.
  uint8_t r[32] = {};
  switch (tag) {
    case 22:
    case 24: {
      // These two tags do not refuse a device without the capability: the value stays 0 and no
      // transfer takes place.
      const bool capable = Has(it, tag == 22 ? A6 : A5);
      uint8_t v[2] = {};
      if (capable) {
        ReadIOCommand(it, r, 7, KZ_DT_GENERAL_9D);
        if (tag == 22) Store16(v, GetBE16(r + 4));
        else v[0] = r[6];
      }
      c.Give(v, tag == 22 ? 2 : 1);
      return;
    }
    case 25:
      if (!Has(it, A4)) Refuse(it);
      ReadIOCommand(it, r, 20, KZ_DT_GENERAL_E0);
      ToHost32(r + 4);
      ToHost16(r + 8);
      c.Give(r + 4, 16);
      return;
    case 29:
      if (!Has(it, B3) || !Has(it, C2)) Refuse(it);
      ReadIOCommand(it, r, 7, KZ_DT_GENERAL_F0);
      // The head carries the length of the whole record, and the caller gets it without the 7 head
      // bytes. A length of 107 is reported as 100, the count that makes tag 30 read 107 bytes.
      Store32(r + 8, GetBE32(r + 3) - 7);
      c.Give(r + 8, 4);
      return;
    case 31:
      if (!Has(it, C3)) Refuse(it);
      ReadIOCommand(it, r, 32, KZ_DT_GENERAL_D5);
      for (int i = 0; i < 14; ++i) ToHost16(r + 4 + 2 * i);
      c.Give(r + 4, 28);
      return;
    case 32:
      if (!Has(it, B2)) Refuse(it);
      ReadIOCommand(it, r, 9, KZ_DT_GENERAL_20F);
      c.Give(r + 7, 2);
      return;
    case 34:
      if (!Has(it, B2)) Refuse(it);
      ReadIOCommand(it, r, 11, KZ_DT_GENERAL_210);
      ToHost32(r + 7);
      c.Give(r + 7, 4);
      return;
    case 35:
    case 36:
      if (!Has(it, tag == 35 ? T5 : T4)) Refuse(it);
      ReadIOCommand(it, r, 8, tag == 35 ? KZ_DT_GENERAL_9E : KZ_DT_GENERAL_8D);
      c.Give(r + 4, 4);
      return;
    case 37:
      if (!Has(it, T4)) Refuse(it);
      ReadIOCommand(it, r, 8, KZ_DT_GENERAL_BLOCK);
      Store32(r + 8, GetBE32(r + 3) - 7);
      c.Give(r + 8, 4);
      return;
  }
}

// Tags whose reply size depends on the request or on the device.
void ReadSized(const ReadContext &c, uint32_t tag) {
  CScannerManagerScannerItem *it = c.item;
  switch (tag) {
    case 26: {
      if (!Has(it, A4)) Refuse(it);
      // 265 is a 5-byte head plus one table record of 260 bytes.
      std::vector<uint8_t> r(265, 0);
      ReadIOCommand(it, r.data(), 265, KZ_DT_GENERAL_E1);
      ConvertTableRecord(r.data() + 5, 260, true);
      c.Give(r.data() + 5, 260);
      return;
    }
    case 27: {
      // Only whole 260-byte records are accepted, and n + 7 must fit the 32-bit transfer length.
      // For n = 520 the read takes 527 bytes, with records at offsets 7 and 267.
      if (!Has(it, A4) || c.n == 0 || c.n % 260 != 0 || c.n > UINT32_MAX - 7) Refuse(it);
      std::vector<uint8_t> r(size_t(c.n) + 7, 0);
      ReadIOCommand(it, r.data(), uint32_t(r.size()), KZ_DT_GENERAL_TABLES);
      for (uint64_t off = 0; off < c.n; off += 260) ConvertTableRecord(r.data() + 7 + off, 260, true);
      c.Give(r.data() + 7, size_t(c.n));
      return;
    }
    case 30: {
      if (!Has(it, B3) || !Has(it, C2)) Refuse(it);
      if (c.count > UINT32_MAX - 7) Refuse(it);
      const size_t len = size_t(c.count) + 7;
      std::vector<uint8_t> r(len, 0);
      ReadIOCommand(it, r.data(), uint32_t(len), KZ_DT_GENERAL_F0);
      if (len >= 12) ToHost32(r.data() + 8);
      if (len >= 16) ToHost32(r.data() + 12);
      if (c.count >= 9) {
        // The payload starts with one byte and two 32-bit words, 9 bytes in all, followed by
        // 3-byte entries that each begin with a 16-bit word. A count of 15 leaves 6 bytes, so
        // words at offsets 16 and 19 are converted.
        const size_t words = (c.count - 9) / 3;
        for (size_t i = 0; i < words && 16 + 3 * i + 2 <= len; ++i) ToHost16(r.data() + 16 + 3 * i);
      }
      c.Give(r.data() + 7, c.count);
      return;
    }
    case 38: {
      if (!Has(it, T4)) Refuse(it);
      // The block's length is known only from its head, so a short read fetches that first. The
      // second read starts at the beginning again, which is why the data is taken from offset 7.
      uint8_t head[8] = {};
      ReadIOCommand(it, head, sizeof head, KZ_DT_GENERAL_BLOCK);
      const uint32_t total = GetBE32(head + 3);
      // The block's own length from the device: at least its head, at most
      // what one transfer can carry.
      if (total < 7 || total > (1u << 24)) {
        DbgPrintf(1, "block length %u refused", total);
        it->dwStatusLong = KZ_UNKNOWN_ERROR;
        throw static_cast<int>(KZ_UNKNOWN_ERROR);
      }
      std::vector<uint8_t> r(total, 0);
      ReadIOCommand(it, r.data(), total, KZ_DT_GENERAL_BLOCK);
      // A total of 7 passes the length test but leaves no count byte, so the walk rejects it here.
      if (!ConvertNestedPairs(r.data() + 7, total - 7, true)) {
        DbgPrintf(1, "nested pair list longer than its block");
        it->dwStatusLong = KZ_UNKNOWN_ERROR;
        throw static_cast<int>(KZ_UNKNOWN_ERROR);
      }
      c.Give(r.data() + 7, total - 7);
      return;
    }
  }
}

void GeneralRead(const ReadContext &c, uint32_t tag) {
  // Cleared before anything can fail, so refused tags, unknown tags and values shorter than the
  // buffer leave zeros and not the caller's old bytes.
  if (c.n) memset(c.dest, 0, size_t(c.n));
  if (tag >= 1 && tag <= 8) return ReadResolutionWord(c, tag);
  if (tag >= 9 && tag <= 18) return ReadJpegTable(c, tag);
  const KZ_InquiryData_UNION &inq = c.item->pScanner->InquiryData;
  switch (tag) {
    case 20:
    case 21:
    case 23: {
      // Tags 21 and 23 report the bits that decide whether tags 22 and 24 fetch a value, so a
      // caller can tell a missing capability from a real 0.
      const unsigned bit = tag == 20 ? 7 : tag == 21 ? 6 : 5;
      const uint8_t v = (inq.U8(InquiryOffset::FeatureByte96) >> bit) & 1u;
      c.Give(&v, 1);
      return;
    }
    case 28: return ReadInquiryList(c);
    case 26:
    case 27:
    case 30:
    case 38: return ReadSized(c, tag);
    case 22:
    case 24:
    case 25:
    case 29:
    case 31:
    case 32:
    case 34:
    case 35:
    case 36:
    case 37: return ReadFixed(c, tag);
    default: return;  // 19, 33 and unknown tags: cleared, done
  }
}

// ---- writes ----------------------------------------------------------------------------------

struct WriteContext {
  CScannerManagerScannerItem *item;
  uint32_t *phDevice;
  const uint8_t *value;
  uint64_t n;
  uint32_t count;
  void Need(Capability c) const {
    if (!Has(item, c)) Refuse(item);
  }
  // Must run before the first access to value, which may be null when n is 0.
  void AtLeast(uint64_t bytes) const {
    if (n < bytes) Refuse(item);
  }
  void Exactly(uint64_t bytes) const {
    if (n != bytes) Refuse(item);
  }
};

// The size must be at least 3, as byte 2 is set here. The length field differs in place and width
// between records, so each caller fills it in.
std::vector<uint8_t> Record(size_t size) {
  std::vector<uint8_t> r(size, 0);
  r[2] = 1;
  return r;
}

void SendTable(const WriteContext &c, uint32_t tag) {
  std::vector<uint8_t> r;
  if (tag == KZ_GO_SET_TABLE) {
    const uint16_t id = Host16(c.value);
    // The id is taken from the caller's bytes, still in host order; in r it is turned to device
    // order below. Ids 4001 to 4100 go out in the 512-byte form, other ids in the 265-byte form.
    const bool wide = id >= 4001 && id <= 4100;
    r = Record(wide ? 512 : 265);
    if (wide) r[2] = 2;
    PutBE16(r.data() + 3, uint16_t(r.size()));
    memcpy(r.data() + 5, c.value, 260);
    ConvertTableRecord(r.data() + 5, 260, false);
    if (wide) PutBE16(r.data() + 281, 1);
  } else {
    r = Record(512);
    r[2] = 2;
    PutBE16(r.data() + 3, 512);
    memcpy(r.data() + 5, c.value, 507);
    ConvertTableRecord(r.data() + 5, 507, false);
    // Byte 276 of the caller's record lands at 5 + 276 = 281. ConvertTableRecord reaches at most
    // byte 260 of the record, so this word has to be converted on its own.
    PutBE16(r.data() + 281, Host16(c.value + 276));
  }
  SendIOCommand(c.item, r.data(), uint32_t(r.size()), KZ_DT_GENERAL_TABLES);
}

// Tag 0x4014: 0 stops the job and opens the device again before the reset
// record goes out; 1 sends it where the device can take it.
void SendReset(const WriteContext &c) {
  c.AtLeast(1);
  const uint8_t mode = c.value[0];
  if (mode != 0 && mode != 1) return;
  // Only mode 1 depends on the capability bit; mode 0 goes ahead without it.
  if (mode == 1 && !Has(c.item, C0)) {
    DbgPrintf(1, "not support this function");
    Refuse(c.item);
  }
  if (mode == 0) {
    int r = KZStopJob(0, c.phDevice);
    if (r != 0) throw r;
    // Throwing 0 makes the catch in KZGeneralOperation leave dwStatusLong alone, so the status
    // already in the item is what gets returned.
    if (!InternalTerminateScanner(c.item) || !InternalInitializeScanner(c.item)) throw 0;
  }
  std::vector<uint8_t> rec = Record(12);
  rec[3] = 12;
  // The mode byte is part of what is sent and lands at byte 4. Up to 8 bytes are taken; a shorter
  // value leaves the rest of the record zero.
  memcpy(rec.data() + 4, c.value, size_t(std::min<uint64_t>(c.n, 8)));
  SendIOCommand(c.item, rec.data(), 12, KZ_DT_DEVICE_RESET);
}

// A case either fills r and type and breaks to the common send at the end, or returns after doing
// its own work. The checks stand first in a case because the lines after them read the caller's
// bytes.
void GeneralSend(const WriteContext &c, uint32_t tag) {
  std::vector<uint8_t> r;
  uint16_t type = 0;
  switch (tag) {
    case KZ_GO_SET_E0_RECORD:
      c.Need(A4), c.Exactly(16);
      r = Record(20), r[3] = 20, type = KZ_DT_GENERAL_E0;
      memcpy(r.data() + 4, c.value, 16);
      ToDevice32(r.data() + 4);
      break;
    case KZ_GO_SET_E1_VALUE:
      c.Need(A4), c.Exactly(2);
      r = Record(6), r[3] = 6, type = KZ_DT_GENERAL_E1;
      PutBE16(r.data() + 4, Host16(c.value));
      break;
    case KZ_GO_SET_TABLE:
      c.Need(A4), c.Exactly(260);
      return SendTable(c, tag);
    case KZ_GO_SET_TABLE_507:
      c.Need(A4), c.Exactly(507);
      return SendTable(c, tag);
    case KZ_GO_SET_PAIRS: {
      c.Need(B7), c.AtLeast(2);
      const uint32_t pairs = c.value[1];
      // The pair count comes from the caller's second byte, so the length is checked again once it
      // is known. Three pairs need 26 bytes and make a record of 33 with six words to convert.
      c.AtLeast(8ull * pairs + 2);
      r = Record(pairs * 8 + 9), type = KZ_DT_GENERAL_PAIRS;
      PutBE32(r.data() + 3, uint32_t(r.size()));
      r[7] = c.value[0];
      r[8] = uint8_t(pairs);
      memcpy(r.data() + 9, c.value + 2, pairs * 8);
      for (uint32_t i = 0; i < 2 * pairs; ++i) ToDevice32(r.data() + 9 + 4 * i);
      break;
    }
    case KZ_GO_SET_ULTRASONIC:
      c.Need(A6), c.Exactly(9);
      r = Record(12), type = KZ_DT_ULTRASONIC;
      memcpy(r.data() + 3, c.value, 9);
      break;
    case KZ_GO_SET_9D_BYTE:
      c.Need(A5), c.Exactly(1);
      r = Record(4), r[3] = c.value[0], type = KZ_DT_GENERAL_9D;
      break;
    case KZ_GO_SET_F0_BLOCK:
      c.Need(B3), c.AtLeast(c.count);
      if (c.count > UINT32_MAX - 7) Refuse(c.item);
      r = Record(size_t(c.count) + 7), type = KZ_DT_GENERAL_F0;
      PutBE32(r.data() + 3, uint32_t(r.size()));
      if (c.count) memcpy(r.data() + 7, c.value, c.count);
      if (c.count >= 2) std::swap(r[7], r[8]);
      break;
    case KZ_GO_SET_8E_BLOCK:
      c.Need(B0), c.AtLeast(c.count);
      if (c.count > 255 - 4) Refuse(c.item);  // the length goes into one byte
      r = Record(size_t(c.count) + 4), type = KZ_DT_GENERAL_BLOCK;
      r[3] = uint8_t(r.size());
      if (c.count) memcpy(r.data() + 4, c.value, c.count);
      break;
    case KZ_GO_SET_D5_VALUE:
      c.Need(C3), c.AtLeast(2);
      // The two bytes go out in reverse order, so a word stored low byte first leaves high byte
      // first.
      r = Record(6), r[3] = 6, r[4] = c.value[1], r[5] = c.value[0], type = KZ_DT_GENERAL_D5;
      break;
    case KZ_GO_RESET:
      return SendReset(c);
    case KZ_GO_SET_20F:
      c.Need(B2), c.AtLeast(2);
      r = Record(9), type = KZ_DT_GENERAL_20F;
      // This record has a 32-bit length in bytes 3 to 6, so its value starts at 7. Records with a
      // one-byte length at 3 have theirs at 4.
      PutBE32(r.data() + 3, 9);
      r[7] = c.value[0], r[8] = c.value[1];
      break;
    case KZ_GO_SET_9E:
      c.Need(T5), c.AtLeast(4);
      r = Record(8), r[3] = 8, type = KZ_DT_GENERAL_9E;
      memcpy(r.data() + 4, c.value, 4);
      break;
    case KZ_GO_SET_8D:
    case KZ_GO_SET_8F:
      c.Need(T4), c.AtLeast(4);
      r = Record(8), r[3] = 8, type = tag == KZ_GO_SET_8D ? KZ_DT_GENERAL_8D : KZ_DT_GENERAL_8F;
      memcpy(r.data() + 4, c.value, 4);
      break;
    case KZ_GO_SET_NESTED:
      c.Need(T4);
      if (c.n > UINT32_MAX - 7) Refuse(c.item);
      r = Record(size_t(c.n) + 7), type = KZ_DT_GENERAL_NESTED;
      PutBE32(r.data() + 3, uint32_t(r.size()));
      memcpy(r.data() + 7, c.value, size_t(c.n));
      // The conversion doubles as the check of the caller's counts. It runs before the send, so a
      // list whose counts run past its end does not reach the device.
      if (!ConvertNestedPairs(r.data() + 7, size_t(c.n), false)) Refuse(c.item);
      break;
    case KZ_GO_SET_SCALE_UP:
      // Kept for the next job start; nothing goes to the device.
      if (!CurrentGeneration().blScaleUpRequest) return;
      c.AtLeast(4);
      c.item->dwScaleUpRequest = Host32(c.value);
      return;
    default:
      return;  // no effect
  }
  SendIOCommand(c.item, r.data(), uint32_t(r.size()), type);
}

}  // namespace

}  // namespace kz

using namespace kz;

KZ_EXTERN_C KZ_EXPORT long KZGeneralOperation(uint32_t context, uint32_t *phDevice, uint32_t operation, uint32_t tag,
                                              uint32_t dataType, uint32_t count, void *data) {
  (void)context;
  return RunDeviceOperation("KZGeneralOperation", true, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    const char *op = operation == KZ_GENERAL_READ ? "Read" : operation == KZ_GENERAL_WRITE ? "Write" : "Unknow";
    DbgPrintf(1, "  Operation=%s, Tag=%d(0x%x), DataType=0x%x , Data Count=%d", op, static_cast<int>(tag), tag,
              dataType, static_cast<int>(count));
    if (!item->pScanner || !item->pIoObject) return KZ_NO_SCANNER;
    // The product is formed in 64 bits: 0x20000000 elements of 8 bytes give 0x100000000, which the
    // next test refuses, where 32 bits would wrap to 0.
    const uint64_t n = uint64_t(count) * ElementSize(dataType);
    if ((n != 0 && !data) || n > UINT32_MAX) Refuse(item);
    try {
      if (operation == KZ_GENERAL_READ) {
        GeneralRead(ReadContext{item, static_cast<uint8_t *>(data), n, count}, tag);
        return 0;
      }
      if (operation == KZ_GENERAL_WRITE) {
        GeneralSend(WriteContext{item, phDevice, static_cast<const uint8_t *>(data), n, count}, tag);
        return 0;
      }
    } catch (int code) {
      if (code != 0) item->dwStatusLong = code;
    }
    // Reached after a caught failure, and also for an operation that is neither read nor write.
    return item->dwStatusLong;
  });
}
