/*
 * Renders a time range through a detached signal path block by block, paced by the arrival of
 * data. RunDetachedProcessing builds the endpoint, node and path, lets the caller set up the graph
 * and starts RunEndpoint. That positions the sources and then, for each block, waits for data,
 * triggers the sources and listeners and pulls the node. The cancel and idle flags are shared
 * between threads under mRunMutex, and an endpoint serves a single run.
 */
#include <core/signalpath/OfflineAudioEndpoint.h>

#include <core/array/ArrayConfiguration.h>
#include <core/audio/effects/FilterEffectProvider.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/listening/buffer/BeamformerBuffer.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/settings/ProcessingSettings.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/stream/block/SeekableStreamGroupSource.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqReadWriteLock.h>
#include <zqf/time/ZqTimeRange.h>

#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

constexpr unsigned long long kFirstFrameId = 123;

// The duration of one pull: a period of the first array of the source, or else the product's
// pull size at the processing rate.
ZqTimeInterval BlockLength(const StreamGroupSource& source, StreamGroupSource::EndpointProcessingRate rate) {
  const auto arrays = source.GetArrayConfigurations();
  // Only the first array counts; if it is missing or null, the block size comes from the settings
  // in force.
  if (!arrays.empty() && arrays.front() != nullptr) {
    const auto& array = *arrays.front();
    return ZqTimeInterval(
        array.GetSamplesPerChannel() *
        ArrayConfiguration::GetSamplePeriodForArraySampleRate(array.GetArraySampleRate()).GetNanoSeconds());
  }
  const ProcessingSettings& defaults = ProcessingSettings::Current();
  switch (rate) {
    case StreamGroupSource::ArrayRate:
      // The sample period is rounded to whole nanoseconds before multiplying: 22676 at 44.1 kHz
      // and 20833 at 48 kHz. A block of 1000 samples thus lasts 22,676,000 or 20,833,000 ns.
      return ZqTimeInterval(defaults.blockSize44100 * std::llround(1e9 / 44100.0));
    case StreamGroupSource::OmniAudioRate:
      return ZqTimeInterval(defaults.blockSize48000 * std::llround(1e9 / 48000.0));
  }
  throw std::runtime_error(OfflineAudioEndpoint::kNoTriggerInterval);
}

}  // namespace

OfflineAudioEndpoint::OfflineAudioEndpoint() {
  try {
    auto factory = std::make_unique<FilterEffectProvider>();
    // The factory is installed only if it lists filters. The endpoint is given a raw pointer, so
    // mFilterFactory has to keep the object alive.
    if (!factory->GetFilterNames().empty()) {
      mFilterFactory = std::move(factory);
      SetAudioEffectFactory(mFilterFactory.get());
    }
  } catch (const std::exception& error) {
    ZqPrintWarning("The equaliser's filter tables are not listed (%s): this run is not equalised", error.what());
  }
}

OfflineAudioEndpoint::~OfflineAudioEndpoint() = default;

bool OfflineAudioEndpoint::ShouldCancel() const {
  std::lock_guard<std::mutex> lock(mRunMutex);
  return mCancelRequested;
}

// Only sets the flag; a run in progress notices it at its next check and returns true.
void OfflineAudioEndpoint::CancelWithoutWaiting() {
  std::lock_guard<std::mutex> lock(mRunMutex);
  mCancelRequested = true;
}

// Sets the flag and blocks until the run has ended. If the flag is already set, by an earlier
// cancel or a finished run, it returns at once. Must not be called from the running thread, for
// example from the progress callback: it would wait for itself.
void OfflineAudioEndpoint::Cancel() {
  std::unique_lock<std::mutex> lock(mRunMutex);
  if (mCancelRequested) {
    return;
  }
  mCancelRequested = true;
  // The wait releases mRunMutex, which ShouldCancel and EndRun need for the run to finish.
  mRunEnded.wait(lock, [this] { return mIdle; });
}

// Leaves the cancel flag set, so a later RunEndpoint on the same endpoint returns true without
// rendering.
void OfflineAudioEndpoint::EndRun() {
  {
    std::lock_guard<std::mutex> lock(mRunMutex);
    mCancelRequested = true;
    mIdle = true;
  }
  mRunEnded.notify_all();
}

