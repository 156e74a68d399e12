// Duplex model of the CBrovenka line with an endorser that reads the rest of a page after a cancel.
#ifndef CLASSIC_CRENVOLDEX_H
#define CLASSIC_CRENVOLDEX_H

#include "CBrovenka.h"

namespace classic {

extern const Device_Features RenvoldexFeatures[];

class CRenvoldex : public CBrovenka {
 public:
  CRenvoldex();
  static CScanner *Create();
  uint8_t GetEndorserErrorCancelLevel() override;
};

}  // namespace classic

#endif
