// Duplex model of the CBrovenka line without NVM reads.
#ifndef CLASSIC_CSORNAVI_H
#define CLASSIC_CSORNAVI_H

#include "CBrovenka.h"

namespace classic {

extern const Device_Features SornaviFeatures[];

class CSornavi : public CBrovenka {
 public:
  CSornavi();
  explicit CSornavi(const Device_Features *features);
  static CScanner *Create();

 protected:
  void InitializeVariables();
};

}  // namespace classic

#endif
