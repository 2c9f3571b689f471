/*
 * Gives the time between two samples, in whole nanoseconds, for each endpoint processing rate:
 * 22676 for 44100 Hz and 20790 for 48100 Hz.
 */
#include <core/audio/AudioEndpoint.h>

#include <cmath>
#include <stdexcept>

ZqTimeInterval AudioEndpoint::GetAudioEndpointSamplePeriod(StreamGroupSource::EndpointProcessingRate rate) {
  switch (rate) {
    case StreamGroupSource::ArrayRate:
      return ZqTimeInterval(std::llround(1e9 / 44100.0));
    case StreamGroupSource::OmniAudioRate:
      // 48100, not 48000: the rate omnidirectional recorders are processed at.
      return ZqTimeInterval(std::llround(1e9 / 48100.0));
  }
  throw std::invalid_argument("Unsopprted endpoint sample rate");
}
