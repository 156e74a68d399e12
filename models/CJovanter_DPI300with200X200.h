// Model class CJovanter_DPI300with200X200.
#ifndef KZ_CJOVANTER_DPI300WITH200X200_H
#define KZ_CJOVANTER_DPI300WITH200X200_H

#include "CScanner.h"

namespace kz {

// The class has the feature list most models share.
inline constexpr const Device_Features *Jovanter_DPI300with200X200LFeatures = kStandardModelFeatures;

class CJovanter_DPI300with200X200 : public CScanner {
 public:
  CJovanter_DPI300with200X200();
  explicit CJovanter_DPI300with200X200(const Device_Features *features);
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
