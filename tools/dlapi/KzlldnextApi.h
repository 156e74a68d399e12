// The newest generation's own exports of libkzlldnext.so, beside the tables
// of KzlldApi.h that it exports as well (include/kzlldnext.h).
#ifndef KZ_TOOLS_DLAPI_KZLLDNEXTAPI_H
#define KZ_TOOLS_DLAPI_KZLLDNEXTAPI_H

#include "KzlldApi.h"
#include "kzlldnext.h"

#define KZLLDNEXT_EXPORTS(X)                    \
  X(InternalStorage, KZInternalStorage)         \
  X(TuneDetailParameter, KZTuneDetailParameter) \
  X(SetDebugMode, KZSetDebugMode)

namespace kzdl {

KZDL_TABLE(KzlldNext, KZLLDNEXT_EXPORTS);

}  // namespace kzdl

#endif
