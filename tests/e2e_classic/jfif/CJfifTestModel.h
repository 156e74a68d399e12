// Test stand-in of a model that delivers JPEG files: the reference model's
// class with feature 67 (the second image stage wraps each device JPEG
// page into one JFIF stream) in place of feature 66 (the driver decodes
// device JPEG). Only the test build jfif/libkzdrv.so names it.
#ifndef KZ_TESTS_E2E_CLASSIC_CJFIFTESTMODEL_H
#define KZ_TESTS_E2E_CLASSIC_CJFIFTESTMODEL_H

#include "CHelvane.h"

namespace classic {

class CJfifTestModel : public CHelvane {
 public:
  CJfifTestModel();
  static CScanner *Create();
};

}  // namespace classic

#endif
