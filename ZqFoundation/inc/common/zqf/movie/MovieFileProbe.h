#pragma once

#include <memory>
#include <string>

class RawRgbImage;

// The length and the first picture of a movie file that the system did not record (an MPEG-4
// file among the recordings), read with FFmpeg from the local file alone (no other protocol, no
// referenced files). Stateless; any number of probes may run at once, each on its caller's
// thread.
class MovieFileProbe {
 public:
  // Most packets of the video stream handed to the decoder to find the first picture, so that a
  // damaged movie ends the search early; packets of other streams count a sixteenth each.
  static constexpr int kMaxVideoPackets = 32;

  struct Summary {
    // The container's duration in seconds; 0 when the file cannot be opened or does not say.
    double durationSeconds = 0;
    // The first picture (RGB, 3 bytes per pixel) at the movie's coded size, turned upright as
    // the stream's display matrix asks (quarter and half turns); null when the file has no
    // video stream or no picture could be decoded from its first packets.
    std::shared_ptr<RawRgbImage> firstPicture;
  };

  // Never throws for a missing, unreadable or damaged file: it gives what could be read (nothing
  // when FFmpeg's libraries cannot be loaded; the loader logs why once).
  static Summary Probe(const std::string& path);
};
