/*
 * Tracks the pan and zoom of a view, with pan held in content units so that moves in the view are
 * divided by the zoom.
 */
#include <zqf/geometry/ZqPanZoom.h>

void ZqPanZoom::Reset() {
  mPan = {};
  mMoveStartPan = {};
  mZoom = 1;
}

ZqPoint2<float> ZqPanZoom::GetPointInViewCoordinates(ZqPoint2<int> pixel, float width, float height) {
  const float h = width * 0.5f;
  const float c = height == -1 ? h : height * 0.5f;
  // Both axes are divided by half the width, which keeps the aspect ratio: in a 200 by 100 view,
  // pixel (200,100) becomes (1, 0.5).
  return {(float(pixel.x) - h) / h, (float(pixel.y) - c) / h};
}

void ZqPanZoom::MoveStart(ZqPoint2<float> point) {
  mMoveStartPoint = point;
  mMoveStartPan = mPan;
}

void ZqPanZoom::MoveTo(ZqPoint2<float> point) { mPan = mMoveStartPan + (point - mMoveStartPoint) / mZoom; }

void ZqPanZoom::ZoomTo(float newZoom, ZqPoint2<float> anchor, bool anchorShifted) {
  const float oldZoom = mZoom;
  mZoom = newZoom;
  const ZqPoint2<float> a = anchorShifted ? anchor + ZqPoint2<float>(1, 1) : anchor;
  // Keeps the content under the anchor in place: from zoom 1 to 2 with anchor 0.5, pan changes by
  // 0.25 - 0.5 = -0.25.
  mPan = mPan + a / newZoom - a / oldZoom;
}
