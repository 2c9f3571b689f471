/*
 * Builds the two control bars of a main window with their menus, and joins their Qt widgets to
 * controllers that see only small view interfaces. The adapters in the unnamed namespace implement
 * those interfaces over borrowed widgets or actions, and their pointers are stored in the
 * controllers' outlets. User input runs from a Qt signal to a controller method, which can read
 * the adapters; state set by a controller runs back through the adapters into the widgets.
 * Segments and menu items over the same QAction share its checked state. A controller's outlets
 * must be filled before its awakeFromNib() or any other method that uses them runs.
 */
#include "shell/application/ZQLMainViewTools.h"

#include <shell/controls/ZQLMeterView.h>
#include <shell/controls/ZQLSegmentedControl.h>
#include <shell/glue/ZQLControlViews.h>
#include <shell/glue/ZQLNumberText.h>
#include <shell/mainview/ZQLCocoaControlViewController.h>
#include <shell/mainview/ZQLMainViewControls.h>
#include <shell/mainview/ZQLPlotterController.h>
#include <shell/panels/ZQLMainButtonBarController.h>
#include <shell/panels/ZQLViewPreferencesController.h>
#include <shell/timeline/ZQLStreamTimestamp.h>
#include <shell/timeline/ZQLTimeView.h>
#include <shell/widgets/ZQLFlowLayout.h>
#include <shell/widgets/ZQLOnScreen.h>
#include <shell/widgets/ZQLToggleButton.h>
#include <shell/widgets/ZQLUserFolders.h>

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMargins>
#include <QMenu>
#include <QMenuBar>
#include <QOpenGLWidget>
#include <QPalette>
#include <QPointer>
#include <QRect>
#include <QSignalBlocker>
#include <QSizePolicy>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

// A slider of doubles over a QSlider of whole steps; setting it sends nothing. It holds the value
// set exactly (a step is coarser) until the user moves it.
class SliderAdapter : public ZQLSliderView {
 public:
  // The range must not be empty and steps must not be zero, since both are divisors. The lambda
  // captures this, and its connection ends only with the slider, so the adapter must live as long
  // as the slider can send valueChanged.
  SliderAdapter(QSlider& slider, double minimum, double maximum, int steps)
      : mSlider(slider), mMinimum(minimum), mMaximum(maximum), mSteps(steps), mValue(minimum) {
    mSlider.setRange(0, steps);
    // Connected before the slider's action, so that the action reads the moved value.
    QObject::connect(&mSlider, &QSlider::valueChanged, &mSlider,
                     [this](int position) { mValue = mMinimum + (mMaximum - mMinimum) * position / mSteps; });
  }
  double doubleValue() const override { return mValue; }
  void setDoubleValue(double value) override {
    // The slider keeps to its range.
    mValue = std::clamp(value, mMinimum, mMaximum);
    // Without the blocker the constructor's lambda would replace the exact value by that of the
    // nearest step, and the slider's action would run as if the user had moved it. On a range of 0
    // to 2 with 1000 steps, 0.3333 goes to position 167, which would read back as 0.334; mValue
    // stays 0.3333.
    const QSignalBlocker blocker(mSlider);
    // Rounds to the nearest step, where a bare cast would cut off the fraction: 21.37 on -20 to 50
    // with 700 steps gives 413.7, so position 414 and not 413.
    mSlider.setValue(static_cast<int>(std::lround((mValue - mMinimum) / (mMaximum - mMinimum) * mSteps)));
  }
  double minValue() const override { return mMinimum; }
  double maxValue() const override { return mMaximum; }
  void setEnabled(bool enabled) override { mSlider.setEnabled(enabled); }
  bool isEnabled() const override { return mSlider.isEnabled(); }

 private:
  QSlider& mSlider;
  double mMinimum;
  double mMaximum;
  int mSteps;
  double mValue;
};

// Field needs text(), setText(), setEnabled() and isEnabled(), which QLineEdit and QLabel both
// have. For a QLineEdit, setText() does not itself emit editingFinished, so a text written by a
// controller does not come straight back to it as an edit.
template <typename Field>
class TextAdapter : public ZQLTextFieldView {
 public:
  explicit TextAdapter(Field& field) : mField(field) {}
  std::string stringValue() const override { return mField.text().toStdString(); }
  void setStringValue(const std::string& text) override { mField.setText(QString::fromStdString(text)); }
  // Hexadecimal, infinite and not-a-number texts read as no number, 0.
  double doubleValue() const override { return ZQLNumberText::Leading(stringValue()).value_or(0.0); }
  void setEnabled(bool enabled) override { mField.setEnabled(enabled); }
  bool isEnabled() const override { return mField.isEnabled(); }

 private:
  Field& mField;
};

// The segments of a control are the checkable actions of its group: selecting a segment is
// checking its action, so the menu items of the same actions can never disagree with it.
class ActionGroupSegments : public ZQLSegmentedControlView {
 public:
  // A segment's number is its action's position in the group, hence the order in which Segmented()
  // was given the labels. The group is borrowed and must outlive this object.
  explicit ActionGroupSegments(QActionGroup& group) : mGroup(group) {}
  void setEnabled(bool enabled) override { mGroup.setEnabled(enabled); }
  bool isEnabled() const override { return mGroup.isEnabled(); }
  void setSegmentEnabled(bool enabled, int segment) override {
    if (QAction* action = At(segment)) action->setEnabled(enabled);
  }
  bool isSegmentEnabled(int segment) const override {
    QAction* action = At(segment);
    return action != nullptr && action->isEnabled();
  }
  // The first checked action: a group without exclusion (a single toggle) has no checkedAction().
  int selectedSegment() const override {
    const QList<QAction*> actions = mGroup.actions();
    for (int i = 0; i < actions.size(); ++i) {
      if (actions[i]->isChecked()) return i;
    }
    // No checked action is a regular state, for instance a single toggle that is off, or a group
    // in which nothing has been chosen yet.
    return -1;
  }
  // Selecting a segment of an exclusive group also clears the one selected before: with 0 checked,
  // setSelected(true, 2) leaves only 2 checked. An unknown segment, or one already in the wanted
  // state, changes nothing.
  void setSelected(bool selected, int segment) override {
    QAction* action = At(segment);
    if (action == nullptr || action->isChecked() == selected) return;
    // An exclusive group keeps its checked action; clearing one leaves none.
    const auto policy = mGroup.exclusionPolicy();
    if (!selected) mGroup.setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    // setChecked() emits toggled but not triggered. The bars connect their controllers to
    // triggered, so a controller can set segments from its own methods without being called again.
    action->setChecked(selected);
    // Put back in both cases, so that after clearing a segment the next click is exclusive again;
    // a group that had no exclusion keeps having none.
    mGroup.setExclusionPolicy(policy);
  }

