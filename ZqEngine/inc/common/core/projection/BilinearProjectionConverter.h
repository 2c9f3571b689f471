#pragma once

#include <core/projection/ImageProjectionConverter.h>

#include <cstdint>
#include <memory>
#include <vector>

class CameraLens;

// The converter that blends, for each destination pixel, the 2 x 2 source pixels around its
// mapped position, weighted by the position's fractions (truncated to whole values). Positions
// left of or above the picture take its first column or row, positions right of or below it its
// last column or row. Needs a source of at least 2 x 2 pixels.
class BilinearProjectionConverter : public ImageProjectionConverter {
 public:
  // `lens` may be empty: the destination is then a panned and zoomed copy of the source.
  explicit BilinearProjectionConverter(std::shared_ptr<const CameraLens> lens);
  ~BilinearProjectionConverter() override;

 protected:
  void Update() override;
  void PerformImageReprojection(std::shared_ptr<const RawRgbImage> source,
                                std::shared_ptr<RawRgbImage> destination) override;

 private:
  // Destination pixels the tables were last sized for.
  int32_t mCount = 0;
  std::vector<int32_t> mLeftColumns;
  std::vector<int32_t> mUpperRows;
  std::vector<float> mHorizontalWeights;
  std::vector<float> mVerticalWeights;
};
