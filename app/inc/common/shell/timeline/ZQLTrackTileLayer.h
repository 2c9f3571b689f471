#pragma once

#include <shell/timeline/ZQLStreamTimestamp.h>

#include <QImage>
#include <QWidget>

// One tile of a track: a fixed stretch of stream time, start..end (half open), whose picture is
// computed on its own. It draws its picture stretched over its bounds, at half opacity until the
// picture is ready and fully afterwards, with no other animation. Main thread.
class ZQLTrackTileLayer : public QWidget {
  Q_OBJECT

 public:
  ZQLTrackTileLayer(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end);

  const ZQLStreamTimestamp& start() const { return mStart; }
  const ZQLStreamTimestamp& end() const { return mEnd; }

  // Stops any calculation still pending for the tile; nothing in the base.
  virtual void cancel() {}

  // The picture in view, and whether it is the finished one (opacity 1) or not (0.5).
  const QImage& tileImage() const { return mImage; }
  bool isReady() const { return mReady; }
  double opacity() const { return mReady ? 1.0 : 0.5; }
  // Where the tiling layer placed the tile last, in points of the track (x is not rounded).
  double frameX() const { return mFrameX; }
  double frameWidth() const { return mFrameWidth; }
  void placeAt(double x, double y, double width, double height);

 protected:
  // A picture to show; ready marks it finished. Redraws.
  void setTileImage(QImage image, bool ready);
  // Marks the content finished (or not) without a picture of the base's; redraws.
  void setReady(bool ready);
  void paintEvent(QPaintEvent* event) override;

 private:
  ZQLStreamTimestamp mStart;
  ZQLStreamTimestamp mEnd;
  QImage mImage;
  bool mReady = false;
  double mFrameX = 0;
  double mFrameWidth = 0;
};
