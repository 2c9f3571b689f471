/*
 * Drives a generation 1 USB microphone array against a simulated controller and checks the audio,
 * video and sensor streams it hands out, as well as its LED, position, reset, debugging and host
 * context handling. A test usually prepares the controller, builds the array on it with
 * sim::MakeArray and then calls the array. Results are read from two sides: the controller keeps
 * the task writes, triggers and resets that reached it, and the fixture's recorder keeps the
 * arguments with which audio and sensor streams were made. Both records grow during a test, so the
 * checks take the last entry, filter by operation or compare sizes before and after a call.
 */
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/array/description/ZqArrayAudioStream.h>
#include <zqf/array/description/ZqArraySensorStream.h>
#include <zqf/array/usb/device/ZqUsbDebugMicArrayGen1.h>
#include <zqf/array/usb/device/ZqUsbInternalVideoCameraGen1.h>
#include <zqf/array/usb/device/ZqUsbInternalVideoSecondaryStream.h>
#include <zqf/array/usb/device/ZqUsbInternalVideoStreamGen1.h>
#include <zqf/array/usb/device/ZqUsbProductionMicArrayGen1.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_14.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_5.h>
#include <zqf/array/usb/driver/ZqMorvaneHostContext.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geopos/ZqGnssDevice.h>
#include <zqf/geopos/ZqPositionStream.h>
#include <zqf/image/ZqColor.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "array/usb/device/ZqSimulatedUsbArrayDescription.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "geopos/ZqFakeGnssIoService.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "zqf/array/usb/device/ZqUsbMicrophoneArrayGen1_Impl.h"

namespace zq_usb_microphone_array_gen1_streams_test {

namespace {

namespace sim = ZqSimulatedUsbArray;
namespace parts = ZqSimulatedUsbArrayParts;
using Array = ZqSimulatedArrayController;
using Write = SimulatedArrayTasksState::Write;
using Component = ArrayDescription::Component;

// Levels handed to ZqLogCapture::CountAt. Some tests pass an empty text with a level to count its
// messages whatever they say, which proves that nothing else was logged there.
constexpr int kWarning = 2;
constexpr int kError = 1;
// What ZqErrorText gives when the callable does not throw. It lets a table keep success and
// failure in one string column.
constexpr const char* kNoError = "<no exception>";

// The task writes of an operation, in order.
std::vector<Write> WritesOf(const Array& array, uint16_t operation) {
  // Returns copies, so writes made later do not show up in the result. The search covers the whole
  // record of the controller, including anything sent while the array was built; an expected size
  // of 1 therefore also rules out an earlier write of the same operation.
  std::vector<Write> found;
  for (const Write& write : array.tasks.writes) {
    if (write.operation == operation) found.push_back(write);
  }
  return found;
}

// The settings folder of the platform.
std::filesystem::path SettingsFolder() {
  // Looked up on each call, so the path follows the platform instance in force at that moment.
  return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
}

// A driver of generation 1.1.5 or 1.1.14 whose camera modes the test gives; the modes it is
// told to set are recorded.
template <typename Generation>
class ScriptedCameraModes : public Generation {
 public:
  // The test constructs this driver directly, so the constructor itself selects the active
  // configuration: the last one in the cached list.
  ScriptedCameraModes(const std::shared_ptr<Array>& array, std::vector<MvCameraMode> modes)
      : Generation(array), mModes(std::move(modes)) {
    array->SetActiveConfig(array->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Cached).back());
  }
  // The part number is ignored: whichever camera is asked for, the answer is a copy of the same
  // scripted list.
  std::vector<MvCameraMode> ListAvailableCameraModes(uint16_t) override { return mModes; }
  // Only records the call and does not pass it on to the generation's own implementation, so the
  // mode change has to be checked in the set member and not in the controller's triggers.
  void SetCameraMode(uint16_t part, uint16_t instance, const MvCameraMode& mode) override {
    set.push_back({part, instance, mode.id});
  }

  // The defaulted comparison lets a test compare whole vectors, which checks the number and order
  // of the calls along with their values.
  struct Set {
    uint16_t part;
    uint16_t instance;
    int32_t id;
    bool operator==(const Set&) const = default;
  };
  std::vector<Set> set;

 private:
  std::vector<MvCameraMode> mModes;
};

// A camera that is not built into the array.
class OtherCamera : public ZqVideoCamera {
 public:
  CameraDescription GetCameraDescription() const override { return {}; }
  std::string GetDeviceIdentifier() const override { return "other"; }
  std::string GetDeviceName() const override { return "other"; }
  std::vector<ZqVideoStreamFormat> ListSupportedVideoStreamFormats() const override { return {}; }
  // Keeps the requested format and makes no stream. Null is enough here because the test looks at
  // the request and drops the result.
  std::shared_ptr<ZqVideoStream> CreateVideoStream(const ZqVideoStreamFormat& format) override {
    asked.push_back(format);
    return nullptr;
  }
  std::vector<ZqVideoStreamFormat> asked;
};

// A platform with a position stream and, when asked, a GNSS receiver.
class PositioningPlatform : public ZqPlatform {
 public:
  explicit PositioningPlatform(bool receiver) : mReceiver(receiver) {}
  std::filesystem::path GetDirectory(const SystemDirectory&) const override { return mFolder.Path(); }
  std::filesystem::path GetProductExecutablePath(std::string) const override { return mFolder.Path(); }
  // Claims the position stream capability whether or not a receiver exists. That makes it possible
  // to test an array that offers a position stream but fails to create one.
  bool GetCapabilitySupported(const Capability& capability) const override {
    return capability == Capability::PositionStream;
  }
  // Ownership of the receiver goes to the caller, while its address stays in made for a later
  // identity check. The method is const in the base class, which is why made has to be mutable.
  std::unique_ptr<ZqGnssDevice> CreateGnssDevice() const override {
    if (!mReceiver) return nullptr;
    auto receiver = ZqMakeIdleGnssDevice();
    made = receiver.get();
    return receiver;
  }
  // Does not own the receiver: the pointer is good only as long as whoever received the device
  // keeps it alive.
  mutable ZqGnssDevice* made = nullptr;

