#pragma once

#include <QRectF>
#include <QWidget>

class ZQLAppTheme;

// A frame with rounded corners, a shadow and a highlight line along its top, in the theme's
// tool-frame values.
class ZQLToolFrame : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLToolFrame(QWidget* parent = nullptr);

  // (padding, frame width, 4 x width - 2 x padding, 1) with padding = corner radius + frame width.
  QRectF highlightBounds() const;
  // The bounds inset by frame width - t / 2 with corner radius t / 2 + corner radius, where
  // t = corner radius / 2 + 2 x frame width.
  QRectF shadowRect() const;
  double shadowRadius() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const ZQLAppTheme& mTheme;
  double mFrameWidth;
  double mHighlightPadding;
};
