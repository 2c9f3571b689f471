#pragma once

// Plots for the plot layers' tests: levels laid out by a function of column and row, as linear
// power (what a plotter delivers) or as dB (what the controller layer publishes); and the
// visualisation's plot dynamics they are shown with.
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <zqf/math/geometry/ZqQuad3.h>

#include <cmath>
#include <functional>
#include <memory>

namespace plot_test {

// 4 m wide and 3 m high, 5 m in front of the array, top-left corner first.
inline ZqQuad3<float> FrontQuad(float width = 4.0f, float height = 3.0f, float distance = 5.0f) {
  return ZqQuad3<float>({-width / 2, height / 2, distance}, {width / 2, height / 2, distance},
                        {width / 2, -height / 2, distance}, {-width / 2, -height / 2, distance});
}

// The linear power that the controller layer turns into the level.
inline float PowerOfLevel(float levelDb) { return static_cast<float>(std::pow(10.0, (levelDb - 120.0) / 10.0)); }

// A plot whose point at column x and row y has the level; stored as power unless asked for dB.
inline std::shared_ptr<IntensityPlot> LevelsPlot(int width, int height, const std::function<float(int, int)>& level,
                                                 bool asPower = true, ZqQuad3<float> quad = FrontQuad()) {
  auto plot = std::make_shared<IntensityPlot>(width, height, quad);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float value = level(x, y);
      plot->At(x, y) = asPower ? PowerOfLevel(value) : value;
    }
  }
  return plot;
}

// The plot dynamics in dB: from the top (automatic) or manual from start to end.
inline void SetDynamics(ZqSoundVisualization& visualization, bool automatic, double dynamic, double threshold,
                        double start = -1.0, double end = -1.0) {
  ZqSoundVisualization::SoundDynamicControl control = visualization.GetPlotDynamicSettingsIndB();
  control.automaticFromTop = automatic;
  control.dynamic = dynamic;
  control.lowerdynamicThresholdIndB = threshold;
  control.manualStart = start;
  control.manualEnd = end;
  visualization.SetPlotDynamicSettingsIndB(control);
}

}  // namespace plot_test
