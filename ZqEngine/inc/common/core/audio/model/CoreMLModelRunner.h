#pragma once

#include <core/audio/model/EncryptedCoreMLModel.h>
#include <core/features/ZqPreProcessing.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class ZqDataBlock;

// Runs a model on a stream of fixed-size sample blocks: the blocks go through the
// pre-processing (none, one step, or a pipeline of steps, 1-D to 1-D), every frame it delivers gets
// zeroPadding zero samples appended and is run through the model, and each output is fired on
// resultSignal, all synchronously inside RunInference. One thread at a time; not copyable.
class CoreMLModelRunner {
 public:
  struct Config {
    EncryptedCoreMLModel model;
    uint64_t blockSize = 0;    // samples in every block
    uint64_t zeroPadding = 0;  // zeros appended to every model input
    double sampleRate = 0.0;   // of the blocks, in hertz
    std::vector<ZqPreProcessing::Config> preProcessing;
  };

  // Throws the pre-processing's errors.
  explicit CoreMLModelRunner(Config config);
  CoreMLModelRunner(const CoreMLModelRunner&) = delete;
  CoreMLModelRunner& operator=(const CoreMLModelRunner&) = delete;

  // Without pre-processing the model runs on the block at once. With it the block must hold
  // blockSize samples, else std::runtime_error "void CoreMLModelRunner::RunInference(ZqTimestamp,
  // const ZqDataBlock &) The data block does not match the block size the class was
  // initialized with." (nothing is added then). The model's errors pass out.
  void RunInference(ZqTimestamp timestamp, const ZqDataBlock& block);

  // Fired with the samples of each output, valid during the call.
  ZqSignal<void(std::span<const float>)> resultSignal;

 private:
  void RunModel(const float* samples, size_t count);

  const uint64_t mBlockSize;
  const uint64_t mZeroPadding;
  EncryptedCoreMLModel mModel;
  std::unique_ptr<ZqPreProcessing::PreProcessor<ZqNDArray<float, 1>, ZqNDArray<float, 1>>> mPreProcessor;
  std::vector<float> mPadded;
  ZqScopedConnection mPreProcessorConnection;
};
