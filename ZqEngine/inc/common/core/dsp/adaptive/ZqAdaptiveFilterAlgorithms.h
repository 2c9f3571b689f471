#pragma once

#include <core/dsp/adaptive/ZqAdaptiveFilter.h>

#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/math/linear/ZqVector.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

namespace ZqDsp {

// What the three update algorithms share: the parameters (L the order, T = L + 1 taps, mu the
// step size, M projection vectors, D projection delay, delta the regularisation), the weights
// and the histories of both signals. For sample i of a block the reference vector x_i is the
// reference history from i to i + L (oldest first) and the desired value d_i the primary
// history at i.
class AdaptiveFilterBase : public AdaptiveFilter::Impl {
 public:
  // The T weights; weight 0 multiplies the oldest sample of a reference vector.
  const ZqVector<float>& GetWeights() const { return mWeights; }

 protected:
  explicit AdaptiveFilterBase(const AdaptiveFilter::Parameters& parameters);

  int Taps() const { return mOrder + 1; }
  // Extends both histories by the block; returns the block length n.
  int ExtendHistories(std::span<float> output, const AdaptiveFilter::Input& input);
  std::span<float> ReferenceVector(int i) { return {mReferenceHistory.data() + i, static_cast<size_t>(Taps())}; }
  float Desired(int i) const { return mPrimaryHistory[static_cast<size_t>(i)]; }
  // The desired sample i less the current weights applied to its reference vector x.
  float Error(int i, std::span<const float> x) const;
  // Sizes the weights to T, keeping those there are and adding zeros.
  void ResizeWeights();

  int32_t mOrder;
  float mStepSize;
  int32_t mProjectionVectors;
  int32_t mProjectionDelay;
  float mRegularization;
  ZqVector<float> mWeights;
  std::vector<float> mSquares;     // NLMS: squared reference history
  std::vector<float> mSquareSums;  // NLMS: running sums of mSquares
  std::vector<float> mPrimaryHistory;
  std::vector<float> mReferenceHistory;
};

// Normalised least mean squares: w += mu err x_i / (|x_i|^2 + delta) after every sample.
class AdaptiveFilterNLMS : public AdaptiveFilterBase {
 public:
  explicit AdaptiveFilterNLMS(const AdaptiveFilter::Parameters& parameters);
  void ProcessAndUpdateFilter(std::span<float> output, AdaptiveFilter::Input input) override;
  void ResetFilter() override;
};

// The working arrays of one projection step, allocated at reset time.
struct AdaptiveProjectionWork;

// The reference vectors, their errors and their inner products (plus delta on the diagonal)
// of one affine projection, with the row written next.
struct AdaptiveProjectionSet {
  explicit AdaptiveProjectionSet(int vectors, int taps);
  ZqMatrix<float> X;  // M x T
  ZqMatrix<float> e;  // M x 1
  ZqMatrix<float> R;  // M x M, symmetric
};

// Affine projection over the last M reference vectors: w += mu X^T R^-1 e, skipped while R
// cannot be solved (until M vectors are stored after a reset).
class AdaptiveFilterAP : public AdaptiveFilterBase {
 public:
  explicit AdaptiveFilterAP(const AdaptiveFilter::Parameters& parameters);
  ~AdaptiveFilterAP() override;
  void ProcessAndUpdateFilter(std::span<float> output, AdaptiveFilter::Input input) override;
  void ResetFilter() override;

 private:
  AdaptiveProjectionSet mSet;
  ZqMatrix<float> mUpdate;  // T x 1
  std::unique_ptr<AdaptiveProjectionWork> mWork;
  int mRow = 0;
};

// NLMS with orthogonal correction factors: D affine projections, sample after sample in turn,
// so that each holds M reference vectors D samples apart.
class AdaptiveFilterNLMS_OCF : public AdaptiveFilterBase {
 public:
  explicit AdaptiveFilterNLMS_OCF(const AdaptiveFilter::Parameters& parameters);
  ~AdaptiveFilterNLMS_OCF() override;
  void ProcessAndUpdateFilter(std::span<float> output, AdaptiveFilter::Input input) override;
  void ResetFilter() override;

 private:
  std::deque<ZqMatrix<float>> mX;
  std::deque<ZqMatrix<float>> mE;
  std::deque<ZqMatrix<float>> mR;
  ZqMatrix<float> mUpdate;  // T x 1
  std::unique_ptr<AdaptiveProjectionWork> mWork;
  int mRow = 0;
  int mPhase = 0;
};

}  // namespace ZqDsp
