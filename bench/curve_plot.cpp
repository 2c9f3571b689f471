// The curve plot view's drawing: 8 curves of 100,000 points each drawn into a 1200x400 image,
// beside a bare QPainter polyline through the same points at the same coordinates in the same
// run ("ratio": the view over the polylines, goal at most 1.5). "load1" is the machine's load.
#include "load_average.h"

#include <shell/listening/ZQLCurvePlotView.h>
#include <shell/theme/ZQLRuvodezuCameraTheme.h>
#include <shell/theme/ZQLThemeManager.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// The function-local static builds the application on the first call and later calls return the
// same one; it is never deleted, so no Qt teardown runs at exit.
QApplication& Application() {
  static QApplication* application = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ZQLThemeManager::setTheme(std::make_unique<ZQLRuvodezuCameraTheme>());
    // QApplication keeps references to argc and argv, so both must live as long as it does; hence
    // static.
    static int argc = 1;
    static char name[] = "bench-curve-plot";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *application;
}

constexpr int kCurves = 8;
constexpr int kPoints = 100000;
constexpr int kWidth = 1200;
constexpr int kHeight = 400;

// Curve c swings by 4 around 10 + 5c: curve 0 covers 6 to 14 and curve 1 covers 11 to 19, so
// neighbours overlap.
float ValueAt(int curve, int i) { return 10.0f + 5.0f * curve + 4.0f * std::sin(0.001f * i * (curve + 1)); }

void EightCurves(benchmark::State& state) {
  Application();
  ZQLCurvePlotView view;
  view.resize(kWidth, kHeight);
  for (int c = 0; c < kCurves; ++c) {
    const int index = view.newCurveLast();
    for (int i = 0; i < kPoints; ++i) view.addPointToCurve(index, ValueAt(c, i));
  }
  view.setActiveCurve(view.getCurveCount());
  // The same points as the view places them.
  std::vector<QPolygonF> lines(kCurves);
  // The axis ranges are read only after all points are in the view.
  for (int c = 0; c < kCurves; ++c) {
    lines[c].reserve(kPoints);
    for (int i = 0; i < kPoints; ++i) {
      const float x = std::round(kWidth * (static_cast<float>(i) - view.xMin()) / (view.xMax() - view.xMin()));
      const float y = kHeight * (ValueAt(c, i) - view.yMin()) / (view.yMax() - view.yMin());
      // Image y grows downwards, so a value at yMin lands on 400 and one at yMax on 0.
      lines[c].append(QPointF(x, kHeight - y));
    }
  }
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  double viewSeconds = 0.0;
  double bareSeconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    view.render(&image);
    const auto middle = std::chrono::steady_clock::now();
    {
      // The inner scope destroys the painter before the end time is taken, and before the next
      // pass renders into the same image.
      QPainter painter(&image);
      for (int c = 0; c < kCurves; ++c) {
        painter.setPen(QColor::fromRgbF(0.1f * c, 0.5f, 0.5f));
        painter.drawPolyline(lines[c]);
      }
    }
    const auto end = std::chrono::steady_clock::now();
    viewSeconds += std::chrono::duration<double>(middle - start).count();
    bareSeconds += std::chrono::duration<double>(end - middle).count();
  }
  state.counters["viewMs"] = 1000.0 * viewSeconds / static_cast<double>(state.iterations());
  state.counters["polylineMs"] = 1000.0 * bareSeconds / static_cast<double>(state.iterations());
  // A ratio of the summed times, not a mean of per-pass ratios.
  state.counters["ratio"] = bareSeconds > 0.0 ? viewSeconds / bareSeconds : 0.0;
  ReportLoadAverage(state);
}
// The fixed count avoids calibration runs, each of which would rebuild all 800,000 points.
BENCHMARK(EightCurves)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