 private:
  // Gives null for a number outside the group, which the callers turn into doing nothing or
  // answering false. With three actions 0 to 2 are found, while -1 and 3 are not.
  QAction* At(int segment) const {
    const QList<QAction*> actions = mGroup.actions();
    return segment >= 0 && segment < actions.size() ? actions[segment] : nullptr;
  }
  QActionGroup& mGroup;
};

// The same segments for a controller that asks whether a segment is selected.
class SegmentSelector : public ZQLSegmentSelector {
 public:
  explicit SegmentSelector(QActionGroup& group) : mSegments(group) {}
  void setEnabled(bool enabled) override { mSegments.setEnabled(enabled); }
  bool isEnabled() const override { return mSegments.isEnabled(); }
  void setSegmentEnabled(bool enabled, int segment) override { mSegments.setSegmentEnabled(enabled, segment); }
  void setSelected(bool selected, int segment) override { mSegments.setSelected(selected, segment); }
  // The answer comes from ZQLSegmentedControlView, since ActionGroupSegments does not override
  // isSelected().
  bool isSelected(int segment) const override { return mSegments.isSelected(segment); }

 private:
  ActionGroupSegments mSegments;
};

// A menu item over the same action as its segment.
class ActionMenuItem : public ZQLMenuItemView {
 public:
  explicit ActionMenuItem(QAction& action) : mAction(action) {}
  // Works like ActionGroupSegments::setSelected(), but starts from the action, which may have no
  // group: the Playback menu's Rewind, Step Back, Pause and Step Forward have none. In an
  // exclusive group the policy is lifted only while the action is being unchecked, and setting a
  // state sends no triggered signal.
  void setState(bool on) override {
    if (mAction.isChecked() == on) return;
    QActionGroup* group = mAction.actionGroup();
    const auto policy = group != nullptr ? group->exclusionPolicy() : QActionGroup::ExclusionPolicy::None;
    if (group != nullptr && !on) group->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    mAction.setChecked(on);
    if (group != nullptr) group->setExclusionPolicy(policy);
  }
  bool state() const override { return mAction.isChecked(); }
  void setEnabled(bool enabled) override { mAction.setEnabled(enabled); }
  bool isEnabled() const override { return mAction.isEnabled(); }

 private:
  QAction& mAction;
};

// The playback buttons as the bar's four segments: only play/pause shows a selected state.
class PlaybackButtons : public ZQLSegmentedControlView {
 public:
  // The order of the buttons is a contract: rewind, step back, play/pause and step forward are
  // segments 0 to 3, and the number 2 in the methods below means play/pause. The list must not be
  // empty, as isEnabled() asks the first button for all of them, and at() throws for a segment
  // beyond the list.
  explicit PlaybackButtons(std::vector<QToolButton*> buttons) : mButtons(std::move(buttons)) {}
  void setEnabled(bool enabled) override {
    for (QToolButton* button : mButtons) button->setEnabled(enabled);
  }
  bool isEnabled() const override { return mButtons.front()->isEnabled(); }
  void setSegmentEnabled(bool enabled, int segment) override { mButtons.at(segment)->setEnabled(enabled); }
  bool isSegmentEnabled(int segment) const override { return mButtons.at(segment)->isEnabled(); }
  int selectedSegment() const override { return mButtons.at(2)->isChecked() ? 2 : -1; }
  // Selecting another segment is ignored, because those buttons are not checkable. setChecked()
  // emits toggled and not clicked, so showing the playback state does not start or pause anything.
  void setSelected(bool selected, int segment) override {
    if (segment == 2) mButtons.at(2)->setChecked(selected);
  }

 private:
  std::vector<QToolButton*> mButtons;
};

// One checkable button as a segmented control of one segment.
class ButtonSegment : public ZQLSegmentedControlView {
 public:
  explicit ButtonSegment(QToolButton& button) : mButton(button) {}
  void setEnabled(bool enabled) override { mButton.setEnabled(enabled); }
  bool isEnabled() const override { return mButton.isEnabled(); }
  // The segment number is not looked at: with one segment, enabling it and enabling the whole
  // control are the same thing.
  void setSegmentEnabled(bool enabled, int) override { mButton.setEnabled(enabled); }
  bool isSegmentEnabled(int) const override { return mButton.isEnabled(); }
  int selectedSegment() const override { return mButton.isChecked() ? 0 : -1; }
  void setSelected(bool selected, int segment) override {
    if (segment == 0) mButton.setChecked(selected);
  }

 private:
  QToolButton& mButton;
};

// Levels go one way, from the controller to the meter, and are passed on in decibels without
// scaling or limiting here.
class MeterAdapter : public ZQLLevelIndicatorView {
 public:
  explicit MeterAdapter(ZQLMeterView& meter) : mMeter(meter) {}
  void setLevel(float levelDb) override { mMeter.setFloatValue(levelDb); }

 private:
  ZQLMeterView& mMeter;
};

