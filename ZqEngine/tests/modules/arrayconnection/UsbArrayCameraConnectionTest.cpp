/*
 * Takes a simulated USB microphone array with a camera from discovery through streaming to being
 * unplugged. AudioPackets and Pictures make the endpoint bytes, the simulated endpoints serve them
 * on the bus, and the connection's audio and video streams deliver blocks into two Received
 * collectors. Expected rebuilds a picture from the same fixtures, time formula and odd/even rule
 * as Pictures, so the two must change together. The array is attached and its driver registered
 * before discovery starts.
 */
#include <modules/arrayconnection/ArrayConnection.h>
#include <modules/arrayconnection/ArrayDiscovery.h>

#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/VideoDataBlock.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqMicrophoneArrayDiscovery.h>
#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayDiscovery.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayDriver.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/platform/ZqPlatform.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ConnectionTestEngine.h"
#include "array/usb/device/ZqSimulatedUsbArrayDescription.h"
#include "array/usb/device/ZqSimulatedUsbBus.h"
#include "array/usb/device/ZqSimulatedUsbVideoEndpoint.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqWaitUntil.h"

namespace usb_array_camera_connection_test {

namespace sim = ZqSimulatedUsbArray;
namespace parts = ZqSimulatedUsbArrayParts;
using Endpoint = ZqSimulatedUsbVideoEndpoint;
using Part = Endpoint::Part;

// Upper limit for a wait, so that a connection that does not appear or go away fails the test
// instead of hanging it.
constexpr std::chrono::seconds kGuard(60);
constexpr int64_t kStart = 1700000000000000000;
// Spacing of the pictures, about 15 a second: picture 1 is stamped 1700000000066666666 and picture
// 2 1700000000133333332.
constexpr int64_t kFrameNs = 66666666;

// The machine's platform, without another engine process that would keep the arrays.
class OnlyEnginePlatform : public ZqPlatform {
 public:
  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override { return mBase.GetDirectory(kind); }
  std::filesystem::path GetProductExecutablePath(std::string name) const override {
    return mBase.GetProductExecutablePath(std::move(name));
  }
  bool ServerProcessAlreadyPresent() const override { return false; }

 private:
  // Bound when the object is built, which the test does before it installs the override. Bound
  // afterwards, the forwarded calls could come back to this object.
  ZqPlatform& mBase = *ZqPlatform::GetInstance();
};

struct Frame {
  int64_t time;
  std::vector<uint8_t> bytes;
  // Compares the time and all the bytes, so one EXPECT_EQ on two vectors of frames checks order,
  // stamps and content together.
  bool operator==(const Frame&) const = default;
};

// The blocks of one input stream as a subscriber receives them.
class Received {
 public:
  // The slot captures this, so the collector must outlive its subscription; the test unsubscribes
  // before it ends. The bytes are copied, so a recorded frame does not depend on the block staying
  // alive.
  BlockInputStream::Slot Slot() {
    return [this](std::shared_ptr<StreamDataBlock> block) {
      const auto* data = static_cast<const uint8_t*>(block->GetRawData());
      std::lock_guard<std::mutex> lock(mMutex);
      mFrames.push_back(
          {block->GetSampleTimestamp().GetNanoSeconds(), std::vector<uint8_t>(data, data + block->GetSize())});
    };
  }
  // Returns a copy taken under the lock, so the test can poll and compare while blocks still
  // arrive.
  std::vector<Frame> Get() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFrames;
  }

 private:
  std::mutex mMutex;
  std::vector<Frame> mFrames;
};

// The parts of pictures first to last, both included, in sending order. Odd pictures use fixture a
// and even ones b, so a swapped or repeated neighbour shows up in the comparison.
std::vector<Part> Pictures(uint16_t first, uint16_t last) {
  static const auto a = Endpoint::ReadFixture("camera0_a.jpg");
  static const auto b = Endpoint::ReadFixture("camera0_b.jpg");
  std::vector<Part> parts;
  for (uint16_t frame = first; frame <= last; ++frame) {
    for (const Part& part : Endpoint::Parts(0, frame, ZqTimestamp(kStart + frame * kFrameNs), frame % 2 ? a : b)) {
      parts.push_back(part);
    }
  }
  return parts;
}

