/*
 * Matches found devices against the table of supported ones and converts device identities to and
 * from text. A row keeps either four 16-bit ids or a vendor and a product text in the same 128
 * bytes, and dwInterfaceKind decides which reading applies. FindDeviceDescription walks the table
 * and asks CheckMatch of each row until one accepts the device. FillDeviceName writes names in the
 * colon-separated form that the text constructor takes apart, so the field order of the two must
 * stay in step.
 */
#include "CDeviceDescription.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace kz {

namespace {

// Needs a size of at least 1, since one byte is kept for the terminator. A null source gives an
// empty string, which lets the text constructor pass absent fields straight in.
void CopyBounded(char *dst, size_t size, const char *src) {
  if (!src) {
    dst[0] = 0;
    return;
  }
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

bool IsUsbKind(uint32_t k) { return k == KZ_IF_USB || k == KZ_IF_VIRTUAL_USB; }
bool IsScsiKind(uint32_t k) { return k == KZ_IF_SCSI || k == KZ_IF_FIREWIRE; }

// Bounded, terminated copy of a text field of a found-device record.
void FieldText(char *dst, size_t dstSize, const char *field, size_t fieldSize) {
  // The field may fill its whole array without a terminator, so the search for the end is limited
  // to fieldSize before the result is cut to the destination.
  size_t n = strnlen(field, fieldSize);
  if (n >= dstSize) n = dstSize - 1;
  memcpy(dst, field, n);
  dst[n] = 0;
}

}  // namespace

CDeviceDescription::CDeviceDescription() : Ids(), szSerialNumber(), dwInterfaceKind(0), pFactory(nullptr) {
  SetClassName(nullptr);
}

CDeviceDescription::CDeviceDescription(uint32_t kind, const char *className, KzScannerFactory factory,
                                       uint16_t vendorId, uint16_t productId)
    : CDeviceDescription(kind, className, factory, vendorId, productId, 0, 0) {}

CDeviceDescription::CDeviceDescription(uint32_t kind, const char *className, KzScannerFactory factory,
                                       uint16_t vendorId, uint16_t productId, uint16_t vendorId2,
                                       uint16_t productId2)
    : Ids(), szSerialNumber(), dwInterfaceKind(kind), pFactory(factory) {
  SetClassName(className);
  SetId(0, vendorId);
  SetId(1, productId);
  SetId(2, vendorId2);
  SetId(3, productId2);
}

CDeviceDescription::CDeviceDescription(uint32_t kind, const char *className, KzScannerFactory factory,
                                       const char *vendorText, const char *productText)
    : Ids(), szSerialNumber(), dwInterfaceKind(kind), pFactory(factory) {
  SetClassName(className);
  // The 8 bytes include the terminator, so at most 7 characters of vendor text are kept and
  // VendorText() ends before the product text at offset 8.
  CopyBounded(reinterpret_cast<char *>(Ids), 8, vendorText);
  CopyBounded(reinterpret_cast<char *>(Ids + 8), 120, productText);
}

CDeviceDescription::CDeviceDescription(const char *text)
    : Ids(), szSerialNumber(), dwInterfaceKind(0), pFactory(nullptr) {
  SetClassName(nullptr);
  if (!text) return;
  // Up to 256 characters: a kind and up to 15 colon-separated fields.
  char buf[257];
  CopyBounded(buf, sizeof(buf), text);
  char *fields[16] = {};
  int n = 0;
  fields[n++] = buf;
  // Each colon becomes a terminator, which turns buf into a row of short strings that fields
  // points into. "usb:0x1234:0x00AB:SERIAL" gives four fields, with SERIAL as field 3. Once 16
  // fields exist the loop stops, and further colons stay part of the last one.
  for (char *p = buf; *p && n < 16; ++p) {
    if (*p == ':') {
      *p = 0;
      fields[n++] = p + 1;
    }
  }
  // A field beyond those found reads as null, which later becomes an empty text or the number 0,
  // so a shortened description is still accepted.
  auto field = [&](int i) -> const char * { return i < n ? fields[i] : nullptr; };
  auto number = [&](int i) -> uint16_t {
    const char *f = field(i);
    // Base 0 lets the prefix choose the notation: "0x10" is 16, "010" is 8 and "10" is 10. The
    // cast keeps the low 16 bits.
    return f ? static_cast<uint16_t>(strtoul(f, nullptr, 0)) : 0;
  };
  const char *kind = fields[0];
  if (!strcasecmp(kind, "usb") || !strcasecmp(kind, "virtual")) {
    dwInterfaceKind = !strcasecmp(kind, "usb") ? KZ_IF_USB : KZ_IF_VIRTUAL_USB;
    SetId(0, number(1));
    SetId(1, number(2));
    CopyBounded(szSerialNumber, sizeof(szSerialNumber), field(3));
  } else if (!strcasecmp(kind, "scsi")) {
    dwInterfaceKind = KZ_IF_SCSI;
    CopyBounded(reinterpret_cast<char *>(Ids), 8, field(1));
    CopyBounded(reinterpret_cast<char *>(Ids + 8), 120, field(2));
    CopyBounded(szSerialNumber, sizeof(szSerialNumber), field(3));
  } else if (!strcasecmp(kind, "tcpip")) {
    dwInterfaceKind = KZ_IF_TCPIP;
    // Fields 1 and 2 are the address and port in the names FillDeviceName builds. They are passed
    // over here because a row identifies a network device by vendor and product, not by where it
    // is.
    CopyBounded(reinterpret_cast<char *>(Ids), 8, field(3));
    CopyBounded(reinterpret_cast<char *>(Ids + 8), 120, field(4));
    CopyBounded(szSerialNumber, sizeof(szSerialNumber), field(5));
  } else if (!strcasecmp(kind, "dualusb")) {
    dwInterfaceKind = KZ_IF_DUAL_USB;
    for (int i = 0; i < 4; ++i) SetId(i, number(i + 1));
    CopyBounded(szSerialNumber, sizeof(szSerialNumber), field(5));
  }
}

void CDeviceDescription::SetClassName(const char *name) {
  if (!name) {
    strcpy(szClassName, "?");
  } else {
    CopyBounded(szClassName, sizeof(szClassName), name);
  }
}

// Ids is a byte array that may also hold text, so memcpy is used to avoid a misaligned or wrongly
// typed access. Index i counts 16-bit slots: Id(3) reads bytes 6 and 7.
uint16_t CDeviceDescription::Id(int i) const {
  uint16_t v;
  memcpy(&v, Ids + 2 * i, 2);
  return v;
}

void CDeviceDescription::SetId(int i, uint16_t v) { memcpy(Ids + 2 * i, &v, 2); }

uint16_t CDeviceDescription::GetVendorId() const { return Id(0); }
uint16_t CDeviceDescription::GetProductId() const { return Id(1); }

bool CDeviceDescription::CheckMatch(const KzDrvDeviceInformation *info) const {
  if (!info) return false;
  char serial[128];
  FieldText(serial, sizeof(serial), info->szSerialNumber, sizeof(info->szSerialNumber));
  // The serial number rules a device out only when both the row and the device have one. A row
  // without a serial accepts any, and a device that reports none is judged by the remaining tests.
  if (szSerialNumber[0] && serial[0] && strcmp(szSerialNumber, serial) != 0) return false;
  const uint32_t kind = info->dwInterfaceKind;
  if (IsUsbKind(kind)) {
    // USB and virtual USB count as the same kind here, so a row of either kind can accept a device
    // of the other if both ids agree.
    return IsUsbKind(dwInterfaceKind) && info->Address.usb.wVendorId == Id(0) &&
           info->Address.usb.wProductId == Id(1);
  }
  if (IsScsiKind(kind)) {
    if (!IsScsiKind(dwInterfaceKind)) return false;
    char v[9], p[121];
    FieldText(v, sizeof(v), info->Address.scsi.szVendor, sizeof(info->Address.scsi.szVendor));
    FieldText(p, sizeof(p), info->Address.scsi.szProduct, sizeof(info->Address.scsi.szProduct));
    return strcasecmp(v, VendorText()) == 0 || strcasecmp(p, ProductText()) == 0;
  }
  if (kind == KZ_IF_DUAL_USB) {
    return dwInterfaceKind == KZ_IF_DUAL_USB && info->Address.usb.wVendorId == Id(0) &&
           info->Address.usb.wProductId == Id(1) && info->Address.usb.wVendorId2 == Id(2) &&
           info->Address.usb.wProductId2 == Id(3);
  }
  if (kind == KZ_IF_TCPIP) {
    if (dwInterfaceKind != KZ_IF_TCPIP && dwInterfaceKind != KZ_IF_VIRTUAL_USB) return false;
    // A row without vendor text accepts a network device whatever its vendor name.
    if (VendorText()[0] == 0) return true;
    char v[64];
    FieldText(v, sizeof(v), info->szVendorName, sizeof(info->szVendorName));
    return strcasecmp(v, VendorText()) == 0;
  }
  return false;
}

int CDeviceDescription::GetDescriptionString(char *buf) const {
  if (!buf) return 0;
  const size_t n = 256;
  switch (dwInterfaceKind) {
    case 0: return snprintf(buf, n, "None");
    case KZ_IF_USB: return snprintf(buf, n, "USB %04X:%04X", Id(0), Id(1));
    case KZ_IF_SCSI: return snprintf(buf, n, "SCSI %s %s", VendorText(), ProductText());
    case KZ_IF_FIREWIRE: return snprintf(buf, n, "Firewire %s %s", VendorText(), ProductText());
    case KZ_IF_DUAL_USB:
      return snprintf(buf, n, "Dual USB %04X:%04X+%04X:%04X", Id(0), Id(1), Id(2), Id(3));
    case KZ_IF_TCPIP: return snprintf(buf, n, "TCPIP %s %s", VendorText(), ProductText());
    case KZ_IF_VIRTUAL_USB: return snprintf(buf, n, "Virtual USB %04X:%04X", Id(0), Id(1));
    default: return snprintf(buf, n, "???");
  }
}

void CDeviceDescription::FillDeviceName(DeviceInformation *info) {
  char *name = info->szDeviceName;
  const size_t n = sizeof(info->szDeviceName);
  const auto &u = info->Address.usb;
  char vendor[64], model[64], serial[128];
  // These copies guarantee terminated strings for the %s conversions below, as the record's own
  // fields may lack a terminator.
  FieldText(vendor, sizeof(vendor), info->szVendorName, sizeof(info->szVendorName));
  FieldText(model, sizeof(model), info->szModelName, sizeof(info->szModelName));
  FieldText(serial, sizeof(serial), info->szSerialNumber, sizeof(info->szSerialNumber));
  switch (info->dwInterfaceKind) {
    case KZ_IF_USB: snprintf(name, n, "usb:0x%04X:0x%04X", u.wVendorId, u.wProductId); break;
    case KZ_IF_SCSI:
    case KZ_IF_FIREWIRE: {
      char v[9], p[121];
      FieldText(v, sizeof(v), info->Address.scsi.szVendor, sizeof(info->Address.scsi.szVendor));
      FieldText(p, sizeof(p), info->Address.scsi.szProduct, sizeof(info->Address.scsi.szProduct));
      // FireWire devices get the "scsi" prefix too. Read back, such a name yields a SCSI row,
      // which still matches because CheckMatch treats the two kinds alike.
      snprintf(name, n, "scsi:%s:%s", v, p);
      break;
    }
    case KZ_IF_DUAL_USB:
      snprintf(name, n, "dualusb:0x%04X:0x%04X:0x%04X:0x%04X", u.wVendorId, u.wProductId,
               u.wVendorId2, u.wProductId2);
      break;
    case KZ_IF_TCPIP: {
      // The lowest byte is the first part of the address: 0x04030201 is printed as 1, 2, 3, 4 in
      // that order.
      const uint32_t a = info->Address.tcp.dwIPv4;
      snprintf(name, n, "tcpip:%d.%d.%d.%d:%d:%s:%s", int(a & 0xFF), int((a >> 8) & 0xFF),
               int((a >> 16) & 0xFF), int(a >> 24), int(info->Address.tcp.wPort), vendor, model);
      break;
    }
    case KZ_IF_VIRTUAL_USB:
      snprintf(name, n, "virtual:0x%04X:0x%04X", u.wVendorId, u.wProductId);
      break;
    // Returns at once so that no serial number is appended to the placeholder.
    default: snprintf(name, n, "???"); return;
  }
  if (serial[0]) {
    // A name that would not fit is cut at the field's end, still terminated.
    size_t len = strnlen(name, n);
    snprintf(name + len, n - len, ":%s", serial);
  }
}

bool MatchDefaultDeviceArray(const KzDrvDeviceInformation *info) {
  return FindDeviceDescription(info) != nullptr;
}

const CDeviceDescription *FindDeviceDescription(const KzDrvDeviceInformation *info) {
  // The row of kind 0 is the only stop mark, so the table must end with one. The first match wins,
  // so a row with a required serial has to stand before a general row with the same ids. A null
  // info matches no row and gives null.
  for (const CDeviceDescription *row = DeviceConfigurationArray; row->GetInterfaceKind() != 0; ++row) {
    if (row->CheckMatch(info)) return row;
  }
  return nullptr;
}

const char *InterfaceKindText(uint32_t kind) {
  switch (kind) {
    case KZ_IF_USB: return "usb";
    case KZ_IF_SCSI:
    case KZ_IF_FIREWIRE: return "scsi";
    case KZ_IF_DUAL_USB: return "dualusb";
    case KZ_IF_TCPIP: return "tcpip";
    case KZ_IF_VIRTUAL_USB: return "virtual";
    default: return "???";
  }
}

}  // namespace kz
