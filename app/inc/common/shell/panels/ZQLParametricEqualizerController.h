#pragma once

#include <memory>
#include <string>

class ZqBeam;
class ZqSpatialProcessingGraph;

// The equaliser editor of a listening beam. This form keeps the beam it would edit and the
// preset it would start from; it shows no editor yet.
class ZQLParametricEqualizerController {
 public:
  void setSignalPath(std::shared_ptr<ZqSpatialProcessingGraph> signalPath, std::shared_ptr<ZqBeam> beam,
                     std::string defaultPreset);
  // Forgets the beam.
  void reset();

  const std::shared_ptr<ZqBeam>& beam() const { return mBeam; }
  const std::string& defaultPreset() const { return mDefaultPreset; }

 private:
  std::shared_ptr<ZqSpatialProcessingGraph> mSignalPath;
  std::shared_ptr<ZqBeam> mBeam;
  std::string mDefaultPreset;
};
