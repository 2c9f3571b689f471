/*
 * Holds several curve pages in one widget, shows one at a time and paints a row of tabs below it
 * for switching. Callers address pages by index, and most calls are passed on to the page
 * concerned. The page list and the tab rectangles run in parallel and must grow and be cleared
 * together: painting fills in the rectangles, and a mouse release looks them up to pick a page. A
 * simple line plot that draws magnitudes from its data source is defined at the end.
 */
#include <shell/listening/ZQLMultiView.h>

#include <shell/listening/ZQLCurvePlotView.h>
#include <shell/theme/ZQLAppTheme.h>
#include <shell/theme/ZQLThemeManager.h>
#include <shell/widgets/ZQLQtTheme.h>

#include <zqf/log/ZqLog.h>

#include <QFontMetricsF>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

ZQLMultiView::ZQLMultiView(QWidget* parent) : QWidget(parent), mTheme(ZQLThemeManager::currentTheme()) {}

// The area left for the page once the margin is taken from both sides; the bottom margin also
// carries the tabs.
QRect ZQLMultiView::contentRect() const {
  return QRect(mBorderWidth, mBorderHeight, width() - 2 * mBorderWidth, height() - 2 * mBorderHeight);
}

// Swaps the visible page. The index must lie between 0 and curvePlotCount() - 1, as it is not
// checked here.
void ZQLMultiView::Show(int index) {
  if (mActive != nullptr) mActive->hide();
  mActive = mCurvePlots[static_cast<size_t>(index)];
  mActive->setGeometry(contentRect());
  mActive->show();
}

int ZQLMultiView::newCurvePlot() {
  // The view is the page's Qt parent and so destroys it; the list holds plain pointers.
  auto* page = new ZQLCurvePlotView(this);
  page->setGeometry(contentRect());
  mCurvePlots.push_back(page);
  // The rectangle stays empty until the next paint, and an empty one contains no point, so the tab
  // cannot be hit before it is drawn.
  mRects.emplace_back();
  const int index = curvePlotCount() - 1;
  Show(index);
  return index;
}

// Adopts an existing page, makes it active and returns its index, or -1 for null.
int ZQLMultiView::addCurvePlot(ZQLCurvePlotView* page) {
  if (page == nullptr) return -1;
  page->setParent(this);
  mCurvePlots.push_back(page);
  mRects.emplace_back();
  // Hides every other child widget, not just the active page. That is why mActive is cleared next:
  // Show has nothing left to hide.
  for (QObject* child : children()) {
    if (auto* view = qobject_cast<QWidget*>(child); view != nullptr && view != page) view->hide();
  }
  mActive = nullptr;
  const int index = curvePlotCount() - 1;
  Show(index);
  return index;
}

void ZQLMultiView::setActiveCurvePlot(int index) { Show(index); }

void ZQLMultiView::setActiveCurvePlot(int index, int curve) {
  Show(index);
  mActive->setActiveCurve(curve);
}

// at() throws std::out_of_range for a bad index. A negative one becomes a huge size_t and throws
// as well, and the forwarding methods rely on this check.
ZQLCurvePlotView* ZQLMultiView::getCurvePlot(int index) const { return mCurvePlots.at(static_cast<size_t>(index)); }

int ZQLMultiView::activeCurvePlot() const {
  for (size_t i = 0; i < mCurvePlots.size(); ++i) {
    if (mCurvePlots[i] == mActive) return static_cast<int>(i);
  }
  return -1;
}

void ZQLMultiView::setCurvePlotLabel(const QString& label, int index) { getCurvePlot(index)->setCurvePlotLabel(label); }

void ZQLMultiView::setCurveLabel(const std::string& label, int index, int curve) {
  // An unknown page is ignored here, where the other forwarding methods would throw.
  if (index >= 0 && index < curvePlotCount()) getCurvePlot(index)->setCurveLabel(label, curve);
}