 private:
  const bool mReceiver;
  ZqTestTempFolder mFolder;
};

// GoogleTest builds a new fixture object for each test, so the recorder starts anew per test but
// not per row of a table inside a test. Rows that count streams have to measure from a size taken
// beforehand. The folders are declared first and so outlive the recorder.
class Gen1Streams : public testing::Test {
 protected:
  ZqScopedXdgFolders folders;
  ZqScopedUsbGen1StreamRecorder recorder;
};

// The second and third rows use the same minor version and the same interface, and differ only in
// the isoRates flag. This shows that the choice between bulk and isochronous endpoints does not
// follow from the interface alone.
TEST_F(Gen1Streams, ChoosesTheEndpointOfTheStreamTypeAndTransfer) {
  struct Case {
    const char* what;
    uint8_t minor;
    bool streamingInterface;
    bool isoRates;
    uint8_t audio, video, sensor;
    bool isochronous;
  };
  const Case cases[] = {
      {"bulk on the data interface", 5, false, true, 0x81, 0x82, 0x83, false},
      {"bulk on the streaming interface", 14, true, false, 0x81, 0x82, 0x83, false},
      {"isochronous", 14, true, true, 0x87, 0x88, 0x89, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto controller =
        sim::MakeController(c.minor, ZqSimulatedUsbArrayDescription().AddImu(0, 1, 0x6B), c.streamingInterface);
    // Applied before the array is built, and only in the second row. With these two values the
    // array is expected to fall back to the bulk endpoints 0x81 to 0x83 instead of 0x87 to 0x89.
    if (!c.isoRates) {
      controller->statusReply[15] = 2;
      controller->reportedProductId = 3;
    }
    auto array = sim::MakeArray(controller);
    array->GetSamplerate();
    array->StartStreaming();
    // Taken after setup and relative to earlier rows, so that the checks below prove that each
    // create call made exactly one stream.
    const std::size_t audioBefore = recorder.AudioStreams().size();
    const std::size_t sensorBefore = recorder.SensorStreams().size();

    const auto audio = array->CreateArrayAudioStream();
    const auto sensor = array->CreateSensorStream();
    // The concrete camera and stream types are needed because the recorder is read only for audio
    // and sensor streams here; the video stream is asked directly for its endpoint and transfer
    // settings.
    auto camera = std::dynamic_pointer_cast<ZqUsbInternalVideoCameraGen1>(array->GetVideoCameras().at(0));
    const auto video = std::dynamic_pointer_cast<ZqUsbInternalVideoStreamGen1>(array->CreateVideoStream(camera));

    // Interface 1 is the streaming interface and 0 the data interface. The alternate setting is
    // read after the streams were made, so the endpoints compared are those of the setting in
    // force by then.
    const auto interface = controller->GetInterface(c.streamingInterface ? 1 : 0);
    const auto& endpoints = interface->endpoints.at(interface->alternateSetting);
    auto endpointAt = [&](uint8_t address) {
      return *std::find_if(endpoints.begin(), endpoints.end(), [&](const auto& e) { return e.address == address; });
    };
    // A value-initialised configuration is what a bulk stream is expected to carry, so isochronous
    // settings must not leak into bulk streams.
    const ZqUsbIsoEndpointConfig none{};
    const ZqUsbIsoEndpointConfig audioIso{8, 8, 4, 4};
    const ZqUsbIsoEndpointConfig sensorIso{2, 8, 2, 0};
    ASSERT_EQ(recorder.AudioStreams().size(), audioBefore + 1);
    const auto audioArguments = recorder.AudioStreams().back();
    EXPECT_EQ(audioArguments.device, controller);
    EXPECT_EQ(audioArguments.endpoint, endpointAt(c.audio)) << "the whole endpoint record";
    EXPECT_EQ(audioArguments.isochronous, c.isochronous);
    EXPECT_EQ(audioArguments.isoConfig, c.isochronous ? audioIso : none);
    // No rate was set in this test, so 44100 is the array's own current rate. It has to arrive
    // both in the stream's constructor arguments and in what the stream reports.
    EXPECT_EQ(audioArguments.sampleRateHz, 44100.0);
    EXPECT_EQ(audio->GetSampleRate(), 44100.0);

    ASSERT_EQ(recorder.SensorStreams().size(), sensorBefore + 1);
    const auto sensorArguments = recorder.SensorStreams().back();
    EXPECT_EQ(sensorArguments.device, controller);
    EXPECT_EQ(sensorArguments.endpoint, endpointAt(c.sensor));
    EXPECT_EQ(sensorArguments.isochronous, c.isochronous);
    EXPECT_EQ(sensorArguments.isoConfig, c.isochronous ? sensorIso : none);

    ASSERT_TRUE(video);
    EXPECT_EQ(video->GetEndpoint(), endpointAt(c.video));
    EXPECT_EQ(video->IsIsochronous(), c.isochronous);
    if (c.isochronous) {
      EXPECT_EQ(video->GetIsoConfig(), (ZqUsbIsoEndpointConfig{8, 8, 4, 2}));
    }

    // The device's streams are switched on at the FPGA.
    for (const uint16_t operation : {49, 65}) {
      const auto on = WritesOf(*controller, operation);
      ASSERT_EQ(on.size(), 1u) << operation;
      EXPECT_EQ(on[0].part, parts::kFpga);
      EXPECT_EQ(on[0].instance, 0);
    }
  }
}

TEST_F(Gen1Streams, TakesTheFirstEndpointTheDeviceReportsForTheType) {
  auto controller = sim::MakeController(5);
  // Each pair is an endpoint address and its type code, where 2 stands for audio. Both 0x82 and
  // 0x81 carry that code; 0x82 is expected because it comes first in the table, although 0x81 is
  // the lower address.
  controller->requests.SetEndpoints({{0x83, 4}, {0x82, 2}, {0x81, 2}});
  auto array = sim::MakeArray(controller);
  array->CreateArrayAudioStream();
  EXPECT_EQ(recorder.AudioStreams().back().endpoint.address, 0x82);
}

// The rows fail at successive steps of the endpoint search: the claim of the interface, its
// endpoint count, the type code in the reported table, and finally the match of the reported
// address with an endpoint of the interface.
TEST_F(Gen1Streams, RefusesStreamsWithoutAUsableEndpoint) {
  struct Case {
    const char* what;
    bool streamingInterface;
    // Pairs of endpoint address and type code; in the complete table below 2 is audio, 3 video and
    // 4 sensor.
    std::vector<std::pair<uint8_t, uint8_t>> table;
    bool emptyInterface;
    std::string audio, video, sensor;
  };
  const std::vector<std::pair<uint8_t, uint8_t>> all = {{0x81, 2}, {0x82, 3}, {0x83, 4}};
  // The last two rows look alike but fail differently. Codes 9, 8 and 10 match no stream type, so
  // no address is found at all. Addresses 0x8A to 0x8C carry the right codes 2, 3 and 4, but the
  // interface has no endpoints there. The first row relies on this test not calling
  // StartStreaming, so the streaming interface is still unclaimed.
  const Case cases[] = {
      {"streaming interface not claimed", true, all, false, "Interface not claimed", "Interface not claimed",
       "Interface not claimed"},
      {"no endpoint in the interface", false, all, true, "Zero endpoints available", "Zero endpoints available",
       "Zero endpoints available"},
      {"no type code",
       false,
       {{0x81, 9}, {0x82, 8}, {0x83, 10}},
       false,
       "Could not find endpoint address for audio endpoint",
       "Could not find endpoint address for video endpoint",
       "Could not find endpoint address for sensor endpoint"},
      {"no such endpoint",
       false,
       {{0x8A, 2}, {0x8B, 3}, {0x8C, 4}},
       false,
       "No endpoint found for Audio API",
       "No endpoint found for Video API",
       "No endpoint found for sensor API"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto controller =
        sim::MakeController(14, ZqSimulatedUsbArrayDescription().AddImu(0, 1, 0x6B), c.streamingInterface);
    controller->requests.SetEndpoints(c.table);
    auto array = sim::MakeArray(controller);
    // Done after the array is built, so that only the endpoint search at stream creation meets the
    // empty interface and not the setup of the array.
    if (c.emptyInterface) controller->GetInterface(0)->endpoints = {{}};
    const auto camera = array->GetVideoCameras().at(0);
    // The three calls share one array, so a refused stream must not change the error that the next
    // one reports.
    EXPECT_EQ(ZqErrorText([&] { array->CreateArrayAudioStream(); }), c.audio);
    EXPECT_EQ(ZqErrorText([&] { array->CreateVideoStream(camera); }), c.video);
    EXPECT_EQ(ZqErrorText([&] { array->CreateSensorStream(); }), c.sensor);
    // The endpoint has to be found before the device is told to stream. With the reverse order a
    // failed call would leave the device sending data that nobody reads.
    EXPECT_TRUE(WritesOf(*controller, 49).empty()) << "the audio stream is not switched on";
    EXPECT_TRUE(WritesOf(*controller, 65).empty()) << "nor the sensor stream";
  }
}

TEST_F(Gen1Streams, RefusesStreamsWithoutFpgaBeforeSwitchingAnythingOn) {
  // The description gets a camera and a motion sensor but no FPGA, so the missing FPGA is the one
  // reason left for the refusals.
  auto description = ZqSimulatedUsbArrayDescription::MicrophonesOnly();
  description.Add("OV5640", "Camera", parts::kOv5640, 0, "Front").AddImu(0, 1, 0x6B);
  auto controller = sim::MakeController(9, description);
  auto array = sim::MakeArray(controller);
  const auto camera = array->GetVideoCameras().at(0);
  // Compared by count because building the array may already have written tasks; what matters is
  // that the three failed calls add none.
  const auto writes = controller->tasks.writes.size();
  EXPECT_THROW(array->CreateArrayAudioStream(), std::out_of_range);
  EXPECT_THROW(array->CreateSensorStream(), std::out_of_range);
  EXPECT_THROW(array->CreateVideoStream(camera), std::out_of_range);
  EXPECT_EQ(controller->tasks.writes.size(), writes);
}

TEST_F(Gen1Streams, MakesOneAudioAndOneSensorStreamAtATime) {
  auto controller = sim::MakeController(5, ZqSimulatedUsbArrayDescription().AddImu(0, 1, 0x6B));
  auto array = sim::MakeArray(controller);
  struct Case {
    const char* what;
    // std::shared_ptr<void> lets both stream types share one column and still destroys the stream
    // properly, since the deleter travels with the pointer.
    std::function<std::shared_ptr<void>()> create;
    std::string second;
  };
  const Case cases[] = {
      {"audio", [&] { return std::shared_ptr<void>(array->CreateArrayAudioStream()); }, "Handle already created"},
      {"sensor", [&] { return std::shared_ptr<void>(array->CreateSensorStream()); },
       "Sensor stream handle already created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to stay held during the second call: the refusal depends on the first stream being
    // alive, not on how often creation was called. The array itself cannot be holding on to the
    // stream, or the reset below would not free the slot.
    auto first = c.create();
    EXPECT_EQ(ZqErrorText([&] { c.create(); }), c.second);
    first.reset();
    EXPECT_TRUE(c.create()) << "once the first is released";
  }
}

TEST_F(Gen1Streams, HandsTheCurrentSampleRateToTheAudioStream) {
  auto controller = sim::MakeController(5);
  auto array = sim::MakeArray(controller);
  // A rate with a fraction shows that the value is not cut to an integer on its way to the stream.
  // A double holds 16537.5 exactly, so the comparison for equality is sound.
  array->SetSamplerate(16537.5);
  EXPECT_EQ(array->CreateArrayAudioStream()->GetSampleRate(), 16537.5);
  EXPECT_EQ(recorder.AudioStreams().back().sampleRateHz, 16537.5);
}

// One entry of the sensor index table.
struct Entry {
  uint16_t part;
  uint16_t instance;
  ZqSensorType type;
  uint8_t index;
  uint8_t contentId;
  bool bigEndian;
  uint64_t size;
  // Filled from aValue, bValue and defaultValue, in that order.
  double a, b, fallback;
  // Filled from callbackByteA and callbackByteB. For motion sensors and magnetometers the tests
  // expect the bus and the device address here, for example 1 and 0x6B; for GPIO inputs both are
  // 0.
  int64_t callbackA, callbackB;
};

// The entries come out in the sort order of the set, not in the order in which the array added
// them. Expected lists have to be written in that same order.
std::vector<Entry> EntriesOf(const std::set<ZqSensorStreamIndex>& indexes) {
  std::vector<Entry> entries;
  for (const ZqSensorStreamIndex& i : indexes) {
    EXPECT_TRUE(i.live);
    entries.push_back({i.partId, i.instanceId, i.sensorType, i.sensorStreamIndex, i.contentId, i.bigEndian, i.dataSize,
                       i.aValue, i.bValue, i.defaultValue, i.callbackByteA, i.callbackByteB});
  }
  return entries;
}

void ExpectEntries(const std::vector<Entry>& actual, const std::vector<Entry>& expected) {
  // A size mismatch ends this function, so the loop never reads past the shorter list. The calling
  // test goes on, since an ASSERT in a helper returns only from the helper.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const Entry& a = actual[i];
    const Entry& e = expected[i];
    // Compared field by field and not as one record, so that a failure names the field, while the
    // trace above names the entry.
    EXPECT_EQ(a.part, e.part);
    EXPECT_EQ(a.instance, e.instance);
    EXPECT_EQ(a.type, e.type);
    EXPECT_EQ(a.index, e.index);
    EXPECT_EQ(a.contentId, e.contentId);
    EXPECT_EQ(a.bigEndian, e.bigEndian);
    EXPECT_EQ(a.size, e.size);
    EXPECT_EQ(a.a, e.a);
    EXPECT_EQ(a.b, e.b);
    EXPECT_EQ(a.fallback, e.fallback);
    EXPECT_EQ(a.callbackA, e.callbackA);
    EXPECT_EQ(a.callbackB, e.callbackB);
  }
}

// Each of the three factors is a whole number over a power of two: 245/32768, 1/16384 and 1/8192.
// Doubles hold such values exactly, so ExpectEntries can compare them with EXPECT_EQ and needs no
// tolerance.
constexpr double kGyro = 245.0 / 32768.0;  // 0.00747680664
constexpr double kAccelerometer = 0.00006103515625;
constexpr double kMagnetometer = 0.0001220703125;

// Builds the seven entries expected of one motion sensor: three accelerometer axes with content
// ids 1 to 3, three gyro axes with 4 to 6, and a temperature with 10. The ids are the same for
// each instance; instance, bus and device address tell two sensors apart. Ids 7 to 9 are left to
// the magnetometer.
std::vector<Entry> ImuEntries(uint16_t instance, int64_t bus, int64_t device) {
  using T = ZqSensorType;
  std::vector<Entry> entries;
  for (uint8_t i = 0; i < 3; ++i) {
    // The casts are needed because 1 + i is computed as int, and a brace list does not accept the
    // narrowing back to uint8_t.
    entries.push_back(
        {parts::kImu, instance, T::Accelerometer, i, uint8_t(1 + i), true, 2, kAccelerometer, 0, 0, bus, device});
  }
  for (uint8_t i = 0; i < 3; ++i) {
    entries.push_back({parts::kImu, instance, T::Gyro, i, uint8_t(4 + i), true, 2, kGyro, 0, 0, bus, device});
  }
  // The three numbers fit together: -400 * 0.0625 + 25.0 = 0, so the fallback corresponds to a
  // reading of zero.
  entries.push_back({parts::kImu, instance, T::Temperature, 0, 10, true, 2, 0.0625, 25.0, -400.0, bus, device});
  return entries;
}

TEST_F(Gen1Streams, DescribesTheSensorValuesOfItsComponents) {
  using T = ZqSensorType;
  auto description = ZqSimulatedUsbArrayDescription().AddImu(0, 1, 0x6B).AddMagnetometer(0, 1, 0x1E);
  // Three inputs are described but only instances 0 and 1 get entries; instance 2 is there to be
  // turned down with a warning.
  for (const int64_t instance : {0, 1, 2}) description.AddGpioInput(instance);
  std::vector<Entry> imu = ImuEntries(0, 1, 0x6B);
  std::vector<Entry> magnetometer;
  for (uint8_t i = 0; i < 3; ++i) {
    // Content ids run from 7 to 9. The first axis alone has a negative factor, so a lost sign or a
    // swap with another axis shows up in the comparison.
    magnetometer.push_back({parts::kMagnetometer, 0, T::Magnetometer, i, uint8_t(7 + i), true, 2,
                            i == 0 ? -kMagnetometer : kMagnetometer, 0, 0, 1, 0x1E});
  }
  // Inputs differ from the other values in that they are little-endian, six bytes long and have a
  // content id of 11 plus the instance.
  const std::vector<Entry> inputs = {{parts::kGpio, 0, T::ExternalInput, 0, 11, false, 6, 1.0, 0, 0, 0, 0},
                                     {parts::kGpio, 1, T::ExternalInput, 0, 12, false, 6, 1.0, 0, 0, 0, 0}};
  struct Case {
    const char* what;
    uint8_t minor;
    bool rpmInputs;
  };
  // Minor versions 5 and 6 are the two sides of the limit: the same description gives no input
  // entries on 5 and two on 6.
  const Case cases[] = {{"without RPM inputs", 5, false}, {"with RPM inputs", 6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Created inside the loop so that each row counts only its own warnings.
    ZqLogCapture log;
    auto controller = sim::MakeController(c.minor, description);
    auto array = sim::MakeArray(controller);
    const auto stream = array->CreateSensorStream();
    std::vector<Entry> expected = imu;
    // Motion sensor, magnetometer, inputs: this is the order in which the set of indexes yields
    // them, and the inputs come last only in the second row.
    expected.insert(expected.end(), magnetometer.begin(), magnetometer.end());
    if (c.rpmInputs) expected.insert(expected.end(), inputs.begin(), inputs.end());
    ExpectEntries(EntriesOf(stream->GetSensorDescription()->GetSensorIndexes()), expected);

    const auto rpm = WritesOf(*controller, 0x121);
    if (c.rpmInputs) {
      // One write per accepted input. The payload is 12 for instance 0 and 11 for instance 1,
      // which runs opposite to the content ids 11 and 12 in the table of expected entries, so the
      // two must not be derived from each other here.
      ASSERT_EQ(rpm.size(), 2u) << "none for instance 2";
      EXPECT_EQ(rpm[0].instance, 0);
      EXPECT_EQ(rpm[0].payload, std::vector<uint8_t>{12});
      EXPECT_EQ(rpm[1].instance, 1);
      EXPECT_EQ(rpm[1].payload, std::vector<uint8_t>{11});
      // The numbers in the message are the part and instance, here GPIO input 2.
      EXPECT_EQ(log.CountAt(kWarning, "Ignoring external sensor with part/instance: 7/2"), 1u);
    } else {
      EXPECT_TRUE(rpm.empty());
      EXPECT_EQ(log.CountAt(kWarning, "Ignoring external sensor"), 0u);
    }
  }
}

TEST_F(Gen1Streams, DescribesEveryAccelerometerAndKeepsTheFirstOfEqualValues) {
  // Two motion sensors and no magnetometer; a temperature sensor of another part that shares
  // the number and instance of the first motion sensor.
  auto description = ZqSimulatedUsbArrayDescription().AddImu(0, 1, 0x6B).AddImu(1, 1, 0x6A);
  // Its temperature value equals that of the first motion sensor in the set's ordering, though it
  // sits on bus 3 at address 0x48. The bus and address therefore do not count in that ordering,
  // and the entry inserted first has to win.
  description.Add("TMP117", "Temperature", parts::kImu, 0, "Board", 3, 0x48);
  auto controller = sim::MakeController(5, description);
  auto array = sim::MakeArray(controller);
  // 14 entries in all, seven per motion sensor. The temperature of instance 0 is expected with bus
  // 1 and address 0x6B, so nothing of the added sensor may appear.
  std::vector<Entry> expected = ImuEntries(0, 1, 0x6B);
  const std::vector<Entry> second = ImuEntries(1, 1, 0x6A);
  expected.insert(expected.end(), second.begin(), second.end());
  const auto indexes = array->CreateSensorStream()->GetSensorDescription()->GetSensorIndexes();
  ExpectEntries(EntriesOf(indexes), expected);
  // Three axes for each of the two motion sensors.
  EXPECT_EQ(std::count_if(indexes.begin(), indexes.end(),
                          [](const auto& i) { return i.sensorType == ZqSensorType::Accelerometer; }),
            6);
}

TEST_F(Gen1Streams, HandsTheSensorCalibrationOfTheHostContextToTheSensorStream) {
  // The list of sensors is empty, but the calibration as a whole is not, so the stored row can be
  // told from the one without a host context.
  const ZqKeyValueList calibration{{"Version", "1.1.0"}, {"Sensors", ZqValueList()}};
  struct Case {
    const char* what;
    bool hostContext;
    ZqKeyValueList expected;
  };
  const Case cases[] = {{"stored", true, calibration}, {"no host context", false, ZqKeyValueList()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto controller = sim::MakeController(5, ZqSimulatedUsbArrayDescription().AddImu(0, 1, 0x6B));
    // Stored before the array is built. In the other row nothing is stored, and the stream is
    // expected to describe an empty calibration instead of failing.
    if (c.hostContext) {
      ZqMorvaneHostContext context;
      context.SetSensorCalibration(SensorCalibrationData(calibration));
      sim::PutHostContext(*controller, context);
    }
    auto array = sim::MakeArray(controller);
    const auto description = array->CreateSensorStream()->GetSensorDescription();
    EXPECT_EQ(description->AsList().Get("CalibrationData").GetKeyValueList(), c.expected);
  }
}

TEST_F(Gen1Streams, OffersASensorStreamWithAccelerometerDeviceStreamAndNoMarker) {
  struct Case {
    const char* what;
    uint8_t minor;
    bool accelerometer;
    uint8_t capability;  // of the device's sensor stream: 2 present, 1 optional, 0 none
    int marker;          // 0 none, 1 a file, 2 a folder named "disableSensorStream"
    bool offered;
  };
  // The refusing rows each take away one condition from one of the two rows at the top. Capability
  // 1, optional, counts as absent, and minor version 1 refuses even though the capability says
  // present.
  const Case cases[] = {
      {"all there", 5, true, 2, 0, true},
      {"all there, read over the data endpoint", 14, true, 2, 0, true},
      {"no device stream, read over the data endpoint", 14, true, 0, 0, false},
      {"no accelerometer", 5, false, 2, 0, false},
      {"optional device stream", 5, true, 1, 0, false},
      {"no device stream", 5, true, 0, 0, false},
      {"firmware without sensor stream", 1, true, 2, 0, false},
      {"marker file", 5, true, 2, 1, false},
      {"marker folder", 5, true, 2, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto description = ZqSimulatedUsbArrayDescription();
    if (c.accelerometer) description.AddImu(0, 1, 0x6B);
    auto controller = sim::MakeController(c.minor, description);
    // Only the third value, that of the sensor stream, varies; the other two stay at 2 so that
    // they cannot cause a refusal.
    sim::SetCapabilities(*controller, 2, 2, c.capability);
    const std::filesystem::path marker = SettingsFolder() / "disableSensorStream";
    // The rows share one settings folder, so a marker from the row before has to go first.
    // remove_all copes with a file, a folder and nothing at all. The new marker is in place before
    // the array is built, so the result does not depend on when the array looks for it.
    std::filesystem::remove_all(marker);
    if (c.marker == 1) ZqTestTempFolder::WriteFile(marker, "");
    if (c.marker == 2) std::filesystem::create_directories(marker);
    auto array = sim::MakeArray(controller);
    EXPECT_EQ(array->HasArraySensorStream(), c.offered);
  }
}

TEST_F(Gen1Streams, MakesOnePrimaryVideoStreamAndSecondaryStreamsWhileItLives) {
  auto description = ZqSimulatedUsbArrayDescription().Add("OV9724", "Camera", parts::kOv9724, 1, "Top");
  auto controller = sim::MakeController(14, description);
  auto array = sim::MakeArray(controller);
  const auto cameras = array->GetVideoCameras();
  // The default description already brings one camera; the OV9724 added above is the second.
  ASSERT_EQ(cameras.size(), 2u);

  auto first = array->CreateVideoStream(cameras[0]);
  auto primary = std::dynamic_pointer_cast<ZqUsbInternalVideoStreamGen1>(first);
  ASSERT_TRUE(primary);
  // Keeps the streams of the loop alive. The primary has to live on for further calls to give
  // secondary streams.
  std::vector<std::shared_ptr<ZqVideoStream>> held = {first};
  for (int expected = 1; expected <= 2; ++expected) {
    // The cameras alternate: index 1 comes from cameras[1] and index 2 from cameras[0], the camera
    // of the primary. Secondary streams are thus numbered across cameras, and even the primary's
    // own camera gets a secondary the second time.
    held.push_back(array->CreateVideoStream(cameras[expected % 2]));
    auto secondary = std::dynamic_pointer_cast<ZqUsbInternalVideoSecondaryStream>(held.back());
    ASSERT_TRUE(secondary) << expected;
    EXPECT_EQ(secondary->GetIndex(), expected);
    EXPECT_EQ(secondary->GetPrimaryStream(), primary) << "one primary for every camera";
    EXPECT_EQ(secondary->GetVideoFormat(), BlockSourceFormat::Video::JPEG);
  }
  auto secondary = std::dynamic_pointer_cast<ZqUsbInternalVideoSecondaryStream>(held.back());
  EXPECT_FALSE(primary->IsSecondaryStream());
  EXPECT_TRUE(secondary->IsSecondaryStream());
  EXPECT_NO_THROW(secondary->SetupStream());
  EXPECT_NO_THROW(secondary->TeardownStream());
  EXPECT_EQ(ZqErrorText([&] { secondary->ReadNextVideoFrame(); }),
            "ReadNextVideoFrame() should not be called on secondary streams.");

  // All four have to be released: first, primary and an element of held point to the primary
  // stream itself, and the secondary streams can hand it out too. One owner left over could keep
  // the primary alive, and the next call would give a secondary stream again.
  held.clear();
  first.reset();
  primary.reset();
  secondary.reset();
  auto again = array->CreateVideoStream(cameras[1]);
  EXPECT_TRUE(std::dynamic_pointer_cast<ZqUsbInternalVideoStreamGen1>(again)) << "a new primary";
  auto next = std::dynamic_pointer_cast<ZqUsbInternalVideoSecondaryStream>(array->CreateVideoStream(cameras[0]));
  ASSERT_TRUE(next);
  // Indexes 1 and 2 were given out before the release. The counter belongs to the array and not to
  // a primary stream, so it does not start again.
  EXPECT_EQ(next->GetIndex(), 3) << "the count goes on";
}

TEST_F(Gen1Streams, SwitchesTheCameraOnByToggleOrAtTheFpga) {
  struct Case {
    uint8_t minor;
    uint16_t part;  // where operation 81 goes
  };
  // Minor versions 9 and 10 are the two sides of the change: up to there operation 81 goes to the
  // FPGA, from 10 on to the camera part itself.
  for (const Case c : {Case{9, parts::kFpga}, Case{10, parts::kOv5640}}) {
    SCOPED_TRACE(int(c.minor));
    auto controller = sim::MakeController(c.minor);
    auto array = sim::MakeArray(controller);
    // The stream is dropped at once; the write stays in the controller's record and can still be
    // checked.
    array->CreateVideoStream(array->GetVideoCameras().at(0));
    const auto on = WritesOf(*controller, 81);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(on[0].part, c.part);
    EXPECT_EQ(on[0].instance, 0);
  }
}

TEST_F(Gen1Streams, SetsTheDefaultCameraModeOfTheDevice) {
  // OV5640 offers mode 1 (task 13, default) and 2 (task 14); OV9724 modes 3 (task 19, default,
  // JPEG) and 4 (task 20, raw).
  struct Case {
    const char* what;
    uint16_t part;
    bool withoutDefaultMode;  // the OV9724 offers only its raw mode
    uint16_t trigger;
    BlockSourceFormat::FormatType input;
  };
  const Case cases[] = {
      {"OV5640 default", parts::kOv5640, false, 13, BlockSourceFormat::Video::JPEG},
      {"OV9724 default", parts::kOv9724, false, 19, BlockSourceFormat::Video::JPEG},
      {"OV9724 with one mode, not default", parts::kOv9724, true, 20, BlockSourceFormat::Video::RAW10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts without a camera so that the one added below is the only one. Its instance is 2,
    // which tells a forwarded instance from a fixed 0.
    auto description = ZqSimulatedUsbArrayDescription::MicrophonesOnly();
    description.Add("XC7A35T", "FPGA", parts::kFpga, 0, "FPGA")
        .Add(c.part == parts::kOv5640 ? "OV5640" : "OV9724", "Camera", c.part, 2, "Cam");
    auto controller = sim::MakeController(14, description);
    if (c.withoutDefaultMode) {
      auto& tasks = controller->tasks.tasks;
      // Removing the task of operation 129 takes away the default mode of the OV9724 and leaves
      // only task 20. A single mode is used even when it is not marked as default, so trigger 20
      // is expected.
      tasks.erase(std::remove_if(tasks.begin(), tasks.end(), [](const auto& t) { return t.operation == 129; }),
                  tasks.end());
    }
    auto array = sim::MakeArray(controller);
    auto stream = std::dynamic_pointer_cast<ZqUsbInternalVideoStreamGen1>(
        array->CreateVideoStream(array->GetVideoCameras().at(0)));
    ASSERT_TRUE(stream);
    ASSERT_EQ(controller->tasks.triggers.size(), 1u);
    EXPECT_EQ(controller->tasks.triggers[0].taskId, c.trigger);
    EXPECT_EQ(controller->tasks.triggers[0].instance, 2);
    // The input format follows the camera mode, so it can be RAW10, while the format the stream
    // offers to its readers stays JPEG.
    EXPECT_EQ(stream->GetInputFormat(), c.input);
    EXPECT_EQ(stream->GetVideoFormat(), BlockSourceFormat::Video::JPEG) << "the stream is JPEG all the same";
  }
}

TEST_F(Gen1Streams, SetsEveryQualifyingModeInOrderAndTheLastDecidesTheFormat) {
  // The first field is the id, the fourth the default flag and the last the format code: 1 leads
  // to JPEG, 2 to RAW10, and 3 has no stream format.
  const MvCameraMode jpeg{1, 15, {1280, 720}, true, 1};
  const MvCameraMode raw{2, 15, {1280, 720}, true, 2};
  const MvCameraMode plain{3, 15, {1280, 720}, false, 1};
  const MvCameraMode unknown{4, 15, {1280, 720}, true, 3};
  using Set = ScriptedCameraModes<ZqMorvaneDeviceGen1_1_5>::Set;
  struct Case {
    const char* what;
    std::vector<MvCameraMode> modes;
    std::vector<int32_t> set;
    BlockSourceFormat::FormatType input;
    std::string error;
  };
  // In the first row plain is skipped as it is not a default, so modes 1 and 2 are set and the raw
  // one, set last, decides on RAW10. Two modes without a default set nothing, whereas a single one
  // is set regardless. Where no mode is set, the input format stays JPEG.
  const Case cases[] = {
      {"two defaults", {jpeg, plain, raw}, {1, 2}, BlockSourceFormat::Video::RAW10, kNoError},
      {"two modes, neither default", {plain, plain}, {}, BlockSourceFormat::Video::JPEG, kNoError},
      {"one mode, not default", {plain}, {3}, BlockSourceFormat::Video::JPEG, kNoError},
      {"no modes", {}, {}, BlockSourceFormat::Video::JPEG, kNoError},
      {"unknown format",
       {unknown},
       {4},
       BlockSourceFormat::Video::JPEG,
       "Missing value for stream format from morvane api"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto controller = sim::MakeController(5);
    // The scripted driver goes into the array directly, so the modes come from the table while the
    // other requests still reach the simulated controller.
    auto driver = std::make_shared<ScriptedCameraModes<ZqMorvaneDeviceGen1_1_5>>(controller, c.modes);
    ZqUsbMicrophoneArrayGen1 array(driver, sim::MipiCameras());
    std::shared_ptr<ZqVideoStream> stream;
    EXPECT_EQ(ZqErrorText([&] { stream = array.CreateVideoStream(array.GetVideoCameras().at(0)); }), c.error);
    std::vector<Set> expected;
    for (const int32_t id : c.set) expected.push_back({parts::kOv5640, 0, id});
    // In the row with the unknown format the mode is expected here as well: it is set first, and
    // only then does the missing format raise the error, before the camera is switched on.
    EXPECT_EQ(driver->set, expected);
    if (c.error == kNoError) {
      EXPECT_EQ(std::dynamic_pointer_cast<ZqUsbInternalVideoStreamGen1>(stream)->GetInputFormat(), c.input);
    } else {
      EXPECT_TRUE(WritesOf(*controller, 81).empty()) << "the camera is not switched on";
    }
  }
}

TEST_F(Gen1Streams, TiesTheImageCalculationOfOv9724Cameras) {
  struct Case {
    std::string partName;
    bool tied;
  };
  // The name has to contain OV9724, at any position. All rows use the same part number, so the
  // last one, named OV5640, shows that the name decides and not the number.
  const Case cases[] = {{"OV9724", true}, {"LI-OV9724-B", true}, {"OV9724x", true}, {"OV5640", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.partName);
    auto description = ZqSimulatedUsbArrayDescription::MicrophonesOnly();
    description.Add("XC7A35T", "FPGA", parts::kFpga, 0, "FPGA")
        .Add(c.partName, "Camera", parts::kOv9724, 0, "A")
        .Add(c.partName, "Camera", parts::kOv9724, 1, "B");
    auto controller = sim::MakeController(14, description);
    auto array = sim::MakeArray(controller);
    const auto cameras = array->GetVideoCameras();
    auto first = std::dynamic_pointer_cast<ZqUsbInternalVideoCameraGen1>(cameras.at(0));
    auto second = std::dynamic_pointer_cast<ZqUsbInternalVideoCameraGen1>(cameras.at(1));
    const auto primary = array->CreateVideoStream(first);
    const auto secondary = array->CreateVideoStream(second);
    using Streams = std::vector<std::shared_ptr<ZqVideoStream>>;
    // Each camera is tied to its own stream, the first to the primary and the second to the
    // secondary, not both to the primary.
    EXPECT_EQ(first->GetImageCalculationStreams(), c.tied ? Streams{primary} : Streams{});
    EXPECT_EQ(second->GetImageCalculationStreams(), c.tied ? Streams{secondary} : Streams{});
  }
}

TEST_F(Gen1Streams, LetsOtherCamerasMakeTheirOwnH264Stream) {
  auto controller = sim::MakeController(9);
  // Handed to the array directly without being one of its own cameras. The array is expected to
  // pass the request on to the camera and leave the device alone.
  auto array = sim::MakeArray(controller);
  auto camera = std::make_shared<OtherCamera>();
  const auto writes = controller->tasks.writes.size();
  array->CreateVideoStream(camera);
  ASSERT_EQ(camera->asked.size(), 1u);
  EXPECT_EQ(camera->asked[0].encoding, ZqVideoStreamFormat::Encoding::H264);
  EXPECT_EQ(controller->tasks.writes.size(), writes) << "nothing sent to the array";
}

TEST_F(Gen1Streams, SetsTheLedColourScaledByItsAlpha) {
  struct Case {
    const char* what;
    ZqColor color;
    bool dark;
    std::vector<uint8_t> rgb;
  };
  // Each channel is channel * alpha * 255 with the fraction cut off. For the first row 1.0 * 0.5 *
  // 255 = 127.5 gives 127 and 0.5 * 0.5 * 255 = 63.75 gives 63; rounding would give 128 and 64.
  const Case cases[] = {
      {"half alpha", ZqColor(1.0f, 0.5f, 0.0f, 0.5f), false, {127, 63, 0}},
      {"opaque", ZqColor(0.2f, 1.0f, 0.6f, 1.0f), false, {51, 255, 153}},
      {"dark ignores the colour", ZqColor(1.0f, 1.0f, 1.0f, 1.0f), true, {0, 0, 0}},
  };
  auto controller = sim::MakeController(5);
  auto array = sim::MakeArray(controller);
  EXPECT_TRUE(array->HasLEDControl());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    array->SetLEDColor(c.color, c.dark);
    // The writes of all rows add up on the one controller, so the last one is the one that belongs
    // to this row.
    const auto writes = controller->gen1_2To1_5.LedWrites();
    ASSERT_FALSE(writes.empty());
    const auto& record = writes.back().record;
    // Bytes 22 to 24 hold red, green and blue. The record says "on" for the dark row too: darkness
    // is sent as the colour 0, 0, 0 and not by switching the LED off.
    EXPECT_EQ(record[20], 1) << "on";
    EXPECT_EQ(record[21], 1) << "the RGB LED";
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 22, record.begin() + 25), c.rgb);
    EXPECT_EQ(record[25], 0) << "no blinking";
  }
}

TEST_F(Gen1Streams, KeepsLedFailuresToTheLog) {
  // Minor version 4 has no LED control while 5 has. Calling SetLEDColor all the same must not
  // throw; the failure ends up as one warning.
  auto controller = sim::MakeController(4);
  auto array = sim::MakeArray(controller);
  EXPECT_FALSE(array->HasLEDControl());
  ZqLogCapture log;
  EXPECT_NO_THROW(array->SetLEDColor(ZqColor(1.0f, 0.0f, 0.0f, 1.0f), false));
  EXPECT_EQ(log.CountAt(kWarning, "Failed to set led color"), 1u);
}

TEST_F(Gen1Streams, OffersPositionStreamsOfGpsReceiversOrThePlatform) {
  constexpr const char* kNone =
      "ZqUsbMicrophoneArrayGen1::CreatePositionStream() No Position stream avaiable. Probe with HasPositionStream() "
      "before calling.";
  constexpr const char* kNoReceiver =
      "ZqUsbMicrophoneArrayGen1::CreatePositionStream() ZqPlatform::GetGnssDevice() returned a nullptr.";
  auto plain = sim::MakeArray(sim::MakeController(9));
  auto withGps = sim::MakeArray(
      sim::MakeController(9, ZqSimulatedUsbArrayDescription().Add("NEO-M8", "GPS", parts::kGps, 0, "GPS")));
  // Three different outcomes: without GPS and platform support there is nothing to offer; with a
  // GPS part the array offers a stream, yet creating it still fails, because the receiver comes
  // from the platform and not from the array.
  EXPECT_FALSE(plain->HasPositionStream());
  EXPECT_EQ(ZqErrorText([&] { plain->CreatePositionStream(); }), kNone);
  EXPECT_TRUE(withGps->HasPositionStream());
  EXPECT_EQ(ZqErrorText([&] { withGps->CreatePositionStream(); }), kNoReceiver) << "this platform has no receiver";

  for (const bool receiver : {false, true}) {
    SCOPED_TRACE(receiver);
    // Declared before the override, so the override ends before the platform it points to is
    // destroyed. The array was built earlier under the normal platform, which shows that the
    // platform is asked at the time of the call.
    PositioningPlatform platform(receiver);
    const ZqScopedPlatformOverride override(platform);
    // True in both rows: the probe goes by the capability and does not try to create a receiver,
    // so it can still be followed by an error.
    EXPECT_TRUE(plain->HasPositionStream());
    std::shared_ptr<ZqPositionStream> stream;
    EXPECT_EQ(ZqErrorText([&] { stream = plain->CreatePositionStream(); }), receiver ? "<no exception>" : kNoReceiver);
    if (receiver) {
      ASSERT_TRUE(stream);
      // Compared by address while the stream is alive, since made does not keep the receiver alive
      // itself.
      EXPECT_EQ(&stream->GetGnssDevice(), platform.made) << "the stream owns the platform's receiver";
    }
  }
}

TEST_F(Gen1Streams, ResetsTheArrayOnRingBufferErrors) {
  struct Case {
    const char* what;
    std::function<void(Array&)> device;
    std::string failure;  // empty: the reset went out
  };
  // Both failing rows let the reset itself go wrong. The error must then be logged, and the array
  // must mark itself for removal in place of being reset.
  const Case cases[] = {
      {"present", [](Array&) {}, ""},
      {"unplugged mid-stream", [](Array& a) { a.Unplug(); }, "Failed to reset array: Device removed"},
      {"reset refused", [](Array& a) { a.resetResult = 3; },
       "Failed to reset array: Device reset control request returned an unexpected number of bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto controller = sim::MakeController(9);
    auto array = sim::MakeArray(controller);
    // Read before the device is disturbed, because the version is needed for the expected message
    // even when the device is unplugged afterwards.
    const std::string version = array->GetMorvaneDevice()->GetDeviceVersion().ToString();
    const auto stream = array->CreateArrayAudioStream();
    const auto callback = recorder.AudioStreams().back().errorCallback;
    // Comes after the stream was made, so creation succeeds and only the reset meets the changed
    // device. The log capture starts later still and sees just the messages of the reset.
    c.device(*controller);
    ZqLogCapture log;
    // On a thread of its own, as a stream's read thread reports it.
    std::thread reporter([&] { callback("Too many AUDIO read ring buffer errors, " + array->GetArrayIdentifier()); });
    reporter.join();
    EXPECT_EQ(log.CountAt(kWarning,
                          "Resetting array due to ring buffer error: Too many AUDIO read ring buffer "
                          "errors, usb:001:001:001-(0x2e33,0x0001)"),
              1u);
    EXPECT_EQ(log.CountAt(kWarning, "Trigger reset on morvane device: " + version), 1u);
    if (c.failure.empty()) {
      EXPECT_EQ(controller->resetCount, 1);
      EXPECT_FALSE(array->ArrayShouldBeRemoved());
      EXPECT_EQ(log.CountAt(kError, ""), 0u);
    } else {
      EXPECT_EQ(log.CountAt(kError, c.failure), 1u);
      EXPECT_TRUE(array->ArrayShouldBeRemoved()) << "the discovery takes it out";
      EXPECT_EQ(log.Count("Terminating"), 0u);
    }
  }
}

TEST_F(Gen1Streams, GivesTheSameHandlerToItsCamerasAndSensorStream) {
  auto controller = sim::MakeController(9, ZqSimulatedUsbArrayDescription().AddImu(0, 1, 0x6B));
  auto array = sim::MakeArray(controller);
  array->CreateSensorStream();
  auto camera = std::dynamic_pointer_cast<ZqUsbInternalVideoCameraGen1>(array->GetVideoCameras().at(0));
  // The sensor stream's handler comes from the recorder and the camera's from the camera itself.
  // The sensor stream is already released here, so its copied handler has to work without it.
  const std::function<void(std::string)> callbacks[] = {recorder.SensorStreams().back().errorCallback,
                                                        camera->GetErrorCallback()};
  int expectedResets = 0;
  for (const auto& callback : callbacks) {
    callback("Too many SENSOR read ring buffer errors");
    // Each call has to add exactly one reset, 1 and then 2, which shows that both handlers reach
    // the same device.
    EXPECT_EQ(controller->resetCount, ++expectedResets);
  }
}

TEST_F(Gen1Streams, RingBufferErrorsAfterTheArrayOnlyLog) {
  auto controller = sim::MakeController(9);
  auto array = sim::MakeArray(controller);
  auto stream = array->CreateArrayAudioStream();
  const auto callback = recorder.AudioStreams().back().errorCallback;
  // The audio stream outlives the array here. Its handler must neither keep the driver alive nor
  // use it once it is gone; it is expected to notice this and log one error without a reset.
  array.reset();
  ZqLogCapture log;
  callback("Too many AUDIO read ring buffer errors");
  EXPECT_EQ(log.CountAt(kError, "Failed to reset array: morvane device is nullptr"), 1u);
  EXPECT_EQ(log.CountAt(kError, ""), 1u);
  EXPECT_EQ(log.CountAt(kWarning, ""), 1u) << "the ring buffer error itself";
  EXPECT_EQ(controller->resetCount, 0);
}

TEST_F(Gen1Streams, SetsUpForDebuggingByMakingAndReleasingEveryStream) {
  struct Case {
    const char* what;
    bool createStreams;
  };
  for (const Case c : {Case{"interfaces only", false}, Case{"with streams", true}}) {
    SCOPED_TRACE(c.what);
    auto controller = sim::MakeController(14, ZqSimulatedUsbArrayDescription().AddImu(0, 1, 0x6B), true);
    // Has to be set before SetupForDebugging, which refuses a device that is not ready.
    controller->statusReply[8] = 4;  // ready
    auto array = sim::MakeArray(controller);
    array->GetSamplerate();
    array->SetupForDebugging(c.createStreams);
    // The streaming interface is claimed in both rows; the flag decides only about switching
    // streams on.
    EXPECT_TRUE(controller->GetInterface(1)->claimed);
    const std::size_t expected = c.createStreams ? 1 : 0;
    EXPECT_EQ(WritesOf(*controller, 33).size(), expected) << "global streaming";
    EXPECT_EQ(WritesOf(*controller, 49).size(), expected) << "audio";
    EXPECT_EQ(WritesOf(*controller, 81).size(), expected) << "the camera";
    EXPECT_EQ(WritesOf(*controller, 65).size(), expected) << "sensors";
    // Would fail with "Handle already created" if SetupForDebugging still held its audio stream.
    // The writes are counted before this, since creating streams again sends more of them.
    EXPECT_NO_THROW(array->CreateArrayAudioStream()) << "the streams made were released";
    EXPECT_NO_THROW(array->CreateSensorStream());
  }
}

TEST_F(Gen1Streams, RefusesDebuggingOfADeviceThatIsNotReady) {
  auto controller = sim::MakeController(14);
  controller->statusReply[8] = 0;  // not ready
  auto array = sim::MakeArray(controller);
  std::atomic<int64_t> now{0};
  // The first callable gives the time, the second takes the pauses and moves the time forward. The
  // wait for the device therefore passes in simulated nanoseconds and the test does not really
  // sleep.
  const ZqScopedMonotonicClockOverride clock([&] { return now.load(); },
                                             [&](std::chrono::nanoseconds pause) { now += pause.count(); });
  EXPECT_EQ(ZqErrorText([&] { array->SetupForDebugging(true); }), "device not ready for streaming");
  EXPECT_EQ(now.load(), 100000000) << "waited 100 ms";
  // The refusal comes before global streaming is switched on.
  EXPECT_TRUE(WritesOf(*controller, 33).empty());
}

TEST_F(Gen1Streams, ReadsTheHostContextOnceUntilItIsWritten) {
  auto controller = sim::MakeController(5);
  ZqMorvaneHostContext context;
  context.SetCameraCalibration({sim::Lens(0.1, 0.0)});
  sim::PutHostContext(*controller, context);
  auto driver = sim::MakeDriver(controller);
  // Built directly, without the array around it, to reach the cache and its mutex.
  ZqUsbMicrophoneArrayGen1_Impl impl(driver, sim::MipiCameras(), {});
  // GetCachedHostContext is called with this mutex held. A std::mutex cannot be locked twice by
  // one thread, so the method relies on its caller for the lock.
  std::lock_guard<std::mutex> lock(impl.hostContextMutex);
  // Drops the requests of the setup, so that the reads counted below come from the first lookup
  // alone.
  controller->ClearRequests();
  const auto block = impl.GetCachedHostContext();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->Size(), ZqMorvaneHostContext::kSizeBytes);
  const auto reads = controller->Requests(0xD1).size();
  // Only more than zero is asked for, since reading one block may take several requests. What
  // counts is that the number stays the same on the second lookup.
  EXPECT_GT(reads, 0u);
  EXPECT_EQ(impl.GetCachedHostContext(), block) << "the cached block";
  EXPECT_EQ(controller->Requests(0xD1).size(), reads) << "no further read";

  impl.hostContextCache.reset();
  // The old block is still held by this test, so a new one cannot get the same address by chance
  // and the comparison of pointers is meaningful.
  EXPECT_NE(impl.GetCachedHostContext(), block) << "read anew once cleared";

  sim::PutHostContext(*controller, nullptr);
  impl.hostContextCache.reset();
  EXPECT_FALSE(impl.GetCachedHostContext());
  EXPECT_FALSE(impl.hostContextCache);
}

TEST_F(Gen1Streams, WritesCameraLensesIntoTheHostContextAndReboots) {
  auto controller = sim::MakeController(9);
  ZqMorvaneHostContext context;
  // One lens and a sensor calibration to begin with: the lens is to be replaced, the calibration
  // has to survive the write.
  context.SetCameraCalibration({sim::Lens(0.1, 0.0)});
  context.SetSensorCalibration(SensorCalibrationData(ZqKeyValueList{{"Version", "1.1.0"}, {"Sensors", ZqValueList()}}));
  sim::PutHostContext(*controller, context);
  auto array = sim::MakeArray(controller);
  auto production = std::dynamic_pointer_cast<ZqUsbProductionMicArrayGen1>(array->GetProductionMicrophoneArray());
  ASSERT_TRUE(production);
  EXPECT_NE(array->GetProductionMicrophoneArray(), array->GetProductionMicrophoneArray()) << "a new view each call";
  ASSERT_EQ(production->GetCameraLenses().size(), 1u);

  // Two lenses take the place of one, so a result of 2 shows that the list was replaced and not
  // extended to three.
  production->SetCameraLenses({sim::Lens(0.5, 0.0), sim::Lens(0.6, 0.0)});
  EXPECT_EQ(controller->resetCount, 1);
  // Read back from the controller and not through the array, so a value that only reached the
  // array's cache would not pass.
  const ZqMorvaneHostContext stored = sim::StoredHostContext(*controller);
  const auto lenses = stored.GetCameraCalibration("SN-0001");
  ASSERT_EQ(lenses.size(), 2u);
  EXPECT_EQ(lenses[1]->AsList().Get("Image sensor x offset").GetDouble(), 0.6);
  EXPECT_FALSE(stored.GetSensorCalibration().GetList().IsEmpty()) << "the other entries stay";
  EXPECT_TRUE(production->GetCameraCalibration().empty()) << "forgotten until the array comes back";
  // The next lookup reads what was written.
  EXPECT_EQ(array->MissingStaticFields(), std::make_pair(false, std::string()));
}

TEST_F(Gen1Streams, HandsOutADebugViewOnItsDriver) {
  auto array = sim::MakeArray(sim::MakeController(9));
  auto debug = std::dynamic_pointer_cast<ZqUsbDebugMicArrayGen1>(array->GetDebugMicrophoneArray());
  ASSERT_TRUE(debug);
  EXPECT_EQ(&debug->GetArray(), array.get());
  // The debug view shares the array's driver instead of opening one of its own, so both work on
  // the same device state.
  EXPECT_EQ(debug->GetMorvaneDevice(), array->GetMorvaneDevice());
  EXPECT_EQ(ZqErrorText([&] { debug->ReadMemory({}, 0, 1); }), "Unsupported read access") << "a memory without a name";
  EXPECT_EQ(debug->ListAvailableMemories().size(), 5u);
}

TEST_F(Gen1Streams, ForwardsStatusAndHealthToTheDriver) {
  // Minor version 5 lacks the status and health calls, 8 has them.
  auto older = sim::MakeArray(sim::MakeController(5));
  EXPECT_FALSE(older->HasDeviceStatusAndHealth());
  auto controller = sim::MakeController(8);
  auto array = sim::MakeArray(controller);
  EXPECT_TRUE(array->HasDeviceStatusAndHealth());
  const std::string json = array->GetDeviceStatusAsJson();
  // rfind with position 0 can only match at the very start, so this checks that the text begins
  // with the version field.
  EXPECT_EQ(json.rfind("{\"version\":", 0), 0u) << json;
  EXPECT_NO_THROW(array->CheckArrayHealth());
}

}  // namespace

}  // namespace zq_usb_microphone_array_gen1_streams_test
