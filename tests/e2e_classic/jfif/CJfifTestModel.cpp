/*
 * Hands CHelvane's constructor a feature list ending in 0; Create returns a new instance as
 * CScanner.
 */
#include "CJfifTestModel.h"

namespace classic {

namespace {
const Device_Features kJfifTestFeatures[] = {9, 17, 10, 11, 13, 26, 30, 16, 20, 29, 67, 61, 0};
}  // namespace

CJfifTestModel::CJfifTestModel() : CHelvane(kJfifTestFeatures) {}

CScanner *CJfifTestModel::Create() { return new CJfifTestModel; }

}  // namespace classic
