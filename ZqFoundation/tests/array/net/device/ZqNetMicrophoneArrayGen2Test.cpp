/*
 * Runs the second-generation array device against a simulated array on a private network and
 * checks what it reads, writes, logs and throws. A network test hands its body to InArrayNetwork,
 * which makes the fixture store and then calls the body; the body prepares an Array from a bench
 * setup and constructs the device with that array's information. Construction itself reads flash
 * and may write registers, so tests of later actions first note how many writes or requests there
 * are and look at what follows. The last two tests list the supported types from the store's
 * folders and need no network.
 */
#include <zqf/array/description/ArrayDescriptionConstructionParameters.h>
#include <zqf/array/net/audio/ZqNetArrayAudioStreamGen2_1.h>
#include <zqf/array/net/audio/ZqNetArrayAudioStreamGen2_2.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2_Impl.h>
#include <zqf/array/net/protocol/ZqArrayFlashException.h>
#include <zqf/array/net/sensor/ZqNetSensorStreamGen2_1.h>
#include <zqf/array/net/sensor/ZqNetSensorStreamGen2_2.h>
#include <zqf/array/net/video/ZqNetInternalVideoCameraGen2.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/camera/network/AxisVideoCamera.h>
#include <zqf/image/ZqColor.h>
#include <zqf/io/ZqStream.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqKeyValueList.h>

#include "array/net/device/ZqNetMicrophoneArrayGen2Bench.h"
#include "camera/lens/ZqLensLists.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqNetArrayResources.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_net_microphone_array_gen2_test {

namespace {

namespace bench = ZqNetMicrophoneArrayGen2Bench;
namespace layout = ZqNetArrayResources::Register;
using Write = bench::RegisterWrite;

// Private platform folders holding the fixture content.
struct Store {
  // The member folders is constructed before this body runs, so the private folders are already in
  // place when WriteStore fills them. If the content cannot be written, the exception ends the
  // test body instead of letting it run on an empty store.
  Store() {
    if (!ZqNetArrayResources::WriteStore()) throw std::runtime_error(ZqNetArrayResources::kNotWritten);
  }
  // Asks the platform anew on each call, so the path is the private one just as long as scoped
  // folders are alive. Being static, it also serves the listing tests, which hold their own
  // ZqScopedXdgFolders and no Store.
  static std::filesystem::path Folder() {
    return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  }
  ZqScopedXdgFolders folders;
};

// A started simulated array prepared from a setup.
struct Array {
  // Flash and registers are prepared before Start, so the first request of a device already finds
  // the setup's content.
  Array(const ZqPrivateNetwork& network, const bench::Setup& setup) : simulated(network, bench::Information(setup)) {
    bench::Prepare(simulated, setup);
    simulated.Start();
  }
  ZqNetworkArrayInformation Information() const { return simulated.Information(); }
  // Covers the whole life of the simulated array, including the writes made while a device is
  // constructed. Tests of a later action therefore take the size first and index from there.
  std::vector<Write> Writes() const { return bench::RegisterWrites(simulated); }

  ZqSimulatedNetArrayGen2 simulated;
};

// An S2 array whose network sector holds camera info 0. With this setup the device offers the Axis
// camera, where the default setup gives the internal one.
bench::Setup AxisSetup() {
  bench::Setup setup;
  setup.type = "S2";
  setup.network.cameraInfo = 0;
  setup.network.productId = "S2";
  return setup;
}

// Runs body in a private network with the fixture store; the reason to skip when the network
// cannot be made.
std::optional<std::string> InArrayNetwork(const std::function<void(ZqPrivateNetwork&)>& body) {
  // The store is made inside the callback, so it comes after the network and outlives everything
  // the body creates. An empty result means that the body was run.
  return ZqRunInPrivateNetwork({}, [&body](ZqPrivateNetwork& network) {
    const Store store;
    body(network);
  });
}

}  // namespace

// ---- Construction

