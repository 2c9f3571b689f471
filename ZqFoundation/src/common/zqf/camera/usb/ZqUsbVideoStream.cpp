/*
 * Captures pictures from a V4L2 device on a thread of its own and publishes them as JPEG. The
 * thread waits for frames, encodes YUYV or checks JPEG data, and pushes the result into a queue;
 * ReadNextVideoFrame takes from that queue and publishes on the caller's thread. When the capture
 * fails, the thread leaves the error behind and ends, and a read that finds the queue empty throws
 * it. SetupStream is optional, as a first read starts the capture itself.
 */
#include <zqf/camera/usb/ZqUsbVideoStream.h>

#include <zqf/camera/usb/ZqV4l2DeviceAccess.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/error/ZqException.h>
#include <zqf/image/YUVImage.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolType.h>
#include <zqf/time/ZqTimestamp.h>

#include "zqf/camera/usb/ZqVideoFrameQueue.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

constexpr float kYuyvQuality = 1.0f;
// How long the capture thread waits for the device before it looks whether it should end.
constexpr std::chrono::milliseconds kCaptureWait{1000};

// Video-range samples (luma 16..235, chroma 16..240) stretched to 0..255.
struct RangeTables {
  std::array<uint8_t, 256> luma{};
  std::array<uint8_t, 256> chroma{};
  RangeTables() {
    for (int value = 0; value < 256; ++value) {
      // 16 gives 0 and 235 gives 219 * 255 / 219 = 255; samples beyond them would leave the byte
      // range and are clamped.
      luma[value] = static_cast<uint8_t>(std::clamp((value - 16) * 255 / 219, 0, 255));
      // Scaled around the neutral 128, which stays as it is: 240 gives 128 + 127 = 255, and 16
      // gives 128 - 127 = 1, because the division drops the fraction.
      chroma[value] = static_cast<uint8_t>(std::clamp(128 + (value - 128) * 255 / 224, 0, 255));
    }
  }
};

// A YUYV picture (Y0 U Y1 V per two pixels) as a 4:2:2 JPEG; empty when the bytes are short of
// the picture.
std::shared_ptr<ZqDataBlock> YuyvToJpeg(const ZqDataBlock& bytes, const ZqV4l2DeviceAccess::Capture::Format& format) {
  const size_t width = format.width;
  const size_t height = format.height;
  // Rows may be padded, so the device's row length counts; a length that is zero or too small is
  // replaced by the two bytes per pixel that YUYV needs.
  const size_t stride = std::max<size_t>(format.bytesPerLine, width * 2);
  // The last row needs no padding: 640 x 480 with rows of 1344 bytes takes 1344 * 479 + 1280 =
  // 645056 bytes. The height is tested first, as height - 1 would wrap around at zero.
  if (width < 2 || width % 2 != 0 || height < 1 || bytes.Size() < stride * (height - 1) + width * 2) return nullptr;
  static const RangeTables stretch;
  auto y = ZqHeapDataBlock::Create(width * height);
  auto u = ZqHeapDataBlock::Create(width / 2 * height);
  auto v = ZqHeapDataBlock::Create(width / 2 * height);
  const auto* source = static_cast<const uint8_t*>(bytes.Data());
  auto* yOut = static_cast<uint8_t*>(y->Data());
  auto* uOut = static_cast<uint8_t*>(u->Data());
  auto* vOut = static_cast<uint8_t*>(v->Data());
  for (size_t row = 0; row < height; ++row) {
    const uint8_t* in = source + row * stride;
    // Four bytes hold two pixels, which share one U and one V; hence the chroma planes of half the
    // width and the need for an even width.
    for (size_t pair = 0; pair < width / 2; ++pair, in += 4) {
      if (format.fullRange) {
        *yOut++ = in[0];
        *uOut++ = in[1];
        *yOut++ = in[2];
        *vOut++ = in[3];
      } else {
        *yOut++ = stretch.luma[in[0]];
        *uOut++ = stretch.chroma[in[1]];
        *yOut++ = stretch.luma[in[2]];
        *vOut++ = stretch.chroma[in[3]];
      }
    }
  }
  return JpegCodec::EncodeYUVToJpeg(
      YUVImage::Create(y, u, v, static_cast<int>(width), static_cast<int>(height), YUVImage::YUV_422), kYuyvQuality);
}

bool IsJpeg(const ZqDataBlock& bytes) {
  const auto* data = static_cast<const uint8_t*>(bytes.Data());
  // Looks for the start-of-image marker alone; the rest of the data is not examined.
  return bytes.Size() >= 4 && data[0] == 0xFF && data[1] == 0xD8;
}

}  // namespace

// State shared by the stream's callers and its capture thread. Where both locks are needed,
// control is taken before mutex. The capture thread never takes control, so Stop can wait for the
// thread while its caller holds it.
struct ZqUsbVideoStreamImpl {
  std::shared_ptr<ZqV4l2DeviceAccess> access;
  std::string node;
  uint32_t pixelFormat = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  // Atomic, so the time-out can be changed without waiting for a lock.
  std::atomic<int64_t> timeoutMs{ZqUsbVideoStream::kFrameTimeout.count()};
  const ZqTimestamp created = ZqTimestamp::Now();
  ZqVideoFrameQueue queue;

