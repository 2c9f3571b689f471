#pragma once

#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqPoint3.h>

#include <cstdint>
#include <functional>
#include <memory>

class CameraLens;
class RawRgbImage;

// Turns a camera frame taken through a lens into the picture a pinhole camera looking along the
// lens's optical axis would see, under a pan, a zoom and a turn, at the destination's size.
//
// Frames: camera x right, y up, z along the optical axis. Destination pixel (c, r) of a W x H
// destination stands for the point p = (-1 + 2c/W, H/W - 2r/W, d) of the plane z = d, where
// d = 1 / tan(hfov / 2) of the lens (1 without one). The view transform takes p to
// q = T(panX, panY, 0) Ry(angle) S(1/zoom, 1/zoom, 1) p; the lens maps q to its lens coordinates
// (u, v) (x = -1 ... 1 across the picture, y on the same scale, up), or (u, v) = (q.x, q.y)
// without a lens, and (u, v) lies at column (u + 1) Ws / 2 and row Hs / 2 - v Ws / 2 of a Ws x Hs
// source.
//
// A variant builds a table per destination pixel in Update, which runs only when the lens, the
// view or either image's geometry (size, bytes per pixel, bytes per row) changed, and walks it for
// every frame in PerformImageReprojection. Every variant writes bytes 0 to 2 of each destination
// pixel and leaves its further bytes alone. Images whose layout the variants cannot walk are
// refused before anything is computed or written: std::invalid_argument
// "ImageProjectionConverter::ReprojectToRectilinearImage: " and the reason (no image, an empty
// image, fewer than 3 bytes per pixel, fewer bytes per row than the pixels need, a source smaller
// than the variant reads).
//
// Nothing is locked: one thread uses a converter at a time. The lens is shared read-only.
class ImageProjectionConverter {
 public:
  // `lens` may be empty. Throws the lens's std::runtime_error for a lens without projection.
  explicit ImageProjectionConverter(std::shared_ptr<const CameraLens> lens);
  virtual ~ImageProjectionConverter();
  ImageProjectionConverter(const ImageProjectionConverter&) = delete;
  ImageProjectionConverter& operator=(const ImageProjectionConverter&) = delete;

  // Replaces the lens (may be empty) and recomputes d. Throws as the constructor, changing
  // nothing.
  void SetLens(std::shared_ptr<const CameraLens> lens);
  // The view transform anew; a zoom above 1 narrows the view, a pan of 1 moves it by half its
  // unzoomed width. Always makes the next reprojection update.
  void SetPanAndZoom(float panX, float panY, float zoom, ZqAngle<float> angle);
  // The view transform applied to a point.
  ZqPoint3<float> PanAndZoomPoint(const ZqPoint3<float>& point) const;
  // d: 1 / tan(hfov / 2) of the lens, 1 without a lens.
  float GetImageProjectionDistance() const;
  const std::shared_ptr<const CameraLens>& GetLens() const { return mLens; }

  // Records the images' geometry, updates the variant's mapping when something changed (an
  // update that throws is tried again by the next call) and fills the destination.
  void ReprojectToRectilinearImage(std::shared_ptr<const RawRgbImage> source, std::shared_ptr<RawRgbImage> destination);

 protected:
  struct ImageGeometry {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerRow = 0;
    int32_t bytesPerPixel = 0;
  };

  // Rebuilds the mapping from the recorded geometry, the view transform and the lens.
  virtual void Update() = 0;
  // Fills the destination from the source with the current mapping.
  virtual void PerformImageReprojection(std::shared_ptr<const RawRgbImage> source,
                                        std::shared_ptr<RawRgbImage> destination) = 0;

  // Stores the value and marks the mapping for an update only when it differs.
  void UpdateParam(int& parameter, int value);
  // The smallest source the variant reads (1 x 1 unless it says otherwise).
  void SetMinimumSourceSize(int32_t width, int32_t height);

  // The lens coordinates of a camera-frame point: the lens's, or its x and y without a lens.
  ZqPoint2<float> LensCoordinates(const ZqPoint3<float>& point) const;
  // Calls `visit` with the table index r * W + c and the lens coordinates of every destination
  // pixel (c, r) of the recorded geometry, in table order: plane x stepped by 2 / W along a row,
  // plane y H / W - 2r / W for each row, both through the view transform.
  void MapDestinationPixels(const std::function<void(int32_t index, ZqPoint2<float> lens)>& visit) const;

  const ImageGeometry& SourceGeometry() const { return mSource; }
  const ImageGeometry& DestinationGeometry() const { return mDestination; }

 private:
  void CheckLayout(const RawRgbImage* image, const char* role, int32_t minimumWidth, int32_t minimumHeight) const;
  static bool Record(ImageGeometry& recorded, const RawRgbImage& image);

  ZqAffineTransform<float> mTransform;
  ImageGeometry mSource;
  ImageGeometry mDestination;
  bool mDirty = true;
  float mDistance = 1.0f;
  std::shared_ptr<const CameraLens> mLens;
  int32_t mMinimumSourceWidth = 1;
  int32_t mMinimumSourceHeight = 1;
};