// The time display: the running source's times in the display's active mode; its mode changes
// reach the observers given.
class TimeViewAdapter : public ZQLTimeDisplay {
 public:
  explicit TimeViewAdapter(ZQLTimeView& view) : mView(view) {}
  void setTimeStart(ZqTimestamp start, ZqTimestamp stop, ZqTimestamp current) override {
    mView.setTimeStart(ZQLStreamTimestamp::timestampWithStreamTimestamp(start),
                       ZQLStreamTimestamp::timestampWithStreamTimestamp(stop),
                       ZQLStreamTimestamp::timestampWithStreamTimestamp(current));
  }
  // File time offers every mode, live time the times of day.
  void setTimeShowing(bool showing) override { mView.setTimeShowing(showing ? 1 : 0); }
  void setRecording(bool recording) override { mView.setRecording(recording); }
  // Each call adds a further observer and none is ever taken out, so adding the same function
  // twice makes it run twice per mode change. mObservers shares ownership of the wrapper, so the
  // caller has nothing to keep.
  void addModeObserver(std::function<void(int)> observer) override {
    auto held = std::make_shared<ModeObserver>(std::move(observer));
    mObservers.push_back(held);
    mView.addWeakObserver(held);
  }

 private:
  // Turns a plain function into the observer interface that the view calls. The function is called
  // unchecked and so must not be empty.
  class ModeObserver : public ZQLTimeViewModeObserver {
   public:
    explicit ModeObserver(std::function<void(int)> observer) : mObserver(std::move(observer)) {}
    void modeChanged(int mode) override { mObserver(mode); }

   private:
    std::function<void(int)> mObserver;
  };
  ZQLTimeView& mView;
  std::vector<std::shared_ptr<ModeObserver>> mObservers;
};

class HideableAdapter : public ZQLHideableView {
 public:
  explicit HideableAdapter(QWidget& view) : mView(view) {}
  void setHidden(bool hidden) override { mView.setHidden(hidden); }
  // Tells the view's own hidden flag: a view that was not hidden itself still answers false while
  // its parent is out of sight.
  bool isHidden() const override { return mView.isHidden(); }

 private:
  QWidget& mView;
};

class ToggleAdapter : public ZQLToggleControl {
 public:
  explicit ToggleAdapter(ZQLToggleButton& button) : mButton(button) {}
  bool selected() const override { return mButton.selected(); }
  void setSelected(bool selected) override { mButton.setSelected(selected); }
  void setToggleChangedBlock(std::function<void()> block) override {
    // Drops the button argument, which the interface does not have. The check lets a caller pass
    // an empty function to stop listening, as calling an empty std::function would throw.
    mButton.setToggleChangedBlock([block = std::move(block)](ZQLToggleButton&) {
      if (block) block();
    });
  }
  void setEnabled(bool enabled) override { mButton.setEnabled(enabled); }
  void setHidden(bool hidden) override { mButton.setHidden(hidden); }

 private:
  ZQLToggleButton& mButton;
};

// Tells whether a modal window (a sheet) blocks the window or lets it go again.
class SheetWatch : public QObject {
 public:
  // The watch is a child of the window, so it goes with it at the latest; the connection made in
  // BuildPlaybackBar() can delete it earlier. Deleting it also takes the event filter off the
  // window.
  SheetWatch(QWidget& window, std::function<void(bool)> sheet) : QObject(&window), mSheet(std::move(sheet)) {
    window.installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::WindowBlocked) mSheet(true);
    if (event->type() == QEvent::WindowUnblocked) mSheet(false);
    // The events are only observed; returning true would keep them from the window itself.
    return false;
  }

 private:
  std::function<void(bool)> mSheet;
};

// The view preferences: a popup next to a rectangle of the main picture.
class PreferencesPopover : public ZQLPopoverView {
 public:
  PreferencesPopover(QWidget& popup, QWidget& anchor) : mPopup(popup), mAnchor(anchor) {}
  // The rectangle is in the anchor's coordinates, and the popup is asked for with its top right
  // corner at the rectangle's bottom right. For x 100, y 20, width 40 and height 30 that corner is
  // at (140, 50) in the anchor, and a popup 200 wide starts at x -60. The size must be adjusted
  // first, because the position is worked out from the popup's width.
  void showRelativeToRect(double x, double y, double width, double height) override {
    const QPoint below = mAnchor.mapToGlobal(QPoint(static_cast<int>(x + width), static_cast<int>(y + height)));
    mPopup.adjustSize();
    ZQLOnScreen::move(mPopup, QPoint(below.x() - mPopup.width(), below.y()), mAnchor);
    mPopup.show();
  }

 private:
  QWidget& mPopup;
  QWidget& mAnchor;
};

// Window-modal save panels proposing a name.
class SavePanels : public ZQLSavePanelHost {
 public:
  explicit SavePanels(QMainWindow& window) : mWindow(window) {}
  // Returns at once, while the panel is still open. The accepted function runs later and only when
  // a file is chosen; cancelling calls nothing. The panel deletes itself on closing, so no pointer
  // to it may be kept.
  void showSavePanel(const std::string& title, const std::string& extension, const std::string& proposedName,
                     std::function<void(const std::string&)> accepted) override {
    auto* panel = new QFileDialog(&mWindow, QString::fromStdString(title));
    panel->setObjectName("exportSavePanel");
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks the main window only while the panel is open, which is also what a SheetWatch on that
    // window gets to see.
    panel->setWindowModality(Qt::WindowModal);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    // The extension comes without its dot: "csv" gives the filter "*.csv", and a name typed
    // without a suffix is completed with it.
    panel->setDefaultSuffix(QString::fromStdString(extension));
    panel->setNameFilter(QString("*.%1").arg(QString::fromStdString(extension)));
    ZQLUserFolders::startIn(*panel, ZQLUserFolders::forExtension(QString::fromStdString(extension)));
    panel->selectFile(QString::fromStdString(proposedName));
    // The panel is the connection's context as well as its sender, so the function and all it
    // captured are released with the panel. The path is handed over as UTF-8.
    QObject::connect(panel, &QFileDialog::fileSelected, panel,
                     [accepted = std::move(accepted)](const QString& path) { accepted(path.toStdString()); });
    panel->open();
  }

