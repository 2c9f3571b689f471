/*
 * Checks an array connection against a fake array, from construction through its sessions to
 * destruction. Constructing the connection sets up the array and exports its identity as
 * attributes; switching it active builds the streams, and switching it off or destroying it takes
 * them down. The tests push audio or frames in at the fake's end and watch the published streams,
 * mostly as summaries of type, group and index. Audio comes through asynchronously, so tests wait
 * for a count before they read it. The settings hold cameras by shared pointer, so a test and its
 * fake array see the same camera objects.
 */
#include <modules/arrayconnection/ArrayConnection.h>

#include <core/array/ArrayConfiguration.h>
#include <core/health/MicrophoneMonitor.h>
#include <core/store/events/SystemEvent.h>
#include <core/store/events/ZqEventLogger.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/VideoDataBlock.h>

#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "ConnectionTestEngine.h"
#include "FakeConnectedArray.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace array_connection_test {

namespace {

constexpr const char* kMissingOne = "com.brellix.camera.missing.one";
constexpr const char* kMissingTwo = "com.brellix.camera.missing.two";

// Keeps the blocks a stream publishes.
class BlockRecorder {
 public:
  // The callback captures this and the recorder holds only a reference to the stream. So the
  // recorder must stay where it was built, and the stream must outlive it.
  explicit BlockRecorder(BlockInputStream& stream) : mStream(stream) {
    stream.Subscribe(
        "recorder",
        [this](std::shared_ptr<StreamDataBlock> block) {
          // Blocks may be appended from the stream's side while the test thread polls the list,
          // hence the lock here and in Blocks().
          std::lock_guard<std::mutex> lock(mMutex);
          mBlocks.push_back(std::move(block));
        },
        BlockInputStream::Direct);
  }
  // The name is the handle of the subscription and must match the one given to Subscribe;
  // otherwise the callback would stay registered and write into a destroyed recorder.
  ~BlockRecorder() { mStream.UnSubscribe("recorder"); }

  // Returns a copy made under the lock, so the caller can index it while further blocks arrive.
  // The shared pointers keep the blocks alive.
  std::vector<std::shared_ptr<StreamDataBlock>> Blocks() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBlocks;
  }
  // Waits for at least this many blocks, not exactly this many. Callers assert on the result
  // before they index Blocks(), since a wait that ran out leaves the list too short.
  bool WaitForCount(std::size_t count) {
    return ZqWaitUntil([&] { return Blocks().size() >= count; });
  }

 private:
  BlockInputStream& mStream;
  std::mutex mMutex;
  std::vector<std::shared_ptr<StreamDataBlock>> mBlocks;
};

// Builds one block of zeros sized for the channel count in the settings: four channels give 256 *
// 4 * 2 = 2048 bytes. The content plays no part in the checks, only the size and the timestamp
// queued with it.
std::shared_ptr<ZqDataBlock> AudioBlock(const FakeArraySettings& settings) {
  // 256 samples per channel at 44100 Hz (the product's block size).
  auto block = ZqHeapDataBlock::Create(256 * settings.channels * 2);
  block->Zero();
  return block;
}

// A comparable value for one stream. The expected lists fill it by position, so changing the order
// of the fields would change the meaning of the tables below.
struct StreamSummary {
  std::string type;
  uint64_t group;
  uint64_t index;
  bool operator==(const StreamSummary&) const = default;
};

// gtest uses this operator in failure messages, so a mismatch reads like ArrayAudio(0,0) and not
// like a dump of bytes.
std::ostream& operator<<(std::ostream& out, const StreamSummary& summary) {
  return out << summary.type << "(" << summary.group << "," << summary.index << ")";
}

// Keeps the order in which the connection lists its streams, so comparing two summaries checks the
// order as well as the content.
std::vector<StreamSummary> Summaries(const ArrayConnection& connection) {
  std::vector<StreamSummary> summaries;
  for (const auto& stream : connection.GetBlockInputStreams()) {
    summaries.push_back(
        {stream->GetType(), stream->GetStreamIdentifier().groupIndex, stream->GetStreamIdentifier().streamIndex});
  }
  return summaries;
}

