/*
 * Draws and drives the round handles that stand for equalizer filters on the plot. Mouse events
 * pass through pressAt, dragTo and releaseAt, which tell a click from a drag: a click toggles the
 * selection through the view, while a drag runs the start, dragged and end callbacks. Hover and
 * drag state merge into one active flag, and the view hears of its changes. A handle paints just
 * its own circle; the guide lines reach beyond its rectangle, so the view calls drawIndicators
 * with its own painter, and the cutoff, peak and shelf subclasses each draw there what suits their
 * filter.
 */
#include <shell/listening/ZQLParametricEqualizerHandle.h>

#include <shell/listening/ZQLDecibelFrequencyPlotBox.h>
#include <shell/listening/ZQLParametricEqualizerView.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/EqGainFilter.h>

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

// Starts without a parent, so it is no child of the view until
// ZQLParametricEqualizerView::addHandle adopts it. The selected colour comes from the theme that
// is current at this moment.
ZQLParametricEqualizerHandle::ZQLParametricEqualizerHandle(const QRect& frame, ZQLDecibelFrequencyPlotBox& plotBox,
                                                           ZQLParametricEqualizerView* view)
    : QWidget(nullptr), mView(view), mPlotBox(plotBox) {
  setObjectName("equalizerHandle");
  mSelectedColor = ZQLQtTheme::Color(ZQLThemeManager::currentTheme().equalizerFilterHandleColor());
  setGeometry(frame);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_Hover);
}

ZQLParametricEqualizerHandle::~ZQLParametricEqualizerHandle() = default;

void ZQLParametricEqualizerHandle::setFilterEnabled(bool enabled) {
  if (enabled == mFilterEnabled) return;
  mFilterEnabled = enabled;
  update();
}

// Has no early return for an unchanged value: the view passes true again when the selected handle
// is selected once more, and the callback then runs again.
void ZQLParametricEqualizerHandle::setSelected(bool selected) {
  mSelected = selected;
  if (mHandleSelectionChangeCallback) mHandleSelectionChangeCallback(selected);
  update();
}

// Turns a centre into a top-left corner, with halves rounded away from zero: a 13 pixel wide
// handle centred on x = 100 gives 93.5 and moves to 94.
void ZQLParametricEqualizerHandle::setFrameCenter(const QPointF& center) {
  // Widgets sit on whole pixels; the centre is what counts.
  move(static_cast<int>(std::lround(center.x() - width() / 2.0)),
       static_cast<int>(std::lround(center.y() - height() / 2.0)));
}

void ZQLParametricEqualizerHandle::setHoverActive(bool active) {
  mHoverIsActive = active;
  setIsActive(mBeingDragged || mHoverIsActive);
}

// A drag alone keeps the handle active, so it stays in the view's active set even when the pointer
// runs ahead of it and leaves its rectangle.
void ZQLParametricEqualizerHandle::setBeingDragged(bool dragged) {
  mBeingDragged = dragged;
  setIsActive(mBeingDragged || mHoverIsActive);
}

void ZQLParametricEqualizerHandle::setIsActive(bool active) {
  if (active == mHandleIsActive) return;
  mHandleIsActive = active;
  if (mView != nullptr) {
    if (active) {
      mView->markHandleAsActive(this);
    } else {
      mView->markHandleAsInactive(this);
    }
  }
  update();
}

// Works out hover from the pointer position, so a handle that is shown under a resting pointer
// need not wait for an enter event.
void ZQLParametricEqualizerHandle::createTrackingArea() {
  if (!isVisible()) return;
  setHoverActive(rect().contains(mapFromGlobal(QCursor::pos())));
}

void ZQLParametricEqualizerHandle::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  createTrackingArea();
}

void ZQLParametricEqualizerHandle::drawIndicators(QPainter&, ZQLDecibelFrequencyPlotBox&) {}

void ZQLParametricEqualizerHandle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF circle(1.0, 1.0, width() - 2.0, height() - 2.0);
  if (!mFilterEnabled) {
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.1), 1.0));
    painter.setBrush(Qt::NoBrush);
  } else if (mHandleIsActive || mSelected) {
    painter.setPen(QPen(Qt::white, 1.0));
    painter.setBrush(mSelectedColor);
  } else {
    painter.setPen(QPen(Qt::white, 1.0));
    // The platform's gray (0.5) darkened by 0.7 towards black.
    painter.setBrush(QColor::fromRgbF(0.15, 0.15, 0.15, 1.0));
  }
  // Together with the inset of 1 this makes 1.5 on each side: a 16 pixel handle gets an ellipse
  // from 1.5 to 14.5, whose 1 pixel outline stays inside the widget.
  painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
}

void ZQLParametricEqualizerHandle::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  setHoverActive(true);
}

void ZQLParametricEqualizerHandle::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  setHoverActive(false);
}

// Points are in window coordinates because the handle may move during a drag, which would shift
// its local coordinates under the pointer.
void ZQLParametricEqualizerHandle::pressAt(const QPointF& windowPoint) {
  mPressed = true;
  mMouseDownPoint = windowPoint;
}

