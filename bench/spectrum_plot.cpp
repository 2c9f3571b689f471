// The spectrum plot's drawing and hand-over. FineLine draws a 16384-bin spectrum in the fine-line
// mode (mean line, min/max envelope and fill, decimated to one point per pixel column) into a
// 1200x300 image; the same run draws every bin as a polyline with the area under it ("ratio":
// decimated over every bin, goal at most 0.3) and counts the pixels covered by one picture only
// ("differingPixels" per thousand). Burst posts 1000 value sets before the main thread runs and
// counts the curves it then builds ("redraws", goal at most 10). "load1" is the machine's load.
#include "load_average.h"

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/listening/ZQLFrequencyPlotBox.h>
#include <shell/listening/ZQLPlotCurve.h>
#include <shell/listening/ZQLSpectrumPaths.h>
#include <shell/listening/ZQLSpectrumPlotController.h>
#include <shell/listening/ZQLSpectrumPlotView.h>
#include <shell/theme/ZQLRuvodezuCameraTheme.h>
#include <shell/theme/ZQLThemeManager.h>

#include <core/audio/effects/FFTValueTransformer.h>

#include <zqf/time/ZqTimestamp.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

QApplication& Application() {
  static QApplication* application = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ZQLThemeManager::setTheme(std::make_unique<ZQLRuvodezuCameraTheme>());
    static int argc = 1;
    static char name[] = "bench-spectrum-plot";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *application;
}

// Powers from 0 Hz in steps, shown in dB.
class Spectrum : public ZQLPlotCurve {
 public:
  Spectrum(std::vector<float> values, float increment) : mValues(std::move(values)), mIncrement(increment) {
    renderingMode = MinMaxLine;
  }
  const float* curveValues() const override { return mValues.data(); }
  uint64_t curveValueCount() const override { return mValues.size(); }
  float curveFrequencyIncrement() const override { return mIncrement; }
  float getPresentationValue(float value) const override { return ZQLFFTPlotCurve::DecibelOf(value); }

 private:
  std::vector<float> mValues;
  float mIncrement;
};

std::vector<float> Noise(size_t n) {
  std::mt19937 random(3);
  std::exponential_distribution<float> noise(1e6f);
  std::vector<float> values(n);
  for (float& v : values) v = noise(random);
  return values;
}

void DrawDecimated(QImage& image, const ZQLFrequencyPlotBox& box, const ZQLPlotCurve& curve) {
  image.fill(Qt::black);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath line;
  QPainterPath fill;
  QPainterPath envelope;
  ZQLSpectrumPaths::linePath(box, curve, &line, &fill, &envelope, box.minFrequencyInHz(), box.maxFrequencyInHz(), 1.0);
  painter.fillPath(fill, QColor(30, 80, 140));
  painter.fillPath(envelope, QColor(60, 120, 180));
  painter.strokePath(line, QPen(QColor(54, 140, 214), 1.0));
}

// The same picture from every bin: the area under the polyline and the polyline.
void DrawEveryBin(QImage& image, const ZQLFrequencyPlotBox& box, const ZQLPlotCurve& curve) {
  image.fill(Qt::black);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath line;
  const float* values = curve.curveValues();
  bool started = false;
  double firstX = 0.0;
  double lastX = 0.0;
  for (uint64_t i = 0; i < curve.curveValueCount(); ++i) {
    const double f = static_cast<double>(i) * curve.curveFrequencyIncrement();
    if (f < box.minFrequencyInHz() || f > box.maxFrequencyInHz()) continue;
    const QPointF point(box.xForFrequencyInHz(f), box.yForValue(curve.getPresentationValue(values[i])));
    if (started) {
      line.lineTo(point);
    } else {
      line.moveTo(point);
      firstX = point.x();
      started = true;
    }
    lastX = point.x();
  }
  QPainterPath fill = line;
  const double floor = box.yForValue(box.minValue());
  fill.lineTo(lastX, floor);
  fill.lineTo(firstX, floor);
  fill.closeSubpath();
  painter.fillPath(fill, QColor(30, 80, 140));
  painter.strokePath(line, QPen(QColor(54, 140, 214), 1.0));
}

// The pixels covered in one picture and not in the other (the area under the curve's top).
int DifferingPixels(const QImage& a, const QImage& b) {
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const bool inA = qGray(a.pixel(x, y)) > 24;
      const bool inB = qGray(b.pixel(x, y)) > 24;
      if (inA != inB) ++count;
    }
  }
  return count;
}

void FineLine(benchmark::State& state) {
  Application();
  const std::shared_ptr<ZQLFrequencyPlotBox> box = ZQLSpectrumPlotView::DefaultPlotBox();
  box->setFrame(QRectF(0, 0, 1200, 300));
  const Spectrum curve(Noise(16384), 48000.0f / 2.0f / 16383.0f);
  QImage decimated(1200, 300, QImage::Format_ARGB32_Premultiplied);
  QImage every(1200, 300, QImage::Format_ARGB32_Premultiplied);
  double decimatedSeconds = 0.0;
  double everySeconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    DrawDecimated(decimated, *box, curve);
    const auto middle = std::chrono::steady_clock::now();
    DrawEveryBin(every, *box, curve);
    const auto end = std::chrono::steady_clock::now();
    decimatedSeconds += std::chrono::duration<double>(middle - start).count();
    everySeconds += std::chrono::duration<double>(end - middle).count();
    benchmark::DoNotOptimize(decimated.bits());
  }
  state.counters["ratio"] = everySeconds > 0.0 ? decimatedSeconds / everySeconds : 0.0;
  // The decimated area (fill and envelope) covers what every bin covers.
  state.counters["differingPixels"] = 1000.0 * DifferingPixels(decimated, every) / (1200.0 * 300.0);
  ReportLoadAverage(state);
}
BENCHMARK(FineLine)->Unit(benchmark::kMillisecond);

// Holds the posted tasks until the benchmark runs them.
class HeldQueue : public ZQLCocoaDispatch::MainQueue {
 public:
  void Post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  std::deque<std::function<void()>> tasks;
};

void Burst(benchmark::State& state) {
  Application();
  HeldQueue queue;
  const ZQLCocoaDispatch::ScopedMainQueue main(queue);
  ZQLSpectrumPlotView view;
  view.resize(400, 200);
  const auto controller = std::make_shared<ZQLSpectrumPlotController>();
  controller->plotView = &view;
  std::vector<std::shared_ptr<const FFTValueTransformer::FFTValueSet>> sets;
  for (int i = 0; i < 1000; ++i) {
    sets.push_back(std::make_shared<FFTValueTransformer::FFTValueSet>(
        std::vector<float>(1025, 1e-6f * static_cast<float>(i + 1)), 48000.0, [](double v) { return v; },
        ZqTimestamp(i)));
  }
  int redraws = 0;
  for (auto _ : state) {
    for (const auto& set : sets) controller->frequencyPlotDataUpdated(set);
    redraws = 0;
    const ZQLPlotCurve* shown = view.curves().empty() ? nullptr : view.curves().back().get();
    while (!queue.tasks.empty()) {
      std::function<void()> task = std::move(queue.tasks.front());
      queue.tasks.pop_front();
      task();
      const ZQLPlotCurve* now = view.curves().empty() ? nullptr : view.curves().back().get();
      if (now != shown) ++redraws;
      shown = now;
    }
  }
  state.counters["redraws"] = redraws;
  ReportLoadAverage(state);
}
BENCHMARK(Burst)->Unit(benchmark::kMillisecond);

}  // namespace
