/*
 * Joins the timeline to the button bar. Adapters put the timeline, its marker-area buttons, the
 * range editor, the editor's popover and the menu actions behind the interfaces the bar works
 * with; attachTimeline() makes them, points the bar's outlets at them and then lets the bar set
 * itself up. A click goes from a button or menu action to the bar, which acts through the outlets,
 * and an edited range goes from the editor to the bar. The tools object keeps the adapters alive,
 * while the callbacks hold the bar weakly.
 */
#include "shell/application/ZQLMainViewTools.h"

#include <shell/glue/ZQLControlViews.h>
#include <shell/panels/ZQLMainButtonBarController.h>
#include <shell/timeline/ZQLSelectionRangeEditController.h>
#include <shell/timeline/ZQLStreamTimestamp.h>
#include <shell/timeline/ZQLTimeRuler.h>
#include <shell/timeline/ZQLTimelineOverlayView.h>
#include <shell/timeline/ZQLTimelineViewController.h>
#include <shell/widgets/ZQLOnScreen.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/time/ZqTimestamp.h>

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPoint>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

ZQLStreamTimestamp StampOf(ZqTimestamp time) { return ZQLStreamTimestamp::timestampWithStreamTimestamp(time); }

// The timeline as the bar sees it.
class TimelineBinding : public ZQLTimelineSelection {
 public:
  explicit TimelineBinding(ZQLTimelineViewController& timeline) : mTimeline(timeline) {}
  ZqScopedConnection connectToMarkerAreaSelectionChanged(std::function<void(ZqTimestamp, ZqTimestamp)> slot) override {
    return ZqScopedConnection::Create(mTimeline.getMarkerAreaSelectionChangedSignal().connect(std::move(slot)));
  }
  void clearSelection() override { mTimeline.clearSelection(); }
  void zoomToSelection() override { mTimeline.zoomToSelection(); }
  void lockFollowChanged() override { mTimeline.lockFollowChanged(); }
  void setTimeRulerPresentation(int presentation) override {
    if (ZQLTimeRuler* ruler = mTimeline.timeRuler()) ruler->setTimeRulerPresentation(presentation);
  }
  // Without an overlay both ends give the same default timestamp, so the caller gets a value but
  // no marked range.
  ZqTimestamp selectedAreaStart() const override {
    return mTimeline.overlayView() != nullptr ? mTimeline.overlayView()->selectedAreaStart().streamTimestamp()
                                              : ZqTimestamp();
  }
  ZqTimestamp selectedAreaEnd() const override {
    return mTimeline.overlayView() != nullptr ? mTimeline.overlayView()->selectedAreaEnd().streamTimestamp()
                                              : ZqTimestamp();
  }
  void setSelectedArea(ZqTimestamp start, ZqTimestamp end) override {
    if (ZQLTimelineOverlayView* overlay = mTimeline.overlayView())
      overlay->setSelectedAreaStart(StampOf(start), StampOf(end));
  }

 private:
  ZQLTimelineViewController& mTimeline;
};

// The range editor; its accepted edits go to the bar.
class SelectionEditorBinding : public ZQLSelectionEditor, public ZQLSelectionRangeEditDelegate {
 public:
  // The editor refers back to this object as its delegate from here until the destructor.
  explicit SelectionEditorBinding(std::weak_ptr<ZQLMainButtonBarController> bar) : mBar(std::move(bar)) {
    mEditor.setDelegate(this);
  }
  // The body of the destructor runs before mEditor is destroyed, so the editor cannot call back
  // into a delegate that is already going away.
  ~SelectionEditorBinding() override { mEditor.setDelegate(nullptr); }
  void setTotalRange(ZqTimestamp start, ZqTimestamp end) override { mEditor.setTotalRangeFrom(start, end); }
  void setActiveRange(ZqTimestamp start, ZqTimestamp end) override { mEditor.setActiveRangeFrom(start, end); }
  void setShowTimeInUTC(bool utc) override { mEditor.setShowTimeInUTC(utc); }
  void setAllowEdit(bool allow) override { mEditor.setAllowEdit(allow); }
  // The new range goes to the bar and not straight to the timeline; it is dropped when the bar is
  // gone.
  void selectionRangeChangedWithStart(const ZQLStreamTimestamp& start, const ZQLStreamTimestamp& end) override {
    if (const auto bar = mBar.lock()) bar->selectionRangeChanged(start.streamTimestamp(), end.streamTimestamp());
  }
  ZQLSelectionRangeEditController& editor() { return mEditor; }

 private:
  std::weak_ptr<ZQLMainButtonBarController> mBar;
  ZQLSelectionRangeEditController mEditor;
};