// The first move after a press starts the drag, with no minimum distance. The start callback gets
// the press point, then the dragged callback gets the current point in the same call.
void ZQLParametricEqualizerHandle::dragTo(const QPointF& windowPoint) {
  if (!mPressed) return;
  if (!mBeingDragged) {
    setBeingDragged(true);
    if (mHandleDragStartBlock) mHandleDragStartBlock(mMouseDownPoint);
  }
  if (mHandleDraggedBlock) mHandleDraggedBlock(windowPoint);
  if (mView != nullptr) mView->selectHandle(nullptr);
}

void ZQLParametricEqualizerHandle::releaseAt(const QPointF& windowPoint) {
  if (!mPressed) return;
  mPressed = false;
  if (mBeingDragged) {
    setBeingDragged(false);
    if (mHandleDragEndBlock) mHandleDragEndBlock(windowPoint);
    // The pointer may have left the handle while it was held.
    setHoverActive(rect().contains(mapFromGlobal(QCursor::pos())));
    // Leaving here keeps the end of a drag from also counting as a click, which would toggle the
    // selection below.
    return;
  }
  if (mView == nullptr) return;
  mView->selectHandle(mSelected ? nullptr : this);
}

void ZQLParametricEqualizerHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressAt(mapTo(window(), event->position()));
  // Accepting keeps the press from the parent view, whose own press handler would clear the
  // selection.
  event->accept();
}

void ZQLParametricEqualizerHandle::mouseMoveEvent(QMouseEvent* event) {
  // Qt reports no single button for a move, so the held buttons are tested instead.
  if (event->buttons() & Qt::LeftButton) dragTo(mapTo(window(), event->position()));
  event->accept();
}

void ZQLParametricEqualizerHandle::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) releaseAt(mapTo(window(), event->position()));
  event->accept();
}

namespace {

QPen GuidePen() { return QPen(QColor::fromRgbF(1, 1, 1, 0.8), 1.0); }

}  // namespace

ZQLEqCutoffFilterHandle::ZQLEqCutoffFilterHandle(const QRect& frame, ZQLDecibelFrequencyPlotBox& plotBox,
                                                 ZQLParametricEqualizerView* view,
                                                 std::shared_ptr<EqCutoffFilter> filter)
    : ZQLParametricEqualizerHandle(frame, plotBox, view), mFilter(std::move(filter)) {}

void ZQLEqCutoffFilterHandle::drawIndicators(QPainter& painter, ZQLDecibelFrequencyPlotBox& plotBox) {
  ZQLParametricEqualizerView* view = equalizerView();
  // The line ends on the response curve, so without curve data there is nothing to aim at.
  if (view == nullptr || !mFilter || !isActive() || view->responseCurveValues().empty() ||
      view->responseCurveFrequencies().empty()) {
    return;
  }
  const double cutoff = mFilter->GetCutoffFrequency();
  const double responseGain = view->responseCurveGainForFrequency(cutoff);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPen pen = GuidePen();
  pen.setDashPattern({3.0, 3.0});
  pen.setDashOffset(0.0);
  painter.setPen(pen);
  painter.drawLine(plotBox.pointForFrequency(mFilter->GetAnchorFrequency(), gainPositionInDb()),
                   plotBox.pointForFrequency(cutoff, responseGain));
  painter.restore();
  view->drawFrequencyIndicationLine(painter, cutoff, responseGain);
}

ZQLEqPeakFilterHandle::ZQLEqPeakFilterHandle(const QRect& frame, ZQLDecibelFrequencyPlotBox& plotBox,
                                             ZQLParametricEqualizerView* view, std::shared_ptr<EqGainFilter> filter)
    : ZQLParametricEqualizerHandle(frame, plotBox, view), mFilter(std::move(filter)) {}

void ZQLEqPeakFilterHandle::drawIndicators(QPainter& painter, ZQLDecibelFrequencyPlotBox& plotBox) {
  ZQLParametricEqualizerView* view = equalizerView();
  // Unlike the cutoff and shelf handles, the peak handle draws its guide line even while inactive;
  // just the readout waits for activity.
  if (view == nullptr || !mFilter) return;
  const double anchor = mFilter->GetAnchorFrequency();
  if (isActive()) view->drawFrequencyIndicationLine(painter, anchor, gainPositionInDb());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(GuidePen());
  // The line is as long as the filter's gain: a handle at 9 dB with a gain of 6 dB gets a line
  // down to 3 dB, and a negative gain makes it run upwards.
  painter.drawLine(plotBox.pointForFrequency(anchor, gainPositionInDb()),
                   plotBox.pointForFrequency(anchor, gainPositionInDb() - mFilter->GetGain()));
  painter.restore();
}

ZQLEqShelfFilterHandle::ZQLEqShelfFilterHandle(const QRect& frame, ZQLDecibelFrequencyPlotBox& plotBox,
                                               ZQLParametricEqualizerView* view, std::shared_ptr<EqGainFilter> filter)
    : ZQLParametricEqualizerHandle(frame, plotBox, view), mFilter(std::move(filter)) {}

void ZQLEqShelfFilterHandle::drawIndicators(QPainter& painter, ZQLDecibelFrequencyPlotBox&) {
  ZQLParametricEqualizerView* view = equalizerView();
  if (view == nullptr || !mFilter || !isActive()) return;
  view->drawFrequencyIndicationLine(painter, mFilter->GetAnchorFrequency(), gainPositionInDb());
}
