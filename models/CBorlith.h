// Model class CBorlith.
#ifndef KZ_CBORLITH_H
#define KZ_CBORLITH_H

#include "CScanner.h"

namespace kz {

extern const Device_Features BorlithFeatures[];

class CBorlith : public CScanner {
 public:
  CBorlith();
  explicit CBorlith(const Device_Features *features);
  // Factory of the device table: an object with the class's own features.
  static CScanner *Create();
  void GetDeMuxDuplexInformation(unsigned char *flag, unsigned int *size) override;
  unsigned int GetFlashRAMCCDType() override;
};

}  // namespace kz

#endif