class ArrayConnectionTest : public ::testing::Test {
 protected:
  // The settings come in by value, but the camera pointers inside are shared. A test can therefore
  // keep its own copy of the settings and reach the cameras the array uses.
  std::shared_ptr<FakeConnectedArray> MakeArray(FakeArraySettings settings) {
    return std::make_shared<FakeConnectedArray>(std::move(settings));
  }

  // A member of the fixture is built before the test body and destroyed after it, so the
  // connections local to a test are gone before the engine is.
  ConnectionTestEngine mEngine;
};

TEST_F(ArrayConnectionTest, SetupExportsTheArrayIdentityAsAttributesInKeyOrder) {
  auto array = MakeArray({});
  ArrayConnection connection(array);

  const ZqKeyValueList attributes = connection.GetInputStreamGroupAttributes();
  // The pairs are copied into a vector because the order is part of the check. Reading each value
  // as a string works here since default settings export string values only.
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& pair : attributes) {
    entries.emplace_back(pair.Key(), pair.Value().GetString());
  }
  // The keys are in plain character order, which puts "Type" last, after the names that begin with
  // "Array".
  const std::vector<std::pair<std::string, std::string>> expected = {{"ArrayFirmwareVersion", "2.5.11-beta"},
                                                                     {"ArrayIdentifier", "fake-array-1"},
                                                                     {"ArrayPartNumber", "PN-7"},
                                                                     {"ArrayRevisionNumber", "R3"},
                                                                     {"ArraySampleRate", "44100"},
                                                                     {"ArraySerial", "1001"},
                                                                     {"ArrayType", "fake-gen1"},
                                                                     {"Type", "MicrophoneArray"}};
  EXPECT_EQ(entries, expected);
  // The fake records the timeout of each readiness wait. One entry of 100 means setup waited
  // exactly once; a second wait would add an entry and fail the comparison.
  EXPECT_EQ(array->readyTimeouts, std::vector<int64_t>{100});
  EXPECT_EQ(connection.GetArrayConfiguration()->GetArraySampleRate(), 44100.0);
  EXPECT_EQ(connection.GetArrayConfiguration()->GetNumberOfChannels(), 4);
  EXPECT_EQ(connection.GetArrayIdentifier(), "fake-array-1");
  EXPECT_EQ(connection.GetType(), "MicrophoneArray");
  // Construction alone starts no session: the configuration and attributes are there, the streams
  // are not.
  EXPECT_FALSE(connection.IsActive());
  EXPECT_TRUE(connection.GetBlockInputStreams().empty());
}

TEST_F(ArrayConnectionTest, SampleRateIsWrittenWithTheDigitsItNeeds) {
  struct Case {
    double rateHz;
    const char* text;
  };
  for (const Case& c : {Case{44100.0, "44100"}, Case{16537.5, "16537.5"}, Case{22050.0, "22050"}}) {
    FakeArraySettings settings;
    settings.sampleRateHz = c.rateHz;
    ArrayConnection connection(MakeArray(settings));
    EXPECT_EQ(connection.GetInputStreamGroupAttributes().Get("ArraySampleRate").GetString(), c.text) << c.rateHz;
  }
}

// Each row changes one setting away from the defaults, so the error can be traced to that setting
// alone. The constructor throws, which means no half-built connection is left behind.
TEST_F(ArrayConnectionTest, ArraysThatCannotBeSetUpGiveNoConnection) {
  struct Case {
    const char* name;
    FakeArraySettings settings;
    std::string error;
  };
  FakeArraySettings notLoaded;
  notLoaded.descriptionGood = false;
  FakeArraySettings notReady;
  notReady.deviceReady = false;
  // This array loads and comes up ready, but no processing block size belongs to its rate of 48000
  // Hz. The error arises in the array configuration and passes through the connection's
  // constructor.
  FakeArraySettings noProcessingRate;
  noProcessingRate.sampleRateHz = 48000.0;
  const std::vector<Case> cases = {
      {"description", notLoaded,
       "runtime_error: void ArrayConnection::SetupArrayConnection() Array Description was not loaded properly"},
      {"device", notReady,
       "runtime_error: void ArrayConnection::SetupArrayConnection() USB device not coming up ready/streaming"},
      {"rate", noProcessingRate,
       "runtime_error: void ArrayConfiguration::InitiateArrayConfig() Could not determine processing block size for "
       "beamformer samplerate 48000Hz"},
  };
  for (const Case& c : cases) {
    auto array = MakeArray(c.settings);
    // rfind with position 0 matches only at the start, so this is a prefix check: text after the
    // expected part may vary. The thrown text begins with the exception type, which is checked
    // along with the message.
    EXPECT_EQ(ZqThrownText([&] { ArrayConnection connection(array); }).rfind(c.error, 0), 0u)
        << c.name << ": " << ZqThrownText([&] { ArrayConnection connection(array); });
  }
}

