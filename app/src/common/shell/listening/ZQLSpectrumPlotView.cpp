/*
 * Paints curves in a plot box and turns mouse and key input into hover readouts, vertical drags
 * and frequency ranges for the callbacks. Mouse moves store the pointer's frequency and value; the
 * snapped readout is worked out at paint time, when mHoverValuesValid says that the old one is
 * stale. Changes to the curves, the box, the size or the hover target clear that flag. Shapes come
 * from ZQLSpectrumPaths and depend on the box frame, which has to match the widget's rectangle
 * before coordinates are converted. As a widget it belongs to the GUI thread.
 */
#include <shell/listening/ZQLSpectrumPlotView.h>

#include <shell/listening/ZQLDecibelFrequencyPlotBox.h>
#include <shell/listening/ZQLPlotCurve.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <zqf/image/RawRgbImage.h>

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

uint64_t FlagsOf(Qt::KeyboardModifiers modifiers) {
  uint64_t flags = 0;
  if (modifiers & Qt::ShiftModifier) flags |= ZQLSpectrumPlotView::kShift;
  if (modifiers & Qt::ControlModifier) flags |= ZQLSpectrumPlotView::kControl;
  if (modifiers & Qt::AltModifier) flags |= ZQLSpectrumPlotView::kOption;
  if (modifiers & Qt::MetaModifier) flags |= ZQLSpectrumPlotView::kCommand;
  return flags;
}

// Zero stands for a key that is no modifier, which the key handlers use to pass the event on.
uint64_t FlagOfKey(int key) {
  switch (key) {
    case Qt::Key_Shift:
      return ZQLSpectrumPlotView::kShift;
    case Qt::Key_Control:
      return ZQLSpectrumPlotView::kControl;
    case Qt::Key_Alt:
      return ZQLSpectrumPlotView::kOption;
    case Qt::Key_Meta:
      return ZQLSpectrumPlotView::kCommand;
    default:
      return 0;
  }
}

QColor ColorOf(const ZQLColor& color) { return ZQLQtTheme::Color(color); }

}  // namespace

ZQLSpectrumPlotView::ZQLSpectrumPlotView(QWidget* parent) : QWidget(parent), mPlotBox(DefaultPlotBox()) {
  setObjectName("spectrumPlotView");
  setMinimumHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Without tracking, Qt sends move events only while a button is held, and hovering would give no
  // readout.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  mPlotBox->setFrame(QRectF(rect()));
}

ZQLSpectrumPlotView::~ZQLSpectrumPlotView() = default;

// Builds a new box on each call, so views do not share range or drag state. The controller also
// asks for one on leaving Pascal mode. The range of -60 to 60 with a spacing of 12 makes 10 steps.
std::shared_ptr<ZQLFrequencyPlotBox> ZQLSpectrumPlotView::DefaultPlotBox() {
  auto box = std::make_shared<ZQLDecibelFrequencyPlotBox>();
  box->setValueRange(-60.0, 60.0);
  box->setDragMinValue(-78.0);
  box->setDragMaxValue(126.0);
  box->setValueLineSpacing(12.0);
  box->setFrequencyRange(22.0, 22720.0);
  return box;
}

void ZQLSpectrumPlotView::setPlotBox(std::shared_ptr<ZQLFrequencyPlotBox> box) {
  // The other methods use mPlotBox without a check, so a null box is ignored and the current one
  // kept.
  if (!box) return;
  mPlotBox = std::move(box);
  mPlotBox->setFrame(QRectF(rect()));
  mHoverValuesValid = false;
  update();
}

void ZQLSpectrumPlotView::clearPlots() {
  mCurves.clear();
  mHoverValuesValid = false;
  update();
}

// Order matters: the last curve is the hover target by default, while the first one formats the
// readout, supplies the band values and becomes the target while the option flag is set.
void ZQLSpectrumPlotView::appendPlot(std::shared_ptr<ZQLPlotCurve> curve) {
  if (!curve) return;
  mCurves.push_back(std::move(curve));
  mHoverValuesValid = false;
  update();
}

void ZQLSpectrumPlotView::setDimmed(bool dimmed) {
  if (dimmed == mIsDimmed) return;
  mIsDimmed = dimmed;
  update();
}

