/*
 * Plots a set of curves and lets the user pick, remove and inspect them by mouse and key. mCurves
 * and mRects run in parallel, so both are changed together; the selection, the two limits and the
 * hovered position are indices, with a negative one for none. Adding a point widens the value
 * range and queues a repaint, and drawPlot maps indices and values to pixels with X and Y, y
 * growing upwards. It also records the legend boxes that a later click is tested against.
 */
#include <shell/listening/ZQLCurvePlotView.h>

#include <shell/listening/ZQLCurve.h>

#include <zqf/log/ZqLog.h>

#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QSaveFile>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <system_error>

namespace {

float RandomComponent() {
  static std::mt19937 generator{std::random_device{}()};
  return static_cast<float>(generator() % 100) * 0.01f;
}

QColor ColorOf(const ZQLCurve& curve) {
  const float* rgb = curve.GetColor();
  return QColor::fromRgbF(rgb[0], rgb[1], rgb[2], 1.0f);
}

// Text whose bottom-left corner lies at the point, in a painter whose y grows upwards.
void DrawTextAt(QPainter& painter, QPointF point, const QString& text) {
  painter.save();
  painter.translate(point);
  // The painter is mirrored, so a second flip sets the glyphs upright. In the flipped system y
  // grows downwards, and the negative descent lifts the baseline until the text's lowest part
  // meets the point.
  painter.scale(1.0, -1.0);
  painter.drawText(QPointF(0.0, -QFontMetricsF(painter.font()).descent()), text);
  painter.restore();
}

QString OneDecimal(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(value));
  return QString::fromUtf8(text);
}

struct Highest {
  float value = 0.0f;
  float x = 0.0f;
  float y = 0.0f;
};

}  // namespace

ZQLCurvePlotView::ZQLCurvePlotView(QWidget* parent)
    : ZQLAxisView(parent), mXMax(FLT_MIN), mYMin(FLT_MAX), mYMax(FLT_MIN) {
  textFont = QFont("Helvetica");
  textFont.setPixelSize(10);
  // Tracking delivers mouse moves with no button held, which the crosshair needs; strong focus
  // lets the view take keys after a click or Tab.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
}

ZQLCurvePlotView::~ZQLCurvePlotView() = default;

// Puts an empty legend box at the same position as the curve and selects the curve. Inserting at
// the front shifts the older curves, so an index a caller has kept grows by one.
int ZQLCurvePlotView::Insert(size_t at, std::unique_ptr<ZQLCurve> curve) {
  mCurves.insert(mCurves.begin() + static_cast<std::ptrdiff_t>(at), std::move(curve));
  mRects.insert(mRects.begin() + static_cast<std::ptrdiff_t>(at), QRectF());
  mSelected = static_cast<int>(at);
  return mSelected;
}

int ZQLCurvePlotView::newCurve() {
  auto curve = std::make_unique<ZQLCurve>();
  // Locals fix the order of the random draws; C++ leaves the order in which call arguments are
  // evaluated open.
  const float red = RandomComponent();
  const float green = RandomComponent();
  curve->SetColor(red, green, RandomComponent());
  return Insert(0, std::move(curve));
}

int ZQLCurvePlotView::newCurveLast() {
  auto curve = std::make_unique<ZQLCurve>();
  const float red = RandomComponent();
  const float green = RandomComponent();
  curve->SetColor(red, green, RandomComponent());
  return Insert(mCurves.size(), std::move(curve));
}

int ZQLCurvePlotView::addCurve(std::unique_ptr<ZQLCurve> curve) {
  if (!curve) return -1;
  return Insert(mCurves.size(), std::move(curve));
}

// Answers null for an index outside the list, which lets the methods taking an index ignore a bad
// one. The pointer is valid until the curve is erased.
ZQLCurve* ZQLCurvePlotView::curve(int index) const {
  return index >= 0 && index < getCurveCount() ? mCurves[static_cast<size_t>(index)].get() : nullptr;
}

void ZQLCurvePlotView::setActiveCurve(int index) { mSelected = index >= 0 && index < getCurveCount() ? index : -1; }

void ZQLCurvePlotView::setCurveLabel(const std::string& label, int index) {
  if (ZQLCurve* target = curve(index)) target->SetLabel(label);
}

std::string ZQLCurvePlotView::getCurveLabel(int index) const {
  const ZQLCurve* target = curve(index);
  return target != nullptr ? target->GetLabel() : std::string();
}

