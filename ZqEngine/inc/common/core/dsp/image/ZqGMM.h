#pragma once

#include <zqf/math/linear/ZqMatrix.h>

#include <cstdint>
#include <memory>

namespace ZqDsp {

// A per-pixel Gaussian-mixture model of the background of a sequence of single-channel float
// images of one size (the image library's MOG2 background subtractor). Every applied image
// updates the model; the model is bound to the size of the first. One caller at a time; no
// locks. Movable; a moved-from model may only be assigned to or destroyed.
class ZqGMM {
 public:
  // History 500 images, variance threshold 10.0, no shadow detection.
  ZqGMM();
  ZqGMM(int history, double varThreshold, bool detectShadows);
  ZqGMM(ZqGMM&& other) noexcept;
  ZqGMM& operator=(ZqGMM&& other) noexcept;
  ZqGMM(const ZqGMM&) = delete;
  ZqGMM& operator=(const ZqGMM&) = delete;
  ~ZqGMM();

  // The foreground mask of the image (non-zero where a pixel is foreground), of its size, after
  // the model learnt from it at the learning rate. Throws std::invalid_argument "ZqMatrix<uint8_t>
  // ZqDsp::ZqGMM::ZqGMMPimpl::Apply(const ZqMatrix<float> &): input image has different size
  // than previous input" for an image of another size than the first (the model is unchanged).
  ZqMatrix<uint8_t> Apply(const ZqMatrix<float>& image);
  // The model's background image, of the first image's size. Throws std::runtime_error
  // "ZqMatrix<float> ZqDsp::ZqGMM::ZqGMMPimpl::GetBackground() const: You need to call Apply
  // before calling GetBackground" before the first Apply.
  ZqMatrix<float> GetBackground() const;

  // The rate passed with every Apply; negative (the start value, -1) lets the model choose.
  double GetLearningRate() const;
  void SetLearningRate(double rate);
  // The subtractor's own settings.
  int GetHistory() const;
  void SetHistory(int history);
  double GetVarThreshold() const;
  void SetVarThreshold(double threshold);
  double GetVarMin() const;
  void SetVarMin(double variance);
  double GetVarMax() const;
  void SetVarMax(double variance);

 private:
  class ZqGMMPimpl;
  std::unique_ptr<ZqGMMPimpl> mPimpl;
};

}  // namespace ZqDsp
