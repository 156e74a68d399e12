// Model class CLustrane_DPI200with300X300.
#ifndef KZ_CLUSTRANE_DPI200WITH300X300_H
#define KZ_CLUSTRANE_DPI200WITH300X300_H

#include "CMorvex_DPI200with300X200.h"

namespace kz {

// The class has the feature list most models share.
inline constexpr const Device_Features *Lustrane_DPI200with300X300Features = kStandardModelFeatures;

class CLustrane_DPI200with300X300 : public CMorvex_DPI200with300X200 {
 public:
  CLustrane_DPI200with300X300();
  explicit CLustrane_DPI200with300X300(const Device_Features *features);
  // Factory of the device table: an object with the class's own features.
  static CScanner *Create();
  void InitializeNewScanParameter() override;
};

}  // namespace kz

#endif
