// The scanner's inquiry reply: what the device can do. Kept as the raw
// 1157-byte reply; fields are read through the named offsets and the small
// accessors below. Multi-byte fields are big-endian. Texts and lists are
// found through 16-bit offsets counted from byte 0 of the reply.
#ifndef KZ_INQUIRYDATA_H
#define KZ_INQUIRYDATA_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace kz {

constexpr size_t KZ_INQUIRY_DATA_SIZE = 1157;
constexpr uint8_t KZ_INQUIRY_VERSION_2 = 2;

// Byte offsets of the named fields.
namespace InquiryOffset {
constexpr size_t InquiryVersion = 2;           // uint8
constexpr size_t InquiryLength = 3;            // BE16
constexpr size_t FirstTextOffset = 8;          // BE16 -> ability text 1
constexpr size_t ProductTextOffset = 10;       // BE16 -> product name
constexpr size_t ThirdTextOffset = 12;         // BE16 -> ability text 3
constexpr size_t AreaResolution = 16;          // BE16, dpi
constexpr size_t MaxAreaValue0 = 18;           // six BE24, 3 bytes apart
constexpr size_t MaxAreaValue2 = 24;           // maximum scan width
constexpr size_t AbilityWords = 36;            // six BE16 copied to the ability record
constexpr size_t ListOffset0 = 48;             // BE16 -> count, count x 6-byte entries
constexpr size_t ImageCompositionBits = 51;    // BE24
constexpr size_t ScanMethodBits = 54;          // BE16
constexpr size_t LightSourceBits = 56;         // BE16
constexpr size_t MaxXResolution = 58;          // BE16
constexpr size_t MaxYResolution = 60;          // BE16, methods 1 to 5
constexpr size_t MaxYResolutionMethod0 = 62;   // BE16
constexpr size_t ListOffset1 = 66;             // BE16 -> count, count bytes
constexpr size_t ListOffset2 = 68;             // BE16 -> count, count bytes
constexpr size_t BoundaryLineArt = 70;
constexpr size_t BoundaryGray = 71;
constexpr size_t BoundaryColor = 72;
constexpr size_t BoundaryHalftone = 73;
constexpr size_t BoundaryErrorDiffusion = 74;
constexpr size_t BoundaryGray4 = 75;
constexpr size_t AbilityByte76 = 76;
constexpr size_t AbilityByte77 = 77;
constexpr size_t BoundaryGrayAlt = 78;
constexpr size_t BoundaryColorAlt = 79;
constexpr size_t GeneralWords = 80;            // four BE16
constexpr size_t FeatureByte88 = 88;
constexpr size_t FeatureByte89 = 89;
constexpr size_t FeatureByte90 = 90;
constexpr size_t FeatureByte91 = 91;
constexpr size_t EjectDirectionBits = 92;
constexpr size_t FeatureByte93 = 93;
constexpr size_t MinResolution = 94;           // BE16
constexpr size_t FeatureByte96 = 96;
constexpr size_t FeatureByte97 = 97;
constexpr size_t AsicFunctionBits0 = 98;
constexpr size_t AsicFunctionBits1 = 99;
constexpr size_t AsicFunctionBits2 = 100;
constexpr size_t AsicFunctionBits3 = 101;
constexpr size_t FeatureByte102 = 102;
constexpr size_t BackgroundColors = 103;       // three RGB triples
constexpr size_t LineBoundaries = 112;         // 8 bytes, one per image kind
constexpr size_t GammaFormat = 120;
constexpr size_t AbilityWord121 = 121;         // BE16
constexpr size_t AbilityWord123 = 123;         // BE16
constexpr size_t ExtensionFlags = 125;
constexpr size_t ExtendedTableOffset = 126;    // BE16
constexpr size_t FixedPartEnd = 128;           // first byte after the fixed fields
}  // namespace InquiryOffset

// ImageCompositionBits
enum : uint32_t {
  KZ_IC_LINEART = 0x000001,
  KZ_IC_HALFTONE = 0x000002,
  KZ_IC_ERROR_DIFFUSION = 0x000004,
  KZ_IC_GRAY = 0x000038,
  KZ_IC_COLOR = 0x000380,
  KZ_IC_YCC = 0x000400,
  KZ_IC_LINEART_DYNAMIC = 0x000800,
  KZ_IC_HW_JPEG_COLOR = 0x001000,
  KZ_IC_JBIG_LINEART = 0x002000,
  KZ_IC_JBIG_HALFTONE = 0x004000,
  KZ_IC_JBIG_ERROR_DIFFUSION = 0x008000,
  KZ_IC_HW_JPEG_GRAY = 0x010000,
  KZ_IC_G3_LINEART = 0x020000,
  KZ_IC_G3_HALFTONE = 0x040000,
  KZ_IC_G3_ERROR_DIFFUSION = 0x080000,
  KZ_IC_G4_LINEART = 0x100000,
  KZ_IC_G4_HALFTONE = 0x200000,
  KZ_IC_G4_ERROR_DIFFUSION = 0x400000,
};