void ZQLSpectrumPlotView::setMessage(const std::string& message) {
  if (message == mMessage) return;
  mMessage = message;
  update();
}

void ZQLSpectrumPlotView::setFrequencySelectionFrom(double startHz, double endHz) {
  mFrequencyRangeSelected = true;
  mFrequencySelectedStart = startHz;
  mFrequencySelectedEnd = endHz;
  update();
}

void ZQLSpectrumPlotView::clearFrequencySelection() {
  mFrequencyRangeSelected = false;
  update();
}

int32_t ZQLSpectrumPlotView::valueIndexForFrequency(double frequencyHz, const ZQLPlotCurve& curve) const {
  return ZQLSpectrumPaths::valueIndexForFrequency(frequencyHz, curve);
}

// Works on the first curve, which must be in a band mode, as histogramPath() throws otherwise.
// Without curves the result is empty.
ZQLSpectrumPaths::Bands ZQLSpectrumPlotView::calculateFrequencyAndDecibelValueFromFrequency(double a, double b) const {
  if (mCurves.empty()) return {};
  SyncFrame();
  QPainterPath scratch;
  return ZQLSpectrumPaths::histogramPath(*mPlotBox, *mCurves.front(), &scratch, a, b);
}

bool ZQLSpectrumPlotView::snapFrequency(double& frequencyHz, double& value, const ZQLPlotCurve& curve) const {
  SyncFrame();
  return ZQLSpectrumPaths::snapFrequency(*mPlotBox, curve, frequencyHz, value);
}

// grab() renders through paintEvent(), so the image includes the hover marks and the message. Its
// size is in device pixels: a view of 400 by 200 at a pixel ratio of 2 gives 800 by 400, with four
// bytes per pixel.
std::shared_ptr<RawRgbImage> ZQLSpectrumPlotView::snapshot() {
  const QImage grabbed = grab().toImage().convertToFormat(QImage::Format_RGBA8888);
  if (grabbed.isNull() || grabbed.width() <= 0 || grabbed.height() <= 0) return nullptr;
  auto image =
      std::make_shared<RawRgbImage>(RawRgbImage::Size{grabbed.width(), grabbed.height()}, 4, grabbed.width() * 4);
  // Copied row by row because the two images may pad their rows differently.
  for (int y = 0; y < grabbed.height(); ++y) {
    std::memcpy(image->Data() + static_cast<size_t>(y) * image->rowStride, grabbed.constScanLine(y),
                static_cast<size_t>(grabbed.width()) * 4);
  }
  return image;
}

void ZQLSpectrumPlotView::resizeEvent(QResizeEvent* event) {
  mPlotBox->setFrame(QRectF(rect()));
  mHoverValuesValid = false;
  QWidget::resizeEvent(event);
}

