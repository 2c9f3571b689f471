#pragma once

#include <core/scenemodel/ZqSourceIdentifier.h>

#include <functional>
#include <memory>

class ZqInputStream;
class ZqScene;

// Turns a scene file of version 4.0 (complete key frames) into a scene of the current model:
// the first key frame gives the initial states, every later one a transition for each kind
// whose state changed, ending at the key frame's instant. The scene has one source (the given
// identifier) over the legacy scene's range; the states of beam 0 go to an audio track
// "_beamformer_" when the first key frame has beams, the camera layout and the temperature to
// the scene, the sound map's states to the source.
class LegacySceneLoader {
 public:
  // Reads the file from the stream's start (it must seek). Progress runs from 0.01 to 0.6 while
  // the file is read and on towards 0.99 during the conversion (1.0 is left to the caller, who
  // knows when the whole load has ended); `progress` must be callable. Reading errors pass through; an error while
  // converting the key frames after the first ends the conversion with a log line and gives the scene made so far.
  static std::shared_ptr<ZqScene> LoadLegacyScene(const ZqSourceIdentifier& source,
                                                  std::shared_ptr<ZqInputStream> stream,
                                                  std::function<void(double)> progress);
};
