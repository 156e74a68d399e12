// Model class CLustrane.
#ifndef KZ_CLUSTRANE_H
#define KZ_CLUSTRANE_H

#include "CMorvex_DPI200with300X200.h"

namespace kz {

// The class has the feature list most models share.
inline constexpr const Device_Features *LustraneFeatures = kStandardModelFeatures;

class CLustrane : public CMorvex_DPI200with300X200 {
 public:
  CLustrane();
  explicit CLustrane(const Device_Features *features);
  // Factory of the device table: an object with the class's own features.
  static CScanner *Create();
  void InitializeNewScanParameter() override;
};

}  // namespace kz

#endif
