/*
 * Holds one model row, built from table arguments or from a colon-separated description text, and
 * compares it with the devices that were found. A text goes through ValidDescription first; once
 * it passes, the constructor splits it again and stores the fields by kind. CheckMatch then
 * decides by the device's interface kind which ids or texts must agree, and
 * MatchDefaultDeviceArray runs it over the build's table. DisplayName and FillDeviceName go the
 * other way, through NameOf, and write names in the same field order the parser reads. A change to
 * one kind's field order therefore has to be made in ValidDescription, the constructor and NameOf
 * together.
 */
#include "CDeviceDescription.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "kzdrv.h"

namespace classic {

namespace {

// Copies at most size - 1 characters and ends the text, so src needs no terminator within that
// range and a longer text is cut. A null src gives an empty text. The size must be at least 1,
// since size - 1 would wrap at 0.
void CopyBounded(char *dst, size_t size, const char *src) {
  size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

// Splits a description text into at most kDescriptionMaxFields fields.
// False when the text or a field is over its limit.
struct Fields {
  char text[kDescriptionMaxChars + 1];
  // These point into text of the same object, so a copied Fields would still refer to the
  // original's characters.
  const char *field[kDescriptionMaxFields];
  unsigned count = 0;
  // A missing field reads as an empty text, which lets callers ask for any position without
  // looking at count.
  const char *Get(unsigned i) const { return i < count ? field[i] : ""; }
};

// Cuts the copy in place by turning each colon into a terminator. Empty fields keep their
// position: "virtual::AB" gives "virtual", "" and "AB". An empty text gives one empty field.
bool Split(const char *description, Fields *out) {
  if (!description) return false;
  // Looks one character past the limit, enough to tell 255 characters (accepted) from 256 or more
  // (refused) without reading the rest of a long text.
  size_t n = strnlen(description, kDescriptionMaxChars + 1);
  if (n > kDescriptionMaxChars) return false;
  memcpy(out->text, description, n);
  out->text[n] = 0;
  out->count = 0;
  char *p = out->text;
  for (;;) {
    // Tested before storing, so 15 colons fill all 16 fields and a 16th colon is refused.
    if (out->count == kDescriptionMaxFields) return false;
    out->field[out->count++] = p;
    char *colon = strchr(p, ':');
    if (!colon) break;
    *colon = 0;
    p = colon + 1;
  }
  return true;
}

// Base 0 takes the notation from the prefix: "0x1234" is hexadecimal, "4660" the same value in
// decimal, and "010" is octal 8. A text without a number gives 0, and only the low 16 bits are
// kept.
uint16_t Number(const char *text) { return uint16_t(strtoul(text, nullptr, 0)); }

bool Fits(const char *text, unsigned max) { return strlen(text) <= max; }

}  // namespace

// Gives the constructors a defined row to build on, since apart from m_blRefused the data members
// have no initial value of their own. The name becomes "?" until SetName gets a real one.
void CDeviceDescription::Clear() {
  memset(m_szModelName, 0, sizeof m_szModelName);
  memset(&m_Id, 0, sizeof m_Id);
  memset(m_szSerialFilter, 0, sizeof m_szSerialFilter);
  m_dwKind = KIND_NONE;
  m_pFactory = nullptr;
  SetName(nullptr);
}

void CDeviceDescription::SetName(const char *name) {
  CopyBounded(m_szModelName, sizeof m_szModelName, name ? name : "?");
}

// Cuts texts that are too long for their areas. Description texts were measured before they get
// here; the texts of a table row were not.
void CDeviceDescription::SetTexts(const char *vendor, const char *product) {
  CopyBounded(m_Id.text.szVendor, sizeof m_Id.text.szVendor, vendor);
  CopyBounded(m_Id.text.szProduct, sizeof m_Id.text.szProduct, product);
}

void CDeviceDescription::SetSerialFilter(const char *filter) {
  CopyBounded(m_szSerialFilter, sizeof m_szSerialFilter, filter);
}

CDeviceDescription::CDeviceDescription() { Clear(); }

CDeviceDescription::CDeviceDescription(uint32_t kind, const char *name, ModelFactory factory, uint16_t vid,
                                       uint16_t pid) {
  Clear();
  m_dwKind = kind;
  SetName(name);
  m_pFactory = factory;
  m_Id.usb.wVendorId = vid;
  m_Id.usb.wProductId = pid;
}

CDeviceDescription::CDeviceDescription(uint32_t kind, const char *name, ModelFactory factory, uint16_t vid,
                                       uint16_t pid, uint16_t vid2, uint16_t pid2)
    : CDeviceDescription(kind, name, factory, vid, pid) {
  m_Id.usb.wVendorId2 = vid2;
  m_Id.usb.wProductId2 = pid2;
}

CDeviceDescription::CDeviceDescription(uint32_t kind, const char *name, ModelFactory factory, const char *vendor,
                                       const char *product) {
  Clear();
  m_dwKind = kind;
  SetName(name);
  m_pFactory = factory;
  SetTexts(vendor, product);
}

// Picks the positions of the limited texts by kind, then measures them. For example,
// "scsi:ABCDEFGH:X" fails because its vendor has 8 characters and the limit is 7. A kind that is
// not listed has no positions and passes if the split succeeds.
bool CDeviceDescription::ValidDescription(const char *description) {
  Fields f;
  if (!Split(description, &f)) return false;
  const char *kind = f.Get(0);
  // 0 can stand for none because field 0 is the kind itself.
  unsigned vendor = 0, product = 0, serial = 0;  // field positions, 0: none
  if (strcasecmp(kind, "usb") == 0) {
    serial = 3;
  } else if (strcasecmp(kind, "scsi") == 0) {
    vendor = 1, product = 2, serial = 3;
  } else if (strcasecmp(kind, "dualusb") == 0) {
    serial = 5;
  } else if (strcasecmp(kind, "tcpip") == 0) {
    vendor = 3, product = 4, serial = 5;
  } else if (strcasecmp(kind, "virtual") == 0) {
    vendor = 2, product = 3, serial = 4;
  }
  if (vendor && !Fits(f.Get(vendor), kVendorTextMax)) return false;
  if (product && !Fits(f.Get(product), kProductTextMax)) return false;
  if (serial && !Fits(f.Get(serial), kSerialFilterMax)) return false;
  return true;
}

CDeviceDescription::CDeviceDescription(const char *description) {
  Clear();
  // A refused text leaves the row cleared, with kind KIND_NONE. A text of unknown kind ends with
  // the same kind but is not marked as refused.
  if (!ValidDescription(description)) {
    m_blRefused = true;
    return;
  }
  Fields f;
  // The result needs no check: ValidDescription has just split the same text successfully.
  Split(description, &f);
  const char *kind = f.Get(0);
  if (strcasecmp(kind, "usb") == 0) {
    m_dwKind = KIND_USB;
    m_Id.usb.wVendorId = Number(f.Get(1));
    m_Id.usb.wProductId = Number(f.Get(2));
    SetSerialFilter(f.Get(3));
  } else if (strcasecmp(kind, "scsi") == 0) {
    m_dwKind = KIND_SCSI;
    SetTexts(f.Get(1), f.Get(2));
    SetSerialFilter(f.Get(3));
  } else if (strcasecmp(kind, "dualusb") == 0) {
    m_dwKind = KIND_DUALUSB;
    m_Id.usb.wVendorId = Number(f.Get(1));
    m_Id.usb.wProductId = Number(f.Get(2));
    m_Id.usb.wVendorId2 = Number(f.Get(3));
    m_Id.usb.wProductId2 = Number(f.Get(4));
    SetSerialFilter(f.Get(5));
  } else if (strcasecmp(kind, "tcpip") == 0) {
    m_dwKind = KIND_TCPIP;  // address and port are not kept
    SetTexts(f.Get(3), f.Get(4));
    SetSerialFilter(f.Get(5));
  } else if (strcasecmp(kind, "virtual") == 0) {
    m_dwKind = KIND_VIRTUAL;
    SetTexts(f.Get(2), f.Get(3));
    SetSerialFilter(f.Get(4));
  }
}

// The serial filter is tested first, then the rule for the device's interface kind. A refused row
// matches nothing.
bool CDeviceDescription::CheckMatch(const KzDrvDeviceInformation *device) const {
  if (!device || m_blRefused) return false;
  // As large as the device's field, so the copy never reads beyond that field even if it has no
  // terminator.
  char serial[sizeof device->szSerialNumber];
  CopyBounded(serial, sizeof serial, device->szSerialNumber);
  // The device's serial is looked for inside the filter, so one filter can name several:
  // "A100,A200" accepts a device with serial "A200". An empty filter, or a device that reports no
  // serial, passes this test.
  if (m_szSerialFilter[0] && serial[0] && !strstr(m_szSerialFilter, serial)) return false;
  const DeviceIdentification &d = device->Id;
  switch (device->dwInterfaceKind) {
    case KIND_USB:
      return m_dwKind == KIND_USB && d.usb.wVendorId == m_Id.usb.wVendorId && d.usb.wProductId == m_Id.usb.wProductId;
    case KIND_SCSI:
    // SCSI and FireWire count as one family here, so a row of either kind can serve a device of
    // the other.
    case KIND_FIREWIRE: {
      if (m_dwKind != KIND_SCSI && m_dwKind != KIND_FIREWIRE) return false;
      char vendor[64], product[64];
      CopyBounded(vendor, sizeof vendor, device->szVendorName);
      CopyBounded(product, sizeof product, device->szModelName);
      return strcasecmp(vendor, m_Id.text.szVendor) == 0 || strcasecmp(product, m_Id.text.szProduct) == 0;
    }
    case KIND_DUALUSB:
      return m_dwKind == KIND_DUALUSB && d.usb.wVendorId == m_Id.usb.wVendorId &&
             d.usb.wProductId == m_Id.usb.wProductId && d.usb.wVendorId2 == m_Id.usb.wVendorId2 &&
             d.usb.wProductId2 == m_Id.usb.wProductId2;
    case KIND_TCPIP: {
      // A network device can also be served by a virtual row; a virtual device below accepts
      // virtual rows only.
      if (m_dwKind != KIND_TCPIP && m_dwKind != KIND_VIRTUAL) return false;
      // A row without a vendor text takes any network device that passed the serial test.
      if (m_Id.text.szVendor[0] == 0) return true;
      char vendor[64];
      CopyBounded(vendor, sizeof vendor, device->szVendorName);
      return strcasecmp(vendor, m_Id.text.szVendor) == 0;
    }
    case KIND_VIRTUAL: {
      if (m_dwKind != KIND_VIRTUAL) return false;
      char vendor[sizeof d.text.szVendor + 1];
      CopyBounded(vendor, sizeof vendor, d.text.szVendor);
      return strcasecmp(vendor, m_Id.text.szVendor) == 0;
    }
    default:
      return false;
  }
}

// The buffer must hold 256 characters, as no size is passed in. Returns the text's length, or 0
// for a null buffer or a failed format.
int CDeviceDescription::GetDescriptionString(char *buffer) const {
  if (!buffer) return 0;
  const size_t size = 256;
  int n;
  switch (m_dwKind) {
    case KIND_NONE: n = snprintf(buffer, size, "None"); break;
    case KIND_USB: n = snprintf(buffer, size, "USB %04X:%04X", m_Id.usb.wVendorId, m_Id.usb.wProductId); break;
    case KIND_SCSI: n = snprintf(buffer, size, "SCSI %s %s", m_Id.text.szVendor, m_Id.text.szProduct); break;
    case KIND_FIREWIRE: n = snprintf(buffer, size, "Firewire %s %s", m_Id.text.szVendor, m_Id.text.szProduct); break;
    case KIND_DUALUSB:
      n = snprintf(buffer, size, "Dual USB %04X:%04X+%04X:%04X", m_Id.usb.wVendorId, m_Id.usb.wProductId,
                   m_Id.usb.wVendorId2, m_Id.usb.wProductId2);
      break;
    case KIND_TCPIP: n = snprintf(buffer, size, "TCPIP %s %s", m_Id.text.szVendor, m_Id.text.szProduct); break;
    case KIND_VIRTUAL: n = snprintf(buffer, size, "Virtual %s", m_Id.text.szVendor); break;
    default: n = snprintf(buffer, size, "???"); break;
  }
  return n < 0 ? 0 : n;
}

namespace {

// The display name of a kind and an identification area, without serial.
void NameOf(uint32_t kind, const DeviceIdentification &id, const char *vendorText, const char *modelText,
            char *out, size_t size) {
  // One character larger than the areas they copy, so an area filled to its end without a
  // terminator is still taken whole.
  char vendor[sizeof id.text.szVendor + 1], product[sizeof id.text.szProduct + 1];
  CopyBounded(vendor, sizeof vendor, id.text.szVendor);
  CopyBounded(product, sizeof product, id.text.szProduct);
  switch (kind) {
    case KIND_USB:
      snprintf(out, size, "usb:0x%04X:0x%04X", id.usb.wVendorId, id.usb.wProductId);
      break;
    case KIND_SCSI:
    case KIND_FIREWIRE:
      snprintf(out, size, "scsi:%s:%s", vendor, product);
      break;
    case KIND_DUALUSB:
      snprintf(out, size, "dualusb:0x%04X:0x%04X:0x%04X:0x%04X", id.usb.wVendorId, id.usb.wProductId,
               id.usb.wVendorId2, id.usb.wProductId2);
      break;
    case KIND_TCPIP: {
      // The highest byte of the address is printed first, and wVendorId2 goes where a description
      // text has its port. This is the only kind that uses vendorText and modelText.
      uint32_t a = id.dwAddress;
      snprintf(out, size, "tcpip:%d.%d.%d.%d:%d:%.64s:%.64s", int(a >> 24), int((a >> 16) & 0xFF),
               int((a >> 8) & 0xFF), int(a & 0xFF), int(id.usb.wVendorId2), vendorText, modelText);
      break;
    }
    case KIND_VIRTUAL:
      // The empty field after the kind puts vendor and product at positions 2 and 3, where the
      // parser expects them for this kind.
      snprintf(out, size, "virtual::%s:%s", vendor, product);
      break;
    default:
      snprintf(out, size, "???");
      break;
  }
}

}  // namespace

void CDeviceDescription::DisplayName(const KzDrvDeviceInformation *device, char *out) {
  memset(out, 0, 256);
  char vendor[65], model[65], serial[129];
  CopyBounded(vendor, sizeof vendor, device->szVendorName);
  CopyBounded(model, sizeof model, device->szModelName);
  CopyBounded(serial, sizeof serial, device->szSerialNumber);
  NameOf(device->dwInterfaceKind, device->Id, vendor, model, out, 256);
  // The serial goes last, which is the position the parser reads as the serial filter: field 3 for
  // usb and scsi, 4 for virtual, 5 for dualusb and tcpip.
  if (serial[0]) {
    size_t n = strlen(out);
    // NameOf leaves at most 255 characters, so at least one byte remains and a long serial is cut
    // at the end of the buffer.
    snprintf(out + n, 256 - n, ":%s", serial);
  }
}

void CDeviceDescription::FillDeviceName(DeviceInformation *entry) const {
  memset(entry->szDeviceName, 0, sizeof entry->szDeviceName);
  NameOf(m_dwKind, m_Id, "", "", entry->szDeviceName, sizeof entry->szDeviceName);
}

bool MatchDefaultDeviceArray(const KzDrvDeviceInformation *device) {
  // The first row of kind KIND_NONE ends the search, so such a row in the middle of the table
  // would hide those after it.
  for (unsigned i = 0; DeviceConfigurationArray[i].Kind() != KIND_NONE; ++i)
    if (DeviceConfigurationArray[i].CheckMatch(device)) return true;
  return false;
}

}  // namespace classic
