#include <modules/framegrabber/ArrayVideoframeGrabber.h>

#include <core/source/discovery/DiscoveryOptions.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/stream/block/VideoDataBlock.h>

#include <modules/arrayconnection/SourceDiscoveryModule.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <utility>

GrabbedFrames::GrabbedFrames(FrameMap frames) : mFrames(std::move(frames)) {}

RawRgbImage GrabbedFrames::FrameFromCameraIndex(uint64_t index) const {
  const auto found = mFrames.find(StreamIdentifier{0, index + 1});
  if (found == mFrames.end()) {
    throw std::runtime_error("No frame available from camera with index " + std::to_string(index));
  }
  return found->second;
}

// Shared by the callbacks and the destructor, which waits until no delivery runs any more.
struct ArrayVideoframeGrabber::State {
  std::promise<GrabbedFrames::FrameMap> promise;
  std::mutex mutex;
  GrabbedFrames::FrameMap frames;
  std::atomic<bool> delivered{false};
  // Deliveries in progress, and whether new ones are still let in; guarded by mutex.
  int deliveries = 0;
  bool closed = false;
  std::condition_variable idle;
};

std::string ArrayVideoframeGrabber::KeyFor(const StreamIdentifier& stream) {
  return kKeyPrefix + std::to_string(stream.groupIndex) + ", " + std::to_string(stream.streamIndex) + ")";
}

ArrayVideoframeGrabber::ArrayVideoframeGrabber(SourceDiscoveryModule* module, const std::string& arrayIdentifier)
    : mState(std::make_unique<State>()) {
  const std::shared_ptr<ZqSourceDiscovery> discovery = module ? module->GetSourceDiscovery() : nullptr;
  if (discovery) {
    DiscoveryOptions options;
    options.discoverArrays = true;
    options.discoverIpCameras = true;
    options.discoverUsbCameras = true;
    // Without hardware the program's arrays are simulated ones: they are grabbed from too.
    options.discoverSimulatedArrays = true;
    mQuery = discovery->AskForLiveSources(options);
  }
  std::shared_ptr<StreamGroupSource> source;
  if (mQuery) {
    for (const auto& candidate : mQuery->GetStreamGroupSources()) {
      if (candidate && candidate->GetInputStreamFor("ArrayIdentifier", arrayIdentifier)) {
        source = candidate;
        break;
      }
    }
  }
  if (!source) throw std::runtime_error(kNoArray + arrayIdentifier);
  const std::shared_ptr<InputStreamGroup> group = source->GetMainVideoInputStreamGroup();
  if (!group) throw std::runtime_error(kNoVideoGroup);
  mStreams = group->GetBlockInputStreamsOfType(VideoDataBlock::kStreamType);
  if (mStreams.empty()) throw std::runtime_error(kNoVideoStream);
  State* state = mState.get();
  for (size_t i = 0; i < mStreams.size(); ++i) {
    try {
      mStreams[i]->Subscribe(
          KeyFor(mStreams[i]->GetStreamIdentifier()),
          [this, state](std::shared_ptr<StreamDataBlock> block) {
            {
              std::lock_guard<std::mutex> lock(state->mutex);
              if (state->closed) return;
              ++state->deliveries;
            }
            struct Done {
              State* state;
              ~Done() {
                std::lock_guard<std::mutex> lock(state->mutex);
                if (--state->deliveries == 0) state->idle.notify_all();
              }
            } done{state};
            OnBlockReady(std::move(block));
          },
          BlockInputStream::Lossy);
    } catch (...) {
      // A later subscription failed: the earlier ones go again, so that another grabber can come.
      Close(i);
      throw;
    }
  }
}

ArrayVideoframeGrabber::~ArrayVideoframeGrabber() { Close(mStreams.size()); }

void ArrayVideoframeGrabber::Close(size_t subscribed) {
  for (size_t i = 0; i < subscribed && i < mStreams.size(); ++i) {
    mStreams[i]->UnSubscribe(KeyFor(mStreams[i]->GetStreamIdentifier()));
  }
  // Removing a subscription does not wait for its callback: a delivery may still be running.
  std::unique_lock<std::mutex> lock(mState->mutex);
  mState->closed = true;
  mState->idle.wait(lock, [this] { return mState->deliveries == 0; });
}

void ArrayVideoframeGrabber::OnBlockReady(std::shared_ptr<StreamDataBlock> block) {
  const auto video = StreamDataBlock::CastDataBlockTo<VideoDataBlock>(block);
  const std::shared_ptr<const RawRgbImage> image = video ? video->GetDataAs<RawRgbImage>() : nullptr;
  if (!image) throw std::runtime_error(kNoImage);
  const StreamIdentifier stream = block->GetStreamIdentifier();
  for (const auto& candidate : mStreams) {
    if (candidate->GetStreamIdentifier() == stream) {
      candidate->UnSubscribe(KeyFor(stream));
      break;
    }
  }
  std::lock_guard<std::mutex> lock(mState->mutex);
  mState->frames.emplace(stream, *image);
  if (!mState->delivered.load() && mState->frames.size() == mStreams.size()) {
    mState->promise.set_value(mState->frames);
    mState->delivered.store(true);
  }
}

std::optional<GrabbedFrames> ArrayVideoframeGrabber::GetFrames() {
  std::future<GrabbedFrames::FrameMap> future = mState->promise.get_future();
  if (future.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(5)) != std::future_status::ready) {
    return std::nullopt;
  }
  return GrabbedFrames(future.get());
}
