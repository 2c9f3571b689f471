/*
 * Lets the user edit the start and end of a selection through date, time and fraction-of-a-second
 * controls, and reports the result to a delegate. Values set from outside go through
 * setActiveRangeFrom to the controls; edits go the other way through selectionChanged, which reads
 * the controls, applies the limits, writes the settled values back and then calls the delegate.
 * The mShowing flag is raised while code writes to the controls, so that their signals are not
 * taken for edits. The total range has to be set before the selection, because it bounds the dates
 * that the pickers accept.
 */
#include <shell/timeline/ZQLSelectionRangeEditController.h>

#include <shell/timeline/ZQLTimeView.h>

#include <QDateEdit>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimeEdit>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <utility>

namespace {

constexpr int64_t kRangeEditNsPerSecond = 1'000'000'000;

// Rounds down to whole seconds before 1970 too, where plain division would round towards zero. For
// -1.5 s the negated value plus 999,999,999 ns divides to 2, giving -2. That pairs with
// secondFraction, which yields 0.5 for the same stamp.
int64_t FloorSeconds(const ZQLStreamTimestamp& stamp) {
  const int64_t ns = stamp.nanoSecondsSince1970();
  return ns >= 0 ? ns / kRangeEditNsPerSecond : -((-ns + kRangeEditNsPerSecond - 1) / kRangeEditNsPerSecond);
}

}  // namespace

ZQLSelectionRangeEditController::ZQLSelectionRangeEditController(QObject* parent)
    : QObject(parent), mView(std::make_unique<QWidget>()) {
  // The layout and the controls get the view as their parent, so they are destroyed together with
  // mView.
  auto* layout = new QGridLayout(mView.get());
  const auto makeSide = [&](int row, QDateEdit*& date, QTimeEdit*& time, QLineEdit*& field, QDoubleSpinBox*& stepper) {
    date = new QDateEdit(mView.get());
    date->setDisplayFormat("MMM dd yyyy");
    time = new QTimeEdit(mView.get());
    time->setDisplayFormat("HH:mm:ss");
    field = new QLineEdit(mView.get());
    field->setMaximumWidth(48);
    stepper = new QDoubleSpinBox(mView.get());
    stepper->setDecimals(3);
    stepper->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    stepper->setMaximumWidth(18);
    // Set-up of the steppers: the fraction of a second, wrapped by hand.
    stepper->setRange(-1, 2);
    stepper->setSingleStep(0.01);
    stepper->setWrapping(false);
    // A value typed into it counts once it is whole (Return or leaving it), not at each key: each
    // change rewrites the stepper with the selection's fraction.
    stepper->setKeyboardTracking(false);
    layout->addWidget(date, row, 0);
    layout->addWidget(time, row, 1);
    layout->addWidget(field, row, 2);
    layout->addWidget(stepper, row, 3);
  };
  // makeSide takes the member pointers by reference and fills them, so both calls must come before
  // the naming and connecting code below uses those members.
  makeSide(0, selectionStartDatePicker, selectionStartTimePicker, selectionStartMillisField,
           selectionStartMillisStepper);
  makeSide(1, selectionEndDatePicker, selectionEndTimePicker, selectionEndMillisField, selectionEndMillisStepper);
  timezoneLabel = new QLabel(mView.get());
  // Named as the controller calls them, for the window's tests and tools.
  const std::pair<QWidget*, const char*> names[] = {{selectionStartDatePicker, "selectionStartDatePicker"},
                                                    {selectionStartTimePicker, "selectionStartTimePicker"},
                                                    {selectionStartMillisField, "selectionStartMillisField"},
                                                    {selectionStartMillisStepper, "selectionStartMillisStepper"},
                                                    {selectionEndDatePicker, "selectionEndDatePicker"},
                                                    {selectionEndTimePicker, "selectionEndTimePicker"},
                                                    {selectionEndMillisField, "selectionEndMillisField"},
                                                    {selectionEndMillisStepper, "selectionEndMillisStepper"},
                                                    {timezoneLabel, "timezoneLabel"}};
  for (const auto& [widget, name] : names) widget->setObjectName(name);
  layout->addWidget(timezoneLabel, 2, 0, 1, 4);
  // The casts give the braced list a single element type, without which it could not be looped
  // over.
  for (QDateTimeEdit* picker :
       {static_cast<QDateTimeEdit*>(selectionStartDatePicker), static_cast<QDateTimeEdit*>(selectionStartTimePicker),
        static_cast<QDateTimeEdit*>(selectionEndDatePicker), static_cast<QDateTimeEdit*>(selectionEndTimePicker)}) {
    // This signal comes on Return or loss of focus, not at each key, so a half-typed value is not
    // rewritten. It can also come with nothing changed, in which case the delegate is still
    // called.
    connect(picker, &QDateTimeEdit::editingFinished, this, [this] {
      if (!mShowing) selectionChanged();
    });
  }
  for (QLineEdit* field : {selectionStartMillisField, selectionEndMillisField}) {
    connect(field, &QLineEdit::editingFinished, this, [this] {
      if (!mShowing) selectionChanged();
    });
  }
  // Unlike editingFinished, valueChanged is also emitted when code calls setValue. Without the
  // mShowing test, showing a selection would start an edit of its own.
  connect(selectionStartMillisStepper, &QDoubleSpinBox::valueChanged, this, [this] {
    if (!mShowing) selectionStartStepperChanged();
  });
  connect(selectionEndMillisStepper, &QDoubleSpinBox::valueChanged, this, [this] {
    if (!mShowing) selectionEndStepperChanged();
  });
  // Comes last because it writes to the pickers and the time zone label, which must all exist by
  // now.
  setShowTimeInUTC(false);
}

