/*
 * Activates connections to simulated network arrays in a private network and checks that audio and
 * picture blocks come out of them. The simulated array, its camera and the audio multicast stand
 * on the array side, while the device and its connection are used from the test's side. In each
 * scenario the connection is made active first, then recorders subscribe to its streams, and only
 * then does the audio begin. Received blocks are gathered under a lock and the test thread polls
 * their number until enough have come or the time limit is reached.
 */
#include <modules/arrayconnection/ArrayConnection.h>

#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/array/net/device/ZqNetMicrophoneArrayDevices.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen1.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2.h>
#include <zqf/camera/network/AxisVideoCamera.h>
#include <zqf/memory/ZqDataBlock.h>

#include <gtest/gtest.h>

#include "ArraySideCamera.h"
#include "ConnectionTestEngine.h"
#include "array/net/device/ZqNetArrayGen1Resources.h"
#include "array/net/device/ZqNetMicrophoneArrayGen2Bench.h"
#include "array/net/protocol/ZqSimulatedNetArray.h"
#include "array/net/protocol/ZqSimulatedNetArrayAudio.h"
#include "camera/network/ZqMJpegFrames.h"
#include "camera/network/ZqMJpegTestServer.h"
#include "support/ZqLogCapture.h"
#include "support/ZqNetArrayResources.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqWaitUntil.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace array_connection_network_camera_test {

namespace {

namespace bench = ZqNetMicrophoneArrayGen2Bench;

// The upper limit of each wait; a wait whose condition comes true earlier does not use it up.
constexpr std::chrono::seconds kGuard(30);
constexpr const char* kArrayAddress = "10.0.0.201";
constexpr const char* kCameraAddress = "10.0.0.10";
constexpr int kChannels = 8;  // type "S1"

// Keeps the blocks a stream publishes.
class BlockRecorder {
 public:
  // The callback locks because blocks may arrive while the test thread reads the list. The
  // subscription goes by a fixed name, which the destructor uses to end it, so the stream must
  // outlive the recorder.
  explicit BlockRecorder(BlockInputStream& stream) : mStream(stream) {
    stream.Subscribe(
        "recorder",
        [this](std::shared_ptr<StreamDataBlock> block) {
          std::lock_guard<std::mutex> lock(mMutex);
          mBlocks.push_back(std::move(block));
        },
        BlockInputStream::Direct);
  }
  ~BlockRecorder() { mStream.UnSubscribe("recorder"); }

  // Returns a copy, so a caller can go through the blocks without holding the lock while more
  // arrive; the shared pointers keep the copied blocks alive.
  std::vector<std::shared_ptr<StreamDataBlock>> Blocks() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBlocks;
  }
  // Takes the lock through Blocks, so it must not be called with mMutex held.
  std::size_t Count() { return Blocks().size(); }

 private:
  BlockInputStream& mStream;
  std::mutex mMutex;
  std::vector<std::shared_ptr<StreamDataBlock>> mBlocks;
};

