#pragma once

#include <shell/timeline/ZQLStreamTimestamp.h>

#include <zqf/time/ZqTimestamp.h>

#include <QObject>
#include <QString>

#include <memory>

class QDateEdit;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QTimeEdit;
class QWidget;

// Receives each accepted change of the edited selection.
class ZQLSelectionRangeEditDelegate {
 public:
  virtual ~ZQLSelectionRangeEditDelegate() = default;
  virtual void selectionRangeChangedWithStart(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) = 0;
};

// The editor of a recording's selected time range to the millisecond: for each end a date
// picker, a time picker (whole seconds), a milliseconds field (".250") and a stepper of the
// milliseconds that wraps within its second, plus a label naming the zone shown. The owner gives
// the total range first, then the selection; every edit is kept inside the total range and made
// at least 10 ms long before the clamping, then shown and handed to the delegate. Main thread.
class ZQLSelectionRangeEditController : public QObject {
  Q_OBJECT

 public:
  static constexpr int64_t kMinimumSelectionNs = 10'000'000;

  // Builds the controls in a form of its own (view()); local time is shown.
  explicit ZQLSelectionRangeEditController(QObject* parent = nullptr);
  ~ZQLSelectionRangeEditController() override;

  QWidget* view() const { return mView.get(); }

  void setTotalRangeFrom(ZqTimestamp start, ZqTimestamp end);
  // Shows the selection; the delegate is not told.
  void setActiveRangeFrom(ZqTimestamp start, ZqTimestamp end);
  const ZQLStreamTimestamp& activeRangeStart() const { return mSelectionStart; }
  const ZQLStreamTimestamp& activeRangeEnd() const { return mSelectionEnd; }
  void setShowTimeInUTC(bool utc);
  bool showTimeInUTC() const { return mShowTimeInUTC; }
  void setAllowEdit(bool allow);
  bool allowEdit() const { return mAllowEdit; }
  // Not owned; null for none.
  void setDelegate(ZQLSelectionRangeEditDelegate* delegate) { mDelegate = delegate; }

  // The actions of the pickers and fields, and of the two steppers.
  void selectionChanged();
  void selectionStartStepperChanged();
  void selectionEndStepperChanged();

  // The fraction of a second of a time, and its text (".250").
  static double secondFraction(const ZQLStreamTimestamp& stamp);
  static QString milliStringFor(const ZQLStreamTimestamp& stamp);
  static QString milliString(double fraction);

  // The controls.
  QDateEdit* selectionStartDatePicker = nullptr;
  QTimeEdit* selectionStartTimePicker = nullptr;
  QDateEdit* selectionEndDatePicker = nullptr;
  QTimeEdit* selectionEndTimePicker = nullptr;
  QLineEdit* selectionStartMillisField = nullptr;
  QLineEdit* selectionEndMillisField = nullptr;
  QDoubleSpinBox* selectionStartMillisStepper = nullptr;
  QDoubleSpinBox* selectionEndMillisStepper = nullptr;
  QLabel* timezoneLabel = nullptr;

 private:
  ZQLStreamTimestamp dateFromDatePicker(QDateEdit* datePicker, QTimeEdit* timePicker, QLineEdit* millisField);
  void stepperChanged(QDoubleSpinBox* stepper, QLineEdit* field);
  void showOnPickers(QDateEdit* date, QTimeEdit* time, const ZQLStreamTimestamp& stamp) const;

  std::unique_ptr<QWidget> mView;
  ZQLStreamTimestamp mStart;
  ZQLStreamTimestamp mEnd;
  ZQLStreamTimestamp mSelectionStart;
  ZQLStreamTimestamp mSelectionEnd;
  bool mShowTimeInUTC = false;
  bool mAllowEdit = true;
  bool mShowing = false;
  ZQLSelectionRangeEditDelegate* mDelegate = nullptr;
};
