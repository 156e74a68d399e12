// Colour-transfer-type family base with resolution rules by Y resolution and plain RGB default.
#ifndef CLASSIC_CORMELIN_H
#define CLASSIC_CORMELIN_H

#include "CColourTransferFamily.h"

namespace classic {

extern const Device_Features OrmelinFeatures[];

class COrmelin : public CColourTransferFamily {
 public:
  COrmelin();
  explicit COrmelin(const Device_Features *features);
  static CScanner *Create();

  // The colour transfer types of this family base and its heirs.
  static ColourTransferTypes TransferTypes;
};

}  // namespace classic

#endif
