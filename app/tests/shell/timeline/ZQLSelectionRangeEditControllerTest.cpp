// The selection range editor: typed ends kept inside the total range and at least 10 ms long,
// the milliseconds fields and their wrapping steppers, the zone label, and the delegate told
// once per accepted edit only.
#include <shell/timeline/ZQLSelectionRangeEditController.h>
#include <shell/timeline/ZQLTimeView.h>

#include "TimelineTestApplication.h"

#include "support/ZqScopedEnvironment.h"

#include <QApplication>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace zqlselection_range_edit_controller_test {

namespace {

// Drives a real editor through its public controls and reads the outcome from the active range,
// the texts shown and the calls a recording delegate receives. Each test starts with a 99.8 s
// total range and a selection well inside it, shown in UTC, so a typed clock time maps to a fixed
// offset. Filling in the pickers and fields is only half an edit: selectionChanged() then reads
// them, corrects the pair and shows the result. Steppers and sent key events reach the selection
// without that call. Times are compared as nanoseconds past kBase, which keeps the expected
// numbers short.
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSecond = 1'000 * kMs;
// 2023-11-14T22:13:20Z.
constexpr int64_t kBase = 1'700'000'000 * kSecond;

// Keeps every call in order as offsets from kBase, so the size of told shows a missing or repeated
// call as well as a wrong range.
struct Recorder : ZQLSelectionRangeEditDelegate {
  void selectionRangeChangedWithStart(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) override {
    told.push_back({start.nanoSecondsSince1970() - kBase, end.nanoSecondsSince1970() - kBase});
  }
  std::vector<std::pair<int64_t, int64_t>> told;
};

// UsesApplication comes first among the bases, and bases are complete before members are built.
// The editor's widgets need that order, because Qt requires an application object before any
// widget exists.
class ZQLSelectionRangeEditControllerTest : public timeline_test::UsesApplication, public ::testing::Test {
 protected:
  void SetUp() override {
    editor.setShowTimeInUTC(true);
    // 22:13:20.200 to 22:15:00.000.
    editor.setTotalRangeFrom(ZqTimestamp(kBase + 200 * kMs), ZqTimestamp(kBase + 100 * kSecond));
    editor.setActiveRangeFrom(ZqTimestamp(kBase + 10 * kSecond + 100 * kMs), ZqTimestamp(kBase + 20 * kSecond));
    // Attached after the ranges are set, so nothing the setup does can appear in told.
    editor.setDelegate(&recorder);
  }
  // Types one side: the time of day (UTC, on 2023-11-14) and the milliseconds text.
  void Type(bool startSide, int hour, int minute, int second, const char* millis) {
    (startSide ? editor.selectionStartDatePicker : editor.selectionEndDatePicker)->setDate(QDate(2023, 11, 14));
    (startSide ? editor.selectionStartTimePicker : editor.selectionEndTimePicker)->setTime(QTime(hour, minute, second));
    (startSide ? editor.selectionStartMillisField : editor.selectionEndMillisField)->setText(millis);
  }
  // Reads the selection the editor holds, not the texts it shows, so a test can tell a wrong range
  // from a wrong display.
  int64_t Start() const { return editor.activeRangeStart().nanoSecondsSince1970() - kBase; }
  int64_t End() const { return editor.activeRangeEnd().nanoSecondsSince1970() - kBase; }

