#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class ProcessingBlock;
class ZqProcessingSource;

// A named input of a processing node: the list of sources connected to it, in connection order,
// and the pull of all of them for one frame. The sink holds its sources weakly: whoever tears a
// graph down disconnects each source before the source's node goes away, since a pull fails on
// an entry whose source is gone.
//
// Thread-safe: the sink's mutex is held through connecting, disconnecting (including the
// callback) and pulling (including the wait for parallel jobs), so pulls of one sink are
// serialised and wiring waits for a running pull.
class ZqProcessingSink {
 public:
  // One pair per source that delivered a block.
  using PulledVector =
      std::vector<std::pair<std::weak_ptr<ZqProcessingSource>, std::shared_ptr<const ProcessingBlock>>>;
  using SourcesUpdated = std::function<void(const std::string& sinkIdentifier, const std::string& sourceIdentifier,
                                            long long numberOfConnectedSources)>;

  static constexpr const char* kConnectSignature =
      "void ZqProcessingSink::ConnectToSource(std::shared_ptr<ZqProcessingSource>)";
  static constexpr const char* kDisconnectSignature =
      "void ZqProcessingSink::DisconnectFromSource(std::shared_ptr<ZqProcessingSource>)";
  static constexpr const char* kPullSourcesSignature =
      "ZqProcessingSink::PulledVector ZqProcessingSink::PullSources(const uint64_t, bool)";

  ZqProcessingSink(std::string identifier, bool supportsMultipleSources, SourcesUpdated sourcesUpdated);
  ~ZqProcessingSink();

  ZqProcessingSink(const ZqProcessingSink&) = delete;
  ZqProcessingSink& operator=(const ZqProcessingSink&) = delete;

  const std::string& GetSinkIdentifier() const { return mIdentifier; }
  bool SupportsMultipleSources() const { return mSupportsMultipleSources; }

  // Appends the source (the same source may be connected more than once to a multi-source sink)
  // and calls the callback with the new number of entries. Throws std::runtime_error
  // "<kConnectSignature>Trying to connect multiple sources to a sink that does not handle
  // multisource input" when a single-source sink already has an entry, and
  // std::invalid_argument "<kConnectSignature> source is empty" for an empty pointer.
  void ConnectToSource(std::shared_ptr<ZqProcessingSource> source);
  // Removes the first entry of the source, and every entry whose source is gone, then calls the
  // callback with the number left. Throws std::runtime_error "<kDisconnectSignature>Source not
  // found in connection list" when the source has no entry (nothing changes then).
  void DisconnectFromSource(std::shared_ptr<ZqProcessingSource> source);

  // Pulls every connected source for the frame. Sequentially (parallel false or fewer than two
  // entries) the result is in connection order; in parallel the calling thread and the
  // process's long-lived "BF PullSources" workers pull the sources (jobs "BF PullSources" on the
  // "Processing" pool while another parallel pull holds the workers) and the result is ordered
  // by source identifier. Under a ScopedInlinePulls of the calling thread a parallel pull runs
  // every source on the calling thread, one after another, with the parallel form's result.
  // Throws std::runtime_error "<kPullSourcesSignature> source is zeroed, lifetime management is
  // wrong" when an entry's source is gone. The first exception of a source's pull is raised on
  // the calling thread, in the parallel form after every job has finished.
  PulledVector PullSources(unsigned long long frame, bool parallel);

  // While one lives, the parallel pulls of the thread that made it run on that thread alone
  // (nested ones too, as they run there): for a caller that keeps its processors busy with
  // graphs side by side, where handing each pull's sources to other threads only adds the
  // hand-over. Made and destroyed on the same thread; they nest.
  class ScopedInlinePulls {
   public:
    ScopedInlinePulls();
    ~ScopedInlinePulls();
    ScopedInlinePulls(const ScopedInlinePulls&) = delete;
    ScopedInlinePulls& operator=(const ScopedInlinePulls&) = delete;
  };

 private:
  const std::string mIdentifier;
  const bool mSupportsMultipleSources;
  const SourcesUpdated mSourcesUpdated;
  std::mutex mMutex;
  std::vector<std::weak_ptr<ZqProcessingSource>> mConnectedSources;  // guarded by mMutex
  // A parallel pull's sources, blocks and failures, by entry (guarded by mMutex).
  std::vector<std::shared_ptr<ZqProcessingSource>> mPullSources;
  std::vector<std::shared_ptr<const ProcessingBlock>> mPulledBlocks;
  std::vector<std::exception_ptr> mPullErrors;
};
