#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QMouseEvent;

// A view filled with one colour (the theme's tool-frame background at first) that reports a
// click to its handler; without one a click does nothing. Under a translucent colour the parent's
// drawing shows through.
class ZQLSimpleColorView : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLSimpleColorView(QWidget* parent = nullptr);

  void setBackgroundColor(const QColor& color);
  QColor backgroundColor() const { return mColor; }
  void setViewClickedBlock(std::function<void(ZQLSimpleColorView&, QMouseEvent&)> block) { mBlock = std::move(block); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QColor mColor;
  std::function<void(ZQLSimpleColorView&, QMouseEvent&)> mBlock;
};
