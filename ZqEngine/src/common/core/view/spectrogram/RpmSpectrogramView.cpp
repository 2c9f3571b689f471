/*
 * Draws a matrix of levels over RPM and frequency as a coloured texture with axes, a hover readout
 * and a selection, and turns mouse positions into values on those axes. Setters and mouse handlers
 * only store state and request a redraw; GLDraw then rebuilds the texture if mNewData is set and
 * draws the layers on top of each other. Values are kept as (RPM, frequency) whichever way the
 * axes lie, and are swapped only when they are drawn or read from the screen. GLInit has to run
 * first, since it measures the margins that the conversions use.
 */
#include <core/view/spectrogram/RpmSpectrogramView.h>

#include <core/rpm/RpmProcessing.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/opengl/ZqGlPipeline.h>
#include <core/view/opengl/ZqGlRoundedBox.h>
#include <core/view/opengl/internal/ZqGl.h>

#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace {

// Start values for the search in ComputeTextureData: only a level above kLeastPositive can become
// the maximum and set the lower bound.
constexpr float kLeastPositive = 1.1754944e-38f;
constexpr float kLargest = 3.4028235e38f;

// Entry 0 is fully transparent, so cells at or below the lower bound let the black background show
// through.
const ZqColor kColormap[5] = {ZqColor(0.0f, 0.0f, 0.0f, 0.0f), ZqColor(0.0f, 1.0f, 1.0f, 1.0f),
                              ZqColor(1.0f, 1.0f, 0.0f, 1.0f), ZqColor(1.0f, 0.5f, 0.0f, 1.0f),
                              ZqColor(1.0f, 0.0f, 0.0f, 1.0f)};

const ZqOpenGlColor kHoverBoxColor{0.0f, 0.0f, 0.0f, 0.5f};

std::string Fixed(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

// Picks the tick distance that keeps the number of labels small: a range of 3000 gives steps of
// 500, so six or seven ticks. The result is never zero, which the loop in drawGrid needs to
// advance. Without the isnan test a NaN would fail every comparison and end at 1000.
float TickStep(float range) {
  if (std::isnan(range) || range < 100.0f) return 10.0f;
  if (range < 200.0f) return 20.0f;
  if (range < 500.0f) return 50.0f;
  if (range < 1000.0f) return 100.0f;
  if (range < 2000.0f) return 200.0f;
  if (range < 5000.0f) return 500.0f;
  return 1000.0f;
}

// The cell shown at a fraction of an axis of count bins.
int BinAt(double fraction, int count) {
  // A fraction of exactly 1 would give count, one past the end; the clamp brings it back to the
  // last bin. With 80 bins, 0.25 gives bin 20.
  return std::clamp(static_cast<int>(std::floor(fraction * count)), 0, count - 1);
}

}  // namespace

RpmSpectrogramView::RpmSpectrogramView(std::shared_ptr<RpmProcessing> processing)
    : mTextRenderer("LucidaGrande-Bold", 11), mProcessing(processing) {}

RpmSpectrogramView::~RpmSpectrogramView() = default;

void RpmSpectrogramView::RequestRedraw() {
  if (OpenGlView* view = mView) {
    view->RequestRedraw();
  }
}

// Keeps the pointer and copies nothing, so the matrix has to stay valid while it is set here. The
// pointer is stored before the flag, so that a draw which sees the flag also finds the new data.
// The two floats are ignored.
void RpmSpectrogramView::setPlotData(float* data, float, float) {
  mPlotData = data;
  mNewData = true;
  RequestRedraw();
}

void RpmSpectrogramView::setSpectrogramRangeUpdated() {
  mNewData = true;
  RequestRedraw();
}

// The texels are laid out for one orientation, so a change of axes needs them computed again, not
// just redrawn.
void RpmSpectrogramView::SetSwitchAxes(bool switched) {
  mSwitchedAxes = switched;
  mNewData = true;
  RequestRedraw();
}

// The corners are values, x for RPM and y for frequency, and follow the drag while it runs.
// GetPixelSelection differs: its stop corner is written only when the button is released.
ZqRectangle2<float> RpmSpectrogramView::GetRpmSelection() const {
  return ZqRectangle2<float>::CreateMinimumAreaRectangle(mSelectionStartValue, mSelectionEndValue);
}

