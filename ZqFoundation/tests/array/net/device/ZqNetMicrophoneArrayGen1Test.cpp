/*
 * Checks the network array device in two layers. The early tests call functions and records of
 * ZqNetMicrophoneArrayGen1_Impl directly with made-up status replies and payloads, without a
 * network. The later ones run inside a private network, where Gen1Bench starts a simulated array
 * and a device is built from that array's information. They then compare the device's answers with
 * the flash contents, the captured log and the list of flash requests, whose unchanged length
 * proves that a value came from a cache. Flash contents have to be set before a device is
 * constructed, because construction already reads them.
 */
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen1.h>

#include <zqf/array/description/ArrayDescriptionConstructionParameters.h>
#include <zqf/array/description/ZqArrayAudioStream.h>
#include <zqf/array/description/ZqDebugMicrophoneArray.h>
#include <zqf/array/description/ZqProductionMicrophoneArray.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayDevices.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen1_Impl.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArrayDiscovery.h>
#include <zqf/array/net/protocol/ZqArrayFlashExchange.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/camera/network/AxisVideoCamera.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "array/net/device/ZqNetArrayGen1Resources.h"
#include "array/net/protocol/ZqSimulatedNetArray.h"
#include "array/net/protocol/ZqSimulatedNetArrayAudio.h"
#include "camera/lens/ZqLensLists.h"
#include "support/ZqErrorText.h"
#include "support/ZqFakeVideoCameras.h"
#include "support/ZqInstantPauses.h"
#include "support/ZqLogCapture.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedXdgFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zq_net_microphone_array_gen1_test {

