#pragma once

#include <zqf/array/description/ArrayDescription.h>

#include <functional>
#include <memory>
#include <vector>

class ArrayGroup;

// The store of pre-calculated beamforming configurations that a live source fills for its
// geometry. GeneratedConfigurationCache (core/beamforming/selection) implements it on the
// process-wide configuration cache; the source discovery module hands one to the system source
// setup, which gives it to every source it builds. A source without one pre-calculates nothing.
class BeamformingConfigurationCache {
 public:
  // Told the fraction done (0 to 1); answers true to stop.
  using Progress = std::function<bool(double)>;

  virtual ~BeamformingConfigurationCache() = default;

  // Generates and stores the configurations of the geometry for each usage it pre-calculates,
  // asking progress before each usage and stopping when it answers true. elements holds one
  // vector per array group element, in element order, positions in each array's own frame. Runs
  // on the caller's thread and may take long.
  virtual void StoreConfigsInCache(const std::vector<ArrayDescription::MicrophoneElementVector>& elements,
                                   const std::shared_ptr<const ArrayGroup>& arrayGroup, const Progress& progress) = 0;
};