  std::mutex control;  // serialises set-up and teardown; never held while a read waits
  std::mutex mutex;    // the fields below
  std::shared_ptr<ZqV4l2DeviceAccess::Capture> capture;
  std::unique_ptr<ZqThread> thread;
  // Tells a stream that was torn down, which stays down until SetupStream, from one that a read
  // may start by itself.
  bool tornDown = false;
  std::optional<ZqException> failure;  // how the capture ended, for the next read
  bool stallLogged = false;

  // The capture thread's own.
  std::optional<uint32_t> lastSequence;
  // Counts over the life of the stream; a restart does not reset it.
  int64_t dropped = 0;

  bool Started() {
    std::lock_guard<std::mutex> lock(mutex);
    return capture != nullptr;
  }

  // The caller holds control, so no Stop can come between the steps below.
  void Start() {
    try {
      // A device without this control is still usable, so a failure is just logged.
      access->SetControl(node, V4L2_CID_BACKLIGHT_COMPENSATION, 0);
    } catch (const std::exception& error) {
      ZqPrintMessage("ZqUsbVideoStream: the backlight compensation of %s stays: %s", node.c_str(), error.what());
    }
    std::shared_ptr<ZqV4l2DeviceAccess::Capture> opened = access->OpenCapture(node, pixelFormat, width, height);
    // The thread shares ownership of the device, which therefore outlives the move in Stop. It
    // holds this object by plain pointer, so it must be joined before the object goes away.
    auto thread =
        std::make_unique<ZqThread>([this, opened] { Capture(*opened); }, "USB camera", ZqThreadPoolType::Internal);
    {
      // Done before the thread runs: a failure reported by its first wait would otherwise be wiped
      // out, and lastSequence belongs to the thread from then on.
      std::lock_guard<std::mutex> lock(mutex);
      capture = opened;
      tornDown = false;
      failure.reset();
      lastSequence.reset();
    }
    thread->Start();
    std::lock_guard<std::mutex> lock(mutex);
    this->thread = std::move(thread);
  }

  // Ends the capture thread and closes the device; false when there was none.
  bool Stop(bool tearDown) {
    std::shared_ptr<ZqV4l2DeviceAccess::Capture> ending;
    std::unique_ptr<ZqThread> ended;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (tearDown) tornDown = true;
      // Moved out under the mutex but ended without it: the thread may be in Fail, waiting for
      // this same mutex, and a join that held it would never return.
      ending = std::move(capture);
      ended = std::move(thread);
    }
    // Must come before the join, because a time-out alone does not end the capture loop.
    if (ending) ending->Cancel();
    if (ended) ended->Join();
    queue.Wake();
    return ending != nullptr;
  }

  void Capture(ZqV4l2DeviceAccess::Capture& device) {
    for (;;) {
      ZqV4l2DeviceAccess::Capture::Frame frame;
      try {
        frame = device.WaitForFrame(kCaptureWait);
      } catch (const ZqException& error) {
        Fail(ZqException(error.GetKind(), "ZqUsbVideoStream: " + node + " stopped: " + error.what()));
        return;
      } catch (const std::exception& error) {
        Fail(ZqException(ZqErrorKind::Io, "ZqUsbVideoStream: " + node + " stopped: " + error.what()));
        return;
      }
      // Cancelled is the quiet way out; an exception goes through Fail, and a time-out simply
      // waits again.
      if (frame.outcome == ZqV4l2DeviceAccess::Capture::Outcome::Cancelled) return;
      if (frame.outcome == ZqV4l2DeviceAccess::Capture::Outcome::TimedOut) continue;
      // Taken before any encoding, so that the time spent on it does not shift the picture's time.
      const ZqTimestamp arrival = ZqTimestamp::Now();
      if (frame.sequence) {
        // Gaps in the numbering are frames the device lost: 7 followed by 10 counts 10 - 7 - 1 =
        // 2. A number that repeats or goes back counts none.
        if (lastSequence && *frame.sequence > *lastSequence + 1) Dropped(*frame.sequence - *lastSequence - 1);
        lastSequence = frame.sequence;
      }
      if (std::shared_ptr<ZqDataBlock> jpeg = Picture(frame, device)) {
        queue.Push(arrival, std::move(jpeg));
      } else {
        Dropped(1);
      }
    }
  }

  // The frame as a JPEG picture; empty (logged) when it is none.
  std::shared_ptr<ZqDataBlock> Picture(ZqV4l2DeviceAccess::Capture::Frame& frame, ZqV4l2DeviceAccess::Capture& device) {
    if (frame.damaged || !frame.bytes) {
      ZqPrintWarning("ZqUsbVideoStream: a damaged picture from %s was dropped", node.c_str());
      return nullptr;
    }
    std::shared_ptr<ZqDataBlock> jpeg;
    if (pixelFormat == V4L2_PIX_FMT_YUYV) {
      try {
        jpeg = YuyvToJpeg(*frame.bytes, device.GetFormat());
      } catch (const std::exception& error) {
        ZqPrintError("ZqUsbVideoStream: a picture from %s cannot be encoded: %s", node.c_str(), error.what());
        return nullptr;
      }
    } else if (IsJpeg(*frame.bytes)) {
      // Already JPEG, so the frame's own bytes are handed on without a copy.
      jpeg = std::move(frame.bytes);
    }
    if (!jpeg) ZqPrintWarning("ZqUsbVideoStream: a picture from %s is incomplete and was dropped", node.c_str());
    return jpeg;
  }

  void Dropped(int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
      // Counted singly so that a jump cannot skip the hundredth: from 98, a gap of 5 passes 100
      // and logs once. The rate is the average since the stream object was created.
      if (++dropped % 100 != 0) continue;
      const double seconds = static_cast<double>(ZqTimestamp::Now().GetNanoSeconds() - created.GetNanoSeconds()) * 1e-9;
      ZqPrintWarning("Dropped videoframes: %ld in %.1f seconds (%.2f frames dropped per second)",
                     static_cast<long>(dropped), seconds, seconds > 0 ? static_cast<double>(dropped) / seconds : 0.0);
    }
  }

  void Fail(ZqException error) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Stored before the wake-up, so that the woken read finds it.
      failure = std::move(error);
    }
    queue.Wake();
  }
};

