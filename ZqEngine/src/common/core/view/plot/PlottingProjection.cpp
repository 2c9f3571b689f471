#include <core/view/plot/PlottingProjection.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geometry/ZqLine3.h>
#include <zqf/geometry/ZqPlane3.h>
#include <zqf/geometry/ZqPoint3.h>

ZqQuad3<float> PlottingProjection::ArrayPlottingQuad(const CameraLens& lens, const ZqQuad3<float>& videoQuad,
                                                     float distance) {
  // The sound map's plane lies `distance` along the orientation from the array's origin, facing
  // the orientation; the orientation is used as stored, not normalised.
  const ZqPoint3<float> orientation = lens.GetCameraOrientation();
  const ZqPoint3<float> camera = lens.CameraToArray(ZqPoint3<float>(0.0f, 0.0f, 0.0f));
  const ZqPlane3<float> plane(orientation * distance, orientation);
  const auto onPlane = [&](const ZqPoint3<float>& corner) {
    return plane.IntersectionPoint(ZqLine3<float>(camera, lens.CameraToArray(corner)));
  };
  return ZqQuad3<float>(onPlane(videoQuad.topLeft), onPlane(videoQuad.topRight), onPlane(videoQuad.bottomRight),
                        onPlane(videoQuad.bottomLeft));
}
