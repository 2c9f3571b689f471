/*
 * Turns a beamformer type into the processing beam that implements it. The eraser type also
 * depends on the hardware: the arrays of the source decide whether the eraser itself or a noise
 * cancelling node is built. The beam comes back with its graph not yet set up, which is left to
 * the caller.
 */
#include <core/listening/beam/ProcessingBeamFactory.h>

#include <core/array/ArrayConfiguration.h>
#include <core/listening/anc/AdaptiveNoiseCancellingNode.h>
#include <core/listening/eraser/RuvodezuEraser.h>
#include <core/listening/graph/BeamformerGraph.h>
#include <core/listening/graph/OmniBeamformerGraph.h>
#include <core/listening/graph/SingleMicrophoneListening.h>
#include <core/listening/graph/StereoMicrophone.h>
#include <core/stream/block/StreamGroupSource.h>

#include <stdexcept>
#include <utility>

// A single array without support rules the eraser out. Null configurations are skipped, so a
// source with no arrays at all counts as supporting it.
bool SupportsRuvodezuEraser(const StreamGroupSource& source) {
  for (const auto& configuration : source.GetArrayConfigurations()) {
    if (configuration && !configuration->GetArrayDescription().SupportsRuvodezuEraser()) {
      return false;
    }
  }
  return true;
}

std::shared_ptr<ZqProcessingBeam> CreateProcessingBeam(ZqBeamTypes::BeamformerType type, AudioEndpoint* endpoint,
                                                       SpatialController* controller, int interpolationFactor,
                                                       std::shared_ptr<const BeamformingConfiguration> configuration,
                                                       const StreamGroupSource* source) {
  // The source is only looked at during this call, while the endpoint and controller pointers are
  // handed on to the new beam. The controller must therefore outlive it.
  switch (type) {
    case ZqBeamTypes::ANC:
      return std::make_shared<AdaptiveNoiseCancellingNode>(endpoint, controller,
                                                           AdaptiveNoiseCancellingNode::AdaptiveNoiseCancelling, true,
                                                           interpolationFactor, std::move(configuration));
    case ZqBeamTypes::AEB:
      // Without a source there is nothing to check and the eraser is built. The fallback differs
      // from the ANC case only in the boolean argument.
      if (!source || SupportsRuvodezuEraser(*source)) {
        return std::make_shared<RuvodezuEraser>(endpoint, controller, interpolationFactor, std::move(configuration));
      }
      return std::make_shared<AdaptiveNoiseCancellingNode>(endpoint, controller,
                                                           AdaptiveNoiseCancellingNode::AdaptiveNoiseCancelling, false,
                                                           interpolationFactor, std::move(configuration));
    case ZqBeamTypes::SM:
      // These two types take neither a configuration nor an interpolation factor, so both
      // arguments are dropped here.
      return std::make_shared<SingleMicrophoneListening>(endpoint, controller);
    case ZqBeamTypes::STEREO:
      return std::make_shared<StereoMicrophone>(endpoint, controller);
    case ZqBeamTypes::OB:
      return std::make_shared<OmniBeamformerGraph>(endpoint, controller, false, interpolationFactor,
                                                   std::move(configuration));
    case ZqBeamTypes::DAS:
    // A type without its own case also ends up as a BeamformerGraph instead of raising an error.
    default:
      return std::make_shared<BeamformerGraph>(endpoint, controller, false, interpolationFactor,
                                               std::move(configuration));
  }
}
