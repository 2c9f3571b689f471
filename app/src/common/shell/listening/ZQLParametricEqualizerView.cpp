/*
 * Shows the equalizer's response curve and, while editable, a straight-line approximation with the
 * draggable filter handles on it. Handles enter mHandles through childEvent when they become
 * children, and filtersWasUpdated sorts and places them. Mouse moves choose which of the two
 * curves is hovered; near the approximation an insertion handle appears, and a click on it opens a
 * small popup whose buttons ask the filter provider for a new filter at the hovered frequency.
 * Conversions between pixels, frequency and gain go through mPlotBox, so its frame must match the
 * widget before it is used.
 */
#include <shell/listening/ZQLParametricEqualizerView.h>

#include <shell/listening/ZQLFilterProvider.h>
#include <shell/listening/ZQLParametricEqualizerHandle.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLOnScreen.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <zqf/log/ZqLog.h>

#include <QChildEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

const QFont& LabelFont() {
  static const QFont font = [] {
    QFont made("Lucida Grande");
    made.setPointSizeF(11);
    return made;
  }();
  return font;
}

// Half away from zero.
double RoundHalfAway(double value) { return std::round(value); }

// The rectangle grown to whole-point edges.
QRectF Integral(const QRectF& rect) {
  const double left = std::floor(rect.left());
  const double top = std::floor(rect.top());
  return QRectF(left, top, std::ceil(rect.right()) - left, std::ceil(rect.bottom()) - top);
}

}  // namespace

ZQLParametricEqualizerView::ZQLParametricEqualizerView(QWidget* parent) : QWidget(parent) {
  setObjectName("equalizerView");
  const ZQLAppTheme& theme = ZQLThemeManager::currentTheme();
  mResponseColor = ZQLQtTheme::Color(theme.equalizerResponseColor());
  mInsertHandleColor = ZQLQtTheme::Color(theme.equalizerAddFilterHandleColor());
  mPlotBox.setMinValue(kMinimumGainDb);
  mPlotBox.setMaxValue(kMaximumGainDb);
  // Hovering needs move events while no button is held, which Qt sends just with tracking on.
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// The handles are child widgets and still exist here; the QWidget destructor deletes them after
// this body has run.
ZQLParametricEqualizerView::~ZQLParametricEqualizerView() {
  mSelectedHandle = nullptr;
  mActiveHandles.clear();
}

// Stores the data without a repaint. Frequencies must ascend, since the lookup is a binary search;
// if the lengths differ, the surplus of the longer vector is ignored.
void ZQLParametricEqualizerView::setResponseCurve(std::vector<float> gainsDb, std::vector<float> frequenciesHz) {
  mResponseCurveValues = std::move(gainsDb);
  mResponseCurveFrequencies = std::move(frequenciesHz);
}

// The function's second argument picks a side of a corner: asymptotePolyline uses 1 for the value
// reached from lower frequencies and 0 for the value that continues upwards.
void ZQLParametricEqualizerView::setAsymptoticResponseFunction(AsymptoticFunction function) {
  mAsymptoticFunction = std::move(function);
}

void ZQLParametricEqualizerView::filtersWasUpdated() {
  // Deleted handles must go first, because the comparison below dereferences its operands without
  // a check.
  std::erase_if(mHandles, [](const QPointer<ZQLParametricEqualizerHandle>& handle) { return handle.isNull(); });
  // asymptotePolyline walks this list from low to high frequency, so the order shapes the drawn
  // line. The stable sort keeps handles at equal frequencies from swapping places.
  std::stable_sort(mHandles.begin(), mHandles.end(), [](const auto& a, const auto& b) {
    return a->frequencyPositionInHz() < b->frequencyPositionInHz();
  });
  layoutHandles();
  update();
}

void ZQLParametricEqualizerView::layoutHandles() {
  // Handle positions derive from the frame, so it has to be set before the loop.
  mPlotBox.setFrame(QRectF(rect()));
  for (const auto& handle : mHandles) {
    if (handle.isNull()) continue;
    handle->setFrameCenter(mPlotBox.pointForFrequency(handle->frequencyPositionInHz(), handle->gainPositionInDb()));
  }
}

// setParent makes childEvent register the handle. It neither sorts nor places it;
// filtersWasUpdated does that. Null is ignored.
void ZQLParametricEqualizerView::addHandle(ZQLParametricEqualizerHandle* handle) {
  if (handle == nullptr) return;
  handle->setParent(this);
  // Qt hides a widget when its parent changes, so visibility has to be set afterwards.
  handle->setVisible(mEditable);
}

// Drops the view's own references and nothing more: the handle stays a child widget and is not
// deleted.
void ZQLParametricEqualizerView::removeHandle(ZQLParametricEqualizerHandle* handle) { forgetHandle(handle); }

void ZQLParametricEqualizerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutHandles();
}

