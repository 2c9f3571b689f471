#pragma once

#include <core/stream/StreamGroupSource.h>

#include <zqf/time/ZqTimeInterval.h>

// The audio output endpoint of the listening path.
class AudioEndpoint {
 public:
  // The sample period of the endpoint's processing, rounded to whole nanoseconds: 1/44100 s for
  // ArrayRate, 1/48100 s for OmniAudioRate. Throws std::invalid_argument
  // "Unsopprted endpoint sample rate" for any other value.
  static ZqTimeInterval GetAudioEndpointSamplePeriod(StreamGroupSource::EndpointProcessingRate rate);
};