void ZQLSpectrumPlotView::drawCurve(QPainter& painter, const ZQLPlotCurve& curve, double selectionStart,
                                    double selectionEnd) {
  const ZQLFrequencyPlotBox& box = *mPlotBox;
  const double low = box.minFrequencyInHz();
  const double high = box.maxFrequencyInHz();
  const bool selected = mFrequencyRangeSelected;
  // Without a selection the whole curve gets the highlight fill. With one, the whole curve gets
  // the plain fill first and the selected part is painted over it in the highlight colour. A
  // colour that is not set skips its fill.
  const std::optional<ZQLColor>& mainFill = selected ? curve.fillColor : curve.highligtedFillColor;
  const auto fill = [&painter](const QPainterPath& path, const std::optional<ZQLColor>& color) {
    if (color) painter.fillPath(path, ColorOf(*color));
  };
  if (curve.renderingMode == ThirdOctaveBands || curve.renderingMode == OctaveBands) {
    QPainterPath bars;
    ZQLSpectrumPaths::histogramPath(box, curve, &bars, low, high);
    fill(bars, mainFill);
    if (selected) {
      QPainterPath selectedBars;
      ZQLSpectrumPaths::histogramPath(box, curve, &selectedBars, selectionStart, selectionEnd);
      fill(selectedBars, curve.highligtedFillColor);
    }
    if (curve.strokeColor) painter.strokePath(bars, QPen(ColorOf(*curve.strokeColor), 1.0));
    return;
  }
  if (curve.renderingMode == Line) {
    QPainterPath line;
    QPainterPath area;
    ZQLSpectrumPaths::simpleLinePath(box, curve, &line, &area, low, high);
    fill(area, mainFill);
    if (selected) {
      QPainterPath selectedArea;
      // No line is collected for the selected part: the stroke is drawn once over the full range,
      // after both fills, so that neither covers it.
      ZQLSpectrumPaths::simpleLinePath(box, curve, nullptr, &selectedArea, selectionStart, selectionEnd);
      fill(selectedArea, curve.highligtedFillColor);
    }
    if (curve.strokeColor) {
      QPen pen(ColorOf(*curve.strokeColor), 1.5);
      pen.setJoinStyle(Qt::RoundJoin);
      painter.strokePath(line, pen);
    }
    return;
  }
  // One device pixel in widget units, 0.5 at a pixel ratio of 2, so the bins are merged no further
  // than the screen can show. A mode other than MinMaxLine that gets this far makes linePath()
  // throw.
  const double column = 1.0 / std::max(1.0, devicePixelRatioF());
  QPainterPath line;
  QPainterPath area;
  QPainterPath envelope;
  ZQLSpectrumPaths::linePath(box, curve, &line, &area, &envelope, low, high, column);
  fill(area, mainFill);
  // The envelope colour is a blend of stroke and fill, so both must be set.
  if (curve.strokeColor && curve.fillColor) {
    painter.fillPath(envelope, ColorOf(curve.strokeColor->Blend(0.6, *curve.fillColor)));
  }
  if (selected) {
    QPainterPath selectedArea;
    QPainterPath selectedEnvelope;
    ZQLSpectrumPaths::linePath(box, curve, nullptr, &selectedArea, &selectedEnvelope, selectionStart, selectionEnd,
                               column);
    fill(selectedArea, curve.highligtedFillColor);
    if (curve.strokeColor && curve.highligtedFillColor) {
      painter.fillPath(selectedEnvelope, ColorOf(curve.strokeColor->Blend(0.6, *curve.highligtedFillColor)));
    }
  }
  if (curve.strokeColor) painter.strokePath(line, QPen(ColorOf(*curve.strokeColor), 1.0));
}

void ZQLSpectrumPlotView::SyncFrame() const {
  // A widget not shown yet gets no resize events; its size still counts.
  if (mPlotBox->frame() != QRectF(rect())) mPlotBox->setFrame(QRectF(rect()));
}

void ZQLSpectrumPlotView::paintEvent(QPaintEvent*) {
  // Hidden on purpose; a grab of a view never shown still draws.
  if (isHidden() && testAttribute(Qt::WA_WState_ExplicitShowHide)) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  SyncFrame();
  mPlotBox->drawBackground(painter);
  double start = mFrequencySelectedStart;
  double end = mFrequencySelectedEnd;
  // Equal ends would leave nothing to see, so 1000 Hz is drawn as about 952.4 to 1050. Comparing
  // as float ignores differences too small for that type, and only the local copies change, not
  // the stored selection.
  if (static_cast<float>(start) == static_cast<float>(end)) {
    start /= 1.05;
    end *= 1.05;
  }
  for (const std::shared_ptr<ZQLPlotCurve>& curve : mCurves) drawCurve(painter, *curve, start, end);
  // With no pointer over the plot, the readout falls back to the curve's peak.
  if (mMouseFrequency <= 0.0 || !mHoverActive) {
    updateMaxValueShow();
    if (mHoverFrequency > 0.0) drawFrequencyIndicationLine(painter);
  } else {
    if (!mHoverValuesValid) {
      updateHoverValue();
      // Needed to stop a loop: updateHoverValue() requests another repaint, and with the flag
      // still false each paint would ask for the next.
      mHoverValuesValid = true;
    }
    drawFrequencyIndicationLine(painter);
  }
  mPlotBox->drawForground(painter);
  const QRectF bounds(rect());
  if (mIsDimmed) painter.fillRect(bounds, QColor::fromRgbF(0, 0, 0, 0.4));
  if (!mMessage.empty()) {
    const QString text = QString::fromStdString(mMessage);
    const QFontMetricsF metrics(mPlotBox->labelFont);
    const double h = metrics.height();
    const double w = metrics.horizontalAdvance(text);
    // When dimmed, the ground behind the text is dark already. Otherwise a strip of 1.75 label
    // heights goes under it: at a height of 16 the strip is 28 high, with 4 above the text and 8
    // below.
    if (!mIsDimmed) {
      painter.fillRect(QRectF(0, bounds.height() - 1.75 * h, bounds.width(), 1.75 * h), QColor::fromRgbF(0, 0, 0, 0.4));
    }
    painter.setFont(mPlotBox->labelFont);
    painter.setPen(mPlotBox->labelColor);
    // drawText() places the baseline, so the ascent is added to the top of the text.
    painter.drawText(QPointF((bounds.width() - w) / 2, bounds.height() - 1.5 * h + metrics.ascent()), text);
  }
}

