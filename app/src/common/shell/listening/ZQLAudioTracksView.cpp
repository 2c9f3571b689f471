/*
 * Lays out a mixer-like column: a row of tabs along the top, one control strip per beam standing
 * on the bottom edge, and a scroll area in the space between. Tabs, strips and frame colours are
 * kept in maps under a QObject key, while a separate list of keys decides the order from left to
 * right. Changes to beams, order, wanted height, side view or size all go through one layout pass
 * that sets every geometry by hand. The painting then draws coloured frames in the one-pixel gaps
 * which that pass leaves, so layout and painting depend on the same gap.
 */
#include <shell/listening/ZQLAudioTracksView.h>

#include <shell/widgets/ZQLFlippedView.h>

#include <zqf/error/ZqErrorKind.h>
#include <zqf/error/ZqException.h>

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kGap = 1;

// Widens a child's rectangle by half a pixel so that a pen of width 1 fills the gap around it. A
// view at x 1 with width 84 gives edges at 0.5 and 85.5, which colour the pixel columns 0 and 85,
// just outside the view.
QRectF Grown(const QWidget* view) { return QRectF(view->geometry()).adjusted(-0.5, -0.5, 0.5, 0.5); }

}  // namespace

ZQLAudioTracksView::ZQLAudioTracksView(QWidget* parent) : ZQLSimpleColorView(parent) {
  mAddBeamButton = new QPushButton("+", this);
  mAddBeamButton->setObjectName("addBeamButton");
  QFont font = mAddBeamButton->font();
  font.setBold(true);
  font.setPointSize(20);
  mAddBeamButton->setFont(font);
  QPalette palette = mAddBeamButton->palette();
  palette.setColor(QPalette::ButtonText, Qt::white);
  mAddBeamButton->setPalette(palette);
  mAddBeamButton->setFixedSize(30, 22);
  mAddBeamButton->hide();
  mScrollView = new QScrollArea(this);
  mScrollView->setObjectName("scrollView");
  mScrollView->setFrameShape(QFrame::NoFrame);
  mScrollView->setWidgetResizable(true);
  mScrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mScrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mScrollView->setAutoFillBackground(false);
  mScrollView->viewport()->setAutoFillBackground(false);
  mScrollContentContainer = new ZQLFlippedView();
  mScrollContentContainer->setObjectName("scrollContentContainer");
  mScrollView->setWidget(mScrollContentContainer);
  mScrollView->hide();
  updateConstraints();
}

// A QWidget deletes its children, so the views still alive are detached first. Those their owners
// have already deleted read as null here and are skipped.
ZQLAudioTracksView::~ZQLAudioTracksView() {
  // The tabs and strips are their owners'.
  for (auto& [key, view] : mTrackTabViews) {
    if (view) view->setParent(nullptr);
  }
  for (auto& [key, view] : mTrackControlViews) {
    if (view) view->setParent(nullptr);
  }
}

// Joins the prefix, "View" and the key's address in hexadecimal: prefix "Tab" and a key at 0x1f40
// give "TabView1f40". The name is unique only among objects alive at the same time.
QString ZQLAudioTracksView::viewIdToString(const QObject* key, const QString& prefix) {
  return QString("%1View%2").arg(prefix).arg(reinterpret_cast<quintptr>(key), 0, 16);
}

std::vector<QObject*> ZQLAudioTracksView::trackOrder() const {
  std::vector<QObject*> keys;
  for (const QPointer<QObject>& key : mTrackOrder) keys.push_back(key.data());
  return keys;
}

// Expects a key that is not yet in the order, which takes it without a check. The views become
// children for display only; clearing the key or destroying this view releases them again.
void ZQLAudioTracksView::addBeamControls(QWidget* controlView, QWidget* tabView, QObject* key,
                                         const QColor& frameColor) {
  mTrackTabViews[key] = tabView;
  mTrackControlViews[key] = controlView;
  mTrackFrameColors[key] = frameColor;
  mTrackOrder.emplace_back(key);
  tabView->setParent(this);
  controlView->setParent(this);
  // setParent() hides a widget, so both need an explicit show.
  tabView->show();
  controlView->show();
  mScrollView->show();
  updateConstraints();
  update();
}

// Hands the tab and strip back hidden and without a parent; it does not delete them. Call it while
// the key object still lives, because the order's entry turns null with the object and would no
// longer match.
void ZQLAudioTracksView::clearControlsForKey(QObject* key) {
  for (auto* views : {&mTrackTabViews, &mTrackControlViews}) {
    const auto found = views->find(key);
    if (found == views->end()) continue;
    if (found->second) {
      found->second->hide();
      found->second->setParent(nullptr);
    }
    views->erase(found);
  }
  mTrackFrameColors.erase(key);
  if (mSelectedTrackId == key) mSelectedTrackId = nullptr;
  const auto inOrder =
      std::find_if(mTrackOrder.begin(), mTrackOrder.end(), [key](const QPointer<QObject>& k) { return k == key; });
  // A key missing from the order is an error, but the maps are already cleaned and the layout is
  // brought up to date before the throw.
  if (inOrder == mTrackOrder.end()) {
    updateConstraints();
    update();
    throw ZqException(ZqErrorKind::InvalidInput,
                      "-[ZQLAudioTracksView clearControlsForKey:] Asssertion failed: did not find track key in "
                      "_trackOrder");
  }
  mTrackOrder.erase(inOrder);
  if (mTrackOrder.empty()) mScrollView->hide();
  updateConstraints();
  update();
}

