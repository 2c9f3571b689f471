// A USB camera's stream read by a video camera connection, over stand-in V4L2 devices.
#include <core/camera/VideoCameraConnection.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/VideoDataBlock.h>

#include <zqf/camera/usb/ZqUsbVideoCamera.h>
#include <zqf/camera/usb/ZqUsbVideoStream.h>
#include <zqf/camera/usb/ZqV4l2DeviceAccess.h>
#include <zqf/image/YUVImage.h>

#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include "camera/network/ZqMJpegFrames.h"
#include "camera/usb/ZqFakeV4l2Capture.h"
#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

constexpr const char* kNode = "/dev/video0";

// The sizes of the pictures the connection published, decoded.
class Pictures {
 public:
  explicit Pictures(BlockInputStream& stream) {
    stream.Subscribe(
        "pictures",
        [this](std::shared_ptr<StreamDataBlock> block) {
          const auto image = StreamDataBlock::CastDataBlockTo<VideoDataBlock>(block)->GetDataAs<YUVImage>();
          std::lock_guard<std::mutex> lock(mMutex);
          mSizes.emplace_back(image ? image->GetWidth() : 0, image ? image->GetHeight() : 0);
        },
        BlockInputStream::Direct);
  }
  std::vector<std::pair<size_t, size_t>> Sizes() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSizes;
  }

 private:
  std::mutex mMutex;
  std::vector<std::pair<size_t, size_t>> mSizes;
};

// Motion-JPEG and YUYV cameras deliver decodable pictures; a camera removed mid-stream costs its
// pictures with a logged reason and the connection keeps reading until it is stopped, which
// ends a read that waits for a picture at once.
TEST(UsbCameraConnectionTest, ACameraDeliversPicturesUntilItGoesAndStopsWhileWaiting) {
  for (const uint32_t pixelFormat : {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}) {
    SCOPED_TRACE(pixelFormat == V4L2_PIX_FMT_MJPEG ? "motion JPEG" : "YUYV");
    auto devices = std::make_shared<ZqFakeV4l2CaptureDevices>();
    ZqScopedV4l2DeviceAccess scope(devices);
    devices->Plug(ZqV4l2DeviceAccess::Device{kNode, "HD Webcam", "usb-1", {pixelFormat}});
    devices->SetFormat(320, 180, 640);
    ZqUsbVideoCamera camera(*devices->Query(kNode));
    auto stream = std::dynamic_pointer_cast<ZqUsbVideoStream>(
        camera.CreateVideoStream(camera.ListSupportedVideoStreamFormats().at(0)));
    stream->SetFrameTimeout(std::chrono::hours(1));
    ZqLogCapture log;
    auto connection = std::make_shared<VideoCameraConnection>(StreamIdentifier{0, 1}, stream, nullptr);
    Pictures pictures(*connection);
    connection->StartVideoReceiving();
    const std::string picture = pixelFormat == V4L2_PIX_FMT_MJPEG ? ZqDemoJpegFrame(0) : std::string(640 * 180, '\x80');
    devices->Feed(picture);
    devices->Feed(picture);
    ASSERT_TRUE(ZqWaitUntil([&] { return pictures.Sizes().size() == 2; }));
    EXPECT_EQ(pictures.Sizes()[0], (std::pair<size_t, size_t>{320, 180}));
    devices->RemoveWhileStreaming(kNode);
    // The failed read has closed the device; the camera is back before the retry.
    ASSERT_TRUE(ZqWaitUntil([&] { return devices->Open() == 0; }));
    devices->Plug(ZqV4l2DeviceAccess::Device{kNode, "HD Webcam", "usb-1", {pixelFormat}});
    devices->Feed(picture);
    ASSERT_TRUE(ZqWaitUntil([&] { return pictures.Sizes().size() == 3; }));
    EXPECT_EQ(log.Count("ZqUsbVideoStream: /dev/video0 stopped: No such device"), 1u);
    ASSERT_TRUE(ZqWaitUntil([&] { return devices->Waiting() == 1; }));
    connection->StopVideoReceiving();
    EXPECT_EQ(devices->Open(), 0);
  }
}

}  // namespace
