/*
 * Draws and operates the controls along the left and bottom edges of the view: level or dynamics
 * tracks with a colour scale, the frequency track, and image buttons. The values live in
 * PlotControlsModel and its sound visualisation; this class keeps the layout, the textures and the
 * state of a drag. SizeUpdated derives strip sizes and track lengths from text and handle images,
 * and drawing and hit rectangles both build on them, so it has to run first. A press stores the
 * control it hits in mGrabbed, drags convert pixel steps to values through the track mappings and
 * write them back, and release ends the grab. Drawing and hit tests count y from the bottom, mouse
 * events from the top.
 */
#include <core/view/controls/PlotRangeAndFrequencySelectors.h>

#include <core/view/camera/CameraView.h>
#include <core/view/image/ZqImageUtil.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/opengl/ZqGlPipeline.h>
#include <core/view/opengl/ZqGlRoundedBox.h>
#include <core/view/opengl/internal/ZqGl.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <zqf/geometry/ZqStatistics.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

namespace {

const ZqOpenGlColor kBackground{0.0f, 0.0f, 0.0f, 0.7f};
const ZqOpenGlColor kTrackTop{0.2f, 0.2f, 0.2f, 0.5f};
const ZqOpenGlColor kTrackBottom{0.4f, 0.4f, 0.4f, 0.5f};
const ZqOpenGlColor kProgressFill{0.25f, 0.65f, 0.95f, 1.0f};
const ZqOpenGlColor kProgressTrack{0.15f, 0.15f, 0.15f, 1.0f};
const ZqOpenGlColor kProgressBoxTop{0.45f, 0.45f, 0.45f, 1.0f};
const ZqOpenGlColor kProgressBoxBottom{0.3f, 0.3f, 0.3f, 1.0f};

// log10(30.01) and 2 + log10(30.01), as the dynamics axis spans them.
constexpr float kLogMaximumDynamic = 1.4772660f;
// The axis starts at 0.01, whose logarithm is -2, so adding 2 to a logarithm gives the distance
// from that end, and this is the whole length. The four constants depend on each other and have to
// change together.
constexpr float kDynamicsDecades = 3.4772658f;
constexpr float kDynamicsSlope = 0.28758228f;  // 1 / 3.4772658
constexpr float kDynamicsOffset = 0.5751646f;  // 2 / 3.4772658

std::string Fixed(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

void Quad(float x0, float y0, float x1, float y1) {
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  gl.Begin(ZqGlPipeline::Primitive::Quads);
  gl.Vertex2f(x0, y0);
  gl.Vertex2f(x1, y0);
  gl.Vertex2f(x1, y1);
  gl.Vertex2f(x0, y1);
  gl.End();
}

// A handle's texture, drawn texel for texel and blended over what is below.
void EnableHandleTexture(ZqGlPipeline& gl, GLuint texture) {
  ZqBindNearestRectangleTexture(texture);
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Stays on until DisableTexture, which both handle drawing methods call after their quads;
  // otherwise shapes drawn later would be textured too.
  gl.EnableTexture(ZqGlPipeline::TextureTarget::Rectangle, texture);
}

// A textured quad from (x0, y0) to (x1, y1) with texel columns s0 to s1 and the rows flipped:
// texel row `rows` at y0, row 0 at y1.
void TexturedQuad(float x0, float y0, float x1, float y1, float s0, float s1, float rows) {
  // Emits only the four corners, so it has to be called between Begin and End of a Quads
  // primitive. Several calls can share one such pair.
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  gl.TexCoord2f(s0, rows);
  gl.Vertex2f(x0, y0);
  gl.TexCoord2f(s1, rows);
  gl.Vertex2f(x1, y0);
  gl.TexCoord2f(s1, 0.0f);
  gl.Vertex2f(x1, y1);
  gl.TexCoord2f(s0, 0.0f);
  gl.Vertex2f(x0, y1);
}

// An empty rectangle is not hittable, even on its edge. A frequency band whose limits coincide has
// such a rectangle, and so does a button whose image has no size.
bool Hittable(const ZqRectangle2<float>& rectangle, float x, float y) {
  return rectangle.size.width > 0.0f && rectangle.size.height > 0.0f && rectangle.PointInside(x, y);
}

}  // namespace

PlotRangeAndFrequencySelectors::PlotRangeAndFrequencySelectors(PlotControlsModel& model)
    : mModel(model), mRegularRenderer("LucidaGrande", 10), mBoldRenderer("LucidaGrande-Bold", 11) {}

PlotRangeAndFrequencySelectors::~PlotRangeAndFrequencySelectors() = default;

// State read from the sound visualisation and the view.

bool PlotRangeAndFrequencySelectors::AutomaticRange() {
  // This flag decides what the left strip holds: when off, the handles for the lower and upper
  // level; when on, the dynamics and threshold tracks. Hit testing and the top inset follow it
  // too.
  return mModel.GetSoundVisualization()->GetPlotDynamicSettingsIndB().automaticFromTop;
}

int PlotRangeAndFrequencySelectors::VisualizationMode() {
  return static_cast<int>(mModel.GetSoundVisualization()->GetVisualizationMode());
}

float PlotRangeAndFrequencySelectors::ViewWidth() const {
  return mView != nullptr ? static_cast<float>(mView->GetViewWidth()) : 0.0f;
}

float PlotRangeAndFrequencySelectors::ViewHeight() const {
  return mView != nullptr ? static_cast<float>(mView->GetViewHeight()) : 0.0f;
}

// Without a view the factor is 1, so the layout metrics keep their base values.
int PlotRangeAndFrequencySelectors::Scale() const { return mView != nullptr ? mView->GetScaleFactor() : 1; }

void PlotRangeAndFrequencySelectors::RequestRedraw() {
  if (mView != nullptr) {
    mView->RequestRedraw();
  }
}

// Looks up with find because operator[] would add an empty texture for an unknown mode. Such a
// mode gets mNoImage, which callers can measure and draw like any other.
ZqOpenGlTextureBase& PlotRangeAndFrequencySelectors::ModeImage() {
  const auto found = mModeImages.find(VisualizationMode());
  return found != mModeImages.end() ? static_cast<ZqOpenGlTextureBase&>(found->second) : mNoImage;
}

ZqOpenGlTextureBase& PlotRangeAndFrequencySelectors::SuppressionImage() {
  const auto found = mSuppressionImages.find(mModel.GetSuppressionMode());
  return found != mSuppressionImages.end() ? static_cast<ZqOpenGlTextureBase&>(found->second) : mNoImage;
}

ZqOpenGlTextureBase& PlotRangeAndFrequencySelectors::MarkerImage() {
  // The key is a bool, so both On and Disabled use the entry stored under true.
  const auto found = mMarkerImages.find(mModel.GetSuppressionMode() != PlotControlsModel::Off);
  return found != mMarkerImages.end() ? static_cast<ZqOpenGlTextureBase&>(found->second) : mNoImage;
}

// Life of the GL objects.

void PlotRangeAndFrequencySelectors::DeleteHandles() {
  // glDeleteTextures ignores the name 0, so this also works before the first load. Setting the
  // names to 0 afterwards keeps a second call from deleting names that OpenGL may have given out
  // again.
  GLuint names[2] = {mWideHandle, mNarrowHandle};
  glDeleteTextures(2, names);
  mWideHandle = 0;
  mNarrowHandle = 0;
}

void PlotRangeAndFrequencySelectors::LoadHandles() {
  // Runs at each layout, so the old textures are released first; their names would otherwise be
  // lost. A current GL context is needed.
  DeleteHandles();
  struct Handle {
    const char* image;
    uint32_t* name;
    int* width;
    int* height;
  };
  // The table points at the members, so one loop fills names and sizes of both handles. The sizes
  // feed the layout, which is why SizeUpdated loads the handles before it measures.
  const Handle handles[] = {{"timeline-handle", &mWideHandle, &mWideHandleWidth, &mWideHandleHeight},
                            {"medium-handle", &mNarrowHandle, &mNarrowHandleWidth, &mNarrowHandleHeight}};
  for (const Handle& handle : handles) {
    GLuint name = 0;
    glGenTextures(1, &name);
    *handle.name = name;
    // From a scale factor of 2 on, the second argument is true.
    const std::shared_ptr<RawRgbImage> image = ZqImageUtil::DecodeFileToRaw(handle.image, Scale() >= 2);
    glBindTexture(GL_TEXTURE_RECTANGLE, name);
    // The texture is as wide as a stored row, padding included: 64 bytes at 4 bytes per pixel make
    // 16 columns even if the image has 15. The member keeps the image's own width, and rectangle
    // textures are addressed in texels, so the padding is not drawn.
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, image->rowStride / image->pixelSize, image->size.height, 0,
                 image->pixelSize == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, image->Data());
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    *handle.width = image->size.width;
    *handle.height = image->size.height;
  }
}

