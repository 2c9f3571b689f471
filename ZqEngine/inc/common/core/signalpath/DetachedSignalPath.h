#pragma once

#include <core/signalpath/ZqSpatialProcessingGraph.h>

#include <cstdint>
#include <memory>
#include <optional>

enum class MicrophoneMonitorComplexity : int32_t;

// A listening graph for offline runs (exports, calculators, monitoring). It is set up over a
// synchroniser of recordings but plays them through playback copies of its own, so that it can
// be pulled as fast as its offline endpoint likes without moving the live playback. Speech
// muting is always on. The copies exist exactly while the path is up.
class DetachedSignalPath : public ZqSpatialProcessingGraph {
 public:
  // complexity goes to every playback copy; empty means the platform default.
  DetachedSignalPath(AudioEndpoint* endpoint, bool limiter, bool quickFades,
                     std::optional<MicrophoneMonitorComplexity> complexity);
  // Drops the copies' synchroniser, then tears down as the base does.
  ~DetachedSignalPath() override;

  // Makes one playback copy per synced source of the synchroniser (each through a
  // RemoteInputStreamsAdapter on that source), in order, a synchroniser over them, and sets the
  // base up on that one; the given synchroniser is not kept. Throws
  // std::invalid_argument kNotSeekable for a synced source that cannot be played back; failures
  // of the adapters, copies and the base pass through. A failure of the base leaves the new
  // synchroniser in place until the next set-up or tear-down.
  void SetupGraph(std::shared_ptr<StreamDataSynchronizer> synchronizer, ZqProcessingNode& terminatingNode) override;
  // The base's tear-down, then the copies are dropped.
  void TerminateGraph() override;

  static constexpr const char* kNotSeekable =
      "DetachedSignalPath::SetupGraph: a synced source is not a seekable stream group source";

 private:
  std::optional<MicrophoneMonitorComplexity> mComplexity;
  std::shared_ptr<StreamDataSynchronizer> mOwnSynchronizer;
};