TEST_F(ArrayConnectionTest, MissingCamerasRaiseOneSystemErrorUntilTheConnectionGoes) {
  struct Case {
    unsigned expected;
    int present;
    std::vector<std::string> errors;
  };
  // The error follows from expected minus present: 2 - 1 gives the key for one, 2 - 0 the key for
  // two, and 3 - 0 gives none. The row with 1 expected and 2 present guards the unsigned count,
  // where a plain subtraction would wrap round to a huge number.
  const std::vector<Case> cases = {
      {2, 1, {kMissingOne}}, {2, 0, {kMissingTwo}}, {3, 0, {}}, {1, 1, {}}, {1, 2, {}}, {0, 0, {}},
  };
  for (const Case& c : cases) {
    FakeArraySettings settings;
    settings.expectedCameras = c.expected;
    for (int i = 0; i < c.present; ++i) {
      settings.cameras.push_back(std::make_shared<FakeArrayCamera>("cam" + std::to_string(i), false));
    }
    {
      // The connection lives only in this inner scope. Its end destroys the connection, so the
      // check after the scope shows that the destructor takes the error back.
      ArrayConnection connection(MakeArray(settings));
      EXPECT_EQ(mEngine.Main().ErrorKeys(), c.errors) << c.expected << " expected, " << c.present << " present";
    }
    EXPECT_TRUE(mEngine.Main().ErrorKeys().empty()) << c.expected << " expected, " << c.present << " present";
  }
  FakeArraySettings settings;
  // With no camera added, two are missing, which selects the second of the two keys.
  settings.expectedCameras = 2;
  ArrayConnection connection(MakeArray(settings));
  const auto error = mEngine.Main().Error(kMissingTwo);
  EXPECT_EQ(error.severity, SystemEventSeverity::Error);
  EXPECT_STREQ(error.title, "Missing two cameras");
  EXPECT_EQ(error.message, "Try to reboot device. Please contact support if the problem persists.");
}

