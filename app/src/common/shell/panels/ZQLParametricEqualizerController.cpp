/*
 * Holds the graph, beam and default preset given to setSignalPath; reset lets go of the graph and
 * the beam but keeps the preset.
 */
#include <shell/panels/ZQLParametricEqualizerController.h>

#include <utility>

void ZQLParametricEqualizerController::setSignalPath(std::shared_ptr<ZqSpatialProcessingGraph> signalPath,
                                                     std::shared_ptr<ZqBeam> beam, std::string defaultPreset) {
  mSignalPath = std::move(signalPath);
  mBeam = std::move(beam);
  mDefaultPreset = std::move(defaultPreset);
}

void ZQLParametricEqualizerController::reset() {
  mSignalPath.reset();
  mBeam.reset();
}