void ZQLParametricEqualizerView::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  if (event->added()) {
    // The cast works because the handle is fully built before it gets a parent. A handle that
    // passed the view as parent to its base constructor would not yet be recognised here.
    if (auto* handle = qobject_cast<ZQLParametricEqualizerHandle*>(event->child())) {
      mHandles.emplace_back(handle);
      handle->setVisible(mEditable);
    }
  } else if (event->removed()) {
    // The child may be leaving from within its destructor, when it is no longer a handle to
    // qobject_cast, so it is passed on as a plain QObject.
    forgetHandle(event->child());
  }
}

// Compares addresses only and calls nothing on the object, which may be half destroyed. List,
// active set and selection are all cleared of it, so that no later call reaches a deleted handle.
void ZQLParametricEqualizerView::forgetHandle(QObject* object) {
  std::erase_if(mHandles, [object](const QPointer<ZQLParametricEqualizerHandle>& handle) {
    return handle.isNull() || handle.data() == object;
  });
  for (auto it = mActiveHandles.begin(); it != mActiveHandles.end();) {
    it = static_cast<QObject*>(*it) == object ? mActiveHandles.erase(it) : std::next(it);
  }
  if (static_cast<QObject*>(mSelectedHandle) == object) mSelectedHandle = nullptr;
  update();
}

// While the active set holds a handle, paintEvent leaves out the readout of the response curve.
void ZQLParametricEqualizerView::markHandleAsActive(ZQLParametricEqualizerHandle* handle) {
  mActiveHandles.insert(handle);
  update();
}

void ZQLParametricEqualizerView::markHandleAsInactive(ZQLParametricEqualizerHandle* handle) {
  mActiveHandles.erase(handle);
  update();
}

// Keeps at most one handle selected: the old one is told before the new one is stored. Null just
// clears the selection. Passing the selected handle again repeats setSelected(true) on it.
void ZQLParametricEqualizerView::selectHandle(ZQLParametricEqualizerHandle* handle) {
  if (handle != mSelectedHandle) {
    if (mSelectedHandle != nullptr) mSelectedHandle->setSelected(false);
    mSelectedHandle = handle;
  }
  if (mSelectedHandle != nullptr) mSelectedHandle->setSelected(true);
}

void ZQLParametricEqualizerView::setEditable(bool editable) {
  mEditable = editable;
  for (const auto& handle : mHandles) {
    if (!handle.isNull()) handle->setVisible(editable);
  }
  update();
  closePopover();
  if (mEditable) setIsHoveringAsymptoticCurve(false);
}

