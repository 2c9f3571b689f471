#pragma once

#include <shell/listening/ZQLFrequencyPlotBox.h>

// A linear value axis in decibels: the 0 dB line, lines every valueLineSpacing dB around it and
// their labels, or, without a spacing, the labels of the top and bottom values. Starts at 20 Hz
// to 20 kHz and -40 to +40 dB. Main thread.
class ZQLDecibelFrequencyPlotBox : public ZQLFrequencyPlotBox {
 public:
  // Throws ZqException "yForValue maxFrequency equal minFrequency" for an empty value range.
  double yForValue(double value) const override;
  double valueForY(double y) const override;
  void applyDragDelta(double delta) override;
  std::vector<std::pair<double, bool>> valueLines() const override;
  std::vector<Label> valueLabels() const override;
};
