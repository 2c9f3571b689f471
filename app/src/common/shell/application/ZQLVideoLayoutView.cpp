/*
 * Places the video views by geometry and not with a Qt layout. layoutSubviews() gathers the main
 * view first and then the other shown children, and gives them the frames that ZQLVideoLayout
 * works out for their number. A resize, a new main view, the GPS cover and setNeedsLayout() each
 * run it; adding an auxiliary view does not, so that view gets its place at the next such run.
 */
#include "shell/application/ZQLVideoLayoutView.h"

#include <shell/mainview/ZQLVideoLayout.h>
#include <shell/opengl/ZQLCocoaOpenGlView.h>

#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>

ZQLVideoLayoutView::ZQLVideoLayoutView(QWidget* parent) : QWidget(parent) {}

ZQLCocoaOpenGlView* ZQLVideoLayoutView::mainVideoView() {
  // The QPointer becomes null when the view is deleted elsewhere, and the next call then makes a
  // new one.
  if (!mMain) {
    setMainVideoView(new ZQLCocoaOpenGlView(this));
  }
  return mMain;
}

void ZQLVideoLayoutView::setMainVideoView(ZQLCocoaOpenGlView* view) {
  mMain = view;
  view->setParent(this);
  // Put at the bottom of the stack, so that it does not hide the thumbnails.
  view->lower();
  layoutSubviews();
}

OpenGlView& ZQLVideoLayoutView::mainVideoOpenGlView() { return *mainVideoView()->cppWrapper(); }

OpenGlView& ZQLVideoLayoutView::addAuxiliaryOpenGlView() {
  auto* view = new ZQLCocoaOpenGlView(this);
  view->show();
  return *view->cppWrapper();
}

void ZQLVideoLayoutView::removeSubviewsOtherThanMainVideoView() {
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child != mMain) {
      // The deletion waits for the event loop, so code still running in the view can finish.
      // Hiding and detaching it takes it out of sight and out of findChildren() at once.
      child->deleteLater();
      child->hide();
      child->setParent(nullptr);
    }
  }
  // The cover was among the children removed above, but it lives until its deferred deletion, so
  // the QPointer has not cleared itself yet.
  mGps = nullptr;
}

void ZQLVideoLayoutView::showGpsView(ZQLGPSViewController&) {
  // The map itself is not drawn yet: a plain cover says what would be there.
  auto* cover = new QLabel("GPS positions", this);
  cover->setAlignment(Qt::AlignCenter);
  cover->setAutoFillBackground(true);
  cover->show();
  mGps = cover;
  layoutSubviews();
}

void ZQLVideoLayoutView::removeGpsView() {
  if (mGps) {
    mGps->deleteLater();
    mGps->hide();
  }
  mGps = nullptr;
}

void ZQLVideoLayoutView::setNeedsLayout() { layoutSubviews(); }

void ZQLVideoLayoutView::setMainVideoViewDisableEvents(bool disable) { mainVideoView()->setDisableEvents(disable); }

void ZQLVideoLayoutView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutSubviews();
}

void ZQLVideoLayoutView::layoutSubviews() {
  std::vector<QWidget*> views;
  if (mMain) views.push_back(mMain);
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // isVisibleTo() also counts children while the window itself is not yet shown, which
    // isVisible() would not.
    if (child != mMain && child != mGps && child->isVisibleTo(this)) views.push_back(child);
  }
  const auto frames = ZQLVideoLayout::Frames({0, 0, static_cast<double>(width()), static_cast<double>(height())},
                                             static_cast<int>(views.size()));
  for (size_t i = 0; i < views.size(); ++i) {
    // In a height of 720, a frame with y = 20 and height 100 gets top = 720 - 20 - 100 = 600.
    const auto& frame = frames[i];
    // The layout's y grows upwards from the bottom edge.
    const double top = height() - frame.y - frame.height;
    views[i]->setGeometry(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(top)),
                          static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height)));
  }
  if (mGps) {
    mGps->setGeometry(rect());
    mGps->raise();
  }
}
