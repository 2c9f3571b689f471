/*
 * Shows two sensor dials with captions and order analysis buttons, an array selector and a popover
 * for editing one input's settings. User actions become calls on the shared
 * ZQLSensorViewController, which writes back through the setters here after setView() has made the
 * panel its view. While the timer is active it asks the controller for fresh values about sixty
 * times a second. Inputs are numbered 1 and 2 in the interface and in object names, but the member
 * arrays are indexed from 0.
 */
#include <shell/arrays/ZQLSensorPanel.h>

#include <shell/arrays/ZQLSensorView.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLOnScreen.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <QBoxLayout>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <utility>

namespace {

// The popover: closing it in any way forgets the input it was open for.
class Popover : public QFrame {
 public:
  // Qt::Popup makes the frame a window of its own that closes on a click outside it, without any
  // call from the panel.
  Popover(QWidget* parent, std::function<void()> onHide) : QFrame(parent, Qt::Popup), mOnHide(std::move(onHide)) {
    setFrameShape(QFrame::StyledPanel);
  }

 protected:
  // Hooked on the hide event because a click outside, Escape and a hide() from code all end here,
  // so the callback needs no separate call for each.
  void hideEvent(QHideEvent* event) override {
    QFrame::hideEvent(event);
    if (mOnHide) mOnHide();
  }

 private:
  std::function<void()> mOnHide;
};

}  // namespace

ZQLSensorPanel::ZQLSensorPanel(std::shared_ptr<ZQLSensorViewController> controller, QWidget* parent)
    : QWidget(parent), mController(std::move(controller)) {
  setObjectName("sensorPanel");
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  setPalette(ZQLQtTheme::Palette(theme));
  setAutoFillBackground(true);
  setMinimumSize(kColumnWidth, kPanelHeight);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(4, 4, 4, 2);
  outer->setSpacing(2);
  mArraySelector = new QComboBox(this);
  mArraySelector->setObjectName("arraySelector");
  // Stays hidden until setArraySerials() is called with shown set.
  mArraySelector->hide();
  outer->addWidget(mArraySelector);
  auto* row = new QBoxLayout(QBoxLayout::LeftToRight);
  mDialsLayout = row;
  row->setSpacing(8);
  outer->addLayout(row, 1);
  for (int i = 0; i < 2; ++i) {
    auto* column = new QVBoxLayout();
    column->setSpacing(0);
    mDials[i] = new ZQLSensorView(this);
    mDials[i]->setObjectName(QString("sensorViewInput%1").arg(i + 1));
    // Overrides the 90 by 90 minimum that ZQLSensorView sets in its own constructor, so the dials
    // may shrink further in this panel.
    mDials[i]->setMinimumSize(70, 70);
    mCaptions[i] = new QLabel(QString("Input %1").arg(i + 1), this);
    mCaptions[i]->setObjectName(QString("sensor%1Text").arg(i + 1));
    mCaptions[i]->setAlignment(Qt::AlignCenter);
    QPalette caption = mCaptions[i]->palette();
    caption.setColor(QPalette::WindowText, ZQLQtTheme::Color(theme.sensorViewTextColor()));
    mCaptions[i]->setPalette(caption);
    mAnalysis[i] = new QToolButton(this);
    mAnalysis[i]->setObjectName(QString("analysisControls%1").arg(i + 1));
    mAnalysis[i]->setText("Order analysis");
    mAnalysis[i]->setToolTip("Order analysis of the selection");
    mAnalysis[i]->setCheckable(true);
    mAnalysis[i]->setEnabled(false);
    mAnalysis[i]->setAutoRaise(true);
    mAnalysis[i]->setProperty("tag", i + 1);
    auto* captionRow = new QHBoxLayout();
    captionRow->setSpacing(2);
    captionRow->addWidget(mCaptions[i], 1);
    captionRow->addWidget(mAnalysis[i]);
    column->addWidget(mDials[i], 1);
    column->addLayout(captionRow);
    row->addLayout(column, 1);
  }
  BuildPopover();
  mTimer = new QTimer(this);
  // Integer division makes this 16 ms, slightly more than 60 ticks a second.
  mTimer->setInterval(1000 / 60);
  if (mController) {
    const std::weak_ptr<ZQLSensorViewController> weak = mController;
    // Wraps a piece of work into a slot that first locks the controller and does nothing if it is
    // gone. The weak pointer keeps the connections from becoming owners beside mController.
    // Handlers with arguments of their own build such a slot and call it on the spot, hence the
    // trailing parentheses below.
    const auto on = [weak](std::function<void(ZQLSensorViewController&)> work) {
      return [weak, work = std::move(work)] {
        if (const auto controller = weak.lock()) work(*controller);
      };
    };
    connect(mTimer, &QTimer::timeout, this, on([](ZQLSensorViewController& c) { c.timerUpdateViews(); }));
    connect(mArraySelector, &QComboBox::activated, this,
            on([](ZQLSensorViewController& c) { c.arraySelectorChanged(); }));
    for (int i = 0; i < 2; ++i) {
      const int input = i + 1;
      connect(mDials[i], &ZQLSensorView::clicked, this, [this, on, input] {
        // The flag is read at the moment of the click, so setConfigEnabled() takes effect without
        // reconnecting anything.
        if (mConfigEnabled[input - 1]) on([input](ZQLSensorViewController& c) { c.sensorInputButtonPressed(input); })();
      });
      QToolButton* control = mAnalysis[i];
      connect(control, &QToolButton::clicked, this, [on, input, control] {
        // Qt toggles the button before it emits clicked, so this is the new state and not the one
        // before the click.
        const bool selected = control->isChecked();
        on([input, selected](ZQLSensorViewController& c) { c.analysisControlsClick(input, selected); })();
      });
    }
    connect(mSensorSelection, &QComboBox::activated, this, [this, on](int index) {
      if (!mFilling) on([index](ZQLSensorViewController& c) { c.sensorSelectionChanged(index); })();
    });
    // One helper serves the three text fields; the member pointer says which controller method
    // receives the text.
    const auto field = [this, on](QLineEdit* edit, void (ZQLSensorViewController::*method)(const std::string&)) {
      // A field left unedited (focus moving on, Return again) writes nothing: each write reaches
      // the array and restarts its averaging.
      connect(edit, &QLineEdit::editingFinished, this, [this, on, edit, method] {
        // Only typing marks a field as modified, and setText() clears the mark, so values filled
        // in by setPopoverFields() are not sent back as edits.
        if (mFilling || !edit->isModified()) return;
        // Cleared before the controller is called: if that call moves the focus and
        // editingFinished fires again, the same text is not written twice.
        edit->setModified(false);
        const std::string text = edit->text().toStdString();
        on([method, text](ZQLSensorViewController& c) { (c.*method)(text); })();
      });
    };
    field(mRounds, &ZQLSensorViewController::roundsPerSecondChanged);
    field(mRangeEnd, &ZQLSensorViewController::sensorRangeEndChanged);
    field(mAveragingTime, &ZQLSensorViewController::averagingTimeChanged);
  }
  hide();
  // Comes last because the controller may use any setter from now on, and these need the widgets,
  // the popover and the timer.
  if (mController) mController->setView(this);
}

