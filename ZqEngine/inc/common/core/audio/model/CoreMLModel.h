#pragma once

#include <zqf/math/linear/ZqNDArray.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

class ZqDataBlock;
class CoreMLModelImpl;

// A loaded model: a compiled model folder whose "model.json" describes one float32
// multi-array input and one output and names what runs them. The runner this build has is
// "webrtc-noise-suppressor": WebRTC's noise suppressor, run on the input resampled from the
// input's rate to the output's (16000 Hz), twice per call (the first pass learns the noise of
// the window, the second's output is kept, its delay taken out), so that every call stands on
// its own.
//
// Every failure is a std::runtime_error whose text starts with "CoreMLModel: ". Move-only; one
// thread at a time.
class CoreMLModel {
 public:
  // Reads the description. Throws "CoreMLModel: <reason>" when the folder holds no readable
  // description or names a runner this build does not have.
  explicit CoreMLModel(const std::filesystem::path& modelFolder);
  ~CoreMLModel();
  CoreMLModel(CoreMLModel&& other) noexcept;
  CoreMLModel& operator=(CoreMLModel&& other) noexcept;
  CoreMLModel(const CoreMLModel&) = delete;
  CoreMLModel& operator=(const CoreMLModel&) = delete;

  // The output for a block of float samples that fills the input exactly. Throws (after the
  // prefix) "No support for multi input models" (the same for outputs), "There is no feature
  // description for this model", "There are no dimensions in this multiArray", "Unsupported
  // MLMultiArray data type" and "Data size doesn't match the input shape dimensions".
  ZqNDArray<float, 1> Invoke(const ZqDataBlock& input) const;
  // The extents of the input.
  std::vector<uint64_t> GetInputShape() const;
  // The last extent of an output of rank 1 or 2; "The output dimension of this model is
  // unsupported" for another rank.
  uint64_t GetOutputSize() const;

 private:
  std::unique_ptr<CoreMLModelImpl> mImpl;
};