ZqRectangle2<int> RpmSpectrogramView::GetPixelSelection() const {
  return ZqRectangle2<int>::CreateMinimumAreaRectangle(mSelectionStartPixel, mSelectionStopPixel);
}

void RpmSpectrogramView::ClearSelection() {
  mSelectionActive = false;
  RequestRedraw();
}

// Axes and conversions.

float RpmSpectrogramView::GetFirstAxisMin() const {
  // The shared pointer keeps the processing alive for the length of the call. Without one, both
  // ends of each axis read 0, and InsideRanges then accepts no value.
  const std::shared_ptr<RpmProcessing> processing = GetStrongProcessing();
  return processing ? processing->GetRpmMin() : 0.0f;
}

float RpmSpectrogramView::GetFirstAxisMax() const {
  const std::shared_ptr<RpmProcessing> processing = GetStrongProcessing();
  return processing ? processing->GetRpmMax() : 0.0f;
}

float RpmSpectrogramView::GetSecondAxisMin() const {
  const std::shared_ptr<RpmProcessing> processing = GetStrongProcessing();
  return processing ? processing->GetDftMin() : 0.0f;
}

float RpmSpectrogramView::GetSecondAxisMax() const {
  const std::shared_ptr<RpmProcessing> processing = GetStrongProcessing();
  return processing ? processing->GetDftMax() : 0.0f;
}

// Selecting and hovering do nothing until this is true; the mouse handlers all ask here first.
bool RpmSpectrogramView::Finished() const {
  const std::shared_ptr<RpmProcessing> processing = GetStrongProcessing();
  return processing && processing->GetCurrentState() == kOrderAnalysisFinished;
}

// Gives pixels from the centre of the view, the coordinates GLDraw sets up. With a width of 500
// and a margin of 50 the plot is 400 wide: min lands at -200, the middle value at 0 and max at
// 200.
float RpmSpectrogramView::XConvertFromValueToPixel(float value, float max, float min) const {
  return ((value - min) / (max - min) - 0.5f) * (mViewWidth - 2.0f * mMarginX);
}

float RpmSpectrogramView::YConvertFromValueToPixel(float value, float max, float min) const {
  return ((value - min) / (max - min) - 0.5f) * (mViewHeight - 2.0f * mMarginY);
}

// Not the exact reverse of XConvertFromValueToPixel: the pixel counts from the left edge of the
// view, as the mouse reports it. With a width of 500 and a margin of 50, pixel 150 is 100 of 400
// into the plot, a quarter of the range. A pixel in the margin gives the nearest end of the range.
// The view has to be wider than both margins, or the clamp has no valid bounds.
float RpmSpectrogramView::XConvertFromPixelToValue(float pixel, float max, float min) const {
  const double extent = double(mViewWidth) - 2.0 * mMarginX;
  const double c = std::clamp(double(pixel) - mMarginX, 0.0, extent);
  return static_cast<float>(min + (double(max) - min) * c / extent);
}

float RpmSpectrogramView::YConvertFromPixelToValue(float pixel, float max, float min) const {
  const double extent = double(mViewHeight) - 2.0 * mMarginY;
  const double c = std::clamp(double(pixel) - mMarginY, 0.0, extent);
  return static_cast<float>(min + (double(max) - min) * c / extent);
}

ZqPoint2<float> RpmSpectrogramView::GetCoordinates(int x, int y) const {
  const std::pair<float, float> horizontal = HorizontalRange();
  const std::pair<float, float> vertical = VerticalRange();
  const float across = XConvertFromPixelToValue(static_cast<float>(x), horizontal.second, horizontal.first);
  // Mouse y counts down from the top while the axis grows upwards, hence the flip before the
  // conversion.
  const float up = YConvertFromPixelToValue(mViewHeight - static_cast<float>(y), vertical.second, vertical.first);
  // Switched axes put RPM on the vertical, so the pair is turned round to keep x as RPM for the
  // callers.
  return mSwitchedAxes ? ZqPoint2<float>(up, across) : ZqPoint2<float>(across, up);
}