 private:
  QMainWindow& mWindow;
};

// The privacy restrictions submenu.
class PrivacyMenu : public ZQLSubmenuView {
 public:
  PrivacyMenu(QMenu& menu, std::function<void(const std::string&)> clicked)
      : mMenu(menu), mClicked(std::move(clicked)) {}
  // Enabling goes to the action that stands for the submenu in its parent menu, so a disabled
  // submenu is greyed there and cannot be opened.
  void setEnabled(bool enabled) override { mMenu.menuAction()->setEnabled(enabled); }
  bool isEnabled() const override { return mMenu.menuAction()->isEnabled(); }
  // Replaces the whole list. The check mark goes by comparing titles, so a checked title missing
  // from the list leaves every item unchecked. An empty list leaves an empty menu, still enabled
  // or disabled as before.
  void setItems(const std::vector<std::string>& titles, const std::string& checked) override {
    mMenu.clear();
    for (const std::string& title : titles) {
      QAction* item = mMenu.addAction(QString::fromStdString(title));
      item->setCheckable(true);
      item->setChecked(title == checked);
      // The menu is made again from the click: after the action's own signal.
      QObject::connect(item, &QAction::triggered, &mMenu, [this, title] {
        // Calling the function directly could lead to setItems(), whose clear() deletes the very
        // action that is still sending its signal. The queued call holds its own copies of
        // function and title, so it needs nothing of that action, and it is dropped if the menu is
        // destroyed first.
        QMetaObject::invokeMethod(
            &mMenu, [clicked = mClicked, title] { clicked(title); }, Qt::QueuedConnection);
      });
    }
  }

 private:
  QMenu& mMenu;
  std::function<void(const std::string&)> mClicked;
};

// The parent owns the button. It is not checkable; the callers turn that on for the buttons that
// show a state.
QToolButton* Button(QWidget* parent, const QString& text, const QString& tip, const char* name) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  button->setToolTip(tip);
  button->setObjectName(name);
  button->setAutoRaise(true);
  return button;
}

// A themed segmented control over a new exclusive group of checkable actions; segment and menu
// item show the action's text.
ZQLSegmentedControl* Segmented(QWidget* parent, QActionGroup* group, const QStringList& labels, const char* name,
                               int segmentWidth) {
  for (const QString& label : labels) {
    // A QAction whose parent is an action group joins that group by itself, so no addAction() is
    // needed, and the order of the labels becomes the numbering of the segments.
    auto* action = new QAction(label, group);
    action->setCheckable(true);
  }
  auto* control = new ZQLSegmentedControl(parent);
  control->setObjectName(name);
  control->setActionGroup(group);
  // Every segment as wide as the widest label needs, so no label is cut.
  const QFontMetrics metrics(control->font());
  // The width passed in is a minimum that the widest label can raise. With a minimum of 44 and a
  // widest label of 50 pixels each segment gets 64, and four of them make a control 256 wide.
  for (const QString& label : labels) segmentWidth = std::max(segmentWidth, metrics.horizontalAdvance(label) + 14);
  control->setFixedSize(segmentWidth * static_cast<int>(labels.size()), 22);
  return control;
}

}  // namespace

// The bar controller must not be null, as BuildPlaybackBar() dereferences it, and the main
// controller is kept by reference, so it must outlive the signals of these tools. The menu bar
// should already have its file menu in first place: Playback and View are added behind what is
// there, and the export items go into the first menu.
ZQLMainViewTools::ZQLMainViewTools(QMainWindow& window, QMenuBar& menuBar, QOpenGLWidget& mainView,
                                   ZQLCocoaControlViewController& mainController,
                                   std::shared_ptr<ZQLMainButtonBarController> bar)
    : QObject(&window),
      mWindow(window),
      mMain(mainController),
      mBar(std::move(bar)),
      mViewPreferences(std::make_shared<ZQLViewPreferencesController>()) {
  BuildPlaybackBar(menuBar);
  BuildEnvironmentBar(menuBar, mainView);
}

ZQLMainViewTools::~ZQLMainViewTools() = default;

// The bar takes the area's index and pushes it down: an area at 1 ends up at 2 with the bar at 1.
// An area that is not directly in the column gives index -1, for which insertWidget() adds the bar
// at the end.
void ZQLMainViewTools::placeAbove(QWidget& area, QBoxLayout& column) {
  // As wide as the area, which it never widens, and as high as its rows at that width.
  mEnvironmentBar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  column.insertWidget(column.indexOf(&area), mEnvironmentBar);
  mEnvironmentBar->show();
}