TEST(ZqNetMicrophoneArrayGen2, ConstructsWithTheInternalCameraFromTheMapAndDescription) {
  const auto skipped = InArrayNetwork([](ZqPrivateNetwork& network) {
    Array array(network, bench::Setup{});
    // The device gets its address, type and firmware from this information and reads the rest from
    // the simulated flash, so the expectations below show both sources joined in one description.
    const ZqNetMicrophoneArrayGen2 device(array.Information());

    const auto information = device.GetArrayInformation();
    EXPECT_EQ(information.identifier, "10.0.0.201");
    EXPECT_EQ(information.family, "S1");
    EXPECT_EQ(information.serialNumber, "QRA670-00001");
    EXPECT_EQ(information.articleNumber, "QRA670-L2");
    EXPECT_EQ(information.revisionNumber, "B");
    EXPECT_EQ(information.firmwareVersion, ZqVersion(11, 1, 0, ""));
    EXPECT_EQ(device.GetArrayRuntimeInformation().identifier, "10.0.0.201");
    EXPECT_TRUE(device.GetArrayDescription().Good());
    EXPECT_EQ(device.GetArrayDescription().GetAudioNetworkProtocol().channelsPerPacket, 8);
    EXPECT_EQ(device.Impl()->GetMulticastAddress(), "225.0.0.201");
    EXPECT_TRUE(device.FullRebootSupported());
    EXPECT_EQ(device.MissingStaticFields(), std::make_pair(false, std::string()));

    const auto cameras = device.GetVideoCameras();
    // ASSERT macros return from the enclosing function, which is this lambda and not the test.
    // They guard the element access and the pointer uses after them, and the lines after the
    // lambda still run.
    ASSERT_EQ(cameras.size(), 1u);
    const auto camera = std::dynamic_pointer_cast<ZqNetInternalVideoCameraGen2>(cameras[0]);
    ASSERT_NE(camera, nullptr);
    // The name is the serial number from the info sector, a dash, and the camera with its lens.
    // The tests below change the first and the last part separately.
    EXPECT_EQ(camera->GetDeviceName(), "QRA670-00001 - Aptina MT9D131/DSL235");
    // Nothing in flash sector 4: the default lens of the type's camera data.
    ASSERT_NE(camera->GetCameraLens(), nullptr);
    EXPECT_TRUE(camera->GetCameraLens()->HasProjection());
    EXPECT_EQ(camera->GetCameraLens()->GetArraySerial(), "QRA670-00001");

    // The camera stream is switched off: source camera chip, data stopped.
    EXPECT_EQ(array.Writes(),
              (std::vector<Write>{{layout::kCameraSettings, {layout::kCameraSettingsSourceCameraChip}}}));
  });
  // The skip has to stand outside the lambda: GTEST_SKIP returns from the function it is written
  // in, and inside the callback it would leave nothing but the callback.
  if (skipped) GTEST_SKIP() << *skipped;
}