// The array multicasts its audio while it lives (generation 2: header type 2, 8 channels;
// generation 1: header type 0, 16 channels).
class ArraySideAudio {
 public:
  ArraySideAudio(ZqPrivateNetwork& network, int port, int headerType = 2, int channels = kChannels) {
    // The thread enters the array side before it creates the multicast, so the audio is sent from
    // there. It holds the network by reference, and the network must outlive this object.
    mThread = std::thread([this, &network, port, headerType, channels] {
      network.EnterArraySide();
      ZqSimulatedNetArrayAudio multicast(kArrayAddress, "225.0.0.201", port, {headerType, 64, channels, 22676, 0});
      uint64_t next = 0;
      while (!mDone) {
        // Each call starts where the last one ended: 0, 16, 32 and so on, with a pause of 10 ms
        // between calls.
        multicast.Send(next, 16);
        next += 16;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~ArraySideAudio() {
    // The flag must be set before the join, or the loop would never end and the join would wait
    // forever. The thread sees it after its current pause at the latest.
    mDone = true;
    mThread.join();
  }

 private:
  std::atomic<bool> mDone{false};
  std::thread mThread;
};

// A generation-2 network array whose camera is an Axis camera (camera info 0) activates with
// it: the session delivers the array's audio and the camera's pictures, whole. Unplugging the
// camera costs its pictures only: the audio goes on and the log says why the pictures stopped.
TEST(ArrayConnectionNetworkCamera, AGeneration2ArrayWithAnAxisCameraDeliversAudioAndPicturesAndOutlivesTheCamera) {
  ZqPrivateNetworkOptions options;
  // The camera has an address of its own beside the array's, so it can vanish while the array goes
  // on sending.
  options.arrayAddresses = {kArrayAddress, kCameraAddress};
  const auto skipped = ZqRunInPrivateNetwork(options, [](ZqPrivateNetwork& network) {
    const ZqScopedXdgFolders folders;
    ZQ_REQUIRE_PROVIDED(ZqNetArrayResources::WriteStore(), ZqNetArrayResources::kNotWritten);
    const ZqScopedNetMicrophoneArrayGenerations generations(ZqNetMicrophoneArrayDevices());
    bench::Setup setup;
    setup.address = kArrayAddress;
    setup.network.cameraInfo = 0;  // an Axis camera
    ZqSimulatedNetArrayGen2 array(network, bench::Information(setup));
    bench::Prepare(array, setup);
    array.Start();
    array.StartStatusReplies();
    ConnectionTestEngine engine;

    std::vector<std::string> frames;
    for (int i = 0; i < 4; ++i) frames.push_back(ZqDemoJpegFrame(i));
    ArraySideCamera camera(network, frames);
    // Built from the same setup as the simulated array, so the device and its counterpart agree on
    // address and camera.
    auto device = std::make_shared<ZqNetMicrophoneArrayGen2>(bench::Information(setup));
    ASSERT_EQ(device->GetVideoCameras().size(), 1u);
    // Shows that the camera info in the setup decided the class of the camera.
    ASSERT_NE(std::dynamic_pointer_cast<AxisVideoCamera>(device->GetVideoCameras()[0]), nullptr);

    // Created before the connection, so it captures from activation on and is destroyed after it.
    ZqLogCapture log;
    ArrayConnection connection(device);
    ASSERT_NO_THROW(connection.SetActive(true));
    ASSERT_TRUE(connection.IsActive());
    const auto streams = connection.GetBlockInputStreams();
    // The streams are taken by position below, audio first and video second, so at least two must
    // exist.
    ASSERT_GE(streams.size(), 2u);
    EXPECT_EQ(streams[0]->GetType(), "ArrayAudio");
    EXPECT_EQ(streams[1]->GetType(), "VideoStream");
    BlockRecorder audio(*streams[0]);
    BlockRecorder video(*streams[1]);
    // The port is read from the device's own description, so the multicast goes where the
    // connection expects it.
    const int port = device->GetArrayDescription().GetAudioNetworkProtocol().networkPort;
    ArraySideAudio sender(network, port);

    ASSERT_TRUE(ZqWaitUntil([&] { return audio.Count() >= 3 && video.Count() >= 3; }, kGuard))
        << audio.Count() << " audio blocks, " << video.Count() << " pictures";
    for (const auto& block : video.Blocks()) {
      const auto& data = block->GetDataBlock();
      const std::string picture(static_cast<const char*>(data->Data()), data->Size());
      // The whole byte string has to equal one of the four frames; a picture cut short or run
      // together with the next would match none.
      EXPECT_NE(std::find(frames.begin(), frames.end(), picture), frames.end()) << "a picture the camera sent, whole";
    }

    camera.Unplug();
    const std::size_t audioAtUnplug = audio.Count();
    ASSERT_TRUE(ZqWaitUntil(
        [&] {
          // Either message is enough: one reports that an open connection ended, the other that a
          // connection could not be made.
          return log.Count("AxisMJpegVideoStream: the connection to 10.0.0.10:2053 ended") +
                     log.Count("Cannot connect axis ip camera") >
                 0;
        },
        kGuard))
        << "the log says why the pictures stopped";
    const std::size_t picturesAfterUnplug = video.Count();
    ASSERT_TRUE(ZqWaitUntil([&] { return audio.Count() >= audioAtUnplug + 10; }, kGuard)) << "the audio goes on";
    EXPECT_TRUE(connection.IsActive());
    // One picture more is allowed, as one may still have been on its way when the count was taken:
    // with 7 counted, 8 pass and 9 fail.
    EXPECT_LE(video.Count(), picturesAfterUnplug + 1);
    connection.SetActive(false);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// A generation-1 network array (its camera is the Axis camera at 10.0.0.10:2053) made active:
// its audio streams, with the camera's pictures when the camera answers.
void ActivateGeneration1Array(bool cameraAnswers) {
  ZqPrivateNetworkOptions options = ZqNarrowArrayNetwork();
  // The camera's address exists in both variants; without a camera object, only the camera itself
  // is missing there.
  options.arrayAddresses = {kArrayAddress, kCameraAddress};
  const auto skipped = ZqRunInPrivateNetwork(options, [cameraAnswers](ZqPrivateNetwork& network) {
    const ZqScopedXdgFolders folders;
    ZQ_REQUIRE_PROVIDED(ZqNetArrayGen1Resources::WriteStore(), ZqNetArrayGen1Resources::kNotWritten);
    ZqNetworkArrayInformation information;
    information.address = kArrayAddress;
    information.arrayType = "C2";
    information.firmwareMajor = 8;
    information.firmwareMinor = 3;
    information.sampleRateCode = 3;
    information.flashPageLength = 256;
    information.flashPagesPerSector = 4;
    information.flashSectorCount = 8;
    ZqSimulatedNetArray array(network, information);
    array.SetIdentity("QRA00017", "QRA-610-S-ODFAI", "A10-2.3-2.4-0.0");
    array.Start();
    ConnectionTestEngine engine;
    std::unique_ptr<ArraySideCamera> camera;
    // Held by a pointer outside the condition, so that a camera once made lives until the end of
    // the scenario.
    if (cameraAnswers)
      camera = std::make_unique<ArraySideCamera>(network, std::vector<std::string>{ZqDemoJpegFrame(0)});

    auto device = std::make_shared<ZqNetMicrophoneArrayGen1>(information);
    ArrayConnection connection(device);
    ASSERT_NO_THROW(connection.SetActive(true));
    ASSERT_TRUE(connection.IsActive());
    const auto streams = connection.GetBlockInputStreams();
    ASSERT_GE(streams.size(), 2u);
    EXPECT_EQ(streams[0]->GetType(), "ArrayAudio");
    // The video stream is expected even when no camera answers; its absence shows only in the
    // pictures.
    EXPECT_EQ(streams[1]->GetType(), "VideoStream");
    BlockRecorder audio(*streams[0]);
    BlockRecorder video(*streams[1]);
    // Header type and channel count replace the defaults, which are those of a generation-2 array.
    ArraySideAudio sender(network, ZqNetArrayGen1Resources::kAudioPort, 0, ZqNetArrayGen1Resources::kMicrophones);
    // With cameraAnswers false the second part is true at once and three audio blocks are enough;
    // with true, one picture must have come as well.
    ASSERT_TRUE(ZqWaitUntil([&] { return audio.Count() >= 3 && (!cameraAnswers || video.Count() >= 1); }, kGuard))
        << audio.Count() << " audio blocks, " << video.Count() << " pictures";
    connection.SetActive(false);
  });
  // Skipping returns from this helper only, so it stands last and the calling tests do nothing
  // after the call.
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ArrayConnectionNetworkCamera, AGeneration1ArrayActivatesAndStreamsAudioAndPictures) {
  ActivateGeneration1Array(true);
}

TEST(ArrayConnectionNetworkCamera, AGeneration1ArrayWhoseCameraDoesNotAnswerStillStreamsAudio) {
  ActivateGeneration1Array(false);
}

}  // namespace

}  // namespace array_connection_network_camera_test
