#pragma once

#include <QPointF>
#include <QString>
#include <QWidget>

// A round dial of one reading: a needle on a scale of 240 degrees over a face in the theme's
// sensor tint, with the unit under the centre. The sensor type sets the unit, the scale's
// default end and the limits of the end:
//   0 none ("---"; end 7, 1 to 100), 1 rev/min ("x1000", "x10000" or "x100000" over "r/min";
//   6500, 1 to 10000000), 2 mph (150, 1 to 250), 3 Km/h (240, 1 to 400), 4 the custom unit
//   lines (1, -1000000 to 10000000); any other type reads as 0.
// For rev/min and speeds the end is the red line: a rev/min scale reaches 20 % beyond it in
// thousands, ten-thousands or hundred-thousands. Type 0 is drawn dimmed; a disabled dial shows
// its face only. Main thread.
class ZQLSensorView : public QWidget {
  Q_OBJECT

 public:
  // The scale as drawn, in the dial's display units (thousands of rev/min for type 1).
  struct Scale {
    double start = 0.0;
    double end = 0.0;      // the last labelled value
    double redLine = 0.0;  // the red part runs from here to the end
    double stride = 0.0;   // between two labelled values
    double needle = 0.0;   // where the needle points
  };

  explicit ZQLSensorView(QWidget* parent = nullptr);

  // Ignored when unchanged; otherwise the start goes to 0, the end to the type's default and
  // the limits to the type's.
  void setSensorType(int type);
  int sensorType() const { return mSensorType; }
  void setSensorMin(double minimum) {
    mSensorMin = minimum;
    update();
  }
  double sensorMin() const { return mSensorMin; }
  // Clamped into the type's limits; ignored when unchanged.
  void setSensorMax(double maximum);
  double sensorMax() const { return mSensorMax; }
  // Redraws only when the value changes.
  void setSensorValue(double value);
  double sensorValue() const { return mSensorValue; }
  void setEnabled(bool enabled);
  bool isEnabled() const { return mEnabled; }
  void setCustomUnitLine1(const QString& text) {
    mUnitLine1 = text;
    update();
  }
  void setCustomUnitLine2(const QString& text) {
    mUnitLine2 = text;
    update();
  }
  const QString& customUnitLine2() const { return mUnitLine2; }
  // The unit as the type writes it under the centre.
  QString unitLine1() const;
  QString unitLine2() const;
  Scale scale() const;
  // Redraws so far, for tests of the value's redraw.
  int valueRedraws() const { return mValueRedraws; }

 signals:
  // A click (press and release with the left button) on the dial.
  void clicked();

 protected:
  void paintEvent(class QPaintEvent* event) override;
  // The unit lines centred under the dial's centre, in a painter whose y grows upwards.
  void drawUnitString(class QPainter& painter, double radius, QPointF center);
  void mouseReleaseEvent(class QMouseEvent* event) override;

 private:
  int mSensorType = 0;
  double mSensorMin = 0.0;
  double mSensorMax = 7.0;
  double mLowerLimit = 1.0;
  double mUpperLimit = 100.0;
  double mSensorValue = 0.0;
  bool mEnabled = true;
  QString mUnitLine1;
  QString mUnitLine2;
  int mValueRedraws = 0;
};
