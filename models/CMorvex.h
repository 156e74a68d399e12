// Model class CMorvex.
#ifndef KZ_CMORVEX_H
#define KZ_CMORVEX_H

#include "CScanner.h"

namespace kz {

// The class has the feature list most models share.
inline constexpr const Device_Features *MorvexLFeatures = kStandardModelFeatures;

class CMorvex : public CScanner {
 public:
  CMorvex();
  explicit CMorvex(const Device_Features *features);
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
