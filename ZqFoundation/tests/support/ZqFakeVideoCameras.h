#pragma once

// Simulated cameras and camera back ends: cameras that a test makes and reports through a fake
// discoverer, and video streams that record what their owner did with them.

#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/camera/video/ZqVideoCameraBackend.h>
#include <zqf/camera/video/ZqVideoCameraDiscoverer.h>
#include <zqf/camera/video/ZqVideoStream.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/time/ZqTimestamp.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A video stream that records its state. Primary by default: a read waits until the test queues
// a frame (then publishes it) or the stream is torn down (then returns false); a read error makes
// every read throw. A secondary one is driven from outside through Publish.
class ZqFakeVideoStream : public ZqVideoStream {
 public:
  explicit ZqFakeVideoStream(ZqVideoStreamFormat format, bool secondary = false)
      : mFormat(format), mSecondary(secondary) {}

  bool IsSecondaryStream() const override { return mSecondary; }
  BlockSourceFormat::FormatType GetVideoFormat() const override {
    switch (mFormat.encoding) {
      case ZqVideoStreamFormat::Encoding::Jpeg:
        return BlockSourceFormat::Video::JPEG;
      case ZqVideoStreamFormat::Encoding::H264:
        return BlockSourceFormat::Video::H264;
      default:
        return BlockSourceFormat::Unknown;
    }
  }
  void SetupStream() override {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mSetups;
    if (!mSetupError.empty()) {
      throw std::runtime_error(mSetupError);
    }
    mReceiving = true;
  }
  void TeardownStream() override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mReceiving = false;
    }
    mChanged.notify_all();
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mTeardownError.empty()) {
      throw std::runtime_error(mTeardownError);
    }
  }
  bool ReadNextVideoFrame() override {
    std::unique_lock<std::mutex> lock(mMutex);
    ++mReads;
    mChanged.notify_all();
    if (!mReadError.empty()) {
      throw std::runtime_error(mReadError);
    }
    mChanged.wait(lock, [this] { return !mFrames.empty() || !mReceiving; });
    if (mFrames.empty()) {
      return false;
    }
    auto frame = std::move(mFrames.front());
    mFrames.pop_front();
    lock.unlock();
    PublishVideoFrame(frame.first, std::move(frame.second));
    return true;
  }

  // Makes every later SetupStream throw std::runtime_error with the text; empty: set-ups work.
  void SetSetupError(std::string text) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSetupError = std::move(text);
  }
  // Makes every later TeardownStream throw std::runtime_error with the text (after stopping).
  void SetTeardownError(std::string text) {
    std::lock_guard<std::mutex> lock(mMutex);
    mTeardownError = std::move(text);
  }
  // Makes every later read throw std::runtime_error with the text; empty: reads work again.
  void SetReadError(std::string text) {
    std::lock_guard<std::mutex> lock(mMutex);
    mReadError = std::move(text);
  }
  // A frame for the next read.
  void Queue(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> frame) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mFrames.emplace_back(timestamp, std::move(frame));
    }
    mChanged.notify_all();
  }
  // Publishes on the calling thread, as the driver of a secondary stream does.
  void Publish(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> frame) {
    PublishVideoFrame(timestamp, std::move(frame));
  }
  // Waits until `count` reads have begun.
  void WaitForReads(int count) {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait(lock, [&] { return mReads >= count; });
  }

  ZqVideoStreamFormat Format() const { return mFormat; }
  bool Receiving() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceiving;
  }
  int Reads() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReads;
  }
  int Setups() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSetups;
  }

 private:
  const ZqVideoStreamFormat mFormat;
  const bool mSecondary;
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  bool mReceiving = false;
  int mReads = 0;
  int mSetups = 0;
  std::deque<std::pair<ZqTimestamp, std::shared_ptr<ZqDataBlock>>> mFrames;
  std::string mSetupError;
  std::string mTeardownError;
  std::string mReadError;
};

// A camera with fixed identity and formats; it keeps the streams it opened for the test.
class ZqFakeVideoCamera : public ZqVideoCamera {
 public:
  using Encoding = ZqVideoStreamFormat::Encoding;

  ZqFakeVideoCamera(std::string identifier, std::string name, int32_t type = Network,
                    std::vector<ZqVideoStreamFormat> formats = {{Encoding::Jpeg, 640, 480}})
      : mIdentifier(std::move(identifier)),
        mName(std::move(name)),
        mFormats(std::move(formats)),
        mDescription(CameraDescription::Unknown, static_cast<CameraDescription::Type>(type), "") {}