ZQLSelectionRangeEditController::~ZQLSelectionRangeEditController() = default;

// Shows the whole second of the stamp only; the fraction goes to the field and the stepper
// separately. Callers raise mShowing around this call.
void ZQLSelectionRangeEditController::showOnPickers(QDateEdit* date, QTimeEdit* time,
                                                    const ZQLStreamTimestamp& stamp) const {
  const QDateTime shown =
      QDateTime::fromMSecsSinceEpoch(FloorSeconds(stamp) * 1000, mShowTimeInUTC ? Qt::UTC : Qt::LocalTime);
  // The pickers hold the date and the time of day in the zone shown.
  date->setDate(shown.date());
  time->setTime(shown.time());
}

void ZQLSelectionRangeEditController::setTotalRangeFrom(ZqTimestamp start, ZqTimestamp end) {
  mStart = ZQLStreamTimestamp::timestampWithStreamTimestamp(start);
  mEnd = ZQLStreamTimestamp::timestampWithStreamTimestamp(end);
  // The limits are calendar days in the zone shown, so they have to be worked out again when the
  // zone changes. An instant at 23:30 UTC may already belong to the next day in local time.
  const Qt::TimeSpec zone = mShowTimeInUTC ? Qt::UTC : Qt::LocalTime;
  const QDateTime earliest = QDateTime::fromMSecsSinceEpoch(FloorSeconds(mStart) * 1000, zone);
  const QDateTime latest = QDateTime::fromMSecsSinceEpoch(FloorSeconds(mEnd) * 1000 + 999, zone);
  mShowing = true;
  for (QDateEdit* picker : {selectionStartDatePicker, selectionEndDatePicker}) {
    picker->setDateRange(earliest.date(), latest.date());
  }
  // The flag is cleared here even if the caller had raised it, so a caller with more controls to
  // write must raise it again.
  mShowing = false;
}

// Stores and shows the selection as given, without limiting it to the total range and without
// calling the delegate. That lets selectionChanged use it to write back its result without a loop.
void ZQLSelectionRangeEditController::setActiveRangeFrom(ZqTimestamp start, ZqTimestamp end) {
  mSelectionStart = ZQLStreamTimestamp::timestampWithStreamTimestamp(start);
  mSelectionEnd = ZQLStreamTimestamp::timestampWithStreamTimestamp(end);
  mShowing = true;
  showOnPickers(selectionStartDatePicker, selectionStartTimePicker, mSelectionStart);
  showOnPickers(selectionEndDatePicker, selectionEndTimePicker, mSelectionEnd);
  selectionStartMillisStepper->setValue(secondFraction(mSelectionStart));
  selectionEndMillisStepper->setValue(secondFraction(mSelectionEnd));
  selectionStartMillisField->setText(milliStringFor(mSelectionStart));
  selectionEndMillisField->setText(milliStringFor(mSelectionEnd));
  mShowing = false;
}

void ZQLSelectionRangeEditController::setShowTimeInUTC(bool utc) {
  mShowTimeInUTC = utc;
  mShowing = true;
  // The day limits move to the new zone first, since a picker would otherwise force the new date
  // into the old zone's limits.
  setTotalRangeFrom(mStart.streamTimestamp(), mEnd.streamTimestamp());
  // Raised again because setTotalRangeFrom has just cleared it.
  mShowing = true;
  showOnPickers(selectionStartDatePicker, selectionStartTimePicker, mSelectionStart);
  showOnPickers(selectionEndDatePicker, selectionEndTimePicker, mSelectionEnd);
  mShowing = false;
  timezoneLabel->setText(utc ? QString("Time shown in UTC")
                             : "Time shown in " + QString::fromStdString(ZQLTimeView::localZoneAbbreviation()));
}

// Blocks input by the user only. The setters keep updating the disabled controls, so a read-only
// view still follows the selection.
void ZQLSelectionRangeEditController::setAllowEdit(bool allow) {
  mAllowEdit = allow;
  for (QWidget* control :
       std::initializer_list<QWidget*>{selectionStartDatePicker, selectionStartTimePicker, selectionEndDatePicker,
                                       selectionEndTimePicker, selectionStartMillisField, selectionEndMillisField,
                                       selectionStartMillisStepper, selectionEndMillisStepper}) {
    control->setEnabled(allow);
  }
}