void PlotRangeAndFrequencySelectors::GLInit(OpenGlView& view) {
  // Stored first, because Scale reads it while the handles are loaded.
  mView = &view;
  LoadHandles();
  mRegularRenderer.GLInit(view);
  // The keys are the numeric values of the visualisation mode, as ModeImage looks them up. Modes 0
  // and 1 share a picture but each has its own texture.
  mModeImages[0].Load("plot-type-selector-wide", view);
  mModeImages[1].Load("plot-type-selector-wide", view);
  mModeImages[2].Load("plot-type-selector-narrow", view);
  mBoldRenderer.GLInit(view);
  mPreferencesImage.Load("picture-preferences", view);
  mAutomaticRangeImages[true].Load("auto-range-toggle-on", view);
  mAutomaticRangeImages[false].Load("auto-range-toggle-off", view);
  mSuppressionImages[PlotControlsModel::On].Load("plot-supression-on", view);
  mSuppressionImages[PlotControlsModel::Off].Load("plot-supression-off", view);
  mSuppressionImages[PlotControlsModel::Disabled].Load("plot-supression-disabled", view);
  mMarkerImages[true].Load("supression-point", view);
  mMarkerImages[false].Load("supression-point", view);
  // Comes last because it measures text, for which the regular renderer has to be initialised.
  SizeUpdated();
}

void PlotRangeAndFrequencySelectors::GLDestroy() {
  const auto unload = [](ZqOpenGlTextureBase& texture) {
    // A texture name of 0 means nothing was loaded, so there is nothing to unload.
    if (texture.GetTextureName() != 0) {
      texture.Unload();
    }
  };
  for (auto& [mode, texture] : mModeImages) unload(texture);
  mModeImages.clear();
  mBoldRenderer.GLDestroy();
  unload(mPreferencesImage);
  for (auto& [automatic, texture] : mAutomaticRangeImages) unload(texture);
  for (auto& [mode, texture] : mSuppressionImages) unload(texture);
  for (auto& [on, texture] : mMarkerImages) unload(texture);
  mAutomaticRangeImages.clear();
  mSuppressionImages.clear();
  mMarkerImages.clear();
  mRegularRenderer.GLDestroy();
  DeleteHandles();
  // From here on GLDraw and the press, drag and release handlers return at once, which they need,
  // as the image maps are now empty.
  mView = nullptr;
}

// Images and text renderers are brought to the new scale before SizeUpdated, which takes its
// measurements from them. The size passed in is not used; the view is asked instead.
void PlotRangeAndFrequencySelectors::GLViewSizeUpdated(ZqSize2<float>) {
  for (auto& [mode, texture] : mModeImages) texture.ReloadIfScaleFactorChanged();
  for (auto& [automatic, texture] : mAutomaticRangeImages) texture.ReloadIfScaleFactorChanged();
  for (auto& [mode, texture] : mSuppressionImages) texture.ReloadIfScaleFactorChanged();
  for (auto& [on, texture] : mMarkerImages) texture.ReloadIfScaleFactorChanged();
  mPreferencesImage.ReloadIfScaleFactorChanged();
  mRegularRenderer.UpdateSize();
  mBoldRenderer.UpdateSize();
  SizeUpdated();
}

// Layout.

int PlotRangeAndFrequencySelectors::CalculatePlotRangeSelectorWidth() const {
  // The text stands for a label of four characters and reserves room for it. The handle's height
  // counts as width here because the handles are turned upright in this strip.
  const float textWidth = mRegularRenderer.MeasureText("-XXX").width;
  return static_cast<int>(static_cast<float>(mMetrics.textInset) + (textWidth + static_cast<float>(mWideHandleHeight)) +
                          static_cast<float>(2 * mMetrics.colorScaleThickness + 2 * mMetrics.margin));
}

int PlotRangeAndFrequencySelectors::CalculateFrequencyRangeSelectorHeight() const {
  // Room for the handle, one line of text below it and a margin at either side.
  return static_cast<int>(static_cast<float>(mWideHandleHeight) + mRegularRenderer.MeasureText("M").height +
                          static_cast<float>(2 * mMetrics.margin));
}

void PlotRangeAndFrequencySelectors::SizeUpdated() {
  LoadHandles();
  const int s = Scale();
  // A fresh Metrics holds the unscaled values. Scaling from it and not from mMetrics keeps
  // repeated calls from multiplying: two calls at scale 2 still give twice the base value, not
  // four times.
  const Metrics one;
  mMetrics.handleOffset = one.handleOffset * s;
  mMetrics.labelX = one.labelX * s;
  mMetrics.margin = one.margin * s;
  // Manual mode gets a larger inset because only then GLDraw draws the toggle above the track.
  // Switching the mode therefore needs a new layout.
  mMetrics.topInset = (AutomaticRange() ? 15 : 25) * s;
  mMetrics.trackThickness = one.trackThickness * s;
  mMetrics.trackRadius = one.trackRadius * s;
  mMetrics.colorScaleGap = one.colorScaleGap * s;
  mMetrics.colorScaleThickness = one.colorScaleThickness * s;
  mMetrics.textInset = one.textInset * s;
  mMetrics.preferencesMargin = one.preferencesMargin * s;
  mMetrics.progressHeight = one.progressHeight * s;
  mMetrics.progressWidth = one.progressWidth * s;
  mMetrics.progressRadius = one.progressRadius * s;
  mMetrics.progressInset = one.progressInset * s;
  mMetrics.progressBarHeight = one.progressBarHeight * s;
  // Both sizes depend on the metrics just scaled and on the handle sizes, and everything below
  // depends on them.
  mPlotRangeSelectorWidth = CalculatePlotRangeSelectorWidth();
  mFrequencyRangeSelectorHeight = CalculateFrequencyRangeSelectorHeight();
  const float width = ViewWidth();
  const float height = ViewHeight();
  const int w = mPlotRangeSelectorWidth;
  const int h = mFrequencyRangeSelectorHeight;
  // Unlike the hit rectangles this one counts y from the top, so it starts at 0 and ends above the
  // bottom strip. HandleMousePressed tests it with the unflipped mouse y.
  mPlotArea =
      ZqRectangle2<float>(static_cast<float>(w), 0.0f, width - static_cast<float>(w), height - static_cast<float>(h));
  // Leaves a strip's width free at both ends; the right one holds the mode button. A view 1000
  // wide with w = 100 and a margin of 10 gives 1000 - 2 * 110 = 780.
  mFrequencyTrackLength = static_cast<int>(width) - 2 * (mMetrics.margin + w);
  mDbTrackLength = static_cast<int>(height) - (2 * mMetrics.margin + h + mMetrics.topInset);
  // In automatic mode both tracks share the height of the level track, the dynamics at the top and
  // the threshold at the bottom. Of 400 pixels they take about 180 and 160, which leaves some 60
  // between them for the threshold's caption.
  mDynamicsTrackLength = static_cast<int>(static_cast<float>(mDbTrackLength) * 0.45f);
  mThresholdTrackLength = static_cast<int>(static_cast<float>(mDbTrackLength) * 0.4f);
}

// Track mappings.

float PlotRangeAndFrequencySelectors::GetTrackPositionForFrequency(float frequency) const {
  // The track is logarithmic, so equal distances mean equal ratios. From 100 to 10000 Hz on 200
  // pixels, 1000 Hz lies at (3 - 2) * 200 / 2 = 100. The limits have to be above zero and
  // different from each other.
  const float lf = std::log10(mModel.GetMinimumFrequency());
  return (std::log10(frequency) - lf) * static_cast<float>(mFrequencyTrackLength) /
         (std::log10(mModel.GetMaximumFrequency()) - lf);
}

// The inverse of GetTrackPositionForFrequency: position 100 of 200 between 100 and 10000 Hz gives
// 10^(2 * 0.5 + 2) = 1000. Positions beyond the track give frequencies beyond the limits, so
// callers clamp.
float PlotRangeAndFrequencySelectors::GetFrequencyForTrackPosition(float position) const {
  const float lf = std::log10(mModel.GetMinimumFrequency());
  const float span = std::log10(mModel.GetMaximumFrequency()) - lf;
  return std::pow(10.0f, span * position / static_cast<float>(mFrequencyTrackLength) + lf);
}

float PlotRangeAndFrequencySelectors::GetTrackPositionForDbValue(float value) const {
  // Level tracks are linear from 0 to 140 dB: 70 dB on 400 pixels gives 200.
  return value * (1.0f / 140.0f) * static_cast<float>(mDbTrackLength);
}

float PlotRangeAndFrequencySelectors::GetDbValueForTrackPosition(float position) const {
  return position * 140.0f / static_cast<float>(mDbTrackLength);
}

float PlotRangeAndFrequencySelectors::GetTrackPositionForDynamicsValue(float dynamic) const {
  const float length = static_cast<float>(mDynamicsTrackLength);
  // Counts from the lower end of the track, where the largest value sits: 30.01 gives 0, and 0.01
  // gives the full length. On 200 pixels a dynamic of 1 lies at about 200 * (1 - 0.575) = 85.
  return (std::log10(dynamic) * -kDynamicsSlope - kDynamicsOffset) * length + length;
}

