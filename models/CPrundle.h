// Model class CPrundle.
#ifndef KZ_CPRUNDLE_H
#define KZ_CPRUNDLE_H

#include "CMorvex.h"

namespace kz {

extern const Device_Features PrundleFeatures[];

class CPrundle : public CMorvex {
 public:
  CPrundle();
  explicit CPrundle(const Device_Features *features);
  // Factory of the device table: an object with the class's own features.
  static CScanner *Create();
  void InitializeNewScanParameter() override;
  void InitializeImageVariables(void *item) override;
  void InitializeBackgroundVariables(void *item) override;
};

}  // namespace kz

#endif
