#include <zqf/camera/usb/ZqUsbVideoCamera.h>
#include <zqf/camera/usb/ZqUsbVideoStream.h>
#include <zqf/camera/usb/ZqV4l2DeviceAccess.h>
#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/error/ZqErrorKind.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include "zqf/camera/usb/ZqVideoFrameQueue.h"

#include "camera/network/ZqMJpegFrames.h"
#include "camera/usb/ZqFakeV4l2Capture.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kNode = "/dev/video0";

// The pictures a stream published.
class Frames {
 public:
  explicit Frames(ZqVideoStream& stream)
      : mConnection(stream.ConnectToVideoFrameReady([this](ZqTimestamp, std::shared_ptr<ZqDataBlock> frame) {
          std::lock_guard<std::mutex> lock(mMutex);
          mFrames.emplace_back(static_cast<const char*>(frame->Data()), frame->Size());
        })) {}
  ~Frames() { mConnection.Disconnect(); }

  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFrames;
  }

 private:
  std::mutex mMutex;
  std::vector<std::string> mFrames;
  ZqConnection mConnection;
};

// A plugged camera of the given capture formats, its stand-in devices in force.
struct Rig {
  explicit Rig(std::vector<uint32_t> pixelFormats = {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}) {
    devices->Plug(ZqV4l2DeviceAccess::Device{kNode, "HD Webcam", "usb-0000:00:14.0-1", std::move(pixelFormats)});
    camera = std::make_shared<ZqUsbVideoCamera>(*devices->Query(kNode));
  }
  std::shared_ptr<ZqUsbVideoStream> Open(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto stream = std::dynamic_pointer_cast<ZqUsbVideoStream>(
        camera->CreateVideoStream(ZqVideoStreamFormat{ZqVideoStreamFormat::Encoding::Jpeg, 0, 0}));
    stream->SetFrameTimeout(timeout);
    return stream;
  }

  std::shared_ptr<ZqFakeV4l2CaptureDevices> devices = std::make_shared<ZqFakeV4l2CaptureDevices>();
  ZqScopedV4l2DeviceAccess scope{devices};
  std::shared_ptr<ZqUsbVideoCamera> camera;
};

// djpeg's PPM of the picture: "P6\n<w> <h>\n255\n" and the pixels.
// What the command prints for the picture, given as a file.
std::string ToolOutputForJpeg(const std::string& command, const std::string& jpeg) {
  ZqTestTempFolder folder;
  const auto path = folder / "frame.jpg";
  std::ofstream(path, std::ios::binary) << jpeg;
  const auto result = zqtest::RunForOutput(command + " " + zqtest::Quoted(path.string()));
  EXPECT_EQ(result.exitCode, 0) << command;
  return result.output;
}

std::string DecodedWithDjpeg(const std::string& jpeg) { return ToolOutputForJpeg("djpeg -pnm", jpeg); }

// A YUYV picture of one colour, each line padded to `stride` bytes.
std::string YuyvPicture(unsigned width, unsigned height, unsigned stride, uint8_t y, uint8_t u, uint8_t v) {
  std::string bytes(static_cast<size_t>(stride) * height, '\0');
  for (unsigned row = 0; row < height; ++row) {
    for (unsigned pair = 0; pair < width / 2; ++pair) {
      char* at = bytes.data() + row * stride + pair * 4;
      at[0] = static_cast<char>(y);
      at[1] = static_cast<char>(u);
      at[2] = static_cast<char>(y);
      at[3] = static_cast<char>(v);
    }
  }
  return bytes;
}

TEST(ZqUsbVideoCamera, CapturesMotionJpegWhereOfferedElseJpegElseYuyv) {
  struct Case {
    const char* name;
    std::vector<uint32_t> offered;
    uint32_t captured;  // 0: no stream
  };
  const Case cases[] = {
      {"motion JPEG beside YUYV", {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}, V4L2_PIX_FMT_MJPEG},
      {"JPEG", {V4L2_PIX_FMT_H264, V4L2_PIX_FMT_JPEG}, V4L2_PIX_FMT_JPEG},
      {"YUYV only", {V4L2_PIX_FMT_YUYV}, V4L2_PIX_FMT_YUYV},
      {"H.264 and NV12 only", {V4L2_PIX_FMT_H264, V4L2_PIX_FMT_NV12}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.offered);
    const auto formats = rig.camera->ListSupportedVideoStreamFormats();
    if (c.captured == 0) {
      EXPECT_TRUE(formats.empty());
      EXPECT_EQ(ZqErrorText([&] {
                  rig.camera->CreateVideoStream({ZqVideoStreamFormat::Encoding::Jpeg, 0, 0});
                }),
                "No stream created");
      continue;
    }
    EXPECT_EQ(formats, (std::vector<ZqVideoStreamFormat>{{ZqVideoStreamFormat::Encoding::Jpeg, 0, 0}}));
    EXPECT_EQ(ZqErrorText([&] {
                rig.camera->CreateVideoStream({ZqVideoStreamFormat::Encoding::H264, 0, 0});
              }),
              "Unknonw video format");
    auto stream = rig.Open();
    stream->SetupStream();
    EXPECT_EQ(rig.devices->LastPixelFormat(), c.captured);
    EXPECT_EQ(stream->GetVideoFormat(), BlockSourceFormat::Video::JPEG);
  }
}

