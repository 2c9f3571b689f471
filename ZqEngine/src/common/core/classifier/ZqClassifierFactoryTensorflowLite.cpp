#include <core/classifier/ZqClassifierFactoryTensorflowLite.h>

#include <core/classifier/ZqClassifierTensorflow.h>

#include <zqf/error/ZqException.h>

#include <utility>

template <unsigned N>
ZqClassifierFactoryTensorflowLite<N>::ZqClassifierFactoryTensorflowLite(
    ZqClassifierConfigName name, TensorflowLiteModel model, std::unique_ptr<PreProcessor> preProcessor,
    std::unique_ptr<PostProcessor> postProcessor, std::vector<std::string> labels, bool synchronous)
    : mName(std::move(name)),
      mModel(std::move(model)),
      mSynchronous(synchronous),
      mPreProcessor(std::move(preProcessor)),
      mPostProcessor(std::move(postProcessor)),
      mLabels(std::move(labels)) {
  const std::vector<size_t> modelShape = mModel.GetInputShape();
  bool matches = mPreProcessor && modelShape.size() == N;
  if (matches) {
    const auto outputShape = mPreProcessor->GetOutputShape();
    for (unsigned axis = 0; axis < N; ++axis) {
      matches = matches && modelShape[axis] == outputShape[axis];
    }
  }
  if (!matches) {
    throw ZqException(ZqErrorKind::InvalidInput, kShapeMismatch);
  }
}

template <unsigned N>
ZqClassifierFactoryTensorflowLite<N>::~ZqClassifierFactoryTensorflowLite() = default;

template <unsigned N>
std::unique_ptr<ZqClassifier> ZqClassifierFactoryTensorflowLite<N>::CreateClassifier(
    DropCallback onInputDropped, DropCallback onPreProcessedDropped) const {
  auto pre = mPreProcessor ? mPreProcessor->Copy() : nullptr;
  auto post = mPostProcessor ? mPostProcessor->Copy() : nullptr;
  if (mSynchronous) {
    return std::make_unique<ZqClassifierTensorflow<ZqNDArray<float, N>, true>>(std::move(pre), std::move(post), mModel,
                                                                               DropCallback(), DropCallback());
  }
  return std::make_unique<ZqClassifierTensorflow<ZqNDArray<float, N>, false>>(
      std::move(pre), std::move(post), mModel, std::move(onInputDropped), std::move(onPreProcessedDropped));
}

template class ZqClassifierFactoryTensorflowLite<1>;
template class ZqClassifierFactoryTensorflowLite<2>;
template class ZqClassifierFactoryTensorflowLite<3>;
template class ZqClassifierFactoryTensorflowLite<4>;