// Interpolates linearly in Hz between the two samples around the frequency and holds the end
// values outside the range. With 0 dB at 100 Hz and 6 dB at 200 Hz, 150 Hz gives 3 dB, 50 Hz gives
// 0 dB and 500 Hz gives 6 dB. An empty curve gives 0 dB.
double ZQLParametricEqualizerView::responseCurveGainForFrequency(double frequencyHz) const {
  const size_t count = std::min(mResponseCurveValues.size(), mResponseCurveFrequencies.size());
  if (count == 0) return 0.0;
  const auto end = mResponseCurveFrequencies.begin() + static_cast<std::ptrdiff_t>(count);
  // Finds the first sample strictly above the frequency. In ascending data the sample before it is
  // therefore lower, and the division at the end has a non-zero divisor.
  const auto above = std::upper_bound(mResponseCurveFrequencies.begin(), end, frequencyHz,
                                      [](double f, float sample) { return f < static_cast<double>(sample); });
  const auto index = static_cast<size_t>(above - mResponseCurveFrequencies.begin());
  if (index >= count) return mResponseCurveValues[count - 1];
  if (index == 0) return mResponseCurveValues[0];
  const double f0 = mResponseCurveFrequencies[index - 1];
  const double f1 = mResponseCurveFrequencies[index];
  const double g0 = mResponseCurveValues[index - 1];
  const double g1 = mResponseCurveValues[index];
  return g0 + (g1 - g0) * (frequencyHz - f0) / (f1 - f0);
}

double ZQLParametricEqualizerView::responseCurveYForX(double x) const {
  return mPlotBox.yForValue(responseCurveGainForFrequency(mPlotBox.frequencyInHzForX(x)));
}

double ZQLParametricEqualizerView::asymptoticGain(double frequencyHz, int64_t side) const {
  return mAsymptoticFunction ? mAsymptoticFunction(frequencyHz, side) : 0.0;
}

double ZQLParametricEqualizerView::asymptoticCurveYForX(double x) const {
  return mPlotBox.yForValue(asymptoticGain(mPlotBox.frequencyInHzForX(x), 0));
}

QString ZQLParametricEqualizerView::readoutText(double frequencyHz, double gainDb) {
  char text[96];
  std::snprintf(text, sizeof text, "%.1f Hz / %.1f dB", frequencyHz, gainDb);
  return QString::fromUtf8(text);
}

// Draws a dashed vertical line from the given point to the bottom of the plot, with a gap where
// the readout stands.
void ZQLParametricEqualizerView::drawFrequencyIndicationLine(QPainter& painter, double frequencyHz,
                                                             double gainDb) const {
  const QString text = readoutText(frequencyHz, gainDb);
  const QFont& font = LabelFont();
  // Measured once, which is enough because LabelFont returns the same font on each call.
  static const QFontMetricsF metrics(font);
  const double w = metrics.horizontalAdvance(text);
  const double h = metrics.height();
  const QPointF p = mPlotBox.pointForFrequency(frequencyHz, gainDb);
  const QPointF b = mPlotBox.pointForFrequency(frequencyHz, mPlotBox.minValue());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPen pen(QColor::fromRgbF(1, 1, 1, 0.8), 1.0);
  pen.setDashPattern({3.0, 3.0});
  // The dashes stay put as the line grows.
  pen.setDashOffset(p.y() - 3.0 * RoundHalfAway(p.y() / 3.0));
  painter.setPen(pen);
  QPainterPath path;
  path.moveTo(p);
  // The gap is exactly one text height. With h = 16 the line stops 28 pixels above the bottom and
  // resumes at 12, and the text rectangle fills the space between.
  path.lineTo(b.x(), b.y() - 1.75 * h);
  path.moveTo(b.x(), b.y() - 0.75 * h);
  path.lineTo(b);
  painter.drawPath(path);
  painter.setFont(font);
  painter.setPen(Qt::white);
  const double left = RoundHalfAway(b.x() - w / 2.0);
  const double bottom = RoundHalfAway(b.y() - 0.75 * h);
  painter.drawText(QRectF(left, bottom - h, w + 1.0, h), Qt::AlignLeft | Qt::AlignBottom, text);
  painter.restore();
}