// The comparisons are strict on purpose of the margins: a pointer there converts to an end of the
// range and so counts as outside.
bool RpmSpectrogramView::InsideRanges(ZqPoint2<float> value) const {
  return GetFirstAxisMin() < value.x && value.x < GetFirstAxisMax() && GetSecondAxisMin() < value.y &&
         value.y < GetSecondAxisMax();
}

ZqPoint2<int> RpmSpectrogramView::ClampedToPlot(int x, int y) const {
  // The cast drops the fraction, so a margin of 45.7 gives pixel 45, just outside the plot;
  // GetCoordinates clamps again and still returns the end of the range.
  return {static_cast<int>(std::clamp(static_cast<float>(x), mMarginX, mViewWidth - mMarginX)),
          static_cast<int>(std::clamp(static_cast<float>(y), mMarginY, mViewHeight - mMarginY))};
}

// Colours.

ZqColor RpmSpectrogramView::GetColormapColor(float x) {
  // Spreads 0 to 1 over the four gaps between the five entries. For 0.375, scaled is 1.5, so
  // entries 1 and 2 are mixed half and half into (0.5, 1, 0.5, 1).
  const float scaled = std::clamp(x, 0.0f, 1.0f) * 4.0f;
  const float lo = std::floor(scaled);
  const float hi = std::ceil(scaled);
  const float fraction = scaled - lo;
  if (hi - lo > 1.0f || fraction > 1.0f || !(fraction >= 0.0f)) {
    ZqPrintError("Something wrong");
  }
  // A value that is not a number takes the first entry.
  const int low = std::isfinite(lo) ? std::clamp(static_cast<int>(lo), 0, 4) : 0;
  const int high = std::isfinite(hi) ? std::clamp(static_cast<int>(hi), 0, 4) : 0;
  // On a whole position floor and ceil agree and the entry is taken as it is, for instance 0.5,
  // which scales to 2 and gives yellow.
  if (low == high) {
    return kColormap[low];
  }
  const ZqColor& a = kColormap[low];
  const ZqColor& b = kColormap[high];
  const float f = std::isfinite(fraction) ? fraction : 0.0f;
  return ZqColor((1.0f - f) * a.Red() + f * b.Red(), (1.0f - f) * a.Green() + f * b.Green(),
                 (1.0f - f) * a.Blue() + f * b.Blue(), (1.0f - f) * a.Alpha() + f * b.Alpha());
}

float RpmSpectrogramView::GetTickStep(float range) { return TickStep(range); }

// A value of 1 gives 120 dB and 0.001 gives 60 dB. Zero has no logarithm and is set to -200 dB
// instead of minus infinity.
float RpmSpectrogramView::GetDbaValue(float value) {
  return value == 0.0f ? -200.0f : 20.0f * std::log10(value) + 120.0f;
}

// Returns the cells to read, or null when there are none or when the copy holds fewer than count,
// as it may if the matrix changed size after count was taken. Data from elsewhere is handed back
// uncopied and unmeasured, so it must hold count cells. The result points into mCellCopy or the
// caller's matrix and lasts only as long as those stay unchanged.
const float* RpmSpectrogramView::Cells(const RpmProcessing& processing, size_t count) {
  const float* data = mPlotData;
  if (data != nullptr && data == processing.GetSpectrogram()) {
    // The processing rewrites its matrix on its own thread: read what its lock hands out.
    mCellCopy = processing.CopySpectrogram();
    return mCellCopy.size() >= count ? mCellCopy.data() : nullptr;
  }
  // Drops a copy of earlier data, so that MarkTarget cannot read its level from it later.
  mCellCopy.clear();
  return data;
}

