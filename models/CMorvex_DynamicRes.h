// Model class CMorvex_DynamicRes: the newest generation's model on the CMorvex family
// whose native resolutions come from the scanner's inquiry (its table of
// resolution pairs); the software scales to the requested resolution.
#ifndef KZ_CMORVEX_DYNAMICRES_H
#define KZ_CMORVEX_DYNAMICRES_H

#include "CMorvex.h"

namespace kz {

// 9, 8, 19, 12, 60, 10, 25, 29, 15, 61, 67, 64, 65, 28: the list most models share.
inline constexpr const Device_Features *Morvex_DynamicResFeatures = kStandardModelFeatures;

class CMorvex_DynamicRes : public CMorvex {
 public:
  CMorvex_DynamicRes();
  explicit CMorvex_DynamicRes(const Device_Features *features);
  ~CMorvex_DynamicRes() override;
  // Factory of the device table (null when memory runs out: the registry
  // leaves the device out).
  static CScanner *Create();
  void InitializeNewScanParameter() override;
};

}  // namespace kz

#endif
