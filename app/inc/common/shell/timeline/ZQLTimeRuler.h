#pragma once

#include <shell/timeline/ZQLStreamTimestamp.h>

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class ZQLAppTheme;

// The strip above the tracks that labels the visible window with clock times: minor ticks at a
// step that suits the zoom (1 ms to 1 day) and major ticks with labels where a time is also a
// multiple of a larger step. Presentation 0 shows the UTC time of day, 1 the local time of day,
// 2 the time elapsed since the recording start (hours wrap at 24). It draws only its
// background until both stream bounds are set. Main thread.
class ZQLTimeRuler : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kStrideCount = 10;

  // One tick of the last refresh, in the ruler's own unflipped points (y up from the bottom).
  struct Tick {
    double x = 0;
    int strideIndex = 0;
    int64_t timeMs = 0;
    bool major = false;
    QString label;
    // The label's frame (unflipped); empty for a minor tick.
    QRectF labelFrame;
  };

  explicit ZQLTimeRuler(QWidget* parent = nullptr);

  void setTimestart(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end);
  // The window as fractions of the stream. Throws ZqException "start equal end" (InvalidInput)
  // for a window whose start equals its end, or that cannot be compared; the ruler then keeps
  // the window it had.
  void setStartSelection(double start, double end);
  void setTimeRulerPresentation(int presentation);
  int timeRulerPresentation() const { return mPresentation; }
  double selectionStart() const { return mSelectionStart; }
  double selectionEnd() const { return mSelectionEnd; }

  // The label text of an instant given as seconds since 1970, "HH:mm:ss.SSS" in the
  // presentation's zone (milliseconds truncated).
  QString formatTime(double secondsSince1970) const;
  QSizeF measureTimeString(const QString& text) const;
  // Points per second to step index, and step index to seconds.
  static int getTimeStrideFor(double pointsPerSecond);
  static double getFactorFor(int strideIndex);
  // The index of the largest step a time in whole milliseconds is a multiple of.
  static int getTimeStrideForTime(int64_t timeMs);

  const std::vector<Tick>& ticks() const { return mTicks; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refreshView();
  void drawLayerAtPoint(double x, double y, int strideIndex, double timeMs);

  const ZQLAppTheme& mTheme;
  std::optional<ZQLStreamTimestamp> mStartTime;
  std::optional<ZQLStreamTimestamp> mEndTime;
  double mSelectionStart = 0;
  double mSelectionEnd = 1;
  int mPresentation = 0;
  std::vector<Tick> mTicks;
};