// Works in two passes: the first finds the highest level, the second colours each cell by its
// place between that level minus the spectrogram range and the level itself. With a maximum of 90
// dB and a range of 20, the lower bound is 70 and 80 dB lands at 0.5.
void RpmSpectrogramView::ComputeTextureData() {
  const std::shared_ptr<RpmProcessing> processing = GetStrongProcessing();
  if (!processing) {
    return;
  }
  const int columns = processing->GetRpmCount();
  const int rows = processing->GetDftFrequencyCount();
  const size_t count = static_cast<size_t>(columns) * static_cast<size_t>(rows);
  // Filled with transparent texels before anything can return early, so the upload in GLDraw has a
  // full buffer to read even when there are no cells.
  mTexels.assign(count, 0u);
  const float* cells = Cells(*processing, count);
  if (cells == nullptr) {
    return;
  }
  float maximum = kLeastPositive;
  float lowerBound = kLargest;
  bool anyAboveZero = false;
  for (size_t i = 0; i < count; ++i) {
    // Zero, negative and NaN cells fail this test and take no part in finding the maximum.
    if (cells[i] > 0.0f) {
      anyAboveZero = true;
      const float level = 20.0f * std::log10(cells[i]) + 120.0f;
      if (level > maximum) {
        maximum = level;
        lowerBound = level - processing->GetSpectrogramRange();
      }
    }
  }
  // A matrix without a level (a cleared one) shows nothing.
  if (!anyAboveZero) {
    return;
  }
  const float scale = 1.0f / (maximum - lowerBound);
  for (size_t j = 0; j < count; ++j) {
    const size_t c = j % static_cast<size_t>(columns);
    const size_t k = j / static_cast<size_t>(columns);
    const float value = mSwitchedAxes ? cells[c * static_cast<size_t>(rows) + k] : cells[j];
    mTexels[j] = GetColormapColor((GetDbaValue(value) - lowerBound) * scale).GetRgba32();
  }
}

// Drawing.

void RpmSpectrogramView::DrawText(float x, float y, const std::string& text) {
  // The anchors make x and y the lower left corner of the text; callers subtract the measured
  // width or height to place it otherwise.
  mTextRenderer.DrawString2f(x, y, text, OpenGlTextRenderer::AnchorBottom, OpenGlTextRenderer::AnchorLeft);
}

// Draws the frame, ticks, labels and titles in pixels from the centre. The Lines primitive takes
// vertices in pairs, so every corner of the frame appears twice.
void RpmSpectrogramView::drawGrid() {
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  const float wp = mViewWidth - 2.0f * mMarginX;
  const float hp = mViewHeight - 2.0f * mMarginY;
  gl.Begin(ZqGlPipeline::Primitive::Lines);
  gl.Vertex2f(-wp / 2.0f, -hp / 2.0f);
  gl.Vertex2f(wp / 2.0f, -hp / 2.0f);
  gl.Vertex2f(wp / 2.0f, -hp / 2.0f);
  gl.Vertex2f(wp / 2.0f, hp / 2.0f);
  gl.Vertex2f(wp / 2.0f, hp / 2.0f);
  gl.Vertex2f(-wp / 2.0f, hp / 2.0f);
  gl.Vertex2f(-wp / 2.0f, hp / 2.0f);
  gl.Vertex2f(-wp / 2.0f, -hp / 2.0f);
  gl.End();
  struct Axis {
    std::pair<float, float> range;
    const char* title;
    bool horizontal;
  };
  const Axis axes[] = {{RpmRange(), "RPM(Hz)", !mSwitchedAxes}, {FrequencyRange(), "Freq(Hz)", mSwitchedAxes}};
  for (const Axis& axis : axes) {
    const float minimum = axis.range.first;
    const float maximum = axis.range.second;
    const float range = maximum - minimum;
    const float step = TickStep(range);
    // Starts at the first multiple of step inside the range: from 1230 to 4230 the step is 500 and
    // the ticks run from 1500 to 4000.
    for (float t = std::ceil(minimum / step) * step; t <= maximum; t += step) {
      const std::string label = Fixed(t, 0);
      const ZqSize2<float> size = mTextRenderer.MeasureText(label);
      if (axis.horizontal) {
        const float x = ((t - minimum) / range - 0.5f) * wp;
        gl.Begin(ZqGlPipeline::Primitive::Lines);
        gl.Vertex2f(x, -hp / 2.0f - mTickLength / 2.0f);
        gl.Vertex2f(x, -hp / 2.0f + mTickLength / 2.0f);
        gl.End();
        DrawText(x - size.width / 2.0f, -hp / 2.0f - (size.height + mTickLength), label);
      } else {
        const float y = ((t - minimum) / range - 0.5f) * hp;
        gl.Begin(ZqGlPipeline::Primitive::Lines);
        gl.Vertex2f(-wp / 2.0f - mTickLength / 2.0f, y);
        gl.Vertex2f(-wp / 2.0f + mTickLength / 2.0f, y);
        gl.End();
        DrawText(-wp / 2.0f - (mTickLength + size.width), y - size.height / 2.0f, label);
      }
    }
    const ZqSize2<float> title = mTextRenderer.MeasureText(axis.title);
    if (axis.horizontal) {
      DrawText(wp / 2.0f, -hp / 2.0f, axis.title);
    } else {
      DrawText(-wp / 2.0f + mTickLength - title.width, hp / 2.0f + title.height, axis.title);
    }
  }
}