namespace {

// Serves as the flash page length in Gen1Array() and as the size of the blocks that tests write or
// erase, so the two have to stay equal.
constexpr int kBlockSize = 256;
// The time between two samples, rounded to whole nanoseconds: 1,000,000,000 / 44100 is 22675.7,
// which gives 22676.
constexpr int64_t kPeriodNs = 22676;  // 44100 Hz

// The baseline reply that tests alter one field at a time. Its geometry gives sectors of 4 * 256 =
// 1024 bytes and a flash of 8 * 1024 = 8192 bytes, so sector 4, where the calibration lies, starts
// at byte 4096. Rate code 3 stands for 44100 Hz.
ZqNetworkArrayInformation Gen1Array(const std::string& type = "C2") {
  ZqNetworkArrayInformation information;
  information.address = "10.0.0.201";
  information.arrayType = type;
  information.firmwareMajor = 8;
  information.firmwareMinor = 3;
  information.sampleRateCode = 3;
  information.flashPageLength = kBlockSize;
  information.flashPagesPerSector = 4;
  information.flashSectorCount = 8;
  return information;
}

// The payload of an identity block with the three texts at the offsets of `blockSize`.
std::shared_ptr<ZqDataBlock> IdentityPayload(int blockSize, const std::string& serial, const std::string& article,
                                             const std::string& revision) {
  // The payload is four bytes shorter than the block, so a 1024-byte block carries 1020 bytes and
  // a 4-byte block carries none.
  auto block = ZqHeapDataBlock::Create(static_cast<unsigned long>(blockSize - 4));
  // The zero fill ends the texts, since the copies below write no terminator of their own.
  block->Zero();
  char* bytes = static_cast<char*>(block->Data());
  // Only 1024-byte blocks use the wide layout with texts at 2, 258 and 514. Other sizes use 2, 66
  // and 130. A text has to stay shorter than the gap to the next offset, 64 bytes in the small
  // layout, or it runs into its neighbour.
  const bool large = blockSize == 1024;
  std::memcpy(bytes + 2, serial.data(), serial.size());
  std::memcpy(bytes + (large ? 258 : 66), article.data(), article.size());
  std::memcpy(bytes + (large ? 514 : 130), revision.data(), revision.size());
  return block;
}

// Operation 1 is the hashed read, so a count of 1s equal to the length of the list means that no
// other kind of request was sent.
size_t CountOperation(const std::vector<ZqSimulatedNetArray::FlashRequest>& requests, int operation) {
  size_t count = 0;
  for (const auto& request : requests) count += request.operation == operation ? 1 : 0;
  return count;
}

// The build number survives for 1.100 and for 10.12 but becomes 0 for 7.206, 8.3 and 10.9. The
// pair 10.9 and 10.12 also pins down that minor numbers compare as numbers: as text, "9" would
// sort after "12".
TEST(ZqNetMicrophoneArrayGen1, FirmwareVersionDropsTheBuildWhereArraysSendNone) {
  struct Case {
    uint8_t major, minor, build;
    int expectedBuild;
  };
  for (const Case c :
       {Case{7, 206, 5, 0}, Case{8, 3, 2, 0}, Case{10, 12, 3, 3}, Case{10, 9, 3, 0}, Case{1, 100, 4, 4}}) {
    ZqNetworkArrayInformation information;
    information.firmwareMajor = c.major;
    information.firmwareMinor = c.minor;
    information.firmwareBuild = c.build;
    // The failure message casts the parts to int because a stream prints a uint8_t as a character.
    EXPECT_EQ(ZqNetMicrophoneArrayGen1_Impl::FirmwareVersionOf(information),
              ZqVersion(c.major, c.minor, c.expectedBuild, ""))
        << int(c.major) << "." << int(c.minor) << "." << int(c.build);
  }
}

TEST(ZqNetMicrophoneArrayGen1, IdentityTextsLieWhereTheBlockSizeSaysAndEndWithThePayload) {
  using Texts = ZqNetMicrophoneArrayGen1_Impl::IdentityTexts;
  // Puts the three texts into one vector in the order serial, article, revision, so that a single
  // comparison covers them all and a swapped pair shows up.
  const auto read = [](const std::shared_ptr<ZqDataBlock>& payload, int blockSize) {
    const Texts texts = ZqNetMicrophoneArrayGen1_Impl::ReadIdentityTexts(*payload, blockSize);
    return std::vector<std::string>{texts.serialNumber, texts.articleNumber, texts.revisionNumber};
  };
  const std::vector<std::string> expected{"QRA00017", "QRA-610-S-ODFAI", "A10-2.3-2.4-0.0"};
  EXPECT_EQ(read(IdentityPayload(1024, expected[0], expected[1], expected[2]), 1024), expected);
  // A 512-byte block still uses the small offsets 66 and 130; the wide ones belong to 1024 bytes
  // alone.
  EXPECT_EQ(read(IdentityPayload(512, expected[0], expected[1], expected[2]), 512), expected);
  // A 1024-byte block read with the offsets of a smaller one finds nothing at 66 and 130.
  EXPECT_EQ(read(IdentityPayload(1024, "S", "A", "R"), 512), (std::vector<std::string>{"S", "", ""}));

  // Blocks of 132 bytes: the revision offset lies past the 128-byte payload, the article runs to
  // its end without a zero byte.
  auto small = ZqHeapDataBlock::Create(128);
  std::memset(small->Data(), 'x', 128);
  // The serial starts at byte 2, so a zero in byte 0 must not cut it short.
  static_cast<char*>(small->Data())[0] = 0;
  // The lengths follow from the 128-byte payload: the serial runs from 2 to the end, 128 - 2 = 126
  // characters, and the article from 66, 128 - 66 = 62. The revision would start at 130, past the
  // end, and so is empty rather than read out of bounds.
  EXPECT_EQ(read(small, 132), (std::vector<std::string>{std::string(126, 'x'), std::string(62, 'x'), ""}));
  // A 4-byte block has an empty payload, so even the serial's offset lies past the end and all
  // three texts come back empty.
  EXPECT_EQ(read(ZqHeapDataBlock::Create(0), 4), (std::vector<std::string>{"", "", ""}));
}

// Codes 1 and 3 give 44100 Hz, while 0, 2 and 7 give 33075 Hz. Code 7 shows that the lowest bit
// alone does not decide. The code 0xFFFF is refused with an error.
TEST(ZqNetMicrophoneArrayGen1, SampleRateFollowsTheStatusReplyCode) {
  struct Case {
    uint16_t code;
    double expectedHz;
  };
  for (const Case c : {Case{1, 44100.0}, Case{3, 44100.0}, Case{0, 33075.0}, Case{2, 33075.0}, Case{7, 33075.0}}) {
    ZqNetworkArrayInformation information = Gen1Array();
    information.sampleRateCode = c.code;
    ZqNetMicrophoneArrayGen1_Impl record(information);
    EXPECT_EQ(record.GetSamplerate(), c.expectedHz) << c.code;
    // The look-up also leaves its result in mSampleRateHz.
    EXPECT_EQ(record.mSampleRateHz, c.expectedHz) << c.code;
  }
  ZqNetworkArrayInformation information = Gen1Array();
  information.sampleRateCode = 0xFFFF;
  ZqNetMicrophoneArrayGen1_Impl record(information);
  // Asking twice shows that a refused code is not remembered as an answer: the second call throws
  // the same error instead of returning a stale rate.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { record.GetSamplerate(); }),
              "Sample rate from register is not supported for this array generation");
  }
  // The failed look-ups leave the field at zero, so it never holds a rate that was not accepted.
  EXPECT_EQ(record.mSampleRateHz, 0.0);
}

// With pages of 4 bytes nothing is left for a payload after the four bytes of overhead, so the
// identity keeps what the status reply gives and its flash texts stay empty.
TEST(ZqNetMicrophoneArrayGen1, BlocksWithoutHashedPayloadLeaveTheIdentityUnread) {
  ZqNetworkArrayInformation information = Gen1Array();
  information.flashPageLength = 4;
  information.firmwareMajor = 7;
  information.firmwareMinor = 206;
  information.firmwareBuild = 5;
  ZqNetMicrophoneArrayGen1_Impl record(information);
  // Taken before the look-up and compared afterwards: an equal value shows that
  // GetArrayInformation() used up no request identifier. This is how the test, which has no array
  // to ask, sees that nothing was sent.
  const uint16_t before = record.NextIdentifier();
  const ZqMicrophoneArray::ArrayInformation identity = record.GetArrayInformation();
  EXPECT_EQ(identity.identifier, "10.0.0.201");
  EXPECT_EQ(identity.family, "C2");
  // The reply says 7.206.5, and the build is dropped as for other arrays of that firmware.
  EXPECT_EQ(identity.firmwareVersion, ZqVersion(7, 206, 0, ""));
  EXPECT_EQ(identity.serialNumber, "");
  EXPECT_EQ(identity.articleNumber, "");
  EXPECT_EQ(identity.revisionNumber, "");
  EXPECT_EQ(identity.staticConfigurationVersion, ZqVersion());
  EXPECT_EQ(record.NextIdentifier(), before);
  // The result is cached even though the texts are empty.
  EXPECT_EQ(record.mInformationCache.family, "C2");
}