// Replaces the whole order. Keys without views take no space, and views whose key is left out keep
// their last geometry, so pass every key that was added.
void ZQLAudioTracksView::setBeamsOrder(const std::vector<QObject*>& keys) {
  mTrackOrder.assign(keys.begin(), keys.end());
  updateConstraints();
  update();
}

void ZQLAudioTracksView::selectBeamWithKey(QObject* key) {
  mSelectedTrackId = key;
  update();
}

// Zero, also used for negative values, turns the shortening off: strips then get their full height
// whatever is left for the scroll area.
void ZQLAudioTracksView::setWantedScrollHeight(int height) {
  mWantedScrollHeight = std::max(0, height);
  updateConstraints();
}

void ZQLAudioTracksView::setStripSideView(QWidget* view) {
  if (mStripSideView == view) return;
  if (mStripSideView) mStripSideView->removeEventFilter(this);
  mStripSideView = view;
  if (view != nullptr) {
    view->setParent(this);
    view->installEventFilter(this);
  }
  updateConstraints();
}

bool ZQLAudioTracksView::eventFilter(QObject* watched, QEvent* event) {
  // These two events report the side view's own show and hide, even while a parent is not visible.
  // They match the isHidden() test in the layout. The event is only observed and still passed on.
  if (watched == mStripSideView.data() &&
      (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)) {
    updateConstraints();
    update();
  }
  return ZQLSimpleColorView::eventFilter(watched, event);
}

void ZQLAudioTracksView::updateConstraints() {
  int tabX = kGap;
  int controlX = kGap;
  int tabBottom = kGap;
  const auto controlOf = [this](const QPointer<QObject>& key) -> QWidget* {
    // The count comes first because operator[] would insert an empty entry for an unknown key.
    return mTrackControlViews.count(key.data()) != 0 ? mTrackControlViews[key.data()].data() : nullptr;
  };
  int stripsWidth = 0;
  for (const QPointer<QObject>& key : mTrackOrder) {
    QWidget* tab = mTrackTabViews.count(key.data()) != 0 ? mTrackTabViews[key.data()].data() : nullptr;
    if (tab != nullptr) tabBottom = kGap + tab->height();
    if (QWidget* control = controlOf(key)) stripsWidth += control->width() + kGap;
  }
  // A strip's height over a bottom edge: what leaves the scroll area its wanted height, within the
  // strip's limits. A strip without a maximum keeps its height as its full height.
  const auto stripHeightOver = [&](const QWidget* control, int bottom) {
    const int full = control->maximumHeight() < QWIDGETSIZE_MAX ? control->maximumHeight() : control->height();
    // With bottom 599, tabs ending at 23 and 452 wanted, the room is 599 - 24 - 452 - 1 = 122. A
    // strip limited to 100 to 300 becomes 122 high, and the scroll area gets exactly its 452.
    const int room = bottom - (tabBottom + kGap) - mWantedScrollHeight - kGap;
    return mWantedScrollHeight > 0 ? std::clamp(room, std::min(control->minimumHeight(), full), full) : full;
  };
  const auto tallestStripOver = [&](int bottom) {
    int tallest = 0;
    for (const QPointer<QObject>& key : mTrackOrder) {
      if (const QWidget* control = controlOf(key)) tallest = std::max(tallest, stripHeightOver(control, bottom));
    }
    return tallest;
  };
  QWidget* side = mStripSideView && !mStripSideView->isHidden() ? mStripSideView.data() : nullptr;
  const auto sideHeightFor = [side](int width) {
    return side->hasHeightForWidth() ? side->heightForWidth(width) : side->minimumHeight();
  };
  // Beside the strips where the row has room for it (no higher than the strips), under them
  // otherwise.
  const int sideRoom = width() - kGap - (kGap + stripsWidth);
  bool sideBeside = false;
  int sideHeight = 0;
  if (side != nullptr) {
    // -1 marks a row too narrow for the side view's minimum width and rules out the place beside
    // the strips.
    const int besideHeight = sideRoom >= side->minimumWidth() ? sideHeightFor(sideRoom) : -1;
    const int tallest = tallestStripOver(height() - kGap);
    sideBeside = besideHeight > 0 && (stripsWidth == 0 || besideHeight <= std::max(tallest, side->minimumHeight()));
    sideHeight = sideBeside ? besideHeight : std::max(0, sideHeightFor(width() - 2 * kGap));
  }
  // A side view under the strips lifts them by its height and a gap: at height 600 and side height
  // 50 the strips end at 548 and the side view starts at 549.
  const int stripsBottom = side != nullptr && !sideBeside ? height() - kGap - sideHeight - kGap : height() - kGap;
  int controlTop = side != nullptr ? height() - kGap - sideHeight : height() - kGap;
  for (const QPointer<QObject>& key : mTrackOrder) {
    QWidget* tab = mTrackTabViews.count(key.data()) != 0 ? mTrackTabViews[key.data()].data() : nullptr;
    QWidget* control = controlOf(key);
    if (tab != nullptr) {
      const QSize size = tab->size();
      tab->setGeometry(tabX, kGap, size.width(), size.height());
      tabX += size.width() + kGap;
    }
    if (control != nullptr) {
      const int stripHeight = stripHeightOver(control, stripsBottom);
      control->setGeometry(controlX, stripsBottom - stripHeight, control->width(), stripHeight);
      controlX += control->width() + kGap;
      // The highest top among strips and side view limits the scroll area.
      controlTop = std::min(controlTop, stripsBottom - stripHeight);
    }
  }
  if (side != nullptr) {
    const int sideX = sideBeside ? kGap + stripsWidth : kGap;
    side->setGeometry(sideX, height() - kGap - sideHeight, width() - kGap - sideX, sideHeight);
  }
  const int scrollTop = mTrackOrder.empty() ? kGap : tabBottom + kGap;
  const int scrollBottom = mTrackOrder.empty() && side == nullptr ? height() - kGap : controlTop - kGap;
  mScrollView->setGeometry(kGap, scrollTop, std::max(0, width() - 2 * kGap), std::max(0, scrollBottom - scrollTop));
  mAddBeamButton->move(tabX, kGap);
}