float PlotRangeAndFrequencySelectors::GetDynamicsForTrackPosition(float position) const {
  // The inverse of the mapping above: position 0 gives 10^1.477, about 30.01, and the full length
  // gives 10^-2 = 0.01. A higher position thus means a smaller dynamic.
  return std::pow(10.0f, position * -kDynamicsDecades / static_cast<float>(mDynamicsTrackLength) + 1.4772658f);
}

float PlotRangeAndFrequencySelectors::GetTrackPositionForDynamicsLowerThresholdValue(float threshold) const {
  // Linear from 0 to 100, counted upwards: 25 on a track of 160 pixels gives 40.
  return threshold * 0.01f * static_cast<float>(mThresholdTrackLength);
}

float PlotRangeAndFrequencySelectors::GetDynamicsLowerThresholdForTrackPosition(float position) const {
  return position * 100.0f / static_cast<float>(mThresholdTrackLength);
}

// Averages the logarithms, which gives the geometric mean and so the point halfway along the
// track: 100 and 10000 Hz give 1000, not 5050.
double PlotRangeAndFrequencySelectors::GetMiddleFrequency(double low, double high) {
  return std::pow(10.0, std::log10(low) + (std::log10(high) - std::log10(low)) * 0.5);
}

std::vector<float> PlotRangeAndFrequencySelectors::GetColorScaleTickValues(float low, float high) {
  std::vector<float> values;
  if (low > high) {
    return values;
  }
  float span = high - low;
  if (span == 0.0f) {
    span = 0.1f;
  }
  // Ten steps over the rounded span: 40 to 60 gives a step of 2. A span that rounds to 0 would
  // give a step of 0 and an endless loop, which the fallback prevents.
  float step = std::round(span) * 0.1f;
  if (step == 0.0f) {
    step = 0.05f;
  }
  // Counted rather than summed (the sums drift), and the upper level always the last tick: the
  // scale's ends are the map's, also for a span that is no whole number of steps.
  for (int i = 0;; ++i) {
    const float value = low + static_cast<float>(i) * step;
    // A regular tick closer than half a step to the top is dropped so that its label does not
    // collide with the last one. From 0 to 2.5 the step is 0.3; 2.1 is kept, 2.4 is beyond 2.35
    // and dropped, and 2.5 follows.
    if (value > high - step * 0.5f) break;
    values.push_back(value);
  }
  values.push_back(high);
  return values;
}

std::string PlotRangeAndFrequencySelectors::GetFrequencyLabel(double frequency) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0fHz", frequency);
  return text;
}

std::string PlotRangeAndFrequencySelectors::GetColorScaleUnit(int weighting) {
  switch (weighting) {
    case ZqWeightings::AWeighting:
      return "dB(A)";
    case ZqWeightings::BWeighting:
      return "dB(B)";
    case ZqWeightings::CWeighting:
      return "dB(C)";
    case ZqWeightings::NoWeightingPa:
      return "mPa";
    default:
      return "dB";
  }
}

std::string PlotRangeAndFrequencySelectors::GetColorScaleLabel(float levelDb, int weighting) {
  if (weighting != ZqWeightings::NoWeightingPa) {
    return Fixed(levelDb, 1);
  }
  // 94 dB corresponds to a sound pressure of 1 Pa, so the result is in millipascals: 94 dB gives
  // 1000, 60 dB about 20.
  const double millipascal = 1000.0 * std::pow(10.0, (static_cast<double>(levelDb) - 94.0) / 20.0);
  // Fewer decimals for larger numbers keep about three digits: 94 dB reads 1000, 60 dB reads 20.0
  // and 40 dB reads 2.00.
  return Fixed(millipascal, millipascal >= 100.0 ? 0 : millipascal >= 10.0 ? 1 : 2);
}

std::vector<std::pair<float, std::string>> PlotRangeAndFrequencySelectors::GetDynamicsAxisLabels() {
  // Steps of 1 and 3 lie almost evenly on a logarithmic axis, as log10(3) is about 0.48. The last
  // value is just inside the upper limit of 30.01.
  return {{0.01f, "0.01"}, {0.03f, "0.03"}, {0.1f, "0.1"}, {0.3f, "0.3"},
          {1.0f, "1"},     {3.0f, "3"},     {10.0f, "10"}, {30.0f, "30"}};
}

ZqPoint2<float> PlotRangeAndFrequencySelectors::GetDynamicsAxisPoint(float dynamic) {
  // The axis hangs from its top, where 0.01 sits, and values grow downwards. On a track of 200
  // pixels a dynamic of 1 lies 2 / 3.477 * 200, about 115, below the top.
  const float top = ViewHeight() - static_cast<float>(mMetrics.margin) - static_cast<float>(mMetrics.topInset);
  return {static_cast<float>(mMetrics.handleOffset + mMetrics.margin) + static_cast<float>(mWideHandleHeight) / 2.0f,
          top - (std::log10(dynamic) + 2.0f) / kDynamicsDecades * static_cast<float>(mDynamicsTrackLength)};
}

std::string PlotRangeAndFrequencySelectors::GetThresholdText(double threshold) {
  return threshold == 0.0 ? std::string("Threshold\nOff") : Fixed(threshold, 2) + " dB\nThreshold";
}

float PlotRangeAndFrequencySelectors::FrequencyMovedBy(float frequency, float dx) const {
  const float lf = std::log10(mModel.GetMinimumFrequency());
  const float span = std::log10(mModel.GetMaximumFrequency()) - lf;
  // Moves by pixels along the track, so one dx changes each frequency by the same ratio. With 100
  // to 10000 Hz on 200 pixels, 100 pixels turn 100 Hz into 1000 Hz. The result is not limited to
  // the track.
  return std::pow(
      10.0f, (GetTrackPositionForFrequency(frequency) + dx) * span / static_cast<float>(mFrequencyTrackLength) + lf);
}

// Hit rectangles.

ZqRectangle2<float> PlotRangeAndFrequencySelectors::GetFrequencyRangeLowHandleRect() {
  // The width of the handle's end that sticks out past the limit: a handle 21 wide with a track
  // radius of 3 gives 10 - 3 = 7. DrawRangeSelectorHandle places its ends by the same amounts.
  const int g = (mWideHandleWidth - 1) / 2 - mMetrics.trackRadius;
  const float low = mModel.GetSoundVisualization()->GetFrequencySelection().first;
  // The grip lies entirely left of the lower limit, and its counterpart entirely right of the
  // upper one. Both can therefore still be grabbed when the limits coincide and the band between
  // them has no width.
  return {static_cast<float>(mPlotRangeSelectorWidth + mMetrics.margin) + GetTrackPositionForFrequency(low) -
              static_cast<float>(g),
          static_cast<float>(mFrequencyRangeSelectorHeight - mMetrics.margin - mWideHandleHeight),
          static_cast<float>(g), static_cast<float>(mWideHandleHeight)};
}

ZqRectangle2<float> PlotRangeAndFrequencySelectors::GetFrequencyRangeHighHandleRect() {
  const int g = (mWideHandleWidth - 1) / 2 - mMetrics.trackRadius;
  const float high = mModel.GetSoundVisualization()->GetFrequencySelection().second;
  return {static_cast<float>(mPlotRangeSelectorWidth + mMetrics.margin) + GetTrackPositionForFrequency(high),
          static_cast<float>(mFrequencyRangeSelectorHeight - mMetrics.margin - mWideHandleHeight),
          static_cast<float>(g), static_cast<float>(mWideHandleHeight)};
}

ZqRectangle2<float> PlotRangeAndFrequencySelectors::GetFrequencyRangeHandleRect() {
  const std::pair<float, float> band = mModel.GetSoundVisualization()->GetFrequencySelection();
  const float low = GetTrackPositionForFrequency(band.first);
  // Spans exactly the distance between the two limits, so dragging it moves the whole band while
  // the grips at its ends move one limit.
  return {static_cast<float>(mPlotRangeSelectorWidth + mMetrics.margin) + low,
          static_cast<float>(mFrequencyRangeSelectorHeight - mMetrics.margin - mWideHandleHeight),
          GetTrackPositionForFrequency(band.second) - low, static_cast<float>(mWideHandleHeight)};
}

ZqRectangle2<float> PlotRangeAndFrequencySelectors::GetFrequencyRangeCenterHandleRect() {
  const std::pair<float, float> band = mModel.GetSoundVisualization()->GetFrequencySelection();
  // The handle is centred on the logarithmic middle of the band, which is also the frequency drawn
  // as its label.
  const float centre = static_cast<float>(GetMiddleFrequency(band.first, band.second));
  return {static_cast<float>(mPlotRangeSelectorWidth + mMetrics.margin) + GetTrackPositionForFrequency(centre) -
              static_cast<float>(mNarrowHandleWidth) / 2.0f,
          static_cast<float>(mFrequencyRangeSelectorHeight - mMetrics.margin - mNarrowHandleHeight),
          static_cast<float>(mNarrowHandleWidth), static_cast<float>(mNarrowHandleHeight)};
}