// Camera data as ZqCameraData::AsList gives it, with lens descriptions of our lens files.
ZqKeyValueList CameraData(const std::vector<std::string>& lensNames) {
  // The opening angle marks the origin of a lens: names containing "Axis" get 52.0 and others
  // 110.0, so a test can tell from the angle alone which kind was picked.
  ZqValueList lenses;
  for (const std::string& name : lensNames) {
    const ZqKeyValueList parameters =
        ZqWholeLensList(
            {{"LensProjetionKeyValueList",
              ZqKeyValueList{{"Horizontal opening angle", name.find("Axis") != std::string::npos ? 52.0 : 110.0}}}})
            .Get("LensProjetionKeyValueList")
            .GetKeyValueList();
    ZqKeyValueList lens;
    lens.Add({"name", name});
    lens.Add({"Lens projection", "Rectilinear"});
    lens.Add({"Parameters", parameters});
    // Each entry of "lenstypes" is a list that holds the lens under the key "lens". The look-up
    // depends on this extra level, and an entry without it raises an error.
    lenses.Add(ZqKeyValueList().Add({"lens", lens}));
  }
  ZqKeyValueList data;
  data.Add({"Camera position (x,y,z)", "0.01,0.02,0.03"});
  data.Add({"lenstypes", lenses});
  return data;
}

// "Wide" comes first in the list but lacks the camera name, so the look-up has to pass over it and
// take "Axis 212 PTZ". The angle of 52.0 instead of 110.0 confirms this.
TEST(ZqNetMicrophoneArrayGen1, DefaultLensIsTheFirstLensNamedAfterTheCamera) {
  const auto lens = ZqNetMicrophoneArrayGen1_Impl::DefaultCameraLens(CameraData({"Wide", "Axis 212 PTZ", "Axis Other"}),
                                                                     "Axis", "QRA1");
  ASSERT_TRUE(lens);
  const ZqKeyValueList list = lens->AsList();
  EXPECT_EQ(list.Get("Camera position (x,y,z)").GetString(), "0.01,0.02,0.03");
  // The camera data carries no rotation or sensor offset, so these entries have to be filled in
  // with zeros.
  for (const char* zero : {"Camera rotation", "Rotation around y-axis", "Rotation around x-axis",
                           "Image sensor x offset", "Image sensor y offset"}) {
    EXPECT_EQ(list.Get(zero).GetDouble(), 0.0) << zero;
  }
  EXPECT_EQ(list.Get("Lens projection").GetString(), "Rectilinear");
  EXPECT_EQ(list.Get("LensProjetionKeyValueList").GetKeyValueList().Get("Horizontal opening angle").GetDouble(), 52.0);
  EXPECT_EQ(lens->GetArraySerial(), "QRA1");
  EXPECT_TRUE(lens->HasProjection());

  // Two outcomes are kept apart: a well-formed list without a match, or with no lenses at all,
  // gives a null lens, while camera data that lacks an expected entry throws
  // std::invalid_argument.
  EXPECT_FALSE(ZqNetMicrophoneArrayGen1_Impl::DefaultCameraLens(CameraData({"Wide", "Narrow"}), "Axis", "QRA1"));
  EXPECT_FALSE(ZqNetMicrophoneArrayGen1_Impl::DefaultCameraLens(CameraData({}), "Axis", "QRA1"));
  ZqKeyValueList withoutLenses;
  withoutLenses.Add({"Camera position (x,y,z)", "0,0,0"});
  EXPECT_THROW(ZqNetMicrophoneArrayGen1_Impl::DefaultCameraLens(withoutLenses, "Axis", "QRA1"), std::invalid_argument);
  // A lens known by name alone (an empty description) has no "lens" entry.
  ZqKeyValueList undescribed;
  undescribed.Add({"Camera position (x,y,z)", "0,0,0"});
  undescribed.Add({"lenstypes", ZqValueList().Add(ZqKeyValueList())});
  EXPECT_THROW(ZqNetMicrophoneArrayGen1_Impl::DefaultCameraLens(undescribed, "Axis", "QRA1"), std::invalid_argument);
}

TEST(ZqNetMicrophoneArrayGen1, ListsTheSupportedTypesByTypeThenListedVersion) {
  const auto arrays = ZqNetMicrophoneArrayGen1::ListSupportedArrays();
  // Versions are ordered by number within a type, so C2 lists 7.200, then 7.206, then 8.3. A type
  // with several versions appears once for each.
  const std::vector<std::pair<std::string, ZqVersion>> expected = {
      {"B0", {1, 100, 0, ""}}, {"B1", {7, 200, 0, ""}}, {"B1", {7, 206, 0, ""}},
      {"C1", {7, 200, 0, ""}}, {"C1", {7, 206, 0, ""}}, {"C2", {7, 200, 0, ""}},
      {"C2", {7, 206, 0, ""}}, {"C2", {8, 3, 0, ""}},   {"C3", {8, 3, 0, ""}},
  };
  // Nine pairs from the table: B0 1, B1 2, C1 2, C2 3, C3 1.
  ASSERT_EQ(arrays.size(), expected.size());
  // The size check above has to be fatal, because this loop indexes both lists with the same i.
  for (size_t i = 0; i < arrays.size(); ++i) {
    const auto* parameters = dynamic_cast<const ArrayTypeAndFwArrayDescriptionConstructionParameters*>(arrays[i].get());
    ASSERT_NE(parameters, nullptr) << i;
    EXPECT_EQ(parameters->GetArrayType(), expected[i].first) << i;
    EXPECT_EQ(parameters->GetFirmware(), expected[i].second) << i;
    // The table knows arrays by type and firmware, so the article is a fixed placeholder text.
    EXPECT_EQ(parameters->GetArticle(), "unknown") << i;
  }
}

