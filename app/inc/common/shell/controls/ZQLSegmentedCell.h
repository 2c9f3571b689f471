#pragma once

#include <shell/theme/ZQLColor.h>

#include <QPointF>
#include <QRectF>

#include <cstdint>

class QPainter;
class ZQLSegmentedControl;

// Draws the contents of the segmented control's segments (gradient-filled template icons with a
// glow on the selected one, other images, or embossed labels) and tracks the segment under the
// pressed mouse. Its gradients come from the theme current when it is made. Main thread.
class ZQLSegmentedCell {
 public:
  ZQLSegmentedCell();

  void loadTheme();

  // -1 for none.
  int64_t highlightedSegment() const { return mHighlightedSegment; }
  void setHighlightedSegment(int64_t segment) { mHighlightedSegment = segment; }

  // A press at the point (control coordinates) inside the cell's frame: highlights the segment
  // under it when that one is enabled and has no menu.
  void trackMouse(QPointF point, const QRectF& cellFrame, const ZQLSegmentedControl& control);
  // The press ended: no segment is highlighted.
  void stopTracking() { mHighlightedSegment = -1; }

  void drawSegment(QPainter& painter, int segment, const QRectF& frame, ZQLSegmentedControl& control) const;

  const ZQLGradient& offGradient() const { return mOffGradient; }
  const ZQLGradient& onGradient() const { return mOnGradient; }

 private:
  ZQLGradient mOffGradient;
  ZQLGradient mOnGradient;
  int64_t mHighlightedSegment = -1;
};
