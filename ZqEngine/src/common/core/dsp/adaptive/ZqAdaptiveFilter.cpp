/*
 * Predicts the primary signal from a sliding window of the reference signal and outputs what the
 * prediction misses, while adapting the weights sample by sample. The public class checks the
 * parameters and forwards to one of three implementations, which share histories and weights
 * through their base class. A block first extends both histories; then each sample's error is
 * computed with the current weights and written out before the weights move. NLMS scales its step
 * by the window's energy, while the other two share one affine projection step over stored
 * reference vectors. Histories, weights and stored vectors persist between calls, so successive
 * blocks continue one stream.
 */
#include <core/dsp/adaptive/ZqAdaptiveFilter.h>

#include <core/dsp/adaptive/ZqAdaptiveFilterAlgorithms.h>

#include <zqf/math/linear/ZqMatrixOperationsBlas.h>
#include <zqf/math/linear/ZqMatrixProducts.h>

#include <algorithm>
#include <complex>
#include <stdexcept>
#include <string>
#include <utility>

namespace ZqDsp {

namespace {

void Validate(const AdaptiveFilter::Parameters& p) {
  const auto refuse = [](const char* what) {
    throw std::invalid_argument(std::string("AdaptiveFilter::Parameters: ") + what);
  };
  using P = AdaptiveFilter::Parameters;
  if (p.filterOrder <= 0) refuse("filterOrder must be greater than 0");
  if (p.filterOrder > P::kMaxFilterOrder) refuse("filterOrder must be at most 16384");
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
  if (!(p.stepSize >= 0.0f && p.stepSize <= 1.0f)) refuse("stepSize must be from 0.0 to 1.0");
  if (p.projectionVectors <= 0) refuse("projectionVectors must be greater than 0");
  if (p.projectionVectors > P::kMaxProjectionVectors) refuse("projectionVectors must be at most 32");
  if (p.projectionDelay <= 0) refuse("projectionDelay must be greater than 0");
  if (p.projectionDelay > P::kMaxProjectionDelay) refuse("projectionDelay must be at most 32");
  if (!(p.regularizationParameter >= 0.0f)) refuse("regularizationParameter must be at least 0");
}

// Makes `history` n + base samples long: the newest samples of the old history followed by the
// new samples (at most n + base of them, the newest); zeros where the old history is too short.
void Extend(std::vector<float>& history, size_t n, size_t base, std::span<const float> fresh) {
  const size_t length = n + base;
  if (fresh.size() > length) {
    fresh = fresh.subspan(fresh.size() - length);
  }
  // With n 4, base 2, three new samples and two old ones, keep is 3 and available is 2: the result
  // is one zero, the two old samples, then the three new ones.
  const size_t keep = length - fresh.size();
  std::vector<float> extended(length, 0.0f);
  const size_t available = std::min(keep, history.size());
  std::copy(history.end() - static_cast<std::ptrdiff_t>(available), history.end(),
            extended.begin() + static_cast<std::ptrdiff_t>(keep - available));
  std::copy(fresh.begin(), fresh.end(), extended.begin() + static_cast<std::ptrdiff_t>(keep));
  history.swap(extended);
}

}  // namespace

// Scratch space for Project, sized by the number of projection vectors and reused for each sample.
// Its contents carry nothing from one step to the next.
struct AdaptiveProjectionWork {
  explicit AdaptiveProjectionWork(int vectors)
      : products(static_cast<size_t>(vectors)), gains(static_cast<size_t>(vectors)), solver(vectors) {}
  std::vector<float> products;  // X x_i
  std::vector<float> gains;     // e, then R^-1 e
  ZqSymmetricSolver<float> solver;
};

namespace {

// One affine projection step with the new reference vector x and its error: stores them in
// row `row`, updates that row and column of R, and moves the weights by mu X^T R^-1 e unless R
// is singular (fewer than M vectors stored since the reset). Runs once per sample on buffers
// sized at reset, so it allocates nothing.
void Project(ZqMatrix<float>& X, ZqMatrix<float>& e, ZqMatrix<float>& R, int row, std::span<float> x, float err,
             ZqMatrix<float>& update, ZqVector<float>& weights, float stepSize, float regularization,
             AdaptiveProjectionWork& work) {
  const int vectors = X.GetNumberOfRows();
  const int taps = X.GetNumberOfColumns();
  // The error is stored as it was when its vector arrived; errors in the other rows are not
  // recomputed with the weights that have changed since.
  e.At(row, 0) = err;
  // The row must be replaced before the product below: entry `row` of the products then is x times
  // itself, and the vector that held the row no longer counts.
  std::copy(x.begin(), x.end(), X.Row(static_cast<unsigned long>(row)).begin());
  MatrixVectorMultiply(std::as_const(X), ZqMatrixTransposeAction::None, std::span<const float>(x),
                       std::span<float>(work.products));
  // R holds the products of all stored vectors with each other. Only one vector has changed, so
  // one row and the matching column are enough, and writing both keeps R symmetric.
  for (int j = 0; j < vectors; ++j) {
    R.At(row, j) = work.products[static_cast<size_t>(j)];
    R.At(j, row) = work.products[static_cast<size_t>(j)];
  }
  // The loop has just overwritten this diagonal entry, so the term is added once per stored vector
  // and does not build up over time.
  R.At(row, row) += regularization;

  // The solver overwrites its right-hand side, so it works on a copy; e must keep the errors for
  // the following steps.
  for (int r = 0; r < vectors; ++r) {
    work.gains[static_cast<size_t>(r)] = e.At(r, 0);
  }
  if (!work.solver.SolveInPlace(R, std::span<float>(work.gains))) {
    // Only the weight change is skipped. The vector, its error and its part of R stay stored, so
    // the set goes on filling.
    return;  // singular
  }
  MatrixVectorMultiply(std::as_const(X), ZqMatrixTransposeAction::Transpose, std::span<const float>(work.gains),
                       std::span<float>(update.Data(), static_cast<size_t>(taps)));
  Axpy(stepSize, update.Data(), weights.Data(), weights.Size(), 1);
}

// The symmetric mark is a promise about the contents: zeros satisfy it, and Project keeps it by
// writing row and column together.
ZqMatrix<float> SymmetricZeros(int size) {
  ZqMatrix<float> matrix(size, size);
  matrix.MarkAs(ZqMatrixType::Symmetric);
  return matrix;
}

}  // namespace

AdaptiveFilter::Parameters::Parameters(int32_t filterOrder_, float stepSize_, int32_t projectionVectors_,
                                       int32_t projectionDelay_, float regularizationParameter_)
    : filterOrder(filterOrder_),
      stepSize(stepSize_),
      projectionVectors(projectionVectors_),
      projectionDelay(projectionDelay_),
      regularizationParameter(regularizationParameter_) {
  Validate(*this);
}

AdaptiveFilter::AdaptiveFilter(FilterUpdateAlgorithm algorithm, Parameters parameters)
    : mAlgorithm(algorithm), mParameters(parameters) {
  // Rejects an unknown algorithm before the parameters are looked at, so that this error wins when
  // both are wrong. The second switch can therefore do without a default.
  switch (algorithm) {
    case FilterUpdateAlgorithm::NLMS:
      break;
    case FilterUpdateAlgorithm::AffineProjection:
      break;
    case FilterUpdateAlgorithm::NLMS_OCF:
      break;
    default:
      throw std::runtime_error("Not implemented");
  }
  // Fields set one by one bypass the checked constructor; a zero count would divide by zero.
  Validate(mParameters);
  switch (algorithm) {
    case FilterUpdateAlgorithm::NLMS:
      mImpl = std::make_unique<AdaptiveFilterNLMS>(mParameters);
      break;
    case FilterUpdateAlgorithm::AffineProjection:
      mImpl = std::make_unique<AdaptiveFilterAP>(mParameters);
      break;
    case FilterUpdateAlgorithm::NLMS_OCF:
      mImpl = std::make_unique<AdaptiveFilterNLMS_OCF>(mParameters);
      break;
  }
}

AdaptiveFilter::~AdaptiveFilter() = default;
// A moved-from filter no longer holds an implementation. It may be destroyed or assigned to, but
// processing or resetting it would dereference null.
AdaptiveFilter::AdaptiveFilter(AdaptiveFilter&&) noexcept = default;
AdaptiveFilter& AdaptiveFilter::operator=(AdaptiveFilter&&) noexcept = default;

void AdaptiveFilter::ProcessAndUpdateFilter(std::span<float> output, Input input) {
  mImpl->ProcessAndUpdateFilter(output, input);
}

void AdaptiveFilter::ResetFilter() { mImpl->ResetFilter(); }

// ---- Shared state

AdaptiveFilterBase::AdaptiveFilterBase(const AdaptiveFilter::Parameters& parameters)
    : mOrder(parameters.filterOrder),
      mStepSize(parameters.stepSize),
      mProjectionVectors(parameters.projectionVectors),
      mProjectionDelay(parameters.projectionDelay),
      mRegularization(parameters.regularizationParameter),
      mWeights(parameters.filterOrder + 1, 0.0f) {}

// The reference history keeps mOrder samples from before the block, so that even the first output
// sees a full window. With order 4 and a block of 8 it holds 12 samples, enough for eight windows
// of 5. The block length comes from the output, not from the inputs.
int AdaptiveFilterBase::ExtendHistories(std::span<float> output, const AdaptiveFilter::Input& input) {
  const size_t n = output.size();
  Extend(mReferenceHistory, n, static_cast<size_t>(mOrder), input.reference);
  Extend(mPrimaryHistory, n, static_cast<size_t>((mOrder + 1) / 2), input.primary);
  return static_cast<int>(n);
}

// Leaves learned weights in place: the common leading part is copied and added taps start at 0.
// Each ResetFilter goes through here, so a reset clears the projection state but not what the
// filter has learned.
void AdaptiveFilterBase::ResizeWeights() {
  if (mWeights.Size() == Taps()) {
    return;
  }
  ZqVector<float> weights(Taps(), 0.0f);
  const int kept = std::min(Taps(), mWeights.Size());
  weights.Fill(0, mWeights.Data(), mWeights.Data() + kept);
  mWeights = weights;
}

// ---- NLMS

AdaptiveFilterNLMS::AdaptiveFilterNLMS(const AdaptiveFilter::Parameters& parameters) : AdaptiveFilterBase(parameters) {}

void AdaptiveFilterNLMS::ProcessAndUpdateFilter(std::span<float> output, AdaptiveFilter::Input input) {
  const int n = ExtendHistories(output, input);
  mSquares.resize(mReferenceHistory.size());
  mSquareSums.resize(mReferenceHistory.size());
  // Running sums of the squares let the energy of any window be found with one subtraction instead
  // of adding mOrder + 1 squares for every sample.
  float sum = 0.0f;
  for (size_t j = 0; j < mReferenceHistory.size(); ++j) {
    mSquares[j] = mReferenceHistory[j] * mReferenceHistory[j];
    sum += mSquares[j];
    mSquareSums[j] = sum;
  }
  for (int i = 0; i < n; ++i) {
    const std::span<float> x = ReferenceVector(i);
    const float err = Error(i, x);
    // The inputs were copied into the histories before this first write, so the output may share
    // memory with them.
    output[static_cast<size_t>(i)] = err;
    // Energy of samples i to i + mOrder. With order 2 and i = 1 it is sum 3 minus sum 0, which
    // leaves the squares of samples 1, 2 and 3. At i = 0 there is nothing to take away.
    const float energy =
        mSquareSums[static_cast<size_t>(i + mOrder)] - (i > 0 ? mSquareSums[static_cast<size_t>(i - 1)] : 0.0f);
    // Dividing by the energy makes the step independent of the reference level: step size 0.8,
    // error 0.5, energy 4 and no regularization move the weights by 0.1 x. A positive
    // regularization keeps the divisor above 0 when the window is silent.
    Axpy(mStepSize * err / (energy + mRegularization), x.data(), mWeights.Data(), Taps(), 1);
  }
}

void AdaptiveFilterNLMS::ResetFilter() { ResizeWeights(); }

// The result depends on the weights at the time of the call, so callers take it before they update
// them.
float AdaptiveFilterBase::Error(int i, std::span<const float> x) const {
  return Desired(i) - Dot<float>(std::span<const float>(mWeights.Data(), x.size()), x);
}

// ---- Affine projection

AdaptiveProjectionSet::AdaptiveProjectionSet(int vectors, int taps)
    : X(vectors, taps), e(vectors, 1), R(SymmetricZeros(vectors)) {}

AdaptiveFilterAP::AdaptiveFilterAP(const AdaptiveFilter::Parameters& parameters)
    : AdaptiveFilterBase(parameters), mSet(parameters.projectionVectors, parameters.filterOrder + 1) {
  // Called from the constructor, this runs this class's own version. It creates mUpdate and mWork,
  // without which Project cannot run.
  ResetFilter();
}

// Defined here because destroying mWork needs the complete AdaptiveProjectionWork.
AdaptiveFilterAP::~AdaptiveFilterAP() = default;

void AdaptiveFilterAP::ProcessAndUpdateFilter(std::span<float> output, AdaptiveFilter::Input input) {
  const int n = ExtendHistories(output, input);
  for (int i = 0; i < n; ++i) {
    const std::span<float> x = ReferenceVector(i);
    const float err = Error(i, x);
    output[static_cast<size_t>(i)] = err;
    Project(mSet.X, mSet.e, mSet.R, mRow, x, err, mUpdate, mWeights, mStepSize, mRegularization, *mWork);
    // The rows form a ring in which the newest vector replaces the oldest: with 4 vectors the rows
    // run 0, 1, 2, 3, 0.
    mRow = (mRow + 1) % mProjectionVectors;
  }
}

void AdaptiveFilterAP::ResetFilter() {
  ResizeWeights();
  // An empty row of R has not received its regularization yet, so R stays singular and the weights
  // rest for the first mProjectionVectors - 1 samples.
  mSet = AdaptiveProjectionSet(mProjectionVectors, Taps());
  mUpdate = ZqMatrix<float>(Taps(), 1);
  mWork = std::make_unique<AdaptiveProjectionWork>(mProjectionVectors);
  mRow = 0;
}

// ---- NLMS with orthogonal correction factors

AdaptiveFilterNLMS_OCF::AdaptiveFilterNLMS_OCF(const AdaptiveFilter::Parameters& parameters)
    : AdaptiveFilterBase(parameters) {
  ResetFilter();
}

AdaptiveFilterNLMS_OCF::~AdaptiveFilterNLMS_OCF() = default;

void AdaptiveFilterNLMS_OCF::ProcessAndUpdateFilter(std::span<float> output, AdaptiveFilter::Input input) {
  const int n = ExtendHistories(output, input);
  for (int i = 0; i < n; ++i) {
    const std::span<float> x = ReferenceVector(i);
    const float err = Error(i, x);
    output[static_cast<size_t>(i)] = err;
    // Successive samples go to different sets in turn, so the vectors within one set lie
    // mProjectionDelay samples apart. With a delay of 3, set 0 gets samples 0, 3 and 6.
    const auto p = static_cast<size_t>(mPhase);
    Project(mX[p], mE[p], mR[p], mRow, x, err, mUpdate, mWeights, mStepSize, mRegularization, *mWork);
    mPhase = (mPhase + 1) % mProjectionDelay;
    // All sets share one row index, so it may advance only after every set has filled that row.
    if (mPhase == 0) {
      mRow = (mRow + 1) % mProjectionVectors;
    }
  }
}

void AdaptiveFilterNLMS_OCF::ResetFilter() {
  ResizeWeights();
  mX.clear();
  mE.clear();
  mR.clear();
  // One independent set per phase. With 3 vectors and a delay of 4, the first set is full at the
  // ninth sample, and the weights rest until then.
  for (int d = 0; d < mProjectionDelay; ++d) {
    mX.emplace_back(mProjectionVectors, Taps());
    mE.emplace_back(mProjectionVectors, 1);
    mR.push_back(SymmetricZeros(mProjectionVectors));
  }
  mUpdate = ZqMatrix<float>(Taps(), 1);
  mWork = std::make_unique<AdaptiveProjectionWork>(mProjectionVectors);
  mRow = 0;
  mPhase = 0;
}

}  // namespace ZqDsp