// The counterpart of the test above: camera info 0 leads to an AxisVideoCamera with its own host
// and port, a lens taken from the camera data and a different register write for switching the
// stream off.
TEST(ZqNetMicrophoneArrayGen2, ConstructsWithTheAxisCameraWithoutACameraInfo) {
  const auto skipped = InArrayNetwork([](ZqPrivateNetwork& network) {
    Array array(network, AxisSetup());
    const ZqNetMicrophoneArrayGen2 device(array.Information());
    const auto cameras = device.GetVideoCameras();
    ASSERT_EQ(cameras.size(), 1u);
    const auto camera = std::dynamic_pointer_cast<AxisVideoCamera>(cameras[0]);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetDeviceName(), "QRA670-00001 - Axis M1054");
    EXPECT_EQ(camera->Host(), "10.0.0.10");
    EXPECT_EQ(camera->Port(), 2053);
    ASSERT_NE(camera->GetCameraLens(), nullptr);
    // The Axis lens of the camera data, not the first lens listed for the type.
    EXPECT_EQ(camera->GetCameraLens()
                  ->AsList()
                  .Get("LensProjetionKeyValueList")
                  .GetKeyValueList()
                  .Get("Horizontal opening angle")
                  .GetDouble(),
              84.0);
    // For this camera the stream is switched off at the forward control register; the camera
    // settings register, used for the internal camera, is not written at all.
    EXPECT_EQ(array.Writes(), (std::vector<Write>{{layout::kForwardControl, {layout::kForwardControlDisable}}}));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// Stores a calibration in flash through one record, then constructs a device that must find it.
// The stored lens replaces the type's default and also changes the lens part of the camera's name.
TEST(ZqNetMicrophoneArrayGen2, StoredCalibrationGivesTheLensAndItsName) {
  const auto skipped = InArrayNetwork([](ZqPrivateNetwork& network) {
    Array array(network, bench::Setup{});
    {
      // Written as the production view stores a calibration: one binary value over sector 4.
      auto record = std::make_shared<ZqNetMicrophoneArrayGen2_Impl>(array.Information());
      // Truncating mode starts the sector's content afresh, so the calibration is the single value
      // in it.
      auto stream = record->OpenSectorStream(4, ZqStream::Mode::ReadWriteTruncate);
      const ZqKeyValueList calibration =
          ZqWholeLensList({{"Camera position (x,y,z)", "0.01,0.02,0"},
                           {"Lens projection", "Equidistant fisheye (f-theta)"},
                           {"LensProjetionKeyValueList", ZqKeyValueList{{"Horizontal opening angle", 67.0}}}});
      ZqBinaryWriter::WriteKeyValueList(calibration, stream.get());
      // Closed inside this block, so the writing has ended and the record is gone before the
      // device below reads sector 4.
      stream->Close();
    }
    ZqLogCapture log;
    ZqNetMicrophoneArrayGen2 device(array.Information());
    // Without this check a calibration that failed to load could go unnoticed, since a camera gets
    // a default lens when the sector holds none.
    EXPECT_EQ(log.Count("Failed to load camera calibration"), 0u);
    const auto camera = std::dynamic_pointer_cast<ZqNetInternalVideoCameraGen2>(device.GetVideoCameras().at(0));
    ASSERT_NE(camera, nullptr);
    // The same camera as in the first test, but DSL209 in place of the default DSL235: the name
    // follows the stored calibration.
    EXPECT_EQ(camera->GetDeviceName(), "QRA670-00001 - Aptina MT9D131/DSL209");
    ASSERT_NE(camera->GetCameraLens(), nullptr);
    EXPECT_EQ(camera->GetCameraLens()->AsList().Get("Camera position (x,y,z)").GetString(), "0.01,0.02,0");
    // Kept: asked again, the flash is not read.
    const size_t requests = array.simulated.Requests().size();
    // Comparing shared pointers compares addresses, so this is the very same lens object. The name
    // passed here makes no difference once a lens is kept.
    EXPECT_EQ(device.Impl()->GetCameraLens("other"), camera->GetCameraLens());
    EXPECT_EQ(array.simulated.Requests().size(), requests);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// An erased info sector is an expected state and not a failure: the three texts are empty and the
// log stays free of the load warning.
TEST(ZqNetMicrophoneArrayGen2, ErasedInfoSectorGivesEmptyTextsWithoutAWarning) {
  const auto skipped = InArrayNetwork([](ZqPrivateNetwork& network) {
    bench::Setup setup;
    setup.infoErased = true;
    Array array(network, setup);
    // Capturing starts before the device is made, so a warning from its construction would be
    // counted as well as one from the later queries.
    ZqLogCapture log;
    const ZqNetMicrophoneArrayGen2 device(array.Information());
    const auto information = device.GetArrayInformation();
    EXPECT_EQ(information.serialNumber, "");
    EXPECT_EQ(information.articleNumber, "");
    EXPECT_EQ(information.revisionNumber, "");
    EXPECT_EQ(log.Count("Failed to load array info"), 0u);
    // With an empty serial number the separator stays, which gives the leading blank.
    EXPECT_EQ(device.GetVideoCameras().at(0)->GetDeviceName(), " - Aptina MT9D131/DSL235");
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetMicrophoneArrayGen2, BlocksWithoutPayloadGiveEmptyTextsWithoutReadingTheInfoSector) {
  const auto skipped = InArrayNetwork([](ZqPrivateNetwork& network) {
    bench::Setup setup;
    setup.major = 9;  // no register map: nothing else needs the network sector
    ZqNetworkArrayInformation information = bench::Information(setup);
    // Pages of 4 bytes leave a flash block without payload. The simulated array and the device are
    // given the same changed information, which is why the Array helper is not used here.
    information.flashPageLength = 4;
    ZqSimulatedNetArrayGen2 array(network, information);
    array.Start();
    const ZqNetMicrophoneArrayGen2 device(information);
    EXPECT_EQ(device.GetArrayInformation().serialNumber, "");
    // At offset 18 a request carries its kind of access and, for flash requests, at offset 24 the
    // sector. The kind is tested first because a register request may well hold 0 at offset 24
    // without meaning sector 0.
    for (const auto& request : array.Requests()) {
      const bool flash = ZqArrayFlashPacket::Read16(&request[18]) != ZqArrayRegisterPacket::kRegisterAccess;
      EXPECT_FALSE(flash && ZqArrayFlashPacket::Read16(&request[24]) == 0) << "info sector read";
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// Firmware 9 has no register map for this type, and the features resting on the map must step back
// without ending construction: no camera info, which leads to the Axis camera, no multicast
// address, no fallback type, no full reboot and no sensor stream.
TEST(ZqNetMicrophoneArrayGen2, WithoutARegisterMapHasNoCameraInfoNorMulticastAddress) {
  const auto skipped = InArrayNetwork([](ZqPrivateNetwork& network) {
    bench::Setup setup;
    setup.major = 9;  // no map for S1 9.x
    Array array(network, setup);
    ZqNetMicrophoneArrayGen2 device(array.Information());
    EXPECT_NE(std::dynamic_pointer_cast<AxisVideoCamera>(device.GetVideoCameras().at(0)), nullptr);
    EXPECT_EQ(device.Impl()->GetMulticastAddress(), "");
    EXPECT_EQ(device.Impl()->GetFallbackArrayType(), "");
    // Kind 0 means that there is no sensor stream class to choose, so the attempt to create one
    // two lines below throws.
    EXPECT_EQ(device.SensorStreamKind(), 0);
    EXPECT_FALSE(device.FullRebootSupported());
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { device.CreateSensorStream(); }), "Missing implementation");
    // The streaming switch needs the map: its failure is logged, no register is written.
    EXPECT_TRUE(array.Writes().empty());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetMicrophoneArrayGen2, AFailedNetworkSectorReadEndsConstruction) {
  const auto skipped = InArrayNetwork([](ZqPrivateNetwork& network) {
    Array array(network, bench::Setup{});
    ZqSimulatedNetArrayGen2::Faults faults;
    // So many dropped replies that repeating a request does not help either: the array stays
    // silent for the whole construction.
    faults.dropReplies = 1000;
    array.simulated.SetFaults(faults);
    // The timeout leaves the constructor as it is. This differs from the failed streaming switch
    // in the test before, which is merely logged.
    EXPECT_THROW(ZqNetMicrophoneArrayGen2 device(array.Information()), ZqArrayFlashTimeoutException);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetMicrophoneArrayGen2, MissingStaticFieldsOfFallbackArrays) {
  const auto skipped = InArrayNetwork([](ZqPrivateNetwork& network) {
    struct Case {
      const char* type;
      uint8_t major, minor;
      bool missing;
    };
    // Type NN counts as a fallback array even with firmware 11.1. For P1 the firmware decides, and
    // its minor number is compared as a number: 10.9 lacks the fields and 10.10 has them, although
    // "10" sorts before "9" as text. S1 with the same 10.9 is not affected.
    for (const Case& c :
         {Case{"NN", 11, 1, true}, Case{"P1", 10, 9, true}, Case{"P1", 10, 10, false}, Case{"S1", 10, 9, false}}) {
      SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.major) + "." + std::to_string(c.minor));
      bench::Setup setup;
      setup.type = c.type;
      setup.major = c.major;
      setup.minor = c.minor;
      Array array(network, setup);
      const ZqNetMicrophoneArrayGen2 device(array.Information());
      // The two results go together: the message is filled when fields are missing and empty
      // otherwise.
      const auto [missing, message] = device.MissingStaticFields();
      EXPECT_EQ(missing, c.missing);
      EXPECT_EQ(message, c.missing ? "Missing product setup in flash, this is a fallback array" : "");
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetMicrophoneArrayGen2, FallbackTypeFromTheProductIdOrTheSerialNumber) {
  const auto skipped = InArrayNetwork([](ZqPrivateNetwork& network) {
    struct Case {
      const char* productId;
      const char* serial;
      bool withoutProductIdField;
      const char* expected;
      const char* logged;
    };
    // While the flash map has the product id field, that id decides: "1T" becomes T1, P1 stays P1,
    // and an empty id gives NN. Without the field the beginning of the serial number decides:
    // QRA640-00017 gives S3, QRY00012 gives P1, and XYZ-1 matches nothing and gives NN. The
    // product id S1 in those last rows must not show up in the result. Both ways to NN leave a log
    // line.
    const Case cases[] = {
        {"1T", "QRA670-00001", false, "T1", nullptr},
        {"P1", "QRA670-00001", false, "P1", nullptr},
        {"", "QRA670-00001", false, "NN", "no array type in flash found and NN is written."},
        {"S1", "QRA640-00017", true, "S3", nullptr},
        {"S1", "QRY00012", true, "P1", nullptr},
        {"S1", "XYZ-1", true, "NN", "serial number recovery failed and NN is written. Serial Number XYZ-1"},
    };
    const std::filesystem::path flashMap = Store::Folder() / "drivers/net/Array/registermapping/flashMap.json";
    // Read before the loop starts, as the loop overwrites the file. Each case then writes either
    // this full text or the cut-down map, so no case depends on the one before it.
    const std::string full = ZqTestTempFolder::ReadFile(flashMap);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.productId) + " " + c.serial);
      // Written before the device is constructed, so that the device works with this case's map.
      // The cut-down map keeps the camera info and the multicast address and lacks just the
      // product id.
      ZqTestTempFolder::WriteFile(flashMap, c.withoutProductIdField
                                                ? R"({"sector": 2, "map": {"CAMERAINFO": {"blockIndex": 0,
                                                     "startAddress": 20, "size": 1, "endian": "big"},
                                                     "IP_MULTI": {"blockIndex": 0, "startAddress": 16, "size": 4,
                                                     "endian": "big"}}})"
                                                : full);
      bench::Setup setup;
      setup.type = "NN";
      setup.major = 10;
      setup.minor = 9;
      setup.serial = c.serial;
      setup.network.productId = c.productId;
      Array array(network, setup);
      const ZqNetMicrophoneArrayGen2 device(array.Information());
      // Capturing starts after construction, so the one expected line must come from the first
      // call of GetFallbackArrayType.
      ZqLogCapture log;
      EXPECT_EQ(device.Impl()->GetFallbackArrayType(), c.expected);
      if (c.logged != nullptr) {
        EXPECT_EQ(log.CountAt(1, c.logged), 1u);
      }
      // Cached: asked again, nothing more is read or logged.
      const size_t requests = array.simulated.Requests().size();
      // The count of requests stays equal for the NN results too: a type that could not be found
      // is kept like a found one.
      EXPECT_EQ(device.Impl()->GetFallbackArrayType(), c.expected);
      EXPECT_EQ(array.simulated.Requests().size(), requests);
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// ---- Registers

TEST(ZqNetMicrophoneArrayGen2, LedColourGoesAsFourBytesFromTheBlinkRegister) {
  const auto skipped = InArrayNetwork([](ZqPrivateNetwork& network) {
    Array array(network, bench::Setup{});
    ZqNetMicrophoneArrayGen2 device(array.Information());
    // Construction has already written registers, so the two LED writes are looked up relative to
    // this count.
    const size_t before = array.Writes().size();
    // The first call passes false and gets the control byte with external control and both sides
    // on; the second passes true and gets control byte 0. A colour channel is either full or off:
    // red 1.0 gives 0xFF, while green 0.5 and blue 0.99 both give 0x00.
    device.SetLEDColor(ZqColor(1.0f, 0.5f, 0.0f, 1.0f), false);
    device.SetLEDColor(ZqColor(0.0f, 1.0f, 0.99f, 1.0f), true);
    const auto writes = array.Writes();
    ASSERT_EQ(writes.size(), before + 2);
    constexpr uint8_t kExternalOn =
        layout::kLedBlinkExternalControl | layout::kLedBlinkFrontOn | layout::kLedBlinkBackOn;
    // One write carries four bytes: the control byte, then red, green and blue. The two calls
    // therefore make exactly two writes.
    EXPECT_EQ(writes[before], (Write{layout::kLedControlBlink, {kExternalOn, 0xFF, 0x00, 0x00}}));
    EXPECT_EQ(writes[before + 1], (Write{layout::kLedControlBlink, {0x00, 0x00, 0xFF, 0x00}}));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// A colour that cannot be set must not disturb the caller, so the lost reply ends in one log line
// of level 1.
TEST(ZqNetMicrophoneArrayGen2, LedFailuresAreLoggedNotThrown) {
  const auto skipped = InArrayNetwork([](ZqPrivateNetwork& network) {
    Array array(network, bench::Setup{});
    ZqNetMicrophoneArrayGen2 device(array.Information());
    ZqSimulatedNetArrayGen2::Faults faults;
    faults.dropReplies = 1000;
    // The faults are set after construction, which needs replies of its own.
    array.simulated.SetFaults(faults);
    ZqLogCapture log;
    EXPECT_NO_THROW(device.SetLEDColor(ZqColor(1.0f, 1.0f, 1.0f, 1.0f), false));
    EXPECT_EQ(log.CountAt(1, "virtual void ZqNetMicrophoneArrayGen2::SetLEDColor(ZqColor, bool) Failed to set diode: "),
              1u);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// Checks the order of the two writes as well as their values: the main mode is switched to update
// first and the reboot command follows. The mark for rediscovery is absent before the call and
// present after it.
TEST(ZqNetMicrophoneArrayGen2, RebootWritesUpdateModeThenTheRebootCommandAndMarksForRediscovery) {
  const auto skipped = InArrayNetwork([](ZqPrivateNetwork& network) {
    Array array(network, bench::Setup{});
    ZqNetMicrophoneArrayGen2 device(array.Information());
    const size_t before = array.Writes().size();
    EXPECT_FALSE(device.ArrayMarkedForRediscovery());
    device.Reboot();
    EXPECT_TRUE(device.ArrayMarkedForRediscovery());
    const auto writes = array.Writes();
    ASSERT_EQ(writes.size(), before + 2);
    EXPECT_EQ(writes[before], (Write{layout::kMainmode, {layout::kMainmodeUpdate}}));
    EXPECT_EQ(writes[before + 1], (Write{layout::kIcapCommand, {layout::kIcapStandardReboot}}));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetMicrophoneArrayGen2, RebootWithoutIcapCommandOnlyMarksAndFailedWritesAreLogged) {
  const auto skipped = InArrayNetwork([](ZqPrivateNetwork& network) {
    {
      // The map of P1 10.9 offers no reboot command. Reboot then writes nothing at all, not even
      // the update mode, and still marks the array for rediscovery.
      bench::Setup setup;
      setup.type = "P1";
      setup.major = 10;
      setup.minor = 9;
      Array array(network, setup);
      ZqNetMicrophoneArrayGen2 device(array.Information());
      EXPECT_FALSE(device.FullRebootSupported());
      const size_t before = array.Writes().size();
      device.Reboot();
      EXPECT_TRUE(device.ArrayMarkedForRediscovery());
      EXPECT_EQ(array.Writes().size(), before);
    }
    Array array(network, bench::Setup{});
    ZqNetMicrophoneArrayGen2 device(array.Information());
    ZqSimulatedNetArrayGen2::Faults faults;
    faults.dropReplies = 1000;
    array.simulated.SetFaults(faults);
    ZqLogCapture log;
    device.Reboot();
    EXPECT_TRUE(device.ArrayMarkedForRediscovery());
    // Two lines, one for each write: the failure of the first does not keep the second from being
    // tried, and neither keeps the mark from being set.
    EXPECT_EQ(log.CountAt(1, "virtual void ZqNetMicrophoneArrayGen2::Reboot(), Failed to reboot array"), 2u);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// ---- Streams

TEST(ZqNetMicrophoneArrayGen2, OneLiveAudioStreamOfTheProtocolsKind) {
  const auto skipped = InArrayNetwork([](ZqPrivateNetwork& network) {
    {
      // The first array and its device end with this block, so two simulated arrays never share
      // the network in this test.
      Array array(network, bench::Setup{});
      ZqNetMicrophoneArrayGen2 device(array.Information());
      auto stream = device.CreateArrayAudioStream();
      EXPECT_NE(std::dynamic_pointer_cast<ZqNetArrayAudioStreamGen2_2>(stream), nullptr);
      EXPECT_EQ(stream->GetSampleRate(), 44100.0);
      // The refusal lasts as long as the caller holds the first stream. The device does not keep
      // it alive, so the reset below is enough to allow a new one.
      EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { device.CreateArrayAudioStream(); }),
                "Array audio handle already created");
      stream.reset();
      EXPECT_NE(device.CreateArrayAudioStream(), nullptr);
    }
    Array array(network, AxisSetup());
    ZqNetMicrophoneArrayGen2 device(array.Information());
    // The S2 array's description names the other protocol, and the class of the stream follows it.
    EXPECT_NE(std::dynamic_pointer_cast<ZqNetArrayAudioStreamGen2_1>(device.CreateArrayAudioStream()), nullptr);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetMicrophoneArrayGen2, VideoStreamOnlyForItsOwnCamera) {
  const auto skipped = InArrayNetwork([](ZqPrivateNetwork& network) {
    Array array(network, bench::Setup{});
    ZqNetMicrophoneArrayGen2 device(array.Information());
    // A camera that the device did not make. It and a null pointer are turned down with the same
    // error, and before any register is touched.
    const auto foreign = std::make_shared<AxisVideoCamera>("other", "10.0.0.10", 2053, nullptr);
    const size_t before = array.Writes().size();
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { device.CreateVideoStream(foreign); }), "Camera not found");
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { device.CreateVideoStream(nullptr); }), "Camera not found");
    EXPECT_EQ(array.Writes().size(), before);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetMicrophoneArrayGen2, SensorStreamKindFollowsTheRegisterMap) {
  const auto skipped = InArrayNetwork([](ZqPrivateNetwork& network) {
    {
      Array array(network, bench::Setup{});
      ZqNetMicrophoneArrayGen2 device(array.Information());
      EXPECT_EQ(device.SensorStreamKind(), 1);
      EXPECT_TRUE(device.HasArraySensorStream());
      auto stream = device.CreateSensorStream();
      EXPECT_NE(std::dynamic_pointer_cast<ZqNetSensorStreamGen2_1>(stream), nullptr);
      // The same rule as for audio: one live sensor stream at a time, and a new one after the
      // first has been let go.
      EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { device.CreateSensorStream(); }),
                "Array sensor handle already created");
      stream.reset();
      EXPECT_NE(device.CreateSensorStream(), nullptr);
    }
    bench::Setup setup;
    setup.type = "S3";  // its map has both "disableControl" and "SensorPacketInfo"
    Array array(network, setup);
    ZqNetMicrophoneArrayGen2 device(array.Information());
    // Having both registers in the map gives kind 2, not 1. HasArraySensorStream is true for kind
    // 1 and false for this one, although a stream can be created for both.
    EXPECT_EQ(device.SensorStreamKind(), 2);
    EXPECT_FALSE(device.HasArraySensorStream());
    ZqLogCapture log;
    EXPECT_NE(std::dynamic_pointer_cast<ZqNetSensorStreamGen2_2>(device.CreateSensorStream()), nullptr);
    EXPECT_EQ(log.CountAt(1, "CreateSensorStream created with ZqNetSensorStreamGen2_2, but this is not 100 % finished"),
              1u);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// ---- Supported types

TEST(ZqNetMicrophoneArrayGen2, ListsTheTypesAndFirmwareFoldersOfTheStore) {
  // Listing works on the folders alone, so there is neither a network nor a device. The scoped
  // folders must exist before the store is written into them.
  const ZqScopedXdgFolders folders;
  ZQ_REQUIRE_PROVIDED(ZqNetArrayResources::WriteStore(), ZqNetArrayResources::kNotWritten);
  // A folder not beginning with "fw" is no firmware version.
  std::filesystem::create_directories(Store::Folder() / "drivers/net/Array/P1/protocols/notes");
  std::vector<std::string> listed;
  for (const auto& parameters : ZqNetMicrophoneArrayGen2::ListSupportedArrays()) {
    // Casting to a reference throws std::bad_cast for an entry of another class, which fails the
    // test without a separate check.
    const auto& typeAndFirmware =
        dynamic_cast<const ArrayTypeAndFwArrayDescriptionConstructionParameters&>(*parameters);
    // A folder name tells type and firmware but no article, hence the fixed text.
    EXPECT_EQ(typeAndFirmware.GetArticle(), "unknown");
    listed.push_back(typeAndFirmware.GetArrayType() + " " + typeAndFirmware.GetFirmware().ToString(ZqVersion::Full));
  }
  // The plain store lists folders by name; "Sx" and "registermapping" add none.
  EXPECT_EQ(listed, (std::vector<std::string>{"P1 10.9.0", "P1 11.1.0", "S1 11.0.0", "S2 11.0.0", "S3 11.0.0"}));
}

// Adds one oddly named firmware folder to an otherwise good store. A bad name makes the whole
// listing throw; the folder is not passed over.
TEST(ZqNetMicrophoneArrayGen2, ABadFirmwareFolderNameFailsTheListing) {
  struct Case {
    const char* folder;
    bool outOfRange;
  };
  // A part that is no number, as in "fwX-1", or an empty one, as in "fw", gives
  // std::invalid_argument. "fw12" has a good major but no minor part and gives std::out_of_range.
  // "fw11-1-7" is accepted as 11.1.0.
  for (const Case& c : {Case{"fwX-1", false}, Case{"fw12", true}, Case{"fw", false}, Case{"fw11-1-7", false}}) {
    SCOPED_TRACE(c.folder);
    // Fresh folders for each case, so that a bad name from an earlier one cannot fail the next
    // listing.
    const ZqScopedXdgFolders folders;
    ZQ_REQUIRE_PROVIDED(ZqNetArrayResources::WriteStore(), ZqNetArrayResources::kNotWritten);
    // The store itself lists no type Q1, so a Q1 entry can come from this folder alone.
    std::filesystem::create_directories(Store::Folder() / "drivers/net/Array/Q1/protocols" / c.folder);
    if (std::string(c.folder) == "fw11-1-7") {
      // Further parts are ignored.
      bool found = false;
      for (const auto& parameters : ZqNetMicrophoneArrayGen2::ListSupportedArrays()) {
        const auto& typeAndFirmware =
            dynamic_cast<const ArrayTypeAndFwArrayDescriptionConstructionParameters&>(*parameters);
        found = found ||
                (typeAndFirmware.GetArrayType() == "Q1" && typeAndFirmware.GetFirmware() == ZqVersion(11, 1, 0, ""));
      }
      EXPECT_TRUE(found);
      continue;
    }
    if (c.outOfRange) {
      EXPECT_THROW(ZqNetMicrophoneArrayGen2::ListSupportedArrays(), std::out_of_range);
    } else {
      EXPECT_THROW(ZqNetMicrophoneArrayGen2::ListSupportedArrays(), std::invalid_argument);
    }
  }
}

}  // namespace zq_net_microphone_array_gen2_test
