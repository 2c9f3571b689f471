#pragma once

#include <QWidget>

// A view whose coordinates start at the top left, y down (as every Qt widget's do).
class ZQLFlippedView : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  static constexpr bool isFlipped() { return true; }
};
