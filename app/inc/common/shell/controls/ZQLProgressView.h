#pragma once

#include <QWidget>

#include <atomic>

class QPropertyAnimation;
class ZQLAppTheme;

// A progress bar: a bordered track and a fill whose width grows to the progress with an
// animation (fast when not animated). setProgress may be called from any thread; the bar follows
// on the main thread.
class ZQLProgressView : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double fillWidth READ fillWidth WRITE setFillWidth)

 public:
  explicit ZQLProgressView(QWidget* parent = nullptr);
  ~ZQLProgressView() override;

  // Progress 0..1.
  void setProgress(double progress, bool animated);
  double progress() const;
  // Sizes the fill to the progress (main thread).
  void layoutSubviews();

  // The border's rectangle and the fill's as it is now (during an animation, part of the way).
  QRectF borderRect() const;
  QRectF fillRect() const;
  // The fill's width at the end of the running animation.
  double targetFillWidth() const;
  double fillWidth() const { return mFillWidth; }
  void setFillWidth(double width);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const ZQLAppTheme& mTheme;
  std::atomic<double> mProgress{0};
  std::atomic<double> mSpeed{10};
  double mFillWidth = 1;
  QPropertyAnimation* mAnimation = nullptr;
};
