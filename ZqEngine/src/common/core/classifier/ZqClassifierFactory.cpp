#include <core/classifier/ZqClassifierFactory.h>

#include <utility>

ZqClassifierFactory::ZqClassifierFactory(Maker maker) : mMaker(std::move(maker)) {}

std::unique_ptr<ZqClassifier> ZqClassifierFactory::Create(ResultCallback onResult, ErrorCallback onError) const {
  if (!mMaker) {
    return nullptr;
  }
  std::unique_ptr<ZqClassifier> classifier = mMaker(std::move(onError));
  if (classifier && onResult) {
    // The connection lives as long as the classifier's signal.
    classifier->GetResultSignal().connect(std::move(onResult));
  }
  return classifier;
}
