#pragma once

#include <modules/diagnostics/ZqBeamParameters.h>

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>

#include <memory>
#include <vector>

class SeekableStreamGroupSource;

namespace ZqBeamCalculator {

// The mono output of one offline beam.
struct BeamResult {
  std::vector<float> samples;  // empty when the output went to a WAV file
  ZqTimestamp startTime;       // of the first output sample
  double sampleRate = 0;       // Hz
  // The first and the last output sample's time after the start of the source's "ArrayAudio".
  ZqTimeInterval firstSampleOffset;
  ZqTimeInterval lastSampleOffset;
};

// Renders the beam the parameters describe over the source's "ArrayAudio" stream (or from the
// track's earliest to its latest point when it has two or more) as fast as the graph can be
// pulled, on the caller's thread. Each output sample lies at its time: a stretch of the recording
// without blocks gives silence of its length. With fileDumpFormat 1 ("int16") or 2 ("float32")
// and a path the output goes to a mono 44100 Hz WAV file instead of `samples`. The arrays'
// microphone monitors are switched as enableMicrophoneMonitor says and stay so. Throws
// std::runtime_error "Invalid wave format" for a format above 2, for a configuration that does not
// load ("Failed to load custom beamformer config: <path>", "Failed to load beamformer config:
// <name>"), for a solo microphone that does not exist ("In set solo element: ...") and for an
// adaptive-noise-cancelling beam that does not place its reference beam as asked; the errors of
// the source, the presets and the run pass through.
std::unique_ptr<BeamResult> CalculateBeam(std::shared_ptr<SeekableStreamGroupSource> source,
                                          const BeamParameters& parameters);

}  // namespace ZqBeamCalculator