// Returns true if the run was cancelled and false if it reached the end. Throws when the path has
// no sources or no usable block length.
bool OfflineAudioEndpoint::RunEndpoint(const DetachedSignalPath& path, DetachedTerminatingNode& node, ZqTimestamp start,
                                       ZqTimestamp end, std::function<void(double)> progress) {
  {
    std::lock_guard<std::mutex> lock(mRunMutex);
    if (mCancelRequested) {
      return true;
    }
    mIdle = false;
  }
  // Every way out, errors included, leaves the endpoint spent and wakes the waiters.
  struct RunGuard {
    OfflineAudioEndpoint* endpoint;
    ~RunGuard() { endpoint->EndRun(); }
  } guard{this};

  const StreamGroupSource::EndpointProcessingRate rate = GetProcessingRate();
  // The node gets the requested range, without the pre-roll that is rendered before it.
  node.SetTimeRange(ZqTimeRange(start, end));
  node.SetSamplePeriod(GetAudioEndpointSamplePeriod(rate));

  StreamDataSynchronizer* synchronizer = path.GetDataSynchronizer();
  const std::vector<SyncedSource> synced =
      synchronizer != nullptr ? synchronizer->GetSyncedSources() : std::vector<SyncedSource>{};
  if (synced.empty()) {
    throw std::runtime_error(kNoSources);
  }
  // The first source sets the block length for all of them.
  const ZqTimeInterval blockLength = BlockLength(*synced.front().source, rate);
  if (blockLength.GetNanoSeconds() <= 0) {
    throw std::runtime_error(kNoTriggerInterval);
  }

  // One block of pre-roll, so that the blocks a graph holds back are filled when start comes.
  const ZqTimestamp runStart = start - blockLength;
  std::vector<std::shared_ptr<SeekableStreamGroupSource>> sources;
  std::optional<ZqTimestamp> blockStart;
  for (const SyncedSource& source : synced) {
    auto seekable = std::dynamic_pointer_cast<SeekableStreamGroupSource>(source.source);
    if (seekable == nullptr) {
      continue;  // only recordings can be positioned and awaited
    }
    // A source that begins after the pre-roll is placed at its own beginning, and the loop starts
    // at the earliest position. With runStart at 9 s and sources beginning at 5 s and 12 s, the
    // positions are 9 s and 12 s and the first block starts at 9 s.
    const ZqTimestamp position = std::max(runStart, seekable->GetStartPosition());
    seekable->JumpToPosition(position, {});
    seekable->Start();
    if (!blockStart || position < *blockStart) {
      blockStart = position;
    }
    sources.push_back(std::move(seekable));
  }
  // With no seekable source the blocks are still pulled, starting at the pre-roll, but nothing is
  // awaited.
  if (!blockStart) {
    blockStart = runStart;
  }

  ZqTimestamp loopEnd = end;
  bool extended = false;
  const double runSeconds = (end - runStart).GetSeconds();
  // The bound is inclusive: from 0 to 100 ms in blocks of 20 ms, blocks start at -20, 0, 20 and so
  // on up to 100, seven in all before any extension.
  for (unsigned long long frame = kFirstFrameId; *blockStart <= loopEnd; ++frame) {
    const ZqTimeRange block(*blockStart, blockLength);
    for (const auto& source : sources) {
      // A source that has ended is skipped, since waiting for data past its end would hold up the
      // longer ones.
      if (source->GetEndPosition() <= *blockStart) {
        continue;
      }
      // Bounded waits, so that a cancel is noticed while the data are loading.
      while (!source->AwaitData(block, true)) {
        if (ShouldCancel()) {
          return true;
        }
      }
      if (ShouldCancel()) {
        return true;
      }
      source->TriggerNextAudioFrame(block);
    }
    // Comes after every source has its data and has been triggered, and before the pull, so that
    // the node pulls a block already handed on.
    synchronizer->TriggerTimerange(block, BeamformerBuffer::ByTimeRange);
    FireTrigger(
        rate == StreamGroupSource::OmniAudioRate ? StreamGroupSource::OmniAudioRate : StreamGroupSource::ArrayRate,
        block);
    {
      // Held for this run alone, so that no change of the graph comes between the block's pulls.
      ZqReadWriteLock::AutoReadWriteLock lock(GetGraphLock());
      node.PullAndEmit(frame);
    }
    if (progress) {
      progress((*blockStart - runStart).GetSeconds() / runSeconds);
    }
    *blockStart += blockLength;
    if (ShouldCancel()) {
      return true;
    }
    // Happens once, when the requested end is passed: the summed delays are added so that audio
    // still held in the graph is pulled out. Delays of 30 and 20 ms move the end by 50 ms. They
    // are asked for this late because a beam knows them only after it has had audio.
    if (*blockStart > loopEnd && !extended) {
      extended = true;
      ZqTimeInterval delay(0LL);
      bool known = true;
      try {
        for (const auto& entry : path.GetProcessingDelays()) {
          // One invalid entry makes the whole sum unusable, and the run then ends without an
          // extension.
          known = known && entry.valid;
          delay += entry.GetDelay();
        }
      } catch (const std::exception&) {
        // A beam that has had no audio yet cannot tell its rate: its delays are unknown.
        known = false;
      }
      if (known) {
        loopEnd += delay;
      }
    }
  }
  return false;
}

// Accepts exactly one source, which must have an array configuration; both are checked before
// anything is built.
void RunDetachedProcessing(
    std::shared_ptr<StreamDataSynchronizer> synchronizer, ZqTimestamp start, ZqTimestamp end,
    const std::function<void(std::shared_ptr<const StreamGroupSource>, ZqSpatialProcessingGraph&)>& setup) {
  const std::vector<SyncedSource> sources = synchronizer->GetSyncedSources();
  if (sources.size() != 1) {
    throw std::runtime_error(OfflineAudioEndpoint::kOnlyOneSource);
  }
  if (sources.front().source->GetArrayConfigurations().empty()) {
    throw std::runtime_error(OfflineAudioEndpoint::kNoArrayConfiguration);
  }
  // Declared so that the path goes first, while the node and the endpoint it uses still exist.
  const auto endpoint = std::make_shared<OfflineAudioEndpoint>();
  const auto node = std::make_shared<DetachedTerminatingNode>();
  DetachedSignalPath path(endpoint.get(), true, true, std::nullopt);
  path.SetupGraph(std::move(synchronizer), *node);
  const std::vector<SyncedSource> copies = path.GetDataSynchronizer()->GetSyncedSources();
  // Called with the graph already up, and given the path's copy of the source instead of the
  // original, because the copy is what RunEndpoint positions and triggers.
  setup(copies.empty() ? nullptr : copies.front().source, path);
  endpoint->RunEndpoint(path, *node, start, end, {});
}
