#pragma once

#include <core/signalpath/ZqSpatialProcessingGraph.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

// The live listening path of the application on the platform audio endpoint: a listening graph
// with quick fades always on, whose new beams get the high-pass and low-pass filters of their
// equaliser switched on when asked.
class SignalPath : public ZqSpatialProcessingGraph {
 public:
  // 0: a limiter on each mixer channel; any other value: none.
  enum Limiter : int32_t { LimiterOn = 0, LimiterOff = 1 };
  // 0: the given MuteOnSpeech applies; any other value: speech muting off.
  enum UsageMode : int32_t { UsageModeListening = 0, UsageModeNoSpeechMuting = 1 };
  // 0: new beams get their band filters switched on; any other value: beams stay as they come.
  enum BandFilter : int32_t { BandFilterOn = 0, BandFilterOff = 1 };

  SignalPath(AudioEndpoint* endpoint, Limiter limiter, MuteOnSpeech muteOnSpeech, UsageMode usageMode,
             BandFilter bandFilter);
  ~SignalPath() override;

  // The base's beam, then (band filter 0) its equaliser's high-pass and low-pass filters
  // switched on, on the calling thread after the graph lock was released and the element-added
  // signal fired. A failure of the base passes through and switches nothing on.
  std::shared_ptr<ZqBeam> CreateNewBeam(const std::string& key, StreamGroupSourceIdentifier sourceId,
                                        BeamformingComplexity complexity, ZqBeamTypes::BeamformerType beamformerType,
                                        int interpolationFactor,
                                        std::shared_ptr<const BeamformingConfiguration> configuration,
                                        std::set<std::shared_ptr<const ZqSceneState>> states) override;

 private:
  BandFilter mBandFilter;
};
