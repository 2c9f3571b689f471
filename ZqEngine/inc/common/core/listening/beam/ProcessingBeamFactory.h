#pragma once

#include <core/listening/state/ZqBeamTypes.h>

#include <memory>

class AudioEndpoint;
class BeamformingConfiguration;
class SpatialController;
class StreamGroupSource;
class ZqProcessingBeam;

// Whether every array of the source supports the acoustic eraser; a source without arrays does.
bool SupportsRuvodezuEraser(const StreamGroupSource& source);

// The processing beam of a listening method, down: DAS (and any unknown value) a BeamformerGraph,
// OB an OmniBeamformerGraph (both on the synchroniser's buffers, with the interpolation factor
// and configuration), SM a SingleMicrophoneListening, STEREO a StereoMicrophone. ANC and AEB
// throw std::runtime_error "<type> processing beam not built yet". endpoint and controller are
// not owned and must outlive the beam; source (may be null) decides AEB.
std::shared_ptr<ZqProcessingBeam> CreateProcessingBeam(ZqBeamTypes::BeamformerType type, AudioEndpoint* endpoint,
                                                       SpatialController* controller, int interpolationFactor,
                                                       std::shared_ptr<const BeamformingConfiguration> configuration,
                                                       const StreamGroupSource* source);
