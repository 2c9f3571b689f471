#pragma once

// Stand-in V4L2 devices that also capture: the test hands out the pictures of the plugged
// devices, flags damaged buffers, stalls (hands out nothing) and removes a device while it
// streams.

#include <zqf/camera/usb/ZqV4l2DeviceAccess.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "camera/usb/ZqFakeV4l2Devices.h"

class ZqFakeV4l2CaptureDevices : public ZqFakeV4l2Devices {
 public:
  using Capture = ZqV4l2DeviceAccess::Capture;

  // The format the next captures report (the pixel format is the one asked for).
  void SetFormat(uint32_t width, uint32_t height, uint32_t bytesPerLine, bool fullRange = false) {
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->format = Capture::Format{0, width, height, bytesPerLine, fullRange};
  }
  // A picture for the current or next capture, with the driver's count of it where given.
  void Feed(const std::string& bytes, bool damaged = false, std::optional<uint32_t> sequence = std::nullopt) {
    {
      std::lock_guard<std::mutex> lock(mState->mutex);
      mState->frames.push_back({bytes, damaged, sequence});
    }
    mState->changed.notify_all();
  }
  // Pictures fed and not yet handed out.
  size_t Pending() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->frames.size();
  }
  // The device fails while it streams: the waiting and every later wait throw ZqException
  // NotFound, and new captures are refused until it is plugged again.
  void RemoveWhileStreaming(const std::string& node) {
    Unplug(node);
    {
      std::lock_guard<std::mutex> lock(mState->mutex);
      mState->removed = true;
    }
    mState->changed.notify_all();
  }

  // Captures opened so far, open now, and waiting for a picture now.
  int Opened() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->opened;
  }
  int Open() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->live;
  }
  int Waiting() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->waiting;
  }
  uint32_t LastPixelFormat() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->lastPixelFormat;
  }
  // The size the last capture was asked for (0 x 0: the device's own).
  std::pair<uint32_t, uint32_t> LastRequestedSize() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return mState->lastRequestedSize;
  }

  std::unique_ptr<Capture> OpenCapture(const std::string& node, uint32_t pixelFormat, uint32_t width,
                                       uint32_t height) override {
    if (!Query(node)) throw ZqException(ZqErrorKind::NotFound, "ZqFakeV4l2Devices: no device at " + node);
    std::lock_guard<std::mutex> lock(mState->mutex);
    mState->removed = false;
    ++mState->opened;
    ++mState->live;
    mState->lastPixelFormat = pixelFormat;
    mState->lastRequestedSize = {width, height};
    Capture::Format format = mState->format;
    format.pixelFormat = pixelFormat;
    if (width != 0 && height != 0) {
      format.width = width;
      format.height = height;
    }
    return std::make_unique<FakeCapture>(mState, format);
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    Capture::Format format{0, 320, 180, 0, false};
    struct Fed {
      std::string bytes;
      bool damaged = false;
      std::optional<uint32_t> sequence;
    };
    std::deque<Fed> frames;
    bool removed = false;
    int opened = 0;
    int live = 0;
    int waiting = 0;
    uint32_t lastPixelFormat = 0;
    std::pair<uint32_t, uint32_t> lastRequestedSize{0, 0};
  };

  class FakeCapture : public Capture {
   public:
    FakeCapture(std::shared_ptr<State> state, Format format) : mState(std::move(state)), mFormat(format) {}
    ~FakeCapture() override {
      std::lock_guard<std::mutex> lock(mState->mutex);
      --mState->live;
    }
    Format GetFormat() const override { return mFormat; }
    Frame WaitForFrame(std::chrono::milliseconds timeout) override {
      std::unique_lock<std::mutex> lock(mState->mutex);
      ++mState->waiting;
      mState->changed.wait_for(lock, timeout,
                               [this] { return mCancelled || mState->removed || !mState->frames.empty(); });
      --mState->waiting;
      if (mCancelled) return Frame{Outcome::Cancelled, nullptr, false};
      if (mState->removed) throw ZqException(ZqErrorKind::NotFound, "No such device");
      if (mState->frames.empty()) return Frame{Outcome::TimedOut, nullptr, false};
      const State::Fed fed = mState->frames.front();
      mState->frames.pop_front();
      return Frame{Outcome::Frame, ZqHeapDataBlock::CreateFromString(fed.bytes), fed.damaged, fed.sequence};
    }
    void Cancel() override {
      {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mCancelled = true;
      }
      mState->changed.notify_all();
    }

   private:
    const std::shared_ptr<State> mState;
    const Format mFormat;
    bool mCancelled = false;  // under the state's mutex
  };

  std::shared_ptr<State> mState = std::make_shared<State>();
};
