#pragma once

#include <zqf/math/linear/ZqVector.h>

#include <memory>

// An FIR or IIR filter with fixed coefficients, applied block by block to a stream of float
// samples with its state carried from one block to the next, and optionally cascaded: applied
// cascadingFactor times in series with a separate state per pass. Coefficients and cascading
// factor never change in an existing object; const operations may run on any thread, the
// filtering operations and ResetHistory must not overlap on one object.
class ZqFilter {
 public:
  virtual ~ZqFilter() = default;

  // A filtered copy of data; the state advances as with ApplyFilterInplace.
  virtual ZqVector<float> ApplyFilter(const ZqVector<float>& data) = 0;
  // Replaces data by its filtered values.
  virtual void ApplyFilterInplace(ZqVector<float>& data) = 0;
  // p: the number of feedforward coefficients minus one.
  virtual int GetOrder() const = 0;
  // p times the cascading factor.
  virtual int GetEffectiveOrder() const = 0;
  // Returns every stage's state to zero.
  virtual void ResetHistory() = 0;
  // 0 for FIR, 1 for IIR.
  virtual int GetFilterType() const = 0;
  // A new filter with the same coefficients and cascading factor and a zero state.
  virtual std::unique_ptr<ZqFilter> CleanCopy() const = 0;
  // As CleanCopy with cascading factor k.
  virtual std::unique_ptr<ZqFilter> CopyAndUpdateCascadingFactor(int k) const = 0;
  virtual ZqVector<float> GetFeedforwardCoefficients() const = 0;
  // IIR: the normalised feedback set; FIR: 1 followed by zeros, as many as the feedforward set.
  virtual ZqVector<float> GetFeedbackCoefficients() const = 0;
  virtual int GetCascadingFactor() const = 0;
  // Multiplies the magnitude response of the whole cascade at the given frequencies into
  // spectrum: FIR frequencies as fractions of the Nyquist frequency, IIR ones as fractions of
  // the sample rate.
  virtual void CalculateSpectrum(ZqVector<float>& spectrum, const ZqVector<float>& frequencies) const = 0;

  // Both take over the coefficient sets (feedforward first). An IIR filter divides both sets by
  // a[0]. Refused with std::invalid_argument naming the failed condition: an empty feedforward
  // set ("mCoeffsB.Size() > 0"), a cascading factor below 1 ("mCascadingFactor > 0"), and for IIR
  // sets of unequal length ("mCoeffsB.Size() == mCoeffsA.Size()") or a[0] == 0
  // ("mCoeffsA[0] != 0"). CopyAndUpdateCascadingFactor refuses k < 1 the same way.
  static std::unique_ptr<ZqFilter> CreateFirFilter(ZqVector<float> b, int cascadingFactor);
  static std::unique_ptr<ZqFilter> CreateIirFilter(ZqVector<float> b, ZqVector<float> a, int cascadingFactor);
};