  ZQLSelectionRangeEditController editor;
  Recorder recorder;
};

TEST_F(ZQLSelectionRangeEditControllerTest, EditsAreKeptLongEnoughAndInsideTheTotalRange) {
  struct Case {
    const char* what;
    int startSecond;
    const char* startMillis;
    int endSecond;
    const char* endMillis;
    int64_t start;
    int64_t end;
  };
  // Seconds count from 22:13:20 (the base).
  for (const Case& c : std::vector<Case>{
           {"an end 3 ms after the start", 10, ".100", 10, ".103", 10 * kSecond + 100 * kMs, 10 * kSecond + 110 * kMs},
           {"an end before the start", 10, ".100", 5, ".000", 10 * kSecond + 100 * kMs, 10 * kSecond + 110 * kMs},
           {"a start 5 ms before the end of the range", 99, ".995", 100, ".500", 99 * kSecond + 995 * kMs,
            100 * kSecond},
           {"a start before the range, an end after it", 0, ".000", 110, ".000", 200 * kMs, 100 * kSecond},
           {"a start after the range", 105, ".000", 106, ".000", 100 * kSecond, 100 * kSecond},
           {"half a second typed as .5", 40, ".5", 41, ".125", 40 * kSecond + 500 * kMs, 41 * kSecond + 125 * kMs}}) {
    SCOPED_TRACE(c.what);
    // The editor is not reset between cases, only the record is. The second case comes out equal
    // to the first, 10.100 to 10.110, and must still be told once.
    recorder.told.clear();
    // Turns seconds past 22:13:20 into minute and second of the clock. For 99: (800 + 99) / 60 =
    // 14 and (20 + 99) % 60 = 59, so 22:14:59. For 110 the result is 22:15:10, which lies past the
    // end of the total range.
    const auto clock = [](int fromBase) {
      return std::pair<int, int>{(13 * 60 + 20 + fromBase) / 60, (20 + fromBase) % 60};
    };
    const auto [startMinute, startSecond] = clock(c.startSecond);
    const auto [endMinute, endSecond] = clock(c.endSecond);
    Type(true, 22, startMinute % 60, startSecond, c.startMillis);
    Type(false, 22, endMinute % 60, endSecond, c.endMillis);
    editor.selectionChanged();
    EXPECT_EQ(Start(), c.start);
    EXPECT_EQ(End(), c.end);
    // An assertion that stops the test, because told[0] below must exist. The count covers the
    // typing too, so filling in the controls may not tell the delegate on its own.
    ASSERT_EQ(recorder.told.size(), 1u);
    EXPECT_EQ(recorder.told[0], (std::pair<int64_t, int64_t>{c.start, c.end}));
  }
}

// The typed .103 is too close to the start, so the correction has to be written back to the
// controls or they would disagree with the range held.
TEST_F(ZQLSelectionRangeEditControllerTest, TheFieldsShowTheCorrectedSelection) {
  Type(true, 22, 13, 30, ".100");
  Type(false, 22, 13, 30, ".103");
  editor.selectionChanged();
  EXPECT_EQ(editor.selectionEndMillisField->text().toStdString(), ".110");
  EXPECT_EQ(editor.selectionEndTimePicker->time(), QTime(22, 13, 30));
  // 0.11 has no exact binary form, hence the tolerance here.
  EXPECT_NEAR(editor.selectionEndMillisStepper->value(), 0.11, 1e-6);
}

// What is no fraction of a second in [0, 1), also what is no finite decimal number, reads as 0.
TEST_F(ZQLSelectionRangeEditControllerTest, MillisecondsOutsideASecondReadAsZero) {
  struct Case {
    const char* typed;
    const char* shown;
    int64_t fraction;
  };
  // The text is read as a fraction of a second, not as a count of milliseconds: .5 is 500 ms,
  // while 5 lies outside [0, 1) and gives 0. The list also holds a value too large for a double,
  // 1e400, and one too small, .5e-400.
  for (const Case& c : std::vector<Case>{{"2", ".000", 0},
                                         {"5", ".000", 0},
                                         {".5", ".500", 500 * kMs},
                                         {"x", ".000", 0},
                                         {".125", ".125", 125 * kMs},
                                         {"nan", ".000", 0},
                                         {"inf", ".000", 0},
                                         {"-inf", ".000", 0},
                                         {"1e400", ".000", 0},
                                         {"0x10", ".000", 0},
                                         {"-.5", ".000", 0},
                                         {".5e-400", ".000", 0}}) {
    SCOPED_TRACE(c.typed);
    Type(true, 22, 13, 40, c.typed);
    // The end sits ten seconds after the start, so the minimum length never alters the result.
    Type(false, 22, 13, 50, ".000");
    editor.selectionChanged();
    EXPECT_EQ(editor.selectionStartMillisField->text().toStdString(), c.shown);
    // 22:13:40 is 20 s after the base.
    EXPECT_EQ(Start(), 20 * kSecond + c.fraction);
    // Exact comparison works because 0, 0.5 and 0.125 all have exact binary forms.
    EXPECT_EQ(editor.selectionStartMillisStepper->value(), double(c.fraction) / double(kSecond));
  }
}

// One step is 10 ms and carries nothing into the seconds. From 10.990 a step up gives 10.000, so
// the start moves back by 990 ms; a step down from there returns to 10.990. Each step changes the
// selection at once, with no call to selectionChanged().
TEST_F(ZQLSelectionRangeEditControllerTest, SteppersWrapWithinTheSecond) {
  editor.setActiveRangeFrom(ZqTimestamp(kBase + 10 * kSecond + 990 * kMs), ZqTimestamp(kBase + 20 * kSecond));
  EXPECT_EQ(editor.selectionStartMillisField->text().toStdString(), ".990");
  editor.selectionStartMillisStepper->stepUp();
  EXPECT_EQ(editor.selectionStartMillisField->text().toStdString(), ".000");
  EXPECT_EQ(Start(), 10 * kSecond) << "the seconds stay";
  editor.selectionStartMillisStepper->stepDown();
  EXPECT_EQ(editor.selectionStartMillisField->text().toStdString(), ".990");
  EXPECT_EQ(Start(), 10 * kSecond + 990 * kMs);
  editor.selectionStartMillisStepper->stepUp();
  editor.selectionStartMillisStepper->stepUp();
  EXPECT_EQ(editor.selectionStartMillisField->text().toStdString(), ".010");
}

// Keys sent to the widget as typed: ctrl+a, each character of the text, then Return.
void TypeKeys(QWidget& widget, const QString& text) {
  // sendEvent delivers before it returns and does not take ownership, so the events can live on
  // the stack and each key is fully handled before the next.
  const auto press = [&](int key, Qt::KeyboardModifiers modifiers, const QString& character) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers, character);
    QApplication::sendEvent(&widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, character);
    QApplication::sendEvent(&widget, &up);
  };
  // Selects the present text first, so that what is typed replaces it instead of being added to
  // it.
  press(Qt::Key_A, Qt::ControlModifier, QString());
  for (const QChar character : text) {
    // Qt's key codes for ASCII digits and punctuation equal their character codes, and letters use
    // the upper-case code: 'n' becomes Key_A + 13, which is Key_N. This holds for ASCII text only.
    const int key = character.isLetter() ? Qt::Key_A + (character.toLower().unicode() - 'a') : character.unicode();
    press(key, Qt::NoModifier, QString(character));
  }
  press(Qt::Key_Return, Qt::NoModifier, "\r");
}

