// Common part of the duplex feeders whose front and rear sensors sit apart:
// the device window is widened and lengthened by the NVM edge offsets and
// each side cuts its surplus in software; fixed optical resolutions.
#ifndef CLASSIC_CEDGECOMPENSATINGMODEL_H
#define CLASSIC_CEDGECOMPENSATINGMODEL_H

#include "CTwoSidedModel.h"

namespace classic {

// Resolution maps: A keeps 150, 200, 300 and 600 dpi; B keeps 150, 200 and
// 600 and scans 201 to 300 dpi at 200.
enum class EdgeResolutionMap { A, B };

class CEdgeCompensatingModel : public CTwoSidedModel {
 public:
  CEdgeCompensatingModel(const Device_Features *features, EdgeResolutionMap map);

  uint32_t GetLineBoundary() override;
  void InitializeNewScanParameter() override;
  void InitializeImageVariables() override;

  // Top cut base value, in inches.
  static constexpr double fCutTopDefault = -0.5;

 protected:
  void InitializeVariables();
  // Hooks of the line-difference models: a grey 600-dpi scan without a
  // drop-out colour scans as colour; the duplex leading-edge difference
  // before the top cut and the row gap after it; the scaling kind.
  virtual bool ScanGreyAsColour() const { return false; }
  virtual void AdjustLeadingEdge() {}
  virtual void AddRowGap() {}
  virtual bool NearestScale();
  // The NVM edge check; models that use only the leading edges say so.
  virtual bool SideEdgesCount() const { return true; }

  EdgeResolutionMap eResolutionMap;
};

}  // namespace classic

#endif
