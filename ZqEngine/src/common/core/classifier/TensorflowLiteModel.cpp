#include <core/classifier/TensorflowLiteModel.h>

#include <core/tflite/ZqTfliteInterpreter.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

struct TensorflowLiteModel::Impl {
  std::vector<size_t> inputShape;
  size_t outputSize = 0;
  std::shared_ptr<const ZqTflite::Model> model;
};

namespace {

std::vector<size_t> Trimmed(const std::vector<size_t>& shape) {
  auto first = std::find_if(shape.begin(), shape.end(), [](size_t length) { return length != 1; });
  auto last = std::find_if(shape.rbegin(), shape.rend(), [](size_t length) { return length != 1; }).base();
  return first < last ? std::vector<size_t>(first, last) : std::vector<size_t>();
}

}  // namespace

TensorflowLiteModel::TensorflowLiteModel(const std::filesystem::path& path, const std::vector<size_t>& inputShape,
                                         size_t outputSize) {
  auto impl = std::make_shared<Impl>();
  impl->inputShape = Trimmed(inputShape);
  impl->outputSize = outputSize;
  try {
    impl->model = ZqTflite::Model::FromFile(path);
  } catch (const std::exception& e) {
    ZqPrintError("TensorflowLiteModel: %s", e.what());
    throw ZqException(ZqErrorKind::InvalidInput, "TensorflowLiteModel: Failed to load model.");
  }
  mImpl = std::move(impl);
}

std::vector<size_t> TensorflowLiteModel::GetInputShape() const { return mImpl->inputShape; }

size_t TensorflowLiteModel::GetOutputSize() const { return mImpl->outputSize; }

const ZqTflite::Model& TensorflowLiteModel::GetModel() const { return *mImpl->model; }

const std::shared_ptr<const ZqTflite::Model>& TensorflowLiteModel::GetSharedModel() const { return mImpl->model; }

TensorflowLiteInterpreter::TensorflowLiteInterpreter(TensorflowLiteModel model, unsigned /*numThreads*/)
    : mModel(std::move(model)) {
  try {
    mInterpreter = std::make_unique<ZqTflite::Interpreter>(mModel.GetSharedModel());
    if (mInterpreter->GetOutput().size() < mModel.GetOutputSize()) {
      throw ZqException(ZqErrorKind::InvalidInput,
                        "the first output holds " + std::to_string(mInterpreter->GetOutput().size()) +
                            " values, fewer than the configured " + std::to_string(mModel.GetOutputSize()));
    }
  } catch (const std::exception& e) {
    ZqPrintError("TensorflowLiteInterpreter: %s", e.what());
    throw ZqException(ZqErrorKind::InvalidInput, std::string(kCreateSignature) + ": Failed to construct interprerter.");
  }
}

TensorflowLiteInterpreter::~TensorflowLiteInterpreter() = default;

const TensorflowLiteModel& TensorflowLiteInterpreter::GetModel() const { return mModel; }

size_t TensorflowLiteInterpreter::GetInputSize() const { return mInterpreter->GetInput().size(); }

ZqNDArray<float, 1> TensorflowLiteInterpreter::Invoke(std::span<const float> input) const {
  const std::span<float> tensor = mInterpreter->GetInput();
  if (input.size() != tensor.size()) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      std::string(kInvokeSignature) + ": input does not match the input tensor");
  }
  std::copy(input.begin(), input.end(), tensor.begin());
  mInterpreter->Invoke();
  return ZqNDArray<float, 1>({mModel.GetOutputSize()}, mInterpreter->GetOutput().data());
}