// The steppers and the pickers are spin boxes: typed, the texts that are no decimal number leave
// them showing a value of theirs, and the selection stays finite and inside the total range.
TEST_F(ZQLSelectionRangeEditControllerTest, TheSteppersAndPickersTakeNoTextThatIsNoDecimalNumber) {
  // A number typed into a stepper is taken.
  TypeKeys(*editor.selectionStartMillisStepper, "0.5");
  EXPECT_EQ(Start(), 10 * kSecond + 500 * kMs);
  EXPECT_EQ(editor.selectionStartMillisField->text().toStdString(), ".500");
  // Spin boxes and date and time edits share the base QAbstractSpinBox, so one loop covers the six
  // controls.
  for (QAbstractSpinBox* box : std::initializer_list<QAbstractSpinBox*>{
           editor.selectionStartMillisStepper, editor.selectionEndMillisStepper, editor.selectionStartTimePicker,
           editor.selectionEndTimePicker, editor.selectionStartDatePicker, editor.selectionEndDatePicker}) {
    for (const char* text : {"nan", "inf", "-inf", "1e400", "0x10"}) {
      SCOPED_TRACE(box->objectName().toStdString() + " " + text);
      // A box may accept part of a text, such as its digits, and move the selection, so each text
      // starts again from the same range.
      editor.setActiveRangeFrom(ZqTimestamp(kBase + 10 * kSecond + 100 * kMs), ZqTimestamp(kBase + 20 * kSecond));
      TypeKeys(*box, text);
      EXPECT_NE(box->text().toStdString(), text);
      // The letter n catches the nan and inf texts, x the hexadecimal one and e4 the exponent.
      EXPECT_FALSE(box->text().contains('n') || box->text().contains('x') || box->text().contains("e4"))
          << box->text().toStdString();
      for (const QDoubleSpinBox* stepper : {editor.selectionStartMillisStepper, editor.selectionEndMillisStepper}) {
        EXPECT_TRUE(std::isfinite(stepper->value()) && stepper->value() >= 0 && stepper->value() < 1)
            << stepper->value();
      }
      EXPECT_GE(Start(), 200 * kMs);
      EXPECT_LE(End(), 100 * kSecond);
      // Only order is required here, since the digits a box accepts decide where the selection
      // lands.
      EXPECT_LE(Start(), End());
    }
  }
}

// The delegate is already attached at this point. Setting the range from code is display, not an
// edit, so the caller does not hear its own change back.
TEST_F(ZQLSelectionRangeEditControllerTest, ShowingASelectionNeverTellsTheDelegate) {
  editor.setActiveRangeFrom(ZqTimestamp(kBase + 30 * kSecond), ZqTimestamp(kBase + 40 * kSecond));
  EXPECT_TRUE(recorder.told.empty());
  EXPECT_EQ(Start(), 30 * kSecond);
}

TEST_F(ZQLSelectionRangeEditControllerTest, TheLabelNamesTheZoneShown) {
  // The C library takes up a changed TZ when tzset() is called, hence the call right after this.
  const ZqScopedEnvironment zone("TZ", std::string("Europe/Berlin"));
  ::tzset();
  EXPECT_EQ(editor.timezoneLabel->text().toStdString(), "Time shown in UTC");
  editor.setShowTimeInUTC(false);
  // The abbreviation comes from ZQLTimeView, so the label and the time display have to name the
  // zone alike.
  EXPECT_EQ(editor.timezoneLabel->text().toStdString(), "Time shown in " + ZQLTimeView::localZoneAbbreviation());
  ::tzset();
}

// Each side has a date picker, a time picker, a milliseconds field and a stepper. The zone label
// is no control and stays enabled throughout.
TEST_F(ZQLSelectionRangeEditControllerTest, AllowEditSwitchesTheEightControls) {
  editor.setAllowEdit(false);
  EXPECT_FALSE(editor.selectionStartDatePicker->isEnabled());
  EXPECT_FALSE(editor.selectionEndMillisStepper->isEnabled());
  EXPECT_TRUE(editor.timezoneLabel->isEnabled());
  editor.setAllowEdit(true);
  EXPECT_TRUE(editor.selectionEndMillisField->isEnabled());
}

}  // namespace

}  // namespace zqlselection_range_edit_controller_test
