// Duplex CIS model whose four-section sensor line is reassembled in software, one mirror flag for all paths.
#ifndef CLASSIC_CWENDRAKE_H
#define CLASSIC_CWENDRAKE_H

#include "CBrovenka.h"

namespace classic {

extern const Device_Features WendrakeFeatures[];

class CWendrake : public CBrovenka {
 public:
  CWendrake();
  explicit CWendrake(const Device_Features *features);
  static CScanner *Create();

 protected:
  void InitializeVariables();
};

}  // namespace classic

#endif