// Widens the value range with a margin of a fifth: a new highest value of 10 puts mYMax at 12, a
// new lowest of 10 puts mYMin at 8. Five values put mXMax at 4, the last index, so the value has
// to be stored before this call.
void ZQLCurvePlotView::AutoRange(const ZQLCurve& target, float value) {
  if (mXMax < static_cast<float>(target.Size())) mXMax = static_cast<float>(target.Size()) - 1.0f;
  if (value > mYMax) mYMax = value + 0.2f * std::fabs(value);
  if (value < mYMin) mYMin = value - 0.2f * std::fabs(value);
}

void ZQLCurvePlotView::addPointToCurve(int index, float value) {
  ZQLCurve* target = curve(index);
  if (target == nullptr) return;
  target->AddValue(value);
  AutoRange(*target, value);
  RequestRedraw();
}

void ZQLCurvePlotView::addPairToCurve(int index, float xValue, float yValue) {
  ZQLCurve* target = curve(index);
  if (target == nullptr) return;
  target->AddPair(yValue, xValue);
  AutoRange(*target, yValue);
  RequestRedraw();
}

void ZQLCurvePlotView::addRefToCurve(int index, ZqTimestamp time) {
  if (ZQLCurve* target = curve(index)) target->AddTimestamp(time);
}

void ZQLCurvePlotView::clearCurve(int index) {
  if (ZQLCurve* target = curve(index)) target->Clear();
}

// The slot stays in mCurves, inactive, so the indices of the other curves hold; drawing and export
// skip it.
void ZQLCurvePlotView::deleteCurve(int index) {
  if (ZQLCurve* target = curve(index)) target->Discard();
}

void ZQLCurvePlotView::clearCurves() {
  mCurves.clear();
  mRects.clear();
  mSelected = -1;
}

// Limits are kept as indices into the first curve's timestamps, -1 when no neighbouring pair
// encloses the time.
void ZQLCurvePlotView::SetLowerLimit(ZqTimestamp time) {
  mLower = mCurves.empty() ? -1 : mCurves.front()->IndexForTime(time.GetNanoSeconds());
}

void ZQLCurvePlotView::SetUpperLimit(ZqTimestamp time) {
  mUpper = mCurves.empty() ? -1 : mCurves.front()->IndexForTime(time.GetNanoSeconds());
}

namespace {

int64_t TimeAt(const std::vector<std::unique_ptr<ZQLCurve>>& curves, int index) {
  if (index < 0 || curves.empty() || static_cast<size_t>(index) >= curves.front()->TimestampCount()) return 0;
  return curves.front()->GetTimestampNanoSeconds(static_cast<size_t>(index));
}

}  // namespace

int64_t ZQLCurvePlotView::GetLowerLimit() const { return TimeAt(mCurves, mLower); }

int64_t ZQLCurvePlotView::GetUpperLimit() const { return TimeAt(mCurves, mUpper); }

