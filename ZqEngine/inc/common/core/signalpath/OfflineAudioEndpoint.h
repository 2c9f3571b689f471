#pragma once

#include <core/audio/endpoint/AudioEndpoint.h>

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class DetachedSignalPath;
class DetachedTerminatingNode;
class FilterEffectProvider;
class StreamDataSynchronizer;
class StreamGroupSource;
class ZqSpatialProcessingGraph;

// An audio endpoint without device and clock: it renders a detached signal path between two
// instants, block by block, as fast as the recordings can be read, on the thread that calls
// RunEndpoint. One endpoint serves one run: ready -> running -> spent; a cancel before the run
// makes it spent at once. Cancel and CancelWithoutWaiting may be called from any thread at any
// time. The destructor does not cancel: the owner keeps the endpoint until RunEndpoint returned.
//
// Its effect factory is its own, over the built-in coefficient tables of the array-processing
// resources (read when a filter first needs them), so that the beams and maps of a run are
// equalised as live ones; without those tables it hands out none and they stay flat.
class OfflineAudioEndpoint : public AudioEndpoint {
 public:
  static constexpr const char* kNoSources = "No sources";
  static constexpr const char* kNoTriggerInterval = "No matching trigger interval found";
  // RunDetachedProcessing's refusals.
  static constexpr const char* kOnlyOneSource = "Only support for a single synced source has been implemented";
  static constexpr const char* kNoArrayConfiguration = "No array config found";

  OfflineAudioEndpoint();
  virtual ~OfflineAudioEndpoint();

  // Renders [start, end] of the path (set up on this endpoint with the node as its terminating
  // node): positions the path's recordings one block before start, then per block waits for
  // the data, triggers the recordings and the path's synchroniser, fires the endpoint's trigger
  // of its processing rate with the block's range, pulls the node holding the graph lock for
  // writing (frame ids 123, 124, ...) and calls progress (when set) with
  // (block start - run start) / (end - run start). After end it goes on for the path's
  // processing delays when all of them are known (a beam that had no audio yet knows none), so that the delayed output
  // of [start, end] comes out; the node emits only samples inside [start, end]. Returns true when the run was cancelled
  // (before or during it), false when it ran to its end; the endpoint is spent afterwards in every case. Throws
  // std::runtime_error kNoSources for a path without synced sources (or not up), kNoTriggerInterval for a source
  // without arrays at a processing rate other than ArrayRate or OmniAudioRate, the error of GetProcessingRate before
  // set-up, and whatever the sources, the synchroniser or the graph throw.
  bool RunEndpoint(const DetachedSignalPath& path, DetachedTerminatingNode& node, ZqTimestamp start, ZqTimestamp end,
                   std::function<void(double)> progress);

  // Requests the end of the run; when it is the first request and a run is in progress, waits
  // until the run has ended. Must not be called from the run's own thread (progress, slots).
  void Cancel();
  // Requests the end of the run and returns.
  void CancelWithoutWaiting();
  bool ShouldCancel() const;

 private:
  // Ends a run: spent, and every waiter woken.
  void EndRun();

  mutable std::mutex mRunMutex;
  std::condition_variable mRunEnded;
  bool mCancelRequested = false;  // guarded by mRunMutex; never cleared
  bool mIdle = true;              // guarded by mRunMutex
  std::unique_ptr<FilterEffectProvider> mFilterFactory;
};

// Renders [start, end] of a synchroniser with exactly one source offline on the calling thread:
// an offline endpoint, a terminating node and a detached signal path (limiter and quick fades
// on) set up over the synchroniser; `setup` is then called with the path's own copy of the
// source and the path (to add its beams and consumers) before the run. Throws
// std::runtime_error OfflineAudioEndpoint::kOnlyOneSource for another number of sources and
// kNoArrayConfiguration for a source without arrays, std::bad_function_call for an empty setup
// (after the path's set-up), and whatever the set-up, `setup` and the run throw.
void RunDetachedProcessing(
    std::shared_ptr<StreamDataSynchronizer> synchronizer, ZqTimestamp start, ZqTimestamp end,
    const std::function<void(std::shared_ptr<const StreamGroupSource>, ZqSpatialProcessingGraph&)>& setup);
