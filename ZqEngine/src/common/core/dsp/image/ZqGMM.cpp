/*
 * Separates moving foreground from a learned background in a sequence of float images, using
 * OpenCV's MOG2 subtractor. Apply feeds one image to the model and returns its mask; GetBackground
 * reads the model back and needs an earlier Apply. Both put cv::Mat headers over the matrices' own
 * memory, so OpenCV's results land there without another copy.
 */
#include <core/dsp/image/ZqGMM.h>

#include <zqf/geometry/ZqSize2.h>

#include <opencv2/core.hpp>
#include <opencv2/video/background_segm.hpp>

#include <optional>
#include <stdexcept>

class ZqDsp::ZqGMM::ZqGMMPimpl {
 public:
  ZqGMMPimpl(int history, double varThreshold, bool detectShadows)
      : mSubtractor(cv::createBackgroundSubtractorMOG2(history, varThreshold, detectShadows)) {}

  // The first image fixes the size for the life of the object. In the mask 0 is background and 255
  // foreground, with a separate value for shadows if their detection is on.
  ZqMatrix<uint8_t> Apply(const ZqMatrix<float>& image) {
    if (mSize && *mSize != image.GetSize()) {
      throw std::invalid_argument(
          "ZqMatrix<uint8_t> ZqDsp::ZqGMM::ZqGMMPimpl::Apply(const ZqMatrix<float> &): input image has different "
          "size than previous input");
    }
    mSize = image.GetSize();
    ZqMatrix<uint8_t> mask(image.GetSize(), -1);
    // cv::Mat has no constructor for const data, hence the cast; apply only reads its input. The
    // stride is passed as the step, which OpenCV counts in bytes.
    const cv::Mat input(image.GetNumberOfRows(), image.GetNumberOfColumns(), CV_32FC1, const_cast<float*>(image.Data()),
                        static_cast<size_t>(image.GetRowStride()));
    cv::Mat output(mask.GetNumberOfRows(), mask.GetNumberOfColumns(), CV_8UC1, mask.Data(),
                   static_cast<size_t>(mask.GetRowStride()));
    mSubtractor->apply(input, output, mLearningRate);
    // OpenCV reallocates an output whose size or type does not fit. The result would then be in
    // other memory and the mask left unfilled, which the changed data pointer reveals.
    if (output.data != mask.Data()) {
      throw std::runtime_error("ZqDsp::ZqGMM::Apply: the background subtractor did not write into the mask");
    }
    return mask;
  }

  ZqMatrix<float> GetBackground() const {
    if (!mSize) {
      throw std::runtime_error(
          "ZqMatrix<float> ZqDsp::ZqGMM::ZqGMMPimpl::GetBackground() const: You need to call Apply before calling "
          "GetBackground");
    }
    ZqMatrix<float> background(*mSize, -1);
    cv::Mat output(background.GetNumberOfRows(), background.GetNumberOfColumns(), CV_32FC1, background.Data(),
                   static_cast<size_t>(background.GetRowStride()));
    mSubtractor->getBackgroundImage(output);
    if (output.data != reinterpret_cast<uchar*>(background.Data())) {
      throw std::runtime_error("ZqDsp::ZqGMM::GetBackground: the background subtractor did not write into the image");
    }
    return background;
  }

  cv::Ptr<cv::BackgroundSubtractorMOG2> mSubtractor;
  // Handed to the subtractor on every Apply; a negative value lets OpenCV choose the rate itself.
  double mLearningRate = -1.0;
  // Empty until the first Apply, which is how GetBackground knows that there is no model yet.
  std::optional<ZqSize2<int>> mSize;
};

ZqDsp::ZqGMM::ZqGMM() : ZqGMM(500, 10.0, false) {}

ZqDsp::ZqGMM::ZqGMM(int history, double varThreshold, bool detectShadows)
    : mPimpl(std::make_unique<ZqGMMPimpl>(history, varThreshold, detectShadows)) {}

// Defaulted here, where ZqGMMPimpl is complete, as destroying it requires. A moved-from object has
// no mPimpl, so it must be assigned to before its other methods are called.
ZqDsp::ZqGMM::ZqGMM(ZqGMM&& other) noexcept = default;
ZqDsp::ZqGMM& ZqDsp::ZqGMM::operator=(ZqGMM&& other) noexcept = default;
ZqDsp::ZqGMM::~ZqGMM() = default;

ZqMatrix<uint8_t> ZqDsp::ZqGMM::Apply(const ZqMatrix<float>& image) { return mPimpl->Apply(image); }

ZqMatrix<float> ZqDsp::ZqGMM::GetBackground() const { return mPimpl->GetBackground(); }

// The rate is kept beside the subtractor because MOG2 takes it as an argument of apply; the
// settings below live in the subtractor itself.
double ZqDsp::ZqGMM::GetLearningRate() const { return mPimpl->mLearningRate; }
void ZqDsp::ZqGMM::SetLearningRate(double rate) { mPimpl->mLearningRate = rate; }
int ZqDsp::ZqGMM::GetHistory() const { return mPimpl->mSubtractor->getHistory(); }
void ZqDsp::ZqGMM::SetHistory(int history) { mPimpl->mSubtractor->setHistory(history); }
double ZqDsp::ZqGMM::GetVarThreshold() const { return mPimpl->mSubtractor->getVarThreshold(); }
void ZqDsp::ZqGMM::SetVarThreshold(double threshold) { mPimpl->mSubtractor->setVarThreshold(threshold); }
double ZqDsp::ZqGMM::GetVarMin() const { return mPimpl->mSubtractor->getVarMin(); }
void ZqDsp::ZqGMM::SetVarMin(double variance) { mPimpl->mSubtractor->setVarMin(variance); }
double ZqDsp::ZqGMM::GetVarMax() const { return mPimpl->mSubtractor->getVarMax(); }
void ZqDsp::ZqGMM::SetVarMax(double variance) { mPimpl->mSubtractor->setVarMax(variance); }
