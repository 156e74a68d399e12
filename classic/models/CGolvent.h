// Two-sided feeder of the CKestobixel line with the drop-out colour gamma.
#ifndef CLASSIC_CGOLVENT_H
#define CLASSIC_CGOLVENT_H

#include "CKestobixel.h"

namespace classic {

extern const Device_Features CGolventFeatures[];

class CGolvent : public CKestobixel {
 public:
  CGolvent();
  explicit CGolvent(const Device_Features *features);
  static CScanner *Create();
  void AdjustSendingGammaTable(uint8_t *table, uint8_t tableIndex, const tagScanParameter *application) override;
};

}  // namespace classic

#endif