// The widest motion-JPEG size wins as long as it reaches 12 frames per second or the rate of the
// size chosen before it; the first of equal widths stays.
TEST(ZqUsbVideoCamera, ChoosesTheWidestMotionJpegSizeThatKeepsItsRate) {
  using Size = ZqV4l2DeviceAccess::FrameSize;
  struct Case {
    const char* what;
    std::vector<Size> sizes;
    std::optional<std::pair<uint32_t, uint32_t>> chosen;
  };
  const Case cases[] = {
      {"1920 too slow",
       {{640, 480, {30}}, {1920, 1080, {5}}, {1280, 720, {30}}},
       std::pair<uint32_t, uint32_t>{1280, 720}},
      {"12 per second is enough", {{640, 480, {30}}, {1920, 1080, {12, 5}}}, std::pair<uint32_t, uint32_t>{1920, 1080}},
      {"the rate of the one before is enough",
       {{320, 240, {10}}, {640, 480, {10}}},
       std::pair<uint32_t, uint32_t>{640, 480}},
      {"equal widths: the first", {{1280, 720, {30}}, {1280, 960, {30}}}, std::pair<uint32_t, uint32_t>{1280, 720}},
      {"a size without rates is never chosen",
       {{640, 480, {30}}, {4096, 2160, {}}},
       std::pair<uint32_t, uint32_t>{640, 480}},
      {"no sizes", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto chosen = ZqUsbVideoCamera::ChooseMotionJpegSize(c.sizes);
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
    if (chosen) {
      EXPECT_EQ(std::make_pair(chosen->width, chosen->height), *c.chosen);
    }
  }

  // The stream captures in the chosen size unless the caller asks for one.
  Rig rig;
  rig.devices->SetMotionJpegSizes({{640, 480, {30}}, {1920, 1080, {5}}, {1280, 720, {30}}});
  rig.Open()->SetupStream();
  EXPECT_EQ(rig.devices->LastRequestedSize(), (std::pair<uint32_t, uint32_t>{1280, 720}));
  auto asked = rig.camera->CreateVideoStream({ZqVideoStreamFormat::Encoding::Jpeg, 640, 480});
  asked->SetupStream();
  EXPECT_EQ(rig.devices->LastRequestedSize(), (std::pair<uint32_t, uint32_t>{640, 480}));
}

TEST(ZqUsbVideoCamera, OpensOneStreamAtATime) {
  Rig rig;
  auto stream = rig.Open();
  EXPECT_EQ(ZqErrorText([&] {
              rig.camera->CreateVideoStream({ZqVideoStreamFormat::Encoding::Jpeg, 0, 0});
            }),
            "Stream already created");
  stream.reset();
  EXPECT_NE(rig.Open(), nullptr);
}

// Motion-JPEG pictures are published as the device hands them out, in order, and decode with
// libjpeg-turbo's djpeg; the first read sets the stream up.
TEST(ZqUsbVideoStream, PublishesTheDevicesMotionJpegPicturesWhichDecodeWithDjpeg) {
  ZQ_REQUIRE_TOOL("djpeg");
  Rig rig;
  auto stream = rig.Open();
  Frames frames(*stream);
  std::vector<std::string> fed;
  for (int i = 0; i < 3; ++i) {
    fed.push_back(ZqDemoJpegFrame(i));
    rig.devices->Feed(fed.back());
  }
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(stream->ReadNextVideoFrame());
  EXPECT_EQ(rig.devices->Opened(), 1);
  const auto published = frames.Get();
  ASSERT_EQ(published, fed);
  for (const auto& picture : published) EXPECT_EQ(DecodedWithDjpeg(picture).substr(0, 15), "P6\n320 180\n255\n");
}

// A YUYV capture is encoded as JPEG at full quality at the device's size, padded lines and all;
// video-range black and white become 0 and 255 unless the device says its samples are
// full-range.
TEST(ZqUsbVideoStream, EncodesYuyvPicturesAsJpeg) {
  ZQ_REQUIRE_TOOL("djpeg");
  ZQ_REQUIRE_TOOL("identify");
  struct Case {
    const char* name;
    uint8_t luma;
    bool fullRange;
    int expected;  // every decoded sample
  };
  const Case cases[] = {
      {"video-range black", 16, false, 0},
      {"video-range white", 235, false, 255},
      {"full-range grey", 100, true, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig({V4L2_PIX_FMT_YUYV});
    rig.devices->SetFormat(64, 48, 160, c.fullRange);
    auto stream = rig.Open();
    Frames frames(*stream);
    rig.devices->Feed(YuyvPicture(64, 48, 160, c.luma, 128, 128));
    ASSERT_TRUE(stream->ReadNextVideoFrame());
    ASSERT_EQ(frames.Get().size(), 1u);
    const std::string ppm = DecodedWithDjpeg(frames.Get()[0]);
    const std::string header = "P6\n64 48\n255\n";
    ASSERT_EQ(ppm.substr(0, header.size()), header);
    ASSERT_EQ(ppm.size(), header.size() + 64 * 48 * 3);
    int worst = 0;
    for (size_t i = header.size(); i < ppm.size(); ++i) {
      worst = std::max(worst, std::abs(static_cast<uint8_t>(ppm[i]) - c.expected));
    }
    EXPECT_LE(worst, 2);
    // The quality ImageMagick's identify estimates from the picture's quantisation tables.
    EXPECT_EQ(ToolOutputForJpeg("identify -format %Q", frames.Get()[0]), "100");
  }
}

// What the device hands out that is no picture is dropped, logged; the next picture is read.
TEST(ZqUsbVideoStream, DropsDamagedAndIncompletePicturesAndReadsOn) {
  struct Case {
    const char* name;
    std::vector<uint32_t> formats;
    std::string bytes;
    bool damaged;
    const char* logged;
  };
  const Case cases[] = {
      {"flagged damaged", {V4L2_PIX_FMT_MJPEG}, ZqDemoJpegFrame(0), true, "a damaged picture from /dev/video0"},
      {"no JPEG", {V4L2_PIX_FMT_MJPEG}, std::string(100, 'x'), false, "is incomplete"},
      {"empty", {V4L2_PIX_FMT_MJPEG}, std::string(), false, "is incomplete"},
      {"YUYV short of a picture", {V4L2_PIX_FMT_YUYV}, std::string(320 * 2 * 179, '\x80'), false, "is incomplete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.formats);
    auto stream = rig.Open();
    Frames frames(*stream);
    ZqLogCapture log;
    rig.devices->Feed(c.bytes, c.damaged);
    const bool yuyv = c.formats[0] == V4L2_PIX_FMT_YUYV;
    const std::string good = yuyv ? YuyvPicture(320, 180, 640, 100, 128, 128) : ZqDemoJpegFrame(1);
    rig.devices->Feed(good);
    EXPECT_TRUE(stream->ReadNextVideoFrame());
    EXPECT_EQ(log.CountAt(2, c.logged), 1u) << "dropped before the next one was queued";
    ASSERT_EQ(frames.Get().size(), 1u);
    if (!yuyv) {
      EXPECT_EQ(frames.Get()[0], good);
    }
  }
}

// A device that hands out nothing costs a read its time-out, logged once per stall; pictures
// that come later are read.
TEST(ZqUsbVideoStream, AStalledDeviceEndsAReadAtTheTimeOut) {
  Rig rig;
  auto stream = rig.Open(std::chrono::milliseconds(50));
  Frames frames(*stream);
  ZqLogCapture log;
  EXPECT_FALSE(stream->ReadNextVideoFrame());
  EXPECT_FALSE(stream->ReadNextVideoFrame());
  const std::string stalled = "ZqUsbVideoStream: no picture from /dev/video0 within 50 ms";
  EXPECT_EQ(log.CountAt(2, stalled), 1u);
  EXPECT_TRUE(stream->IsSetUp());
  rig.devices->Feed(ZqDemoJpegFrame(0));
  stream->SetFrameTimeout(std::chrono::seconds(20));
  EXPECT_TRUE(stream->ReadNextVideoFrame());
  EXPECT_EQ(frames.Get().size(), 1u);
  EXPECT_EQ(rig.devices->Opened(), 1);
  stream->SetFrameTimeout(std::chrono::milliseconds(50));
  EXPECT_FALSE(stream->ReadNextVideoFrame());
  EXPECT_EQ(log.CountAt(2, stalled), 2u) << "a new stall";
}

// Without a picture a read gives up after half a second.
TEST(ZqUsbVideoStream, AReadWithoutAPictureReturnsFalseAfterHalfASecond) {
  Rig rig;
  auto stream = std::dynamic_pointer_cast<ZqUsbVideoStream>(
      rig.camera->CreateVideoStream(ZqVideoStreamFormat{ZqVideoStreamFormat::Encoding::Jpeg, 0, 0}));
  stream->SetupStream();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(stream->ReadNextVideoFrame());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(490));
  EXPECT_EQ(ZqUsbVideoStream::kFrameTimeout, std::chrono::milliseconds(500));
}

// The backlight compensation is switched off before the capture starts; a camera without the
// control is captured all the same.
TEST(ZqUsbVideoStream, SwitchesTheBacklightCompensationOffBeforeCapturing) {
  Rig rig;
  auto stream = rig.Open();
  stream->SetupStream();
  EXPECT_EQ(rig.devices->Controls(),
            (std::vector<ZqFakeV4l2Devices::Control>{{kNode, V4L2_CID_BACKLIGHT_COMPENSATION, 0}}));
  stream->TeardownStream();
  rig.devices->RefuseControls(true);
  ZqLogCapture log;
  stream->SetupStream();
  EXPECT_EQ(log.CountAt(3,
                        "ZqUsbVideoStream: the backlight compensation of /dev/video0 stays: ZqV4l2DeviceAccess: "
                        "/dev/video0 refuses the control: Invalid argument"),
            1u);
  EXPECT_EQ(rig.devices->Opened(), 2);
  rig.devices->Feed(ZqDemoJpegFrame(0));
  EXPECT_TRUE(stream->ReadNextVideoFrame());
}

// Every hundredth lost picture is logged with the rate of losses: damaged pictures and the
// pictures the driver's count skips.
TEST(ZqUsbVideoStream, LogsEveryHundredthLostPicture) {
  Rig rig;
  auto stream = rig.Open();
  ZqLogCapture log;
  stream->SetupStream();
  for (int i = 0; i < 250; ++i) rig.devices->Feed("damaged", true);
  rig.devices->Feed(ZqDemoJpegFrame(0));
  ASSERT_TRUE(stream->ReadNextVideoFrame());
  EXPECT_EQ(log.Count("Dropped videoframes: "), 2u);
  EXPECT_EQ(log.CountAt(2, "Dropped videoframes: 100 in "), 1u);
  EXPECT_EQ(log.CountAt(2, "Dropped videoframes: 200 in "), 1u);

  rig.devices->Feed(ZqDemoJpegFrame(1), false, 7);
  rig.devices->Feed(ZqDemoJpegFrame(2), false, 58);  // 50 skipped: 300 lost
  ASSERT_TRUE(stream->ReadNextVideoFrame());
  ASSERT_TRUE(stream->ReadNextVideoFrame());
  EXPECT_EQ(log.CountAt(2, "Dropped videoframes: 300 in "), 1u);
  EXPECT_EQ(log.Count("frames dropped per second)"), 3u);
}

// A device removed mid-stream ends the read with its reason and closes the capture; the next
// read tries to open the node again and fails while it is gone.
TEST(ZqUsbVideoStream, ADeviceRemovedMidStreamEndsTheCapture) {
  Rig rig;
  auto stream = rig.Open();
  Frames frames(*stream);
  rig.devices->Feed(ZqDemoJpegFrame(0));
  ASSERT_TRUE(stream->ReadNextVideoFrame());
  std::thread remover([&] {
    ZqWaitUntil([&] { return rig.devices->Waiting() == 1; });
    rig.devices->RemoveWhileStreaming(kNode);
  });
  EXPECT_EQ(ZqErrorText([&] { stream->ReadNextVideoFrame(); }),
            "ZqUsbVideoStream: /dev/video0 stopped: No such device");
  remover.join();
  EXPECT_EQ(ZqErrorKindText([&] { stream->ReadNextVideoFrame(); }), "NotFound") << "opened again, and gone";
  EXPECT_FALSE(stream->IsSetUp());
  EXPECT_EQ(rig.devices->Open(), 0);
  EXPECT_EQ(rig.devices->Opened(), 1);
  rig.devices->Plug(ZqFakeV4l2Devices::Camera(kNode, "HD Webcam"));
  rig.devices->Feed(ZqDemoJpegFrame(1));
  EXPECT_TRUE(stream->ReadNextVideoFrame());
  EXPECT_EQ(frames.Get().size(), 2u);
}

// Stopping the stream from another thread ends a read waiting for a picture; later reads open
// nothing and do not wait until the stream is set up again.
TEST(ZqUsbVideoStream, StoppingFromAnotherThreadEndsAWaitingRead) {
  Rig rig;
  auto stream = rig.Open(std::chrono::hours(1));
  Frames frames(*stream);
  stream->SetupStream();
  EXPECT_EQ(ZqErrorText([&] { stream->SetupStream(); }), "Already started");
  std::thread reader([&] {
    while (stream->ReadNextVideoFrame()) {
    }
  });
  rig.devices->Feed(ZqDemoJpegFrame(0));
  ASSERT_TRUE(ZqWaitUntil([&] { return frames.Get().size() == 1; }));  // the reader waits for the next
  stream->TeardownStream();
  reader.join();
  EXPECT_EQ(rig.devices->Open(), 0);
  EXPECT_EQ(ZqErrorText([&] { stream->TeardownStream(); }), "Not started");
  rig.devices->Feed(ZqDemoJpegFrame(1));
  EXPECT_FALSE(stream->ReadNextVideoFrame());
  EXPECT_EQ(rig.devices->Opened(), 1);
  stream->SetupStream();
  EXPECT_TRUE(stream->ReadNextVideoFrame());
  EXPECT_EQ(frames.Get().size(), 2u);
}

// The queue between the capture and the reads never spans more than half a second: a reader that
// falls behind loses the oldest pictures.
TEST(ZqVideoFrameQueue, KeepsAtMostHalfASecondOfPictures) {
  ZqVideoFrameQueue queue;
  const long long ms = 1'000'000;
  for (long long at = 0; at <= 1000; at += 100) {
    queue.Push(ZqTimestamp(at * ms), ZqHeapDataBlock::CreateFromString(std::to_string(at)));
    const auto span = queue.Span();
    ASSERT_TRUE(span.has_value());
    EXPECT_LE(span->second.GetNanoSeconds() - span->first.GetNanoSeconds(), 500 * ms) << at;
  }
  std::vector<std::string> kept;
  while (const auto entry = queue.Take(std::chrono::milliseconds(0))) {
    kept.emplace_back(static_cast<const char*>(entry->frame->Data()), entry->frame->Size());
  }
  EXPECT_EQ(kept, (std::vector<std::string>{"500", "600", "700", "800", "900", "1000"})) << "exactly 0.5 s stays";
  queue.Push(ZqTimestamp(2000 * ms), nullptr);
  queue.Push(ZqTimestamp(1400 * ms), nullptr);  // an earlier clock reading drops nothing
  EXPECT_EQ(queue.Size(), 2u);
}

TEST(ZqVideoFrameQueue, AWakeEndsAWaitingTake) {
  ZqVideoFrameQueue queue;
  std::atomic<bool> done{false};
  std::optional<ZqVideoFrameQueue::Entry> taken;
  std::thread taker([&] {
    taken = queue.Take(std::chrono::hours(1));
    done = true;
  });
  ASSERT_TRUE(ZqWaitUntil([&] {
    queue.Wake();
    return done.load();
  }));
  taker.join();
  EXPECT_FALSE(taken.has_value());
  std::thread pusher([&] { queue.Push(ZqTimestamp(1LL), nullptr); });
  EXPECT_TRUE(queue.Take(std::chrono::hours(1)).has_value());
  pusher.join();
}

// The system's capture refuses what is no video device, with the kind of its failure.
TEST(ZqV4l2DeviceAccess, TheSystemsCaptureRefusesWhatIsNoVideoDevice) {
  const auto access = ZqV4l2DeviceAccess::Current();
  EXPECT_EQ(ZqErrorKindText([&] { access->OpenCapture("/dev/zq-no-such-video", V4L2_PIX_FMT_MJPEG, 0, 0); }),
            "NotFound");
  EXPECT_EQ(ZqErrorText([&] {
              access->OpenCapture("/dev/null", V4L2_PIX_FMT_MJPEG, 0, 0);
            }).rfind("ZqV4l2DeviceAccess: /dev/null cannot be asked: ", 0),
            0u);
}

}  // namespace