// The editor's popover: a popup over the edit button (the timeline lies low in the window); closing it in any way (also
// a click outside) deselects the button through the bar.
class SelectionPopoverBinding : public QObject, public ZQLSelectionPopover {
 public:
  SelectionPopoverBinding(QWidget& anchor, QWidget& editorView, std::weak_ptr<ZQLMainButtonBarController> bar)
      : mAnchor(anchor), mBar(std::move(bar)), mEditorView(&editorView) {
    // The popup has no parent, so this object owns it and deletes it in the destructor. Adding the
    // editor's view to the layout makes it a child of the popup, which the destructor has to undo.
    mPopup = new QFrame(nullptr, Qt::Popup);
    mPopup->setObjectName("selectionEditPopover");
    mPopup->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(mPopup);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(&editorView);
    auto* close = new QToolButton(mPopup);
    close->setObjectName("selectionEditPopoverCloseButton");
    close->setText("Done");
    layout->addWidget(close, 0, Qt::AlignRight);
    QObject::connect(close, &QToolButton::clicked, mPopup, [this] { CloseFromTheUser(); });
    mPopup->installEventFilter(this);
  }
  // The editor keeps its view.
  ~SelectionPopoverBinding() override {
    // Without this, a Hide event sent while the popup is torn down could still reach
    // CloseFromTheUser().
    mPopup->removeEventFilter(this);
    // Deleting the popup would delete the view along with its other children, although the editor
    // still counts on it. The QPointer covers the other order: if the editor went first and took
    // its view along, it is null here.
    if (mEditorView) mEditorView->setParent(nullptr);
    delete mPopup;
  }
  bool isShown() const override { return mPopup->isVisible(); }
  void show() override {
    mPopup->adjustSize();
    const QPoint top = mAnchor.mapToGlobal(QPoint(0, 0));
    // Centres the popup over the button with its lower edge at the button's top. A button 20 wide
    // at (500, 400) and a popup of 220 by 100 give x = 500 + (20 - 220) / 2 = 400 and y = 400 -
    // 100 = 300. The size must be adjusted before this.
    ZQLOnScreen::move(*mPopup, QPoint(top.x() + (mAnchor.width() - mPopup->width()) / 2, top.y() - mPopup->height()),
                      mAnchor);
    mPopup->show();
  }
  void close() override { mPopup->hide(); }
  QWidget* popup() const { return mPopup; }

 private:
  // Qt itself hides a Qt::Popup on a click outside, so the Hide event is where all ways of closing
  // meet. The event is passed on, not consumed, so the popup still handles it.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == mPopup && event->type() == QEvent::Hide) CloseFromTheUser();
    return QObject::eventFilter(watched, event);
  }
  // Reached from the Done button and from the Hide event. If the bar answers by calling close(),
  // the hiding leads here a second time within the first call, so closeSelectionEditPopover() has
  // to bear being called again while it is closing. Without a bar, the popup is simply hidden.
  void CloseFromTheUser() {
    if (const auto bar = mBar.lock()) {
      bar->closeSelectionEditPopover();
    } else {
      mPopup->hide();
    }
  }
  QWidget& mAnchor;
  std::weak_ptr<ZQLMainButtonBarController> mBar;
  QPointer<QWidget> mEditorView;
  QFrame* mPopup = nullptr;
};

// The marker-area buttons as the bar's three segments: clear and zoom are momentary (selected
// while their click is handled), edit stays selected while its popover shows.
class SelectionButtonSegments : public ZQLSegmentedControlView {
 public:
  // Needs the three buttons in the order clear, zoom, edit, since the index in the list is the
  // segment number. An index outside the list makes at() throw.
  explicit SelectionButtonSegments(std::vector<QToolButton*> buttons) : mButtons(std::move(buttons)) {}
  void setEnabled(bool enabled) override {
    for (QToolButton* button : mButtons) button->setEnabled(enabled);
  }
  bool isEnabled() const override { return mButtons.front()->isEnabled(); }
  void setSegmentEnabled(bool enabled, int segment) override { mButtons.at(segment)->setEnabled(enabled); }
  bool isSegmentEnabled(int segment) const override { return mButtons.at(segment)->isEnabled(); }
  // A press wins over the checked edit button: with edit checked and zoom being handled this gives
  // 1, and after release() it gives 2 again. -1 means that no segment is selected.
  int selectedSegment() const override {
    if (mPressed >= 0) return mPressed;
    return mButtons.at(2)->isChecked() ? 2 : -1;
  }
  // Segments 0 and 1 become selected through press() alone, so selecting them here has no effect;
  // deselecting one ends its press if it is the one pressed.
  void setSelected(bool selected, int segment) override {
    if (segment == 2) {
      mButtons.at(2)->setChecked(selected);
    } else if (!selected && segment == mPressed) {
      mPressed = -1;
    }
  }
  void press(int segment) { mPressed = segment; }
  void release() { mPressed = -1; }

 private:
  std::vector<QToolButton*> mButtons;
  int mPressed = -1;
};

// Lets the bar treat a menu action as its menu item. It holds a reference and does not own the
// action, which has to exist whenever the bar uses the item.
class TimelineMenuItem : public ZQLMenuItemView {
 public:
  explicit TimelineMenuItem(QAction& action) : mAction(action) {}
  void setState(bool on) override { mAction.setChecked(on); }
  bool state() const override { return mAction.isChecked(); }
  void setEnabled(bool enabled) override { mAction.setEnabled(enabled); }
  bool isEnabled() const override { return mAction.isEnabled(); }

 private:
  QAction& mAction;
};