void ZQLParametricEqualizerView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Set on each paint because everything drawn below, and the cached background, is placed by it.
  mPlotBox.setFrame(QRectF(rect()));
  const qreal ratio = devicePixelRatioF();
  // The grid is drawn into a pixmap in device pixels and redrawn only when size or pixel ratio
  // changes: 300 x 200 at ratio 1.5 needs 450 x 300. Anything else that alters the grid's look has
  // to reset mBackground.
  if (mBackground.size() != size() * ratio) {
    mBackground = QPixmap(size() * ratio);
    mBackground.setDevicePixelRatio(ratio);
    mBackground.fill(Qt::transparent);
    QPainter background(&mBackground);
    mPlotBox.draw(background);
  }
  painter.drawPixmap(0, 0, mBackground);
  const QPolygonF curve = responseCurvePolyline();
  if (!curve.isEmpty()) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(mResponseColor, mIsHoveringResponseCurve ? 3.0 : 2.0));
    painter.drawPolyline(curve);
    painter.restore();
    // An active handle can show a readout of its own, so this one gives way to it.
    if (mIsHoveringResponseCurve && mActiveHandles.empty()) {
      drawFrequencyIndicationLine(painter, mHoveringFrequency, responseCurveGainForFrequency(mHoveringFrequency));
    }
  }
  if (!mEditable) return;
  drawAsymptotes(painter);
  // These lines lie beneath the handles, since Qt paints child widgets after their parent.
  for (const auto& handle : mHandles) {
    if (!handle.isNull()) handle->drawIndicators(painter, mPlotBox);
  }
  if (mIsHoveringAsymptoticCurve && mAsymptoticFunction) {
    drawFrequencyIndicationLine(painter, mHoveringFrequency, asymptoticGain(mHoveringFrequency, 0));
    drawFilterInsertionHandle(painter);
  }
}

QPolygonF ZQLParametricEqualizerView::responseCurvePolyline() const {
  const size_t count = std::min(mResponseCurveValues.size(), mResponseCurveFrequencies.size());
  QPolygonF curve;
  // A single point makes no line; the empty result tells paintEvent to skip the curve.
  if (count < 2) return curve;
  curve.reserve(static_cast<qsizetype>(count));
  for (size_t i = 0; i < count; ++i) {
    curve.append(mPlotBox.pointForFrequency(mResponseCurveFrequencies[i], mResponseCurveValues[i]));
  }
  return curve;
}

// Builds the line from the plot's lowest to its highest frequency with two points for each handle,
// so two handles give 2 * 2 + 2 = 6 points. mHandles must be sorted by frequency, or the line
// would double back.
QPolygonF ZQLParametricEqualizerView::asymptotePolyline() const {
  QPolygonF path;
  if (!mAsymptoticFunction) return path;
  const double low = mPlotBox.minFrequencyInHz();
  const double high = mPlotBox.maxFrequencyInHz();
  path.reserve(static_cast<qsizetype>(2 * mHandles.size() + 2));
  path.append(mPlotBox.pointForFrequency(low, mAsymptoticFunction(low, 0)));
  for (const auto& handle : mHandles) {
    if (handle.isNull()) continue;
    const double f = handle->frequencyPositionInHz();
    // Both sides of the corner are added; where they differ, the line makes a vertical step.
    path.append(mPlotBox.pointForFrequency(f, mAsymptoticFunction(f, 1)));
    path.append(mPlotBox.pointForFrequency(f, mAsymptoticFunction(f, 0)));
  }
  path.append(mPlotBox.pointForFrequency(high, mAsymptoticFunction(high, 1)));
  return path;
}

void ZQLParametricEqualizerView::drawAsymptotes(QPainter& painter) const {
  const QPolygonF path = asymptotePolyline();
  if (path.isEmpty()) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(Qt::white, mIsHoveringAsymptoticCurve ? 2.0 : 1.0));
  painter.drawPolyline(path);
  painter.restore();
}

