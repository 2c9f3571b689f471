#pragma once

#include <core/listening/graph/SuperBeamformerGraph.h>

// The beam that listens at each array's virtual omni element: a super beamformer of type
// VirtualOmni, registered with the spatial controller like the steered beam. Source
// "OmniBeamformerGraph Source"; reports no processing delays.
class OmniBeamformerGraph : public SuperBeamformerGraph {
 public:
  static constexpr const char* kSourceName = "OmniBeamformerGraph Source";

  // As BeamformerGraph.
  OmniBeamformerGraph(AudioEndpoint* endpoint, SpatialController* controller, bool perBeamformerBuffers,
                      int interpolationFactor, std::shared_ptr<const BeamformingConfiguration> configuration);
};
