#pragma once

#include <QString>
#include <QWidget>

// A gauge of one value: an arc from the minimum to the maximum with the value's needle and the
// value and unit written under it, greyed while disabled. Sensor type 4 is the type with custom
// unit texts; its default span is 0 to 1 within the limits -1000000 to 10000000. Main thread.
class ZQLSensorView : public QWidget {
  Q_OBJECT

 public:
  explicit ZQLSensorView(QWidget* parent = nullptr);

  // Resets the minimum to 0 and the maximum to the type's default, and sets the type's limits.
  void setSensorType(int type);
  int sensorType() const { return mSensorType; }
  void setSensorMin(double minimum) {
    mSensorMin = minimum;
    update();
  }
  double sensorMin() const { return mSensorMin; }
  // Clamped into the type's limits.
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
  // Redraws so far, for tests of the value's redraw.
  int valueRedraws() const { return mValueRedraws; }

 protected:
  void paintEvent(class QPaintEvent* event) override;

 private:
  int mSensorType = 0;
  double mSensorMin = 0.0;
  double mSensorMax = 1.0;
  double mLowerLimit = -1000000.0;
  double mUpperLimit = 10000000.0;
  double mSensorValue = 0.0;
  bool mEnabled = true;
  QString mUnitLine1;
  QString mUnitLine2;
  int mValueRedraws = 0;
};
