#pragma once

#include <core/projection/ImageProjectionConverter.h>

#include <cstdint>
#include <memory>
#include <vector>

class CameraLens;

// The converter that keeps a pyramid of successively halved copies of the source (mip levels,
// level 0 the frame itself) and copies, for each destination pixel, one texel of the level whose
// texel size matches the pixel's footprint on the source, so that strongly reduced views do not
// alias. The sample grid is laid through the two transformed view corners, so pan and zoom act as
// in the other variants while a turn does not turn the picture. The pyramid is refreshed every
// frame down to the deepest level any pixel has selected since it was built.
class MipMappedProjectionConverter : public ImageProjectionConverter {
 public:
  // One level of the pyramid.
  struct MipMap {
    int32_t level = 0;
    int32_t width = 0;
    int32_t height = 0;
    // The source's for level 0, 3 (and 3 x width) for the others.
    int32_t bytesPerPixel = 0;
    int32_t bytesPerRow = 0;
    // Level 0: the frame being converted; the others: their storage.
    const uint8_t* pixels = nullptr;
    std::vector<uint8_t> storage;
  };

  // One destination pixel: a 2 x 2 block of texels of its level and which of them it takes.
  struct MipMapSample {
    // The level's pixel pointer, followed from frame to frame.
    const uint8_t* const* pixels = nullptr;
    // Of the block's upper-left texel.
    int32_t offset = 0;
    int32_t bytesPerPixel = 0;
    int32_t bytesPerRow = 0;
    // 0.5 or more: the block's second column (row).
    float horizontalWeight = 0.0f;
    float verticalWeight = 0.0f;
  };

  // `lens` may be empty: the destination is then a panned and zoomed copy of the source.
  explicit MipMappedProjectionConverter(std::shared_ptr<const CameraLens> lens);
  ~MipMappedProjectionConverter() override;

  // Builds the levels for the recorded source: level 0 the source itself, then halved levels
  // (sizes rounded down) down to ceil(log2(max(Ws, Hs))) levels in all, zero-filled; no level is
  // refreshed until a pixel selects it. The next reprojection makes its records anew.
  void AllocateMipMaps();
  // Points level 0 at the frame's pixels and refreshes the levels down to the deepest selected
  // one by 2 x 2 integer averaging.
  void GenerateMipMaps(const unsigned char* sourcePixels);

  const std::vector<std::shared_ptr<MipMap>>& GetMipMaps() const { return mMipMaps; }
  int32_t GetDeepestLevel() const { return mDeepestLevel; }
  // The level for a footprint f (twice the pixel's extent in source pixels) among `levelCount`
  // levels: trunc(min(levelCount - 1, max(log2 f, 0) - 0.5)), 0 for a footprint that is not
  // positive or not a number.
  static int32_t SelectLevel(float footprint, int32_t levelCount);

 protected:
  void Update() override;
  void PerformImageReprojection(std::shared_ptr<const RawRgbImage> source,
                                std::shared_ptr<RawRgbImage> destination) override;

 private:
  // Destination pixels the records were last allocated for.
  int32_t mCount = 0;
  std::unique_ptr<MipMapSample[]> mSamples;
  std::vector<std::shared_ptr<MipMap>> mMipMaps;
  int32_t mDeepestLevel = 0;
  // Counts the pyramids built; a new one invalidates the records.
  int mPyramids = 0;
};
