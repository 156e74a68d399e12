// Model class CLindorf.
#ifndef KZ_CLINDORF_H
#define KZ_CLINDORF_H

#include "CMorvex.h"
#include "CPrundle.h"

namespace kz {

// The same features as CPrundle.
inline constexpr const Device_Features *LindorfFeatures = PrundleFeatures;

class CLindorf : public CMorvex {
 public:
  CLindorf();
  explicit CLindorf(const Device_Features *features);
  // Factory of the device table: an object with the class's own features.
  static CScanner *Create();
  void InitializeNewScanParameter() override;
  void InitializeImageVariables(void *item) override;
  void InitializeBackgroundVariables(void *item) override;
};

}  // namespace kz

#endif