ZqRectangle2<float> PlotRangeAndFrequencySelectors::GetPlotRangeHighHandleRect() {
  const int g = (mWideHandleWidth - 1) / 2 - mMetrics.trackRadius;
  // The height of 0 dB in the view. The grip extends upwards from the upper level; width and
  // height are exchanged against the frequency grips because the handle stands upright.
  const float base = ViewHeight() - static_cast<float>(mMetrics.margin + mMetrics.topInset + mDbTrackLength);
  return {static_cast<float>(mMetrics.handleOffset + mMetrics.margin),
          base + mModel.GetDbHigh() / 140.0f * static_cast<float>(mDbTrackLength),
          static_cast<float>(mWideHandleHeight), static_cast<float>(g)};
}

ZqRectangle2<float> PlotRangeAndFrequencySelectors::GetPlotRangeLowHandleRect() {
  const int g = (mWideHandleWidth - 1) / 2 - mMetrics.trackRadius;
  const float base = ViewHeight() - static_cast<float>(mMetrics.margin + mMetrics.topInset + mDbTrackLength);
  return {static_cast<float>(mMetrics.handleOffset + mMetrics.margin),
          base - static_cast<float>(g) + mModel.GetDbLow() / 140.0f * static_cast<float>(mDbTrackLength),
          static_cast<float>(mWideHandleHeight), static_cast<float>(g)};
}

ZqRectangle2<float> PlotRangeAndFrequencySelectors::GetPlotDynamicsHandleRect() {
  const float dynamic = static_cast<float>(mModel.GetSoundVisualization()->GetPlotDynamicSettingsIndB().dynamic);
  // Measured from the top of the strip downwards, like GetDynamicsAxisPoint, and centred on the
  // value. The dynamic has to be above zero for its logarithm.
  const float top = ViewHeight() - static_cast<float>(mMetrics.margin + mMetrics.topInset);
  return {static_cast<float>(mMetrics.handleOffset + mMetrics.margin),
          top - static_cast<float>(mNarrowHandleWidth) / 2.0f -
              (std::log10(dynamic) + 2.0f) / kDynamicsDecades * static_cast<float>(mDynamicsTrackLength),
          static_cast<float>(mWideHandleHeight), static_cast<float>(mNarrowHandleWidth)};
}

ZqRectangle2<float> PlotRangeAndFrequencySelectors::GetPlotDynamicsLowerThresholdHandleRect() {
  const float threshold =
      static_cast<float>(mModel.GetSoundVisualization()->GetPlotDynamicSettingsIndB().lowerdynamicThresholdIndB);
  // Measured upwards from the lower end of the full level track, where the threshold track starts,
  // and centred on the value.
  const float base = ViewHeight() - static_cast<float>(mMetrics.margin + mMetrics.topInset + mDbTrackLength);
  return {static_cast<float>(mMetrics.handleOffset + mMetrics.margin),
          base - static_cast<float>(mNarrowHandleWidth) / 2.0f +
              threshold * 0.01f * static_cast<float>(mThresholdTrackLength),
          static_cast<float>(mWideHandleHeight), static_cast<float>(mNarrowHandleWidth)};
}

ZqRectangle2<float> PlotRangeAndFrequencySelectors::GetFrequencyPlotModeSelectionNextRect() {
  const ZqOpenGlTextureBase& image = ModeImage();
  const float width = static_cast<float>(image.GetWidth());
  const float height = static_cast<float>(image.GetHeight());
  // The centre of the mode button, computed as in GLDraw; the two have to change together. This
  // rectangle is the left half of the image, below the caption and a gap of 3 pixels.
  const float x = static_cast<float>(mFrequencyTrackLength) + 1.7f * static_cast<float>(mPlotRangeSelectorWidth);
  return {x - width / 2.0f,
          static_cast<float>(mFrequencyRangeSelectorHeight - mMetrics.margin - 3) -
              (height + mBoldRenderer.GetFontHeight()),
          width / 2.0f, height};
}

ZqRectangle2<float> PlotRangeAndFrequencySelectors::GetFrequencyPlotModeSelectionPreviousRect() {
  ZqRectangle2<float> rectangle = GetFrequencyPlotModeSelectionNextRect();
  // Shifted by its own width, which makes it the right half of the same image.
  rectangle.origin.x += rectangle.size.width;
  return rectangle;
}

ZqRectangle2<float> PlotRangeAndFrequencySelectors::GetAutomaticModeSelectionRect() {
  // Tests with count before at, since at throws for a missing entry and operator[] would insert an
  // empty one.
  ZqOpenGlTextureBase& image = mAutomaticRangeImages.count(AutomaticRange()) != 0
                                   ? static_cast<ZqOpenGlTextureBase&>(mAutomaticRangeImages.at(AutomaticRange()))
                                   : mNoImage;
  const float width = static_cast<float>(image.GetWidth());
  const float height = static_cast<float>(image.GetHeight());
  return {(static_cast<float>(mPlotRangeSelectorWidth) - width) / 2.0f, ViewHeight() - height - 3.0f, width, height};
}

ZqRectangle2<float> PlotRangeAndFrequencySelectors::GetSourceSuppressionSelectionRect() {
  const ZqOpenGlTextureBase& image = SuppressionImage();
  const float width = static_cast<float>(image.GetWidth());
  const float height = static_cast<float>(image.GetHeight());
  // Centred in the corner where the left and the bottom strip meet.
  return {(static_cast<float>(mPlotRangeSelectorWidth) - width) / 2.0f,
          (static_cast<float>(mFrequencyRangeSelectorHeight) - height) / 2.0f, width, height};
}

ZqRectangle2<float> PlotRangeAndFrequencySelectors::GetSourceSuppressionPointSelectionRect() {
  const ZqOpenGlTextureBase& image = MarkerImage();
  const float width = static_cast<float>(image.GetWidth());
  const float height = static_cast<float>(image.GetHeight());
  const ZqPoint2<float> point = mModel.GetSuppressionPoint();
  // The suppression point runs from -1 to 1 in both directions with 0 in the middle: in a view 800
  // wide, 0.5 gives 1.5 * 400 = 600. Whole-number halves are used as in GLDraw, so that the
  // rectangle covers the drawn marker.
  const int halfWidth = static_cast<int>(ViewWidth()) / 2;
  const int halfHeight = static_cast<int>(ViewHeight()) / 2;
  return {(point.x + 1.0f) * static_cast<float>(halfWidth) - width / 2.0f,
          (point.y + 1.0f) * static_cast<float>(halfHeight) - height / 2.0f, width, height};
}

ZqRectangle2<float> PlotRangeAndFrequencySelectors::GetPreferencesImageSelectionRect() {
  const float width = static_cast<float>(mPreferencesImage.GetWidth());
  const float height = static_cast<float>(mPreferencesImage.GetHeight());
  const float margin = static_cast<float>(mMetrics.preferencesMargin);
  return {ViewWidth() - margin - width, ViewHeight() - margin - height, width, height};
}

// Drawing.

void PlotRangeAndFrequencySelectors::DrawLabel(OpenGlTextRenderer& renderer, float x, float y,
                                               const std::string& text) {
  renderer.DrawString2f(x, y, text, OpenGlTextRenderer::AnchorBottom, OpenGlTextRenderer::AnchorLeft);
}

// Sets the drawing colour for a value from 0 to 1, mixing the two nearest entries of the map in
// use. With 256 entries 0.5 gives 127.5, an even mix of entries 127 and 128. Values outside are
// clamped, and an alpha of 0 or less takes the map's own.
void PlotRangeAndFrequencySelectors::SetColormapColor(float value, float alpha) {
  const PlotControlsModel::ColorMap& map =
      mModel.GetSoundVisualization()->GetContoursOn() ? mModel.GetContourColorMap() : mModel.GetHeatColorMap();
  const int last = static_cast<int>(map.size()) - 1;
  const float t = std::clamp(value, 0.0f, 1.0f) * static_cast<float>(last);
  const float lo = std::floor(t);
  const float hi = std::ceil(t);
  const float f = t - lo;
  // Written with a negated comparison so that NaN, which passes through std::clamp, is reported
  // too.
  if (hi - lo > 1.0f || f > 1.0f || !(f >= 0.0f)) {
    ZqPrintError("Something wrong");
  }
  // Converting NaN or an infinity to int is undefined, so those take the first entry.
  const int i0 = std::isfinite(lo) ? std::clamp(static_cast<int>(lo), 0, last) : 0;
  const int i1 = std::isfinite(hi) ? std::clamp(static_cast<int>(hi), 0, last) : 0;
  std::array<float, 4> colour = map[static_cast<size_t>(i0)];
  if (i0 != i1) {
    const float w = std::isfinite(f) ? f : 0.0f;
    for (size_t c = 0; c < 4; ++c) {
      colour[c] = (1.0f - w) * map[static_cast<size_t>(i0)][c] + w * map[static_cast<size_t>(i1)][c];
    }
  }
  if (colour[0] > 1.0f || colour[1] > 1.0f || colour[2] > 1.0f || colour[3] > 1.0f) {
    ZqPrintError("over0.99");
  }
  ZqGlPipeline::Current().Color4f(colour[0], colour[1], colour[2], alpha > 0.0f ? alpha : colour[3]);
}

