#include "CEdgeCompensatingModel.h"

#include "ModelConstants.h"

namespace classic {

namespace {
constexpr uint32_t kEdgeLineBoundary = 16;
}

CEdgeCompensatingModel::CEdgeCompensatingModel(const Device_Features *features, EdgeResolutionMap map)
    : CTwoSidedModel(features), eResolutionMap(map) {
  InitializeVariables();
}

void CEdgeCompensatingModel::InitializeVariables() {
  bQualityMode = 1;
  dwTransferSize = 0x10000;
  dwDuplexMode = model::kDuplexEdgeInterleaved;
  dwDuplexMultiFeedStyle = 0;
}

uint32_t CEdgeCompensatingModel::GetLineBoundary() { return kEdgeLineBoundary; }

}  // namespace classic
