/*
 * Runs a simulated array against the discovery, device and stream code in a private network.
 * Discovery hands a found array to a callback, the test thread waits for it, takes the array's
 * audio stream and sets it up, and only then does a second thread multicast scripted packets. The
 * stream's block callback stores the first sample of each block, and the checks trace that sample
 * back to the script. Two mutexes guard the two values that callbacks share with the test thread.
 */
#include <zqf/array/description/ZqArrayAudioStream.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayDevices.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArrayDiscovery.h>
#include <zqf/memory/ZqDataBlock.h>

#include "array/net/device/ZqNetMicrophoneArrayGen2Bench.h"
#include "array/net/protocol/ZqSimulatedNetArrayAudio.h"
#include "support/ZqNetArrayResources.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zq_net_microphone_array_gen2_end_to_end_test {

namespace bench = ZqNetMicrophoneArrayGen2Bench;

// The array found by the discovery constructs from the fixture content, hands out its audio
// stream, and that stream assembles the audio the array multicasts.
TEST(ZqNetMicrophoneArrayGen2EndToEnd, DiscoveredArrayStreamsItsAudio) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    const ZqScopedXdgFolders folders;
    ZQ_REQUIRE_PROVIDED(ZqNetArrayResources::WriteStore(), ZqNetArrayResources::kNotWritten);
    const ZqScopedNetMicrophoneArrayGenerations generations(ZqNetMicrophoneArrayDevices());

    const bench::Setup setup;  // "S1": audio header type 2, 8 channels, 64 samples a packet
    ZqSimulatedNetArrayGen2 array(network, bench::Information(setup));
    bench::Prepare(array, setup);
    array.Start();
    array.StartStatusReplies();

    std::mutex mutex;
    std::shared_ptr<ZqMicrophoneArray> found;
    ZqNetMicrophoneArrayDiscovery discovery(false);
    const auto connections = discovery.ConnectToArraysChanged(
        [&](std::shared_ptr<ZqMicrophoneArray> added) {
          std::lock_guard<std::mutex> lock(mutex);
          found = std::move(added);
        },
        [](std::shared_ptr<ZqMicrophoneArray>) {});
    discovery.Start();
    ASSERT_TRUE(ZqWaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return found != nullptr;
    }));
    // The copy is taken under the lock, so the rest of the test can use the array while the
    // discovery callback stays free to replace found.
    std::shared_ptr<ZqMicrophoneArray> device;
    {
      std::lock_guard<std::mutex> lock(mutex);
      device = found;
    }
    ASSERT_NE(std::dynamic_pointer_cast<ZqNetMicrophoneArrayGen2>(device), nullptr);
    EXPECT_EQ(device->GetArrayInformation().serialNumber, "QRA670-00001");

    const auto stream = device->CreateArrayAudioStream();
    const int port = device->GetArrayDescription().GetAudioNetworkProtocol().networkPort;
    std::vector<int16_t> firstSamples;
    std::mutex received;
    const auto connection = stream->ConnectToAudioBlockReady([&](ZqTimestamp, std::shared_ptr<ZqDataBlock> block) {
      std::lock_guard<std::mutex> lock(received);
      firstSamples.push_back(static_cast<const int16_t*>(block->Data())[0]);
    });
    // Setup comes before the sender starts, because multicast packets sent before a receiver has
    // joined the group are lost to it.
    stream->SetupStream({256, 8});
    std::thread sender([&] {
      network.EnterArraySide();
      ZqSimulatedNetArrayAudio audio(setup.address, "225.0.0.201", port, {2, 64, 8, 22676, 0});
      audio.Send(0, 24);
    });
    sender.join();
    // The lock is dropped before each read, since the block callback takes the same mutex and
    // would deadlock if it ran inside the read.
    for (int attempt = 0; attempt < 500; ++attempt) {
      {
        std::lock_guard<std::mutex> lock(received);
        if (!firstSamples.empty()) break;
      }
      stream->ReadNextAudioBlock();
    }
    stream->TeardownStream();
    discovery.Stop();
    std::lock_guard<std::mutex> lock(received);
    ASSERT_FALSE(firstSamples.empty());
    // The first sample of a block is the scripted sample 5 N of channel 0, N one of those sent.
    const int first = firstSamples.front();
    // 24 packets of 64 samples give N from 0 to 1535. A block starting at N = 256 shows 1280,
    // which passes: 1280 % 5 = 0 and 1280 / 5 = 256.
    EXPECT_EQ(first % 5, 0);
    EXPECT_GE(first, 0);
    EXPECT_LT(first / 5, 24 * 64);
  });
  // GTEST_SKIP returns from the function it stands in, so it has to be here and not in the lambda.
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace zq_net_microphone_array_gen2_end_to_end_test
