#pragma once

#include <core/graph/node/TerminatingNode.h>

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimeRange.h>

// The end of a graph that runs offline: the node "DetachedTerminatingNode" with the
// single-source sinks "left" and "right" and no sources. The offline endpoint sets the time
// range and the sample period before a run and then pulls one step per frame id, on its own
// thread.
class DetachedTerminatingNode : public TerminatingNode {
 public:
  DetachedTerminatingNode();
  ~DetachedTerminatingNode() override;

  const ZqTimeRange& GetTimeRange() const { return mTimeRange; }
  void SetTimeRange(const ZqTimeRange& timeRange) { mTimeRange = timeRange; }
  const ZqTimeInterval& GetSamplePeriod() const { return mSamplePeriod; }
  void SetSamplePeriod(const ZqTimeInterval& samplePeriod) { mSamplePeriod = samplePeriod; }

  // One step of a run: pulls "left", then "right" (sequentially) for the frame; when both gave
  // a block, emits the stretch of the first float block of each that lies inside the time range
  // (EmitOutputSamples, timestamp moved forward by the skipped samples). Returns the number of
  // samples emitted (0: nothing emitted). The count is that of the shorter block. Throws
  // std::runtime_error "DetachedTerminatingNode: sample period must be positive" when the
  // period is not above 0, and the pulls' and casts' errors.
  long long PullAndEmit(unsigned long long frame);

 private:
  ZqTimeRange mTimeRange;
  ZqTimeInterval mSamplePeriod;
};
