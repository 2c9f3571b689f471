/*
 * Shows a scrolling spectrogram in a window of its own. open stores the handlers and subscribes to
 * data and settings; each delivery is dispatched to the main queue, stored and followed by a
 * repaint. paintEvent turns the latest spectrogram into an image, with time running to the right
 * and frequency upwards, and marks the listened band. Closing drops both subscriptions and then
 * reports the display settings back through the closed handler.
 */
#include <shell/listening/ZQLSpectrogramPanel.h>

#include <shell/glue/ZQLCocoaDispatch.h>

#include <QCloseEvent>
#include <QImage>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Dark blue through red to yellow for 0 to 1.
QRgb Colour(double level) {
  const double t = std::clamp(level, 0.0, 1.0);
  const int red = static_cast<int>(255 * std::clamp(t * 2.0, 0.0, 1.0));
  const int green = static_cast<int>(255 * std::clamp(t * 2.0 - 1.0, 0.0, 1.0));
  const int blue = static_cast<int>(160 * std::clamp(1.0 - t * 2.0, 0.0, 1.0)) + 20;
  return qRgb(red, green, blue);
}

}  // namespace

ZQLSpectrogramPanel::ZQLSpectrogramPanel(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("spectrogramPanel");
  setWindowTitle("Spectrogram");
  resize(640, 360);
}

ZQLSpectrogramPanel::~ZQLSpectrogramPanel() {
  mDataConnection = ZqScopedConnection();
  mSettingsConnection = ZqScopedConnection();
}

std::function<void()> ZQLSpectrogramPanel::open(const SpectrogramController::DisplaySettings& settings,
                                                SpectrogramController::PanelHandlers handlers) {
  mDisplay = settings;
  mHandlers = std::move(handlers);
  // The callbacks may outlive the widget, so they hold a guarded pointer and test it inside the
  // dispatched block, right before use.
  const QPointer<ZQLSpectrogramPanel> panel(this);
  mDataConnection = mHandlers.connectData
                        ? mHandlers.connectData([panel](std::shared_ptr<const SpectrogramController::Spectrogram> s) {
                            ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([panel, s] {
                              if (panel.isNull()) return;
                              panel->mSpectrogram = s;
                              panel->update();
                            });
                          })
                        : ZqScopedConnection();
  mSettingsConnection = mHandlers.connectSettings
                            ? mHandlers.connectSettings([panel](SpectrogramController::DataSettings settings) {
                                ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([panel, settings] {
                                  if (panel.isNull()) return;
                                  panel->mDataSettings = settings;
                                  panel->update();
                                });
                              })
                            : ZqScopedConnection();
  show();
  raise();
  // The returned function may be called after the panel is gone; it then does nothing.
  return [panel] {
    if (!panel.isNull()) panel->close();
  };
}

void ZQLSpectrogramPanel::closeEvent(QCloseEvent* event) {
  mDataConnection = ZqScopedConnection();
  mSettingsConnection = ZqScopedConnection();
  // The handler is moved into a local before mHandlers is cleared, and runs last, after the
  // panel's own closing work. A second close event finds it empty, so one open gives one report.
  const auto closed = std::exchange(mHandlers.closed, nullptr);
  mHandlers = {};
  QWidget::closeEvent(event);
  if (closed) closed(mDisplay);
}

void ZQLSpectrogramPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(10, 10, 20));
  // A shared copy keeps the data alive for the whole paint.
  const auto spectrogram = mSpectrogram;
  // At least two bins are needed, as the bin width below divides by bins - 1. The negated
  // comparison also rejects a NaN sample rate.
  if (!spectrogram || spectrogram->bins <= 1 || spectrogram->values.empty() || !(spectrogram->sampleRate > 0.0)) {
    painter.setPen(Qt::gray);
    painter.drawText(rect(), Qt::AlignCenter, "Waiting for the listening beam's spectrum");
    return;
  }
  const int bins = static_cast<int>(spectrogram->bins);
  const int rows = static_cast<int>(spectrogram->values.size() / static_cast<size_t>(bins));
  // The bins span 0 to half the sample rate: 48000 Hz with 257 bins gives 93.75 Hz for each.
  const double binHz = spectrogram->sampleRate / 2.0 / (bins - 1);
  // Starting no lower than one bin keeps the logarithmic scale away from zero.
  const double low = std::max(mDisplay.minimumHz, binHz);
  // The upper limit stays at least 1 % above the lower one, so that the divisions in yOf never
  // meet an empty range.
  const double high = std::max(low * 1.01, std::min(mDisplay.maximumHz, spectrogram->sampleRate / 2.0));
  const int width = std::max(1, this->width());
  const int height = std::max(1, this->height());
  // The frequency of a pixel row, from the top.
  const auto frequencyAt = [&](int y) {
    const double f = 1.0 - (y + 0.5) / height;
    return mDisplay.logarithmic ? low * std::pow(high / low, f) : low + (high - low) * f;
  };
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    const int bin = std::clamp(static_cast<int>(std::lround(frequencyAt(y) / binHz)), 0, bins - 1);
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      // Now at the right edge.
      const int row = std::clamp((width - 1 - x) * rows / width, 0, rows - 1);
      // Within a row the bins run from high to low frequency: of 257 bins, bin 0 sits at index
      // 256.
      const float power = spectrogram->values[static_cast<size_t>(row) * bins + (bins - 1 - bin)];
      // The floor of 1e-30 keeps zero power out of the logarithm. A power of 1e-6 gives 60 dB,
      // which is level 0.5.
      const double level = 10.0 * std::log10(std::max(static_cast<double>(power), 1e-30)) + 120.0;
      line[x] = Colour(level / 120.0);
    }
  }
  painter.drawImage(0, 0, image);
  // The listened band.
  const auto yOf = [&](double hz) {
    const double f = mDisplay.logarithmic ? std::log(hz / low) / std::log(high / low) : (hz - low) / (high - low);
    return (1.0 - f) * height;
  };
  painter.setPen(QPen(QColor(255, 255, 255, 120), 1.0, Qt::DashLine));
  for (const double hz : {mDataSettings.highpassFreq, mDataSettings.lowpassFreq}) {
    // A limit at or beyond the visible range gets no line.
    if (hz > low && hz < high) painter.drawLine(QPointF(0, yOf(hz)), QPointF(width, yOf(hz)));
  }
}