QToolButton* SelectionButton(QWidget* parent, const QString& text, const QString& tip, const char* name) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  button->setToolTip(tip);
  button->setObjectName(name);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

// Needs mBar to be set, and is meant to run once: a second call would add another Timeline menu
// and another group of buttons, and point the bar's outlets at the new ones.
void ZQLMainViewTools::attachTimeline(ZQLTimelineViewController& timeline, QMenuBar& menuBar) {
  // Called for its effect and not for its result, before the parts of the timeline are used below.
  timeline.view();
  ZQLMainButtonBarController& controller = *mBar;
  const std::weak_ptr<ZQLMainButtonBarController> weak = mBar;
  controller.timelineViewController = Keep<TimelineBinding>(timeline);

  // In the timeline's row of controls: they work while a recording plays, when the timeline shows.
  auto* group = new QWidget();
  group->setObjectName("selectionControls");
  auto* row = new QHBoxLayout(group);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  QToolButton* clear = SelectionButton(group, "\u2715", "Clear the marked range", "clearSelectionButton");
  QToolButton* zoom =
      SelectionButton(group, "\u2194", "Zoom the timeline to the marked range", "zoomToSelectionButton");
  QToolButton* edit = SelectionButton(group, "\u270E", "Edit the marked range", "editSelectionButton");
  // Qt toggles a checkable button before it emits clicked, so the bar finds segment 2 already in
  // its new state.
  edit->setCheckable(true);
  for (QToolButton* button : {clear, zoom, edit}) row->addWidget(button);
  timeline.addControl(group);
  auto* segments = Keep<SelectionButtonSegments>(std::vector<QToolButton*>{clear, zoom, edit});
  controller.selectionControls = segments;
  const std::vector<QToolButton*> buttons{clear, zoom, edit};
  for (int segment = 0; segment < 3; ++segment) {
    connect(buttons[static_cast<std::size_t>(segment)], &QToolButton::clicked, this, [weak, segments, segment] {
      // The locked pointer also keeps the bar alive until its handler has returned.
      const auto self = weak.lock();
      if (!self) return;
      // The press lasts just as long as the handler, which can thus ask selectedSegment() what was
      // clicked. A click on zoom gives 1 inside selectionControlsClick() and, with edit unchecked,
      // -1 afterwards.
      segments->press(segment);
      self->selectionControlsClick();
      segments->release();
    });
  }

  auto* editor = Keep<SelectionEditorBinding>(weak);
  controller.selectionEditController = editor;
  // The editor has to exist before the popover, which takes the editor's view into its layout. The
  // edit button is kept by reference as the anchor for the popover's position.
  auto* popover = Keep<SelectionPopoverBinding>(*edit, *editor->editor().view(), weak);
  controller.selectionEditPopover = popover;

  QMenu* menu = menuBar.addMenu("Timeline");
  menu->setObjectName("timelineMenu");
  struct Item {
    const char* text;
    const char* name;
    std::function<void(ZQLMainButtonBarController&)> action;
    // The address of the bar's own pointer, which the loop below fills with the adapter of the new
    // action.
    ZQLMenuItemView** outlet;
  };
  // The numbers given to selectionMenuClick() match the button segments: 0 clears and 1 zooms.
  const Item items[] = {
      {"Clear Selection", "clearSelectionMenuItem", [](ZQLMainButtonBarController& bar) { bar.selectionMenuClick(0); },
       &controller.clearSelectionMenuItem},
      {"Zoom to Selection", "zoomToSelectionMenuItem",
       [](ZQLMainButtonBarController& bar) { bar.selectionMenuClick(1); }, &controller.zoomToSelectionMenuItem},
      {"Set Start of Selection", "setStartOfSelectionMenuItem",
       [](ZQLMainButtonBarController& bar) { bar.startEndOfSelectionSet(true); },
       &controller.setStartOfSelectionMenuItem},
      {"Set End of Selection", "setEndOfSelectionMenuItem",
       [](ZQLMainButtonBarController& bar) { bar.startEndOfSelectionSet(false); },
       &controller.setEndOfSelectionMenuItem}};
  for (const Item& item : items) {
    QAction* action = menu->addAction(item.text);
    action->setObjectName(item.name);
    // The function is copied into the connection, because the items array is gone by the time the
    // menu is used.
    connect(action, &QAction::triggered, this, [weak, run = item.action] {
      if (const auto self = weak.lock()) run(*self);
    });
    *item.outlet = Keep<TimelineMenuItem>(*action);
  }
  menu->addSeparator();
  // These actions come from the timeline, and adding them to the menu does not pass on their
  // ownership. One that is null is left out.
  for (QAction* action : {timeline.lockFollowMenuItem(), timeline.zoomInMenuItem(), timeline.zoomOutMenuItem()}) {
    if (action != nullptr) menu->addAction(action);
  }
  if (timeline.zoomInMenuItem() != nullptr) timeline.zoomInMenuItem()->setShortcut(QKeySequence::ZoomIn);
  if (timeline.zoomOutMenuItem() != nullptr) timeline.zoomOutMenuItem()->setShortcut(QKeySequence::ZoomOut);

  // The new outlets start as every other control does.
  controller.awakeFromNib();
}
