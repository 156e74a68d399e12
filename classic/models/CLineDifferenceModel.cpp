#include "CLineDifferenceModel.h"

namespace classic {

CLineDifferenceModel::CLineDifferenceModel(const Device_Features *features, EdgeResolutionMap map,
                                           const LineDifferenceRules &rules)
    : CKestobi(features), Rules(rules) {
  eResolutionMap = map;
}

}  // namespace classic
