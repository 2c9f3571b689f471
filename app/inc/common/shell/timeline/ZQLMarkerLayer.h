#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>

class ZQLAppTheme;

// One marker over the timeline's tracks: the play-head (2), or the start (1) or end (0) of the
// marker area. A narrow view as high as the overlay with a handle picture near its top and a
// one-point line below it; xOffset tells where the line lies, so that the overlay can put the
// line on the time it marks. Before its kind is set it fills itself red. Main thread.
class ZQLMarkerLayer : public QWidget {
  Q_OBJECT

 public:
  static constexpr int32_t kSelectionEnd = 0;
  static constexpr int32_t kSelectionStart = 1;
  static constexpr int32_t kCursor = 2;

  explicit ZQLMarkerLayer(QWidget* parent = nullptr);

  // Stores the kind, its xOffset from the current width and its picture ("timelineCursorHead",
  // "timelineSelectionStartHead", "timelineSelectionEndHead"; a missing one is logged and the
  // marker goes on without). Throws ZqException "invalid marker type" (InvalidInput) for another
  // kind.
  void setMarkerType(int32_t type);
  int32_t markerType() const { return mMarkerType; }
  double xOffset() const { return mXOffset; }
  const QImage& handleImage() const { return mHandleImage; }
  // Where the line is drawn, in the marker's own unflipped points (x from the left).
  double lineX() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const ZQLAppTheme& mTheme;
  int32_t mMarkerType = -1;
  double mXOffset = 0;
  QImage mHandleImage;
};
