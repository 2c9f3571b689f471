/*
 * Picks one texel for each destination pixel from a pyramid of repeatedly halved copies of the
 * source, so that a strong reduction reads averaged texels rather than isolated pixels. Update
 * chooses a level and a 2 x 2 block for each destination pixel, stores them in mSamples and notes
 * the deepest level chosen. PerformImageReprojection has GenerateMipMaps fill the levels down to
 * that one from the current image, then copies texels. Samples point into the levels, so whenever
 * the levels are replaced the samples have to be rewritten, as Update does.
 */
#include <core/projection/MipMappedProjectionConverter.h>

#include "ProjectionTables.h"

#include <zqf/image/RawRgbImage.h>

#include <algorithm>
#include <cmath>
#include <utility>

MipMappedProjectionConverter::MipMappedProjectionConverter(std::shared_ptr<const CameraLens> lens)
    : ImageProjectionConverter(std::move(lens)) {}

MipMappedProjectionConverter::~MipMappedProjectionConverter() {
  mSamples.reset();
  mMipMaps.clear();
  mCount = 0;
}

// Level 0 only describes the caller's image and owns no pixels; deeper levels halve it, rounding
// down, in packed rows of three-byte pixels. A largest side of 640 gives ceil(log2(640)) = 10
// levels, 0 to 9. Level 0 is there even when the count is 0.
void MipMappedProjectionConverter::AllocateMipMaps() {
  mMipMaps.clear();
  const ImageGeometry& source = SourceGeometry();
  const double largest = std::max(source.width, source.height);
  const int32_t count = largest > 0 ? static_cast<int32_t>(std::ceil(std::log2(largest))) : 0;
  // Built apart and taken over whole: a failed allocation leaves no levels, and the next update
  // builds them again.
  std::vector<std::shared_ptr<MipMap>> levels;
  auto base = std::make_shared<MipMap>();
  base->width = source.width;
  base->height = source.height;
  base->bytesPerPixel = source.bytesPerPixel;
  base->bytesPerRow = source.bytesPerRow;
  levels.push_back(std::move(base));
  for (int32_t k = 1; k < count; ++k) {
    auto level = std::make_shared<MipMap>();
    level->level = k;
    level->width = levels.back()->width / 2;
    level->height = levels.back()->height / 2;
    level->bytesPerPixel = 3;
    level->bytesPerRow = 3 * level->width;
    level->storage.assign(static_cast<std::size_t>(level->height) * static_cast<std::size_t>(level->bytesPerRow), 0);
    level->pixels = level->storage.data();
    levels.push_back(std::move(level));
  }
  mMipMaps = std::move(levels);
  mDeepestLevel = 0;
  UpdateParam(mPyramids, mPyramids + 1);
}

void MipMappedProjectionConverter::GenerateMipMaps(const unsigned char* sourcePixels) {
  if (mMipMaps.empty()) {
    return;
  }
  mMipMaps[0]->pixels = sourcePixels;
  const auto deepest = std::min<std::size_t>(static_cast<std::size_t>(mDeepestLevel), mMipMaps.size() - 1);
  for (std::size_t k = 1; k <= deepest; ++k) {
    const MipMap& above = *mMipMaps[k - 1];
    MipMap& level = *mMipMaps[k];
    if (level.width == 0 || level.height == 0) {
      continue;
    }
    const std::ptrdiff_t pixel = above.bytesPerPixel;
    const std::ptrdiff_t row = above.bytesPerRow;
    uint8_t* out = level.storage.data();
    for (int32_t y = 0; y < level.height; ++y) {
      const uint8_t* upper = above.pixels + 2 * y * row;
      const uint8_t* lower = upper + row;
      uint8_t* texel = out + static_cast<std::ptrdiff_t>(y) * level.bytesPerRow;
      for (int32_t x = 0; x < level.width; ++x, upper += 2 * pixel, lower += 2 * pixel, texel += 3) {
        for (int c = 0; c < 3; ++c) {
          // The mean of a 2 x 2 block, rounded down: 10, 11, 12 and 14 sum to 47, and 47 >> 2 is
          // 11. An odd last column or row of the level above goes unread.
          texel[c] = static_cast<uint8_t>((upper[c] + upper[pixel + c] + lower[c] + lower[pixel + c]) >> 2);
        }
      }
    }
  }
}

// Level n, from 1 up, begins at a footprint of 2^(n + 0.5): 2 gives 1 - 0.5, cut to 0; 4 gives 2 -
// 0.5 = 1.5, cut to 1; 6 gives about 2.08, cut to 2. Zero and negative footprints take level 0.
int32_t MipMappedProjectionConverter::SelectLevel(float footprint, int32_t levelCount) {
  const float octaves = footprint > 0.0f ? std::log2(footprint) : 0.0f;
  const float level = std::min(static_cast<float>(levelCount - 1), std::max(octaves, 0.0f) - 0.5f);
  return level > 0.0f ? static_cast<int32_t>(level) : 0;
}

