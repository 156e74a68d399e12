// Duplex CIS model whose four-section sensor line is reassembled in software, one mirror flag for all paths.
#ifndef CLASSIC_CWENDRAKE_H
#define CLASSIC_CWENDRAKE_H

#include "CCisSectionModel.h"

namespace classic {

extern const Device_Features WendrakeFeatures[];

class CWendrake : public CCisSectionModel {
 public:
  CWendrake();
  explicit CWendrake(const Device_Features *features);
  static CScanner *Create();
};

}  // namespace classic

#endif
