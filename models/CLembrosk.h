// Model class CLembrosk.
#ifndef KZ_CLEMBROSK_H
#define KZ_CLEMBROSK_H

#include "CScanner.h"

namespace kz {

// The class has the feature list most models share.
inline constexpr const Device_Features *LembroskLFeatures = kStandardModelFeatures;

class CLembrosk : public CScanner {
 public:
  CLembrosk();
  explicit CLembrosk(const Device_Features *features);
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
