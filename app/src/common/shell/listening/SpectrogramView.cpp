/*
 * Wraps the spectrogram content in an OpenGL view and passes settings, data and callbacks on to
 * it. A timer running at the screen's refresh rate asks the content whether it needs drawing, and
 * a redraw is requested only then.
 */
#include <shell/listening/SpectrogramView.h>

#include <core/view/spectrogram/SpectrogramViewContent.h>

#include <shell/theme/ZQLAppTheme.h>

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The theme's heat-map colours with the first transparent and the others opaque.
std::vector<float> SpectrogramColorMapOf(const ZQLAppTheme& theme) {
  std::vector<float> map;
  const auto colours = theme.heatmapColormap();
  if (!colours || colours->size() < 5) {
    // An empty map means the theme has no usable colours; the constructor then sets none.
    return map;
  }
  for (size_t i = 0; i < 5; ++i) {
    const ZQLColor& colour = (*colours)[i];
    // Four floats per colour, so a full map holds 20.
    map.insert(map.end(), {colour.red, colour.green, colour.blue, i == 0 ? 0.0f : 1.0f});
  }
  return map;
}

}  // namespace

SpectrogramView::SpectrogramView(QWidget* parent)
    : ZQLCocoaOpenGlView(parent), mSpectrogram(new SpectrogramViewContent()) {
  const std::vector<float> map = SpectrogramColorMapOf(theme());
  if (!map.empty()) mSpectrogram->SetColorMap(map);
  setContent(mSpectrogram);
  const QScreen* screen = QGuiApplication::primaryScreen();
  // Without a screen or a plausible rate, 60 Hz is assumed. The interval is in whole milliseconds:
  // 60 Hz gives 17, 144 Hz gives 7.
  const double rate = screen != nullptr && screen->refreshRate() > 1.0 ? screen->refreshRate() : 60.0;
  mDisplayLink.setTimerType(Qt::PreciseTimer);
  mDisplayLink.setInterval(std::max(1, static_cast<int>(std::lround(1000.0 / rate))));
  connect(&mDisplayLink, &QTimer::timeout, this, [this] { displayLinkTick(); });
  mDisplayLink.start();
}

SpectrogramView::~SpectrogramView() { mDisplayLink.stop(); }

void SpectrogramView::updateSettings(const SpectrogramSettings& settings) {
  // The content gets the widget's height as it is at this call.
  mSpectrogram->UpdateSettings(settings, height());
}

void SpectrogramView::setData(std::shared_ptr<SpectrogramData> data) { mSpectrogram->SetData(std::move(data)); }

void SpectrogramView::setOnHoveredCallback(std::function<void(std::optional<FrequencyPosition>)> callback) {
  mSpectrogram->SetOnHoveredCallback(std::move(callback));
}

void SpectrogramView::setOnFrequenciesCallback(std::function<void(std::vector<FrequencyPosition>)> callback) {
  mSpectrogram->SetOnFrequenciesCallback(std::move(callback));
}

void SpectrogramView::displayLinkTick() {
  // Counts each tick, including those that draw nothing.
  ++mRefreshTicks;
  if (mSpectrogram->TakeRedraw()) requestRedraw();
}