// ScanMethodBits
enum : uint16_t {
  KZ_SMB_METHOD0 = 0x00A0,         // any of these: method 0
  KZ_SMB_METHOD1 = 0x0070,         // any of these: method 1
  KZ_SMB_METHOD2_3 = 0x0008,
  KZ_SMB_METHOD4_5 = 0x0004,
  KZ_SMB_EXT_RES_METHOD0 = 0x0020, // extended table resolution applies to method 0
  KZ_SMB_FLATBED = 0x0080,         // without KZ_SMB_METHOD1: flatbed only
};

// LightSourceBits
enum : uint16_t {
  KZ_LS_IR = 0x1000,
  KZ_LS_UV = 0x2000,
};

// Single bits of the feature bytes
enum : uint8_t {
  KZ_F88_XY_RES_DIFFER = 0x04,
  KZ_F88_NO_WINDOW_CALIB_PER_PAGE = 0x08,
  KZ_F88_NO_GAMMA_PER_PAGE = 0x10,
  KZ_F88_LAMP_BY_COMMAND = 0x20,
  KZ_F89_NVM = 0x10,
  KZ_F91_TUNE_SCAN_LENGTH = 0x03,
  KZ_EJECT_CATCH_PAPER = 0x10,
  KZ_F93_YCC422 = 0x40,
  KZ_F93_YCC420 = 0x80,
  KZ_F97_IMPRINTER = 0x04,
  KZ_EXT_TABLE_PRESENT = 0x80,
  KZ_EXT_SEND_DATE_TIME = 0x04,
};

struct KZ_InquiryData_UNION {
  uint8_t raw[KZ_INQUIRY_DATA_SIZE];

  // Reads of single fields; an offset past the record reads 0.
  uint8_t U8(size_t off) const { return off < sizeof raw ? raw[off] : 0; }
  uint16_t BE16(size_t off) const {
    return off + 2 <= sizeof raw ? static_cast<uint16_t>((raw[off] << 8) | raw[off + 1]) : 0;
  }
  uint32_t BE24(size_t off) const {
    return off + 3 <= sizeof raw
               ? (uint32_t(raw[off]) << 16) | (uint32_t(raw[off + 1]) << 8) | raw[off + 2]
               : 0;
  }
  void PutBE16(size_t off, uint16_t v) {
    if (off + 2 <= sizeof raw) {
      raw[off] = uint8_t(v >> 8);
      raw[off + 1] = uint8_t(v);
    }
  }
  void PutBE24(size_t off, uint32_t v) {
    if (off + 3 <= sizeof raw) {
      raw[off] = uint8_t(v >> 16);
      raw[off + 1] = uint8_t(v >> 8);
      raw[off + 2] = uint8_t(v);
    }
  }

  uint8_t InquiryVersion() const { return U8(InquiryOffset::InquiryVersion); }
  uint16_t InquiryLength() const { return BE16(InquiryOffset::InquiryLength); }
  uint16_t AreaResolution() const { return BE16(InquiryOffset::AreaResolution); }
  // index 0 to 5
  uint32_t MaxAreaValue(unsigned index) const {
    return index < 6 ? BE24(InquiryOffset::MaxAreaValue0 + 3 * index) : 0;
  }
  uint32_t ImageCompositionBits() const { return BE24(InquiryOffset::ImageCompositionBits); }
  uint16_t ScanMethodBits() const { return BE16(InquiryOffset::ScanMethodBits); }
  uint16_t LightSourceBits() const { return BE16(InquiryOffset::LightSourceBits); }
  uint16_t MaxXResolution() const { return BE16(InquiryOffset::MaxXResolution); }
  uint16_t MaxYResolution() const { return BE16(InquiryOffset::MaxYResolution); }
  uint16_t MaxYResolutionMethod0() const { return BE16(InquiryOffset::MaxYResolutionMethod0); }
  uint16_t MinResolution() const { return BE16(InquiryOffset::MinResolution); }
  uint16_t ListOffset0() const { return BE16(InquiryOffset::ListOffset0); }
  uint16_t ListOffset1() const { return BE16(InquiryOffset::ListOffset1); }
  uint16_t ListOffset2() const { return BE16(InquiryOffset::ListOffset2); }
  uint16_t ExtendedTableOffset() const { return BE16(InquiryOffset::ExtendedTableOffset); }
  bool HasExtendedTable() const { return (U8(InquiryOffset::ExtensionFlags) & KZ_EXT_TABLE_PRESENT) != 0; }
  // High nibble of GammaFormat: 1 = 16-bit gamma entries.
  uint8_t GammaEntryFormat() const { return U8(InquiryOffset::GammaFormat) >> 4; }

