/*
 * Adds two choices to the spatial processing graph: speech muting is allowed in listening mode
 * only, and new beams can have their band filters switched on as they are created.
 */
#include <core/signalpath/SignalPath.h>

#include "SignalPathBandFilters.h"

// In any mode but UsageModeListening the caller's muteOnSpeech is overridden with MuteOnSpeechOff.
// Quick fades are always enabled here.
SignalPath::SignalPath(AudioEndpoint* endpoint, Limiter limiter, MuteOnSpeech muteOnSpeech, UsageMode usageMode,
                       BandFilter bandFilter)
    : ZqSpatialProcessingGraph("Signal path", endpoint,
                               usageMode != UsageModeListening ? MuteOnSpeechOff : muteOnSpeech, limiter == LimiterOn,
                               true),
      mBandFilter(bandFilter) {}

SignalPath::~SignalPath() = default;

std::shared_ptr<ZqBeam> SignalPath::CreateNewBeam(const std::string& key, StreamGroupSourceIdentifier sourceId,
                                                  BeamformingComplexity complexity,
                                                  ZqBeamTypes::BeamformerType beamformerType, int interpolationFactor,
                                                  std::shared_ptr<const BeamformingConfiguration> configuration,
                                                  std::set<std::shared_ptr<const ZqSceneState>> states) {
  auto beam = ZqSpatialProcessingGraph::CreateNewBeam(key, std::move(sourceId), complexity, beamformerType,
                                                      interpolationFactor, std::move(configuration), std::move(states));
  // Done after the base call that takes the states, so the high-pass and low-pass filters are
  // switched on whatever those states contained.
  if (mBandFilter == BandFilterOn) {
    SwitchOnBandFilters(*beam);
  }
  return beam;
}
