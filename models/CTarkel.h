// Model class CTarkel.
#ifndef KZ_CTARKEL_H
#define KZ_CTARKEL_H

#include "CLembrosk.h"

namespace kz {

// The class has the feature list most models share.
inline constexpr const Device_Features *TarkelFeatures = kStandardModelFeatures;

class CTarkel : public CLembrosk {
 public:
  CTarkel();
  explicit CTarkel(const Device_Features *features);
  // Factory of the device table: an object with the class's own features.
  static CScanner *Create();
  void InitializeNewScanParameter() override;
};

}  // namespace kz

#endif
