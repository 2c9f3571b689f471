#pragma once

#include <core/graph/node/ZqProcessingNode.h>

#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimestamp.h>

// The end of a processing graph: a node with sinks and no sources that an audio endpoint pulls
// once per step, and the mono and stereo signals through which the pulled audio reaches
// listeners outside the graph. The signals fire on the endpoint's pulling thread; the sample
// pointers are valid only during the call, and slots must not wire or pull the graph.
class TerminatingNode : public ZqProcessingNode {
 public:
  using MonoSignature = void(const float* samples, long long count, ZqTimestamp timestamp);
  using StereoSignature = void(const float* left, const float* right, long long count, ZqTimestamp timestamp);

  TerminatingNode(const std::string& name, std::vector<std::pair<std::string, PullFunction>> sources,
                  std::vector<std::pair<std::string, bool>> sinks);
  ~TerminatingNode() override;

  ZqScopedConnection ConnectToOutputSamples(const ZqSlot<MonoSignature>& slot);
  ZqScopedConnection ConnectToStereoOutputSamples(const ZqSlot<StereoSignature>& slot);

  // Fires the stereo signal with both channels, then the mono signal with left + right (their
  // sum, not their mean). Throws std::invalid_argument for a negative count.
  void EmitOutputSamples(const float* left, const float* right, long long count, ZqTimestamp timestamp);
  // Fires the mono signal with the samples, then the stereo signal with half of each sample on
  // both channels. Throws std::invalid_argument for a negative count.
  void EmitMonoOutputSamples(const float* samples, long long count, ZqTimestamp timestamp);

 private:
  ZqSignal<MonoSignature> mOutputSamplesSignal;
  ZqSignal<StereoSignature> mStereoOutputSamplesSignal;
};
