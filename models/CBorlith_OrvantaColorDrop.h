// Model class CBorlith_OrvantaColorDrop.
#ifndef KZ_CBORLITH_ORVANTACOLORDROP_H
#define KZ_CBORLITH_ORVANTACOLORDROP_H

#include "CBorlith.h"

namespace kz {

extern const Device_Features Borlith_OrvantaColorDropFeatures[];

class CBorlith_OrvantaColorDrop : public CBorlith {
 public:
  CBorlith_OrvantaColorDrop();
  explicit CBorlith_OrvantaColorDrop(const Device_Features *features);
  // Factory of the device table: an object with the class's own features.
  static CScanner *Create();
  void AdjustSendingGammaTable(unsigned char *table, unsigned char channel, unsigned int length,
                               SCANPARAMETER_UNION *parameter) override;
};

}  // namespace kz

#endif