// Takes points as values, each pair being one segment, and maps them through the given ranges, so
// the caller decides which quantity lies across. Colour and line width stay changed afterwards;
// GLDraw sets both again at the start of a frame.
void RpmSpectrogramView::drawLines(const std::vector<std::pair<float, float>>& points, std::pair<float, float> xRange,
                                   std::pair<float, float> yRange) {
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  const float wp = mViewWidth - 2.0f * mMarginX;
  const float hp = mViewHeight - 2.0f * mMarginY;
  const auto draw = [&] {
    gl.Begin(ZqGlPipeline::Primitive::Lines);
    for (const auto& [a, b] : points) {
      gl.Vertex2f(wp * ((a - xRange.first) / (xRange.second - xRange.first) - 0.5f),
                  hp * ((b - yRange.first) / (yRange.second - yRange.first) - 0.5f));
    }
    gl.End();
  };
  // Dark lines with a light outline.
  gl.Color4f(1.0f, 1.0f, 1.0f, 0.8f);
  glLineWidth(3.0f);
  // The wider light pass has to come first, since the dark one is drawn over its middle and leaves
  // half a pixel of it on each side.
  draw();
  gl.Color4f(0.0f, 0.0f, 0.0f, 0.8f);
  glLineWidth(2.0f);
  draw();
}

// Draws frequency = slope * RPM, cut to the plot; the slope has to be positive. The pairs hold
// frequency first. For RPM 10 to 50, frequency 0 to 200 and slope 5, the line starts at (50, 10)
// and ends at (200, 40), where it meets the top of the frequency range.
void RpmSpectrogramView::drawLine(float slope) {
  const float rpmMin = GetFirstAxisMin();
  const float rpmMax = GetFirstAxisMax();
  const float dftMin = GetSecondAxisMin();
  const float dftMax = GetSecondAxisMax();
  const std::pair<float, float> start(std::max(dftMin, slope * rpmMin), std::max(dftMin / slope, rpmMin));
  const std::pair<float, float> end(std::min(dftMax, slope * rpmMax), std::min(dftMax / slope, rpmMax));
  if (mSwitchedAxes) {
    drawLines({start, end}, FrequencyRange(), RpmRange());
  } else {
    drawLines({{start.second, start.first}, {end.second, end.first}}, RpmRange(), FrequencyRange());
  }
}

// Draws each edge across the whole plot, not just around the rectangle, so its limits can be read
// off at the axes.
void RpmSpectrogramView::drawSelection(float x1, float x2, float y1, float y2, std::pair<float, float> xRange,
                                       std::pair<float, float> yRange) {
  drawLines({{x1, yRange.first},
             {x1, yRange.second},
             {x2, yRange.first},
             {x2, yRange.second},
             {xRange.first, y1},
             {xRange.second, y1},
             {xRange.first, y2},
             {xRange.second, y2}},
            xRange, yRange);
}

void RpmSpectrogramView::drawSelection() {
  const ZqRectangle2<float> selection = GetRpmSelection();
  if (mSwitchedAxes) {
    drawSelection(selection.GetMinY(), selection.GetMaxY(), selection.GetMinX(), selection.GetMaxX(), FrequencyRange(),
                  RpmRange());
  } else {
    drawSelection(selection.GetMinX(), selection.GetMaxX(), selection.GetMinY(), selection.GetMaxY(), RpmRange(),
                  FrequencyRange());
  }
}

void RpmSpectrogramView::drawHarmonic(float k) { drawLine(k); }

