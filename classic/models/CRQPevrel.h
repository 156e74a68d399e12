// Colour-transfer-type family base whose 600-dpi scans may keep 400 dpi lines.
#ifndef CLASSIC_CRQPEVREL_H
#define CLASSIC_CRQPEVREL_H

#include "CColourTransferFamily.h"

namespace classic {

extern const Device_Features RQPevrelFeatures[];

class CRQPevrel : public CColourTransferFamily {
 public:
  CRQPevrel();
  explicit CRQPevrel(const Device_Features *features);
  static CScanner *Create();

  // The colour transfer types of this family base and its heirs.
  static ColourTransferTypes TransferTypes;
};

}  // namespace classic

#endif
