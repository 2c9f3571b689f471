#pragma once

#include <core/audio/effects/EqFilter.h>

#include <string>
#include <utility>

// A passband filter of the equaliser with a gain in dB (3 dB in a new filter).
class EqGainFilter : public EqFilter {
 public:
  static constexpr double kDefaultGainDb = 3.0;

  explicit EqGainFilter(double anchorFrequencyHz);

  double GetGain() const { return mGainDb; }
  void SetGain(double gainDb);
  // (lowest, highest) in dB, for the editor.
  virtual std::pair<double, double> GetGainRange() const = 0;

 protected:
  void AppendOwnValues(ZqKeyValueList& list) const override;
  void ReadOwnValues(const ZqKeyValueList& list) override;

 private:
  double mGainDb = kDefaultGainDb;
};

// "EqPeakFilter": a peak of the gain at the anchor (100 to 10000 Hz, -21 to 21 dB) whose width
// the quality factor q sets (1 to 15; 1 in a new filter).
class EqPeakFilter : public EqGainFilter {
 public:
  static constexpr double kDefaultQ = 1.0;

  explicit EqPeakFilter(double anchorFrequencyHz);

  double GetQ() const { return mQ; }
  void SetQ(double q);
  std::pair<double, double> GetQRange() const { return {1.0, 15.0}; }

  std::string GetDescription() const override;
  std::pair<double, double> GetAnchorFrequencyRange() const override { return {100.0, 10000.0}; }
  std::pair<double, double> GetGainRange() const override { return {-21.0, 21.0}; }
  double GetHighFrequencyAsymptoteDbOffset() const override { return 0.0; }
  double GetHighFrequencyAsymptoteSlopeInDbPerDecade() const override { return 0.0; }
  double GetLowFrequencyAsymptoteDbOffset() const override { return 0.0; }
  double GetLowFrequencyAsymptoteSlopeInDbPerDecade() const override { return 0.0; }
  int GetFrequencyBehaviour() const override { return kPeakBehaviour; }
  const char* GetFilterType() const override { return "EqPeakFilter"; }

 protected:
  void AppendOwnValues(ZqKeyValueList& list) const override;
  void ReadOwnValues(const ZqKeyValueList& list) override;

 private:
  double mQ = kDefaultQ;
};

// "EqHighShelfFilter": the gain above the anchor (100 to 15000 Hz, -20 to 20 dB).
class EqHighShelfFilter : public EqGainFilter {
 public:
  using EqGainFilter::EqGainFilter;

  std::string GetDescription() const override;
  std::pair<double, double> GetAnchorFrequencyRange() const override { return {100.0, 15000.0}; }
  std::pair<double, double> GetGainRange() const override { return {-20.0, 20.0}; }
  double GetHighFrequencyAsymptoteDbOffset() const override { return GetGain(); }
  double GetHighFrequencyAsymptoteSlopeInDbPerDecade() const override { return 0.0; }
  double GetLowFrequencyAsymptoteDbOffset() const override { return 0.0; }
  double GetLowFrequencyAsymptoteSlopeInDbPerDecade() const override { return 0.0; }
  int GetFrequencyBehaviour() const override { return kHighShelfBehaviour; }
  const char* GetFilterType() const override { return "EqHighShelfFilter"; }
};

// "EqLowShelfFilter": the gain below the anchor (100 to 10000 Hz, -20 to 20 dB).
class EqLowShelfFilter : public EqGainFilter {
 public:
  using EqGainFilter::EqGainFilter;

  std::string GetDescription() const override;
  std::pair<double, double> GetAnchorFrequencyRange() const override { return {100.0, 10000.0}; }
  std::pair<double, double> GetGainRange() const override { return {-20.0, 20.0}; }
  double GetHighFrequencyAsymptoteDbOffset() const override { return 0.0; }
  double GetHighFrequencyAsymptoteSlopeInDbPerDecade() const override { return 0.0; }
  double GetLowFrequencyAsymptoteDbOffset() const override { return GetGain(); }
  double GetLowFrequencyAsymptoteSlopeInDbPerDecade() const override { return 0.0; }
  int GetFrequencyBehaviour() const override { return kLowShelfBehaviour; }
  const char* GetFilterType() const override { return "EqLowShelfFilter"; }
};
