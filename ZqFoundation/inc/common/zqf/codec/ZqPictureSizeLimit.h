#pragma once

#include <cstdint>

// The largest picture, in pixels, that the PNG and JPEG decoders accept. A decoder reads the
// picture's header and refuses a larger picture before it allocates anything for the pixels, so
// a few bytes claiming a huge picture cost nothing. The limit is process-wide; it may be read and
// changed from any thread, and a decode uses the value it reads after the header.
class ZqPictureSizeLimit {
 public:
  // 64 megapixels (8192 x 8192): eight times a 4K UHD frame and twice an 8K UHD one, far above
  // any camera, avatar or export picture of the system, while a decoded picture stays within
  // 256 MB as RGBA (the largest form a decoder produces).
  static constexpr uint64_t kDefaultMaxPixels = uint64_t{1} << 26;

  static uint64_t MaxPixels();
  // Throws std::invalid_argument for 0.
  static void SetMaxPixels(uint64_t maxPixels);

  // Throws ZqException (InvalidInput) "<decoder>: a picture of <width> x <height> pixels exceeds
  // the limit of <limit> pixels" when width x height is above the limit.
  static void Check(const char* decoder, uint64_t width, uint64_t height);

  // Sets the limit for its own lifetime and then restores the one before (for tests).
  class Scoped {
   public:
    explicit Scoped(uint64_t maxPixels);
    ~Scoped();
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

   private:
    uint64_t mPrevious;
  };
};
