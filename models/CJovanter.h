// Model class CJovanter.
#ifndef KZ_CJOVANTER_H
#define KZ_CJOVANTER_H

#include "CScanner.h"

namespace kz {

// The class has the feature list most models share.
inline constexpr const Device_Features *JovanterLFeatures = kStandardModelFeatures;

class CJovanter : public CScanner {
 public:
  CJovanter();
  explicit CJovanter(const Device_Features *features);
  // Factory of the device table: an object with the class's own features.
  static CScanner *Create();
  unsigned int GetJPEGSizeBoundary() override;
  void GetDeMuxDuplexInformation(unsigned char *flag, unsigned int *size) override;
  void InitializeNewScanParameter() override;
  // Sets the defaults of the constructors again.
  virtual void InitializeVariables();
};

}  // namespace kz

#endif