void ZQLParametricEqualizerView::drawFilterInsertionHandle(QPainter& painter) const {
  const QRectF circle = Integral(mFilterInsertionHandleRect.adjusted(1, 1, -1, -1));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(Qt::white, 1.0));
  painter.setBrush(mInsertHandleColor);
  painter.drawEllipse(circle);
  const QRectF plus = circle.adjusted(2, 2, -2, -2);
  QPen cross(Qt::white, 2.0);
  // A flat cap ends the arms at the edges of the inner square instead of extending them by half
  // the pen width.
  cross.setCapStyle(Qt::FlatCap);
  painter.setPen(cross);
  painter.drawLine(QPointF(plus.center().x(), plus.top()), QPointF(plus.center().x(), plus.bottom()));
  painter.drawLine(QPointF(plus.left(), plus.center().y()), QPointF(plus.right(), plus.center().y()));
  painter.restore();
}

// Picks the hovered curve by vertical distance. The response curve has to be nearer by at least
// kHoverTieDistance; in a closer contest the asymptotic curve wins, so that a filter can still be
// inserted where the two nearly coincide. With fewer than two curve points the hover state stays
// as it is.
void ZQLParametricEqualizerView::mouseMovedTo(const QPointF& p) {
  if (std::min(mResponseCurveValues.size(), mResponseCurveFrequencies.size()) < 2) return;
  mPlotBox.setFrame(QRectF(rect()));
  const double yR = responseCurveYForX(p.x());
  const double dR = std::abs(yR - p.y());
  // Without an asymptotic function its distance is infinite, so the response curve cannot lose to
  // it.
  const double infinite = std::numeric_limits<double>::infinity();
  const double yA = mAsymptoticFunction ? asymptoticCurveYForX(p.x()) : 0.0;
  const double dA = mAsymptoticFunction ? std::abs(yA - p.y()) : infinite;
  const double d = std::abs(dR - dA);
  const bool popoverShown = isPopoverShown();
  setIsHoveringResponseCurve(dR < kHoverDistance && dR < dA && d >= kHoverTieDistance && !popoverShown);
  bool candidate = mAsymptoticFunction && dA < kHoverDistance && (dA < dR || d < kHoverTieDistance);
  const QRectF square(p.x() - kInsertionHandleSize / 2, yA - kInsertionHandleSize / 2, kInsertionHandleSize,
                      kInsertionHandleSize);
  // No insertion is offered where the new circle would overlap an existing handle.
  for (const auto& handle : mHandles) {
    if (!handle.isNull() && square.intersects(QRectF(handle->geometry()))) candidate = false;
  }
  // While the popup is open, frequency and rectangle stay frozen, since its buttons insert at
  // mHoveringFrequency. The hover flag is left alone too, because clearing it would close the
  // popup.
  if (!popoverShown) {
    mHoveringFrequency = mPlotBox.frequencyInHzForX(p.x());
    mFilterInsertionHandleRect = square;
    setIsHoveringAsymptoticCurve(candidate);
  }
  // The setters repaint just on a change, but the readout has to follow each move along the curve.
  if (mIsHoveringResponseCurve || mIsHoveringAsymptoticCurve) update();
}

// Handles accept their own presses, so this one landed beside them and clears the selection. A
// press on the insertion handle toggles the popup; a press elsewhere closes it.
void ZQLParametricEqualizerView::mouseDownAt(const QPointF& p) {
  if (!mEditable) return;
  if (mIsHoveringAsymptoticCurve && mFilterInsertionHandleRect.contains(p)) {
    if (isPopoverShown()) {
      closePopover();
    } else {
      showNewFilterPopover(mFilterInsertionHandleRect);
    }
  } else if (isPopoverShown()) {
    closePopover();
  }
  selectHandle(nullptr);
}

void ZQLParametricEqualizerView::mouseMoveEvent(QMouseEvent* event) { mouseMovedTo(event->position()); }

void ZQLParametricEqualizerView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) mouseDownAt(event->position());
  event->accept();
}

void ZQLParametricEqualizerView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

bool ZQLParametricEqualizerView::isPopoverShown() const {
  return !mFilterInsertionPopover.isNull() && mFilterInsertionPopover->isVisible();
}

