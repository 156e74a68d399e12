// Model class CGolventi.
#ifndef KZ_CGOLVENTI_H
#define KZ_CGOLVENTI_H

#include "CMorvex.h"

namespace kz {

extern const Device_Features GolventiFeatures[];

class CGolventi : public CMorvex {
 public:
  CGolventi();
  explicit CGolventi(const Device_Features *features);
  // Factory of the device table: an object with the class's own features.
  static CScanner *Create();
  void AdjustSendingGammaTable(unsigned char *table, unsigned char channel, unsigned int length,
                               SCANPARAMETER_UNION *parameter) override;
};

}  // namespace kz

#endif
