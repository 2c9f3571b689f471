#include <core/features/ZqPreProcessing.h>

#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <stdexcept>

namespace {

// Gathers samples into frames of the newest N, one every N - V samples, in a ring.
class Accumulate : public ZqPreProcessing::PreProcessor {
 public:
  Accumulate(size_t frameLength, size_t overlap) : mRing(frameLength, 0.0f), mHop(frameLength - overlap) {}

  void AddData(const ZqPreProcessing::Array& data, ZqTimestamp timestamp) override {
    const float* samples = data.Data();
    const size_t count = data.Size();
    for (size_t i = 0; i < count; ++i) {
      mRing[mWrite] = samples[i];
      mWrite = (mWrite + 1) % mRing.size();
      mFilled = std::min(mFilled + 1, mRing.size());
      ++mSinceLast;
      if (mFilled == mRing.size() && (!mDelivered || mSinceLast >= mHop)) {
        mDelivered = true;
        mSinceLast = 0;
        ZqPreProcessing::Array frame({mRing.size()});
        float* out = frame.Data();
        // Oldest first: the ring's oldest sample is the one about to be overwritten.
        std::copy(mRing.begin() + static_cast<std::ptrdiff_t>(mWrite), mRing.end(), out);
        std::copy(mRing.begin(), mRing.begin() + static_cast<std::ptrdiff_t>(mWrite), out + (mRing.size() - mWrite));
        mDataReady(frame, timestamp);
      }
    }
  }

 private:
  std::vector<float> mRing;
  const size_t mHop;
  size_t mWrite = 0;
  size_t mFilled = 0;
  size_t mSinceLast = 0;
  bool mDelivered = false;
};

}  // namespace

std::unique_ptr<ZqPreProcessing::PreProcessor> CreateResampleOrSpectrumPreProcessor(
    const ZqPreProcessing::Config& config, size_t /*inputLength*/, ZqTimeInterval /*blockDuration*/) {
  if (config.name != "Accumulate") {
    throw std::invalid_argument("Unknown pre-processing step: " + config.name);
  }
  const ZqValueList& shape = config.parameters.Get("outputShape").GetValueList();
  if (shape.Size() != 1 || shape.Begin()->GetInt() <= 0) {
    throw std::invalid_argument("Accumulate: outputShape must hold one length above 0");
  }
  const auto frameLength = static_cast<size_t>(shape.Begin()->GetInt());
  const int overlap = config.parameters.Get("overlap").GetInt();
  if (overlap < 0 || static_cast<size_t>(overlap) >= frameLength) {
    throw std::invalid_argument("Accumulate: overlap must be at least 0 and below the frame length");
  }
  return std::make_unique<Accumulate>(frameLength, static_cast<size_t>(overlap));
}

namespace ZqPreProcessing {

Pipeline::Pipeline(std::vector<size_t> inputShape, ZqTimeInterval blockDuration, const std::vector<Config>& steps) {
  if (steps.empty()) {
    throw std::invalid_argument("ZqPreProcessing::Pipeline needs at least one step");
  }
  const size_t inputLength = inputShape.empty() ? 0 : inputShape.front();
  for (const Config& step : steps) {
    mSteps.push_back(CreateResampleOrSpectrumPreProcessor(step, inputLength, blockDuration));
  }
  for (size_t i = 0; i + 1 < mSteps.size(); ++i) {
    PreProcessor* next = mSteps[i + 1].get();
    mConnections.push_back(ZqScopedConnection::Create(mSteps[i]->GetDataReadySignal().connect(
        [next](const Array& data, ZqTimestamp timestamp) { next->AddData(data, timestamp); })));
  }
  mConnections.push_back(ZqScopedConnection::Create(mSteps.back()->GetDataReadySignal().connect(
      [this](const Array& data, ZqTimestamp timestamp) { mDataReady(data, timestamp); })));
}

void Pipeline::AddData(const Array& data, ZqTimestamp timestamp) { mSteps.front()->AddData(data, timestamp); }

}  // namespace ZqPreProcessing