// Creates the playback bar as a child of the window, but puts it into no layout. Menu items and
// buttons call the same controller methods, so both ways in behave alike.
void ZQLMainViewTools::BuildPlaybackBar(QMenuBar& menuBar) {
  mPlaybackBar = new QWidget(&mWindow);
  mPlaybackBar->setObjectName("mainButtonBar");
  auto* layout = new QHBoxLayout(mPlaybackBar);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  QMenu* menu = menuBar.addMenu("Playback");

  QToolButton* rewind = Button(mPlaybackBar, "\u21E4", "Rewind to the selection's start", "rewindButton");
  QToolButton* back = Button(mPlaybackBar, "\u25C2", "Step back", "stepBackButton");
  QToolButton* play = Button(mPlaybackBar, "\u25B6", "Play or pause", "playPauseButton");
  play->setCheckable(true);
  QToolButton* forward = Button(mPlaybackBar, "\u25B8", "Step forward", "stepForwardButton");
  for (QToolButton* button : {rewind, back, play, forward}) layout->addWidget(button);
  // The list must stay in this order, since PlaybackButtons finds play/pause by its position.
  auto* playback = Keep<PlaybackButtons>(std::vector<QToolButton*>{rewind, back, play, forward});
  ZQLMainButtonBarController& controller = *mBar;
  controller.playbackControls = playback;
  // The handlers hold the controller weakly, so the widgets do not keep it alive, and a click or
  // timer tick after its end does nothing.
  std::weak_ptr<ZQLMainButtonBarController> weak = mBar;
  // Makes a slot without arguments from a controller method. Qt lets a slot take fewer arguments
  // than the signal sends, so the same helper serves clicked(bool), triggered(QAction*) and
  // valueChanged(int).
  const auto run = [weak](void (ZQLMainButtonBarController::*action)()) {
    return [weak, action] {
      if (const auto self = weak.lock()) ((*self).*action)();
    };
  };
  connect(rewind, &QToolButton::clicked, this, run(&ZQLMainButtonBarController::rewindClick));
  connect(back, &QToolButton::clicked, this, run(&ZQLMainButtonBarController::stepBackClick));
  connect(forward, &QToolButton::clicked, this, run(&ZQLMainButtonBarController::stepForwardClick));
  // A checkable button has already flipped itself when clicked arrives, so it is first set back to
  // the controller's state. With playback stopped, a click checks the button, this unchecks it,
  // and pauseClick() then asks for the change; the button is checked again once the state is set
  // through PlaybackButtons.
  connect(play, &QToolButton::clicked, this, [weak, play] {
    const auto self = weak.lock();
    if (!self) return;
    // The button shows the playback state, which comes back from the playback.
    play->setChecked(self->playbackState() == 1);
    self->pauseClick();
  });
  struct Item {
    const char* text;
    const char* shortcut;
    void (ZQLMainButtonBarController::*action)();
    // Points to the controller's member, so that the loop can fill a different outlet for each
    // row.
    ZQLMenuItemView** outlet;
  };
  const Item items[] = {
      {"Rewind", "Home", &ZQLMainButtonBarController::rewindClick, &controller.rewindMenuItem},
      {"Step Back", "Left", &ZQLMainButtonBarController::stepBackClick, &controller.stepBackMenuItem},
      {"Pause", " ", &ZQLMainButtonBarController::pauseClick, &controller.pauseMenuItem},
      {"Step Forward", "Right", &ZQLMainButtonBarController::stepForwardClick, &controller.stepForwardMenuItem}};
  for (const Item& item : items) {
    QAction* action = menu->addAction(item.text);
    // A single blank in the table stands for the space bar and is given as a key code; the other
    // texts are read as key names. The comparison needs std::string, because == on two char
    // pointers would compare addresses.
    action->setShortcut(
        QKeySequence(item.shortcut == std::string(" ") ? QKeySequence(Qt::Key_Space) : QKeySequence(item.shortcut)));
    // Only the pause item shows a state, matching the one checkable button.
    action->setCheckable(item.outlet == &controller.pauseMenuItem);
    connect(action, &QAction::triggered, this, run(item.action));
    *item.outlet = Keep<ActionMenuItem>(*action);
  }
  menu->addSeparator();

  auto* speedGroup = new QActionGroup(mPlaybackBar);
  ZQLSegmentedControl* speed =
      Segmented(mPlaybackBar, speedGroup, {"1\u00D7", "\u00BC\u00D7", "\u2152\u00D7"}, "speedPlaybackControls", 30);
  speed->setToolTip("Playback speed");
  layout->addWidget(speed);
  controller.speedPlaybackControls = Keep<ActionGroupSegments>(*speedGroup);
  // The action is already checked when triggered arrives, so the controller reads the new segment
  // from its outlet.
  connect(speedGroup, &QActionGroup::triggered, this, run(&ZQLMainButtonBarController::speedPlaybackControlsClick));

  auto* time = new ZQLTimeView(mPlaybackBar);
  time->setObjectName("timeView");
  // As high as the bar's other controls; as wide as the bar has room for, the date beside the
  // time where it fits.
  time->setGlyphMasks(ZQLTimeView::makeGlyphMasks(ZQLTimeView::kBarGlyphPixelSize));
  time->setMinimumSize(120, ZQLTimeView::kBarHeight);
  time->setMaximumSize(260, ZQLTimeView::kBarHeight);
  time->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  layout->addWidget(time);
  controller.timeView = Keep<TimeViewAdapter>(*time);

  auto* weightingGroup = new QActionGroup(mPlaybackBar);
  ZQLSegmentedControl* weighting =
      Segmented(mPlaybackBar, weightingGroup, {"Impulse", "Fast", "Slow", "Sum"}, "timeWeightingControls", 44);
  weighting->setToolTip("Time weighting of the sound map: impulse, fast, slow, energy sum over the selection");
  layout->addWidget(weighting);
  controller.timeWeightingControls = Keep<ActionGroupSegments>(*weightingGroup);
  ZQLMenuItemView** weightingItems[4] = {&controller.impulseMenuItem, &controller.fastMenuItem,
                                         &controller.slowMenuItem, &controller.sumMenuItem};
  // The outlets must stand in the order of the labels, as both are matched by index. The actions
  // get no connection of their own here: the group's triggered signal covers segment and menu item
  // alike, and a second connection would run the click twice.
  for (int i = 0; i < 4; ++i) {
    QAction* action = weightingGroup->actions()[i];
    menu->addAction(action);
    *weightingItems[i] = Keep<ActionMenuItem>(*action);
  }
  connect(weightingGroup, &QActionGroup::triggered, this, run(&ZQLMainButtonBarController::timeWeightingControlsClick));
  menu->addSeparator();

  auto* bandGroup = new QActionGroup(mPlaybackBar);
  // In an exclusive group a click cannot uncheck the checked action, so a group of one could be
  // switched on but never off again.
  bandGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
  ZQLSegmentedControl* band = Segmented(mPlaybackBar, bandGroup, {"Band Filter"}, "bandFilteringControls", 72);
  const QString bandTip =
      "Listen to the band of the sound map only: the beams' equaliser, which the listening panel's \"Equalizer\" "
      "and \"Off\" switch too";
  band->setToolTip(bandTip);
  layout->addWidget(band);
  controller.bandFilteringControls = Keep<ActionGroupSegments>(*bandGroup);
  QAction* bandAction = bandGroup->actions()[0];
  bandAction->setToolTip(bandTip);  // the segment shows its action's tip
  // The listening path starts band-filtered; a new first beam takes the switch's state.
  bandAction->setChecked(true);
  menu->addAction(bandAction);
  controller.bandFilteringMenuItem = Keep<ActionMenuItem>(*bandAction);
  connect(bandAction, &QAction::triggered, this, run(&ZQLMainButtonBarController::bandFilteringControlsClick));

  auto* volume = new QSlider(Qt::Horizontal, mPlaybackBar);
  volume->setObjectName("volumeSlider");
  volume->setToolTip("Volume of the listening beams (dB)");
  volume->setFixedWidth(100);
  layout->addWidget(volume);
  // 72 steps over -60 to 12 make one decibel per step, so 0 dB is position 60. An adapter starts
  // at its minimum, which is why the value is set explicitly next.
  auto* volumeAdapter = Keep<SliderAdapter>(*volume, -60.0, 12.0, 72);
  volumeAdapter->setDoubleValue(0.0);
  controller.volumeSlider = volumeAdapter;
  // Must come after the adapter is made: Qt calls slots in the order they were connected, and the
  // adapter's own slot has to store the moved value before the controller reads it.
  connect(volume, &QSlider::valueChanged, this, run(&ZQLMainButtonBarController::volumeSliderChanged));

  auto* meter = new ZQLMeterView(mPlaybackBar);
  meter->setObjectName("levelIndicator");
  meter->setFixedSize(90, 12);
  layout->addWidget(meter);
  controller.levelIndicator = Keep<MeterAdapter>(*meter);

  auto* timer = new QTimer(mPlaybackBar);
  // The whole-number division gives 16 ms, thus about 62 ticks a second. The timer does not run
  // yet; the controller starts and stops it through timeUpdateTimer.
  timer->setInterval(1000 / 60);
  connect(timer, &QTimer::timeout, this, run(&ZQLMainButtonBarController::updateTimeView));
  controller.timeUpdateTimer = [timer](bool active) {
    if (active) {
      timer->start();
    } else {
      timer->stop();
    }
  };
  ZQLCocoaControlViewController* main = &mMain;
  controller.selectedAreaChanged = [main](ZqTimestamp start, ZqTimestamp end) { main->setSelectedArea(start, end); };

  // The live source's privacy restrictions, filled when it has more than one.
  menu->addSeparator();
  QMenu* privacy = menu->addMenu("Privacy Restrictions");
  privacy->setObjectName("privacyRestrictionsMenu");
  privacy->menuAction()->setEnabled(false);
  controller.privacyRestrictionsMenuItem = Keep<PrivacyMenu>(*privacy, [weak](const std::string& title) {
    if (const auto self = weak.lock()) self->privacyRestrictionsMenuItemClicked(title);
  });
  // The window is held by a QPointer, so a call after its end yields an empty connection instead
  // of a watch on a deleted window.
  controller.observeSheets = [window = QPointer<QMainWindow>(&mWindow)](std::function<void(bool)> sheet) {
    if (window.isNull()) return ZqScopedConnection();
    // Two owners can delete the watch: its parent window and the function wrapped in the
    // connection. The QPointer turns null if the window was first, and deleting null does nothing.
    const QPointer<SheetWatch> watch = new SheetWatch(*window, std::move(sheet));
    return ZqScopedConnection::Wrap([watch] { delete watch.data(); }).first;
  };
  // Comes last, when all outlets and callbacks set above are in place for the controller to use.
  controller.awakeFromNib();
}