void RpmSpectrogramView::drawAllHarmonics() {
  const std::shared_ptr<RpmProcessing> processing = GetStrongProcessing();
  if (!processing) {
    return;
  }
  // Orders start at 1, which also keeps the slope given to drawLine above zero; the highest order
  // is included.
  for (int k = 1; k <= processing->getOrderMaxValue(); ++k) {
    drawLine(static_cast<float>(k));
  }
}

// Finds the cell under the pointer and stores its level text and position for DrawHover. A return
// before the end leaves the earlier hover state as it was; switching it off is up to the mouse
// handlers.
void RpmSpectrogramView::MarkTarget(int x, int y) {
  const std::shared_ptr<RpmProcessing> processing = GetStrongProcessing();
  if (!processing) {
    return;
  }
  const float px = static_cast<float>(x);
  const float py = static_cast<float>(y);
  // Centre coordinates with y upwards, as in GLDraw: in a view 500 wide, x = 150 gives cx = -100.
  const int cy = static_cast<int>(mHalfHeight - py);
  const int cx = static_cast<int>(px - mHalfWidth);
  if (!(std::abs(static_cast<float>(cy)) < mHalfHeight - mMarginY &&
        std::abs(static_cast<float>(cx)) < mHalfWidth - mMarginX)) {
    return;
  }
  const double across = (double(px) - mMarginX) / (double(mViewWidth) - 2.0 * mMarginX);
  const double up = (double(mViewHeight) - py - mMarginY) / (double(mViewHeight) - 2.0 * mMarginY);
  const int columns = processing->GetRpmCount();
  const int rows = processing->GetDftFrequencyCount();
  const int rpmBin = BinAt(mSwitchedAxes ? up : across, columns);
  const int frequencyBin = BinAt(mSwitchedAxes ? across : up, rows);
  // Cells lie row by row, one row per frequency with one column per RPM bin. The product is formed
  // as long long so that it cannot overflow an int.
  const long long index = rpmBin + static_cast<long long>(columns) * frequencyBin;
  const float* data = mPlotData;
  const long long count = static_cast<long long>(columns) * rows;
  if (index < 0 || index >= count || data == nullptr) {
    return;
  }
  const float* cells = data;
  if (data == processing->GetSpectrogram()) {
    // The copy the colours were made of, or a new one.
    if (static_cast<long long>(mCellCopy.size()) < count) {
      mCellCopy = processing->CopySpectrogram();
    }
    if (static_cast<long long>(mCellCopy.size()) < count) {
      return;
    }
    cells = mCellCopy.data();
  }
  mHoverActive = true;
  mHoverPixelX = cx;
  mHoverPixelY = cy;
  mLevelText = Fixed(GetDbaValue(cells[index]), 2) + "dB";
}

// Places two lines of text in a box below the pointer, then writes the order at the end of its
// line. It uses what MarkTarget and the mouse handlers stored, so mHoverActive has to be set.
void RpmSpectrogramView::DrawHover() {
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << "(" << mHoverValue.x << " RPM, " << mHoverValue.y << " Hz)";
  const std::string coordinates = text.str();
  const ZqSize2<float> first = mTextRenderer.MeasureText(coordinates);
  const ZqSize2<float> second = mTextRenderer.MeasureText(mLevelText);
  const float x = static_cast<float>(mHoverPixelX) + second.width / 2.0f;
  const float y = static_cast<float>(mHoverPixelY);
  ZqDrawRoundedBox(kHoverBoxColor, kHoverBoxColor, x - 5.0f, y - 2.25f * first.height - 5.0f, first.width + 10.0f,
                   2.25f * first.height + 10.0f, 5.0f);
  DrawText(x, y - second.height, coordinates);
  DrawText(x, y - 2.25f * second.height, mLevelText);
  // Where the line of the order through the pointer leaves the plot.
  const float rpm = mHoverValue.x;
  const float frequency = mHoverValue.y;
  const float rpmMax = GetFirstAxisMax();
  const float dftMax = GetSecondAxisMax();
  // The line leaves at whichever limit it meets first. With the pointer at RPM 20 and 100 Hz and
  // limits of 50 and 200, it reaches 200 Hz at RPM 40, so the label goes to (40, 200).
  const float edgeRpm = std::min(rpmMax, dftMax * rpm / frequency);
  const float edgeFrequency = std::min(rpmMax * frequency / rpm, dftMax);
  const std::pair<float, float> horizontal = HorizontalRange();
  const std::pair<float, float> vertical = VerticalRange();
  const float across = mSwitchedAxes ? edgeFrequency : edgeRpm;
  const float up = mSwitchedAxes ? edgeRpm : edgeFrequency;
  DrawText(XConvertFromValueToPixel(across, horizontal.second, horizontal.first),
           YConvertFromValueToPixel(up, vertical.second, vertical.first), Fixed(frequency * 60.0f / rpm, 2));
}

