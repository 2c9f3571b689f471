#include <core/projection/NearestNeighbourProjectionConverter.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/error/ZqException.h>
#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>
#include <zqf/image/RawRgbImage.h>

#include <cmath>
#include <cstring>

NearestNeighbourProjectionConverter::NearestNeighbourProjectionConverter(std::shared_ptr<const CameraLens> lens)
    : mLens(std::move(lens)) {
  if (!mLens) {
    throw ZqException(ZqErrorKind::InvalidInput, "NearestNeighbourProjectionConverter: no camera lens");
  }
}

void NearestNeighbourProjectionConverter::UpdateMap(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth,
                                                    int32_t targetHeight) {
  mMap.assign(static_cast<std::size_t>(targetWidth) * static_cast<std::size_t>(targetHeight), -1);
  const double distance = mLens->GetImageProjectionDistance();
  const double cosine = std::cos(static_cast<double>(mRotation.Rad()));
  const double sine = std::sin(static_cast<double>(mRotation.Rad()));
  const double zoom = mZoom > 0 ? mZoom : 1.0;
  const double halfTarget = targetWidth * 0.5;
  const double halfSource = sourceWidth * 0.5;
  for (int32_t y = 0; y < targetHeight; ++y) {
    for (int32_t x = 0; x < targetWidth; ++x) {
      // The view point of the pixel's centre, y up.
      const double u = (x + 0.5 - halfTarget) / halfTarget / zoom;
      const double v = (targetHeight * 0.5 - (y + 0.5)) / halfTarget / zoom;
      const double px = u * cosine - v * sine + mPanX;
      const double py = u * sine + v * cosine + mPanY;
      const ZqPoint2<float> lens = mLens->CameraToLensCoordinates(
          ZqPoint3<float>(static_cast<float>(px), static_cast<float>(py), static_cast<float>(distance)));
      const double column = std::floor(halfSource + halfSource * lens.x);
      const double row = std::floor(sourceHeight * 0.5 - halfSource * lens.y);
      if (!(column >= 0 && column < sourceWidth && row >= 0 && row < sourceHeight)) continue;
      mMap[static_cast<std::size_t>(y) * static_cast<std::size_t>(targetWidth) + static_cast<std::size_t>(x)] =
          static_cast<int64_t>(row) * sourceWidth + static_cast<int64_t>(column);
    }
  }
  mSourceWidth = sourceWidth;
  mSourceHeight = sourceHeight;
  mTargetWidth = targetWidth;
  mTargetHeight = targetHeight;
  mNeedsUpdate = false;
}

void NearestNeighbourProjectionConverter::ReprojectToRectilinearImage(const std::shared_ptr<const RawRgbImage>& source,
                                                                      const std::shared_ptr<RawRgbImage>& target) {
  if (!source || !target || source->size.width <= 0 || source->size.height <= 0 || target->size.width <= 0 ||
      target->size.height <= 0) {
    throw ZqException(ZqErrorKind::InvalidInput, "NearestNeighbourProjectionConverter: empty image");
  }
  if (source->pixelSize < 3 || target->pixelSize < 3) {
    throw ZqException(ZqErrorKind::InvalidInput, "NearestNeighbourProjectionConverter: pixels of 3 or 4 bytes only");
  }
  if (mNeedsUpdate || source->size.width != mSourceWidth || source->size.height != mSourceHeight ||
      target->size.width != mTargetWidth || target->size.height != mTargetHeight) {
    UpdateMap(source->size.width, source->size.height, target->size.width, target->size.height);
  }
  const uint8_t* from = source->Data();
  uint8_t* to = target->Data();
  for (int32_t y = 0; y < mTargetHeight; ++y) {
    uint8_t* out = to + static_cast<std::size_t>(y) * static_cast<std::size_t>(target->rowStride);
    const int64_t* map = mMap.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(mTargetWidth);
    for (int32_t x = 0; x < mTargetWidth; ++x, out += target->pixelSize) {
      const int64_t index = map[x];
      if (index < 0) {
        out[0] = out[1] = out[2] = 0;
      } else {
        const int64_t row = index / mSourceWidth;
        const int64_t column = index % mSourceWidth;
        const uint8_t* pixel = from + row * source->rowStride + column * source->pixelSize;
        std::memcpy(out, pixel, 3);
      }
      if (target->pixelSize > 3) out[3] = 255;
    }
  }
}
