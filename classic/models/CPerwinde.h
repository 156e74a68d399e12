// CIS section model of the CWendrake line with the drop-out colour gamma.
#ifndef CLASSIC_CPERWINDE_H
#define CLASSIC_CPERWINDE_H

#include "CWendrake.h"

namespace classic {

extern const Device_Features PerwindeFeatures[];

class CPerwinde : public CWendrake {
 public:
  CPerwinde();
  static CScanner *Create();
  void AdjustSendingGammaTable(uint8_t *table, uint8_t tableIndex, const tagScanParameter *application) override;
};

}  // namespace classic

#endif
