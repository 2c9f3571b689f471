#include <zqf/camera/usb/ZqUsbVideoStream.h>

#include <zqf/camera/usb/ZqV4l2DeviceAccess.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/error/ZqException.h>
#include <zqf/image/YUVImage.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqTimestamp.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace {

constexpr float kYuyvQuality = 0.8f;

// Video-range samples (luma 16..235, chroma 16..240) stretched to 0..255.
struct RangeTables {
  std::array<uint8_t, 256> luma{};
  std::array<uint8_t, 256> chroma{};
  RangeTables() {
    for (int value = 0; value < 256; ++value) {
      luma[value] = static_cast<uint8_t>(std::clamp((value - 16) * 255 / 219, 0, 255));
      chroma[value] = static_cast<uint8_t>(std::clamp(128 + (value - 128) * 255 / 224, 0, 255));
    }
  }
};

// A YUYV picture (Y0 U Y1 V per two pixels) as a 4:2:2 JPEG; empty when the bytes are short of
// the picture.
std::shared_ptr<ZqDataBlock> YuyvToJpeg(const ZqDataBlock& bytes, const ZqV4l2DeviceAccess::Capture::Format& format) {
  const size_t width = format.width;
  const size_t height = format.height;
  const size_t stride = std::max<size_t>(format.bytesPerLine, width * 2);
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
  return bytes.Size() >= 4 && data[0] == 0xFF && data[1] == 0xD8;
}

}  // namespace

struct ZqUsbVideoStreamImpl {
  std::shared_ptr<ZqV4l2DeviceAccess> access;
  std::string node;
  uint32_t pixelFormat = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::atomic<int64_t> timeoutMs{ZqUsbVideoStream::kFrameTimeout.count()};

  std::mutex mutex;  // the fields below; never held while the device is waited for
  std::shared_ptr<ZqV4l2DeviceAccess::Capture> capture;
  bool tornDown = false;
  uint64_t teardowns = 0;  // a set-up that sees it change while it opens gives up

  std::shared_ptr<ZqV4l2DeviceAccess::Capture> Current() {
    std::lock_guard<std::mutex> lock(mutex);
    return capture;
  }
  // Lets go of `ended` when it is still the current capture.
  void Release(const std::shared_ptr<ZqV4l2DeviceAccess::Capture>& ended) {
    std::lock_guard<std::mutex> lock(mutex);
    if (capture == ended) capture.reset();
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

ZqUsbVideoStream::~ZqUsbVideoStream() { TeardownStream(); }

BlockSourceFormat::FormatType ZqUsbVideoStream::GetVideoFormat() const { return BlockSourceFormat::Video::JPEG; }

void ZqUsbVideoStream::SetupStream() {
  uint64_t teardowns = 0;
  {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    if (mImpl->capture) throw std::runtime_error("Stream already initiated");
    mImpl->tornDown = false;
    teardowns = mImpl->teardowns;
  }
  std::shared_ptr<ZqV4l2DeviceAccess::Capture> opened =
      mImpl->access->OpenCapture(mImpl->node, mImpl->pixelFormat, mImpl->width, mImpl->height);
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  if (mImpl->teardowns != teardowns) return;  // torn down meanwhile: `opened` closes
  if (mImpl->capture) throw std::runtime_error("Stream already initiated");
  mImpl->capture = std::move(opened);
}

void ZqUsbVideoStream::TeardownStream() {
  std::shared_ptr<ZqV4l2DeviceAccess::Capture> ending;
  {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    mImpl->tornDown = true;
    ++mImpl->teardowns;
    ending = std::move(mImpl->capture);
  }
  // A read still holding it returns at once and closes it when it lets go.
  if (ending) ending->Cancel();
}

bool ZqUsbVideoStream::ReadNextVideoFrame() {
  auto capture = mImpl->Current();
  if (!capture) {
    {
      std::lock_guard<std::mutex> lock(mImpl->mutex);
      if (mImpl->tornDown) return false;
    }
    SetupStream();
    capture = mImpl->Current();
    if (!capture) return false;
  }
  const auto timeout = std::chrono::milliseconds(mImpl->timeoutMs.load());
  ZqV4l2DeviceAccess::Capture::Frame frame;
  try {
    frame = capture->WaitForFrame(timeout);
  } catch (const ZqException& error) {
    mImpl->Release(capture);
    throw ZqException(error.GetKind(), "ZqUsbVideoStream: " + mImpl->node + " stopped: " + error.what());
  }
  const ZqTimestamp time = ZqTimestamp::Now();
  switch (frame.outcome) {
    case ZqV4l2DeviceAccess::Capture::Outcome::Cancelled:
      return false;
    case ZqV4l2DeviceAccess::Capture::Outcome::TimedOut:
      ZqPrintWarning("ZqUsbVideoStream: no picture from %s within %lld ms", mImpl->node.c_str(),
                     static_cast<long long>(timeout.count()));
      return false;
    case ZqV4l2DeviceAccess::Capture::Outcome::Frame:
      break;
  }
  if (frame.damaged || !frame.bytes) {
    ZqPrintWarning("ZqUsbVideoStream: a damaged picture from %s was dropped", mImpl->node.c_str());
    return false;
  }
  std::shared_ptr<ZqDataBlock> jpeg;
  if (mImpl->pixelFormat == V4L2_PIX_FMT_YUYV) {
    try {
      jpeg = YuyvToJpeg(*frame.bytes, capture->GetFormat());
    } catch (const std::exception& error) {
      ZqPrintError("ZqUsbVideoStream: a picture from %s cannot be encoded: %s", mImpl->node.c_str(), error.what());
      return false;
    }
  } else if (IsJpeg(*frame.bytes)) {
    jpeg = std::move(frame.bytes);
  }
  if (!jpeg) {
    ZqPrintWarning("ZqUsbVideoStream: a picture from %s is incomplete and was dropped", mImpl->node.c_str());
    return false;
  }
  PublishVideoFrame(time, std::move(jpeg));
  return true;
}

bool ZqUsbVideoStream::IsSetUp() const { return mImpl->Current() != nullptr; }

void ZqUsbVideoStream::SetFrameTimeout(std::chrono::milliseconds timeout) { mImpl->timeoutMs.store(timeout.count()); }