void PlotRangeAndFrequencySelectors::DrawRangeSelectorTrack(int length) {
  // Drawn along x from 0 and centred on y = 0. Callers place and turn it through the current
  // matrix, which lets the same code serve the level and the frequency tracks.
  const float thickness = static_cast<float>(mMetrics.trackThickness);
  ZqDrawRoundedBox(kTrackTop, kTrackBottom, 0.0f, -thickness / 2.0f, static_cast<float>(length), thickness,
                   static_cast<float>(mMetrics.trackRadius));
}

void PlotRangeAndFrequencySelectors::DrawRangeSelectorHandle(int length, float low, float high, float valueLow,
                                                             float valueHigh) {
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  EnableHandleTexture(gl, mWideHandle);
  const int half = (mWideHandleWidth - 1) / 2;
  // Low and high are the ends of the whole track and have to differ. For frequencies the caller
  // passes logarithms, so this mapping can stay linear.
  const float scale = static_cast<float>(length) * (1.0f / (high - low));
  // Truncated to whole pixels because the texture is drawn texel for texel. Both inner edges are
  // moved in by the track radius, so the ends stick out by half - trackRadius, the grip width used
  // for hit testing.
  const float a = std::trunc((valueLow - low) * scale) + static_cast<float>(mMetrics.trackRadius);
  const float b = std::trunc((valueHigh - low) * scale) - static_cast<float>(mMetrics.trackRadius);
  const float rows = static_cast<float>(mWideHandleHeight);
  const float h = static_cast<float>(half);
  gl.PushMatrix();
  gl.Translate(0.0, -rows / 2.0, 0.0);
  gl.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
  gl.Begin(ZqGlPipeline::Primitive::Quads);
  // Three parts: the left end, one column stretched over the range, and the right end. For a width
  // of 21 they use columns 0 to 10, 10 to 11 and 11 to 21, so the ends keep their shape at any
  // length.
  TexturedQuad(a - h, 0.0f, a, rows, 0.0f, h, rows);
  TexturedQuad(a, 0.0f, b, rows, h, h + 1.0f, rows);
  TexturedQuad(b, 0.0f, b + h, rows, h + 1.0f, static_cast<float>(mWideHandleWidth), rows);
  gl.End();
  gl.PopMatrix();
  gl.DisableTexture();
}

void PlotRangeAndFrequencySelectors::DrawRangeSelectorNarrowHandle(int length, float low, float high, float value) {
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  EnableHandleTexture(gl, mNarrowHandle);
  const float half = static_cast<float>((mNarrowHandleWidth - 1) / 2);
  const float p = std::trunc((value - low) * static_cast<float>(length) / (high - low));
  const float rows = static_cast<float>(mNarrowHandleHeight);
  gl.PushMatrix();
  // Uses the wide handle's height, so both kinds of handle start at the same edge across the
  // track.
  gl.Translate(0.0, -static_cast<double>(mWideHandleHeight) / 2.0, 0.0);
  gl.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
  gl.Begin(ZqGlPipeline::Primitive::Quads);
  // Left and right halves meet at the value and nothing is stretched. The middle column is
  // skipped: a width of 9 uses columns 0 to 4 and 5 to 9.
  TexturedQuad(p - half, 0.0f, p, rows, 0.0f, half, rows);
  TexturedQuad(p, 0.0f, p + half, rows, half + 1.0f, static_cast<float>(mNarrowHandleWidth), rows);
  gl.End();
  gl.PopMatrix();
  gl.DisableTexture();
}

void PlotRangeAndFrequencySelectors::DrawZoomdBRange() {
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  const float length = static_cast<float>(mDbTrackLength);
  const float thickness = static_cast<float>(mMetrics.colorScaleThickness);
  gl.Begin(ZqGlPipeline::Primitive::TriangleStrip);
  for (int i = 0; i < 20; ++i) {
    // Twenty pairs of points make nineteen fields. The first pair takes the colour of the second,
    // so the first field has one even colour and the map's value at 0 is not shown. The negative
    // alpha selects the map's own.
    SetColormapColor(static_cast<float>(i == 0 ? 1 : i) / 19.0f, -1.0f);
    const float x = static_cast<float>(i) * length / 19.0f;
    gl.Vertex2f(x, -thickness / 2.0f);
    gl.Vertex2f(x, thickness / 2.0f);
  }
  gl.End();
  const float low = mModel.GetDbLow();
  const float high = mModel.GetDbHigh();
  // Equal levels would divide by zero below; the small span puts their single tick at the start of
  // the scale.
  const float span = high - low == 0.0f ? 0.1f : high - low;
  const float tick = static_cast<float>(mMetrics.colorScaleThickness / 2);
  const int weighting = mModel.GetSoundVisualization()->GetSoundWeighting();
  for (float value : GetColorScaleTickValues(low, high)) {
    const float p = (value - low) / span * length;
    const std::string label = GetColorScaleLabel(value, weighting);
    // In the turned frame x runs up the screen, so the label is centred on its tick by its height
    // and not by its width.
    DrawLabel(mRegularRenderer, p - mRegularRenderer.MeasureText(label).height / 2.0f,
              -static_cast<float>(mMetrics.margin), label);
    gl.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
    gl.Begin(ZqGlPipeline::Primitive::LineStrip);
    gl.Vertex2f(p, -tick);
    gl.Vertex2f(p, tick);
    gl.End();
  }
}

void PlotRangeAndFrequencySelectors::DrawHistogram() {
  const std::shared_ptr<const IntensityPlot> plot = mModel.GetLatestPlot();
  if (!plot || plot->NumberOfPlotPoints() == 0) {
    return;
  }
  const int points = plot->NumberOfPlotPoints();
  const float* values = plot->PlotData().Data();
  const ZqMath::FloatDataStatistics statistics =
      ZqMath::ZqStatistics::CalculateStatisticsForFloatData(values, points, false, false);
  const float range = statistics.max - statistics.min;
  const float binWidth = range * (1.0f / 9.0f);
  // Counts the plot's values in ten bins between minimum and maximum. As values are scaled by 9,
  // the last bin holds just the maximum: from 40 to 58 dB the bins are 2 dB wide, 57.9 falls into
  // bin 8 and 58 into bin 9.
  int counts[10] = {};
  for (int i = 0; i < points; ++i) {
    const float index = std::trunc((values[i] - statistics.min) * 9.0f / range);
    // Also keeps NaN from the cast to int, as it fails both comparisons. A plot whose values are
    // all equal gives 0 / 0 here.
    if (index >= 0.0f && index <= 9.0f) {
      ++counts[static_cast<int>(index)];
    } else {
      ZqPrintError("PlottingControllerLayer::DrawHistogram() internal error: invalid histogram index");
    }
  }
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  const float length = static_cast<float>(mDbTrackLength);
  const float low = mModel.GetDbLow();
  const float high = mModel.GetDbHigh();
  gl.Begin(ZqGlPipeline::Primitive::Quads);
  for (int j = 0; j < 10; ++j) {
    const float v = statistics.min + static_cast<float>(j) * binWidth;
    const float y0 = v / 140.0f * length;
    const float y1 = (v + binWidth) / 140.0f * length;
    // The bar's length is its share of the points times 60 pixels, so a bin with half of them is
    // 30 long.
    const float w = static_cast<float>(counts[j]) * 60.0f / static_cast<float>(points);
    // The height follows the fixed axis from 0 to 140 dB, but the colour follows the selected
    // levels. Bars outside that range take the map's end colours, because SetColormapColor clamps.
    SetColormapColor((v - low) / (high - low), 0.5f);
    gl.Vertex2f(0.0f, y0);
    SetColormapColor((v - low) / (high - low), 0.8f);
    gl.Vertex2f(w, y0);
    SetColormapColor((v + binWidth - low) / (high - low), 0.8f);
    gl.Vertex2f(w, y1);
    SetColormapColor((v + binWidth - low) / (high - low), 0.5f);
    gl.Vertex2f(0.0f, y1);
  }
  gl.End();
}