// One array on the narrow network with our descriptions in a private store.
struct Gen1Bench {
  // The descriptions are written before the array starts, and so before any test can construct a
  // device that looks them up. The check is not fatal: if writing fails, the message is recorded
  // and the test body still runs.
  explicit Gen1Bench(ZqPrivateNetwork& network, ZqNetworkArrayInformation information = Gen1Array())
      : array(network, information) {
    EXPECT_TRUE(ZqNetArrayGen1Resources::WriteStore()) << ZqNetArrayGen1Resources::kNotWritten;
    array.Start();
  }
  // Declared before the array so that the private folders are in place first and, as members are
  // destroyed in reverse order, are still there while the array shuts down.
  ZqScopedXdgFolders folders;
  ZqSimulatedNetArray array;
};

// Walks through a whole construction with a readable identity but no stored calibration, then
// shows that later calls are answered without touching the flash.
TEST(ZqNetMicrophoneArrayGen1, ConstructsFromItsStatusReplyAndFlashIdentity) {
  const auto skipped = ZqRunInPrivateNetwork(ZqNarrowArrayNetwork(), [](ZqPrivateNetwork& network) {
    Gen1Bench bench(network);
    bench.array.SetIdentity("QRA00017", "QRA-610-S-ODFAI", "A10-2.3-2.4-0.0");
    // The capture starts before the constructor because the failed calibration load, counted
    // below, is logged before the test asks for a camera.
    ZqLogCapture log;
    ZqNetMicrophoneArrayGen1 device(bench.array.Information());

    EXPECT_EQ(device.GetArrayIdentifier(), "10.0.0.201");
    const ZqMicrophoneArray::ArrayInformation identity = device.GetArrayInformation();
    EXPECT_EQ(identity.identifier, "10.0.0.201");
    EXPECT_EQ(identity.family, "C2");
    EXPECT_EQ(identity.serialNumber, "QRA00017");
    EXPECT_EQ(identity.articleNumber, "QRA-610-S-ODFAI");
    EXPECT_EQ(identity.revisionNumber, "A10-2.3-2.4-0.0");
    EXPECT_EQ(identity.firmwareVersion, ZqVersion(8, 3, 0, ""));
    EXPECT_EQ(device.MissingStaticFields(), std::make_pair(false, std::string()));
    EXPECT_EQ(device.GetArrayRuntimeInformation().identifier, "10.0.0.201");

    const ArrayDescription& description = device.GetArrayDescription();
    EXPECT_TRUE(description.Good());
    EXPECT_EQ(description.GetMicrophoneElementCount(), ZqNetArrayGen1Resources::kMicrophones);
    EXPECT_EQ(description.GetArraySerial(), "QRA00017");

    // The identity block, then one read of sector 4 for each calibration source; all hashed reads.
    const auto requests = bench.array.FlashRequests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].operation, 1);
    EXPECT_EQ(requests[0].sector, 0);
    EXPECT_EQ(requests[0].block, 0);
    // The loop starts at 1 because request 0 is the identity read. The number of calibration reads
    // is left open; only their sector is fixed.
    for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].sector, 4) << i;
    EXPECT_EQ(CountOperation(requests, 1), requests.size());

    // No calibration in flash: the lens is the description's second lens, the first with "Axis".
    EXPECT_EQ(log.Count("Failed to load camera calibration"), 1u);
    const auto cameras = device.GetVideoCameras();
    ASSERT_EQ(cameras.size(), 1u);
    const auto* axis = dynamic_cast<const AxisVideoCamera*>(cameras[0].get());
    ASSERT_NE(axis, nullptr);
    // The camera's name is built from the serial number in flash, so the identity has to be known
    // before the camera is made.
    EXPECT_EQ(axis->GetDeviceName(), "QRA00017 - Axis 212 Ptz");
    EXPECT_EQ(axis->Host(), "10.0.0.10");
    EXPECT_EQ(axis->Port(), 2053);
    ASSERT_TRUE(axis->GetCameraLens());
    const ZqKeyValueList lens = axis->GetCameraLens()->AsList();
    // The flash holds no calibration, so 52.0 can only have come from the lens descriptions in the
    // store.
    EXPECT_EQ(lens.Get("LensProjetionKeyValueList").GetKeyValueList().Get("Horizontal opening angle").GetDouble(),
              52.0);
    EXPECT_EQ(lens.Get("Rotation around y-axis").GetDouble(), 0.0);
    EXPECT_EQ(axis->GetCameraLens()->GetArraySerial(), "QRA00017");

    // Caches: neither the identity nor the lens is read again.
    EXPECT_EQ(device.GetArrayInformation().serialNumber, "QRA00017");
    // Compares pointers, not contents: the same lens object has to come back.
    EXPECT_EQ(device.Impl()->GetCameraLens("QRA00017"), axis->GetCameraLens());
    EXPECT_EQ(bench.array.FlashRequests().size(), requests.size());

    // The views are new on every call; a reboot only marks the array.
    const auto debug = device.GetDebugMicrophoneArray();
    EXPECT_NE(debug, device.GetDebugMicrophoneArray());
    EXPECT_NE(device.GetProductionMicrophoneArray(), nullptr);
    EXPECT_FALSE(device.ArrayMarkedForRediscovery());
    device.Reboot();
    EXPECT_TRUE(device.ArrayMarkedForRediscovery());
    EXPECT_EQ(bench.array.FlashRequests().size(), requests.size());

    EXPECT_FALSE(device.DynamicSamplerateSupported());
    EXPECT_TRUE(device.WaitForDeviceReady(0));
    EXPECT_FALSE(device.TimingSupported());
    // Even the rate already in use is refused, since the device does not support setting one at
    // all.
    EXPECT_THROW(device.SetSamplerate(44100.0), ZqMicrophoneArray::APINotSupportedException);
  });
  // The runner gives back a reason when the private network cannot be had. The skip stands out
  // here because the macro returns from the function around it, and inside the lambda that would
  // end only the lambda.
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetMicrophoneArrayGen1, StreamsAudioFromItsMulticastGroupOneStreamAtATime) {
  const auto skipped = ZqRunInPrivateNetwork(ZqNarrowArrayNetwork(), [](ZqPrivateNetwork& network) {
    Gen1Bench bench(network);
    bench.array.SetIdentity("QRA00017", "QRA-610-S-ODFAI", "A10-2.3-2.4-0.0");
    ZqNetMicrophoneArrayGen1 device(bench.array.Information());
    EXPECT_EQ(device.GetSamplerate(), 44100.0);

    std::shared_ptr<ZqArrayAudioStream> stream = device.CreateArrayAudioStream();
    ASSERT_TRUE(stream);
    // The first stream is still held in `stream`, and that alone makes the second request fail.
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { device.CreateArrayAudioStream(); }),
              "Array audio handle already created");
    EXPECT_EQ(stream->GetSampleRate(), 44100.0);
    EXPECT_EQ(device.Impl()->mMulticastGroup, "225.0.0.201");

    // Declared before the connection, whose callback writes into it by reference, so the
    // connection is destroyed first.
    std::vector<int16_t> firstSamples;
    const auto connection = stream->ConnectToAudioBlockReady([&](ZqTimestamp, std::shared_ptr<ZqDataBlock> block) {
      firstSamples.push_back(static_cast<const int16_t*>(block->Data())[0]);
    });
    const int channels = ZqNetArrayGen1Resources::kMicrophones;
    // The stream is set up before the sender starts, so that a receiver is already there when the
    // packets go out.
    stream->SetupStream({256, channels});
    std::thread sender([&] {
      // The sending thread enters the array side itself, before it opens its audio source, while
      // the reading stays on the thread of the test.
      network.EnterArraySide();
      ZqSimulatedNetArrayAudio audio("10.0.0.201", "225.0.0.201", ZqNetArrayGen1Resources::kAudioPort,
                                     {0, ZqNetArrayGen1Resources::kSamplesPerPacket, channels, kPeriodNs, 0});
      audio.Send(0, 8);
    });
    // Sending is finished before the first read, so one call to ReadNextAudioBlock() has all its
    // data waiting and must report exactly one block.
    sender.join();
    EXPECT_TRUE(stream->ReadNextAudioBlock());
    stream->TeardownStream();
    ASSERT_EQ(firstSamples.size(), 1u);
    EXPECT_EQ(firstSamples[0], ZqScriptedSample(0, 0));

    // Once the stream is let go, another can be made; of two callers at once, one gets it.
    stream.reset();
    std::shared_ptr<ZqArrayAudioStream> made[2];
    std::string refused[2];
    std::thread callers[2];
    for (int i = 0; i < 2; ++i) {
      // The index is captured by value because the loop changes it while the threads run. Each
      // thread writes only its own slots, so the arrays need no lock, and they are read after both
      // joins.
      callers[i] = std::thread([&, i] {
        try {
          made[i] = device.CreateArrayAudioStream();
        } catch (const std::runtime_error& error) {
          refused[i] = error.what();
        }
      });
    }
    for (std::thread& caller : callers) caller.join();
    // True when exactly one pointer is null. The winner's stream stays in `made`, so the other
    // caller is refused even if the two happen to run one after the other.
    EXPECT_NE(made[0] == nullptr, made[1] == nullptr);
    // The winner leaves its text empty, so the sum is the message once. Two refusals would give it
    // twice, and none would give an empty text.
    EXPECT_EQ(refused[0] + refused[1], "Array audio handle already created");
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// A camera that hands its streams out without keeping them.
class UnkeptStreamCamera : public ZqFakeVideoCamera {
 public:
  using ZqFakeVideoCamera::ZqFakeVideoCamera;
  // The caller's pointer is the only owner of the new stream. A test can therefore end the stream
  // by resetting that pointer and see whether the device then allows another.
  std::shared_ptr<ZqVideoStream> CreateVideoStream(const ZqVideoStreamFormat& format) override {
    asked = format;
    return std::make_shared<ZqFakeVideoStream>(format);
  }
  // The format of the latest request, kept so that a test can see what the device asked for.
  ZqVideoStreamFormat asked;
};

TEST(ZqNetMicrophoneArrayGen1, RefusesStreamsItCannotMake) {
  const auto skipped = ZqRunInPrivateNetwork(ZqNarrowArrayNetwork(), [](ZqPrivateNetwork& network) {
    ZqNetworkArrayInformation information = Gen1Array();
    information.sampleRateCode = 0xFFFF;
    Gen1Bench bench(network, information);
    ZqNetMicrophoneArrayGen1 device(information);
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { device.CreateArrayAudioStream(); }),
                "Sample rate from register is not supported for this array generation");
    }
    // The failed attempts leave no stream behind that could block a later one.
    EXPECT_TRUE(device.Impl()->mAudioStream.expired());

    // Only header type 0 is a generation-1 stream.
    ZqNetMicrophoneArrayGen1 other(Gen1Array());
    // The protocol is changed in a copy and has to be set back into the description to take
    // effect.
    ArrayDescription::AudioNetworkProtocol protocol = other.Impl()->mDescription.GetAudioNetworkProtocol();
    protocol.headerFormat = ArrayDescription::AudioNetworkProtocol::HeaderFormat::V2;
    other.Impl()->mDescription.SetAudioNetworkProtocol(protocol);
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { other.CreateArrayAudioStream(); }),
              "Unknown header implementation");

    // Video: only the array's own camera, one stream at a time.
    const auto foreign = std::make_shared<ZqFakeVideoCamera>("elsewhere", "Elsewhere");
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { other.CreateVideoStream(foreign); }), "No Matching camera");
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { other.CreateVideoStream(nullptr); }), "No Matching camera");
    const auto own = std::make_shared<UnkeptStreamCamera>("10.0.0.10:2053", "Axis");
    // Replaces the camera the device made for itself, so that `own` counts as the array's camera
    // and its streams can be watched.
    other.Impl()->mCamera = own;
    auto video = other.CreateVideoStream(own);
    ASSERT_TRUE(video);
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { other.CreateVideoStream(own); }), "Already created video stream");
    // Releasing the only owner ends the stream, and the same request that was just refused now
    // succeeds.
    video.reset();
    EXPECT_TRUE(other.CreateVideoStream(own));
    // A JPEG stream of no stated size.
    EXPECT_EQ(own->asked, (ZqVideoStreamFormat{ZqVideoStreamFormat::Encoding::Jpeg, 0, 0}));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// Any one of the three texts being empty counts as missing. The message speaks of the serial