void ZQLParametricEqualizerView::closePopover() {
  if (isPopoverShown()) mFilterInsertionPopover->hide();
}

// The popup is built on first use as a child of the view, which therefore owns it, and is merely
// hidden and shown afterwards.
void ZQLParametricEqualizerView::showNewFilterPopover(const QRectF& rect) {
  if (mFilterInsertionPopover.isNull()) {
    auto* popover = new QWidget(this, Qt::Popup);
    popover->setObjectName("filterInsertionPopover");
    auto* layout = new QHBoxLayout(popover);
    layout->setContentsMargins(6, 6, 6, 6);
    const auto add = [&](const char* name, const char* title, void (ZQLParametricEqualizerView::*action)()) {
      auto* button = new QPushButton(title, popover);
      button->setObjectName(name);
      // Captures this and action by value, as the connection outlives the enclosing lambda and its
      // locals.
      connect(button, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
      layout->addWidget(button);
    };
    add("lowshelfButton", "Low shelf", &ZQLParametricEqualizerView::lowshelfButtonClicked);
    add("highshelfButton", "High shelf", &ZQLParametricEqualizerView::highshelfButtonClicked);
    add("peakButton", "Peak", &ZQLParametricEqualizerView::peakButtonClicked);
    popover->adjustSize();
    mFilterInsertionPopover = popover;
  }
  if (isPopoverShown()) return;
  // Above the rectangle, centred on it.
  const QPoint anchor = mapToGlobal(QPointF(rect.center().x(), rect.top()).toPoint());
  const QSize size = mFilterInsertionPopover->sizeHint();
  // With the anchor at (300, 200) and a popup of 120 x 40, the requested corner is (240, 160).
  ZQLOnScreen::move(*mFilterInsertionPopover, QPoint(anchor.x() - size.width() / 2, anchor.y() - size.height()), *this);
  mFilterInsertionPopover->show();
}

// The hover display is reset before the provider is checked, so the popup closes even when there
// is none. The frequency is the one frozen when the popup opened. The high shelf and peak handlers
// follow the same steps.
void ZQLParametricEqualizerView::lowshelfButtonClicked() {
  closePopover();
  mIsHoveringResponseCurve = false;
  update();
  if (mFilterProvider == nullptr) {
    ZqPrintError("%s Error: no filter provider", "-[ZQLParametricEqualizerView lowshelfButtonClicked:]");
    return;
  }
  mFilterProvider->addLowshelfAtFrequency(mHoveringFrequency);
}

void ZQLParametricEqualizerView::highshelfButtonClicked() {
  closePopover();
  mIsHoveringResponseCurve = false;
  update();
  if (mFilterProvider == nullptr) {
    ZqPrintError("%s Error: no filter provider", "-[ZQLParametricEqualizerView highshelfButtonClicked:]");
    return;
  }
  mFilterProvider->addHighshelfAtFrequency(mHoveringFrequency);
}

void ZQLParametricEqualizerView::peakButtonClicked() {
  closePopover();
  mIsHoveringResponseCurve = false;
  update();
  if (mFilterProvider == nullptr) {
    ZqPrintError("%s Error: no filter provider", "-[ZQLParametricEqualizerView peakButtonClicked:]");
    return;
  }
  mFilterProvider->addPeakAtFrequency(mHoveringFrequency);
}

void ZQLParametricEqualizerView::setIsHoveringResponseCurve(bool hovering) {
  if (hovering == mIsHoveringResponseCurve) return;
  mIsHoveringResponseCurve = hovering;
  update();
}

void ZQLParametricEqualizerView::setIsHoveringAsymptoticCurve(bool hovering) {
  if (hovering == mIsHoveringAsymptoticCurve) return;
  mIsHoveringAsymptoticCurve = hovering;
  update();
  // The popup belongs to the hovered spot, so it closes when the hover ends.
  if (!hovering) closePopover();
}
