// Model class CTarkelon.
#ifndef KZ_CTARKELON_H
#define KZ_CTARKELON_H

#include "CScanner.h"

namespace kz {

extern const Device_Features TarkelonFeatures[];

class CTarkelon : public CScanner {
 public:
  CTarkelon();
  explicit CTarkelon(const Device_Features *features);
  // Factory of the device table: an object with the class's own features.
  static CScanner *Create();
  void GetDeMuxDuplexInformation(unsigned char *flag, unsigned int *size) override;
  unsigned int GetFlashRAMCCDType() override;
  void InitializeNewScanParameter() override;
};

}  // namespace kz

#endif