int ZQLMultiView::newCurveInCurvePlot(int index) { return getCurvePlot(index)->newCurve(); }

int ZQLMultiView::newCurveLastInCurvePlot(int index) { return getCurvePlot(index)->newCurveLast(); }

int ZQLMultiView::curveCountInPlot(int index) const { return getCurvePlot(index)->getCurveCount(); }

void ZQLMultiView::addToCurvePlot(int index, int curve, float value) {
  getCurvePlot(index)->addPointToCurve(curve, value);
  RequestRedraw();
}

void ZQLMultiView::addPairToCurvePlot(int index, int curve, float xValue, float yValue) {
  getCurvePlot(index)->addPairToCurve(curve, xValue, yValue);
  RequestRedraw();
}

void ZQLMultiView::refToCurvePlot(int index, int curve, ZqTimestamp time) {
  getCurvePlot(index)->addRefToCurve(curve, time);
}

void ZQLMultiView::clearCurvePlot(int index) {
  getCurvePlot(index)->clearCurves();
  RequestRedraw();
}

void ZQLMultiView::clearCurvePlot(int index, int curve) { getCurvePlot(index)->clearCurve(curve); }

void ZQLMultiView::clearLastCurveInCurvePlot(int index) {
  ZQLCurvePlotView* page = getCurvePlot(index);
  page->deleteCurve(page->getCurveCount() - 1);
}

// The time limits belong to the first page, so this and the three methods below need at least one
// page; otherwise getCurvePlot throws.
void ZQLMultiView::SetLowerLimit(ZqTimestamp time) {
  getCurvePlot(0)->SetLowerLimit(time);
  RequestRedraw();
}

void ZQLMultiView::SetUpperLimit(ZqTimestamp time) {
  getCurvePlot(0)->SetUpperLimit(time);
  RequestRedraw();
}

int64_t ZQLMultiView::GetLowerLimit() const { return getCurvePlot(0)->GetLowerLimit(); }

int64_t ZQLMultiView::GetUpperLimit() const { return getCurvePlot(0)->GetUpperLimit(); }

bool ZQLMultiView::exportCSV(const std::string& path) {
  // The export takes the second page. Counting first turns a missing page into a logged failure
  // instead of an exception.
  if (curvePlotCount() < 2) {
    ZqPrintError("No curves written to %s: the view has no second page", path.c_str());
    return false;
  }
  return getCurvePlot(1)->exportCSV(path);
}

bool ZQLMultiView::saveToPng(const std::string& path) { return mActive != nullptr && mActive->saveToPng(path); }

// Forgets the pages without deleting them; as children of this view they are destroyed with it.
void ZQLMultiView::cleanup() {
  mCurvePlots.clear();
  mRects.clear();
  mActive = nullptr;
}

// Finds the tab under a point in view coordinates, or -1. The rectangles are those of the last
// paint. They are rounded outwards, so neighbours can share a pixel column, and the left tab wins
// there.
int ZQLMultiView::selectorHitTest(QPoint point) const {
  for (size_t i = 0; i < mRects.size(); ++i) {
    if (mRects[i].contains(point)) return static_cast<int>(i);
  }
  return -1;
}

void ZQLMultiView::invalidateView() { update(); }

void ZQLMultiView::RequestRedraw() {
  // update() belongs on the view's own thread, so the call is queued there and returns at once. Qt
  // drops it if the view is destroyed first.
  QMetaObject::invokeMethod(
      this, [this] { invalidateView(); }, Qt::QueuedConnection);
}

void ZQLMultiView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (mActive != nullptr) mActive->setGeometry(contentRect());
}

void ZQLMultiView::mouseReleaseEvent(QMouseEvent* event) {
  const int hit = selectorHitTest(event->position().toPoint());
  // The hit is a valid page index because both lists have the same length. Releases off the tabs
  // or on the active tab change nothing.
  if (hit < 0 || mCurvePlots[static_cast<size_t>(hit)] == mActive) return;
  Show(hit);
  // Show changes only the pages; the tabs need a repaint to move the red label.
  update();
}

