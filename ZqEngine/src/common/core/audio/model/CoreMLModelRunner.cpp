#include <core/audio/model/CoreMLModelRunner.h>

#include <core/features/Pipeline.h>
#include <core/features/PreProcessorFactories.h>

#include <zqf/memory/ZqWrappedDataBlock.h>
#include <zqf/time/ZqTimeInterval.h>

#include <algorithm>
#include <stdexcept>

CoreMLModelRunner::CoreMLModelRunner(Config config)
    : mBlockSize(config.blockSize), mZeroPadding(config.zeroPadding), mModel(std::move(config.model)) {
  const ZqTimeInterval blockDuration =
      ZqTimeInterval::Seconds(config.sampleRate > 0.0 ? static_cast<double>(mBlockSize) / config.sampleRate : 0.0);
  const ZqNDArray<float, 1>::ShapeType inputShape{mBlockSize};
  if (config.preProcessing.size() == 1) {
    const ZqPreProcessing::Config& step = config.preProcessing.front();
    mPreProcessor = CreateResampleOrSpectrumPreProcessor(step.name, step.parameters, inputShape, blockDuration);
  } else if (config.preProcessing.size() > 1) {
    mPreProcessor = std::make_unique<ZqPreProcessing::Pipeline<ZqNDArray<float, 1>, ZqNDArray<float, 1>>>(
        inputShape, blockDuration, config.preProcessing);
  }
  if (mPreProcessor) {
    mPreProcessorConnection = ZqScopedConnection::Create(mPreProcessor->GetDataReadySignal().connect(
        [this](const ZqNDArray<float, 1>& frame, ZqTimestamp) { RunModel(frame.Data(), frame.Size()); }));
  }
}

void CoreMLModelRunner::RunInference(ZqTimestamp timestamp, const ZqDataBlock& block) {
  const auto* samples = static_cast<const float*>(block.Data());
  const size_t count = block.Size() / sizeof(float);
  if (!mPreProcessor) {
    RunModel(samples, count);
    return;
  }
  if (count != mBlockSize) {
    throw std::runtime_error(
        "void CoreMLModelRunner::RunInference(ZqTimestamp, const ZqDataBlock &) The data block does not match the "
        "block size the class was initialized with.");
  }
  mPreProcessor->AddData(ZqNDArray<float, 1>({count}, samples), timestamp);
}

void CoreMLModelRunner::RunModel(const float* samples, size_t count) {
  mPadded.assign(count + mZeroPadding, 0.0f);
  std::copy_n(samples, count, mPadded.begin());
  const ZqWrappedDataBlock input(mPadded.data(), mPadded.size() * sizeof(float), {});
  const ZqNDArray<float, 1> output = mModel.GetModel().Invoke(input);
  resultSignal(std::span<const float>(output.Data(), output.Size()));
}
