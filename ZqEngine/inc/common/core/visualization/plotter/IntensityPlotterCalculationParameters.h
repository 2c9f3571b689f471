#pragma once

#include <zqf/geometry/ZqPoint2.h>
#include <zqf/math/geometry/ZqQuad3.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class BeamformingConfiguration;

// The settings of a plotter, each with its changed flag, shared by the setters (owner's threads)
// and the calculation, which takes a snapshot per window. mutex guards every field.
struct IntensityPlotterCalculationParameters {
  IntensityPlotterCalculationParameters(int width, int height) : plotWidth(width), plotHeight(height) {}

  mutable std::mutex mutex;
  int plotWidth;
  int plotHeight;
  bool sizeChanged = true;
  ZqQuad3<float> plottingQuad;
  bool quadChanged = false;
  std::shared_ptr<const BeamformingConfiguration> beamformingConfiguration;
  bool configurationChanged = false;
  // 1.0 stands for a sound speed never set.
  double soundSpeedMps = 1.0;
  bool soundSpeedChanged = false;
  bool arrayConfigurationChanged = false;
  // Normalised plot coordinates (-1 first column or row, +1 last).
  std::vector<ZqPoint2<float>> eraserPoints;
  float frequencySelectionLowerHz = 0.0f;
  float frequencySelectionUpperHz = 0.0f;
  bool frequencySelectionChanged = false;
  // ZqWeightings::SoundWeighting; -1 while not set.
  int soundWeighting = -1;
  bool soundWeightingChanged = false;
  // ZqWeightings::SoundPowerAverage; -1 while not set.
  int soundPowerAverage = -1;
  bool soundPowerAverageChanged = false;
  // Weight as a function of frequency in hertz.
  std::function<float(float)> frequencyEnvelope;
  bool envelopeChanged = false;
};