void PlotRangeAndFrequencySelectors::DrawPlotRangeSelector() {
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  const float v = ViewHeight();
  const float w = static_cast<float>(mPlotRangeSelectorWidth);
  const float hh = static_cast<float>(mWideHandleHeight);
  const float margin = static_cast<float>(mMetrics.margin);
  const float topInset = static_cast<float>(mMetrics.topInset);
  const float thickness = static_cast<float>(mMetrics.trackThickness);
  const float ld = static_cast<float>(mDbTrackLength);
  gl.Color4fv(kBackground.Data());
  Quad(0.0f, 0.0f, w, v);
  const std::shared_ptr<ZqSoundVisualization> visualization = mModel.GetSoundVisualization();
  const ZqSoundVisualization::SoundDynamicControl settings = visualization->GetPlotDynamicSettingsIndB();
  const float labelX = static_cast<float>(mMetrics.labelX);
  if (!settings.automaticFromTop) {
    gl.PushMatrix();
    gl.Translate(hh / 2.0f + margin, v - (thickness + ld + topInset), 0.0);
    // After the quarter turn x runs up the screen and y to the left. That is why the offset on the
    // next line is negative to move the track right.
    gl.Rotate(90.0, 0.0, 0.0, 1.0);
    gl.Translate(0.0, -mMetrics.handleOffset, 0.0);
    DrawRangeSelectorTrack(mDbTrackLength);
    // The bar of the selected range; its first pair takes the colour map's value at 0.
    const float s = ld / 140.0f;
    const float x0 = mModel.GetDbLow() * s;
    // The range is split into nineteen equal fields, so the whole colour map is stretched between
    // the two chosen levels.
    const float dx = (mModel.GetDbHigh() * s - mModel.GetDbLow() * s) / 19.0f;
    gl.Begin(ZqGlPipeline::Primitive::TriangleStrip);
    for (int i = 0; i < 20; ++i) {
      SetColormapColor(static_cast<float>(i) / 19.0f, -1.0f);
      gl.Vertex2f(x0 + static_cast<float>(i) * dx, -thickness / 2.0f);
      gl.Vertex2f(x0 + static_cast<float>(i) * dx, thickness / 2.0f);
    }
    gl.End();
    DrawRangeSelectorHandle(mDbTrackLength, 0.0f, 140.0f, mModel.GetDbLow(), mModel.GetDbHigh());
    gl.PopMatrix();
    for (int value = 0; value <= 140; value += 10) {
      const std::string label = std::to_string(value);
      const float height = mRegularRenderer.MeasureText(label).height;
      DrawLabel(mRegularRenderer, labelX,
                -height / 2.0f + (v - margin - topInset - ld) + static_cast<float>(value) / 140.0f * ld, label);
    }
  } else {
    const float la = static_cast<float>(mDynamicsTrackLength);
    const float lt = static_cast<float>(mThresholdTrackLength);
    gl.PushMatrix();
    gl.Translate(hh / 2.0f + margin, v - (thickness + la + topInset), 0.0);
    // Turned the other way, x runs down the screen and y to the right, so the offset is positive
    // here. Going back by the track length then starts at the top, which puts 0.01 there as the
    // labels expect.
    gl.Rotate(270.0, 0.0, 0.0, 1.0);
    gl.Translate(-la, mMetrics.handleOffset, 0.0);
    DrawRangeSelectorTrack(mDynamicsTrackLength);
    // The handle works on logarithms, from log10(0.01) = -2 to log10(30.01).
    DrawRangeSelectorNarrowHandle(mDynamicsTrackLength, -2.0f, kLogMaximumDynamic,
                                  std::log10(static_cast<float>(settings.dynamic)));
    gl.PopMatrix();
    for (const auto& [value, label] : GetDynamicsAxisLabels()) {
      const float height = mRegularRenderer.MeasureText(label).height;
      DrawLabel(mRegularRenderer, labelX, -height / 2.0f + GetDynamicsAxisPoint(value).y, label);
    }
    DrawLabel(mBoldRenderer, labelX, v - topInset, Fixed(settings.dynamic, 2) + " dB dynamic");
    gl.PushMatrix();
    gl.Translate(hh / 2.0f + margin, v - (thickness + ld + topInset), 0.0);
    gl.Rotate(90.0, 0.0, 0.0, 1.0);
    gl.Translate(0.0, -mMetrics.handleOffset, 0.0);
    // The same turn as in manual mode, so the threshold grows upwards from the lower end of the
    // strip.
    DrawRangeSelectorTrack(mThresholdTrackLength);
    DrawRangeSelectorNarrowHandle(mThresholdTrackLength, 0.0f, 100.0f,
                                  static_cast<float>(settings.lowerdynamicThresholdIndB));
    gl.PopMatrix();
    for (int threshold = 0; threshold <= 100; threshold += 10) {
      const std::string label = std::to_string(threshold);
      const float height = mRegularRenderer.MeasureText(label).height;
      DrawLabel(mRegularRenderer, labelX,
                -height / 2.0f + (v - margin - topInset - ld) + static_cast<float>(threshold) * 0.01f * lt, label);
    }
    DrawLabel(mBoldRenderer, labelX, v - topInset - static_cast<float>(mDbTrackLength / 2) - 25.0f,
              GetThresholdText(settings.lowerdynamicThresholdIndB));
  }
  if (!settings.automaticFromTop) {
    gl.PushMatrix();
    // Drawn without a turn: the bars start beside the handle and grow to the right, with y = 0 at
    // 0 dB.
    gl.Translate(hh + margin + mMetrics.handleOffset, v - margin - ld - topInset, 0.0);
    DrawHistogram();
    gl.PopMatrix();
  }
  gl.PushMatrix();
  // The colour scale is drawn in both modes and runs the full height of the level track.
  gl.Translate(thickness + mMetrics.colorScaleGap + hh, v - (thickness + ld + topInset), 0.0);
  gl.Rotate(90.0, 0.0, 0.0, 1.0);
  DrawZoomdBRange();
  gl.PopMatrix();
  // The scale's unit under its lower end.
  const ZqRectangle2<float> unit = GetColorScaleUnitRect();
  DrawLabel(mRegularRenderer, unit.origin.x, unit.origin.y, GetColorScaleUnit(visualization->GetSoundWeighting()));
}

ZqRectangle2<float> PlotRangeAndFrequencySelectors::GetColorScaleUnitRect() {
  const std::string unit = GetColorScaleUnit(mModel.GetSoundVisualization()->GetSoundWeighting());
  const ZqSize2<float> size = mRegularRenderer.MeasureText(unit);
  const float thickness = static_cast<float>(mMetrics.trackThickness);
  // Repeats the scale's horizontal position from DrawPlotRangeSelector and goes back half its
  // thickness to reach the left edge. The two have to change together, or the unit no longer
  // stands under the scale.
  const float x = thickness + static_cast<float>(mMetrics.colorScaleGap) + static_cast<float>(mWideHandleHeight) -
                  static_cast<float>(mMetrics.colorScaleThickness) / 2.0f;
  const float scaleBottom =
      ViewHeight() - (thickness + static_cast<float>(mDbTrackLength) + static_cast<float>(mMetrics.topInset));
  return {x, scaleBottom - size.height - 4.0f, size.width, size.height};
}

void PlotRangeAndFrequencySelectors::DrawFrequencyRangeSelector() {
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  const float u = ViewWidth();
  const float w = static_cast<float>(mPlotRangeSelectorWidth);
  const float h = static_cast<float>(mFrequencyRangeSelectorHeight);
  const float margin = static_cast<float>(mMetrics.margin);
  const float hh = static_cast<float>(mWideHandleHeight);
  const std::pair<float, float> band = mModel.GetSoundVisualization()->GetFrequencySelection();
  gl.Color4fv(kBackground.Data());
  gl.Begin(ZqGlPipeline::Primitive::Quads);
  gl.Vertex2f(w, h);
  gl.Vertex2f(u, h);
  gl.Vertex2f(u, 0.0f);
  gl.Vertex2f(w, 0.0f);
  gl.End();
  gl.PushMatrix();
  gl.Translate(w + margin, h - margin - hh / 2.0f, 0.0);
  DrawRangeSelectorTrack(mFrequencyTrackLength);
  const float lowLog = std::log10(mModel.GetMinimumFrequency());
  const float highLog = std::log10(mModel.GetMaximumFrequency());
  // Decides which handle is drawn: both limits for broadband, one centre handle for narrowband,
  // and the bare track for any other mode. HandleMousePressed offers the matching grips.
  const int mode = VisualizationMode();
  if (mode == ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum) {
    DrawRangeSelectorHandle(mFrequencyTrackLength, lowLog, highLog, std::log10(band.first), std::log10(band.second));
    const std::string low = GetFrequencyLabel(band.first);
    const std::string high = GetFrequencyLabel(band.second);
    // The lower label ends at its limit and the upper one starts at its own, so the two do not run
    // into each other however narrow the band is.
    DrawLabel(mRegularRenderer, GetTrackPositionForFrequency(band.first) - mRegularRenderer.MeasureText(low).width,
              -hh * 1.2f, low);
    DrawLabel(mRegularRenderer, GetTrackPositionForFrequency(band.second), -hh * 1.2f, high);
  } else if (mode == ZqSoundVisualization::VisualizationModeNarrowbandCapon) {
    const float centre = static_cast<float>(GetMiddleFrequency(band.first, band.second));
    DrawRangeSelectorNarrowHandle(mFrequencyTrackLength, lowLog, highLog, std::log10(centre));
    const std::string label = GetFrequencyLabel(centre);
    DrawLabel(mRegularRenderer,
              static_cast<float>(mNarrowHandleWidth) - mRegularRenderer.MeasureText(label).width +
                  GetTrackPositionForFrequency(centre),
              -static_cast<float>(mNarrowHandleHeight) * 1.2f, label);
  }
  gl.PopMatrix();
}

