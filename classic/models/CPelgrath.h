// Colour-transfer-type duplex CIS model: family base with the full transfer-type rules.
#ifndef CLASSIC_CPELGRATH_H
#define CLASSIC_CPELGRATH_H

#include "CColourTransferFamily.h"

namespace classic {

extern const Device_Features PelgrathFeatures[];

class CPelgrath : public CColourTransferFamily {
 public:
  CPelgrath();
  explicit CPelgrath(const Device_Features *features);
  static CScanner *Create();

  // The colour transfer types of this family base and its heirs.
  static ColourTransferTypes TransferTypes;
};

}  // namespace classic

#endif
