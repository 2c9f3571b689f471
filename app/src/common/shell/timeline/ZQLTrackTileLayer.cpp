/*
 * Draws one stretch of the track as a child widget that ignores the mouse: the setters store the
 * image and its state and ask for a repaint, and paintEvent combines the image with the fractional
 * position kept by placeAt.
 */
#include <shell/timeline/ZQLTrackTileLayer.h>

#include <QPainter>

#include <cmath>

ZQLTrackTileLayer::ZQLTrackTileLayer(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end)
    : mStart(start), mEnd(end) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Widget geometry is in whole pixels, so the box grows outward: x 10.4 with width 20 gives a box
// from 10 to 31, and painting starts at 0.4 inside it.
void ZQLTrackTileLayer::placeAt(double x, double y, double width, double height) {
  mFrameX = x;
  mFrameWidth = width;
  const int left = static_cast<int>(std::floor(x));
  const int right = static_cast<int>(std::ceil(x + width));
  setGeometry(left, static_cast<int>(std::lround(y)), std::max(right - left, 0), static_cast<int>(std::lround(height)));
}

void ZQLTrackTileLayer::setTileImage(QImage image, bool ready) {
  mImage = std::move(image);
  mReady = ready;
  update();
}

void ZQLTrackTileLayer::setReady(bool ready) {
  mReady = ready;
  update();
}

void ZQLTrackTileLayer::paintEvent(QPaintEvent*) {
  if (mImage.isNull()) {
    return;
  }
  QPainter painter(this);
  painter.setOpacity(opacity());
  // The tile's own stretch, which may start inside the first pixel.
  const QRectF target(mFrameX - std::floor(mFrameX), 0, mFrameWidth, height());
  painter.drawImage(target, mImage);
}
