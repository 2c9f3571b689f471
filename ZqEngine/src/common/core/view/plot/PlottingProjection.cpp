#include <core/view/plot/PlottingProjection.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geometry/ZqLine3.h>
#include <zqf/geometry/ZqPlane3.h>
#include <zqf/geometry/ZqPoint3.h>

ZqQuad3<float> PlottingProjection::ArrayPlottingQuad(const CameraLens& lens, const ZqQuad3<float>& videoQuad,
                                                     float distance) {
  const ZqPoint3<float> camera = lens.CameraToArray(ZqPoint3<float>(0.0f, 0.0f, 0.0f));
  const ZqPoint3<float> ahead = lens.CameraToArray(ZqPoint3<float>(0.0f, 0.0f, 1.0f)) - camera;
  const ZqPlane3<float> plane(camera + ahead * distance, ahead);
  const auto onPlane = [&](const ZqPoint3<float>& corner) {
    return plane.IntersectionPoint(ZqLine3<float>(camera, lens.CameraToArray(corner)));
  };
  return ZqQuad3<float>(onPlane(videoQuad.topLeft), onPlane(videoQuad.topRight), onPlane(videoQuad.bottomRight),
                        onPlane(videoQuad.bottomLeft));
}
