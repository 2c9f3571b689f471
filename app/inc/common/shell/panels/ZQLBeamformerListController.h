#pragma once

#include <zqf/image/ZqColor.h>

#include <functional>
#include <string>

// The list of the listening beams. This form keeps the function that gives each beam its colour.
class ZQLBeamformerListController {
 public:
  using BeamColorSelection = std::function<ZqColor(const std::string& beamKey)>;

  void setBeamColorSelectionFunction(BeamColorSelection selection) { mSelection = std::move(selection); }
  // The beam's colour; opaque white without a function.
  ZqColor colorForBeam(const std::string& beamKey) const { return mSelection ? mSelection(beamKey) : ZqColor(); }

 private:
  BeamColorSelection mSelection;
};