ZqUsbVideoStream::ZqUsbVideoStream(std::shared_ptr<ZqV4l2DeviceAccess> access, std::string node, uint32_t pixelFormat,
                                   uint32_t width, uint32_t height)
    : mImpl(std::make_shared<ZqUsbVideoStreamImpl>()) {
  mImpl->access = std::move(access);
  mImpl->node = std::move(node);
  mImpl->pixelFormat = pixelFormat;
  mImpl->width = width;
  mImpl->height = height;
}

ZqUsbVideoStream::~ZqUsbVideoStream() {
  // Joins the capture thread, which still uses the implementation object.
  std::lock_guard<std::mutex> control(mImpl->control);
  mImpl->Stop(true);
}

BlockSourceFormat::FormatType ZqUsbVideoStream::GetVideoFormat() const { return BlockSourceFormat::Video::JPEG; }

void ZqUsbVideoStream::SetupStream() {
  std::lock_guard<std::mutex> control(mImpl->control);
  if (mImpl->Started()) throw std::runtime_error("Already started");
  mImpl->Start();
}

void ZqUsbVideoStream::TeardownStream() {
  std::lock_guard<std::mutex> control(mImpl->control);
  if (!mImpl->Stop(true)) throw std::runtime_error("Not started");
}

bool ZqUsbVideoStream::ReadNextVideoFrame() {
  bool waits = false;
  {
    std::lock_guard<std::mutex> control(mImpl->control);
    bool neverStarted = false;
    {
      std::lock_guard<std::mutex> lock(mImpl->mutex);
      neverStarted = !mImpl->capture && !mImpl->tornDown;
      // After a tear-down or failure no new picture will come, so the read does not wait; pictures
      // still queued are delivered first.
      waits = mImpl->capture != nullptr && !mImpl->failure;
    }
    if (neverStarted) {
      mImpl->Start();
      waits = true;
    }
  }
  const auto timeout = std::chrono::milliseconds(mImpl->timeoutMs.load());
  std::optional<ZqVideoFrameQueue::Entry> entry = mImpl->queue.Take(waits ? timeout : std::chrono::milliseconds(0));
  if (!entry) {
    std::optional<ZqException> failure;
    {
      std::lock_guard<std::mutex> lock(mImpl->mutex);
      // Taken out, so one failure is thrown by one read.
      failure = std::exchange(mImpl->failure, std::nullopt);
    }
    if (failure) {
      std::lock_guard<std::mutex> control(mImpl->control);
      // Leaves tornDown as it was, so after a failure the next read opens the device again by
      // itself.
      mImpl->Stop(false);
      throw *failure;
    }
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    // Logged once per stall: the flag is cleared by the next picture, not by the next read. A
    // tear-down during the wait has cleared capture and logs nothing.
    if (waits && mImpl->capture && !mImpl->stallLogged) {
      mImpl->stallLogged = true;
      ZqPrintWarning("ZqUsbVideoStream: no picture from %s within %lld ms", mImpl->node.c_str(),
                     static_cast<long long>(timeout.count()));
    }
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    mImpl->stallLogged = false;
  }
  // Published with no lock held, so a receiver can call back into the stream.
  PublishVideoFrame(entry->arrival, std::move(entry->frame));
  return true;
}

// Still true after a failed capture until a read has collected the failure.
bool ZqUsbVideoStream::IsSetUp() const { return mImpl->Started(); }

// Takes effect from the next read; one already waiting keeps its old time-out.
void ZqUsbVideoStream::SetFrameTimeout(std::chrono::milliseconds timeout) { mImpl->timeoutMs.store(timeout.count()); }