// Taking the floor keeps the result in [0, 1) for times before 1970 as well: -0.25 s gives 0.75. A
// double near 1.7e9 seconds resolves about 0.24 microseconds, which is fine enough for the three
// decimals shown.
double ZQLSelectionRangeEditController::secondFraction(const ZQLStreamTimestamp& stamp) {
  const double seconds = stamp.date();
  return seconds - std::floor(seconds);
}

QString ZQLSelectionRangeEditController::milliString(double fraction) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", fraction);
  // Drops the digit before the point, so 0.25 is shown as ".250". dateFromDatePicker puts a "0"
  // back in front when it reads the field.
  return QString::fromLatin1(text).mid(1);
}

QString ZQLSelectionRangeEditController::milliStringFor(const ZQLStreamTimestamp& stamp) {
  return milliString(secondFraction(stamp));
}

ZQLStreamTimestamp ZQLSelectionRangeEditController::dateFromDatePicker(QDateEdit* datePicker, QTimeEdit* timePicker,
                                                                       QLineEdit* millisField) {
  // The components join in the zone the pickers show.
  const Qt::TimeSpec zone = mShowTimeInUTC ? Qt::UTC : Qt::LocalTime;
  const QDate day = datePicker->date();
  const QTime clock = timePicker->time();
  // Only hours, minutes and seconds are taken from the picker, so the typed fraction is the sole
  // source of anything below a second.
  const QDateTime joined(day, QTime(clock.hour(), clock.minute(), clock.second()), zone);
  // With "0" in front, only a decimal number reads; what is no fraction of a second in [0, 1), no
  // finite number included, reads as 0.
  bool ok = false;
  double fraction = ("0" + millisField->text()).toDouble(&ok);
  if (!ok || !(fraction >= 0 && fraction < 1)) {
    fraction = 0;
  }
  // Rewrites the field in its normal form, so the user sees what was understood: ".5" becomes
  // ".500", and "abc" or "5" becomes ".000".
  millisField->setText(milliString(fraction));
  // Whole seconds and the typed fraction in nanoseconds, so that ".005" is exactly 5 ms.
  return ZQLStreamTimestamp(joined.toSecsSinceEpoch() * kRangeEditNsPerSecond + std::llround(fraction * 1e9));
}

// Both ends are read again whichever control was edited, since the minimum length and the limits
// depend on the pair.
void ZQLSelectionRangeEditController::selectionChanged() {
  mSelectionStart = dateFromDatePicker(selectionStartDatePicker, selectionStartTimePicker, selectionStartMillisField);
  mSelectionEnd = dateFromDatePicker(selectionEndDatePicker, selectionEndTimePicker, selectionEndMillisField);
  // For whole nanoseconds this means shorter than the minimum. The end is the one that moves, so
  // an end typed before the start is pushed to just after it.
  if (mSelectionEnd.timestampIntervalSinceTimestamp(mSelectionStart) <= kMinimumSelectionNs - 1) {
    mSelectionEnd = mSelectionStart.timestampByAddingTimestampInterval(kMinimumSelectionNs);
  }
  // The limits come after the minimum length and take precedence over it: close to mEnd the end is
  // cut back even if that leaves less than the minimum.
  if (mSelectionEnd > mEnd) mSelectionEnd = mEnd;
  if (mSelectionStart > mEnd) mSelectionStart = mEnd;
  if (mSelectionStart < mStart) mSelectionStart = mStart;
  if (!(mSelectionEnd > mStart)) mSelectionEnd = mStart;
  // The controls are brought to the settled values before the delegate hears of them, so both
  // agree if it looks at the controls.
  setActiveRangeFrom(mSelectionStart.streamTimestamp(), mSelectionEnd.streamTimestamp());
  if (mDelegate != nullptr) {
    mDelegate->selectionRangeChangedWithStart(mSelectionStart, mSelectionEnd);
  }
}

// Wraps the fraction within the same second, with no carry into the time picker: 1.005 becomes
// 0.005 and -0.005 becomes 0.995. The stepper's range of -1 to 2 leaves room for such an
// overshoot, which a range of 0 to 1 would stop at its edge.
void ZQLSelectionRangeEditController::stepperChanged(QDoubleSpinBox* stepper, QLineEdit* field) {
  double value = stepper->value();
  mShowing = true;
  if (value > 1) {
    value -= 1;
    stepper->setValue(value);
  }
  if (value < 0) {
    value += 1;
    stepper->setValue(value);
  }
  mShowing = false;
  // selectionChanged reads the fraction from the field, not from the stepper, so the field has to
  // be written first.
  field->setText(milliString(value));
  selectionChanged();
}

void ZQLSelectionRangeEditController::selectionStartStepperChanged() {
  stepperChanged(selectionStartMillisStepper, selectionStartMillisField);
}

void ZQLSelectionRangeEditController::selectionEndStepperChanged() {
  stepperChanged(selectionEndMillisStepper, selectionEndMillisField);
}
