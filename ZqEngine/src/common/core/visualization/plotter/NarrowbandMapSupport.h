#pragma once

// Helpers shared by the narrowband plotters: the settings snapshot they read and the window rows
// of the arrays.

#include <core/dsp/kernels/ZqDftCoefficients.h>
#include <core/stream/block/StreamIdentifier.h>
#include <core/visualization/plotter/IntensityPlotterCalculationParameters.h>

#include <zqf/geometry/ZqSize2.h>
#include <zqf/memory/ZqDataBlock.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace narrowband_map {

// The fields of a parameter snapshot that the narrowband plotters use, read under its lock.
struct Settings {
  explicit Settings(const IntensityPlotterCalculationParameters& p) {
    std::lock_guard lock(p.mutex);
    size = ZqSize2<int>(p.plotWidth, p.plotHeight);
    quad = p.plottingQuad;
    configuration = p.beamformingConfiguration;
    soundSpeedMps = p.soundSpeedMps;
    lowerHz = p.frequencySelectionLowerHz;
    upperHz = p.frequencySelectionUpperHz;
    sizeChanged = p.sizeChanged;
    quadChanged = p.quadChanged;
    configurationChanged = p.configurationChanged;
    soundSpeedChanged = p.soundSpeedChanged;
    arrayConfigurationChanged = p.arrayConfigurationChanged;
    frequencyChanged = p.frequencySelectionChanged;
    envelopeChanged = p.envelopeChanged;
  }

  // A change that the grid's steering vectors depend on.
  bool SteeringChanged() const {
    return sizeChanged || quadChanged || configurationChanged || soundSpeedChanged || arrayConfigurationChanged ||
           frequencyChanged;
  }

  ZqSize2<int> size;
  ZqQuad3<float> quad;
  std::shared_ptr<const BeamformingConfiguration> configuration;
  double soundSpeedMps;
  float lowerHz, upperHz;
  bool sizeChanged, quadChanged, configurationChanged, soundSpeedChanged, arrayConfigurationChanged, frequencyChanged,
      envelopeChanged;
};

// The first window row of every array: the channel counts of the arrays before it.
inline std::vector<int64_t> FirstRows(const std::map<StreamIdentifier, int64_t>& channelsPerStream) {
  std::vector<int64_t> rows;
  int64_t row = 0;
  for (const auto& [stream, channels] : channelsPerStream) {
    rows.push_back(row);
    row += channels;
  }
  return rows;
}

// A window of one row of rowLength floats per channel of the arrays.
struct WindowRows {
  // Throws std::invalid_argument "<caller>: window too short" when the window holds fewer samples.
  WindowRows(const ZqDataBlock& window, const std::map<StreamIdentifier, int64_t>& channelsPerStream,
             int rowLengthValue, const char* caller)
      : rowLength(rowLengthValue), callerName(caller) {
    for (const auto& [stream, count] : channelsPerStream) {
      channels += count;
    }
    if (window.Size() < static_cast<size_t>(channels) * static_cast<size_t>(rowLength) * sizeof(float)) {
      throw std::invalid_argument(std::string(callerName) + ": window too short");
    }
    samples = static_cast<const float*>(window.Data());
  }

  // The first sample of a row; throws std::out_of_range "<caller>: channel outside the window".
  const float* Row(int64_t row) const {
    if (row < 0 || row >= channels) {
      throw std::out_of_range(std::string(callerName) + ": channel outside the window");
    }
    return samples + row * rowLength;
  }

  int64_t channels = 0;
  int rowLength;
  const char* callerName;
  const float* samples = nullptr;
};

}  // namespace narrowband_map