// Without a view the last size stays. The mouse code works with these stored sizes and so agrees
// with the picture drawn last.
void RpmSpectrogramView::ReadViewSize() {
  if (OpenGlView* view = mView) {
    mViewWidth = static_cast<float>(view->GetViewWidth());
    mViewHeight = static_cast<float>(view->GetViewHeight());
    mHalfWidth = mViewWidth / 2.0f;
    mHalfHeight = mViewHeight / 2.0f;
  }
}

void RpmSpectrogramView::GLDraw() {
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  gl.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
  ReadViewSize();
  gl.SetMatrixMode(ZqGlPipeline::MatrixMode::Projection);
  gl.LoadIdentity();
  gl.SetMatrixMode(ZqGlPipeline::MatrixMode::Modelview);
  gl.LoadIdentity();
  // Makes one unit one pixel with the origin in the centre, the coordinates that all drawing here
  // uses.
  gl.Scale(2.0 / mViewWidth, 2.0 / mViewHeight, 1.0);
  glLineWidth(1.0f);
  const std::shared_ptr<RpmProcessing> processing = GetStrongProcessing();
  if (!processing || mPlotData.load() == nullptr) {
    return;
  }
  const int step = processing->GetProcessingStep();
  if (step != 1 && step != 2) {
    return;
  }
  drawGrid();
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glBindTexture(GL_TEXTURE_2D, mTextureName);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  // The exchange comes first so that the flag is cleared even when a missing upload alone would
  // force the work. Clearing it before the computation also means that data set meanwhile raises
  // it again and is picked up by the next draw.
  if (mNewData.exchange(false) || !mTexelsUploaded) {
    ComputeTextureData();
    // The colours change only with the data, the range or the layout: upload them then.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, processing->GetRpmCount(), processing->GetDftFrequencyCount(), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, mTexels.data());
    // The minifying filter reads mipmap levels, so they have to be rebuilt after each upload.
    glGenerateMipmap(GL_TEXTURE_2D);
    mTexelsUploaded = true;
    ++mTextureUploads;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  const float wp = mViewWidth - 2.0f * mMarginX;
  const float hp = mViewHeight - 2.0f * mMarginY;
  gl.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
  gl.EnableTexture(ZqGlPipeline::TextureTarget::Texture2D, mTextureName);
  gl.Begin(ZqGlPipeline::Primitive::Quads);
  gl.TexCoord2f(0.0f, 0.0f);
  gl.Vertex2f(-wp / 2.0f, -hp / 2.0f);
  gl.TexCoord2f(1.0f, 0.0f);
  gl.Vertex2f(wp / 2.0f, -hp / 2.0f);
  gl.TexCoord2f(1.0f, 1.0f);
  gl.Vertex2f(wp / 2.0f, hp / 2.0f);
  gl.TexCoord2f(0.0f, 1.0f);
  gl.Vertex2f(-wp / 2.0f, hp / 2.0f);
  gl.End();
  gl.DisableTexture();
  if (mHoverActive) {
    DrawHover();
  }
  // A frequency above zero gives drawLine the positive slope that it divides by.
  if (mHoverValue.y > 0.0f && mHoverActive) {
    drawLine(mHoverValue.y / mHoverValue.x);
  }
  if (mSelectionActive) {
    drawSelection();
  }
}

// Needs a current OpenGL context. The view is stored, not owned, and GLDestroy forgets it.
void RpmSpectrogramView::GLInit(OpenGlView& view) {
  mView = &view;
  ReadViewSize();
  GLuint name = 0;
  glGenTextures(1, &name);
  mTextureName = name;
  // The new texture is empty, so the next draw has to upload even if the data has not changed.
  mTexelsUploaded = false;
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_LINE_SMOOTH);
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClearDepth(1.0);
  mTextRenderer.GLInit(view);
  // Can only be measured after the text renderer is set up. Text 30 wide and 12 high gives margins
  // of 45 and 24 and ticks of 6.
  const ZqSize2<float> size = mTextRenderer.MeasureText("99.99");
  mMarginX = 1.5f * size.width;
  mMarginY = 2.0f * size.height;
  mTickLength = 0.5f * size.height;
  GLViewSizeUpdated(ZqSize2<float>(mViewWidth, mViewHeight));
  GLint sampleBuffers = 0;
  GLint samples = 0;
  glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
  glGetIntegerv(GL_SAMPLES, &samples);
  if (sampleBuffers == 1 && samples >= 2) {
    glEnable(GL_MULTISAMPLE);
  }
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_POLYGON_SMOOTH);
  glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
  glEnable(GL_LINE_SMOOTH);
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
}

