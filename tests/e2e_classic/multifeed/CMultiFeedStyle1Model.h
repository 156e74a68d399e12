// Test stand-in: the reference model with duplex multi-feed style 1 (a
// front page's multi-feed is reported on its rear page alone). Only the
// test build multifeed/libkzdrv.so names it.
#ifndef KZ_TESTS_E2E_CLASSIC_CMULTIFEEDSTYLE1MODEL_H
#define KZ_TESTS_E2E_CLASSIC_CMULTIFEEDSTYLE1MODEL_H

#include "CHelvane.h"

namespace classic {

class CMultiFeedStyle1Model : public CHelvane {
 public:
  CMultiFeedStyle1Model();
  static CScanner *Create();
};

}  // namespace classic

#endif