// Writes to a temporary file and renames it once the curves are written, so a failed write leaves
// an earlier file at the path as it was. Inactive curves and the selected one are left out.
bool ZQLCurvePlotView::exportCSV(const std::string& path) {
  const std::string temporary = path + ".tmp";
  bool first = true;
  for (size_t i = 0; i < mCurves.size(); ++i) {
    const ZQLCurve& entry = *mCurves[i];
    if (!entry.IsActive() || static_cast<int>(i) == mSelected) continue;
    if (!entry.ExportCsv(first, temporary)) {
      ZqPrintError("The curves could not be written to %s", temporary.c_str());
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
    first = false;
  }
  if (first) return false;
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) {
    ZqPrintError("The curves could not be moved to %s: %s", path.c_str(), error.message().c_str());
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

bool ZQLCurvePlotView::saveToPng(const std::string& path) {
  const QImage picture = grab().toImage();
  // QSaveFile replaces the target only on commit, so a failed save keeps the former picture.
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG")) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

int ZQLCurvePlotView::CoordinateToIndex(float x) const {
  const float w = static_cast<float>(width());
  if (w <= 0.0f) return 0;
  // Inverse of X: in a view 200 wide with a range of 0 to 4, pixel 60 gives 1.2 and so index 1.
  // The result may lie past a curve's end.
  return static_cast<int>(std::round(mXMin + (mXMax - mXMin) * x / w));
}

int ZQLCurvePlotView::legendHitTest(QPointF point) const {
  for (size_t i = 0; i < mRects.size(); ++i) {
    if (mRects[i].contains(point)) return static_cast<int>(i);
  }
  return -1;
}

void ZQLCurvePlotView::invalidateView() { update(); }

void ZQLCurvePlotView::RequestRedraw() {
  // The queued call runs update() from the event loop of the widget's thread, whichever thread
  // asked for it.
  QMetaObject::invokeMethod(
      this, [this] { invalidateView(); }, Qt::QueuedConnection);
}

float ZQLCurvePlotView::X(float index) const { return static_cast<float>(width()) * (index - mXMin) / (mXMax - mXMin); }

float ZQLCurvePlotView::Y(float value) const {
  return static_cast<float>(height()) * (value - mYMin) / (mYMax - mYMin);
}

void ZQLCurvePlotView::drawPlot(QPainter& painter) {
  const double fw = width();
  const double fh = height();
  // A negative minimum is raised to 0 before any mapping, so negative values fall below the bottom
  // edge.
  if (mYMin < 0.0f) mYMin = 0.0f;
  std::optional<Highest> highest;
  std::optional<Highest> highestSelected;
  for (size_t c = 0; c < mCurves.size(); ++c) {
    const ZQLCurve& entry = *mCurves[c];
    if (!entry.IsActive()) continue;
    // AutoRange sets mXMax to 0 for a lone value; with mXMin also 0, X would divide by zero.
    if (mXMin == 0.0f && mXMax == 0.0f) continue;
    const bool selected = static_cast<int>(c) == mSelected;
    const std::vector<float> values = entry.Values();
    // One polyline per curve.
    QPolygonF line;
    line.reserve(static_cast<qsizetype>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
      // Points are placed by their index, not by the x value stored with addPairToCurve.
      const float x = std::round(X(static_cast<float>(i)));
      const float y = Y(values[i]);
      line.append(QPointF(x, y));
      // The strict comparison keeps the first of equal peaks. This one runs over all drawn curves,
      // the next over the selected one.
      if (!highest || y > highest->y) highest = Highest{values[i], x, y};
      if (selected && (!highestSelected || y > highestSelected->y)) highestSelected = Highest{values[i], x, y};
    }
    if (!line.isEmpty()) {
      painter.setPen(DefaultPen(selected ? QColor(255, 0, 0) : ColorOf(entry)));
      painter.drawPolyline(line);
    }
  }
  const QColor grey = QColor::fromRgbF(0.2f, 0.2f, 0.2f);
  for (const int limit : {mLower, mUpper}) {
    if (limit < 0) continue;
    const float x = X(static_cast<float>(limit));
    painter.setPen(DefaultPen(grey));
    painter.drawLine(QPointF(x, 0), QPointF(x, fh));
  }
  painter.setFont(textFont);
  const ZQLCurve* selectedCurve = curve(mSelected);
  // mMouseOver comes from a pixel and can exceed the selected curve, hence the size check.
  if (mMouseOver >= 0 && selectedCurve != nullptr && static_cast<size_t>(mMouseOver) < selectedCurve->Size()) {
    const float v = selectedCurve->GetValue(static_cast<size_t>(mMouseOver));
    const float x = X(static_cast<float>(mMouseOver));
    const float y = Y(v);
    painter.setPen(DefaultPen(QColor::fromRgbF(0.7f, 0.7f, 0.7f)));
    painter.drawLine(QPointF(x, 0), QPointF(x, fh));
    painter.drawLine(QPointF(0, y), QPointF(fw, y));
    painter.setPen(Qt::white);
    DrawTextAt(painter, QPointF(x, y), OneDecimal(v));
  }
  const auto markHighest = [&](const Highest& point, const QColor& lineColor) {
    painter.setPen(DefaultPen(lineColor));
    painter.drawLine(QPointF(0, point.y), QPointF(std::round(fw), point.y));
    painter.setPen(Qt::white);
    DrawTextAt(painter, QPointF(point.x, point.y), OneDecimal(point.value));
  };
  if (highest) markHighest(*highest, QColor::fromRgbF(1.0f, 0.2f, 0.2f));
  if (highestSelected) markHighest(*highestSelected, grey);

  // The legend of the labelled curves besides the selected one.
  const QFontMetricsF metrics(textFont);
  double wm = 0.0;
  double hm = 0.0;
  bool anyLabel = false;
  for (size_t c = 0; c < mCurves.size(); ++c) {
    const ZQLCurve& entry = *mCurves[c];
    if (!entry.IsActive() || static_cast<int>(c) == mSelected || entry.GetLabel()[0] == '\0') continue;
    const QString label = QString::fromUtf8(entry.GetLabel());
    wm = std::max(wm, metrics.horizontalAdvance(label));
    hm = std::max(hm, metrics.height());
    anyLabel = true;
  }
  if (!anyLabel) return;
  // For labels 40 wide and 12 high, a is 7.2 and b is 6; three curves give two rows, a width of
  // 86.4 and a height of 36.
  const double a = 0.1 * (1.5 * wm + hm);
  const double b = 0.5 * hm;
  const double rows = static_cast<double>(mCurves.size()) - 1.0;
  const double bw = 1.5 * wm + hm + 2 * a;
  const double bh = rows * hm + 2 * b;
  painter.setPen(DefaultPen(Qt::white));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRectF(fw - bw - a, fh - bh - b, bw, bh));
  // y grows upwards, so the rows start near the top and step down by one text height.
  double y = fh - 2 * hm;
  for (size_t c = 0; c < mCurves.size(); ++c) {
    const ZQLCurve& entry = *mCurves[c];
    if (!entry.IsActive() || static_cast<int>(c) == mSelected) continue;
    mRects[c] = QRectF(fw - bw, y, b, b);
    painter.setPen(DefaultPen(QColor(255, 0, 0)));
    painter.drawRect(mRects[c]);
    painter.setPen(DefaultPen(ColorOf(entry)));
    painter.drawLine(QPointF(fw - 1.5 * wm - 2 * a, y + b), QPointF(fw - wm - 2 * a, y + b));
    painter.setPen(Qt::white);
    DrawTextAt(painter, QPointF(fw - wm - 2 * a, y), QString::fromUtf8(entry.GetLabel()));
    y -= hm;
  }
}

void ZQLCurvePlotView::mouseMoveEvent(QMouseEvent* event) {
  if (!isActiveWindow()) return;
  mMouseOver = CoordinateToIndex(static_cast<float>(event->position().x()));
  RequestRedraw();
}

void ZQLCurvePlotView::leaveEvent(QEvent* event) {
  ZQLAxisView::leaveEvent(event);
  mMouseOver = -1;
}

void ZQLCurvePlotView::mouseReleaseEvent(QMouseEvent* event) {
  const QPointF at = event->position();
  const int index = CoordinateToIndex(static_cast<float>(at.x()));
  // The event counts y from the top and the legend boxes from the bottom: in a view 200 high, 30
  // becomes 170.
  const int hit = legendHitTest(QPointF(at.x(), height() - at.y()));
  if (hit >= 0) {
    mCurves.erase(mCurves.begin() + hit);
    mRects.erase(mRects.begin() + hit);
    if (mSelected >= getCurveCount()) mSelected = -1;
    RequestRedraw();
  }
  // Clicks set the lower limit, then the upper, then start over: indices 10, 40, 25 give 10 alone,
  // 10 and 40, then 25 alone.
  if (mLower < 0) {
    mLower = index;
    mUpper = -1;
  } else if (mUpper < 0) {
    mUpper = index;
  } else {
    mLower = index;
    mUpper = -1;
  }
  RequestRedraw();
}

// Up and Down wrap around while Left and Right stop at the ends. With three curves, Down goes from
// 0 to 2, as it does with none selected, where the other keys change nothing.
void ZQLCurvePlotView::keyReleaseEvent(QKeyEvent* event) {
  const int count = getCurveCount();
  if (count > 0) {
    switch (event->key()) {
      case Qt::Key_C:
        if (mSelected >= 0) deleteCurve(mSelected);
        break;
      case Qt::Key_Down:
        mSelected = mSelected <= 0 ? count - 1 : mSelected - 1;
        break;
      case Qt::Key_Up:
        if (mSelected >= 0) mSelected = mSelected + 1 >= count ? 0 : mSelected + 1;
        break;
      case Qt::Key_Left:
        // The previous curve, staying inside the list.
        if (mSelected > 0) --mSelected;
        break;
      case Qt::Key_Right:
        if (mSelected >= 0 && mSelected + 1 < count) ++mSelected;
        break;
      default:
        break;
    }
  }
  RequestRedraw();
}
