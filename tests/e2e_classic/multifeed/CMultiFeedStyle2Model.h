// Test stand-in: the reference model with feature 62 and duplex multi-feed
// style 2 (a front page's multi-feed is reported on both pages, and the
// rear page is read after it). Only the test build multifeed/libkzdrv.so
// names it.
#ifndef KZ_TESTS_E2E_CLASSIC_CMULTIFEEDSTYLE2MODEL_H
#define KZ_TESTS_E2E_CLASSIC_CMULTIFEEDSTYLE2MODEL_H

#include "CHelvane.h"

namespace classic {

class CMultiFeedStyle2Model : public CHelvane {
 public:
  CMultiFeedStyle2Model();
  static CScanner *Create();
};

}  // namespace classic

#endif
