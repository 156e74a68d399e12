// The device configuration table: one row per device kind a build accepts,
// with the ids that identify the device, the model class that serves it and
// that class's factory. The rows of a build are generated from its table file.
#ifndef KZ_CDEVICEDESCRIPTION_H
#define KZ_CDEVICEDESCRIPTION_H

#include <stddef.h>
#include <stdint.h>

#include "IoObject.h"

namespace kz {

class CScanner;
typedef CScanner *(*KzScannerFactory)();

// The first 1028 bytes of a found-device record, as the name builder sees them.
typedef KzDrvDeviceInformation DeviceInformation;

class CDeviceDescription {
 public:
  // The end row: every field zero, the name "?".
  CDeviceDescription();
  // Numeric row.
  CDeviceDescription(uint32_t kind, const char *className, KzScannerFactory factory,
                     uint16_t vendorId, uint16_t productId);
  // Numeric row of a dual USB device.
  CDeviceDescription(uint32_t kind, const char *className, KzScannerFactory factory,
                     uint16_t vendorId, uint16_t productId, uint16_t vendorId2,
                     uint16_t productId2);
  // Text row (SCSI, FireWire, TCP/IP).
  CDeviceDescription(uint32_t kind, const char *className, KzScannerFactory factory,
                     const char *vendorText, const char *productText);
  // A row described by one text, e.g. "usb:0x1234:0x00AB:SERIAL".
  explicit CDeviceDescription(const char *text);

  bool CheckMatch(const KzDrvDeviceInformation *info) const;
  int GetDescriptionString(char *buf) const;  // buf of at least 256 bytes
  static void FillDeviceName(DeviceInformation *info);

  const char *GetClassName() const { return szClassName; }
  KzScannerFactory GetFactory() const { return pFactory; }
  uint32_t GetInterfaceKind() const { return dwInterfaceKind; }
  uint16_t GetVendorId() const;
  uint16_t GetProductId() const;
  const char *GetRequiredSerial() const { return szSerialNumber; }

 private:
  void SetClassName(const char *name);
  uint16_t Id(int i) const;
  void SetId(int i, uint16_t v);
  const char *VendorText() const { return reinterpret_cast<const char *>(Ids); }
  const char *ProductText() const { return reinterpret_cast<const char *>(Ids + 8); }

  char szClassName[64];
  uint8_t Ids[128];  // four uint16 ids, or vendor text[8] + product text[120]
  char szSerialNumber[128];
  uint32_t dwInterfaceKind;
  KzScannerFactory pFactory;
};

// The build's table, ended by a row of interface kind 0.
extern CDeviceDescription DeviceConfigurationArray[];
extern const unsigned DeviceConfigurationRows;

// True when some row of the table accepts the device.
bool MatchDefaultDeviceArray(const KzDrvDeviceInformation *info);
// The first row that accepts the device, or null.
const CDeviceDescription *FindDeviceDescription(const KzDrvDeviceInformation *info);
// The interface text of the device list: "usb", "scsi", ... or "???".
const char *InterfaceKindText(uint32_t kind);

}  // namespace kz

#endif