TEST_F(ArrayConnectionTest, SessionPublishesArrayAudioBlocksOnStreamZero) {
  FakeArraySettings settings;
  auto array = MakeArray(settings);
  ArrayConnection connection(array);
  connection.SetActive(true);
  ASSERT_TRUE(connection.IsActive());
  EXPECT_EQ(Summaries(connection), (std::vector<StreamSummary>{{"ArrayAudio", 0, 0}}));
  EXPECT_EQ(array->startStreaming, 1);

  // Held in a shared pointer of the test's own, so the teardown count can still be read after the
  // session has ended.
  auto audio = array->LastAudioStream();
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->Parameters().samplesPerChannel, 256);
  EXPECT_EQ(audio->Parameters().channelCount, 4);
  {
    // The inner scope makes the recorder unsubscribe while the session still runs. Deactivating
    // first would make the connection drop a stream to which the recorder holds a mere reference.
    BlockRecorder recorder(*connection.GetBlockInputStreams().front());
    audio->blocks.Queue(ZqTimestamp(1'000'000'000LL), AudioBlock(settings));
    // The second timestamp lies one block later: 256 samples at 44100 Hz last 5804988.66 ns, cut
    // to 5804988, which added to 1000000000 gives 1005804988.
    audio->blocks.Queue(ZqTimestamp(1'005'804'988LL), AudioBlock(settings));
    ASSERT_TRUE(recorder.WaitForCount(2));
    const auto blocks = recorder.Blocks();
    EXPECT_TRUE(blocks[0]->Is<ArrayDataBlock>());
    EXPECT_EQ(blocks[0]->GetSampleTimestamp().GetNanoSeconds(), 1'000'000'000LL);
    EXPECT_EQ(blocks[1]->GetSampleTimestamp().GetNanoSeconds(), 1'005'804'988LL);
    EXPECT_EQ(blocks[1]->GetStreamIdentifier(), (StreamIdentifier{0, 0}));
  }

  connection.SetActive(false);
  EXPECT_FALSE(connection.IsActive());
  EXPECT_TRUE(connection.GetBlockInputStreams().empty());
  EXPECT_EQ(array->stopStreaming, 1);
  // Exactly one teardown: ending the session must release the audio stream, and must not do so
  // twice.
  EXPECT_EQ(audio->blocks.Teardowns(), 1);

  // A new session gets new stream objects.
  connection.SetActive(true);
  // The fake keeps the audio streams it has handed out, so the ended session's stream and the new
  // one make two.
  EXPECT_EQ(array->audioStreams.size(), 2u);
  EXPECT_EQ(Summaries(connection), (std::vector<StreamSummary>{{"ArrayAudio", 0, 0}}));
}

TEST_F(ArrayConnectionTest, StreamIndicesFollowTheArraysCapabilities) {
  struct Case {
    const char* name;
    int cameras;
    bool sensors;
    bool position;
    std::vector<StreamSummary> streams;
  };
  // Streams are numbered in the order audio, cameras, sensors, position, without gaps for what an
  // array lacks. Position therefore gets index 2 after audio and sensors, but 3 after audio and
  // two cameras. Code that needs a certain stream can't rely on a fixed index except for audio.
  const std::vector<Case> cases = {
      {"sensors and position, no video",
       0,
       true,
       true,
       {{"ArrayAudio", 0, 0}, {"ArraySensor", 0, 1}, {"GeoPosition", 0, 2}}},
      {"two cameras and position",
       2,
       false,
       true,
       {{"ArrayAudio", 0, 0}, {"VideoStream", 0, 1}, {"VideoStream", 0, 2}, {"GeoPosition", 0, 3}}},
      {"one camera and sensors", 1, true, false, {{"ArrayAudio", 0, 0}, {"VideoStream", 0, 1}, {"ArraySensor", 0, 2}}},
  };
  for (const Case& c : cases) {
    FakeArraySettings settings;
    for (int i = 0; i < c.cameras; ++i) {
      settings.cameras.push_back(std::make_shared<FakeArrayCamera>("cam" + std::to_string(i), false));
    }
    settings.sensors = c.sensors;
    settings.position = c.position;
    auto array = MakeArray(settings);
    ArrayConnection connection(array);
    connection.SetActive(true);
    EXPECT_EQ(Summaries(connection), c.streams) << c.name;
    // These are the same camera objects the array holds, so their state shows what the connection
    // did to them.
    for (const auto& camera : settings.cameras) {
      ASSERT_EQ(camera->Streams().size(), 1u) << c.name;
      EXPECT_TRUE(camera->Streams()[0]->Receiving()) << c.name;
    }
    connection.SetActive(false);
    for (const auto& camera : settings.cameras) {
      EXPECT_FALSE(camera->Streams()[0]->Receiving()) << c.name;
    }
    // The fake has a sensor stream object even when the array offers no sensors, so it can be read
    // in all rows. Without the capability it must stay untouched, hence zero teardowns.
    EXPECT_EQ(array->sensorStream->blocks.Teardowns(), c.sensors ? 1 : 0) << c.name;
  }
}

TEST_F(ArrayConnectionTest, RepeatedActivationStatesChangeNothing) {
  auto array = MakeArray({});
  ArrayConnection connection(array);
  // A new connection is already inactive, so switching it off must not send the array a stop it
  // had no start for.
  connection.SetActive(false);
  EXPECT_EQ(array->stopStreaming, 0);
  connection.SetActive(true);
  // The second activation must neither start the array again nor ask for another audio stream.
  connection.SetActive(true);
  EXPECT_EQ(array->startStreaming, 1);
  EXPECT_EQ(array->audioStreams.size(), 1u);
  connection.SetActive(false);
  connection.SetActive(false);
  EXPECT_EQ(array->stopStreaming, 1);
}

TEST_F(ArrayConnectionTest, FailingSessionStartsLeaveTheConnectionInactiveAndStopped) {
  struct Case {
    const char* name;
    FakeArraySettings settings;
    std::string error;
  };
  FakeArraySettings noAudio;
  noAudio.audio = false;
  FakeArraySettings badCamera;
  // The good camera stands ahead of the bad one, so the checks below also cover undoing a camera
  // that came before the failure.
  badCamera.cameras = {std::make_shared<FakeArrayCamera>("good", false),
                       std::make_shared<FakeArrayCamera>("bad", false)};
  // The error is set through a shared pointer, so it also reaches the copies of these settings
  // made for the table and the array.
  badCamera.cameras[1]->startError = "camera unplugged";
  FakeArraySettings badSensors;
  badSensors.sensors = true;
  const std::vector<Case> cases = {
      {"no audio", noAudio,
       "runtime_error: Microphone array has no array audio capability. Please make a fail safe path for this error."},
      {"camera", badCamera, "runtime_error: camera unplugged"},
      {"sensors", badSensors, "runtime_error: sensors unplugged"},
  };
  for (const Case& c : cases) {
    auto array = MakeArray(c.settings);
    // Set in all rows, but it only takes effect where the array has sensors. The other two rows
    // fail with errors of their own.
    array->sensorStream->setupError = "sensors unplugged";
    ArrayConnection connection(array);
    // The failure is not swallowed: the caller of SetActive gets the original exception, after the
    // connection has cleaned up.
    EXPECT_EQ(ZqThrownText([&] { connection.SetActive(true); }), c.error) << c.name;
    EXPECT_FALSE(connection.IsActive()) << c.name;
    EXPECT_TRUE(connection.GetBlockInputStreams().empty()) << c.name;
    // One stop is sent in each row, even where the array has no audio to stream.
    EXPECT_EQ(array->stopStreaming, 1) << c.name;
    EXPECT_EQ(connection.GetArrayConfiguration()->GetManagingMicrophoneMonitor(), nullptr) << c.name;
    for (const auto& audio : array->audioStreams) {
      // An audio stream made before the failure must be torn down once. A row in which none was
      // made passes this loop without a check.
      EXPECT_EQ(audio->blocks.Teardowns(), 1) << c.name;
    }
    for (const auto& camera : c.settings.cameras) {
      for (const auto& stream : camera->Streams()) {
        EXPECT_FALSE(stream->Receiving()) << c.name;
      }
      // The lens subscription has to go along with the stream, or a camera would keep calling into
      // a session that did not come about.
      EXPECT_EQ(camera->LensSubscribers(), 0u) << c.name;
    }
  }
}

// Position is optional, unlike audio, cameras and sensors, whose failures abort the session. Here
// the error ends in the log and activation succeeds.
TEST_F(ArrayConnectionTest, PositionStreamThatCannotBeMadeIsLoggedAndTheSessionRuns) {
  FakeArraySettings settings;
  settings.position = true;
  settings.positionError = "no receiver";
  auto array = MakeArray(settings);
  ArrayConnection connection(array);
  // The capture starts before the activation, since the line is logged during SetActive.
  ZqLogCapture log;
  connection.SetActive(true);
  EXPECT_TRUE(connection.IsActive());
  EXPECT_EQ(log.CountAt(1, "Error creating geo-position stream: no receiver"), 1u);
  // The failed stream leaves no entry in the list, so the session looks like that of an array
  // without position.
  EXPECT_EQ(Summaries(connection), (std::vector<StreamSummary>{{"ArrayAudio", 0, 0}}));
}

TEST_F(ArrayConnectionTest, FramesWithoutPreciseTimesCarryTheLatestAudioTimestamp) {
  FakeArraySettings settings;
  settings.cameras = {std::make_shared<FakeArrayCamera>("plain", false),
                      std::make_shared<FakeArrayCamera>("precise", true)};
  auto array = MakeArray(settings);
  ArrayConnection connection(array);
  connection.SetActive(true);
  const auto streams = connection.GetBlockInputStreams();
  // Asserted and not just expected, because the recorders below index all three streams.
  ASSERT_EQ(streams.size(), 3u);
  BlockRecorder audio(*streams[0]);
  BlockRecorder plain(*streams[1]);
  BlockRecorder precise(*streams[2]);

  array->LastAudioStream()->blocks.Queue(ZqTimestamp(7'000'000'000LL), AudioBlock(settings));
  // The wait matters: audio arrives asynchronously, and a frame delivered too early would find no
  // audio timestamp to take over.
  ASSERT_TRUE(audio.WaitForCount(1));
  auto frame = ZqHeapDataBlock::Create(16);
  frame->Zero();
  // Both cameras deliver a frame stamped 9 s after audio stamped 7 s. The plain camera's block
  // comes out with 7 s, while the precise one keeps its own 9 s.
  settings.cameras[0]->Streams()[0]->Deliver(ZqTimestamp(9'000'000'000LL), frame);
  settings.cameras[1]->Streams()[0]->Deliver(ZqTimestamp(9'000'000'000LL), frame);

  // There is no wait here, so the check relies on Deliver passing the frame on to the recorder
  // before it returns.
  ASSERT_EQ(plain.Blocks().size(), 1u);
  ASSERT_EQ(precise.Blocks().size(), 1u);
  EXPECT_TRUE(plain.Blocks()[0]->Is<VideoDataBlock>());
  EXPECT_EQ(plain.Blocks()[0]->GetSampleTimestamp().GetNanoSeconds(), 7'000'000'000LL);
  EXPECT_EQ(precise.Blocks()[0]->GetSampleTimestamp().GetNanoSeconds(), 9'000'000'000LL);
}

TEST_F(ArrayConnectionTest, LensChangesReachTheVideoStreamWhileTheSessionRuns) {
  FakeArraySettings settings;
  settings.cameras = {std::make_shared<FakeArrayCamera>("cam", false)};
  auto camera = settings.cameras[0];
  ArrayConnection connection(MakeArray(settings));
  connection.SetActive(true);
  // Index 1 is the camera, since audio takes 0. The pointer is copied, so the stream can still be
  // asked for its lens after the session has ended.
  const auto video = connection.GetBlockInputStreams()[1];
  EXPECT_EQ(video->GetCameraLens(), camera->GetCameraLens());
  EXPECT_TRUE(video->GetBlockInputStreamAttributes().HasKey("CameraCalibration"));

  auto newLens = std::make_shared<const CameraLens>("Equidistant fisheye (f-theta)");
  camera->ChangeLens(newLens);
  // This compares pointers: the stream must hold the very lens object the camera changed to.
  EXPECT_EQ(video->GetCameraLens(), newLens);

  connection.SetActive(false);
  EXPECT_EQ(camera->LensSubscribers(), 0u);
  camera->ChangeLens(nullptr);
  // The change to null came after the session ended and must not reach the old stream, which keeps
  // the last lens it was given.
  EXPECT_EQ(video->GetCameraLens(), newLens);
}

TEST_F(ArrayConnectionTest, MonitorListensToTheAudioWhileActive) {
  FakeArraySettings settings;
  auto array = MakeArray(settings);
  ArrayConnection connection(array);
  EXPECT_FALSE(connection.GetMicrophoneMonitorActive());
  connection.SetActive(true);
  // The test's own shared pointer keeps the monitor alive while its block count is polled.
  const std::shared_ptr<MicrophoneMonitor> monitor = connection.GetArrayConfiguration()->GetManagingMicrophoneMonitor();
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->GetArraySerialNumber(), "1001");
  EXPECT_TRUE(monitor->IsLoggingEnabled());
  EXPECT_EQ(monitor->GetOptions().bufferReadyContext, 0);
  EXPECT_TRUE(connection.GetMicrophoneMonitorActive());

  array->LastAudioStream()->blocks.Queue(ZqTimestamp(1), AudioBlock(settings));
  // The monitor counts blocks asynchronously, so the count is polled. It must stand at exactly one
  // for the single block queued.
  EXPECT_TRUE(ZqWaitUntil([&] { return monitor->GetMonitoredBlockCount() == 1; }));

  connection.SetMicrophoneMonitorActive(false);
  EXPECT_FALSE(connection.GetMicrophoneMonitorActive());
  connection.SetActive(false);
  EXPECT_EQ(connection.GetArrayConfiguration()->GetManagingMicrophoneMonitor(), nullptr);
  // Once the session is over there is no monitor to ask, and the query must still answer, with
  // false.
  EXPECT_FALSE(connection.GetMicrophoneMonitorActive());
}

// The monitor's system events go through the main module into its event database.
TEST(ArrayConnectionEventsTest, TheMonitorsEventsReachTheEventDatabase) {
  // Declared before the engine, so the folders are in place before the engine opens its event
  // database and are removed only after the engine is gone.
  const ZqScopedXdgFolders folders;
  ConnectionTestEngine engine(false, true);
  const std::shared_ptr<ZqEventLogger> database = engine.Main().GetDatabaseLogger();
  ASSERT_NE(database, nullptr);
  FakeArraySettings settings;
  auto array = std::make_shared<FakeConnectedArray>(settings);
  ArrayConnection connection(array);
  connection.SetActive(true);
  array->LastAudioStream()->blocks.Queue(ZqTimestamp(1), AudioBlock(settings));
  // Built by hand to equal the event the monitor raises. The text ends in the serial number of the
  // default settings.
  const SystemEvent started("MicrophoneMonitor", "Status", SystemEventSeverity::Debug,
                            "Started microphone monitor on: 1001", ZqKeyValueList());
  // The event reaches the database some time after activation, so the query is repeated until it
  // turns up. The range from distant past to distant future keeps the result independent of the
  // event's time.
  EXPECT_TRUE(ZqWaitUntil([&] {
    const std::vector<SystemEvent> events = database->ListLogEntries(
        ZqTimeRange(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture()), ZqEventLoggerQuery());
    return std::find(events.begin(), events.end(), started) != events.end();
  }));
  connection.SetActive(false);
}

TEST_F(ArrayConnectionTest, NewGroupIndexMovesEveryStreamAndRebuildsTheMonitor) {
  FakeArraySettings settings;
  settings.cameras = {std::make_shared<FakeArrayCamera>("cam", false)};
  settings.sensors = true;
  auto array = MakeArray(settings);
  ArrayConnection connection(array);
  connection.SetActive(true);
  const auto before = connection.GetArrayConfiguration()->GetManagingMicrophoneMonitor();

  // The group already has index 0. Setting the same value must be a no-op, which shows in the
  // monitor being the same object.
  connection.SetGroupIndex(0);
  EXPECT_EQ(connection.GetArrayConfiguration()->GetManagingMicrophoneMonitor(), before);

  connection.SetGroupIndex(5);
  EXPECT_EQ(connection.GetGroupIndex(), 5u);
  // Only the group changes, from 0 to 5; the stream indices 0, 1 and 2 remain as they were.
  EXPECT_EQ(Summaries(connection),
            (std::vector<StreamSummary>{{"ArrayAudio", 5, 0}, {"VideoStream", 5, 1}, {"ArraySensor", 5, 2}}));
  const auto after = connection.GetArrayConfiguration()->GetManagingMicrophoneMonitor();
  ASSERT_TRUE(after);
  // Because the test still holds the old monitor, its address can't be reused, so differing
  // pointers prove that a new one was built.
  EXPECT_NE(after, before);
  array->LastAudioStream()->blocks.Queue(ZqTimestamp(1), AudioBlock(settings));
  // The rebuilt monitor must be subscribed to the running audio stream again; a new object alone
  // would count nothing.
  EXPECT_TRUE(ZqWaitUntil([&] { return after->GetMonitoredBlockCount() == 1; }));

  // The next session numbers its streams in the new group.
  connection.SetActive(false);
  connection.SetActive(true);
  EXPECT_EQ(Summaries(connection).front(), (StreamSummary{"ArrayAudio", 5, 0}));
}

TEST_F(ArrayConnectionTest, DestroyingAnActiveConnectionEndsItsSession) {
  FakeArraySettings settings;
  settings.cameras = {std::make_shared<FakeArrayCamera>("cam", false)};
  settings.sensors = true;
  // One camera of two is present, so the connection raises the missing camera error. The last
  // check of this test would prove nothing without it.
  settings.expectedCameras = 2;
  auto array = MakeArray(settings);
  {
    ArrayConnection connection(array);
    connection.SetActive(true);
  }
  // The array and cameras outlive the connection, so its destructor's effect on them can be read
  // here. It must do what SetActive(false) does.
  EXPECT_EQ(array->stopStreaming, 1);
  EXPECT_EQ(array->LastAudioStream()->blocks.Teardowns(), 1);
  EXPECT_EQ(array->sensorStream->blocks.Teardowns(), 1);
  EXPECT_FALSE(settings.cameras[0]->Streams()[0]->Receiving());
  EXPECT_TRUE(mEngine.Main().ErrorKeys().empty());
}

TEST_F(ArrayConnectionTest, AttributesAddTheCalibrationAndRefuseAStringValueUnderItsKey) {
  FakeArraySettings settings;
  settings.calibration = std::make_shared<const ZqAudioCalibration>(std::vector<std::string>{"M3"});
  ArrayConnection connection(MakeArray(settings));
  const ZqKeyValueList attributes = connection.GetInputStreamGroupAttributes();
  ASSERT_TRUE(attributes.HasKey("AudioCalibration"));
  EXPECT_EQ(attributes.Get("AudioCalibration").GetKeyValueList(), settings.calibration->Serialize());
  EXPECT_FALSE(attributes.HasKey("ArrayDeviceConfiguration"));

  // An array described by its device configuration exports it, after the string values.
  FakeArraySettings configured;
  configured.deviceConfiguration = ZqHeapDataBlock::CreateFromString("node map");
  ArrayConnection withConfiguration(MakeArray(configured));
  const ZqKeyValueList configuredAttributes = withConfiguration.GetInputStreamGroupAttributes();
  ASSERT_TRUE(configuredAttributes.HasKey("ArrayDeviceConfiguration"));
  EXPECT_EQ(configuredAttributes.Get("ArrayDeviceConfiguration").GetData(), configured.deviceConfiguration);
  // By key order this entry would stand before "ArrayFirmwareVersion". Its place at the end shows
  // that it is appended after the sorted string values.
  EXPECT_EQ((configuredAttributes.End() - 1)->Key(), "ArrayDeviceConfiguration");

  connection.SetStringValue("ArraySerial", "replaced");
  EXPECT_EQ(connection.GetInputStreamGroupAttributes().Get("ArraySerial").GetString(), "replaced");
  // Setting the value succeeds; the clash shows only when the attributes are read. The string is
  // then already in the list when the calibration is added under the same key, and the list
  // refuses duplicates.
  connection.SetStringValue("AudioCalibration", "text");
  EXPECT_EQ(ZqThrownText([&] { connection.GetInputStreamGroupAttributes(); }),
            "invalid_argument: ZqKeyValueList::Add() Key already occupied: AudioCalibration");
}

TEST(ArrayConnectionLedTest, SessionLightsTheLedAsTheProductAsks) {
  struct Case {
    bool ledControl;
    bool green;
    std::vector<std::tuple<float, float, float, float, bool>> calls;
  };
  // The first four numbers are red, green, blue and alpha. With LED control the session asks for
  // green with the flag false or for white with the flag true; without it, the LED is left alone.
  const std::vector<Case> cases = {
      {true, true, {{0.0f, 1.0f, 0.0f, 1.0f, false}}},
      {true, false, {{1.0f, 1.0f, 1.0f, 1.0f, true}}},
      {false, true, {}},
  };
  for (const Case& c : cases) {
    // The colour choice is fixed when the engine is built, so each row needs an engine of its own.
    // That is why this test does without the fixture, which would bring another engine.
    ConnectionTestEngine engine(c.green);
    FakeArraySettings settings;
    settings.ledControl = c.ledControl;
    auto array = std::make_shared<FakeConnectedArray>(settings);
    ArrayConnection connection(array);
    connection.SetActive(true);
    std::vector<std::tuple<float, float, float, float, bool>> calls;
    for (const auto& [color, flag] : array->ledCalls) {
      // Colours are unpacked into tuples, which can be compared as a whole list. An extra or
      // repeated call would therefore fail as well.
      calls.emplace_back(color.Red(), color.Green(), color.Blue(), color.Alpha(), flag);
    }
    EXPECT_EQ(calls, c.calls) << "control " << c.ledControl << ", green " << c.green;
  }
}

}  // namespace

}  // namespace array_connection_test
