#pragma once

#include <core/classifier/TensorflowLiteModel.h>
#include <core/classifier/ZqClassifierFactory.h>
#include <core/features/ZqPreProcessing.h>

#include <zqf/math/linear/ZqNDArray.h>

#include <memory>
#include <string>
#include <vector>

// The factory of TensorFlow Lite classifiers (ZqClassifierTensorflow) whose model takes inputs of
// rank N (1 to 4): each classifier gets copies of both processing chains and shares the model.
// Synchronous factories make classifiers that work inside Classify and ignore the drop
// callbacks; the others make threaded ones that report drops to them.
template <unsigned N>
class ZqClassifierFactoryTensorflowLite : public ZqClassifierFactory {
 public:
  using PreProcessor = ZqPreProcessing::PreProcessor<ZqNDArray<float, 1>, ZqNDArray<float, N>>;
  using PostProcessor = ZqPreProcessing::PreProcessor<ZqNDArray<float, 1>, ZqNDArray<float, 1>>;

  static constexpr const char* kShapeMismatch = "Pre-processor output shape does not match model input shape";

  // The pre-processor must not be null; the post-processor may be. Throws std::runtime_error
  // kShapeMismatch unless the model's (trimmed) input shape has N entries equal to the
  // pre-processor's output shape, in order.
  ZqClassifierFactoryTensorflowLite(ZqClassifierConfigName name, TensorflowLiteModel model,
                                    std::unique_ptr<PreProcessor> preProcessor,
                                    std::unique_ptr<PostProcessor> postProcessor, std::vector<std::string> labels,
                                    bool synchronous);
  ~ZqClassifierFactoryTensorflowLite() override;

  ZqClassifierConfigName GetConfigName() const override { return mName; }
  // Throws what copying a chain or building the classifier's interpreter throws.
  std::unique_ptr<ZqClassifier> CreateClassifier(DropCallback onInputDropped,
                                                 DropCallback onPreProcessedDropped) const override;
  std::vector<std::string> GetOutputLabels() const override { return mLabels; }

 private:
  ZqClassifierConfigName mName;
  TensorflowLiteModel mModel;
  bool mSynchronous;
  std::unique_ptr<PreProcessor> mPreProcessor;
  std::unique_ptr<PostProcessor> mPostProcessor;
  std::vector<std::string> mLabels;
};

extern template class ZqClassifierFactoryTensorflowLite<1>;
extern template class ZqClassifierFactoryTensorflowLite<2>;
extern template class ZqClassifierFactoryTensorflowLite<3>;
extern template class ZqClassifierFactoryTensorflowLite<4>;
