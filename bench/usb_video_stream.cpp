// The pictures of a USB camera, one per read, from a stand-in device that always has one ready:
// motion JPEG handed on as it comes, and YUYV encoded as JPEG, beside libjpeg-turbo encoding
// the same picture from planes made beforehand. Pictures are 1280 x 720; items per second are
// pictures, bytes per second the device's bytes.
#include <zqf/camera/usb/ZqUsbVideoStream.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/image/YUVImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include "camera/network/ZqMJpegFrames.h"
#include "camera/usb/ZqFakeV4l2Capture.h"

#include <benchmark/benchmark.h>

#include <linux/videodev2.h>

#include <memory>
#include <string>

namespace {

constexpr unsigned kWidth = 1280;
constexpr unsigned kHeight = 720;

// Grey ramps in luma, a constant colour in chroma.
std::string YuyvPicture() {
  std::string bytes(static_cast<size_t>(kWidth) * kHeight * 2, '\0');
  for (unsigned row = 0; row < kHeight; ++row) {
    for (unsigned column = 0; column < kWidth; ++column) {
      char* at = bytes.data() + (static_cast<size_t>(row) * kWidth + column) * 2;
      at[0] = static_cast<char>(16 + (row + column) % 220);
      at[1] = static_cast<char>(column % 2 == 0 ? 110 : 150);
    }
  }
  return bytes;
}

void ReadPictures(benchmark::State& state, uint32_t pixelFormat, const std::string& picture) {
  auto devices = std::make_shared<ZqFakeV4l2CaptureDevices>();
  devices->Plug(ZqFakeV4l2Devices::Camera("/dev/video0", "Bench"));
  devices->SetFormat(kWidth, kHeight, pixelFormat == V4L2_PIX_FMT_YUYV ? kWidth * 2 : 0);
  ZqUsbVideoStream stream(devices, "/dev/video0", pixelFormat);
  size_t published = 0;
  auto connection = stream.ConnectToVideoFrameReady(
      [&](ZqTimestamp, std::shared_ptr<ZqDataBlock> frame) { published += frame->Size(); });
  stream.SetupStream();
  for (auto _ : state) {
    devices->Feed(picture);
    if (!stream.ReadNextVideoFrame()) state.SkipWithError("no picture");
  }
  benchmark::DoNotOptimize(published);
  connection.Disconnect();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * picture.size()));
}

void BM_UsbStreamMotionJpeg(benchmark::State& state) {
  ReadPictures(state, V4L2_PIX_FMT_MJPEG, ZqDemoJpegFrame(0, kWidth, kHeight));
}
BENCHMARK(BM_UsbStreamMotionJpeg)->Unit(benchmark::kMicrosecond);

void BM_UsbStreamYuyvToJpeg(benchmark::State& state) { ReadPictures(state, V4L2_PIX_FMT_YUYV, YuyvPicture()); }
BENCHMARK(BM_UsbStreamYuyvToJpeg)->Unit(benchmark::kMicrosecond);

// The encoding alone, from 4:2:2 planes made beforehand.
void BM_TurboJpegEncode422(benchmark::State& state) {
  const std::string yuyv = YuyvPicture();
  auto y = ZqHeapDataBlock::Create(kWidth * kHeight);
  auto u = ZqHeapDataBlock::Create(kWidth / 2 * kHeight);
  auto v = ZqHeapDataBlock::Create(kWidth / 2 * kHeight);
  for (size_t pair = 0; pair < static_cast<size_t>(kWidth) * kHeight / 2; ++pair) {
    static_cast<uint8_t*>(y->Data())[pair * 2] = static_cast<uint8_t>(yuyv[pair * 4]);
    static_cast<uint8_t*>(u->Data())[pair] = static_cast<uint8_t>(yuyv[pair * 4 + 1]);
    static_cast<uint8_t*>(y->Data())[pair * 2 + 1] = static_cast<uint8_t>(yuyv[pair * 4 + 2]);
    static_cast<uint8_t*>(v->Data())[pair] = static_cast<uint8_t>(yuyv[pair * 4 + 3]);
  }
  const auto image = YUVImage::Create(y, u, v, kWidth, kHeight, YUVImage::YUV_422);
  for (auto _ : state) benchmark::DoNotOptimize(JpegCodec::EncodeYUVToJpeg(image, 0.8f));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * yuyv.size()));
}
BENCHMARK(BM_TurboJpegEncode422)->Unit(benchmark::kMicrosecond);

}  // namespace
