// Model class CMorvex_DPI300with300X200.
#ifndef KZ_CMORVEX_DPI300WITH300X200_H
#define KZ_CMORVEX_DPI300WITH300X200_H

#include "CMorvex.h"

namespace kz {

// The class has the feature list most models share.
inline constexpr const Device_Features *Morvex_DPI300with300X200Features = kStandardModelFeatures;

class CMorvex_DPI300with300X200 : public CMorvex {
 public:
  CMorvex_DPI300with300X200();
  explicit CMorvex_DPI300with300X200(const Device_Features *features);
  // Factory of the device table: an object with the class's own features.
  static CScanner *Create();
  void InitializeNewScanParameter() override;
};

}  // namespace kz

#endif