const ZQLPlotCurve* ZQLSpectrumPlotView::hoverCurve() const {
  if (mCurves.empty()) return nullptr;
  return mAlternateHover ? mCurves.front().get() : mCurves.back().get();
}

void ZQLSpectrumPlotView::updateHoverValue() {
  mHoverFrequency = mMouseFrequency;
  const ZQLPlotCurve* curve = hoverCurve();
  if (curve == nullptr) return;
  double frequency = mMouseFrequency;
  double value = mMouseValue;
  // value goes in as the pointer's level and comes out as the curve's; whether the curve was
  // higher does not matter here.
  snapFrequency(frequency, value, *curve);
  mHoverFrequency = frequency;
  mHoverValue = value;
  update();
  // Runs from within paintEvent(), so the callback must not force an immediate repaint. It gets
  // the snapped frequency but the pointer's own value.
  if (mAlternateHover && mFrequencyHoverCallback && mHoverFrequency > 0.0) {
    mFrequencyHoverCallback(mHoverFlags, mHoverFrequency, mMouseValue);
  }
}

// Finds the peak for MinMaxLine curves. In other modes the frequency becomes -1, and paintEvent()
// then draws no marker.
void ZQLSpectrumPlotView::updateMaxValueShow() {
  const ZQLPlotCurve* curve = hoverCurve();
  if (curve == nullptr || curve->renderingMode != MinMaxLine) {
    mHoverFrequency = -1.0;
    return;
  }
  const uint64_t n = curve->curveValueCount();
  const float* values = curve->curveValues();
  double frequency = -1.0;
  double value = -1000.0;
  if (n > 0 && values != nullptr) {
    uint64_t best = 0;
    for (uint64_t i = 1; i < n; ++i) {
      if (values[i] > values[best]) best = i;
    }
    frequency = curve->curveStartFrequency() +
                static_cast<double>(best) * static_cast<double>(curve->curveFrequencyIncrement());
    value = values[best];
    // The search above compares raw values; this turns the winner into a shown value and may move
    // it to a higher bin close by in x.
    snapFrequency(frequency, value, *curve);
  }
  mHoverFrequency = frequency;
  mHoverValue = value;
}

std::string ZQLSpectrumPlotView::indicatorText() {
  // -1000 is what snapFrequency() gives when it has no value. The empty text makes
  // drawFrequencyIndicationLine() draw neither line nor marker.
  if (mCurves.empty() || std::isnan(mHoverValue) || std::isinf(mHoverValue) || mHoverValue == -1000.0) return {};
  if (mHoverFrequency <= 0.0) return {};
  // mHoverValue has already been through getPresentationValue(), so it must only be formatted here
  // and not converted again.
  const std::string value = mCurves.front()->formatAlreadyPresentedValue(static_cast<float>(mHoverValue));
  char text[128];
  std::snprintf(text, sizeof text, "%.1f Hz / %s", mHoverFrequency, value.c_str());
  return text;
}