void MipMappedProjectionConverter::Update() {
  const ImageGeometry& source = SourceGeometry();
  const ImageGeometry& destination = DestinationGeometry();
  const int32_t count = destination.width * destination.height;
  if (count != mCount) {
    mSamples.reset();
    mCount = 0;
    mSamples = std::make_unique<MipMapSample[]>(static_cast<std::size_t>(count));
    mCount = count;
  }
  if (mMipMaps.empty() || mMipMaps[0]->width != source.width || mMipMaps[0]->height != source.height ||
      mMipMaps[0]->bytesPerPixel != source.bytesPerPixel || mMipMaps[0]->bytesPerRow != source.bytesPerRow) {
    AllocateMipMaps();
  }
  // The deepest level that holds a 2 x 2 block: deeper selections are served there.
  auto usable = static_cast<int32_t>(mMipMaps.size()) - 1;
  // For 640 x 480, levels 9 and 8 (1 x 0 and 2 x 1) are passed over and usable becomes 7, which is
  // 5 x 3.
  while (usable > 0 && (mMipMaps[usable]->width < 2 || mMipMaps[usable]->height < 2)) {
    --usable;
  }

  const float d = GetImageProjectionDistance();
  const float aspect = static_cast<float>(destination.height) / static_cast<float>(destination.width);
  const ZqPoint3<float> topLeft = PanAndZoomPoint(ZqPoint3<float>(-1.0f, aspect, d));
  const ZqPoint3<float> bottomRight = PanAndZoomPoint(ZqPoint3<float>(1.0f, -aspect, d));
  const float s = (bottomRight.x - topLeft.x) / static_cast<float>(destination.width);
  const ZqPoint3<float> start(topLeft.x - s / 2.0f, topLeft.y - s / 2.0f, topLeft.z);
  const float width = static_cast<float>(source.width);
  const float height = static_cast<float>(source.height);
  const auto levelCount = static_cast<int32_t>(mMipMaps.size());
  MipMapSample* sample = mSamples.get();
  for (int32_t r = 0; r < destination.height; ++r) {
    ZqPoint3<float> a(start.x, start.y - static_cast<float>(r) * s, start.z);
    ZqPoint3<float> b(a.x + s, a.y + s, a.z);
    for (int32_t c = 0; c < destination.width; ++c, ++sample) {
      const ZqPoint2<float> la = LensCoordinates(a);
      const ZqPoint2<float> lb = LensCoordinates(b);
      a.x += s;
      b.x += s;
      // The source width spans 2 lens units, so this is twice the mean step in source pixels. A
      // source 640 wide shown in 320 columns, without lens or zoom, has s = 0.00625 and a
      // footprint of 4, hence level 1.
      const float footprint = ((lb.x - la.x) + (lb.y - la.y)) / 2.0f * width;
      const int32_t selected = std::min(SelectLevel(footprint, levelCount), usable);
      // Only grows until AllocateMipMaps resets it, so levels that no sample reads any more may
      // still be filled. It must not be lower than a level in use, whose texels would then be
      // stale.
      mDeepestLevel = std::max(mDeepestLevel, selected);
      const MipMap& level = *mMipMaps[static_cast<std::size_t>(selected)];
      const float px = (la.x + 1.0f) * width / 2.0f;
      const float py = height - (la.y * width + height) / 2.0f;
      // At level 1, px 101.5 falls in column 101 / 2 = 50 with weight 101.5 / 2 - 50 = 0.75, so
      // the copy takes column 51.
      const int32_t scale = 1 << selected;
      int32_t bx = projection_tables::Floor(px) / scale;
      int32_t by = projection_tables::Floor(py) / scale;
      if (bx <= 0) bx = 0;
      // The block needs a second column, so it starts at width - 2 at the latest. Above level 0
      // the weight is measured from this start; past the right edge it exceeds 1 and still selects
      // the last column.
      if (bx >= level.width - 2) bx = std::max(level.width - 2, 0);
      if (by <= 0) by = 0;
      if (by >= level.height - 2) by = std::max(level.height - 2, 0);
      // The address of the level's pointer, not its value: GenerateMipMaps points level 0 at a new
      // buffer for each image, while the samples stay unchanged until the next Update.
      sample->pixels = &level.pixels;
      sample->offset = bx * level.bytesPerPixel + by * level.bytesPerRow;
      sample->bytesPerPixel = level.bytesPerPixel;
      sample->bytesPerRow = level.bytesPerRow;
      if (selected == 0) {
        sample->horizontalWeight = px - std::trunc(px);
        sample->verticalWeight = py - std::trunc(py);
      } else {
        // The texel nearest to the position among the block's two columns (rows).
        sample->horizontalWeight = px / static_cast<float>(scale) - static_cast<float>(bx);
        sample->verticalWeight = py / static_cast<float>(scale) - static_cast<float>(by);
      }
      // A level without a second column (row) is never asked for it.
      if (level.width < 2) sample->horizontalWeight = 0.0f;
      if (level.height < 2) sample->verticalWeight = 0.0f;
    }
  }
}

void MipMappedProjectionConverter::PerformImageReprojection(std::shared_ptr<const RawRgbImage> source,
                                                            std::shared_ptr<RawRgbImage> destination) {
  GenerateMipMaps(source->Data());
  const ImageGeometry& geometry = DestinationGeometry();
  uint8_t* to = destination->Data();
  const MipMapSample* sample = mSamples.get();
  for (int32_t row = 0; row < geometry.height; ++row) {
    uint8_t* out = to + static_cast<std::ptrdiff_t>(row) * geometry.bytesPerRow;
    for (int32_t column = 0; column < geometry.width; ++column, ++sample, out += geometry.bytesPerPixel) {
      const uint8_t* texel = *sample->pixels + sample->offset;
      // The weights are thresholds here, not blending factors: 0.5 or more moves on to the block's
      // second row or column.
      if (sample->verticalWeight >= 0.5f) texel += sample->bytesPerRow;
      if (sample->horizontalWeight >= 0.5f) texel += sample->bytesPerPixel;
      out[0] = texel[0];
      out[1] = texel[1];
      out[2] = texel[2];
    }
  }
}
