#pragma once

#include <core/listening/graph/SuperBeamformerGraph.h>

// The ordinary steerable beam: a focused super beamformer driven by the beamforming
// configuration and steered through the spatial controller's "main" point. Source
// "BeamformerGraph Source"; reports the super beamformer's processing delays.
class BeamformerGraph : public SuperBeamformerGraph {
 public:
  static constexpr const char* kSourceName = "BeamformerGraph Source";

  // perBeamformerBuffers false makes the beamformers read the synchroniser's buffers. endpoint
  // and controller are not owned and outlive the beam; the configuration may be empty.
  BeamformerGraph(AudioEndpoint* endpoint, SpatialController* controller, bool perBeamformerBuffers,
                  int interpolationFactor, std::shared_ptr<const BeamformingConfiguration> configuration);

  // The super beamformer's delays; none while down.
  std::vector<ProcessingDelay> GetProcessingDelays() const override;
};
