#pragma once

#include <core/recording/format/ZqSourceFile.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class MultiplexedInputStreams;
class RawRgbImage;
struct JpegImage;

// The length of a movie file and its thumbnail.
struct ExternalMovieThumbnail {
  // Seconds; 0 when the movie cannot be read or does not say.
  float durationInSeconds = 0;
  // Null only when not even the picture of a damaged file could be made.
  std::shared_ptr<JpegImage> thumbnail;
};

// JPEG thumbnails of recordings and movie files. Stateless; each call runs on the caller's
// thread and takes no lock.
class MediaFileThumbnailGenerator {
 public:
  // The application's pictures by name, as RGB images (3 or 4 bytes per pixel); it may throw
  // for a name it cannot find.
  using PictureLookup = std::function<std::shared_ptr<const RawRgbImage>(const std::string& name)>;

  // While it lives, named pictures are looked up with `lookup` (the program installs the lookup
  // of its image folders); without one no named picture is found.
  class ScopedPictureLookup {
   public:
    explicit ScopedPictureLookup(PictureLookup lookup);
    ~ScopedPictureLookup();
    ScopedPictureLookup(const ScopedPictureLookup&) = delete;
    ScopedPictureLookup& operator=(const ScopedPictureLookup&) = delete;
  };

  static constexpr int kMaxTries = 32;
  static constexpr uint64_t kMaxPayloadBytes = 50'000'000;

  // The first decodable video frame at the position (a fraction of the recording's length, 0
  // its start, 1 its end), viewed at zoom 1.5 and scaled into width x height. The video is
  // stream 0 of group 0 when that group's "Type" is "ExternalVideoFeed", else stream 1. Moves
  // the reader's read position. Null after the warning "No image blocks, aborting thumbnail
  // creation" when the recording ends first, and after 32 blocks that gave no picture
  // (oversized, undecodable). A missing video stream, a failing reprojection or encoder throws.
  static std::shared_ptr<JpegImage> GenerateThumbnail(std::shared_ptr<MultiplexedInputStreams> recording, int width,
                                                      int height, double position);

  // The length of a movie file (an MPEG-4 file the system did not record) and, as JPEG of
  // quality 0.9, its first picture upright at the movie's own size. A file whose picture cannot
  // be read (missing, not a movie, no video, damaged) gets the application's picture
  // "destroyed-file-overlay" with whatever length could be read. Width and height are not used:
  // pictures keep their own size. Never throws.
  static ExternalMovieThumbnail GenerateThumbnailForExternalMovie(std::string path, int width, int height);

  // The fixed picture of a source type without pictures of its own, as JPEG of quality 0.9:
  // "merrowRecPreview" of the application's pictures for omni-audio recordings, the web
  // interface's "img/filebrowser/encryptedRecPreview.png" for encrypted files; null for every
  // other type and when the picture cannot be loaded. Width and height are not used. Never
  // throws.
  static std::shared_ptr<JpegImage> GenericThumbnailForSourceType(ZqSourceType type, int width, int height);
};
