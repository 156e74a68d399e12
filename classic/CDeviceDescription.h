// The classic device table: one row per model the build serves (model
// class, kind, ids or texts, optional serial filter), the description texts
// an application passes as device names, matching and display names.
#ifndef CLASSIC_CDEVICEDESCRIPTION_H
#define CLASSIC_CDEVICEDESCRIPTION_H

#include <stdint.h>

#include "IoObject.h"

struct DeviceInformation;

namespace classic {

class CScanner;
typedef CScanner *(*ModelFactory)();

// Limits of a description text.
constexpr unsigned kDescriptionMaxChars = 255;
constexpr unsigned kDescriptionMaxFields = 16;
constexpr unsigned kVendorTextMax = 7;
constexpr unsigned kProductTextMax = 119;
constexpr unsigned kSerialFilterMax = 127;

class CDeviceDescription {
 public:
  CDeviceDescription();
  CDeviceDescription(uint32_t kind, const char *name, ModelFactory factory, uint16_t vid, uint16_t pid);
  CDeviceDescription(uint32_t kind, const char *name, ModelFactory factory, uint16_t vid, uint16_t pid,
                     uint16_t vid2, uint16_t pid2);
  CDeviceDescription(uint32_t kind, const char *name, ModelFactory factory, const char *vendor,
                     const char *product);
  // From a description text ("usb:0x1234:0x00B1:SERIAL", ...). A text over
  // the limits gives a row of kind 0 and Refused() true.
  explicit CDeviceDescription(const char *description);

  bool CheckMatch(const KzDrvDeviceInformation *device) const;
  int GetDescriptionString(char *buffer) const;
  // The display name of a model row (no serial suffix) into the entry.
  void FillDeviceName(DeviceInformation *entry) const;
  // The display name of a found device; `out` holds 256 characters.
  static void DisplayName(const KzDrvDeviceInformation *device, char *out);

  void SetSerialFilter(const char *filter);

  uint32_t Kind() const { return m_dwKind; }
  const char *ModelName() const { return m_szModelName; }
  ModelFactory Factory() const { return m_pFactory; }
  const DeviceIdentification &Identification() const { return m_Id; }
  const char *SerialFilter() const { return m_szSerialFilter; }
  bool Refused() const { return m_blRefused; }

  // Checks a description text against the limits.
  static bool ValidDescription(const char *description);

 private:
  void Clear();
  void SetName(const char *name);
  void SetTexts(const char *vendor, const char *product);

  char m_szModelName[64];
  DeviceIdentification m_Id;
  char m_szSerialFilter[128];
  uint32_t m_dwKind;
  ModelFactory m_pFactory;
  bool m_blRefused = false;
};

// The build's table, ended by a row of kind 0.
extern CDeviceDescription DeviceConfigurationArray[];
extern const unsigned DeviceConfigurationRows;

bool MatchDefaultDeviceArray(const KzDrvDeviceInformation *device);

}  // namespace classic

#endif
