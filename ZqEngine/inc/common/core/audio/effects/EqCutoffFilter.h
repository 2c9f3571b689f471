#pragma once

#include <core/audio/effects/EqFilter.h>

#include <string>
#include <utility>

// A cut-off filter of the equaliser: cascadingFactor identical maximally flat second-order
// sections in series, each with its corner at the anchor frequency. The cut-off (where the
// cascade is 3 dB down) lies from the anchor by k = (2^(1/n) - 1)^(1/4) for n sections: about
// 0.59156 for six, 1 for one. The anchor is what is stored: changing the cascading factor keeps
// the anchor and moves the cut-off.
class EqCutoffFilter : public EqFilter {
 public:
  static constexpr int kDefaultCascadingFactor = 6;

  explicit EqCutoffFilter(double anchorFrequencyHz);

  double GetBaseFrequency() const { return GetAnchorFrequency(); }
  void SetBaseFrequency(double frequencyHz) { SetAnchorFrequency(frequencyHz); }
  int GetCascadingFactor() const { return mCascadingFactor; }
  void SetCascadingFactor(int factor);
  // (1, 16), for the editor.
  std::pair<int, int> GetCascadingFactorRange() const { return {1, 16}; }
  // (2^(1/n) - 1)^(0.5 / o): the shift of the 3 dB point of n o-th order sections.
  double FrequencyShiftFactor(int order, int sections) const;

  virtual double GetCutoffFrequency() const = 0;
  virtual void SetCutoffFrequency(double frequencyHz) = 0;

 protected:
  // k of the current cascading factor.
  double ShiftFactor() const { return FrequencyShiftFactor(2, mCascadingFactor); }
  std::string CutoffDescription(double slopeDbPerDecade) const;
  void AppendOwnValues(ZqKeyValueList& list) const override;
  void ReadOwnValues(const ZqKeyValueList& list) override;

 private:
  int mCascadingFactor = kDefaultCascadingFactor;
};

// "EqHighpassFilter": anchors 10 to 10000 Hz; the low side falls by 40 dB per decade per section.
class EqHighpassFilter : public EqCutoffFilter {
 public:
  using EqCutoffFilter::EqCutoffFilter;

  std::string GetDescription() const override;
  std::pair<double, double> GetAnchorFrequencyRange() const override { return {10.0, 10000.0}; }
  double GetHighFrequencyAsymptoteDbOffset() const override { return 0.0; }
  double GetHighFrequencyAsymptoteSlopeInDbPerDecade() const override { return 0.0; }
  double GetLowFrequencyAsymptoteDbOffset() const override { return 0.0; }
  double GetLowFrequencyAsymptoteSlopeInDbPerDecade() const override { return -40.0 * GetCascadingFactor(); }
  int GetFrequencyBehaviour() const override { return kCutoffBehaviour; }
  const char* GetFilterType() const override { return "EqHighpassFilter"; }
  // The anchor divided by k; setting a cut-off f sets the anchor to f times k.
  double GetCutoffFrequency() const override;
  void SetCutoffFrequency(double frequencyHz) override;
};

// "EqLowpassFilter": anchors 500 to 20000 Hz; the high side falls by 40 dB per decade per section.
class EqLowpassFilter : public EqCutoffFilter {
 public:
  using EqCutoffFilter::EqCutoffFilter;

  std::string GetDescription() const override;
  std::pair<double, double> GetAnchorFrequencyRange() const override { return {500.0, 20000.0}; }
  double GetHighFrequencyAsymptoteDbOffset() const override { return 0.0; }
  double GetHighFrequencyAsymptoteSlopeInDbPerDecade() const override { return -40.0 * GetCascadingFactor(); }
  double GetLowFrequencyAsymptoteDbOffset() const override { return 0.0; }
  double GetLowFrequencyAsymptoteSlopeInDbPerDecade() const override { return 0.0; }
  int GetFrequencyBehaviour() const override { return kCutoffBehaviour; }
  const char* GetFilterType() const override { return "EqLowpassFilter"; }
  // The anchor times k; setting a cut-off f sets the anchor to f divided by k.
  double GetCutoffFrequency() const override;
  void SetCutoffFrequency(double frequencyHz) override;
};