void ZQLSpectrumPlotView::drawFrequencyIndicationLine(QPainter& painter) {
  const std::string readout = indicatorText();
  if (readout.empty()) return;
  const ZQLFrequencyPlotBox& box = *mPlotBox;
  const QString text = QString::fromStdString(readout);
  const QFontMetricsF metrics(box.labelFont);
  const double w = metrics.horizontalAdvance(text);
  const double h = metrics.height();
  const QPointF top = box.pointForFrequency(mHoverFrequency, box.maxValue());
  const QPointF point = box.pointForFrequency(mHoverFrequency, mHoverValue);
  // The label hangs 0.75 to 1.75 label heights below the top; the dashes leave it out.
  const double labelTop = top.y() + 0.75 * h;
  QPainterPath dashes;
  dashes.moveTo(top);
  dashes.lineTo(top.x(), labelTop);
  dashes.moveTo(top.x(), labelTop + h);
  dashes.lineTo(point);
  QPen pen(QColor::fromRgbF(1, 1, 1, 0.8), 1.0);
  pen.setDashPattern({3.0, 3.0});
  pen.setDashOffset(top.y() - 3.0 * std::round(top.y() / 3.0));
  painter.strokePath(dashes, pen);
  double x = top.x() - w / 2;
  if (x < 0) x = 0;
  // Pushes the label back inside the right edge: in a view 400 wide, a label 100 wide centred on
  // 380 would begin at 330 and end at 430, so it moves left by 30 to 300.
  if (top.x() + w / 2 > width()) x -= top.x() + w / 2 - width();
  painter.setFont(box.labelFont);
  painter.setPen(box.labelColor);
  painter.drawText(QPointF(std::round(x), std::round(labelTop) + metrics.ascent()), text);
  QPainterPath marker;
  marker.addEllipse(point, 6.0, 6.0);
  painter.fillPath(marker, Qt::red);
  painter.strokePath(marker, QPen(Qt::white, 1.0));
}

void ZQLSpectrumPlotView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (mDisableEvents) return;
  // Key events go to the focused widget, so without this the modifier keys would not reach
  // keyPressEvent() while hovering.
  setFocus(Qt::MouseFocusReason);
  mHoverFlags = FlagsOf(event->modifiers());
  mHoverActive = true;
  if (mMouseEnteredCallback) mMouseEnteredCallback();
}

void ZQLSpectrumPlotView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (mDisableEvents) return;
  // A negative frequency means no pointer, for listeners as well as for paintEvent(). The update()
  // below only queues the paint, so the fields cleared after it are in place by the time it runs.
  mMouseFrequency = -1.0;
  if (mFrequencyHoverCallback) mFrequencyHoverCallback(0, -1.0, 0.0);
  update();
  mHoverFlags = 0;
  mHoverActive = false;
  if (mMouseExitedCallback) mMouseExitedCallback();
}

void ZQLSpectrumPlotView::mouseMovedTo(QPointF point) {
  if (mCurves.empty()) return;
  SyncFrame();
  mHoverActive = true;
  mMouseFrequency = mPlotBox->frequencyInHzForX(point.x());
  mMouseValue = mPlotBox->valueForY(point.y());
  // While a modifier from kModifierMask is held, listeners hear of each move at once, without the
  // delay below.
  if ((mHoverFlags & kModifierMask) != 0 && mFrequencyHoverCallback) {
    mFrequencyHoverCallback(mHoverFlags, mMouseFrequency, mMouseValue);
  }
  // Moves within 150 ms share one repaint: the first starts the timer, and later ones just
  // overwrite the pointer's frequency and value, so the paint uses the newest position.
  if (!mHoverUpdateRequested) {
    mHoverUpdateRequested = true;
    mHoverValuesValid = false;
    const QPointer<ZQLSpectrumPlotView> self(this);
    QTimer::singleShot(150, this, [self] {
      if (self.isNull()) return;
      self->update();
      self->mHoverUpdateRequested = false;
    });
  }
}

void ZQLSpectrumPlotView::mouseMoveEvent(QMouseEvent* event) {
  if (mDisableEvents) return;
  // A left drag shifts the box by the distance since the last event, not since the press: moving
  // from y 120 to 125 passes 5. mousePressEvent() sets the first point.
  if (event->buttons() & Qt::LeftButton) {
    SyncFrame();
    const QPointF now = event->position();
    mPlotBox->applyDragDelta(now.y() - mLastDragPoint.y());
    mLastDragPoint = now;
    mHoverValuesValid = false;
    update();
    return;
  }
  mouseMovedTo(event->position());
}

