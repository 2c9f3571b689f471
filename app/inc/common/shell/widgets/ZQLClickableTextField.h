#pragma once

#include <QLabel>

// A text whose click sends its action (clicked()) instead of selecting or editing it.
class ZQLClickableTextField : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

 signals:
  void clicked(ZQLClickableTextField* sender);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};
