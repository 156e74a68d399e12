// Model class CNolbrest.
#ifndef KZ_CNOLBREST_H
#define KZ_CNOLBREST_H

#include "CTarkelon.h"

namespace kz {

// The same features as CTarkelon.
inline constexpr const Device_Features *NolbrestFeatures = TarkelonFeatures;

class CNolbrest : public CTarkelon {
 public:
  CNolbrest();
  explicit CNolbrest(const Device_Features *features);
  // Factory of the device table: an object with the class's own features.
  static CScanner *Create();
  bool SetInquiryData(const unsigned char *inquiry, const unsigned char *eat) override;
  void InitializeNewScanParameter() override;
};

}  // namespace kz

#endif
