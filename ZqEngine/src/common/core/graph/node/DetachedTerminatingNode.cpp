#include <core/graph/node/DetachedTerminatingNode.h>

#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingSink.h>

#include <zqf/memory/ZqDataBlock.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

DetachedTerminatingNode::DetachedTerminatingNode()
    : TerminatingNode("DetachedTerminatingNode", {}, {{"left", false}, {"right", false}}) {}

DetachedTerminatingNode::~DetachedTerminatingNode() = default;

long long DetachedTerminatingNode::PullAndEmit(unsigned long long frame) {
  auto left = GetProcessingSink("left")->PullSources(frame, false);
  auto right = GetProcessingSink("right")->PullSources(frame, false);
  if (left.empty() || right.empty()) {
    return 0;
  }
  if (mSamplePeriod.GetNanoSeconds() <= 0) {
    throw std::runtime_error("DetachedTerminatingNode: sample period must be positive");
  }
  auto leftBlock = ProcessingBlock::As<AudioProcessingBlock>(left.front().second);
  auto rightBlock = ProcessingBlock::As<AudioProcessingBlock>(right.front().second);
  auto leftData = leftBlock->GetData();
  auto rightData = rightBlock->GetData();
  if (!leftData || !rightData) {
    return 0;
  }
  // The shorter channel bounds both: reading the right channel past its end would read
  // foreign memory.
  const long long samples = static_cast<long long>(std::min(leftData->SizeAs<float>(), rightData->SizeAs<float>()));

  const ZqTimestamp start = leftBlock->GetTimestamp();
  const ZqTimeRange covered(start, ZqTimeInterval(samples * mSamplePeriod.GetNanoSeconds()));
  if (!covered.Overlap(mTimeRange)) {
    return 0;
  }
  const ZqTimestamp overlapStart = std::max(start, mTimeRange.GetStart());
  const ZqTimestamp overlapEnd = std::min(covered.GetEnd(), mTimeRange.GetEnd());
  const double periodSeconds = mSamplePeriod.GetSeconds();
  const auto first = static_cast<long long>(std::round((overlapStart - start).GetSeconds() / periodSeconds));
  const auto end =
      std::min(samples, static_cast<long long>(std::round((overlapEnd - start).GetSeconds() / periodSeconds)));
  if (first >= end) {
    return 0;
  }
  const float* leftSamples = static_cast<const float*>(leftData->Data());
  const float* rightSamples = static_cast<const float*>(rightData->Data());
  EmitOutputSamples(leftSamples + first, rightSamples + first, end - first,
                    start + ZqTimeInterval(first * mSamplePeriod.GetNanoSeconds()));
  return end - first;
}
