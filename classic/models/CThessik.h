// Colour-transfer-type family base without a colour transfer type.
#ifndef CLASSIC_CTHESSIK_H
#define CLASSIC_CTHESSIK_H

#include "CColourTransferFamily.h"

namespace classic {

extern const Device_Features ThessikFeatures[];

class CThessik : public CColourTransferFamily {
 public:
  CThessik();
  explicit CThessik(const Device_Features *features);
  static CScanner *Create();

  // The colour transfer types of this family base and its heirs.
  static ColourTransferTypes TransferTypes;
};

}  // namespace classic

#endif
