#pragma once

#include <core/dsp/filter/ZqFilter.h>
#include <zqf/math/linear/ZqVector.h>

#include <vector>

// What FIR and IIR filters share: the feedforward coefficients, the processing buffer (p + n
// floats: history in front of the block) and one input history of p floats per cascade stage.
// Construction refuses an empty feedforward set and a cascading factor below 1 with
// std::invalid_argument naming the condition.
class ZqFilterCommon : public ZqFilter {
 public:
  ZqFilterCommon(ZqVector<float> b, int cascadingFactor);

  ZqVector<float> ApplyFilter(const ZqVector<float>& data) override;
  void ApplyFilterInplace(ZqVector<float>& data) override;
  int GetOrder() const override;
  int GetEffectiveOrder() const override;
  void ResetHistory() override;
  ZqVector<float> GetFeedforwardCoefficients() const override;
  ZqVector<float> GetFeedbackCoefficients() const override;
  int GetCascadingFactor() const override;

  // Makes the work buffers fit a block of n samples; they keep their contents while n stays.
  virtual void PrepareBuffers(int n);
  // Runs cascade stage `stage` over data; the stage's input history is already in front of the
  // processing buffer.
  virtual void ApplyStageInplace(ZqVector<float>& data, int stage) = 0;

 protected:
  // p zeros per stage.
  std::vector<ZqVector<float>> ZeroHistories() const;

  ZqVector<float> mCoeffsB;
  ZqVector<float> mProcessingBuffer;
  std::vector<ZqVector<float>> mInputHistories;
  int mCascadingFactor;
};
