#include <core/camera/VideoCameraConnection.h>

#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamEvent.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/camera/video/ZqVideoStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolType.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr const char* kReadLoopSignature = "void VideoCameraConnection::ReadDataFunction()";
constexpr const char* kDestructorSignature = "virtual VideoCameraConnection::~VideoCameraConnection()";
constexpr std::chrono::seconds kRetryPause{2};

ZqKeyValueList MakeAttributes(const CameraLens* lens, const BlockSourceFormat::FormatType& format) {
  ZqKeyValueList attributes(ZqKeyValuePair("Type", ZqValue("VideoStream")));
  if (lens != nullptr) {
    attributes.Add(ZqKeyValuePair("CameraCalibration", ZqValue(lens->AsList())));
  }
  attributes.Add(ZqKeyValuePair("TransferDelayInSeconds", ZqValue(0.0)));
  attributes.Add(
      ZqKeyValuePair("VideoFormat", ZqValue(format == BlockSourceFormat::Video::JPEG ? "MotionJpeg" : "H264")));
  return attributes;
}

}  // namespace

struct VideoCameraConnection::State {
  State(std::shared_ptr<ZqVideoStream> videoStream, std::shared_ptr<const CameraLens> cameraLens,
        VideoCameraConnection& owner)
      : stream(std::move(videoStream)),
        lens(std::move(cameraLens)),
        decoder(VideoBlockDecoder::CreateForFormat(stream->GetVideoFormat())),
        readThread([&owner] { owner.ReadDataFunction(); }, "VideoReadThread", ZqThreadPoolType::Internal),
        attributes(MakeAttributes(lens.get(), stream->GetVideoFormat())),
        streamType(attributes.Get("Type").GetString()) {}

  const std::shared_ptr<ZqVideoStream> stream;
  mutable std::mutex lensMutex;
  std::shared_ptr<const CameraLens> lens;
  const std::shared_ptr<VideoBlockDecoder> decoder;
  // Touched by start and stop only.
  std::vector<ZqScopedConnection> frameConnections;
  std::atomic<bool> running{false};
  ZqThread readThread;
  bool threadStarted = false;
  const ZqKeyValueList attributes;
  const std::string streamType;

  // Ends the pause after a failed read as soon as the connection stops.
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
  if (!mState->running.load()) {
    return;
  }
  // The read thread works on this object: it ends before the object goes.
  ZqPrintError("%s called while still reading data.", kDestructorSignature);
  try {
    StopVideoReceiving();
  } catch (const std::exception& error) {
    ZqPrintError("%s: stopping: %s", kDestructorSignature, error.what());
  }
}

ZqKeyValueList VideoCameraConnection::GetBlockInputStreamAttributes() const { return mState->attributes; }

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
  if (state.running.load()) {
    throw std::runtime_error("Start already called once");
  }
  // Throws std::bad_weak_ptr before anything is connected when no shared pointer owns this.
  const std::weak_ptr<VideoCameraConnection> self = shared_from_this();
  state.frameConnections.emplace_back(
      state.stream->ConnectToVideoFrameReady([self](ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> data) {
        // Held for the call; a connection that is going receives nothing.
        if (const std::shared_ptr<VideoCameraConnection> connection = self.lock()) {
          connection->DataReceived(timestamp, std::move(data));
        }
      }));
  try {
    state.stream->SetupStream();
  } catch (...) {
    // A failed start leaves nothing connected, so a later start does not deliver frames twice.
    state.frameConnections.clear();
    throw;
  }
  state.running.exchange(true);
  if (!state.stream->IsSecondaryStream()) {
    state.readThread.Start();
    state.threadStarted = true;
  }
}

void VideoCameraConnection::StopVideoReceiving() {
  State& state = *mState;
  if (!state.running.load()) {
    throw std::runtime_error("The thread is not started");
  }
  state.frameConnections.clear();
  {
    // Taken so that a pause that has just tested the flag cannot miss the notification.
    std::lock_guard<std::mutex> lock(state.pauseMutex);
    state.running.exchange(false);
  }
  state.pauseEnded.notify_all();
  std::exception_ptr teardownError;
  try {
    state.stream->TeardownStream();
  } catch (...) {
    teardownError = std::current_exception();
  }
  if (state.threadStarted) {
    state.readThread.Join();
    state.threadStarted = false;
  }
  if (teardownError) {
    std::rethrow_exception(teardownError);
  }
}

void VideoCameraConnection::ReadDataFunction() {
  State& state = *mState;
  ZqThisThread::SetNormalPriority();
  while (state.running.load()) {
    try {
      state.stream->ReadNextVideoFrame();
    } catch (const std::exception& error) {
      std::unique_lock<std::mutex> lock(state.pauseMutex);
      if (state.pauseEnded.wait_for(lock, kRetryPause, [&state] { return !state.running.load(); })) {
        return;
      }
      lock.unlock();
      ZqPrintError("%s, %s", kReadLoopSignature, error.what());
    }
  }
}

void VideoCameraConnection::DataReceived(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> data) {
  if (!data) {
    return;
  }
  const ZqTimestamp stamp = timestampSource ? timestampSource() : timestamp;
  auto streamBlock = std::make_shared<const MultiplexedStreamBlock>(
      MultiplexedStreamBlock{BlockIdentifier{GetStreamIdentifier(), stamp}, std::move(data)});
  // Creating the block registers the frame with the shared decoder (an H.264 decoder follows
  // the stream through it).
  const StreamEvent continuing{StreamEvent::Continuing};
  PublishBlock(StreamDataBlock::Create(mState->streamType, std::move(streamBlock), continuing, mState->decoder,
                                       GetCameraLens(), nullptr, nullptr, false, ZqTimestamp(0), nullptr));
}