void RpmSpectrogramView::GLViewSizeUpdated(ZqSize2<float> size) {
  glViewport(0, 0, static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height));
}

void RpmSpectrogramView::GLDestroy() {
  mTextRenderer.GLDestroy();
  GLuint name = mTextureName;
  if (name != 0) {
    glDeleteTextures(1, &name);
  }
  mTextureName = 0;
  mTexelsUploaded = false;
  // From here on RequestRedraw does nothing, and ReadViewSize keeps the old size.
  mView = nullptr;
}

// Keeps the view twice as wide as high: a width of 800 gives 800 by 400. A negative width counts
// as not given, and a height of 300 then gives 600 by 300.
ZqSize2<float> RpmSpectrogramView::GetPreferredSize(ZqSize2<float> available) {
  if (available.width >= 0.0f) {
    return {available.width, available.width / 2.0f};
  }
  return {2.0f * available.height, available.height};
}

// Input.

bool RpmSpectrogramView::HandleMousePressed(MouseButton button, int x, int y) {
  if (!GetStrongProcessing()) {
    return false;
  }
  if (button != LeftButton) {
    return true;
  }
  if (Finished()) {
    // Only the start corner is stored here; the selection becomes active with the first drag.
    mSelectionStartPixel = ClampedToPlot(x, y);
    mSelectionStartValue = GetCoordinates(mSelectionStartPixel.x, mSelectionStartPixel.y);
  }
  RequestRedraw();
  return true;
}

bool RpmSpectrogramView::HandleMouseDragged(MouseButton button, int x, int y, int, int) {
  if (!GetStrongProcessing()) {
    return false;
  }
  if (button != LeftButton) {
    return true;
  }
  if (Finished()) {
    mSelectionActive = true;
    // Needs no clamped pixel, since the conversion already holds the value within the ranges.
    mSelectionEndValue = GetCoordinates(x, y);
    if (InsideRanges(mSelectionEndValue)) {
      MarkTarget(x, y);
      mHoverValue = mSelectionEndValue;
    } else {
      mHoverActive = false;
    }
  }
  RequestRedraw();
  return true;
}

bool RpmSpectrogramView::HandleMouseReleased(MouseButton button, int x, int y) {
  if (!GetStrongProcessing()) {
    return false;
  }
  // A click without a drag ends here and reports no selection, unless one is already active.
  if (button != LeftButton || !Finished() || !mSelectionActive) {
    return true;
  }
  mSelectionStopPixel = ClampedToPlot(x, y);
  mSelectionEndValue = GetCoordinates(mSelectionStopPixel.x, mSelectionStopPixel.y);
  if (mOnNewSelection) {
    // Called after both end corners are written, so the callback can read the finished selection
    // in values and in pixels.
    mOnNewSelection();
  }
  RequestRedraw();
  return true;
}

bool RpmSpectrogramView::HandleMouseHover(int x, int y) {
  if (!GetStrongProcessing()) {
    return false;
  }
  const ZqPoint2<float> value = GetCoordinates(x, y);
  if (Finished() && InsideRanges(value)) {
    MarkTarget(x, y);
    mHoverValue = value;
  } else {
    mHoverActive = false;
  }
  RequestRedraw();
  return true;
}