// The controller is shared and can outlive the panel, so it must drop its pointer to this view.
ZQLSensorPanel::~ZQLSensorPanel() {
  if (mController) mController->setView(nullptr);
}

void ZQLSensorPanel::BuildPopover() {
  // An mPopoverInput of 0 means that no input is being edited.
  mPopover = new Popover(this, [this] { mPopoverInput = 0; });
  mPopover->setObjectName("popover");
  auto* form = new QFormLayout(mPopover);
  mSensorSelection = new QComboBox(mPopover);
  mSensorSelection->setObjectName("sensorSelection");
  // The order is not that of the dial types: index 1 is km/h, which ZQLSensorView numbers 3, and
  // index 2 is mph, which it numbers 2. The bare index goes to sensorSelectionChanged(), so
  // reordering the entries changes its meaning there.
  mSensorSelection->addItems({"RPM", "km/h", "mph"});
  form->addRow("Sensor:", mSensorSelection);
  mRounds = new QLineEdit(mPopover);
  mRounds->setObjectName("sensorRoundsSelection");
  mRoundsDescription = new QLabel("Pulses per round", mPopover);
  mRoundsDescription->setObjectName("sensorRoundsDescription");
  form->addRow(mRoundsDescription, mRounds);
  mRangeEnd = new QLineEdit(mPopover);
  mRangeEnd->setObjectName("sensorRangeEndSelection");
  form->addRow("Scale end:", mRangeEnd);
  mAveragingTime = new QLineEdit(mPopover);
  mAveragingTime->setObjectName("averagingTimeSelection");
  form->addRow("Averaging time (s):", mAveragingTime);
  mMessage = new QLabel(mPopover);
  mMessage->setObjectName("popoverMessage");
  mMessage->setWordWrap(true);
  mMessage->hide();
  form->addRow(mMessage);
}

// Uses the same kRowWidth limit as resizeEvent(), so the height fits the direction the dials will
// take. Below kColumnWidth it answers -1, Qt's value for no preferred height.
int ZQLSensorPanel::heightForWidth(int width) const {
  if (width >= kRowWidth) return kPanelHeight;
  return width >= kColumnWidth ? kColumnHeight : -1;
}

void ZQLSensorPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Side by side when there is room, otherwise one above the other. width() already has the new
  // value inside a resize event.
  mDialsLayout->setDirection(width() >= kRowWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

ZQLSensorView* ZQLSensorPanel::inputView(int input) const {
  // Null for anything but 1 and 2. The setters below depend on this to ignore an unknown input
  // instead of indexing past the array.
  return input == 1 || input == 2 ? mDials[input - 1] : nullptr;
}

QLabel* ZQLSensorPanel::captionLabel(int input) const {
  return input == 1 || input == 2 ? mCaptions[input - 1] : nullptr;
}

QToolButton* ZQLSensorPanel::analysisControl(int input) const {
  return input == 1 || input == 2 ? mAnalysis[input - 1] : nullptr;
}

void ZQLSensorPanel::setPanelHidden(bool hidden) {
  // isHidden() tells whether the panel itself was hidden. isVisible() would also be false while
  // just a parent is hidden, and the comparison would go wrong.
  if (isHidden() != hidden) setHidden(hidden);
}

void ZQLSensorPanel::setInputCaption(int input, const std::string& caption) {
  QLabel* label = captionLabel(input);
  const QString text = QString::fromStdString(caption);
  if (label != nullptr && label->text() != text) label->setText(text);
}

void ZQLSensorPanel::setInputValue(int input, double value) {
  if (ZQLSensorView* dial = inputView(input)) dial->setSensorValue(value);
}

void ZQLSensorPanel::setInputType(int input, int sensorType) {
  if (ZQLSensorView* dial = inputView(input)) dial->setSensorType(sensorType);
}

void ZQLSensorPanel::setInputMax(int input, double maximum) {
  if (ZQLSensorView* dial = inputView(input)) dial->setSensorMax(maximum);
}

// Returns what the dial kept after limiting, which can differ from the value given to
// setInputMax(): 300 on an mph dial reads back as 250. An unknown input gives 0.
double ZQLSensorPanel::inputMax(int input) const {
  const ZQLSensorView* dial = inputView(input);
  return dial != nullptr ? dial->sensorMax() : 0.0;
}

void ZQLSensorPanel::setArraySerials(const std::vector<std::string>& serials, bool shown) {
  // Refilling loses the earlier choice and makes the first serial current, so selectArraySerial()
  // has to follow this call. Neither emits activated, so the controller is not told of a choice
  // the user did not make.
  mArraySelector->clear();
  for (const std::string& serial : serials) mArraySelector->addItem(QString::fromStdString(serial));
  mArraySelector->setVisible(shown);
}

void ZQLSensorPanel::selectArraySerial(int index) { mArraySelector->setCurrentIndex(index); }

// Empty when the list has no entries.
std::string ZQLSensorPanel::selectedArraySerial() const { return mArraySelector->currentText().toStdString(); }

void ZQLSensorPanel::setAnalysisEnabled(int input, bool enabled) {
  if (QToolButton* control = analysisControl(input)) control->setEnabled(enabled);
}

void ZQLSensorPanel::setAnalysisSelected(int input, bool selected) {
  if (QToolButton* control = analysisControl(input)) control->setChecked(selected);
}

void ZQLSensorPanel::setConfigEnabled(int input, bool enabled) {
  // Only gates the click handler; the dial looks and updates the same either way.
  if (input == 1 || input == 2) mConfigEnabled[input - 1] = enabled;
}

void ZQLSensorPanel::showPopover(int input) {
  ZQLSensorView* dial = inputView(input);
  if (dial == nullptr) {
    // Hiding a visible popover also resets mPopoverInput through its callback.
    mPopover->hide();
    return;
  }
  // The size must be settled first, as the centring below uses the popover's width.
  mPopover->adjustSize();
  // The middle of the dial's lower edge, in screen coordinates. Under a dial 100 wide, a popover
  // 240 wide starts 50 - 120 = -70 from the dial's left edge.
  const QPoint under = dial->mapToGlobal(QPoint(dial->width() / 2, dial->height()));
  ZQLOnScreen::move(*mPopover, QPoint(under.x() - mPopover->width() / 2, under.y()), *dial);
  mPopover->show();
  mPopoverInput = input;
}

void ZQLSensorPanel::setPopoverFields(int kindIndex, const std::string& rangeEnd, const std::string& rounds,
                                      const std::string& roundsDescription, const std::string& averagingTime) {
  // While this is set, the selection and field handlers return early, so filling the form does not
  // write to the array.
  mFilling = true;
  mSensorSelection->setCurrentIndex(kindIndex);
  mRangeEnd->setText(QString::fromStdString(rangeEnd));
  mRounds->setText(QString::fromStdString(rounds));
  mRoundsDescription->setText(QString::fromStdString(roundsDescription));
  mAveragingTime->setText(QString::fromStdString(averagingTime));
  mFilling = false;
}

// The scale end and averaging time stay editable when these two are locked.
void ZQLSensorPanel::setPopoverKindAndRoundsEnabled(bool enabled) {
  mSensorSelection->setEnabled(enabled);
  mRounds->setEnabled(enabled);
}

void ZQLSensorPanel::setPopoverMessage(const std::string& message) {
  mMessage->setText(QString::fromStdString(message));
  // An empty message hides the label, so it takes no room in the form.
  mMessage->setVisible(!message.empty());
}

void ZQLSensorPanel::setTimerActive(bool active) {
  // A running timer is left alone. Calling start() again would restart its interval, and calls
  // coming faster than every 16 ms would keep it from ever firing.
  if (active && !mTimer->isActive()) mTimer->start();
  if (!active) mTimer->stop();
}