// number in each of these cases, even when it is the article or the revision that is absent.
TEST(ZqNetMicrophoneArrayGen1, ReportsIdentityFieldsMissingFromFlash) {
  const auto skipped = ZqRunInPrivateNetwork(ZqNarrowArrayNetwork(), [](ZqPrivateNetwork& network) {
    Gen1Bench bench(network);
    struct Case {
      const char* serial;
      const char* article;
      const char* revision;
      bool missing;
    };
    const Case cases[] = {
        {"QRA00017", "QRA-610-S-ODFAI", "A10-2.3-2.4-0.0", false},
        {"QRA00017", "QRA-610-S-ODFAI", "", true},
        {"QRA00017", "", "A10-2.3-2.4-0.0", true},
        {"", "QRA-610-S-ODFAI", "A10-2.3-2.4-0.0", true},
    };
    for (const Case& c : cases) {
      bench.array.SetIdentity(c.serial, c.article, c.revision);
      // A new device for each case, because a device caches the identity it has read and would not
      // notice the changed flash.
      ZqNetMicrophoneArrayGen1 device(bench.array.Information());
      const auto missing = device.MissingStaticFields();
      EXPECT_EQ(missing.first, c.missing) << c.serial << "/" << c.article << "/" << c.revision;
      EXPECT_EQ(missing.second, c.missing ? "Missing serial number stored in flash" : "");
    }

    // An erased identity block fails its checksum after one read: logged, texts empty, cached.
    bench.array.SetBlock(0, 0, std::vector<uint8_t>(kBlockSize, 0xFF));
    ZqLogCapture log;
    // The array's list still holds the requests of the earlier devices, so this count is the index
    // of the first request made by the next one.
    const size_t before = bench.array.FlashRequests().size();
    ZqNetMicrophoneArrayGen1 device(bench.array.Information());
    EXPECT_EQ(bench.array.FlashRequests()[before].sector, 0);
    EXPECT_EQ(
        log.Count("virtual ZqMicrophoneArray::ArrayInformation ZqNetMicrophoneArrayGen1::GetArrayInformation() "
                  "const Failed to load array info: ZqArrayFlashNoValidDataException read sector: 0, block: 0, hashed"),
        1u);
    EXPECT_EQ(device.GetArrayInformation().serialNumber, "");
    EXPECT_EQ(device.MissingStaticFields(), std::make_pair(true, std::string("Missing serial number stored in flash")));
    // A failed identity read is cached like a good one: asking again adds no request, and the
    // texts stay empty.
    const size_t after = bench.array.FlashRequests().size();
    device.GetArrayInformation();
    EXPECT_EQ(bench.array.FlashRequests().size(), after);
    // With an empty serial the camera name starts with the separator.
    EXPECT_EQ(device.GetVideoCameras().at(0)->GetDeviceName(), " - Axis 212 Ptz");
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetMicrophoneArrayGen1, TakesTheCameraLensFromSectorFourFirst) {
  const auto skipped = ZqRunInPrivateNetwork(ZqNarrowArrayNetwork(), [](ZqPrivateNetwork& network) {
    Gen1Bench bench(network);
    bench.array.SetIdentity("QRA00017", "QRA-610-S-ODFAI", "A10-2.3-2.4-0.0");
    // Fails loudly instead of returning a wrong lens: at(0) throws without a camera, and the cast
    // to a reference throws for another camera type. A null result thus means a camera that has no
    // lens.
    const auto lensOf = [](const ZqNetMicrophoneArrayGen1& device) {
      return dynamic_cast<const AxisVideoCamera&>(*device.GetVideoCameras().at(0)).GetCameraLens();
    };

    // A binary value holding the lens list, as the production view stores it.
    ZqKeyValueList stored;
    stored.Add({"Camera position (x,y,z)", "0.1, 0.2, 0.3"});
    stored.Add({"Lens projection", "Rectilinear"});
    // The angle 61.0 differs from the 52.0 of the descriptions, so finding it later proves that
    // the lens came from flash.
    stored.Add({"LensProjetionKeyValueList", ZqKeyValueList().Add({"Horizontal opening angle", 61.0})});
    stored = ZqWholeLensList(stored);
    const ZqHeapDataBlock binary = ZqBinaryWriter::WriteKeyValueList(stored);
    // The length is passed along because binary data may contain zero bytes, at which a plain C
    // string would end.
    bench.array.SetFlashStream(4, std::string(static_cast<const char*>(binary.Data()), binary.Size()));
    {
      ZqLogCapture log;
      // Each flash content gets its own device, since a lens that was found is cached for the life
      // of the device.
      ZqNetMicrophoneArrayGen1 device(bench.array.Information());
      ASSERT_TRUE(lensOf(device));
      EXPECT_EQ(lensOf(device)
                    ->AsList()
                    .Get("LensProjetionKeyValueList")
                    .GetKeyValueList()
                    .Get("Horizontal opening angle")
                    .GetDouble(),
                61.0);
      EXPECT_EQ(lensOf(device)->GetArraySerial(), "QRA00017");
      // A lens found in flash must not leave a failure in the log, unlike the fallback to the
      // descriptions.
      EXPECT_EQ(log.Count("Failed to load camera calibration"), 0u);
    }

    // A legacy calibration of the newest layout.
    bench.array.SetFlashStream(4,
                               "stored calibration\n"
                               "Array camera\n"
                               "com.brellix.VideoCameraConnection.CameraCalibration\n"
                               "cParameters\nCamera mount\ncom.brellix.CameraLens\n"
                               "pCamera position (x,y,z)\n0.01, 0.02, -0.03\n"
                               "pLens projection\nRectilinear\n"
                               "cProjection configuration\nRectilinear projection\n"
                               "com.brellix.videocamera.LensProjection.Rectilinear projection\n"
                               "pHorizontal opening angle\n47.5\n"
                               "e\n"
                               "e\n"
                               "e");
    {
      ZqNetMicrophoneArrayGen1 device(bench.array.Information());
      ASSERT_TRUE(lensOf(device));
      const ZqKeyValueList list = lensOf(device)->AsList();
      // The position is kept as the text that was stored, including the blanks after the commas.
      EXPECT_EQ(list.Get("Camera position (x,y,z)").GetString(), "0.01, 0.02, -0.03");
      EXPECT_EQ(list.Get("LensProjetionKeyValueList").GetKeyValueList().Get("Horizontal opening angle").GetDouble(),
                47.5);
    }

    // Nothing usable in flash and no "Axis" lens for the type: a camera without lens.
    bench.array.ChangeFlash([](std::vector<uint8_t>& flash) {
      // Erases sector 4 and nothing else: with 4 pages of 256 bytes per sector it spans bytes 4096
      // to 5119. The identity in sector 0 stays readable.
      std::fill(flash.begin() + 4 * 4 * kBlockSize, flash.begin() + 5 * 4 * kBlockSize, 0xFF);
    });
    // The simulated array stays as it is; only the copy handed to the device names another type,
    // which selects other descriptions.
    ZqNetworkArrayInformation c3 = bench.array.Information();
    c3.arrayType = "C3";
    ZqLogCapture log;
    ZqNetMicrophoneArrayGen1 device(c3);
    EXPECT_TRUE(device.GetArrayDescription().Good());
    EXPECT_EQ(lensOf(device), nullptr);
    EXPECT_EQ(
        log.Count("std::shared_ptr<const CameraLens> ZqNetMicrophoneArrayGen1_Impl::GetCameraLens(const std::string &) "
                  "Failed to load camera calibration: "),
        1u);
    // Nothing was cached: the next look reads the flash again.
    const size_t before = bench.array.FlashRequests().size();
    // A missing lens is treated differently from an unreadable identity, whose empty result is
    // kept. Here each look-up tries again, so a calibration stored later can still be found.
    EXPECT_EQ(device.Impl()->GetCameraLens("QRA00017"), nullptr);
    EXPECT_GT(bench.array.FlashRequests().size(), before);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetMicrophoneArrayGen1, LensesWithoutDescriptionLeaveTheCameraWithoutLens) {
  const auto skipped = ZqRunInPrivateNetwork(ZqNarrowArrayNetwork(), [](ZqPrivateNetwork& network) {
    Gen1Bench bench(network);
    bench.array.SetIdentity("QRA00017", "QRA-610-S-ODFAI", "A10-2.3-2.4-0.0");
    // The path is asked for only after the bench has set up its private folders and written the
    // store.
    const std::filesystem::path lenses =
        ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing) /
        "drivers/Camera/internal";
    // remove_all() returns the number of entries removed, and 0 for a path that does not exist.
    // Requiring more than 0 ensures that the lens files really were there, so a changed path
    // cannot make the test meaningless.
    ASSERT_GT(std::filesystem::remove_all(lenses), 0u);

    ZqLogCapture log;
    ZqNetMicrophoneArrayGen1 device(bench.array.Information());
    // The constructor catches the look-up error, logs it once and goes on, so the array stays
    // usable with a camera that has no lens.
    EXPECT_EQ(
        log.Count(
            "ZqNetMicrophoneArrayGen1::ZqNetMicrophoneArrayGen1(ZqNetMicrophoneArray::NetworkArrayInformation) : "),
        1u);
    const auto cameras = device.GetVideoCameras();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(dynamic_cast<const AxisVideoCamera&>(*cameras[0]).GetCameraLens(), nullptr);
    // The lens look-up itself passes the error of the camera data on.
    EXPECT_THROW(device.Impl()->GetCameraLens("QRA00017"), std::invalid_argument);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// The arrays the discovery adds and removes, in order.
class ArrayEvents {
 public:
  // The callbacks capture this object, so it has to outlive the returned connections. They may run
  // on a thread of the discovery, which is why the events are guarded by a lock.
  std::vector<ZqScopedConnection> Connect(ZqNetMicrophoneArrayDiscovery& discovery) {
    return discovery.ConnectToArraysChanged([this](auto array) { Record(true, array); },
                                            [this](auto array) { Record(false, array); });
  }
  // The count covers all events since the start, not just new ones, so a wait for events that have
  // already come returns at once. After 60 seconds without enough events the result is false, and
  // a test fails instead of hanging.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(60), [&] { return mEvents.size() >= count; });
  }
  // Returns a copy, so the caller can go through it without the lock while further events arrive.
  // The pointers in it also keep removed devices alive.
  std::vector<std::pair<bool, std::shared_ptr<ZqMicrophoneArray>>> All() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }

 private:
  // The lock is released before the notification, so that a woken waiter can take it straight
  // away.
  void Record(bool added, const std::shared_ptr<ZqMicrophoneArray>& array) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.emplace_back(added, array);
    }
    mChanged.notify_all();
  }
  // Guards mEvents, which is touched by the recording callbacks and by the waiting test.
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<std::pair<bool, std::shared_ptr<ZqMicrophoneArray>>> mEvents;
};

// Follows one array through three events: added, removed after the reboot mark, and added again as
// a new object.
TEST(ZqNetMicrophoneArrayGen1, DiscoveryMakesTheDeviceFromTheStatusReplyAndRemakesItAfterAReboot) {
  const auto skipped = ZqRunInPrivateNetwork(ZqNarrowArrayNetwork(), [](ZqPrivateNetwork& network) {
    Gen1Bench bench(network);
    bench.array.SetIdentity("QRA00017", "QRA-610-S-ODFAI", "A10-2.3-2.4-0.0");
    // Makes the device types known to the discovery for this test only, and has to be in place
    // before the discovery starts.
    const ZqScopedNetMicrophoneArrayGenerations devices(ZqNetMicrophoneArrayDevices());
    const ZqInstantPauses pauses;
    // The generation-1 types come first in the listing of both generations.
    const auto supported = ZqNetMicrophoneArray::ListSupportedArrays();
    // The listing needs at least the nine generation-1 entries, because index 8 is read below as
    // the last of them.
    ASSERT_GE(supported.size(), 9u);
    EXPECT_EQ(supported[0]->GetArrayType(), "B0");
    EXPECT_EQ(supported[8]->GetArrayType(), "C3");

    ZqNetMicrophoneArrayDiscovery discovery(false);
    ArrayEvents events;
    // Connected before Start(), so that the first array cannot be reported unheard. Declared after
    // the events, so that the connections are gone before the object they call into.
    const auto connections = events.Connect(discovery);
    discovery.Start();
    ASSERT_TRUE(events.WaitFor(1));
    const auto first = std::dynamic_pointer_cast<ZqNetMicrophoneArrayGen1>(events.All()[0].second);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetArrayInformation().serialNumber, "QRA00017");
    EXPECT_TRUE(first->GetArrayDescription().Good());
    const size_t identityReads = 1;

    first->Reboot();
    // Reboot() itself only marks the device. The discovery answers the mark with a removal and a
    // new arrival, which makes three events together with the first.
    ASSERT_TRUE(events.WaitFor(3));
    discovery.Stop();
    const auto all = events.All();
    EXPECT_FALSE(all[1].first);
    // The removal has to name the very object that was added, not just an equal one.
    EXPECT_EQ(all[1].second, all[0].second);
    EXPECT_TRUE(all[2].first);
    const auto second = std::dynamic_pointer_cast<ZqNetMicrophoneArrayGen1>(all[2].second);
    ASSERT_TRUE(second);
    // The old device is still held by `first`, so the new one cannot have been given its address
    // by chance.
    EXPECT_NE(second, first);
    // The mark belongs to the old object. If the new one carried it too, the discovery would have
    // cause to remake it again.
    EXPECT_FALSE(second->ArrayMarkedForRediscovery());
    // The new object read the identity block again; the discovery's probe asked for the same
    // block before each object was made.
    size_t reads = 0;
    for (const auto& request : bench.array.FlashRequests()) reads += request.sector == 0 && request.block == 0 ? 1 : 0;
    // Two objects were made, each with one probe read and one read of its own: 2 * (1 + 1) = 4.
    EXPECT_EQ(reads, 2 * (identityReads + 1));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace zq_net_microphone_array_gen1_test