void PlotRangeAndFrequencySelectors::DrawPostProcessingProgressBar() {
  const double progress = mModel.GetProgress();
  const bool postProcessing =
      mModel.GetSoundVisualization()->GetSoundPowerAverage() == ZqWeightings::Sum || mModel.IsPaused();
  // Negating the comparison also hides the bar for a progress that is not a number. From 0.99 on
  // it counts as finished.
  if (!postProcessing || !(progress < 0.99)) {
    return;
  }
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  const int width = mMetrics.progressWidth;
  const int height = mMetrics.progressHeight;
  const float inset = static_cast<float>(mMetrics.progressInset);
  const float radius = static_cast<float>(mMetrics.progressRadius);
  const float barWidth = static_cast<float>(width) - 2.0f * inset;
  gl.PushMatrix();
  gl.Translate(static_cast<int>(ViewWidth()) / 2 - width / 2, ViewHeight() - static_cast<float>(height), 0.0);
  ZqDrawRoundedBox(kProgressBoxTop, kProgressBoxBottom, 0.0f, 0.0f, static_cast<float>(width),
                   static_cast<float>(height), radius);
  ZqDrawRoundedBox(kProgressTrack, kProgressTrack, inset, inset, barWidth,
                   static_cast<float>(mMetrics.progressBarHeight), radius);
  // The fill is the track's width times the progress, drawn over the track with the same corners;
  // 0.5 fills half and the text reads 50.0 %.
  ZqDrawRoundedBox(kProgressFill, kProgressFill, inset, inset, barWidth * static_cast<float>(progress),
                   static_cast<float>(mMetrics.progressBarHeight), radius);
  const std::string text = mModel.GetProgressText() + " (" + Fixed(progress * 100.0, 1) + " %)";
  const ZqSize2<float> size = mRegularRenderer.MeasureText(text);
  DrawLabel(mRegularRenderer, static_cast<float>(width / 2) - size.width / 2.0f,
            static_cast<float>(height) - inset - size.height, text);
  gl.PopMatrix();
}

void PlotRangeAndFrequencySelectors::GLDraw() {
  if (mView == nullptr) {
    return;
  }
  // Done before anything is drawn, so that handles, labels and hit rectangles all follow the new
  // layout from this frame on.
  if (mModel.TakeRelayoutNeeded()) {
    SizeUpdated();
  }
  // Without the depth test the controls cover the picture whatever depth it was drawn at. The
  // setting is left off on return.
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  const float u = ViewWidth();
  const float v = ViewHeight();
  gl.PushBothMatricesAsIdentity();
  // Puts pixel (0, 0) at the lower left corner: x = 0 becomes -1 and x = u becomes u * 2 / u - 1 =
  // 1.
  gl.Translate(-1.0, -1.0, 0.0);
  gl.Scale(2.0 / u, 2.0 / v, 1.0);
  DrawPlotRangeSelector();
  DrawFrequencyRangeSelector();
  DrawPostProcessingProgressBar();
  const float w = static_cast<float>(mPlotRangeSelectorWidth);
  const float h = static_cast<float>(mFrequencyRangeSelectorHeight);
  // The visualisation-mode button: its label, the image below it.
  gl.PushMatrix();
  // The same centre as in GetFrequencyPlotModeSelectionNextRect, so that the image and its two
  // click areas coincide.
  gl.Translate(static_cast<float>(mFrequencyTrackLength) + 1.7f * w, h - static_cast<float>(mMetrics.margin), 0.0);
  mBoldRenderer.DrawString3f(0.0f, 0.0f, 0.0f, "Frequency mode", OpenGlTextRenderer::AnchorTop,
                             OpenGlTextRenderer::AnchorHorizontalCenter);
  ZqOpenGlTextureBase& mode = ModeImage();
  gl.Translate(-static_cast<float>(mode.GetWidth()) / 2.0f, -3.0f - mBoldRenderer.GetFontHeight(), 0.0);
  mode.Draw(1.0f);
  gl.PopMatrix();
  const float margin = static_cast<float>(mMetrics.preferencesMargin);
  // Draw is given the upper edge of the image, while the hit rectangles start at the lower one.
  // The same holds for the draws below.
  mPreferencesImage.Draw(u - margin - static_cast<float>(mPreferencesImage.GetWidth()), v - margin,
                         static_cast<float>(mPreferencesImage.GetWidth()),
                         static_cast<float>(mPreferencesImage.GetHeight()), 1.0f);
  // Drawn in manual mode only, though the toggle's hit rectangle exists in both. The at call
  // relies on the entries loaded by GLInit, which the test of mView at the top ensures.
  if (!AutomaticRange()) {
    ZqOpenGlTextureBase& manual = mAutomaticRangeImages.at(false);
    manual.Draw(w / 2.0f - static_cast<float>(manual.GetWidth()) / 2.0f, v - 3.0f,
                static_cast<float>(manual.GetWidth()), static_cast<float>(manual.GetHeight()), 1.0f);
  }
  ZqOpenGlTextureBase& suppression = SuppressionImage();
  suppression.Draw(w / 2.0f - static_cast<float>(suppression.GetWidth()) / 2.0f + 0.5f,
                   h / 2.0f + static_cast<float>(suppression.GetHeight()) / 2.0f + 0.5f,
                   static_cast<float>(suppression.GetWidth()), static_cast<float>(suppression.GetHeight()), 1.0f);
  if (mModel.GetSuppressionMode() == PlotControlsModel::On) {
    ZqOpenGlTextureBase& marker = MarkerImage();
    const ZqPoint2<float> point = mModel.GetSuppressionPoint();
    // Converts the point from -1 to 1 into pixels as GetSourceSuppressionPointSelectionRect does.
    const float x = (point.x + 1.0f) * static_cast<float>(static_cast<int>(u) / 2);
    const float y = (point.y + 1.0f) * static_cast<float>(static_cast<int>(v) / 2);
    marker.Draw(x - static_cast<float>(marker.GetWidth()) / 2.0f, y + static_cast<float>(marker.GetHeight()) / 2.0f,
                static_cast<float>(marker.GetWidth()), static_cast<float>(marker.GetHeight()), 1.0f);
  }
  gl.PopBothMatrices();
}

// Input.

bool PlotRangeAndFrequencySelectors::HandleMousePressed(OpenGlContent::MouseButton button, int x, int y) {
  if (mView == nullptr || (button != OpenGlContent::LeftButton && button != OpenGlContent::LeftButtonDoubleClick)) {
    return false;
  }
  const float px = static_cast<float>(x);
  const float py = ViewHeight() - static_cast<float>(y);
  // Set before the first return, so that the release after a click on the preferences or the
  // marker is handled here too. It is cleared again below for presses on the picture.
  mPressed = true;
  if (Hittable(GetPreferencesImageSelectionRect(), px, py)) {
    mModel.PreferencesRequested();
    return true;
  }
  const std::shared_ptr<ZqSoundVisualization> visualization = mModel.GetSoundVisualization();
  const PlotControlsModel::SuppressionMode suppression = mModel.GetSuppressionMode();
  const int mode = VisualizationMode();
  // Tested before the plot area, because the marker lies over the picture, where other presses are
  // passed on.
  if (suppression != PlotControlsModel::Off && mode == ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum) {
    const ZqRectangle2<float> marker = GetSourceSuppressionPointSelectionRect();
    if (Hittable(marker, px, py)) {
      // Keeps the distance from the marker's centre to the pointer, so the marker does not jump to
      // the pointer when grabbed off centre.
      mGrabOffset = ZqPoint2<float>(px - marker.origin.x - marker.size.width / 2.0f,
                                    py - marker.origin.y - marker.size.height / 2.0f);
      // Turns pixels back into -1 to 1: in a view 800 wide, 600 gives 600 / 400 - 1 = 0.5.
      const ZqPoint2<float> point(static_cast<float>((double(px) - mGrabOffset.x) / (ViewWidth() * 0.5) - 1.0),
                                  static_cast<float>((double(py) - mGrabOffset.y) / (ViewHeight() * 0.5) - 1.0));
      mModel.SetSuppressionPoint(point);
      // The eraser point takes y in the opposite direction from the stored suppression point.
      visualization->SetEraserPoint(suppression == PlotControlsModel::On, ZqPoint2<float>(point.x, -point.y));
      mModel.GetCameraView().NotifyViewChanges(false);
      mGrabbed = SuppressionMarker;
      return true;
    }
  }
  mPressed = false;
  if (mPlotArea.PointInside(px, static_cast<float>(y))) {
    // Returning false with mPressed cleared leaves the press to others, and the drag and release
    // that follow are declined as well.
    return false;
  }
  mPressed = true;
  // The starting point for the steps in HandleMouseDragged, with y already counted from the
  // bottom. The marker needs none, as it follows the pointer's absolute position.
  mLastX = x;
  mLastY = static_cast<int>(py);
  const bool automatic = AutomaticRange();
  const bool broadband = mode == ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum;
  const bool narrowband = mode == ZqSoundVisualization::VisualizationModeNarrowbandCapon;
  struct Grip {
    ZqRectangle2<float> rectangle;
    bool available;
    GrabbedControl control;
  };
  // The first available match wins, so the grips of the single limits come before the whole band,
  // whose edges they touch. The availability flags match what is drawn, so a handle that is not
  // shown cannot be grabbed.
  const Grip grips[] = {
      {GetFrequencyRangeHighHandleRect(), broadband, FrequencyHighGrip},
      {GetFrequencyRangeLowHandleRect(), broadband, FrequencyLowGrip},
      {GetFrequencyRangeHandleRect(), broadband, FrequencyBand},
      {GetFrequencyRangeCenterHandleRect(), narrowband, NarrowbandGrip},
      {GetPlotRangeHighHandleRect(), !automatic, DbHighGrip},
      {GetPlotRangeLowHandleRect(), !automatic, DbLowGrip},
      {GetPlotDynamicsHandleRect(), automatic, DynamicsGrip},
      {GetPlotDynamicsLowerThresholdHandleRect(), automatic, ThresholdGrip},
  };
  bool decided = false;
  for (const Grip& grip : grips) {
    if (grip.available && Hittable(grip.rectangle, px, py)) {
      mGrabbed = grip.control;
      decided = true;
      break;
    }
  }
  if (!decided) {
    if (Hittable(GetFrequencyPlotModeSelectionNextRect(), px, py) ||
        Hittable(GetFrequencyPlotModeSelectionPreviousRect(), px, py)) {
      mModel.SelectNextFrequencyPlotMode(false);
    } else if (Hittable(GetAutomaticModeSelectionRect(), px, py)) {
      mModel.SelectAutomaticModeValue();
    } else if (Hittable(GetSourceSuppressionSelectionRect(), px, py)) {
      // Clicking switches between On and Off; in the Disabled state it has no effect.
      if (suppression == PlotControlsModel::Off) {
        mModel.SelectSourceSuppressionValue(PlotControlsModel::On);
      } else if (suppression == PlotControlsModel::On) {
        mModel.SelectSourceSuppressionValue(PlotControlsModel::Off);
      }
    }
  }
  RequestRedraw();
  return true;
}

