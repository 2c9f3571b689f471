#pragma once

#include <QSlider>

class QPainter;
class ZQLAppTheme;

// The application's ordinary slider: a thin track and a filled part up to the value in the
// theme's slider colours, with the style's own handle over them. Main thread.
class ZQLSliderCell : public QSlider {
  Q_OBJECT

 public:
  explicit ZQLSliderCell(Qt::Orientation orientation, QWidget* parent = nullptr);

  struct Bar {
    QRectF track;
    QRectF filled;  // empty at the minimum
  };
  // The bar inside the rectangle; `flipped` when y grows downwards (a vertical bar then fills
  // from the bottom up).
  Bar barInside(const QRectF& rect, bool flipped) const;
  void drawBarInside(QPainter& painter, const QRectF& rect, bool flipped) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const ZQLAppTheme& theme() const;

  mutable const ZQLAppTheme* mTheme = nullptr;
};
