#pragma once

#include <core/recording/inspection/ZqlStreamInspector.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class MultiplexedInputStreams;

// Inspects an opened recording for damage: every block is read in recording order and handed
// to the inspector of its stream (ZqlStreamInspector).
class ZqFileInspector {
 public:
  using IssueFunction = ZqlStreamInspector::IssueFunction;
  // The stop flag and the summary: one line per stream, each ending in a line feed, then a line
  // about the checksums (recordings with a hash chain), then "Total file length <duration>" and
  // a line feed.
  using DoneFunction = std::function<void(bool, std::string)>;
  using ProgressFunction = std::function<void(double)>;

  // Nothing is read until PerformAnalysis.
  explicit ZqFileInspector(std::shared_ptr<MultiplexedInputStreams> input);

  // Reads the recording from its start to its end on the calling thread, or until
  // CancelAnalysis, and returns then. Findings go to `issue`; `progress` is told the fraction of
  // the time range read, at most once per 100 ms; `done` (if set) is called once at the end. A
  // block that cannot be read ends the analysis, its error in the summary. A 5.1 recording with
  // digests is then checked against its hash chain: each part that does not match is an issue
  // (of type Other, at the part's start, in the user's words), and the summary says how many.
  void PerformAnalysis(const IssueFunction& issue, const DoneFunction& done, const ProgressFunction& progress);
  // Ends a running analysis at the next block; any thread.
  void CancelAnalysis() { mStop = true; }

 private:
  // The hash chain's findings as issues; the summary's line about them ("" without a chain).
  std::string CheckHashChain(const IssueFunction& issue) const;

  std::shared_ptr<MultiplexedInputStreams> mInput;
  std::atomic<bool> mStop{false};
};
