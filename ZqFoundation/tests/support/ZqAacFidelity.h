#pragma once

// How faithfully a movie keeps its sound: the signal-to-noise ratio of FFmpeg's decoding of the
// sound against its source, beside the same source encoded by FFmpeg's own command line with the
// AAC encoder's default settings at the movie's 256 kbit/s. Stereo at 44100 Hz, samples
// interleaved (left, right).
#include "support/ZqTestTools.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace zqtest {

// FFmpeg's decoding of the file's first sound track as interleaved stereo floats at 44100 Hz;
// empty when it cannot be decoded.
inline std::vector<float> DecodedStereoSound(const std::filesystem::path& file) {
  const std::string bytes =
      RunForOutput("ffmpeg -nostdin -v error -i " + Quoted(file.string()) + " -map 0:a:0 -ac 2 -ar 44100 -f f32le -")
          .output;
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// 10 log10 of the source's energy over that of the difference, both channels, leaving out a
// tenth of a second at either end; the decoded sound is taken at the shift of at most 64 sample
// frames either way where it best matches. -infinity when nothing is left to compare.
inline double SignalToNoiseDb(const std::vector<float>& source, const std::vector<float>& decoded) {
  constexpr long kEdge = 4410;
  constexpr long kMostShift = 64;
  const long frames = static_cast<long>(std::min(source.size(), decoded.size()) / 2);
  if (frames <= 2 * (kEdge + kMostShift)) return -std::numeric_limits<double>::infinity();
  double best = -std::numeric_limits<double>::infinity();
  for (long shift = -kMostShift; shift <= kMostShift; ++shift) {
    double signal = 0.0;
    double noise = 0.0;
    for (long frame = kEdge; frame < frames - kEdge; ++frame) {
      for (long channel = 0; channel < 2; ++channel) {
        const double s = source[static_cast<size_t>(2 * frame + channel)];
        const double d = decoded[static_cast<size_t>(2 * (frame + shift) + channel)];
        signal += s * s;
        noise += (s - d) * (s - d);
      }
    }
    if (noise > 0.0) best = std::max(best, 10.0 * std::log10(signal / noise));
  }
  return best;
}

// The ratio that FFmpeg's command line reaches for the source with the AAC encoder's defaults
// at 256 kbit/s, its files written into the folder.
inline double DefaultAacSignalToNoiseDb(const std::vector<float>& source, const std::filesystem::path& folder) {
  const std::filesystem::path raw = folder / "aac-source.f32";
  const std::filesystem::path encoded = folder / "aac-default.m4a";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(source.data()), static_cast<std::streamsize>(source.size() * sizeof(float)));
  const CommandResult result = Run("ffmpeg -nostdin -v error -y -f f32le -ar 44100 -ac 2 -i " + Quoted(raw.string()) +
                                   " -c:a aac -b:a 256k " + Quoted(encoded.string()));
  if (result.exitCode != 0) return -std::numeric_limits<double>::infinity();
  return SignalToNoiseDb(source, DecodedStereoSound(encoded));
}

}  // namespace zqtest
