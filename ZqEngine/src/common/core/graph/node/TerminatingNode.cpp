#include <core/graph/node/TerminatingNode.h>

#include <zqf/math/linear/ZqMatrixProducts.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <stdexcept>

namespace {

void CheckCount(long long count, const char* operation) {
  if (count < 0) {
    throw std::invalid_argument(std::string(operation) + ": negative sample count " + std::to_string(count));
  }
}

}  // namespace

TerminatingNode::TerminatingNode(const std::string& name, std::vector<std::pair<std::string, PullFunction>> sources,
                                 std::vector<std::pair<std::string, bool>> sinks)
    : ZqProcessingNode(name, std::move(sources), std::move(sinks)) {}

TerminatingNode::~TerminatingNode() = default;

ZqScopedConnection TerminatingNode::ConnectToOutputSamples(const ZqSlot<MonoSignature>& slot) {
  return ZqScopedConnection::Create(mOutputSamplesSignal.connect(slot));
}

ZqScopedConnection TerminatingNode::ConnectToStereoOutputSamples(const ZqSlot<StereoSignature>& slot) {
  return ZqScopedConnection::Create(mStereoOutputSamplesSignal.connect(slot));
}

void TerminatingNode::EmitOutputSamples(const float* left, const float* right, long long count, ZqTimestamp timestamp) {
  CheckCount(count, "TerminatingNode::EmitOutputSamples");
  mStereoOutputSamplesSignal(left, right, count, timestamp);
  const auto bytes = static_cast<unsigned long>(count) * sizeof(float);
  auto sum = ZqHeapDataBlock::CreateByCopyingData(count > 0 ? left : nullptr, bytes);
  float* summed = static_cast<float*>(sum->Data());
  Axpy<float>(1.0f, right, summed, static_cast<int>(count), 1);
  mOutputSamplesSignal(summed, count, timestamp);
}

void TerminatingNode::EmitMonoOutputSamples(const float* samples, long long count, ZqTimestamp timestamp) {
  CheckCount(count, "TerminatingNode::EmitMonoOutputSamples");
  mOutputSamplesSignal(samples, count, timestamp);
  auto halves = ZqHeapDataBlock::Create(static_cast<unsigned long>(count) * sizeof(float));
  float* half = static_cast<float*>(halves->Data());
  for (long long i = 0; i < count; ++i) {
    half[i] = samples[i] * 0.5f;
  }
  mStereoOutputSamplesSignal(half, half, count, timestamp);
}