void ZQLMultiView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double radius = mTheme.zqlViewCornerRadius();
  QPainterPath shape;
  shape.addRoundedRect(QRectF(event->rect()), radius, radius);
  const QPen border(ZQLQtTheme::Color(mTheme.zqlViewBorderColor()), 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
  if (drawBackground) painter.fillPath(shape, ZQLQtTheme::Color(mTheme.zqlViewBackgroundColor()));
  if (drawBorder) painter.strokePath(shape, border);
  const QRect content = contentRect();
  painter.setPen(QPen(Qt::black, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  painter.drawRect(content);
  // Catches margins that changed without a resize event. The comparison avoids setting the
  // geometry again on each paint.
  if (mActive != nullptr && mActive->geometry() != content) mActive->setGeometry(content);

  // The tabs side by side in the lower margin; their rectangles in view coordinates.
  QFont font("Helvetica");
  font.setPixelSize(8);
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  // The tab's inner height is half the margin, or the font height if that is larger and some page
  // has a label.
  double g = 0.5 * mBorderHeight;
  for (const ZQLCurvePlotView* page : mCurvePlots) {
    if (!page->getCurvePlotLabel().isEmpty()) g = std::max(g, metrics.height());
  }
  // Padding around the label. With a margin of 20 and a font no higher than 10, g is 10, h is 2
  // and the tab is 14 high.
  const double h = 0.2 * g;
  double x = mBorderWidth;
  for (size_t i = 0; i < mCurvePlots.size(); ++i) {
    const QString label = mCurvePlots[i]->getCurvePlotLabel();
    const double tabWidth = metrics.horizontalAdvance(label) + 2 * h;
    const double tabHeight = 2 * h + g;
    // The margin lies under the content: y grows downwards here.
    const QRectF tab(x, height() - mBorderHeight, tabWidth, tabHeight);
    painter.setPen(mCurvePlots[i] == mActive ? QColor(255, 0, 0) : QColor(Qt::white));
    painter.drawText(QPointF(x + h, tab.top() + h + metrics.ascent()), label);
    // Kept for selectorHitTest, which works in whole pixels.
    mRects[i] = tab.toAlignedRect();
    painter.setPen(border);
    painter.drawRect(tab);
    x += tabWidth;
  }
}

ZQLLinePlotView::ZQLLinePlotView(QWidget* parent) : ZQLAxisView(parent) {}

void ZQLLinePlotView::drawPlot(QPainter& painter) {
  // Cleared before the early returns, so that without data no points of an earlier curve remain.
  mDrawn.clear();
  if (!dataSource) return;
  const std::vector<float> magnitudes = dataSource->evenlySpacedMagnitudesInLinePlotView(*this);
  if (magnitudes.empty()) return;
  const double w = width();
  const double h = height();
  // Spreads the data over the width so the first and last values meet the edges: 101 values on 51
  // pixels give a step of 2, and x = 50 reads index 100. The width test avoids dividing by zero.
  // Otherwise each pixel takes one value.
  const double step = downSampleGraphToFrame && w > 1 ? static_cast<double>(magnitudes.size() - 1) / (w - 1.0) : 1.0;
  QPainterPath path;
  for (int x = 0; x < width(); ++x) {
    const size_t index = static_cast<size_t>(std::floor(x * step));
    // With a step of 1 and fewer values than pixels, the curve ends where the data does.
    if (index >= magnitudes.size()) break;
    // Scales linearly from yMinValue at 0 to yMaxValue at h: for 0 to 10 on a height of 200, 2.5
    // gives 50.
    const double y = (magnitudes[index] - yMinValue) * h / (yMaxValue - yMinValue);
    if (x == 0) {
      path.moveTo(x, y);
    } else {
      path.lineTo(x, y);
    }
    mDrawn.emplace_back(x, y);
  }
  painter.strokePath(path, DefaultPen(color));
}
