#pragma once

#include <zqf/geometry/ZqPoint2.h>

// Pan and zoom of an interactive 2-D view. View coordinates: the view's centre is (0, 0), half
// the view's width is one unit on both axes, y grows with the pixel rows.
class ZqPanZoom {
 public:
  // Pan and the pan at the drag start to (0, 0), zoom to 1; the drag start point is kept.
  void Reset();
  void SetPan(ZqPoint2<float> pan) { mPan = pan; }
  ZqPoint2<float> GetPan() const { return mPan; }
  void SetZoom(float zoom) { mZoom = zoom; }
  float GetZoom() const { return mZoom; }

  // The pixel in view coordinates; a height of exactly -1 measures both axes from the centre
  // of a square view.
  static ZqPoint2<float> GetPointInViewCoordinates(ZqPoint2<int> pixel, float width, float height);

  // A drag begins at the point (view coordinates).
  void MoveStart(ZqPoint2<float> point);
  // The drag reaches the point: the pan follows the pointer divided by the zoom.
  void MoveTo(ZqPoint2<float> point);
  // Sets the zoom and moves the pan so that the anchor keeps its place.
  void ZoomTo(float newZoom, ZqPoint2<float> anchor, bool anchorShifted);

 private:
  ZqPoint2<float> mMoveStartPoint;
  ZqPoint2<float> mMoveStartPan;
  ZqPoint2<float> mPan;
  float mZoom = 1;
};
