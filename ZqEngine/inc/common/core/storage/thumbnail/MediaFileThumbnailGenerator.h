#pragma once

#include <core/recording/format/ZqSourceFile.h>

#include <memory>
#include <string>
#include <utility>

class MultiplexedInputStreams;
struct JpegImage;

// JPEG thumbnails of recordings and movie files. Stateless; each call runs on the caller's
// thread and takes no lock.
class MediaFileThumbnailGenerator {
 public:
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

  // The length of a movie in seconds and its thumbnail. This platform reads no movie files: the
  // length is 0 and the thumbnail null, and the archive falls back on the movie's side files.
  static std::pair<float, std::shared_ptr<JpegImage>> GenerateThumbnailForExternalMovie(const std::string& path,
                                                                                        int width, int height);

  // A plain picture for recordings without video, in a colour per source type.
  static std::shared_ptr<JpegImage> GenericThumbnailForSourceType(ZqSourceType type, int width, int height);
};
