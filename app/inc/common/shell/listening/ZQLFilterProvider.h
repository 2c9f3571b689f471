#pragma once

// Adds equaliser filters where the equaliser view asks for them; frequencies in Hz.
class ZQLFilterProvider {
 public:
  virtual ~ZQLFilterProvider() = default;
  virtual void addLowshelfAtFrequency(double frequencyHz) = 0;
  virtual void addHighshelfAtFrequency(double frequencyHz) = 0;
  virtual void addPeakAtFrequency(double frequencyHz) = 0;
};
