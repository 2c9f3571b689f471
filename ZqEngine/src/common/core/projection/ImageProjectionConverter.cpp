/*
 * Drives the reprojection of a source image into a rectilinear destination and leaves tables and
 * pixel work to derived classes. Setters only mark mDirty; ReprojectToRectilinearImage checks both
 * images, records their geometry, calls Update if anything is marked or changed, then calls
 * PerformImageReprojection for every image. For the tables, a destination pixel becomes a point on
 * a plane at mDistance, passes through the pan and zoom transform and then through the lens.
 */
#include <core/projection/ImageProjectionConverter.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geometry/ZqFixedMatrix.h>
#include <zqf/image/RawRgbImage.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr const char* kRefused = "ImageProjectionConverter::ReprojectToRectilinearImage: ";

// The distance at which a plane from x = -1 to x = 1 fills the horizontal field of view: 90
// degrees gives 1 / tan(45 degrees) = 1, the same as without a lens.
float ProjectionDistance(const CameraLens* lens) {
  if (lens == nullptr) {
    return 1.0f;
  }
  return 1.0f / std::tan(lens->GetHorizontalFieldOfView(ZqAngle<float>::Radians) / 2.0f);
}

}  // namespace

// Members are initialised in declaration order, so mDistance has to be declared before mLens:
// after the move lens.get() is null, and the distance would be 1 for every lens.
ImageProjectionConverter::ImageProjectionConverter(std::shared_ptr<const CameraLens> lens)
    : mTransform(ZqAffineTransform<float>::Append), mDistance(ProjectionDistance(lens.get())), mLens(std::move(lens)) {}

ImageProjectionConverter::~ImageProjectionConverter() = default;

void ImageProjectionConverter::SetLens(std::shared_ptr<const CameraLens> lens) {
  mDistance = ProjectionDistance(lens.get());
  mLens = std::move(lens);
  mDirty = true;
}

// Begins with Reset, so a call replaces the previous view instead of adding to it. A zoom of 2
// scales x and y by 0.5, so the destination spans half as much of the plane; zoom must not be
// zero.
void ImageProjectionConverter::SetPanAndZoom(float panX, float panY, float zoom, ZqAngle<float> angle) {
  mTransform.Reset(ZqAffineTransform<float>::Append);
  mTransform.Translate(panX, panY, 0.0f);
  mTransform.Rotate(angle, ZqFixedMatrix::Y);
  mTransform.Scale(1.0f / zoom, 1.0f / zoom, 1.0f);
  mDirty = true;
}

ZqPoint3<float> ImageProjectionConverter::PanAndZoomPoint(const ZqPoint3<float>& point) const {
  return mTransform.Apply(point);
}

float ImageProjectionConverter::GetImageProjectionDistance() const { return mDistance; }

void ImageProjectionConverter::UpdateParam(int& parameter, int value) {
  if (parameter != value) {
    parameter = value;
    mDirty = true;
  }
}

void ImageProjectionConverter::SetMinimumSourceSize(int32_t width, int32_t height) {
  mMinimumSourceWidth = width;
  mMinimumSourceHeight = height;
}

ZqPoint2<float> ImageProjectionConverter::LensCoordinates(const ZqPoint3<float>& point) const {
  return mLens ? mLens->CameraToLensCoordinates(point) : ZqPoint2<float>(point.x, point.y);
}

// Goes row by row from the top left, with index = row * width + column. Both axes step by 2 /
// width, which keeps pixels square: a 4 x 2 destination has x at -1, -0.5, 0, 0.5 and y at 0.5, 0.
void ImageProjectionConverter::MapDestinationPixels(
    const std::function<void(int32_t index, ZqPoint2<float> lens)>& visit) const {
  const int32_t width = mDestination.width;
  const int32_t height = mDestination.height;
  const float step = 2.0f / static_cast<float>(width);
  const float top = static_cast<float>(height) / static_cast<float>(width);
  int32_t index = 0;
  for (int32_t row = 0; row < height; ++row) {
    const float y = top - static_cast<float>(2 * row) / static_cast<float>(width);
    float x = -1.0f;
    for (int32_t column = 0; column < width; ++column, ++index, x += step) {
      visit(index, LensCoordinates(PanAndZoomPoint(ZqPoint3<float>(x, y, mDistance))));
    }
  }
}

void ImageProjectionConverter::CheckLayout(const RawRgbImage* image, const char* role, int32_t minimumWidth,
                                           int32_t minimumHeight) const {
  if (image == nullptr) {
    throw std::invalid_argument(std::string(kRefused) + "no " + role + " image");
  }
  if (image->size.width < minimumWidth || image->size.height < minimumHeight) {
    throw std::invalid_argument(std::string(kRefused) + role + " of " + std::to_string(image->size.width) + " x " +
                                std::to_string(image->size.height) + " pixels, at least " +
                                std::to_string(minimumWidth) + " x " + std::to_string(minimumHeight) + " needed");
  }
  if (image->pixelSize < 3) {
    throw std::invalid_argument(std::string(kRefused) + role + " of " + std::to_string(image->pixelSize) +
                                " bytes per pixel, at least 3 needed");
  }
  // Widened to 64 bits because width times pixel size can exceed int32_t. Padding at the end of a
  // row is accepted.
  if (static_cast<int64_t>(image->rowStride) < static_cast<int64_t>(image->size.width) * image->pixelSize) {
    throw std::invalid_argument(std::string(kRefused) + role + " of " + std::to_string(image->rowStride) +
                                " bytes per row, " + std::to_string(image->size.width) + " pixels need " +
                                std::to_string(static_cast<int64_t>(image->size.width) * image->pixelSize));
  }
}

bool ImageProjectionConverter::Record(ImageGeometry& recorded, const RawRgbImage& image) {
  bool changed = false;
  for (auto [field, value] : {std::pair<int32_t*, int32_t>{&recorded.width, image.size.width},
                              {&recorded.height, image.size.height},
                              {&recorded.bytesPerPixel, image.pixelSize},
                              {&recorded.bytesPerRow, image.rowStride}}) {
    // Goes on after the first difference, so that all four fields match the image on return.
    if (*field != value) {
      *field = value;
      changed = true;
    }
  }
  return changed;
}

void ImageProjectionConverter::ReprojectToRectilinearImage(std::shared_ptr<const RawRgbImage> source,
                                                           std::shared_ptr<RawRgbImage> destination) {
  CheckLayout(source.get(), "source", mMinimumSourceWidth, mMinimumSourceHeight);
  CheckLayout(destination.get(), "destination", 1, 1);
  // Two separate statements: joined with ||, a changed source would keep the destination from
  // being recorded.
  if (Record(mSource, *source)) {
    mDirty = true;
  }
  if (Record(mDestination, *destination)) {
    mDirty = true;
  }
  if (mDirty) {
    Update();
    // Cleared only once Update has returned. If it throws, the new geometry is already recorded
    // and Record reports no change next time, so this flag alone makes the next call rebuild.
    mDirty = false;
  }
  PerformImageReprojection(std::move(source), std::move(destination));
}
