#pragma once

#include <core/beamforming/selection/BeamformingConfigurationCache.h>

// The configuration store of live sources: pre-calculates through
// BeamformingConfiguration::StoreConfigsInCache, so the generated configurations of the usual
// usages land in the process-wide configuration cache. Stateless; any thread.
class GeneratedConfigurationCache : public BeamformingConfigurationCache {
 public:
  // Hands progress the overall fraction done; a true answer stops before the next usage or
  // inside a generation. Failures of the selection (sizes, generator, cache) propagate.
  void StoreConfigsInCache(const std::vector<ArrayDescription::MicrophoneElementVector>& elements,
                           const std::shared_ptr<const ArrayGroup>& arrayGroup, const Progress& progress) override;
};