void ZQLAudioTracksView::resizeEvent(QResizeEvent* event) {
  ZQLSimpleColorView::resizeEvent(event);
  updateConstraints();
}

// Leaves the tab's bottom and the strip's top open, so that the selected beam's outline can run on
// around the scroll area.
void ZQLAudioTracksView::frameTabView(QPainter& painter, QWidget* tab, QWidget* control, const QColor& color) const {
  painter.setPen(QPen(color, 1));
  QPainterPath path;
  const QRectF t = Grown(tab);
  path.moveTo(t.bottomLeft());
  path.lineTo(t.topLeft());
  path.lineTo(t.topRight());
  path.lineTo(t.bottomRight());
  const QRectF c = Grown(control);
  path.moveTo(c.topLeft());
  path.lineTo(c.bottomLeft());
  path.lineTo(c.bottomRight());
  path.lineTo(c.topRight());
  painter.drawPath(path);
}

void ZQLAudioTracksView::paintEvent(QPaintEvent* event) {
  ZQLSimpleColorView::paintEvent(event);
  QPainter painter(this);
  for (const auto& [key, tab] : mTrackTabViews) {
    const auto control = mTrackControlViews.find(key);
    if (key == mSelectedTrackId.data() || !tab || control == mTrackControlViews.end() || !control->second) continue;
    // A factor of about 333 leaves roughly 30 % of the colour's brightness. at() relies on the
    // colour being added and erased together with the views.
    frameTabView(painter, tab, control->second, mTrackFrameColors.at(key).darker(100.0 / 0.3));
  }
  QObject* selected = mSelectedTrackId.data();
  const auto tab = selected != nullptr ? mTrackTabViews.find(selected) : mTrackTabViews.end();
  const auto control = selected != nullptr ? mTrackControlViews.find(selected) : mTrackControlViews.end();
  if (tab == mTrackTabViews.end() || control == mTrackControlViews.end() || !tab->second || !control->second) return;
  const QColor color = mTrackFrameColors.at(selected);
  // Drawn after the dimmed frames, because neighbours share a one-pixel gap and the selected
  // colour has to win there.
  frameTabView(painter, tab->second, control->second, color);
  const QRectF s = Grown(mScrollView);
  const QRectF t = Grown(tab->second);
  const QRectF c = Grown(control->second);
  QPainterPath path;
  // Runs from the tab's right edge around the scroll area to the strip's right edge, then likewise
  // on the left. The stretches below the tab and above the strip stay open, joining all three into
  // one outline.
  path.moveTo(t.right(), s.top());
  path.lineTo(s.topRight());
  path.lineTo(s.bottomRight());
  path.lineTo(c.right(), s.bottom());
  path.moveTo(c.left(), s.bottom());
  path.lineTo(s.bottomLeft());
  path.lineTo(s.topLeft());
  path.lineTo(t.left(), s.top());
  painter.setPen(QPen(color, 1));
  painter.drawPath(path);
}