// Audio packets of the array's endpoint (sync word, counters, header CRC-32, time stamp, four
// sample sets of `channels` 16-bit samples, zero tail), time-stamped by the sample clock.
std::vector<uint8_t> AudioPackets(int64_t count, int64_t channels, double sampleRateHz) {
  const int64_t periodNs =
      ArrayDescription::AudioNetworkProtocol::GetSamplePeriodForArraySampleRate(sampleRateHz).GetNanoSeconds();
  std::vector<uint8_t> bytes;
  // Appends the low `size` bytes of a value, lowest byte first: put(0x0102, 2) adds 0x02, then
  // 0x01.
  const auto put = [&](uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  for (int64_t packet = 0; packet < count; ++packet) {
    // Kept as an index, not a pointer, because the vector may move its bytes as it grows.
    const size_t start = bytes.size();
    put(0xFFFF5371u, 4);
    put(static_cast<uint32_t>(packet), 4);
    // Counts sample sets rather than packets: packet 3 starts at set 12.
    put(static_cast<uint32_t>(4 * packet), 4);
    put(static_cast<uint16_t>(channels), 2);
    put(0x5A5A, 2);
    // Covers exactly the 16 bytes put so far for this packet (4 + 4 + 4 + 2 + 2). A field added or
    // resized above changes that length.
    put(ZqCryptoUtils::CalculateCRC32_1ByteAtOnce(bytes.data() + start, 16, 0), 4);
    put(0, 4);
    // Moves on by four sample periods per packet, in step with the sample-set counter, so the
    // stamps leave no gap between packets.
    put(static_cast<uint64_t>(periodNs * 65536 * 1245000 + 4 * packet * periodNs), 8);
    put(0, 2);
    put(static_cast<uint16_t>(packet), 2);
    for (int64_t sample = 0; sample < 4 * channels; ++sample) put(static_cast<uint16_t>(sample * 100), 2);
    put(0, 2);
    put(~static_cast<uint32_t>(packet), 4);
  }
  return bytes;
}

Frame Expected(uint16_t frame) {
  return {kStart + frame * kFrameNs, Endpoint::ReadFixture(frame % 2 ? "camera0_a.jpg" : "camera0_b.jpg")};
}

// A generation-1 USB array with a camera built in (an OV5640, the simulated description's), its
// audio and video endpoints served, found by the system's array discovery on a simulated bus;
// then unplugged in the middle of a picture.
TEST(UsbArrayCameraConnection, ActivatesWithItsCameraPublishesThePicturesInOrderAndEndsCleanlyWhenUnplugged) {
  ZqScopedXdgFolders folders;
  OnlyEnginePlatform platform;
  ZqScopedPlatformOverride platformOverride{platform};
  const std::filesystem::path settings = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
  std::filesystem::create_directories(settings);
  std::ofstream(settings / "disableTimesync").put('\n');

  auto controller = sim::MakeController(5, ZqSimulatedUsbArrayDescription());
  sim::SetCapabilities(*controller, 2, 2, 0);
  controller->statusReply[8] = 4;      // ready, not streaming
  ZqSimulatedUsbSensorEndpoint audio;  // serves the audio packets' bytes
  audio.ServeBulk(*controller, 0x81);
  Endpoint video;
  video.ServeBulk(*controller, Endpoint::kBulkEndpoint);
  ZqSimulatedUsbBus bus;
  bus.Attach(controller);
  // Locals are destroyed in reverse order, so the discovery and the engine go before the driver,
  // the bus and the endpoints they work on.
  ZqScopedMicrophoneArrayDrivers drivers{{std::make_shared<ZqUsbMicrophoneArrayDriver>(
      ZqUsbMicrophoneArrayDiscovery::Environment{bus.HotPlug(), {}, {}})}};
  ConnectionTestEngine engine;
  ArrayConnections::ArrayDiscovery discovery(ArrayConnections::ArrayDiscovery::TimeSyncMode::Disabled);
  discovery.StartDiscovering();

  std::shared_ptr<ArrayConnection> connection;
  ASSERT_TRUE(ZqWaitUntil(
      [&] {
        for (const auto& group : discovery.GetConnections()) {
          auto active = std::dynamic_pointer_cast<ArrayConnection>(group);
          // A connection may be listed before it is active, so the wait asks for both. The shared
          // pointer kept here lets the test still question the connection after discovery has
          // dropped it.
          if (active && active->IsActive()) connection = active;
        }
        return connection != nullptr;
      },
      kGuard));
  std::shared_ptr<BlockInputStream> audioStream;
  std::shared_ptr<BlockInputStream> videoStream;
  for (const auto& stream : connection->GetBlockInputStreams()) {
    if (stream->GetType() == "ArrayAudio") audioStream = stream;
    if (stream->GetType() == VideoDataBlock::kStreamType) videoStream = stream;
  }
  ASSERT_TRUE(audioStream);
  ASSERT_TRUE(videoStream) << "the camera's stream is part of the connection";
  Received audioBlocks;
  Received frames;
  audioStream->Subscribe("test", audioBlocks.Slot(), BlockInputStream::Direct);
  videoStream->Subscribe("test", frames.Slot(), BlockInputStream::Direct);

  // With 4 channels a packet is 74 bytes, so this queues 148000 bytes: 8000 sample sets, about
  // 0.18 s of sound.
  audio.Queue(AudioPackets(2000, 4, 44100));  // less than the audio ring holds
  std::vector<Part> parts = Pictures(1, 4);
  // Only the first two parts of picture 5 follow the four whole pictures, which leaves it open
  // when the array is detached. at(1) throws if a picture has fewer than two parts.
  parts.push_back(Pictures(5, 5).front());
  parts.push_back(Pictures(5, 5).at(1));
  video.QueueParts(parts);
  EXPECT_TRUE(ZqWaitUntil([&] { return frames.Get().size() >= 4 && !audioBlocks.Get().empty(); }, kGuard))
      << frames.Get().size() << " pictures, " << audioBlocks.Get().size() << " audio blocks";
  EXPECT_EQ(frames.Get(), (std::vector<Frame>{Expected(1), Expected(2), Expected(3), Expected(4)}));

  // The array leaves the bus in the middle of picture 5: the connection goes, its streams stop,
  // and the half picture is never published.
  bus.Detach(*controller);
  EXPECT_TRUE(ZqWaitUntil([&] { return discovery.GetConnections().empty(); }, kGuard));
  EXPECT_FALSE(connection->IsActive());
  // Still four: losing the device must not flush the begun picture to the subscriber.
  EXPECT_EQ(frames.Get().size(), 4u);
  videoStream->UnSubscribe("test");
  audioStream->UnSubscribe("test");
  discovery.StopDiscovering();
  audio.Stop();
  video.Stop();
}

}  // namespace usb_array_camera_connection_test