  CameraDescription GetCameraDescription() const override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      hook = mTypeQueryHook;
    }
    if (hook) {
      hook();
    }
    return mDescription;
  }
  std::string GetDeviceIdentifier() const override { return mIdentifier; }
  std::string GetDeviceName() const override { return mName; }
  std::vector<ZqVideoStreamFormat> ListSupportedVideoStreamFormats() const override { return mFormats; }

  std::shared_ptr<ZqVideoStream> CreateVideoStream(const ZqVideoStreamFormat& format) override {
    if (std::find(mFormats.begin(), mFormats.end(), format) == mFormats.end()) {
      throw std::runtime_error("format not offered");
    }
    auto stream = std::make_shared<ZqFakeVideoStream>(format);
    std::lock_guard<std::mutex> lock(mMutex);
    mStreams.push_back(stream);
    return stream;
  }

  // Runs on every GetCameraDescription call, on the caller's thread: lets a test hold a handler
  // there.
  void SetDescriptionQueryHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mMutex);
    mTypeQueryHook = std::move(hook);
  }

  std::vector<std::shared_ptr<ZqFakeVideoStream>> OpenedStreams() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStreams;
  }

 private:
  const std::string mIdentifier;
  const std::string mName;
  const std::vector<ZqVideoStreamFormat> mFormats;
  const CameraDescription mDescription;
  mutable std::mutex mMutex;
  std::vector<std::shared_ptr<ZqFakeVideoStream>> mStreams;
  std::function<void()> mTypeQueryHook;
};

// A discoverer whose cameras come and go when a test calls Add and Remove, on the calling
// thread (the test's thread stands for a back end's discovery thread).
class ZqFakeVideoCameraDiscoverer : public ZqVideoCameraDiscoverer {
 public:
  // A startError makes Start throw std::runtime_error with it.
  explicit ZqFakeVideoCameraDiscoverer(std::optional<std::string> startError = std::nullopt)
      : mStartError(std::move(startError)) {}

  void Start() override {
    if (mStartError) {
      throw std::runtime_error(*mStartError);
    }
    std::lock_guard<std::mutex> lock(mMutex);
    mRunning = true;
  }
  void Stop() override {
    std::lock_guard<std::mutex> lock(mMutex);
    mRunning = false;
  }
  std::vector<ZqScopedConnection> ConnectToCamerasChanged(CameraFunction added, CameraFunction removed) override {
    return {ZqScopedConnection::Create(mAdded.connect(std::move(added))),
            ZqScopedConnection::Create(mRemoved.connect(std::move(removed)))};
  }

  void Add(const std::shared_ptr<ZqVideoCamera>& camera) { mAdded(camera); }
  void Remove(const std::shared_ptr<ZqVideoCamera>& camera) { mRemoved(camera); }
  bool Running() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRunning;
  }

 private:
  const std::optional<std::string> mStartError;
  mutable std::mutex mMutex;
  bool mRunning = false;
  ZqSignal<void(std::shared_ptr<ZqVideoCamera>)> mAdded;
  ZqSignal<void(std::shared_ptr<ZqVideoCamera>)> mRemoved;
};

// A back end of one kind whose discoverers are fake ones; the test reaches the latest one made
// through LastDiscoverer.
class ZqFakeVideoCameraBackend : public ZqVideoCameraBackend {
 public:
  explicit ZqFakeVideoCameraBackend(Kind kind, std::optional<std::string> startError = std::nullopt)
      : mKind(kind), mStartError(std::move(startError)) {}

  Kind GetKind() const override { return mKind; }
  std::unique_ptr<ZqVideoCameraDiscoverer> CreateDiscoverer() const override {
    auto discoverer = std::make_shared<ZqFakeVideoCameraDiscoverer>(mStartError);
    std::lock_guard<std::mutex> lock(mMutex);
    mLast = discoverer;
    return std::make_unique<Forwarding>(std::move(discoverer));
  }

  std::shared_ptr<ZqFakeVideoCameraDiscoverer> LastDiscoverer() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLast;
  }

 private:
  // Lets the test keep the discoverer that the process-wide discovery owns.
  class Forwarding : public ZqVideoCameraDiscoverer {
   public:
    explicit Forwarding(std::shared_ptr<ZqFakeVideoCameraDiscoverer> discoverer) : mDiscoverer(std::move(discoverer)) {}
    void Start() override { mDiscoverer->Start(); }
    void Stop() override { mDiscoverer->Stop(); }
    std::vector<ZqScopedConnection> ConnectToCamerasChanged(CameraFunction added, CameraFunction removed) override {
      return mDiscoverer->ConnectToCamerasChanged(std::move(added), std::move(removed));
    }

   private:
    std::shared_ptr<ZqFakeVideoCameraDiscoverer> mDiscoverer;
  };

  const Kind mKind;
  const std::optional<std::string> mStartError;
  mutable std::mutex mMutex;
  mutable std::shared_ptr<ZqFakeVideoCameraDiscoverer> mLast;
};
