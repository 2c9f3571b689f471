#pragma once

#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

class ZQLAppTheme;

// The framed panel that holds the source browser, in the theme's tool-frame values (taken when
// the view is made): the tool-frame background, a rounded frame of line width L = r / 2 + 2 w
// stroked around the bounds inset by w - L / 2 with corner radius L / 2 + r, casting the
// tool-frame shadow, and a highlight line of one point along the lower edge from r + w to
// r + w short of the right edge, w above the bottom (w the frame width, r the corner radius).
// The browser's views lie on it. Main thread.
class ZQLRootBrowserView : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLRootBrowserView(QWidget* parent = nullptr);

  // The stroked frame's path and line width, and the highlight line, in this view's coordinates.
  QPainterPath framePath() const;
  double frameLineWidth() const;
  QRectF highlightBounds() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The blurred stroke of the frame, made again when the size changes.
  const QImage& Shadow();

  const ZQLAppTheme& mTheme;
  QImage mShadow;
};