// The option flag switches the hover target between the last and the first curve, which calls for
// a new snap. Other flags change nothing in the drawing and only reach the callback.
void ZQLSpectrumPlotView::flagsChanged(uint64_t flags) {
  const bool alternate = (flags & kOption) != 0;
  if (alternate != mAlternateHover) {
    mAlternateHover = alternate;
    mHoverValuesValid = false;
    update();
  }
  mHoverFlags = flags;
  if (mMouseFrequency > 0.0 && mFrequencyHoverCallback) {
    mFrequencyHoverCallback(flags, mMouseFrequency, mMouseValue);
  }
}

void ZQLSpectrumPlotView::keyPressEvent(QKeyEvent* event) {
  if (mDisableEvents) return;
  const uint64_t key = FlagOfKey(event->key());
  // Other keys go to the base class, so that parent widgets can still handle them.
  if (key == 0) {
    QWidget::keyPressEvent(event);
    return;
  }
  // The modifier state of a key event may not yet reflect the key that caused it, so its flag is
  // added here and taken out in keyReleaseEvent(). Pressing Alt with Shift held gives kShift |
  // kOption.
  flagsChanged(FlagsOf(event->modifiers()) | key);
}

void ZQLSpectrumPlotView::keyReleaseEvent(QKeyEvent* event) {
  if (mDisableEvents) return;
  const uint64_t key = FlagOfKey(event->key());
  if (key == 0) {
    QWidget::keyReleaseEvent(event);
    return;
  }
  flagsChanged(FlagsOf(event->modifiers()) & ~key);
}

void ZQLSpectrumPlotView::mousePressEvent(QMouseEvent* event) {
  if (mDisableEvents) return;
  // Set before the return for a missing click callback, because dragging needs the point either
  // way.
  mLastDragPoint = event->position();
  mLastEventFlags = FlagsOf(event->modifiers());
  if (!mFrequencyClickedCallback) return;
  SyncFrame();
  const uint64_t flags = FlagsOf(event->modifiers());
  const QPointF point = event->position();
  for (const std::shared_ptr<ZQLPlotCurve>& curve : mCurves) {
    // Read afresh for each curve, since snapFrequency() overwrites both.
    double f = mPlotBox->frequencyInHzForX(point.x());
    double v = mPlotBox->valueForY(point.y());
    // A curve is hit when its snapped level lies above the click. The first such curve in the list
    // that also has a click range wins.
    if (!snapFrequency(f, v, *curve)) continue;
    double lower = 0.0;
    double upper = 0.0;
    if (curve->renderingMode == MinMaxLine) {
      lower = f / 1.05;
      upper = f * 1.05;
    } else if (const ZQLSpectrumPaths::BandTable* table = ZQLSpectrumPaths::TableOfMode(curve->renderingMode)) {
      int band = -1;
      for (int k = 0; k < table->count; ++k) {
        // After snapping, f is a band centre and so lies strictly between the edges of its own
        // band.
        if (table->edges[k] < f && f < table->edges[k + 1]) {
          band = k;
          break;
        }
      }
      if (band < 0) continue;
      // For the octave band at 1000 Hz, BandCentre gives about 952.4 to 1050, and the other case
      // gives the full band, 710 to 1420.
      if (curve->frequencyMode == BandCentre) {
        lower = table->centres[band] / 1.05;
        upper = table->centres[band] * 1.05;
      } else {
        lower = table->edges[band];
        upper = table->edges[band + 1];
      }
    } else {
      // Curves in Line mode have no click range, so the search goes on with the next curve.
      continue;
    }
    // Shift widens the range to take in the stored one: 500 to 1000 together with a click on 1420
    // to 2840 becomes 500 to 2840.
    if ((flags & kShift) != 0) {
      lower = std::min(lower, mFrequencySelectedStart);
      upper = std::max(upper, mFrequencySelectedEnd);
    }
    mFrequencyClickedCallback(curve, lower, upper);
    return;
  }
  // A null curve reports a miss, with both ends set to the frequency of the last hover position.
  mFrequencyClickedCallback(nullptr, mMouseFrequency, mMouseFrequency);
}
