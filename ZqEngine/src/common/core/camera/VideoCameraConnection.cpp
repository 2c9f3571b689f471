#include <core/camera/VideoCameraConnection.h>

#include <core/stream/block/JpegVideoBlockDecoder.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamEvent.h>
#include <core/stream/block/VideoDataBlock.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/camera/video/ZqVideoStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/signal/ZqConnection.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolType.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kReadLoopSignature = "void VideoCameraConnection::VideoReadThread()";

// Stopping goes on whatever the stream says: a stream that was never set up may refuse.
void TearDown(ZqVideoStream& stream) {
  try {
    stream.TeardownStream();
  } catch (const std::exception& error) {
    ZqPrintWarning("VideoCameraConnection: tearing the video stream down: %s", error.what());
  }
}

}  // namespace

struct VideoCameraConnection::State {
  State(std::shared_ptr<ZqVideoStream> videoStream, std::shared_ptr<const CameraLens> cameraLens,
        VideoCameraConnection& owner)
      : stream(std::move(videoStream)),
        lens(std::move(cameraLens)),
        readThread([&owner] { owner.VideoReadThread(); }, "VideoReadThread", ZqThreadPoolType::Internal) {}

  const std::shared_ptr<ZqVideoStream> stream;
  const std::shared_ptr<VideoBlockDecoder> decoder = std::make_shared<JpegVideoBlockDecoder>();

  mutable std::mutex lensMutex;
  std::shared_ptr<const CameraLens> lens;

  // Touched by Start and Stop only.
  bool startCalled = false;
  bool stopped = false;
  bool threadStarted = false;
  ZqConnection frameConnection;
  ZqThread readThread;

  std::atomic<bool> running{false};
  std::mutex pauseMutex;
  std::condition_variable pauseEnded;
};

VideoCameraConnection::VideoCameraConnection(StreamIdentifier identifier, std::shared_ptr<ZqVideoStream> stream,
                                             std::shared_ptr<const CameraLens> lens)
    : BlockInputStream(identifier) {
  if (!stream) {
    throw std::invalid_argument("VideoCameraConnection: no video stream");
  }
  mState = std::make_unique<State>(std::move(stream), std::move(lens), *this);
}

VideoCameraConnection::~VideoCameraConnection() {
  // The read thread and the stream's receiver publish through this object.
  StopVideoReceiving();
}

ZqKeyValueList VideoCameraConnection::GetBlockInputStreamAttributes() const {
  ZqKeyValueList attributes(ZqKeyValuePair("Type", ZqValue(VideoDataBlock::kStreamType)));
  if (const std::shared_ptr<const CameraLens> lens = GetCameraLens()) {
    attributes.Add(ZqKeyValuePair("CameraCalibration", ZqValue(lens->AsList())));
  }
  return attributes;
}

std::shared_ptr<const CameraLens> VideoCameraConnection::GetCameraLens() const {
  std::lock_guard<std::mutex> lock(mState->lensMutex);
  return mState->lens;
}

void VideoCameraConnection::SetTemporarilyCameraLens(std::shared_ptr<const CameraLens> lens) {
  std::lock_guard<std::mutex> lock(mState->lensMutex);
  mState->lens = std::move(lens);
}

void VideoCameraConnection::StartVideoReceiving() {
  State& state = *mState;
  if (state.startCalled) {
    throw std::runtime_error("Start already called once");
  }
  state.startCalled = true;
  state.frameConnection =
      state.stream->ConnectToVideoFrameReady([this](ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> frame) {
        FrameReceived(timestamp, std::move(frame));
      });
  try {
    state.stream->SetupStream();
    state.running.store(true);
    state.readThread.Start();
    state.threadStarted = true;
  } catch (...) {
    state.running.store(false);
    TearDown(*state.stream);
    state.frameConnection.Disconnect();
    throw;
  }
}

void VideoCameraConnection::StopVideoReceiving() {
  State& state = *mState;
  // Stopped once: a later stop (the destructor's after the owner's) tears nothing down again.
  if (!state.startCalled || state.stopped) {
    return;
  }
  state.stopped = true;
  state.running.store(false);
  {
    // Taken so that a pause that has just tested running cannot miss the notification.
    std::lock_guard<std::mutex> lock(state.pauseMutex);
  }
  state.pauseEnded.notify_all();
  // Ends a read that waits for a frame.
  TearDown(*state.stream);
  if (state.threadStarted) {
    state.readThread.Join();
    state.threadStarted = false;
  }
  state.frameConnection.Disconnect();
}

void VideoCameraConnection::VideoReadThread() {
  State& state = *mState;
  while (state.running.load()) {
    // No frame: a short pause keeps a stream that answers at once from spinning; a failure
    // waits a second.
    std::chrono::milliseconds pause{0};
    try {
      if (!state.stream->ReadNextVideoFrame()) {
        pause = std::chrono::milliseconds(20);
      }
    } catch (const VideoStreamAPINotSupportedException&) {
      // The stream delivers its frames by itself.
      return;
    } catch (const std::exception& error) {
      if (state.running.load()) {
        ZqPrintError("%s, %s", kReadLoopSignature, error.what());
      }
      pause = std::chrono::seconds(1);
    }
    if (pause.count() > 0) {
      std::unique_lock<std::mutex> lock(state.pauseMutex);
      state.pauseEnded.wait_for(lock, pause, [&state] { return !state.running.load(); });
    }
  }
}

void VideoCameraConnection::FrameReceived(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> frame) {
  if (!frame) {
    return;
  }
  const ZqTimestamp stamp = frameTimestampSource ? frameTimestampSource() : timestamp;
  auto streamBlock = std::make_shared<const MultiplexedStreamBlock>(
      MultiplexedStreamBlock{BlockIdentifier{GetStreamIdentifier(), stamp}, std::move(frame)});
  PublishBlock(StreamDataBlock::Create(VideoDataBlock::kStreamType, std::move(streamBlock),
                                       StreamEvent{StreamEvent::Continuing}, mState->decoder, GetCameraLens(), nullptr,
                                       nullptr, false, stamp, nullptr));
}
