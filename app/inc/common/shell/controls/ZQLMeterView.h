#pragma once

#include <QWidget>

#include <chrono>
#include <functional>
#include <vector>

class ZQLAppTheme;

// A level meter with a normal, a warning and a critical zone, faint zone backgrounds, a solid bar
// up to the level and a one-point peak line that holds for one second. Vertical when its inner
// rectangle (bounds inset by 1) is higher than wide, growing upwards; horizontal otherwise,
// growing rightwards. The scale runs from -24 to 14 (warning from 0, critical from 4); a level is
// shown 14 higher, so inputs run from -38 to 0. Redraws at most 30 times a second, only while
// the window is exposed and only when a pixel of the bar or the peak line would change; there is
// no timer. Main thread.
class ZQLMeterView : public QWidget {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit ZQLMeterView(QWidget* parent = nullptr);

  double maxValue() const { return 14; }
  double minValue() const { return -24; }
  double warningValue() const { return 0; }
  double criticalValue() const { return 4; }

  // The shown level (input + 14) and the held peak, -200 for none.
  double value() const { return mValue; }
  double topValue() const { return mTopValue; }

  // A new level in input terms. Not a number or infinite clears level and peak.
  void setFloatValue(double level);

  // The clock the peak hold and the redraw limit read (the steady clock unless set).
  void setClock(Clock clock);

  // The bar's parts and the peak line, in widget coordinates, as drawn.
  struct Layout {
    bool vertical = false;
    QRectF normalZone, warningZone, criticalZone;  // backgrounds
    QRectF normalBar, warningBar, criticalBar;     // empty when not reached
    QRectF peakLine;
  };
  Layout meterLayout() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // What decides the drawn pixels: the parts' edges in device pixels and the peak line's colour.
  std::vector<int> drawnPixels() const;

  const ZQLAppTheme& mTheme;
  Clock mClock;
  double mValue = -200;
  double mTopValue = -200;
  std::chrono::steady_clock::time_point mLastTopValue;
  std::chrono::steady_clock::time_point mLastViewUpdate;
  // Those of the last drawing; empty before the first.
  std::vector<int> mPaintedPixels;
};
