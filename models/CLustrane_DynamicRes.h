// Model class CLustrane_DynamicRes: the newest generation's model on the CMorvex_DPI200with300X200 family
// whose native resolutions come from the scanner's inquiry (its table of
// resolution pairs); the software scales to the requested resolution.
#ifndef KZ_CLUSTRANE_DYNAMICRES_H
#define KZ_CLUSTRANE_DYNAMICRES_H

#include "CMorvex_DPI200with300X200.h"

namespace kz {

// 9, 8, 19, 12, 60, 10, 25, 29, 15, 61, 67, 64, 65, 28: the list most models share.
inline constexpr const Device_Features *Lustrane_DynamicResFeatures = kStandardModelFeatures;

class CLustrane_DynamicRes : public CMorvex_DPI200with300X200 {
 public:
  CLustrane_DynamicRes();
  explicit CLustrane_DynamicRes(const Device_Features *features);
  ~CLustrane_DynamicRes() override;
  // Factory of the device table (null when memory runs out: the registry
  // leaves the device out).
  static CScanner *Create();
  void InitializeNewScanParameter() override;
};

}  // namespace kz

#endif