  // The zero-terminated text at a device-supplied offset, or null when the
  // offset or the text's end lies outside the record.
  const char *TextAt(uint16_t off) const {
    if (off >= sizeof raw) return nullptr;
    const void *end = memchr(raw + off, 0, sizeof raw - off);
    return end ? reinterpret_cast<const char *>(raw + off) : nullptr;
  }
  const char *FirstText() const { return TextAt(BE16(InquiryOffset::FirstTextOffset)); }
  const char *ProductText() const { return TextAt(BE16(InquiryOffset::ProductTextOffset)); }
  const char *ThirdText() const { return TextAt(BE16(InquiryOffset::ThirdTextOffset)); }
};
static_assert(sizeof(KZ_InquiryData_UNION) == 1157, "KZ_InquiryData_UNION size");
static_assert(offsetof(KZ_InquiryData_UNION, raw) == 0, "raw");
static_assert(InquiryOffset::ExtendedTableOffset + 2 == InquiryOffset::FixedPartEnd, "fixed part");

#pragma pack(push, 1)
// The first 7 bytes of the extended ability table (at ExtendedTableOffset).
struct KZ_InquiryData_VER2_EAT {
  uint8_t Length[2];        // table length, low byte first
  uint8_t MaxResMethod0[2]; // BE16 maximum resolution for scan method 0; 0 = none
  uint8_t Unused[2];
  uint8_t Flags;

  uint16_t TableLength() const { return static_cast<uint16_t>(Length[0] | (Length[1] << 8)); }
  uint16_t MaxResolutionMethod0() const {
    return static_cast<uint16_t>((MaxResMethod0[0] << 8) | MaxResMethod0[1]);
  }
};
#pragma pack(pop)
static_assert(sizeof(KZ_InquiryData_VER2_EAT) == 7, "KZ_InquiryData_VER2_EAT size");
static_assert(offsetof(KZ_InquiryData_VER2_EAT, MaxResMethod0) == 2, "MaxResMethod0");
static_assert(offsetof(KZ_InquiryData_VER2_EAT, Unused) == 4, "Unused");
static_assert(offsetof(KZ_InquiryData_VER2_EAT, Flags) == 6, "Flags");

#pragma pack(push, 1)
// The extended ability table as the newest generation keeps it: 20 bytes, as
// the device sent them (words big-endian); the reference generation keeps
// the first 7 (KZ_InquiryData_VER2_EAT), the rest reading 0.
struct KZ_InquiryDataEAT_VER2 {
  uint8_t Length[2];          // 0  table length, big-endian
  uint8_t MaxResMethod0[2];   // 2  BE16 X-resolution threshold of feeder-and-flatbed devices; 0 = none
  uint8_t FlatbedResTable[2]; // 4  BE16 position of the flatbed resolution table in the inquiry
  uint8_t Flags;              // 6  ability flags; bits 4 and 5 allow general-operation tags
  uint8_t StorageFlags;       // 7  internal storage: bit 0 present, bits 1 to 5 its functions
  uint8_t Flags8;             // 8  ability flags
  uint8_t AbilityBytes[8];    // 9  copied to the ability record
  uint8_t Reserved[3];        // 17

  uint16_t TableLength() const { return static_cast<uint16_t>((Length[0] << 8) | Length[1]); }
  uint16_t MaxResolutionMethod0() const {
    return static_cast<uint16_t>((MaxResMethod0[0] << 8) | MaxResMethod0[1]);
  }
  uint16_t FlatbedResolutionTable() const {
    return static_cast<uint16_t>((FlatbedResTable[0] << 8) | FlatbedResTable[1]);
  }
};
#pragma pack(pop)
static_assert(sizeof(KZ_InquiryDataEAT_VER2) == 20, "KZ_InquiryDataEAT_VER2 size");
static_assert(offsetof(KZ_InquiryDataEAT_VER2, MaxResMethod0) == 2, "MaxResMethod0");
static_assert(offsetof(KZ_InquiryDataEAT_VER2, FlatbedResTable) == 4, "FlatbedResTable");
static_assert(offsetof(KZ_InquiryDataEAT_VER2, Flags) == 6, "Flags");
static_assert(offsetof(KZ_InquiryDataEAT_VER2, StorageFlags) == 7, "StorageFlags");
static_assert(offsetof(KZ_InquiryDataEAT_VER2, Flags8) == 8, "Flags8");
static_assert(offsetof(KZ_InquiryDataEAT_VER2, AbilityBytes) == 9, "AbilityBytes");
static_assert(offsetof(KZ_InquiryDataEAT_VER2, Reserved) == 17, "Reserved");
// The 7-byte form is the head of the 20-byte one.
static_assert(offsetof(KZ_InquiryDataEAT_VER2, Flags) == offsetof(KZ_InquiryData_VER2_EAT, Flags), "head");

}  // namespace kz

#endif
