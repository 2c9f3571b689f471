/*
 * Translates the two processing rates into sample rates, periods and resampling factors, and
 * passes time-range triggers to the listeners of the matching rate. A rate has to be set through
 * InitSamplerate or SetProcessingRate before GetProcessingRate is called. The sample rate and
 * period getters need that too, unless the object was built with a fixed rate, which they then
 * prefer.
 */
#include <core/audio/endpoint/AudioEndpoint.h>

#include <cmath>
#include <stdexcept>

namespace {

double SampleRateOf(StreamGroupSource::EndpointProcessingRate rate) {
  switch (rate) {
    case StreamGroupSource::ArrayRate:
      return 44100.0;
    case StreamGroupSource::OmniAudioRate:
      return 48000.0;
  }
  throw std::invalid_argument("Unsopprted endpoint sample rate");
}

// Rounded to whole nanoseconds: 44100 Hz gives 22676 and 48000 Hz gives 20833. Adding up periods
// therefore drifts from true time; 44100 of them make about 1.0000116 s.
ZqTimeInterval PeriodOf(double sampleRateHz) { return ZqTimeInterval(std::llround(1e9 / sampleRateHz)); }

}  // namespace

AudioEndpoint::AudioEndpoint() = default;

AudioEndpoint::AudioEndpoint(double sampleRateHz) : mFixedSampleRateHz(sampleRateHz) {}

AudioEndpoint::~AudioEndpoint() = default;

ZqTimeInterval AudioEndpoint::GetAudioEndpointSamplePeriod(StreamGroupSource::EndpointProcessingRate rate) {
  return PeriodOf(SampleRateOf(rate));
}

void AudioEndpoint::InitSamplerate(StreamGroupSource::EndpointProcessingRate rate, bool /*skipFilterTable*/) {
  SetProcessingRate(rate);
}

void AudioEndpoint::SetProcessingRate(StreamGroupSource::EndpointProcessingRate rate) { mProcessingRate = rate; }

StreamGroupSource::EndpointProcessingRate AudioEndpoint::GetProcessingRate() const {
  const int rate = mProcessingRate;
  // A negative value counts as no rate set yet. A fixed sample rate is not consulted here, so it
  // does not replace the setup.
  if (rate < 0) {
    throw std::runtime_error(
        "GetProcessingRate() can only be called after ZqSpatialProcessingGraph::SetupGraph has been called.");
  }
  return static_cast<StreamGroupSource::EndpointProcessingRate>(rate);
}

double AudioEndpoint::GetSampleRate() const {
  if (mFixedSampleRateHz) {
    return *mFixedSampleRateHz;
  }
  const int rate = mProcessingRate;
  if (rate < 0) {
    throw std::runtime_error(
        "GetSampleRate() can only be called after ZqSpatialProcessingGraph::SetupGraph has been called.");
  }
  return SampleRateOf(static_cast<StreamGroupSource::EndpointProcessingRate>(rate));
}

ZqTimeInterval AudioEndpoint::GetSamplePeriod() const {
  if (mFixedSampleRateHz) {
    return PeriodOf(*mFixedSampleRateHz);
  }
  const int rate = mProcessingRate;
  if (rate < 0) {
    throw std::runtime_error(
        "GetSamplePeriod() can only be called after ZqSpatialProcessingGraph::SetupGraph has been called.");
  }
  return GetAudioEndpointSamplePeriod(static_cast<StreamGroupSource::EndpointProcessingRate>(rate));
}

// The factors take the beamformer rate to 44100 Hz: 33075 * 4 / 3 = 44100. Rates are compared
// exactly, so 33075.5 throws, as does any beamformer rate paired with OmniAudioRate.
std::pair<int, int> AudioEndpoint::GetResamplingFactors(double beamformerRateHz,
                                                        StreamGroupSource::EndpointProcessingRate rate) {
  if (rate == StreamGroupSource::ArrayRate) {
    if (beamformerRateHz == 44100.0) {
      return {1, 1};
    }
    if (beamformerRateHz == 33075.0) {
      return {4, 3};
    }
    if (beamformerRateHz == 22050.0) {
      return {2, 1};
    }
  }
  throw std::invalid_argument("Unsupported combination of audio endpoint sample rate and beamformer sample rate");
}

ZqConnection AudioEndpoint::ConnectToTrigger(const ZqSlot<void(ZqTimeRange)>& slot,
                                             StreamGroupSource::EndpointProcessingRate rate) {
  // Any rate but OmniAudioRate lands on the array trigger. FireTrigger has to make the same
  // choice, or slots would miss their calls.
  auto& trigger = rate == StreamGroupSource::OmniAudioRate ? mOmniAudioRateTrigger : mArrayRateTrigger;
  return trigger.connect(slot);
}

void AudioEndpoint::FireTrigger(StreamGroupSource::EndpointProcessingRate rate, ZqTimeRange range) {
  auto& trigger = rate == StreamGroupSource::OmniAudioRate ? mOmniAudioRateTrigger : mArrayRateTrigger;
  trigger(range);
}