void ZQLMainViewTools::BuildEnvironmentBar(QMenuBar& menuBar, QOpenGLWidget& mainView) {
  mEnvironmentBar = new QWidget(&mWindow);
  mEnvironmentBar->setObjectName("environmentBar");
  // Dark as the picture's surround, with light text.
  mEnvironmentBar->setAutoFillBackground(true);
  // The child widgets inherit these colours from the bar: labels draw their text with WindowText
  // and tool buttons with ButtonText.
  QPalette palette = mEnvironmentBar->palette();
  palette.setColor(QPalette::Window, QColor(24, 24, 24));
  palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
  palette.setColor(QPalette::ButtonText, QColor(230, 230, 230));
  mEnvironmentBar->setPalette(palette);
  // The controls in groups that wrap into as many rows as the area's width needs.
  auto* flow = new ZQLFlowLayout(mEnvironmentBar, 12, 2);
  flow->setContentsMargins(8, 2, 8, 2);
  // Each call starts a new holder that the flow layout treats as one item, so a slider, its field
  // and its unit move to the next row together and are not torn apart.
  const auto group = [this, flow] {
    auto* holder = new QWidget(mEnvironmentBar);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    flow->addWidget(holder);
    return row;
  };
  QHBoxLayout* layout = group();
  ZQLCocoaControlViewController& main = mMain;
  ZQLCocoaControlViewController* controller = &mMain;
  // Unlike the helper of the playback bar, this one holds a plain pointer without a check, so the
  // controller must still exist whenever one of these widgets can send a signal.
  const auto run = [controller](void (ZQLCocoaControlViewController::*action)()) {
    return [controller, action] { (controller->*action)(); };
  };

  auto* temperature = new QSlider(Qt::Horizontal, mEnvironmentBar);
  temperature->setObjectName("temperatureSlider");
  temperature->setToolTip("Air temperature: the speed of sound follows it");
  temperature->setFixedWidth(56);
  layout->addWidget(temperature);
  auto* temperatureField = new QLineEdit(mEnvironmentBar);
  temperatureField->setObjectName("temperatureLabel");
  temperatureField->setFixedWidth(40);
  layout->addWidget(temperatureField);
  layout->addWidget(new QLabel("\u00B0C", mEnvironmentBar));
  auto* speed = new QLabel(mEnvironmentBar);
  speed->setObjectName("soundSpeedLabel");
  // As wide as its widest text (the slider's warmest air), so that the controls beside it stay.
  speed->setFixedWidth(std::max(64, speed->fontMetrics().horizontalAdvance("361.5 m/s") + 4));
  layout->addWidget(speed);
  // 700 steps over -20 to 50 make a tenth of a degree per step: position 400 is -20 + 70 * 400 /
  // 700 = 20.0.
  main.temperatureSlider = Keep<SliderAdapter>(*temperature, -20.0, 50.0, 700);
  main.temperatureLabel = Keep<TextAdapter<QLineEdit>>(*temperatureField);
  main.soundSpeedLabel = Keep<TextAdapter<QLabel>>(*speed);
  connect(temperature, &QSlider::valueChanged, this, run(&ZQLCocoaControlViewController::tempSliderChanged));
  // Sent on Return or when the field loses the focus, not at each key, so a half-typed number is
  // not applied.
  connect(temperatureField, &QLineEdit::editingFinished, this, run(&ZQLCocoaControlViewController::tempLabelChanged));

  layout = group();
  auto* distance = new QSlider(Qt::Horizontal, mEnvironmentBar);
  distance->setObjectName("distanceSlider");
  distance->setToolTip("Distance of the measured object: 0.5 m to 100 m");
  distance->setFixedWidth(56);
  layout->addWidget(distance);
  auto* distanceField = new QLineEdit(mEnvironmentBar);
  distanceField->setObjectName("distanceLabel");
  distanceField->setFixedWidth(40);
  layout->addWidget(distanceField);
  layout->addWidget(new QLabel("m", mEnvironmentBar));
  // The slider's own scale runs from 0 to 2 in steps of 0.002 and is not the distance in metres;
  // no conversion takes place here.
  main.distanceSlider = Keep<SliderAdapter>(*distance, 0.0, 2.0, 1000);
  main.distanceLabel = Keep<TextAdapter<QLineEdit>>(*distanceField);
  connect(distance, &QSlider::valueChanged, this,
          run(&ZQLCocoaControlViewController::distanceSliderChangedForFirstBeam));
  connect(distanceField, &QLineEdit::editingFinished, this,
          run(&ZQLCocoaControlViewController::distanceLabelChangedForFirstBeam));

  // The sound map's band and plotting distance, shown while the map is on.
  QWidget* plotter = main.plotterController()->view();
  // Hidden, it keeps its room: the controls after it stay where they are.
  QSizePolicy keeps = plotter->sizePolicy();
  keeps.setRetainSizeWhenHidden(true);
  plotter->setSizePolicy(keeps);
  flow->addWidget(plotter);
  main.plottingControlPanel = Keep<HideableAdapter>(*plotter);

  // The sound map on or off.
  auto* mapGroup = new QActionGroup(mEnvironmentBar);
  mapGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
  ZQLSegmentedControl* map = Segmented(mEnvironmentBar, mapGroup, {"Map"}, "plottingSegmentedControl", 40);
  const QString mapTip = "The sound map over the picture, on or off";
  map->setToolTip(mapTip);
  mapGroup->actions()[0]->setToolTip(mapTip);  // the segment shows its action's tip
  flow->addWidget(map);
  main.plottingSegmentedControl = Keep<SegmentSelector>(*mapGroup);
  connect(mapGroup, &QActionGroup::triggered, this, run(&ZQLCocoaControlViewController::plottingToggled));

  QMenu* viewMenu = menuBar.addMenu("View");
  auto* viewModeGroup = new QActionGroup(mEnvironmentBar);
  ZQLSegmentedControl* viewMode =
      Segmented(mEnvironmentBar, viewModeGroup, {"FFT", "1/3 Oct", "Oct"}, "viewModeSegmentedControl", 42);
  viewMode->setToolTip("Spectrum: narrowband, third-octave or octave bands");
  flow->addWidget(viewMode);
  main.viewModeSegmentedControl = Keep<ActionGroupSegments>(*viewModeGroup);
  ZQLMenuItemView** viewItems[3] = {&main.fftMenuItem, &main.thirdOctaveMenuItem, &main.octaveMenuItem};
  void (ZQLCocoaControlViewController::*viewClicks[3])() = {&ZQLCocoaControlViewController::fftMenuClick,
                                                            &ZQLCocoaControlViewController::thirdOctaveMenuClick,
                                                            &ZQLCocoaControlViewController::octaveMenuClick};
  // Labels, outlets and click methods are matched by index. Here each action has its own
  // connection and the group has none, so a click on a segment runs the same method as its menu
  // item, and runs it once.
  for (int i = 0; i < 3; ++i) {
    QAction* action = viewModeGroup->actions()[i];
    viewMenu->addAction(action);
    *viewItems[i] = Keep<ActionMenuItem>(*action);
    connect(action, &QAction::triggered, this, run(viewClicks[i]));
  }
  // Checking the action from code sends no triggered signal, so the controller has to be told by
  // the direct call that follows. That call needs the view mode outlets filled above; the
  // weighting outlets are not assigned until later.
  viewModeGroup->actions()[0]->setChecked(true);
  // The spectrum starts in the mode the control shows.
  main.viewModeControlChanged();
  viewMenu->addSeparator();

  auto* weightingGroup = new QActionGroup(mEnvironmentBar);
  ZQLSegmentedControl* weighting =
      Segmented(mEnvironmentBar, weightingGroup, {"dB", "dB(A)", "dB(C)", "Pa"}, "weightingSegmentedControl", 38);
  weighting->setToolTip("Frequency weighting of the spectrum and the sound map");
  flow->addWidget(weighting);
  main.weightingSegmentedControl = Keep<ActionGroupSegments>(*weightingGroup);
  ZQLMenuItemView** weightingItems[4] = {&main.noweightMenuItem, &main.aweightMenuItem, &main.cweightMenuItem,
                                         &main.paMenuItem};
  void (ZQLCocoaControlViewController::*weightingClicks[4])() = {
      &ZQLCocoaControlViewController::noweightMenuClick, &ZQLCocoaControlViewController::aweightMenuClick,
      &ZQLCocoaControlViewController::cweightMenuClick, &ZQLCocoaControlViewController::paMenuClick};
  // No weighting is checked here, so this function leaves the choice of the first one to the
  // controller.
  for (int i = 0; i < 4; ++i) {
    QAction* action = weightingGroup->actions()[i];
    viewMenu->addAction(action);
    *weightingItems[i] = Keep<ActionMenuItem>(*action);
    connect(action, &QAction::triggered, this, run(weightingClicks[i]));
  }
  viewMenu->addSeparator();

  QToolButton* home = Button(mEnvironmentBar, "\u2302", "Picture back to its home position", "resetPanZoomButton");
  QToolButton* left = Button(mEnvironmentBar, "\u27F2", "Turn the picture counter-clockwise", "rotateLeftButton");
  QToolButton* right = Button(mEnvironmentBar, "\u27F3", "Turn the picture clockwise", "rotateRightButton");
  QToolButton* spectrogram = Button(mEnvironmentBar, "\u224B", "Show the spectrogram", "showSpectrogramButton");
  spectrogram->setCheckable(true);
  QHBoxLayout* buttons = group();
  for (QToolButton* button : {home, left, right, spectrogram}) buttons->addWidget(button);
  connect(home, &QToolButton::clicked, this, run(&ZQLCocoaControlViewController::resetCameraViewPanZoom));
  connect(left, &QToolButton::clicked, this, run(&ZQLCocoaControlViewController::rotateCounterClockwise));
  connect(right, &QToolButton::clicked, this, run(&ZQLCocoaControlViewController::rotateClockwise));
  connect(spectrogram, &QToolButton::clicked, this, run(&ZQLCocoaControlViewController::showSpectogramButtonClicked));
  main.showSpectrogramButton = Keep<ButtonSegment>(*spectrogram);
  viewMenu->addAction("View Preferences…", this, run(&ZQLCocoaControlViewController::preferencesClicked));
  // Runs the same method as the button, but the controller finds a different state: a click on the
  // checkable button has already flipped it, while this item leaves the button as it was.
  viewMenu->addAction("Show Spectrogram", this, run(&ZQLCocoaControlViewController::showSpectogramButtonClicked));

  // The view preferences popover.
  auto* popup = new QWidget(&mWindow, Qt::Popup);
  popup->setObjectName("viewPreferencesPopover");
  auto* grid = new QGridLayout(popup);
  grid->setContentsMargins(12, 12, 12, 12);
  grid->setHorizontalSpacing(16);
  struct Row {
    const char* text;
    const char* name;
    ZQLToggleControl** outlet;
  };
  ZQLViewPreferencesController& prefs = *mViewPreferences;
  const Row rows[] = {{"Colour picture", "colorModeButton", &prefs.colorModeButton},
                      {"Contour lines", "showContoursButton", &prefs.showContoursButton},
                      {"Secondary camera", "mainVersusSecondaryCameraButton", &prefs.mainVersusSecondaryCameraButton},
                      {"Automatic rotation", "autoRotateButton", &prefs.autoRotateButton}};
  int row = 0;
  for (const Row& entry : rows) {
    auto* label = new QLabel(entry.text, popup);
    auto* toggle = new ZQLToggleButton(popup);
    toggle->setObjectName(entry.name);
    toggle->setFixedSize(26, 16);
    grid->addWidget(label, row, 0);
    grid->addWidget(toggle, row, 1);
    *entry.outlet = Keep<ToggleAdapter>(*toggle);
    // This row alone gives its label to the controller too, so that the text can be hidden
    // together with its toggle. The row is recognised by the address of its outlet, not by its
    // text.
    if (entry.outlet == &prefs.mainVersusSecondaryCameraButton) {
      prefs.mainCameraViewLabel = Keep<HideableAdapter>(*label);
    }
    ++row;
  }
  // Runs once the loop has filled the toggle outlets, and before the main controller gets hold of
  // the preferences.
  prefs.awakeFromNib();
  main.viewPreferencesController = mViewPreferences;
  // The main picture is the anchor, so the rectangle passed when showing the popover is in that
  // widget's coordinates.
  main.viewPreferencesPopover = Keep<PreferencesPopover>(*popup, mainView);

  // The file menu is found by position, not by title. If the first entry of the bar is a plain
  // action without a menu, the export items are left out.
  QMenu* fileMenu = menuBar.actions().isEmpty() ? nullptr : menuBar.actions().front()->menu();
  if (fileMenu != nullptr) {
    // New items go in front of the present first one: Open and Quit become the three exports, a
    // separator, Open, Quit. For an empty menu first is null, and Qt then appends, leaving the
    // exports followed by the separator.
    QAction* first = fileMenu->actions().isEmpty() ? nullptr : fileMenu->actions().front();
    auto* csv = new QAction("Export Spectrum as CSV…", fileMenu);
    auto* image = new QAction("Export Spectrum Image…", fileMenu);
    auto* camera = new QAction("Export Camera Image…", fileMenu);
    fileMenu->insertActions(first, {csv, image, camera});
    fileMenu->insertSeparator(first);
    connect(csv, &QAction::triggered, this, run(&ZQLCocoaControlViewController::exportFreqDataPushed));
    connect(image, &QAction::triggered, this, run(&ZQLCocoaControlViewController::exportFFTImage));
    connect(camera, &QAction::triggered, this, run(&ZQLCocoaControlViewController::exportCameraImage));
  }
  main.savePanelHost = Keep<SavePanels>(mWindow);
}