bool PlotRangeAndFrequencySelectors::HandleMouseDragged(OpenGlContent::MouseButton button, int x, int y, int, int) {
  if (mView == nullptr || button != OpenGlContent::LeftButton || !mPressed) {
    return false;
  }
  const int upY = static_cast<int>(ViewHeight()) - y;
  const float dx = static_cast<float>(x - mLastX);
  const float dy = static_cast<float>(upY - mLastY);
  // Updated at each event, so dx and dy are the steps since the last one and not since the press.
  mLastX = x;
  mLastY = upY;
  const std::shared_ptr<ZqSoundVisualization> visualization = mModel.GetSoundVisualization();
  auto [low, high] = visualization->GetFrequencySelection();
  const float minimum = mModel.GetMinimumFrequency();
  const float maximum = mModel.GetMaximumFrequency();
  const float lf = std::log10(minimum);
  const float span = std::log10(maximum) - lf;
  const float lengthF = static_cast<float>(mFrequencyTrackLength);
  const float ld = static_cast<float>(mDbTrackLength);
  switch (mGrabbed) {
    case FrequencyLowGrip:
      // Limited first by the upper limit, then by the minimum, so the grips cannot cross and the
      // band can shrink to nothing.
      low = std::max(std::min(high, FrequencyMovedBy(low, dx)), minimum);
      break;
    case FrequencyHighGrip:
      high = std::min(std::max(low, FrequencyMovedBy(high, dx)), maximum);
      break;
    case FrequencyBand:
    case NarrowbandGrip: {
      // The band's width on the track is kept, which keeps the ratio of its limits. On 200 pixels
      // from 100 to 10000 Hz, a band from 1000 to 3162 Hz is 50 wide; pushed past the end it stops
      // at 10000, with the lower limit at 10^3.5, again about 3162.
      const float width = GetTrackPositionForFrequency(high) - GetTrackPositionForFrequency(low);
      const float newLow = FrequencyMovedBy(low, dx);
      const float newHigh = FrequencyMovedBy(high, dx);
      if (newHigh > maximum) {
        high = maximum;
        low = std::pow(10.0f, (lengthF - width) * span / lengthF + lf);
        // A band as wide as the track can land slightly below the minimum through rounding; it is
        // then laid out again from the lower end.
        if (low < minimum) {
          low = minimum;
          high = std::pow(10.0f, width * span / lengthF + lf);
        }
      } else if (newLow < minimum) {
        low = minimum;
        high = std::pow(10.0f, width * span / lengthF + lf);
      } else {
        low = newLow;
        high = newHigh;
      }
      break;
    }
    case DbLowGrip:
    case DbHighGrip: {
      float dbLow = mModel.GetDbLow();
      float dbHigh = mModel.GetDbHigh();
      if (mGrabbed == DbLowGrip) {
        // The step is added in pixels and converted back: on a track of 280 pixels, 10 pixels
        // upwards add 5 dB. The lower level stays between 0 and the upper one, and the upper
        // between the lower one and 140.
        dbLow = std::min(std::max((dy + dbLow / 140.0f * ld) * 140.0f / ld, 0.0f), dbHigh);
      } else {
        dbHigh = std::max(std::min((dy + dbHigh / 140.0f * ld) * 140.0f / ld, 140.0f), dbLow);
      }
      mModel.SetDbRange(dbLow, dbHigh);
      // The range is held twice, in the model for drawing and in the visualisation's settings. The
      // settings are read whole and written back so that the other fields stay as they are.
      ZqSoundVisualization::SoundDynamicControl settings = visualization->GetPlotDynamicSettingsIndB();
      settings.manualStart = dbLow;
      settings.manualEnd = dbHigh;
      visualization->SetPlotDynamicSettingsIndB(settings);
      break;
    }
    case DynamicsGrip: {
      ZqSoundVisualization::SoundDynamicControl settings = visualization->GetPlotDynamicSettingsIndB();
      const float dynamic = static_cast<float>(settings.dynamic);
      // Dragging upwards lowers the value. On a track of 200 pixels a dynamic of 1 sits at 85;
      // 57.5 pixels higher, at 142.5, it becomes about 0.1.
      settings.dynamic =
          std::clamp(GetDynamicsForTrackPosition(GetTrackPositionForDynamicsValue(dynamic) + dy), 0.01f, 30.01f);
      visualization->SetPlotDynamicSettingsIndB(settings);
      break;
    }
    case ThresholdGrip: {
      ZqSoundVisualization::SoundDynamicControl settings = visualization->GetPlotDynamicSettingsIndB();
      const float threshold = static_cast<float>(settings.lowerdynamicThresholdIndB);
      // Dragging upwards raises the threshold: on a track of 160 pixels, 16 pixels add 10.
      settings.lowerdynamicThresholdIndB = std::clamp(
          GetDynamicsLowerThresholdForTrackPosition(GetTrackPositionForDynamicsLowerThresholdValue(threshold) + dy),
          0.0f, 100.0f);
      visualization->SetPlotDynamicSettingsIndB(settings);
      break;
    }
    case SuppressionMarker: {
      // Uses the pointer's position less the offset stored at the press, not the step, so rounding
      // does not add up over a long drag.
      const ZqPoint2<float> point(static_cast<float>((double(x) - mGrabOffset.x) / (ViewWidth() * 0.5) - 1.0),
                                  static_cast<float>((double(upY) - mGrabOffset.y) / (ViewHeight() * 0.5) - 1.0));
      mModel.SetSuppressionPoint(point);
      visualization->SetEraserPoint(mModel.GetSuppressionMode() == PlotControlsModel::On,
                                    ZqPoint2<float>(point.x, -point.y));
      mModel.GetCameraView().NotifyViewChanges(false);
      break;
    }
    case None:
      break;
  }
  // Runs for each kind of grab; when no frequency grip is held, the limits just read are written
  // back. The pending copy is what the release uses.
  mModel.SetPendingFrequencySelection(low, high);
  visualization->SetFrequencySelection(low, high);
  RequestRedraw();
  return true;
}

bool PlotRangeAndFrequencySelectors::HandleMouseReleased(OpenGlContent::MouseButton button, int, int) {
  if (mView == nullptr || (button != OpenGlContent::LeftButton && button != OpenGlContent::LeftButtonDoubleClick) ||
      !mPressed) {
    return false;
  }
  mPressed = false;
  const std::shared_ptr<ZqSoundVisualization> visualization = mModel.GetSoundVisualization();
  const bool postProcessing = visualization->GetSoundPowerAverage() == ZqWeightings::Sum || mModel.IsPaused();
  // Relies on the frequency grips following one another in the enum from FrequencyLowGrip to
  // NarrowbandGrip; a value inserted between them would count as one. While averaging as a sum or
  // paused, the pending band is set once more when the drag ends.
  if (mGrabbed >= FrequencyLowGrip && mGrabbed <= NarrowbandGrip && postProcessing) {
    const std::pair<float, float> pending = mModel.GetPendingFrequencySelection();
    visualization->SetFrequencySelection(pending.first, pending.second);
  }
  // Without this, a later press that hits no control would go on dragging the old one.
  mGrabbed = None;
  RequestRedraw();
  return true;
}

// Declines scrolling, also over the strips, so that it remains available to other handlers.
bool PlotRangeAndFrequencySelectors::HandleMouseScroll(OpenGlContent::MouseScrollDirection, int, int) { return false; }
